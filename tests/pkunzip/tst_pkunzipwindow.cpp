// The expansion program's window: closes itself on success and says so through the desktop's
// notifications, lists problems otherwise, asks before replacing, and cancels cleanly.
#include "Notifier.h"
#include "ProgressWindow.h"
#include "ZipWriter.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <functional>

#include <sys/stat.h>

// A stand-in for the desktop's notification service, on the test's own session bus.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One recorded Notify call with the arguments the tests check; the two unnamed arguments of
    // Notify are not kept.
    struct Request {
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    // Every Notify call in arrival order; a notification's id is its position here plus one.
    QList<Request> requests;
    // Returned by GetCapabilities; namesThatLookLikeMarkup replaces this list, and the presence of
    // "body-markup" decides whether it expects an escaped body.
    QStringList capabilities { QStringLiteral("actions"), QStringLiteral("body") };

public slots:
    // Exported as a bus method by ExportAllSlots; appends the call and returns the new count as
    // the id, so the first notification gets 1, the id notificationOpensTheFolder later passes to
    // ActionInvoked.
    uint Notify(const QString &app, uint, const QString &icon, const QString &summary, const QString &body,
        const QStringList &actions, const QVariantMap &hints, int)
    {
        requests << Request { app, icon, summary, body, actions, hints };
        return uint(requests.size());
    }
    QStringList GetCapabilities() { return capabilities; }
    // Does not touch requests; it only emits NotificationClosed for the same id.
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    // Emitted by the tests to act as if an action was picked; ExportAllSignals carries it onto the
    // bus.
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
};

// The stand-in on a connection of its own to the test's session bus, for as long as this lives.
class NotificationsOnBus {
public:
    // Opens a separate connection named "fake", exports the object at the well-known path and
    // claims the service name; && stops at the first failing step and leaves m_registered false,
    // so a test can fail at once instead of waiting for a notification.
    NotificationsOnBus()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake")))
    {
        m_registered = m_bus.isConnected()
            && m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // Gives up the name and the object before dropping the connection, so the next test starts
    // with no notification service on the bus, which noNotificationServiceIsNoFailure relies on.
    ~NotificationsOnBus()
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
    }
    // Copies would share the connection name "fake", and the first one destroyed would disconnect
    // the other's connection.
    NotificationsOnBus(const NotificationsOnBus &) = delete;
    NotificationsOnBus &operator=(const NotificationsOnBus &) = delete;
    bool registered() const { return m_registered; }

    // Registered by address in the constructor; public so tests read requests and set capabilities
    // directly.
    FakeNotifications service;

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};

// Records what would have been opened by the desktop's default handler.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // URLs in the order the handler received them; init clears it before each test.
    QList<QUrl> opened;

public slots:
    // Called by name by QDesktopServices once registered as the "file" handler in initTestCase.
    void open(const QUrl &url) { opened << url; }
};

// Drives pkunzip::ProgressWindow end to end: each test builds an archive in a fresh temporary
// folder, starts the window, answers its modal dialogs from polling timers, then checks status,
// labels, problems and the files left in the destination.
class tst_pkunzipwindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void closesItselfWhenEverythingWasExpanded();
    void summaries_data();
    void summaries();
    void problemsOnePerRowAndCopied();
    void replaceQuestion_data();
    void replaceQuestion();
    void cancelDuringLargeEntry_data();
    void cancelDuringLargeEntry();
    void cancelFromTheQuestion_data();
    void cancelFromTheQuestion();
    void notificationOpensTheFolder_data();
    void notificationOpensTheFolder();
    void noNotificationServiceIsNoFailure();
    void namesThatLookLikeMarkup_data();
    void namesThatLookLikeMarkup();
    void asksForThePassword_data();
    void asksForThePassword();

private:
    pkunzip::ExpandRequest request(const QList<ZipItem> &items);
    void writeFile(const QString &relative, const QByteArray &contents);
    QByteArray readFile(const QString &relative);
    QStringList filesInDest();
    // Answers the replace questions as they come: each answer is a button's object name, "Esc" or
    // "close"; "+" before a name ticks "for all remaining" first.
    void answerQuestions(const QStringList &answers);

    // Replaced in init and reset in cleanup, so each test function and each data row gets an empty
    // folder that is deleted afterwards.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // The "dest" folder inside it; the archive is written beside it, not in it, so filesInDest
    // never lists the archive.
    QString m_dest;
    // Polls every 10 ms for a replace question; runs from answerQuestions until cleanup stops it.
    QTimer m_questionWatcher;
    // Answers still to give, consumed from the front.
    QStringList m_answers;
    // Text of each answered question, in order, for the checks after a run.
    QStringList m_questions;
    // Text format of each answered question, parallel to m_questions.
    QList<Qt::TextFormat> m_questionFormats;
    UrlRecorder m_urls;
};

// Runs once before all tests: 022 clears the group and other write bits of every file the tests
// create, and the handler and question watcher set up here serve every test function.
void tst_pkunzipwindow::initTestCase()
{
    ::umask(022);
    // Sends every file URL to m_urls, so Open Folder and the notification's action are recorded
    // instead of opening a file manager.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
    m_questionWatcher.setInterval(10);
    // Connected once for the whole run; each tick looks at the active modal widget and acts only
    // on the replace question while answers remain, so other dialogs, such as the password prompt,
    // are left to their own watcher.
    connect(&m_questionWatcher, &QTimer::timeout, this, [this] {
        auto *question = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // With no answers left a replace question is simply left open.
        if (!question || question->objectName() != QLatin1String("msgReplace") || m_answers.isEmpty())
            return;
        const auto *label = question->findChild<QLabel *>(QStringLiteral("lblQuestion"));
        // Recorded before answering, since clicking closes the dialog and its label with it.
        m_questions << label->text();
        m_questionFormats << label->textFormat();
        QString answer = m_answers.takeFirst();
        // For "+cmdKeep" this ticks chkForAll, strips the plus and then clicks cmdKeep.
        if (answer.startsWith(QLatin1Char('+'))) {
            question->findChild<QCheckBox *>(QStringLiteral("chkForAll"))->setChecked(true);
            answer.remove(0, 1);
        }
        // Escape and the close box take other paths than the buttons; replaceQuestion expects both
        // to keep only the file asked about.
        if (answer == QLatin1String("Esc"))
            QTest::keyClick(question, Qt::Key_Escape);
        else if (answer == QLatin1String("close"))
            question->close();
        else
            question->findChild<QPushButton *>(answer)->click();
    });
}

// Undoes the handler set in initTestCase.
void tst_pkunzipwindow::cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

// Runs before every test function and every data row, so per-test lists never carry values over.
void tst_pkunzipwindow::init()
{
    // A new QTemporaryDir has a new unique path; the previous one was already deleted in cleanup.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_dest = m_tmp->path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkpath(m_dest));
    m_answers.clear();
    m_questions.clear();
    m_questionFormats.clear();
    m_urls.opened.clear();
}

// Stops the question watcher that answerQuestions started, then deletes the temporary folder with
// everything expanded into it.
void tst_pkunzipwindow::cleanup()
{
    m_questionWatcher.stop();
    m_tmp.reset();
}

// Writes the archive built from items as "Tools Archive.zip" in the temporary root and returns a
// request expanding it into m_dest; if the file cannot be opened the write is skipped without a
// failure.
pkunzip::ExpandRequest tst_pkunzipwindow::request(const QList<ZipItem> &items)
{
    const QString path = m_tmp->path() + QStringLiteral("/Tools Archive.zip");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(buildZip(items));
    pkunzip::ExpandRequest r;
    // archive and archiveLabel get the same full path; the titles checked below show only "Tools
    // Archive.zip".
    r.archive = r.archiveLabel = path.toStdString();
    r.destination = m_dest.toStdString();
    return r;
}

// Puts a file into the destination before a run, which is what brings up a replace question; its
// folder must already exist, as QFile does not create folders.
void tst_pkunzipwindow::writeFile(const QString &relative, const QByteArray &contents)
{
    QFile f(m_dest + QLatin1Char('/') + relative);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(contents);
}

// Returns "<missing>" rather than empty bytes, so a comparison shows a missing file plainly and an
// empty file can still be told apart from it.
QByteArray tst_pkunzipwindow::readFile(const QString &relative)
{
    QFile f(m_dest + QLatin1Char('/') + relative);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lists every regular file under m_dest, hidden ones and those in subfolders, as sorted relative
// paths such as "dir/b.txt", so comparisons do not depend on the order in which files were
// written.
QStringList tst_pkunzipwindow::filesInDest()
{
    QDirIterator it(m_dest, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << QDir(m_dest).relativeFilePath(it.next());
    // Sorting by code point puts "a (2).txt" before "a.txt", because a space sorts before a dot;
    // the expected lists in replaceQuestion_data follow that order.
    files.sort();
    return files;
}

// Must be called before window.start(), so the first question is seen as soon as it appears.
void tst_pkunzipwindow::answerQuestions(const QStringList &answers)
{
    m_answers = answers;
    m_questionWatcher.start();
}

// A clean run: the window is visible while working, then hides itself, emits finished with ExitOk
// and keeps its summary and a progress bar at 1000.
void tst_pkunzipwindow::closesItselfWhenEverythingWasExpanded()
{
    pkunzip::ProgressWindow window(
        request({ ZipItem::file("a.txt", "alpha"), ZipItem::file("dir/b.txt", QByteArray(100000, 'b')) }));
    QSignalSpy finished(&window, &pkunzip::ProgressWindow::finished);
    QCOMPARE(window.windowTitle(), QStringLiteral("Expanding Tools Archive.zip"));
    window.start();
    QVERIFY(window.isVisible());
    // For a clean run finished comes without any click.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(pkunzip::ExitOk));
    QVERIFY(!window.isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("Expanded Tools Archive.zip"));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("lblSummary"))->text(),
        QStringLiteral("2 files expanded."));
    QCOMPARE(window.findChild<QProgressBar *>(QStringLiteral("barProgress"))->value(), 1000);
    QCOMPARE(readFile(QStringLiteral("a.txt")), QByteArray("alpha"));
    QCOMPARE(readFile(QStringLiteral("dir/b.txt")), QByteArray(100000, 'b'));
}

// Each row gives the entries, the files already in the destination (each answered Keep), and the
// expected status, title, summary, whether Open Folder shows, and whether the run goes into a new
// folder.
void tst_pkunzipwindow::summaries_data()
{
    QTest::addColumn<QList<ZipItem>>("items");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<bool>("newDestination");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<bool>("openFolder");
    QTest::addColumn<bool>("intoNewFolder");
    // bad fails its checksum and escape leaves the destination through "..", the two kinds counted
    // as damaged and as skipped.
    ZipItem bad = ZipItem::file("bad.txt", "bad data");
    bad.badCrc = true;
    const ZipItem escape = ZipItem::file("../escape.txt", "evil");
    // Both entries exist and both are kept: nothing is written, yet the status is 0 and Open
    // Folder still shows.
    QTest::newRow("all kept") << QList<ZipItem> { ZipItem::file("a.txt", "new"),
        ZipItem::file("b.txt", "new") }
                              << QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") } << false
                              << 0 << QStringLiteral("Nothing expanded from Tools Archive.zip")
                              << QStringLiteral(
                                     "No file expanded; 2 kept. The existing files were kept, as you chose.")
                              << true << false;
    // Goes into a folder the run is to make; as nothing can be written, summaries checks that the
    // folder is gone afterwards.
    QTest::newRow("nothing expanded")
        << QList<ZipItem> { bad, escape } << QStringList() << true << 1
        << QStringLiteral("Could not expand Tools Archive.zip")
        << QStringLiteral("No file expanded; 1 skipped, 1 damaged. The problems are "
                          "listed below, each with what you can do. The folder made "
                          "for it was left empty and removed.")
        << false << false;
    // good.txt is written, a.txt kept and bad.txt damaged: 1 expanded, 1 kept, 1 damaged.
    QTest::newRow("mixed") << QList<ZipItem> { ZipItem::file("good.txt", "good"),
        ZipItem::file("a.txt", "new"), bad }
                           << QStringList { QStringLiteral("a.txt") } << false << 1
                           << QStringLiteral("Expanded Tools Archive.zip, with problems")
                           << QStringLiteral(
                                  "1 file expanded, 1 kept, 1 damaged. The problems are listed below, "
                                  "each with what you can do.")
                           << true << false;
    // An empty item list makes summaries overwrite the archive with bytes that are not an archive.
    QTest::newRow("not an archive") << QList<ZipItem>() << QStringList() << false << int(pkunzip::ExitNotZip)
                                    << QStringLiteral("Could not expand Tools Archive.zip")
                                    << QStringLiteral("Nothing was expanded. The problem is described below.")
                                    << false << false;
    // no folder is made for it, and the heading does not pretend one was
    QTest::newRow("not an archive, into a new folder")
        << QList<ZipItem>() << QStringList() << false << int(pkunzip::ExitNotZip)
        << QStringLiteral("Could not expand Tools Archive.zip")
        << QStringLiteral("Nothing was expanded. The problem is described below.") << false << true;
}

// Every row here leaves the window open after the run: finished comes only when Close is pressed,
// and then with the same status.
void tst_pkunzipwindow::summaries()
{
    QFETCH(QList<ZipItem>, items);
    QFETCH(QStringList, existing);
    QFETCH(bool, newDestination);
    QFETCH(int, status);
    QFETCH(QString, title);
    QFETCH(QString, summary);
    QFETCH(bool, openFolder);
    QFETCH(bool, intoNewFolder);
    for (const QString &name : existing)
        writeFile(name, "old");
    pkunzip::ExpandRequest r = request(items);
    // An HTML page in place of the archive, as a download that returned an error page would leave.
    if (items.isEmpty()) {
        QFile f(QString::fromStdString(r.archive));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html><body>404</body></html>");
    }
    if (newDestination) {
        r.destination += "/new";
        r.makeDestination = true;
    }
    if (intoNewFolder) { // as the command line asks for it: no destination of its own
        r.intoNewFolder = true;
        r.destination.clear();
    }
    // One Keep per existing file; rows without such files give the watcher no answers.
    QStringList answers;
    for (int i = 0; i < existing.size(); ++i)
        answers << QStringLiteral("cmdKeep");
    answerQuestions(answers);
    pkunzip::ProgressWindow window(r);
    QSignalSpy finished(&window, &pkunzip::ProgressWindow::finished);
    window.start();
    // status() stays negative while running; zero or more means the run has ended.
    QTRY_VERIFY_WITH_TIMEOUT(window.status() >= 0, 10000);
    QCOMPARE(window.status(), status);
    QVERIFY(window.isVisible());
    // Nothing is emitted yet, since the window is still showing the result.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(window.windowTitle(), title);
    auto *label = window.findChild<QLabel *>(QStringLiteral("lblSummary"));
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), summary);
    auto *open = window.findChild<QPushButton *>(QStringLiteral("cmdOpenFolder"));
    QCOMPARE(open->isVisible(), openFolder);
    // The click goes through QDesktopServices to m_urls, so the destination's URL is recorded, not
    // opened.
    if (openFolder) {
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(m_urls.opened, QList<QUrl> { QUrl::fromLocalFile(m_dest) });
    }
    // makeDestination made dest/new for the run; with nothing written the folder must be removed
    // again.
    if (newDestination)
        QVERIFY(!QFileInfo::exists(m_dest + QStringLiteral("/new")));
    if (intoNewFolder)
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("lblHeading"))->text(),
            QStringLiteral("Expanding Tools Archive.zip\ninto a new folder beside it"));
    // cmdCancel reads Close once the run has ended, and clicking it emits finished.
    auto *close = window.findChild<QPushButton *>(QStringLiteral("cmdCancel"));
    QCOMPARE(close->text(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), status);
}

// good.txt expands, bad.txt fails its checksum and ../escape.txt is refused, so the run ends with
// ExitSomeNotExpanded and two problem rows.
void tst_pkunzipwindow::problemsOnePerRowAndCopied()
{
    QList<ZipItem> items = { ZipItem::file("good.txt", "good"), ZipItem::file("bad.txt", "bad data"),
        ZipItem::file("../escape.txt", "evil") };
    items[1].badCrc = true;
    pkunzip::ProgressWindow window(request(items));
    window.start();
    QTRY_COMPARE_WITH_TIMEOUT(window.status(), int(pkunzip::ExitSomeNotExpanded), 10000);
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("lstProblems"));
    QVERIFY(table->isVisible());
    QCOMPARE(table->rowCount(), 2);
    // Keyed by name, as the order of the rows is not fixed by the test.
    QMap<QString, QStringList> rows;
    for (int row = 0; row < 2; ++row)
        rows.insert(
            table->item(row, 0)->text(), { table->item(row, 1)->text(), table->item(row, 2)->text() });
    QCOMPARE(rows.value(QStringLiteral("bad.txt")),
        QStringList({ QStringLiteral("its data is damaged (checksum mismatch); the partial file was removed"),
            QStringLiteral("Download the archive again, or ask its author for a new copy.") }));
    // Checks only that the reason quotes the ".." component, not its wording.
    QVERIFY(rows.value(QStringLiteral("../escape.txt")).value(0).contains(QStringLiteral("\"..\"")));

    // Cleared so that old clipboard text cannot pass the checks below.
    QApplication::clipboard()->clear();
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("cmdCopy")), Qt::LeftButton);
    // Copy gives one row per line with tab-separated columns; SkipEmptyParts drops a trailing
    // empty part, so two problems give exactly two lines.
    const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(copied.size(), 2);
    QVERIFY(copied.contains(
        QStringLiteral("bad.txt\tits data is damaged (checksum mismatch); the partial file was "
                       "removed\tDownload the archive again, or ask its author for a new copy.")));
    // Copying the selection with the keyboard gives only the selected row: one newline, starting
    // with that row's name and a tab.
    table->selectRow(0);
    table->setFocus();
    QTest::keySequence(table, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text().count(QLatin1Char('\n')), 1);
    QVERIFY(QApplication::clipboard()->text().startsWith(table->item(0, 0)->text() + QLatin1Char('\t')));
    // The failed entries do not stop the good one from being written.
    QCOMPARE(readFile(QStringLiteral("good.txt")), QByteArray("good"));
}

// a.txt and b.txt exist with "old" contents and c.txt does not, so at most two questions come and
// c.txt is always written.
void tst_pkunzipwindow::replaceQuestion_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("files"); // what the destination holds afterwards: name=contents
    QTest::addColumn<int>("questions");
    QTest::addColumn<QString>("summary");
    const auto S = [](const char *s) { return QString::fromLatin1(s); };
    // Trace: a.txt replaced gives "new a", b.txt kept stays "old b", c.txt is new: 2 expanded, 1
    // kept.
    QTest::newRow("Replace, then Keep")
        << QStringList { S("cmdReplace"), S("cmdKeep") }
        << QStringList { S("a.txt=new a"), S("b.txt=old b"), S("c.txt=new c") } << 2
        << S("2 files expanded, 1 kept.");
    // Ticking the box on the first question answers b.txt too, so only one question is asked.
    QTest::newRow("Replace for all") << QStringList { S("+cmdReplace") }
                                     << QStringList { S("a.txt=new a"), S("b.txt=new b"), S("c.txt=new c") }
                                     << 1 << S("3 files expanded.");
    QTest::newRow("Keep for all") << QStringList { S("+cmdKeep") }
                                  << QStringList { S("a.txt=old a"), S("b.txt=old b"), S("c.txt=new c") } << 1
                                  << S("1 file expanded, 2 kept.");
    // Keep Both writes the archive's copy as "a (2).txt" and leaves "a.txt"; it counts as
    // expanded, so with b.txt replaced and c.txt new the summary says 3.
    QTest::newRow("Keep Both, then Replace")
        << QStringList { S("cmdKeepBoth"), S("cmdReplace") }
        << QStringList { S("a (2).txt=new a"), S("a.txt=old a"), S("b.txt=new b"), S("c.txt=new c") } << 2
        << S("3 files expanded.");
    QTest::newRow("Keep Both for all") << QStringList { S("+cmdKeepBoth") }
                                       << QStringList { S("a (2).txt=new a"), S("a.txt=old a"),
                                              S("b (2).txt=new b"), S("b.txt=old b"), S("c.txt=new c") }
                                       << 1 << S("3 files expanded.");
    // Escape ignores the ticked box: a.txt is kept and b.txt is asked about again, then replaced.
    QTest::newRow("Esc keeps this one file, even with for all ticked")
        << QStringList { S("+Esc"), S("cmdReplace") }
        << QStringList { S("a.txt=old a"), S("b.txt=new b"), S("c.txt=new c") } << 2
        << S("2 files expanded, 1 kept.");
    QTest::newRow("the close box keeps this one file")
        << QStringList { S("close"), S("close") }
        << QStringList { S("a.txt=old a"), S("b.txt=old b"), S("c.txt=new c") } << 2
        << S("1 file expanded, 2 kept.");
}

// Keeping files as answered is neither a problem nor a failure here, whatever the answers.
void tst_pkunzipwindow::replaceQuestion()
{
    QFETCH(QStringList, answers);
    QFETCH(QStringList, files);
    QFETCH(int, questions);
    QFETCH(QString, summary);
    writeFile(QStringLiteral("a.txt"), "old a");
    writeFile(QStringLiteral("b.txt"), "old b");
    pkunzip::ProgressWindow window(request({ ZipItem::file("a.txt", "new a"), ZipItem::file("b.txt", "new b"),
        ZipItem::file("c.txt", "new c") }));
    QSignalSpy finished(&window, &pkunzip::ProgressWindow::finished);
    answerQuestions(answers);
    window.start();
    QTRY_VERIFY_WITH_TIMEOUT(window.status() >= 0, 10000);
    // keeping files as asked is no problem: the run succeeds
    QCOMPARE(window.status(), int(pkunzip::ExitOk));
    QVERIFY(window.problems().isEmpty());
    QCOMPARE(m_questions.size(), questions);
    // The question opens with the quoted name of the first existing entry.
    QVERIFY(m_questions.first().startsWith(QStringLiteral("\"a.txt\" already exists in")));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("lblSummary"))->text(), summary);
    // Builds "name=contents" lines in filesInDest's sorted order to match files.
    QStringList found;
    for (const QString &name : filesInDest())
        found << name + QLatin1Char('=') + QString::fromLatin1(readFile(name));
    QCOMPARE(found, files);
}

void tst_pkunzipwindow::cancelDuringLargeEntry_data()
{
    QTest::addColumn<bool>("escapeKey"); // else the Cancel button
    QTest::newRow("the Cancel button") << false;
    QTest::newRow("the Escape key") << true;
}

// Cancels while a 2 GiB entry is being written and checks that its partial file is removed while
// complete small files stay.
void tst_pkunzipwindow::cancelDuringLargeEntry()
{
    QFETCH(bool, escapeKey);
    // Two gigabytes of zeros take seconds to write; the small files are finished meanwhile by the other
    // workers (or not at all on one processor).
    QList<ZipItem> items = { ZipItem::zeroFile("big.bin", quint64(2) << 30) };
    // Twenty 1000-byte files, small/f0 to small/f19, each filled with its own letter.
    for (int i = 0; i < 20; ++i)
        items << ZipItem::file(
            QByteArray("small/f") + QByteArray::number(i), QByteArray(1000, char('a' + i)));
    pkunzip::ExpandRequest r = request(items);
    // Two workers, so small files can be finished while the large one is still being written.
    r.threads = 2;
    pkunzip::ProgressWindow window(r);
    auto *current = window.findChild<QLabel *>(QStringLiteral("lblCurrentFile"));
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("barProgress"));
    window.start();
    // The large entry's file shows up in the destination once writing has begun.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_dest + QStringLiteral("/big.bin")), 10000);
    // the large entry is being inflated when Cancel is pressed
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0 || current->text() == QLatin1String("big.bin"), 10000);
    // The run must still be going, or the cancel checks below would not test a cancel.
    QVERIFY(window.status() < 0);
    if (escapeKey)
        QTest::keyClick(&window, Qt::Key_Escape);
    else
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("cmdCancel")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.status() >= 0, 10000);
    QCOMPARE(window.status(), int(pkunzip::ExitCancelled));
    // After cancelling, the window stays open to report.
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("Cancelled: Tools Archive.zip"));
    // Each file left must be a complete 1000-byte small file.
    const QStringList left = filesInDest();
    QVERIFY2(!left.contains(QStringLiteral("big.bin")), qPrintable(left.join(QLatin1Char(' '))));
    for (const QString &name : left) {
        QVERIFY2(name.startsWith(QLatin1String("small/f")), qPrintable(name));
        QCOMPARE(readFile(name).size(), 1000);
    }
    const QString summary = window.findChild<QLabel *>(QStringLiteral("lblSummary"))->text();
    // The expected text depends on how many small files finished; three left gives "The 3 files
    // expanded before that stayed in" followed by the native path of dest.
    QCOMPARE(summary,
        left.isEmpty() ? QStringLiteral("Cancelled. Nothing was expanded.")
                       : QStringLiteral("Cancelled. The %1 expanded before that stayed in %2; the file being "
                                        "expanded was removed.")
                             .arg(left.size() == 1 ? QStringLiteral("1 file")
                                                   : QStringLiteral("%1 files").arg(left.size()),
                                 QDir::toNativeSeparators(m_dest)));
    // The first Escape cancels; a second one on the ended run hides the window.
    if (escapeKey) { // and then it closes the window, as the button does
        QTest::keyClick(&window, Qt::Key_Escape);
        QTRY_VERIFY(!window.isVisible());
    }
}

void tst_pkunzipwindow::cancelFromTheQuestion_data()
{
    QTest::addColumn<bool>("tarInFrames");
    QTest::newRow("zip") << false;
    // its frames are being decoded ahead, on threads of their own, while the question waits
    QTest::newRow("tar.zst in frames") << true;
}

// Cancel on the replace question about the first entry ends the whole run before any other entry
// is kept, both for a zip and for a tar stream in zstd frames.
void tst_pkunzipwindow::cancelFromTheQuestion()
{
    QFETCH(bool, tarInFrames);
    writeFile(QStringLiteral("a.txt"), "old a");
    QList<ZipItem> items = { ZipItem::file("a.txt", "new a") };
    // Fifty 200000-byte files, 10000000 bytes in all, so much is still pending when the question
    // comes.
    for (int i = 0; i < 50; ++i)
        items << ZipItem::file(
            QByteArray("more/f") + QByteArray::number(i), QByteArray(200000, char('a' + i % 26)));
    pkunzip::ExpandRequest r = request(items);
    // The same entries are written under src and packed by tar, replacing the zip at the same path
    // and name.
    if (tarInFrames) {
        const QString src = m_tmp->path() + QStringLiteral("/src");
        for (const ZipItem &item : items) {
            const QString path = src + QLatin1Char('/') + QString::fromUtf8(item.name);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(item.data) == item.data.size());
        }
        QProcess tar;
        tar.setWorkingDirectory(src);
        // dd with iflag=fullblock reads exactly 1 MiB per pass and each pass is compressed as its
        // own zstd frame: eight 1 MiB frames, then one frame for the rest, all concatenated into
        // the archive.
        tar.start(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("tar -cf - a.txt more | (for k in 1 2 3 4 5 6 7 8; do dd bs=1M count=1 "
                               "iflag=fullblock 2>/dev/null | zstd -q; done; zstd -q) > '%1'")
                    .arg(QString::fromStdString(r.archive)) });
        // Allows a minute for the external tools; a nonzero exit status fails the test.
        QVERIFY(tar.waitForFinished(60000) && tar.exitCode() == 0);
    }
    pkunzip::ProgressWindow window(r);
    // The only answer is Cancel, on the question about a.txt.
    answerQuestions({ QStringLiteral("cmdCancel") });
    window.start();
    QTRY_VERIFY_WITH_TIMEOUT(window.status() >= 0, 10000);
    QCOMPARE(window.status(), int(pkunzip::ExitCancelled));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("lblSummary"))->text(),
        QStringLiteral("Cancelled. Nothing was expanded."));
    // Only the existing a.txt remains, unchanged; nothing from more/ is kept.
    QCOMPARE(filesInDest(), QStringList { QStringLiteral("a.txt") });
    QCOMPARE(readFile(QStringLiteral("a.txt")), QByteArray("old a"));
}

void tst_pkunzipwindow::notificationOpensTheFolder_data()
{
    QTest::addColumn<bool>("withAction");
    QTest::newRow("started from the desktop: the action waits") << true;
    QTest::newRow("started from a terminal: no action, no waiting") << false;
}

// With a notification service on the bus a clean run sends one notification; with the action
// enabled the notifier stays pending until the action comes and then opens the destination.
void tst_pkunzipwindow::notificationOpensTheFolder()
{
    QFETCH(bool, withAction);
    // Declared before the window, so it is destroyed after it and the service outlives the window.
    NotificationsOnBus onBus;
    // Fails at once without a session bus instead of timing out.
    QVERIFY2(onBus.registered(), "no session bus: run the test under dbus-run-session");
    FakeNotifications &service = onBus.service;

    pkunzip::ProgressWindow window(
        request({ ZipItem::file("a.txt", "alpha"), ZipItem::file("b.txt", "bravo") }));
    QSignalSpy finished(&window, &pkunzip::ProgressWindow::finished);
    QSignalSpy notified(window.notifier(), &pkunzip::Notifier::done);
    window.setNotificationAction(withAction);
    window.start();
    QVERIFY(finished.wait(10000));
    QVERIFY(!window.isVisible());
    // The notification can arrive after finished, so it is polled for.
    QTRY_COMPARE_WITH_TIMEOUT(service.requests.size(), 1, 10000);
    const FakeNotifications::Request &sent = service.requests.first();
    QCOMPARE(sent.app, QStringLiteral("Kestrola"));
    // The summary names only the destination's last folder, "dest"; the body holds its full native
    // path.
    QCOMPARE(sent.summary, QStringLiteral("2 files expanded into dest"));
    QCOMPARE(sent.body, QDir::toNativeSeparators(m_dest));
    // Without the action nothing waits: the notifier stops pending by itself and nothing is
    // opened.
    if (!withAction) {
        QVERIFY(sent.actions.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!window.notifier()->pending(), 10000);
        QVERIFY(m_urls.opened.isEmpty());
        return;
    }
    // Pairs of action key and label: "default" and "open-folder", both labelled "Open Folder".
    QCOMPARE(sent.actions,
        QStringList({ QStringLiteral("default"), QStringLiteral("Open Folder"), QStringLiteral("open-folder"),
            QStringLiteral("Open Folder") }));
    // the program waits for the action until the notification is gone
    QVERIFY(window.notifier()->pending());
    QTest::qWait(100); // let the reply with the notification's number arrive before the action
    // 1 is the id Notify returned for the first notification.
    emit service.ActionInvoked(1, QStringLiteral("open-folder"));
    QVERIFY(notified.wait(10000));
    // The action opens the destination itself, recorded through the file handler.
    QCOMPARE(m_urls.opened, QList<QUrl> { QUrl::fromLocalFile(m_dest) });
}

// With nothing owning the notification service name, the run still ends with ExitOk, the notifier
// finishes and nothing is opened.
void tst_pkunzipwindow::noNotificationServiceIsNoFailure()
{
    // Relies on NotificationsOnBus in earlier tests having released the name.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));
    pkunzip::ProgressWindow window(request({ ZipItem::file("a.txt", "alpha") }));
    QSignalSpy finished(&window, &pkunzip::ProgressWindow::finished);
    QSignalSpy notified(window.notifier(), &pkunzip::Notifier::done);
    window.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(pkunzip::ExitOk));
    // done may have been emitted before finished was seen, so the count is checked before waiting.
    QVERIFY(notified.count() == 1 || notified.wait(10000));
    QVERIFY(!window.notifier()->pending());
    QVERIFY(m_urls.opened.isEmpty());
}

void tst_pkunzipwindow::namesThatLookLikeMarkup_data()
{
    QTest::addColumn<QStringList>("capabilities"); // of the notification service
    // Without "body-markup" the body is expected exactly as the path reads.
    QTest::newRow("notifications shown as plain text") << QStringList { "actions", "body" };
    QTest::newRow("notifications shown as markup") << QStringList { "actions", "body", "body-markup" };
}

// A name is shown as it is, even one that looks like markup: as markup, it would name another file.
void tst_pkunzipwindow::namesThatLookLikeMarkup()
{
    QFETCH(QStringList, capabilities);
    NotificationsOnBus onBus;
    QVERIFY2(onBus.registered(), "no session bus: run the test under dbus-run-session");
    FakeNotifications &service = onBus.service;
    service.capabilities = capabilities;

    // "&" and "<i>" in the folder, and a tag, an escaped ampersand and a font tag in the file
    // name, would all change meaning if read as markup.
    const QString folder = QStringLiteral("R&D <i>x");
    const QByteArray name = "<b>bold &amp; <font color=red>red.txt";
    QVERIFY(QDir(m_dest).mkdir(folder));
    // A file of that name exists first, so the replace question quotes the name.
    writeFile(folder + QLatin1Char('/') + QString::fromUtf8(name), "mine");
    pkunzip::ExpandRequest r = request({ ZipItem::file(name, "theirs") });
    // The run goes into the markup-like folder, so its name reaches the notification's summary.
    r.destination = (m_dest + QLatin1Char('/') + folder).toStdString();
    pkunzip::ProgressWindow window(r);
    QSignalSpy finished(&window, &pkunzip::ProgressWindow::finished);
    // No action, so the notifier does not wait for one.
    window.setNotificationAction(false);
    answerQuestions({ QStringLiteral("cmdReplace") });
    window.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(pkunzip::ExitOk));
    QCOMPARE(m_questions.size(), 1);
    QVERIFY2(m_questions.first().startsWith(QLatin1Char('"') + QString::fromUtf8(name) + QLatin1Char('"')),
        qPrintable(m_questions.first()));
    // The question's label must be plain text, as must each label in the window, reported by
    // object name.
    QCOMPARE(m_questionFormats.first(), Qt::PlainText);
    for (const QLabel *label : window.findChildren<QLabel *>())
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));

    QTRY_COMPARE_WITH_TIMEOUT(service.requests.size(), 1, 10000);
    const QString body = QDir::toNativeSeparators(m_dest + QLatin1Char('/') + folder);
    // The summary carries the folder name unescaped in both rows.
    QCOMPARE(service.requests.first().summary, QStringLiteral("1 file expanded into R&D <i>x"));
    // Escaped only when the service lists "body-markup": "R&D" becomes "R&amp;D" and "<i>" becomes
    // "&lt;i&gt;".
    QCOMPARE(service.requests.first().body,
        capabilities.contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body);
}

void tst_pkunzipwindow::asksForThePassword_data()
{
    QTest::addColumn<QStringList>("answers"); // typed in turn; an empty one presses Skip encrypted files
    QTest::addColumn<QByteArray>("bigPassword"); // big/secret.bin's; secret.txt's is "open sesame"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("secondPrompt");
    QTest::addColumn<QStringList>("written"); // of the protected files
    QTest::addColumn<QString>("problem");
    // secret.txt's password in every row; big/secret.bin's matches it in the first four rows, so
    // one answer opens both.
    const QByteArray same = "open sesame";
    const QStringList both = { QStringLiteral("secret.txt"), QStringLiteral("big/secret.bin") };
    const QString again = QStringLiteral("The password is wrong. Enter the password for \"secret.txt\" again:");
    // One right answer opens both files: one prompt, both written.
    QTest::newRow("right password") << QStringList { QStringLiteral("open sesame") } << same << int(pkunzip::ExitOk)
                                    << QString() << both << QString();
    // A wrong answer is reported in the next prompt for the same file.
    QTest::newRow("wrong, then right")
        << QStringList { QStringLiteral("open sesame!"), QStringLiteral("open sesame") } << same << int(pkunzip::ExitOk)
        << again << both << QString();
    // Skipping leaves both protected files unwritten and the run ends with ExitSomeNotExpanded.
    QTest::newRow("skipped") << QStringList { QString() } << same << int(pkunzip::ExitSomeNotExpanded) << QString()
                             << QStringList()
                             << QStringLiteral("\"secret.txt\" was not expanded: it is protected by a password, "
                                               "and none was given");
    QTest::newRow("wrong, then skipped") << QStringList { QStringLiteral("sesame"), QString() } << same
                                         << int(pkunzip::ExitSomeNotExpanded) << again << QStringList()
                                         << QStringLiteral("the password given is wrong");
    // An entry that the password given does not open asks for its own, once the others are written.
    const QString ofBig = QStringLiteral("The password is wrong. Enter the password for \"big/secret.bin\" again:");
    // "open sesame" opens secret.txt but not big/secret.bin, so the second prompt names that entry
    // and "other" opens it.
    QTest::newRow("a second password") << QStringList { QStringLiteral("open sesame"), QStringLiteral("other") }
                                       << QByteArray("other") << int(pkunzip::ExitOk) << ofBig << both << QString();
    QTest::newRow("a second password, skipped")
        << QStringList { QStringLiteral("open sesame"), QString() } << QByteArray("other")
        << int(pkunzip::ExitSomeNotExpanded) << ofBig << QStringList { QStringLiteral("secret.txt") }
        << QStringLiteral("\"big/secret.bin\" was not expanded: it is protected by a password, and the password "
                          "given is wrong");
}

// Answers password prompts from a local timer and checks how many prompts came, their wording,
// that input is masked, which protected files exist and the problem reported.
void tst_pkunzipwindow::asksForThePassword()
{
    QFETCH(QStringList, answers);
    QFETCH(QByteArray, bigPassword);
    QFETCH(int, status);
    QFETCH(QString, secondPrompt);
    QFETCH(QStringList, written);
    QFETCH(QString, problem);
    // Expected contents of the two protected entries, checked only for the names in written.
    const QMap<QString, QByteArray> secrets
        = { { QStringLiteral("secret.txt"), "secret" }, { QStringLiteral("big/secret.bin"), QByteArray(300000, 's') } };
    QList<ZipItem> items = { ZipItem::file("open.txt", "open"), ZipItem::file("secret.txt", "secret"),
        ZipItem::file("big/secret.bin", QByteArray(300000, 's')) };
    items[1].password = "open sesame";
    items[2].password = bigPassword;
    pkunzip::ProgressWindow window(request(items));
    QStringList prompts;
    bool masked = true;
    // Declared after the variables its lambda captures by reference, so it is destroyed first and
    // never fires on freed captures.
    QTimer watcher;
    watcher.setInterval(10);
    connect(&watcher, &QTimer::timeout, this, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        // Acts only on the password dialog and only while answers remain, so an extra prompt is
        // left open.
        if (!dialog || dialog->objectName() != QLatin1String("dlgPassword") || answers.isEmpty())
            return;
        prompts << dialog->findChild<QLabel *>(QStringLiteral("lblPassword"))->text();
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("txtPassword"));
        // masked stays true only if every prompt seen hid the typed text.
        masked = masked && field->echoMode() == QLineEdit::Password;
        const QString answer = answers.takeFirst();
        field->setText(answer);
        // An empty answer presses Skip, any other presses OK.
        dialog->findChild<QPushButton *>(answer.isEmpty() ? QStringLiteral("cmdSkip") : QStringLiteral("cmdOK"))
            ->click();
    });
    // Counted before starting, since the watcher consumes answers.
    const int asked = int(answers.size());
    watcher.start();
    window.start();
    QTRY_VERIFY_WITH_TIMEOUT(window.status() >= 0, 10000);
    QCOMPARE(window.status(), status);
    QCOMPARE(prompts.size(), asked);
    QVERIFY(masked);
    // The first prompt always asks for secret.txt.
    QCOMPARE(prompts.first(), QStringLiteral("\"secret.txt\" is protected by a password. Enter the password:"));
    if (asked > 1)
        QCOMPARE(prompts.at(1), secondPrompt);
    QCOMPARE(readFile(QStringLiteral("open.txt")), QByteArray("open"));
    // A protected file not in written must not exist at all, not even in part.
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
        if (written.contains(it.key()))
            QCOMPARE(readFile(it.key()), it.value());
        else
            QVERIFY2(!QFileInfo::exists(m_dest + QLatin1Char('/') + it.key()), qPrintable(it.key()));
    }
    // The expected text may appear anywhere in the joined problems.
    if (!problem.isEmpty())
        QVERIFY2(window.problems().join(QLatin1Char('\n')).contains(problem), qPrintable(window.problems().join(QLatin1Char('\n'))));
}

// QTEST_MAIN creates the QApplication that the widgets and the clipboard need.
QTEST_MAIN(tst_pkunzipwindow)
#include "tst_pkunzipwindow.moc"
