/*
 * Shows the progress of one expansion while an Expander runs it on a worker thread. start()
 * creates the Expander with this window as its observer and starts the thread and a 50 ms timer.
 * The worker thread only queues problems under the mutex, and asks replace and password questions
 * by blocking until the window's thread answers them. refresh() polls the Expander's counters and
 * moves queued problems into the table. When run() returns, done() is posted back to the window's
 * thread. It joins the thread, writes the summary and either hides the window and notifies, or
 * turns Cancel into Close.
 */
#include "ProgressWindow.h"

#include "Notifier.h"
#include "PasswordDialog.h"
#include "ReplaceQuestion.h"
#include "Summary.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace pkunzip {

namespace {

// Converts a UTF-8 std::string path to a QString with the platform's separators, for showing to
// the user.
QString nativePath(const std::string &path) { return QDir::toNativeSeparators(QString::fromStdString(path)); }

} // namespace

ProgressWindow::ProgressWindow(const ExpandRequest &request, QWidget *parent)
    : QWidget(parent)
    , m_request(request)
{
    // This title lasts only while the expansion runs; done() replaces it with one that tells the
    // outcome.
    setWindowTitle(tr("Expanding %1").arg(archiveName()));
    setObjectName(QStringLiteral("frmPkunzip"));

    // Names are shown as they are: one that looks like markup ("<b>x") is still just a name.
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("lblHeading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    m_heading->setText(request.intoNewFolder
            ? tr("Expanding %1\ninto a new folder beside it").arg(archiveName())
            : tr("Expanding %1\ninto %2").arg(archiveName(), nativePath(request.destination)));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("barProgress"));
    // The bar counts in thousandths of the total bytes. For example, 250 of 1000 bytes done shows
    // as 250.
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_current = new QLabel(this);
    m_current->setObjectName(QStringLiteral("lblCurrentFile"));
    m_current->setTextFormat(Qt::PlainText);
    m_current->setMinimumWidth(440);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("lblSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary->hide();

    m_problems = new QTableWidget(0, 3, this);
    m_problems->setObjectName(QStringLiteral("lstProblems"));
    m_problems->setHorizontalHeaderLabels({ tr("File"), tr("What went wrong"), tr("What to do") });
    m_problems->verticalHeader()->hide();
    m_problems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_problems->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_problems->setWordWrap(true);
    m_problems->setTextElideMode(Qt::ElideMiddle);
    m_problems->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_problems->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_problems->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_problems->horizontalHeader()->setHighlightSections(false);
    m_problems->setColumnWidth(0, 150);
    m_problems->setMinimumSize(620, 160);
    // The table stays hidden until refresh() adds the first problem.
    m_problems->hide();
    // Ctrl+C and the context menu copy the chosen rows; the Copy button copies them all
    auto *copyRows = new QAction(tr("&Copy"), m_problems);
    copyRows->setShortcut(QKeySequence::Copy);
    // WidgetShortcut makes Ctrl+C copy rows only while the table has focus, so the shortcut does
    // not take over copying in the summary label.
    copyRows->setShortcutContext(Qt::WidgetShortcut);
    m_problems->addAction(copyRows);
    m_problems->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(copyRows, &QAction::triggered, this, [this] {
        QList<int> rows;
        for (const QModelIndex &index : m_problems->selectionModel()->selectedRows())
            rows << index.row();
        // selectedRows() follows the order in which rows were selected, so the list is sorted back
        // into table order before copying.
        std::sort(rows.begin(), rows.end());
        copyRowsOfProblems(rows);
    });

    m_copy = new QPushButton(tr("&Copy Problems"), this);
    m_copy->setObjectName(QStringLiteral("cmdCopy"));
    m_copy->hide();
    m_openFolder = new QPushButton(tr("&Open Folder"), this);
    m_openFolder->setObjectName(QStringLiteral("cmdOpenFolder"));
    m_openFolder->hide();
    m_button = new QPushButton(tr("Cancel"), this);
    m_button->setObjectName(QStringLiteral("cmdCancel"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(m_openFolder);
    buttons->addWidget(m_button);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_bar);
    layout->addWidget(m_current);
    layout->addWidget(m_summary);
    layout->addWidget(m_problems, 1);
    layout->addLayout(buttons);

    m_notifier = new Notifier(this);
    m_timer = new QTimer(this);
    // The window polls the Expander instead of being told about each byte. Progress therefore
    // reaches the screen at most 20 times a second.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &ProgressWindow::refresh);
    connect(m_button, &QPushButton::clicked, this, &ProgressWindow::cancelClicked);
    connect(m_openFolder, &QPushButton::clicked, this, &ProgressWindow::openFolder);
    connect(m_copy, &QPushButton::clicked, this, &ProgressWindow::copyProblems);
}

// Destroying a joinable std::thread ends the program. So if the window goes while an expansion
// still runs, it cancels and waits for the thread before the Expander and the widgets go.
ProgressWindow::~ProgressWindow()
{
    if (m_thread.joinable()) {
        m_expander->cancel();
        m_thread.join();
    }
}

QString ProgressWindow::archiveName() const
{
    return QFileInfo(QString::fromStdString(m_request.archive)).fileName();
}

void ProgressWindow::start()
{
    show();
    // Here the user can be asked, so a Report setting becomes Ask, and existing files are asked
    // about through askReplace() in this window.
    if (m_request.existing == ExistingFiles::Report)
        m_request.existing = ExistingFiles::Ask;
    m_expander = std::make_unique<Expander>(m_request, static_cast<ExpandObserver &>(*this));
    m_running = true;
    m_timer->start();
    // The thread's last act is posting done() as a queued call. The result is therefore handled on
    // the window's thread, where widgets may be touched.
    m_thread = std::thread([this] {
        const int status = m_expander->run();
        QMetaObject::invokeMethod(
            this, [this, status] { done(status); }, Qt::QueuedConnection);
    });
}

QStringList ProgressWindow::problems() const
{
    QStringList lines;
    for (const Problem &p : m_problemList)
        lines << QString::fromStdString(p.text());
    return lines;
}

QString ProgressWindow::summary() const { return m_summary->text(); }

// Copies every row in table order, whatever is selected.
void ProgressWindow::copyProblems() const
{
    QList<int> rows;
    for (int row = 0; row < m_problems->rowCount(); ++row)
        rows << row;
    copyRowsOfProblems(rows);
}

// Every row has an item in each of the 3 columns, because refresh() sets all three when it adds a
// row.
void ProgressWindow::copyRowsOfProblems(const QList<int> &rows) const
{
    // as shown, one line per problem with tabs between the columns, ready to paste into a message
    QString text;
    for (int row : rows) {
        QStringList cells;
        for (int column = 0; column < m_problems->columnCount(); ++column)
            cells << m_problems->item(row, column)->text();
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text);
}

void ProgressWindow::expanded(const std::string &)
{
    // the timer shows progress; nothing to do per file
}

// Runs on the expansion thread. It only queues the problem, and the table is filled later by
// refresh() on the window's thread.
void ProgressWindow::problem(const Problem &problem)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingProblems.push_back(problem);
}

ReplaceChoice ProgressWindow::askReplace(const std::string &path, const std::string &destination)
{
    // Called on the expansion thread: the question is asked on the window's thread, which waits for it.
    ReplaceChoice choice;
    // BlockingQueuedConnection stops the expansion thread until the question has been answered.
    // `choice` can be captured by reference because this call does not return before the lambda
    // has run.
    QMetaObject::invokeMethod(
        this,
        [&] {
            ReplaceQuestion question(QString::fromStdString(path), QString::fromStdString(destination), this);
            choice = question.ask();
        },
        Qt::BlockingQueuedConnection);
    return choice;
}

void ProgressWindow::refresh()
{
    if (!m_expander)
        return;
    const uint64_t total = m_expander->bytesTotal();
    const uint64_t doneBytes = m_expander->progressBytes();
    // A total of 0 means no size is known. The bar then shows 0 while running and full once done.
    m_bar->setValue(total ? int(doneBytes * 1000 / total) : (m_running ? 0 : 1000));
    if (m_running) {
        const QString name = QString::fromStdString(m_expander->currentName());
        m_current->setText(m_current->fontMetrics().elidedText(name, Qt::ElideMiddle, m_current->width()));
    }
    std::vector<Problem> fresh;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The pending problems are swapped out under the lock, so the lock is held only briefly
        // and the table is filled without it.
        fresh.swap(m_pendingProblems);
    }
    if (fresh.empty())
        return;
    for (Problem &p : fresh) {
        const int row = m_problems->rowCount();
        m_problems->insertRow(row);
        // a problem of the run as a whole concerns the archive
        const QString file = p.file.empty() ? archiveName() : QString::fromStdString(p.file);
        const QString texts[3] = { file, QString::fromStdString(p.what), QString::fromStdString(p.todo) };
        for (int column = 0; column < 3; ++column) {
            auto *item = new QTableWidgetItem(texts[column]);
            item->setToolTip(texts[column]);
            m_problems->setItem(row, column, item);
        }
        // m_problemList keeps the problems in the same order as the table rows; problems() reads
        // from it.
        m_problemList.push_back(std::move(p));
    }
    // The table and the Copy button appear with the first batch of problems only, and the window
    // grows to make room for them.
    if (m_problems->isHidden()) {
        m_problems->show();
        m_copy->show();
        growToFit();
    }
    m_problems->resizeRowsToContents();
}

void ProgressWindow::growToFit()
{
    // Activating the layout first makes sizeHint() count the widgets that were just shown.
    // expandedTo() lets the window grow but never shrink.
    layout()->activate();
    resize(size().expandedTo(sizeHint()));
}

void ProgressWindow::cancelClicked()
{
    // While the expansion runs, the button only asks the Expander to cancel and is disabled.
    // done() enables it again as Close.
    if (m_running) {
        m_expander->cancel();
        m_button->setEnabled(false);
        m_button->setText(tr("Cancelling..."));
        return;
    }
    close();
}

void ProgressWindow::openFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(m_expander->destination())));
}

void ProgressWindow::done(int status)
{
    // The thread posted this call as its last step, so the join returns without a long wait.
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    m_status = status;
    refresh();
    m_timer->stop();
    m_current->clear();
    // After a cancel, the bar stays where the expansion stopped.
    if (status != ExitCancelled)
        m_bar->setValue(1000);

    const Tally tally = Tally::of(*m_expander, false);
    const unsigned problems = m_expander->problemCount();
    const QString destination = QString::fromStdString(m_expander->destination());
    const QString archive = archiveName();
    QString summary;
    QString title;
    // There are three outcomes. A cancel reports what stayed in the destination. Any status other
    // than cancel, ok or some-not-expanded is a failure with nothing expanded. Otherwise the
    // tally's text is used.
    if (status == ExitCancelled) {
        title = tr("Cancelled: %1").arg(archive);
        summary = tally.expanded == 0
            ? tr("Cancelled. Nothing was expanded.")
            : tr("Cancelled. The %1 expanded before that stayed in %2; the file being expanded was removed.")
                  .arg(QString::fromStdString(filesText(tally.expanded)),
                      QDir::toNativeSeparators(destination));
    } else if (status != ExitOk && status != ExitSomeNotExpanded) {
        title = tr("Could not expand %1").arg(archive);
        summary = tr("Nothing was expanded. The problem is described below.");
    } else {
        summary = QString::fromStdString(tally.text()) + QLatin1Char('.');
        if (problems > 0)
            summary += QLatin1Char(' ') + tr("The problems are listed below, each with what you can do.");
        else if (tally.expanded == 0 && tally.kept > 0)
            summary += QLatin1Char(' ') + tr("The existing files were kept, as you chose.");
        // The title follows from the counts. For example, 3 files expanded and 1 problem gives
        // "Expanded x, with problems", and 0 expanded with 1 problem gives "Could not expand x".
        if (tally.expanded > 0)
            title = problems > 0 ? tr("Expanded %1, with problems").arg(archive)
                                 : tr("Expanded %1").arg(archive);
        else
            title = problems > 0 ? tr("Could not expand %1").arg(archive)
                                 : tr("Nothing expanded from %1").arg(archive);
    }
    if (m_expander->destinationRemoved())
        summary += QLatin1Char(' ') + tr("The folder made for it was left empty and removed.");
    setWindowTitle(title);
    m_summary->setText(summary);

    // The window goes away without waiting for the user after a clean run that expanded something,
    // or after the user closed it during the expansion. Only the first case sends a notification.
    if ((status == ExitOk && tally.expanded > 0) || m_closeWhenDone) {
        hide();
        if (status == ExitOk && tally.expanded > 0) {
            // The notification carries the summary only when some files were kept, because only
            // then does it say more than the count.
            const QString details = tally.kept > 0 ? summary : QString();
            m_notifier->notifyExpanded(tally.expanded, destination, details, m_notificationAction);
        }
        emit finished(status);
        return;
    }
    m_summary->show();
    // Open Folder is offered only when the folder still exists and something was expanded into it
    // or kept there.
    m_openFolder->setVisible(!m_expander->destinationRemoved() && (tally.expanded > 0 || tally.kept > 0)
        && QFileInfo(destination).isDir());
    if (m_request.intoNewFolder && !destination.isEmpty()) // else no folder was made: the heading stays
        m_heading->setText(tr("Expanding %1\ninto %2").arg(archive, QDir::toNativeSeparators(destination)));
    growToFit();
    m_button->setEnabled(true);
    m_button->setText(tr("Close"));
    m_button->setDefault(true);
    m_button->setFocus();
}

// Closing during an expansion becomes a cancel. The close is refused and m_closeWhenDone is set,
// so done() later hides the window and emits finished().
void ProgressWindow::closeEvent(QCloseEvent *event)
{
    if (m_running) {
        // Closing while expanding means Cancel: stop cleanly first, then go.
        event->ignore();
        m_closeWhenDone = true;
        cancelClicked();
        return;
    }
    event->accept();
    // m_status is set by done(), so finished() is emitted here only once the expansion has ended.
    if (m_status >= 0)
        emit finished(m_status);
}

void ProgressWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape is Cancel while expanding and Close afterwards, as the button says
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelClicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

std::optional<std::string> ProgressWindow::askPassword(const std::string &path, bool again)
{
    // Called on the expansion thread, like askReplace(): asked on the window's thread, which waits.
    std::optional<std::string> password;
    QMetaObject::invokeMethod(
        this,
        [&] {
            // The dialog takes this window's title. No value comes back when the user skips, and
            // the Expander receives that as a skip of the encrypted entries.
            if (const auto typed = PasswordDialog::ask(this, windowTitle(), QString::fromStdString(path), again))
                password = typed->toStdString();
        },
        Qt::BlockingQueuedConnection);
    return password;
}

} // namespace pkunzip
