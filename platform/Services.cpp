#include "Services.h"

#include "DriveTable.h"
#include "NativeName.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>

#include <cmath>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct Hooks
{
    hooks::MsgBoxHook msgBox;
    hooks::BeepHook beep;
    hooks::LaunchHook launch;
};

Hooks &theHooks()
{
    static Hooks h;
    return h;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isExecutableFile(const QString &path)
{
    const QByteArray sys = systemPath(path);
    struct stat st;
    return ::stat(sys.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(sys.constData(), X_OK) == 0;
}

// A long path has no blank to wrap at: let the lines break after each folder separator, and inside any
// run of text too long for one line, so that every character of it stays visible. The breaks are zero
// width: what the box shows is the prompt itself.
QString wrappable(const QString &prompt)
{
    constexpr int kLongestRun = 24;
    constexpr QChar kBreak(0x200B);
    QString out;
    out.reserve(prompt.size() + prompt.size() / 8);
    int run = 0;
    for (qsizetype i = 0; i < prompt.size(); ++i) {
        const QChar c = prompt.at(i);
        out += c;
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        const bool pairStart = c.isHighSurrogate();
        if (!pairStart && (c == QLatin1Char('\\') || c == QLatin1Char('/') || ++run >= kLongestRun)) {
            out += kBreak;
            run = 0;
        }
    }
    return out;
}

// Room a message box takes beside and around its text: the icon, the spacing and the margins.
constexpr int kBoxExtraWidth = 110;
constexpr int kBoxExtraHeight = 110;

// Height of the text wrapped at the given width.
int wrappedHeight(const QFontMetrics &fm, int width, const QString &text)
{
    return fm.boundingRect(QRect(0, 0, width, 1 << 28), Qt::TextWordWrap, wrappable(text)).height();
}

/**
 * Makes a box with a long text fit the screen. The text wraps at a width that grows with it, up to the
 * widest box the screen takes (a short text keeps the box's usual width); if it is still too tall, the
 * middle of the over-long path (or name) in it gives way to an ellipsis, as little of it as needed, so
 * that the box and its buttons fit. The words around the path stay as they are.
 */
QString fitToScreen(QMessageBox &box, const QString &prompt)
{
    const QScreen *screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return prompt;
    const QRect room = screen->availableGeometry();
    // the message box itself never grows wider than this
    const int widest = room.width() <= 1024 ? room.width() : qMin(room.width() - 480, 1000);
    const int maxWidth = qMin(widest, room.width() * 9 / 10) - kBoxExtraWidth;
    const int maxHeight = room.height() - kBoxExtraHeight - 60; // 60: a frame's caption bar, and more
    box.ensurePolished();
    const QFontMetrics fm(box.font());

    // About four times as wide as high, up to the widest. Below the box's usual width (which it keeps
    // for a shorter text) the box's own sizing is left alone: a minimum width would override it.
    const double area = double(fm.horizontalAdvance(prompt)) * fm.lineSpacing();
    const int width = qMin(maxWidth, int(std::sqrt(4 * area)));
    const int usual = qMin(room.width() / 2, 500);
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (label && width >= usual)
        label->setMinimumWidth(width);
    const int textWidth = qMax(width, usual - kBoxExtraWidth);
    if (maxHeight <= 0 || wrappedHeight(fm, textWidth, prompt) <= maxHeight)
        return prompt;

    // The stretch that gives way: the path, from the first to the last word with a folder separator in
    // it (a path may hold blanks), or else the longest word.
    qsizetype runStart = -1;
    qsizetype runEnd = -1;
    qsizetype longestStart = 0;
    qsizetype longestEnd = 0;
    for (qsizetype i = 0; i < prompt.size();) {
        if (prompt.at(i).isSpace()) {
            ++i;
            continue;
        }
        qsizetype j = i;
        bool separator = false;
        for (; j < prompt.size() && !prompt.at(j).isSpace(); ++j)
            separator = separator || prompt.at(j) == QLatin1Char('\\') || prompt.at(j) == QLatin1Char('/');
        if (separator) {
            if (runStart < 0)
                runStart = i;
            runEnd = j;
        }
        if (j - i > longestEnd - longestStart) {
            longestStart = i;
            longestEnd = j;
        }
        i = j;
    }
    if (runStart < 0) {
        runStart = longestStart;
        runEnd = longestEnd;
    }
    const qsizetype runLength = runEnd - runStart;
    // the run keeps kept characters: the first half of them, an ellipsis, the last half
    const auto elided = [&](qsizetype kept) {
        qsizetype head = kept - kept / 2;
        if (head > 0 && prompt.at(runStart + head - 1).isHighSurrogate())
            --head; // a character is never cut in two
        qsizetype tail = kept / 2;
        if (tail > 0 && prompt.at(runStart + runLength - tail).isLowSurrogate())
            --tail;
        return prompt.left(runStart + head) + QChar(0x2026) + prompt.mid(runStart + runLength - tail);
    };
    qsizetype fits = 0;
    qsizetype tooMany = runLength;
    while (tooMany - fits > 1) {
        const qsizetype kept = fits + (tooMany - fits) / 2;
        if (wrappedHeight(fm, textWidth, elided(kept)) <= maxHeight)
            fits = kept;
        else
            tooMany = kept;
    }
    return elided(fits);
}

} // namespace

namespace hooks {
void setMsgBox(MsgBoxHook hook) { theHooks().msgBox = std::move(hook); }
void setBeep(BeepHook hook) { theHooks().beep = std::move(hook); }
void setLaunch(LaunchHook hook) { theHooks().launch = std::move(hook); }
} // namespace hooks

int MsgBox(const QString &prompt, int code, const QString &title)
{
    const QString caption = title.isEmpty() ? ApplicationTitle : title;
    if (theHooks().msgBox)
        return theHooks().msgBox(prompt, code, caption);

    QMessageBox box;
    box.setWindowTitle(caption);
    // a file name is never markup: "<b>x.zip" is shown as it is spelled
    box.setTextFormat(Qt::PlainText);
    box.setText(wrappable(fitToScreen(box, prompt)));
    switch (code & 0x70) {
    case vbCritical:
        box.setIcon(QMessageBox::Critical);
        break;
    case vbQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case vbExclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }

    // Button captions as the classic boxes show them, Esc and the close box giving the last one.
    QList<QPair<QPushButton *, int>> buttons;
    auto add = [&](const QString &text, QMessageBox::ButtonRole role, int answer) {
        buttons.append({ box.addButton(text, role), answer });
    };
    switch (code & 0x0f) {
    case vbOKCancel:
        add(QStringLiteral("OK"), QMessageBox::AcceptRole, vbOK);
        add(QStringLiteral("Cancel"), QMessageBox::RejectRole, vbCancel);
        break;
    case vbYesNo:
        add(QStringLiteral("&Yes"), QMessageBox::YesRole, vbYes);
        add(QStringLiteral("&No"), QMessageBox::NoRole, vbNo);
        break;
    default:
        add(QStringLiteral("OK"), QMessageBox::AcceptRole, vbOK);
        break;
    }
    box.setDefaultButton(buttons.first().first);
    box.setEscapeButton(buttons.last().first);
    box.exec();
    for (const auto &[button, answer] : std::as_const(buttons)) {
        if (box.clickedButton() == button)
            return answer;
    }
    return buttons.last().second;
}

void Beep()
{
    if (theHooks().beep) {
        theHooks().beep();
        return;
    }
    QApplication::beep();
}

qint64 FileLen(const QString &path)
{
    const QString native = DriveTable::instance().toNative(path);
    if (native.isEmpty())
        throw Failure(QStringLiteral("Device unavailable: %1").arg(path));
    const QByteArray sys = systemPath(native);
    struct stat st;
    if (::stat(sys.constData(), &st) != 0)
        throw Failure(QStringLiteral("File not found: %1").arg(path));
    // only a file has a length: a folder, a pipe, a socket or a device has none to show
    if (!S_ISREG(st.st_mode))
        throw Failure(QStringLiteral("Not a file: %1").arg(path));
    if (st.st_size > 0)
        return st.st_size;
    // Files of the kernel's own file systems (/proc, /sys) say 0 and still hold bytes: count them.
    const int fd = ::open(sys.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw Failure(QStringLiteral("Cannot open: %1").arg(path));
    constexpr qint64 kMostCounted = qint64(64) << 20;
    qint64 total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (total += n) > kMostCounted) {
            ::close(fd);
            if (n < 0 || total > kMostCounted)
                throw Failure(QStringLiteral("Cannot read: %1").arg(path));
            return total;
        }
    }
}

QStringList splitCommandLine(const QString &commandLine)
{
    QStringList words;
    QString word;
    for (const QChar c : commandLine) {
        if (isBlank(c)) {
            if (!word.isEmpty())
                words << word;
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

QString findProgram(const QString &name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':'))) {
        const QString native = DriveTable::instance().toNative(name);
        return isExecutableFile(native) ? native : QString();
    }
    QStringList folders { QCoreApplication::applicationDirPath() };
    const QString path = qEnvironmentVariable("PATH");
    for (const QString &dir : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // the current folder is not searched, as is usual on Linux
        if (QDir::isAbsolutePath(dir))
            folders << dir;
    }
    for (const QString &dir : std::as_const(folders)) {
        const QString candidate = dir + QLatin1Char('/') + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return QString();
}

qint64 Shell(const QString &commandLine, int windowStyle)
{
    Q_UNUSED(windowStyle) // the started program opens its own window
    QStringList words = splitCommandLine(commandLine);
    if (words.isEmpty())
        throw Failure(QStringLiteral("No program named"));
    const QString name = words.takeFirst();
    const QString program = findProgram(name);
    if (program.isEmpty())
        throw Failure(QStringLiteral("File not found: %1").arg(name));
    if (theHooks().launch)
        return theHooks().launch(commandLine, program, words);
    qint64 pid = 0;
    if (!QProcess::startDetached(program, words, QDir::currentPath(), &pid))
        throw Failure(QStringLiteral("Cannot start %1").arg(program));
    return pid;
}

QString Str(qint64 number)
{
    return number < 0 ? QString::number(number) : QLatin1Char(' ') + QString::number(number);
}

QString Left(const QString &text, int n)
{
    return text.left(qMax(0, n));
}

QString Right(const QString &text, int n)
{
    return text.right(qMax(0, n));
}

QString Trim(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b) == QLatin1Char(' '))
        ++b;
    while (e > b && text.at(e - 1) == QLatin1Char(' '))
        --e;
    return text.mid(b, e - b);
}

QString String(int n, QChar c)
{
    return n > 0 ? QString(n, c) : QString();
}

} // namespace platform
