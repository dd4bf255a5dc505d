// pkunzip.exe: expands a .zip archive into a folder, showing a window when there is a display.
#include "Expander.h"
#include "Listing.h"
#include "Notifier.h"
#include "Options.h"
#include "ProgressWindow.h"
#include "SafeWrite.h"
#include "Summary.h"

#include "platform/Display.h"
#include "platform/DriveTable.h"
#include "platform/NativeName.h"
#include "platform/ShortName.h"

#include "Pictures.h"
#include "platform/Look.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Printed unchanged by main for -h or --help, which then returns ExitOk without looking at any
// operand.
const char kHelp[]
    = "Usage: pkunzip.exe [OPTION]... ARCHIVE DESTFOLDER\n"
      "       pkunzip.exe --into-new-folder [OPTION]... ARCHIVE\n"
      "       pkunzip.exe -l|-t [OPTION]... ARCHIVE\n"
      "\n"
      "Expands the archive ARCHIVE into the existing folder DESTFOLDER: a .zip, a tar archive (plain or\n"
      "compressed with gzip, bzip2, xz, zstd, lz4, lzip, lzma or compress), a 7z, rar or cpio archive, an\n"
      "ISO 9660 disc image, or a single compressed file (.gz, .bz2, .xz, .zst, .lz4, .lz, .lzma, .Z: one\n"
      "file named without the suffix).\n"
      "The kind is told by the content, not by the name.\n"
      "Both may be DOS paths in short (C:\\MYDOWN~1\\TOOLSA~1.ZIP) or long form, where C: is your home\n"
      "folder and Z: the whole file system, or ordinary paths. Started by Kestrola, the drive letters\n"
      "are Kestrola's. Without a destination, or with one that does not exist, nothing is written.\n"
      "\n"
      "Options:\n"
      "  -l, --list             list the entries (size, packed size, method, date, * when encrypted)\n"
      "  -t, --test             check every entry's data and checksum; write nothing\n"
      "  -o, --overwrite        replace existing files without asking\n"
      "  -n, --never-overwrite  never replace existing files; keeping them is not a problem\n"
      "  -q, --quiet            no line per file (-qq: problems only)\n"
      "      --into-new-folder  expand into a new folder beside ARCHIVE, named after it, or straight\n"
      "                         beside it when everything is in one top-level folder that does not\n"
      "                         exist yet; never into a folder that exists already\n"
      "      --no-window        the text interface even when there is a display\n"
      "      --password-file FILE  each line of FILE is a password, tried on every protected entry\n"
      "  -h, --help             show this help and exit\n"
      "      --version          show the version and exit\n"
      "Short options may be combined (-qo).\n"
      "\n"
      "Nothing is written outside DESTFOLDER: names with \"..\", absolute names (\"/x\", \"C:\\x\") and "
      "links\n"
      "leading outside are refused, and no file is written through a link. Both \"/\" and \"\\\" separate\n"
      "folders in names. Names are read as the archive says: UTF-8 when it is marked so or comes from\n"
      "Unix or macOS, DOS code page 437 when it comes from DOS or Windows.\n"
      "An existing file is never replaced silently: with a window you are asked (Replace, Keep, Keep both\n"
      "as \"name (2).ext\", each also for all remaining files, or Cancel); without one it is kept and\n"
      "reported, unless -o or -n says what to do. A name the archive holds twice (it was added to) gets\n"
      "its later entry. Damaged, truncated or unsupported entries are reported and skipped, and the others\n"
      "are still expanded. Methods: stored, deflate, Deflate64, bzip2, LZMA, XZ, Zstandard and PPMd. For\n"
      "password-protected entries (ZipCrypto, WinZip AES, and 7z's AES-256) the password is asked in the\n"
      "window, or on the terminal without one, or read from --password-file; never from the command line,\n"
      "where other users could read it. An entry that none of the passwords given opens asks for its own.\n"
      "Device nodes, pipes and setuid bits are never created (a pipe's data is written as a plain file).\n"
      "File and folder times are restored. When the expanded size exceeds the free space of DESTFOLDER,\n"
      "nothing is written. A folder that the run made and left empty is removed again.\n"
      "\n"
      "With a display (DISPLAY or WAYLAND_DISPLAY set, QT_QPA_PLATFORM not offscreen or minimal) a window\n"
      "shows the progress and has a Cancel button; it closes itself when everything was expanded and\n"
      "otherwise lists the problems. Without a display, or with --no-window, a terminal shows one progress\n"
      "line; otherwise each file expanded is printed on standard output. Problems go to standard error.\n"
      "Ctrl+C cancels like the Cancel button, and so does closing the terminal. After success with a\n"
      "window, the desktop shows the notification \"N files expanded into FOLDER\" with an Open Folder\n"
      "action, which the program stays to answer; started from a terminal it ends at once, and the\n"
      "notification has no action.\n"
      "\n"
      "Exit status:\n"
      "  0  every entry was expanded (or kept, as asked)\n"
      "  1  some entries were not expanded (each is reported); the others were\n"
      "  2  the command line was wrong\n"
      "  3  the archive is missing, a folder, unreadable, or not a usable archive\n"
      "  4  the destination folder cannot be found, made or written to\n"
      "  5  not enough free space in the destination; nothing was written\n"
      "  6  cancelled; files already expanded were kept, no partial file was left\n"
      "  7  the archive is another kind of file (a cabinet file, a web page, empty...), named in the\n"
      "     message\n";

// Each call in main is followed by returning ExitUsage; only option and operand-count mistakes
// come here, while problems with what the operands name go through checkArguments.
void usageError(const char *what)
{
    std::fprintf(stderr,
        "pkunzip.exe: %s\nUsage: pkunzip.exe [OPTION]... ARCHIVE DESTFOLDER; see pkunzip.exe --help.\n",
        what);
}

// The native path of an existing file or folder named by a native path (taken exactly as spelled, byte
// for byte), or by a DOS path in short or long form; empty when there is none.
QString resolveExisting(const char *arg)
{
    // The decoded text is used only to look at the shape of the name; the existence check below
    // still uses the raw bytes of arg.
    const QString text = platform::decodeNativeName(QByteArray(arg));
    struct stat st;
    // A letter followed by a colon always goes the DOS way, even if a native file of that name
    // exists: "Z:\etc" becomes /etc and never a relative file called "Z:\etc".
    const bool drivePath = text.size() >= 2 && text.at(1) == QLatin1Char(':') && text.at(0).isLetter();
    // lstat does not follow a final symlink, so a link that points nowhere still counts as given
    // natively; whatIs later reports it as Missing.
    if (!drivePath && ::lstat(arg, &st) == 0) {
        // An absolute native name is returned with "." and ".." parts and doubled slashes folded
        // away.
        if (text.startsWith(QLatin1Char('/')))
            return QDir::cleanPath(text);
        // A relative native name goes to the drive table with "./" in front, so it is taken
        // relative to the current folder.
        return platform::DriveTable::instance().toNative(QStringLiteral("./") + text);
    }
    // Everything else, drive paths included, is read as UTF-8 here rather than through
    // decodeNativeName; an empty result means no such file or folder.
    return platform::resolveDosPath(QString::fromUtf8(arg)); // in which a backslash separates folders
}

// Other covers whatever is neither a folder nor a regular file, such as a device or a pipe.
enum class What { Missing, File, Folder, Other };

What whatIs(const QString &native)
{
    struct stat st;
    // stat follows symlinks, so a link to a folder counts as Folder and a dangling link as
    // Missing; an empty path, which resolveExisting gives when nothing matched, is Missing without
    // a system call.
    if (native.isEmpty() || ::stat(platform::systemPath(native).constData(), &st) != 0)
        return What::Missing;
    return S_ISDIR(st.st_mode) ? What::Folder : S_ISREG(st.st_mode) ? What::File : What::Other;
}

/**
 * What is wrong with the archive and destination given, if anything: the expansion never picks a folder
 * the user did not choose. Kestrola passes an empty argument for a file or folder that has gone (and
 * the command line then loses it), so one argument alone means something was moved or deleted.
 */
struct ArgumentProblem
{
    // ExitOk means nothing is wrong; main acts on any other value.
    int status = pkunzip::ExitOk;
    // Starts in lower case, as it follows "pkunzip.exe: " on standard error; the window
    // capitalises it.
    std::string message;
};

// The checks run in a fixed order, so with several faults the archive's fault is reported before
// the destination's. A missing archive is not reported here: with archiveAlone or two operands it
// passes through to the listing or expansion.
ArgumentProblem checkArguments(int positional, bool archiveAlone, const std::string &archiveArg,
    const QString &archive, const std::string &destArg, const QString &dest)
{
    const auto quoted = [](const std::string &s) { return "\"" + s + "\""; };
    // Reached only for a plain expansion, because main rejects zero operands with -l, -t or
    // --into-new-folder earlier.
    if (positional == 0)
        return { pkunzip::ExitUsage,
            "no archive and no destination folder were given, so nothing was expanded. In Kestrola, choose "
            "the .zip file and the destination folder again; in a terminal, give both: pkunzip.exe ARCHIVE "
            "DESTFOLDER." };
    const What archiveIs = whatIs(archive);
    if (archiveAlone && archiveIs == What::Folder)
        return { pkunzip::ExitArchiveUnreadable,
            quoted(archiveArg) + " is a folder, not an archive. Nothing was expanded. Choose the .zip file again." };
    // With -l, -t or --into-new-folder there is no destination to check.
    if (archiveAlone)
        return {};
    // With a single operand the status is ExitUsage whichever it names; a folder only changes the
    // wording.
    if (positional == 1 && archiveIs == What::Folder)
        return { pkunzip::ExitUsage,
            "only the folder " + quoted(archiveArg) + " was given, and no archive: the archive may have been "
            "moved, renamed or deleted. Nothing was expanded. Choose the .zip file again in Kestrola." };
    if (positional == 1)
        return { pkunzip::ExitUsage,
            "no destination folder was given for " + quoted(archiveArg) + ": the folder chosen may have been "
            "moved or deleted, or its path is too long to pass on. Nothing was expanded. Choose the "
            "destination folder again in Kestrola (in a terminal, give it after the archive)." };
    // Two operands whose first is a folder give ExitArchiveUnreadable rather than ExitUsage.
    if (archiveIs == What::Folder)
        return { pkunzip::ExitArchiveUnreadable,
            quoted(archiveArg) + " is a folder, not an archive. Nothing was expanded. Choose the .zip file "
            "again in Kestrola." };
    const What destIs = whatIs(dest);
    if (destIs == What::Missing)
        return { pkunzip::ExitDestinationUnusable,
            "the destination folder " + quoted(destArg) + " does not exist (it may have been moved, renamed "
            "or deleted). Nothing was expanded. Choose the destination folder again in Kestrola." };
    // A regular file or any Other kind lands here.
    if (destIs != What::Folder)
        return { pkunzip::ExitDestinationUnusable,
            "the destination " + quoted(destArg) + " is not a folder. Nothing was expanded. Choose the "
            "destination folder again in Kestrola." };
    return {};
}

bool haveDisplay()
{
    // An unset variable and an empty one count the same; only when both are absent is Qt never
    // consulted.
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return false;
    return !platform::platformIsHeadless(qgetenv("QT_QPA_PLATFORM"));
}

// Asks for a password on the controlling terminal, without echoing it. No terminal, or an empty answer:
// none.
std::optional<std::string> readPasswordFromTerminal(const std::string &path, bool again)
{
    // /dev/tty reaches the terminal even when standard input and output are redirected; O_NOCTTY
    // keeps it from becoming the controlling terminal, and without one the open fails and no
    // password is given.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    const std::string prompt = std::string(again ? "Wrong password. " : "") + "\"" + path
        + "\" is protected by a password.\nPassword (Enter alone skips the protected files): ";
    (void)!::write(tty, prompt.data(), prompt.size());
    termios saved {};
    // If the settings cannot be read, the password is still read, but with echo left on.
    const bool haveTermios = ::tcgetattr(tty, &saved) == 0;
    if (haveTermios) {
        termios quiet = saved;
        // Echo off hides the typed characters; ECHONL still echoes the final newline so the next
        // output starts on a fresh line.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string password;
    char c;
    // One byte at a time until newline or end of input; the newline itself is not kept.
    while (::read(tty, &c, 1) == 1 && c != '\n')
        password += c;
    // The saved settings come back before the answer is examined, so echo returns even when the
    // user skips.
    if (haveTermios)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    if (password.empty())
        return std::nullopt;
    return password;
}

// Prints what the engine does: one line per file, or one progress line on a terminal; problems on
// standard error.
class ConsoleObserver : public pkunzip::ExpandObserver {
public:
    // progressLine replaces the per-file lines with one rewritten line; testing changes the word
    // printed for each good file.
    ConsoleObserver(int quiet, bool progressLine, bool testing)
        : m_quiet(quiet)
        , m_progressLine(progressLine)
        , m_testing(testing)
    {
    }
    void expanded(const std::string &path) override { fileLine(m_testing ? "  OK: " : "  expanded: ", path); }
    void kept(const std::string &path) override { fileLine("  kept: ", path); }
    // Shown at every quiet level; stdout is flushed first so file lines already printed appear
    // before the problem.
    void problem(const pkunzip::Problem &problem) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        clearLine();
        std::fflush(stdout);
        std::fprintf(stderr, "pkunzip.exe: %s\n", problem.text().c_str());
    }
    // Answers with a default-constructed choice at once; the console never asks.
    pkunzip::ReplaceChoice askReplace(const std::string &, const std::string &) override { return {}; }
    std::optional<std::string> askPassword(const std::string &path, bool again) override
    {
        // The lock is held for the whole prompt, so the ticker thread cannot redraw the progress
        // line over it.
        std::lock_guard<std::mutex> lock(m_mutex); // the progress line waits meanwhile
        clearLine();
        std::fflush(stdout);
        return readPasswordFromTerminal(path, again);
    }

    /** Rewrites the progress line: share of the bytes, files done, the current file. */
    void showProgress(const pkunzip::Expander &expander)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t total = expander.bytesTotal();
        // An empty total shows 0% instead of dividing by zero; for example 150 of 600 bytes gives
        // 25.
        const unsigned percent = total ? unsigned(expander.progressBytes() * 100 / total) : 0;
        // Kept files and failed ones advance the count too, so it reaches the total even when some
        // entries fail.
        const unsigned done = expander.filesExpanded() + expander.filesKept() + expander.problemCount();
        std::string line = std::to_string(percent) + "%  " + std::to_string(done) + " of "
            + pkunzip::filesText(expander.filesToExpand()) + "  " + expander.currentName();
        winsize ws {};
        // One column less than the terminal keeps the line from wrapping, which would break the
        // carriage-return rewrite; 120 columns give 119, and an unknown width or one of 10 or
        // fewer gives 79.
        const size_t width
            = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10 ? ws.ws_col - 1 : 79;
        if (line.size() > width)
            line = line.substr(0, width); // a cut inside a character only spoils this one line
        // Carriage return to the first column, then erase to the end of the line.
        std::fputs("\r\033[K", stdout);
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        m_lineShown = true;
    }
    // Callers hold m_mutex; it writes nothing when no progress line is on screen and leaves
    // flushing to them.
    void clearLine()
    {
        if (!m_lineShown)
            return;
        std::fputs("\r\033[K", stdout);
        m_lineShown = false;
    }
    // Lets runHeadless clear the line under the same lock after the ticker thread has stopped.
    std::mutex &mutex() { return m_mutex; }

private:
    void fileLine(const char *what, const std::string &path)
    {
        // Suppressed at any quiet level, and whenever the progress line is in use.
        if (m_quiet > 0 || m_progressLine)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fputs(what, stdout);
        std::fputs(path.c_str(), stdout);
        std::fputc('\n', stdout);
    }

    // Guards stdout and m_lineShown between the ticker thread and the expander's callbacks.
    std::mutex m_mutex;
    const int m_quiet;
    const bool m_progressLine;
    const bool m_testing;
    bool m_lineShown = false;
};

// Ctrl+C cancels the run like the window's Cancel button: the file being written is removed. A second
// one ends the program at once.
std::atomic<pkunzip::Expander *> g_interruptible { nullptr };
// Set by the handler and polled by the window's timer in main, which closes the window once per
// interrupt.
std::atomic<bool> g_interrupted { false };

// Only the signal that arrived is set back to its default action, so a second one of the same kind
// ends the program while other signals still cancel.
void onInterrupt(int sig)
{
    if (pkunzip::Expander *expander = g_interruptible.load())
        expander->cancel();
    g_interrupted = true;
    std::signal(sig, SIG_DFL);
}

// A closed terminal (SIGHUP) and Ctrl+Backslash (SIGQUIT) cancel as Ctrl+C and kill(1) do. Output that
// nobody reads any more (a pipe whose reader has gone) is no reason to stop in the middle of a file.
void catchInterrupts()
{
    for (const int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        std::signal(sig, onInterrupt);
    // Writes to a pipe whose reader is gone then fail with an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

// The program ends in the middle of a run only when something outside it ends it, as Qt does when the
// display goes away: the file being written is not left looking complete.
void onExit()
{
    // Registered first thing in main; after a normal run g_interruptible is already null, so only
    // removePartialFiles runs.
    if (pkunzip::Expander *expander = g_interruptible.load())
        expander->cancel();
    pkunzip::removePartialFiles();
}

int runHeadless(const pkunzip::ExpandRequest &request, const pkunzip::Options &options)
{
    // Static because stdout keeps using the buffer until it is flushed at exit, after this
    // function has returned.
    static char buffer[1 << 16];
    const bool terminal = isatty(STDOUT_FILENO);
    // A pipe or file gets full 64 KiB buffering; a terminal keeps its default buffering.
    if (!terminal)
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // The progress line is used only on a terminal at quiet level 0, and it then replaces the
    // per-file lines.
    ConsoleObserver console(options.quiet, terminal && options.quiet == 0, request.testOnly);
    pkunzip::Expander expander(request, console);
    // Registered before the handlers are installed, so the first signal can already cancel this
    // run.
    g_interruptible = &expander;
    catchInterrupts();

    std::atomic<bool> finished { false };
    std::thread ticker;
    if (terminal && options.quiet == 0) {
        // Redraws every 100 ms from its own thread while run blocks this one.
        ticker = std::thread([&] {
            while (!finished.load()) {
                console.showProgress(expander);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    const int status = expander.run();
    // Set before the join, or the ticker would loop forever; it may draw once more, hence clearing
    // the line below.
    finished = true;
    if (ticker.joinable())
        ticker.join();
    // Cleared before the expander is destroyed, so neither the handler nor onExit reaches a dead
    // object.
    g_interruptible = nullptr;
    {
        std::lock_guard<std::mutex> lock(console.mutex());
        console.clearLine();
    }

    const pkunzip::Tally tally = pkunzip::Tally::of(expander, request.testOnly);
    const std::string dest = expander.destination();
    // Only a finished run gets the summary line; cancellation and unusable archives print none,
    // and -qq suppresses it.
    const bool counted = status == pkunzip::ExitOk || status == pkunzip::ExitSomeNotExpanded;
    if (counted && options.quiet < 2) {
        if (request.testOnly)
            std::printf("%s in %s.\n", tally.text().c_str(), request.archiveLabel.c_str());
        else
            std::printf(
                "%s from %s into %s.\n", tally.text().c_str(), request.archiveLabel.c_str(), dest.c_str());
    }
    // Flushed before standard error is written, so the summary comes before the messages below.
    std::fflush(stdout);
    const unsigned problems = expander.problemCount();
    if (status == pkunzip::ExitSomeNotExpanded)
        std::fprintf(stderr, "pkunzip.exe: %u %s while %s %s (listed above).\n", problems,
            problems == 1 ? "problem" : "problems", request.testOnly ? "testing" : "expanding",
            request.archiveLabel.c_str());
    if (status == pkunzip::ExitCancelled)
        std::fprintf(stderr, "pkunzip.exe: cancelled. %s\n",
            request.testOnly ? "Nothing was written."
                             : ("Files expanded before that were kept (" + tally.text()
                                 + "); the file being expanded was removed.")
                                   .c_str());
    if (expander.destinationRemoved())
        std::fprintf(
            stderr, "pkunzip.exe: the folder made for the archive was left empty and was removed.\n");
    // The engine's status becomes the exit status unchanged.
    return status;
}

/**
 * The application on the display, with Kestrola's classic look and icon (unless the user asked for a
 * style), or null when there is no display that answers: the program then works without a window.
 */
std::unique_ptr<QApplication> openDisplay(int &argc, char **argv)
{
    // Without a display in the environment, no attempt is made to start Qt.
    if (!haveDisplay())
        return nullptr;
    // asked before the application takes Qt's own options (-style among them) off the command line
    const bool styleAsked = platform::styleRequested(argc, argv);
    auto app = platform::openDisplay(argc, argv);
    // The platform call gives null when the display does not answer; the caller then works without
    // a window.
    if (!app)
        return nullptr;
    platform::applyClassicLook(*app, styleAsked);
    QApplication::setWindowIcon(pictures::applicationIcon());
    return app;
}

// Says what is wrong with the command line: on standard error, and in a window when there is a display
// (started from Kestrola, nobody reads standard error).
int reportArgumentProblem(int &argc, char **argv, const ArgumentProblem &problem, bool noWindow)
{
    // Always on standard error first, whether or not a window follows.
    std::fprintf(stderr, "pkunzip.exe: %s\n", problem.message.c_str());
    // The application exists only inside this block and is gone before the status is returned.
    if (const std::unique_ptr<QApplication> app = noWindow ? nullptr : openDisplay(argc, argv)) {
        QString text = QString::fromUtf8(problem.message.c_str());
        // Messages start in lower case to follow "pkunzip.exe: "; every message checkArguments
        // gives is non-empty.
        text[0] = text.at(0).toUpper();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("pkunzip.exe: nothing was expanded"), text, QMessageBox::Ok);
        // Plain text, so characters of file names in the message are never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return problem.status;
}

} // namespace

int main(int argc, char **argv)
{
    using pkunzip::Options;
    // Registered before anything else, so an exit from anywhere, Qt's included, runs onExit.
    std::atexit(onExit);
    const Options options = pkunzip::parseOptions(argc, argv);
    if (!options.error.empty()) {
        usageError(options.error.c_str());
        return pkunzip::ExitUsage;
    }
    // Help and version are handled before any operand is examined.
    if (options.action == Options::Action::Help) {
        std::fputs(kHelp, stdout);
        return pkunzip::ExitOk;
    }
    if (options.action == Options::Action::Version) {
        std::fputs("pkunzip.exe (Kestrola) " KESTROLA_VERSION "\n", stdout);
        return pkunzip::ExitOk;
    }
    const std::vector<std::string> &operands = options.operands;
    // -l, -t and --into-new-folder each take the archive alone.
    const bool archiveAlone = options.intoNewFolder || options.action != Options::Action::Expand;
    // An empty command line for a plain expansion is not caught here; checkArguments gives it a
    // message aimed at Kestrola users.
    if (operands.empty() && archiveAlone) {
        usageError("no archive given.");
        return pkunzip::ExitUsage;
    }
    // For example "-l a.zip dest" has two operands where one is allowed, and gets the -l message.
    if (operands.size() > (archiveAlone ? 1u : 2u)) {
        usageError(options.intoNewFolder
                ? "--into-new-folder makes a folder of its own: give the archive alone."
                : archiveAlone ? "-l and -t take the archive alone."
                               : "too many arguments: give the archive and the destination folder.");
        return pkunzip::ExitUsage;
    }
    const std::string archiveArg = operands.empty() ? std::string() : operands[0];
    const std::string destArg = operands.size() > 1 ? operands[1] : std::string();

    const QString archive = operands.empty() ? QString() : resolveExisting(archiveArg.c_str());
    // The destination is resolved only for a plain expansion given two operands; otherwise it
    // stays empty.
    const QString dest = archiveAlone || operands.size() < 2 ? QString() : resolveExisting(destArg.c_str());
    const ArgumentProblem wrong = checkArguments(int(operands.size()), archiveAlone, archiveArg, archive, destArg, dest);
    if (wrong.status != pkunzip::ExitOk)
        return reportArgumentProblem(argc, argv, wrong, options.noWindow);

    pkunzip::ExpandRequest request;
    request.archiveLabel = archiveArg;
    // When nothing was found, the argument as typed is passed on unchanged.
    request.archive = archive.isEmpty() ? archiveArg : platform::encodeNativeName(archive).toStdString();
    request.testOnly = options.action == Options::Action::Test;
    request.intoNewFolder = options.intoNewFolder;
    request.passwordFile = options.passwordFile;
    // -o maps to Replace, -n to Keep, and anything else to Report, which asks in the window or
    // keeps and reports.
    request.existing = options.existing == Options::Existing::Replace ? pkunzip::ExistingFiles::Replace
        : options.existing == Options::Existing::Keep                 ? pkunzip::ExistingFiles::Keep
                                                                      : pkunzip::ExistingFiles::Report;

    if (options.action == Options::Action::List) {
        ConsoleObserver console(options.quiet, false, false);
        // Listing always uses the console, never a window; quiet is passed as a yes or no.
        return pkunzip::listArchive(request, console, stdout, options.quiet > 0);
    }
    // --into-new-folder leaves the destination empty.
    if (options.action == Options::Action::Expand && !options.intoNewFolder)
        request.destination = platform::encodeNativeName(dest).toStdString();

    // Only expansion uses the window; testing always runs headless.
    if (options.action == Options::Action::Expand && !options.noWindow) {
        if (const std::unique_ptr<QApplication> app = openDisplay(argc, argv)) {
            pkunzip::ProgressWindow window(request);
            platform::keepClassicLook(&window);
            // The notification's Open Folder needs this program to answer it, so after success it stays
            // (windowless) until the notification is gone. From a terminal the command ends at once
            // instead, and its notification has no action.
            const bool fromTerminal = isatty(STDIN_FILENO);
            window.setNotificationAction(!fromTerminal);
            window.start();
            // The window's expander is registered only after start(); until catchInterrupts runs,
            // signals keep their default action.
            g_interruptible = window.expander();
            catchInterrupts();
            // after an interrupt the window goes as its close box makes it go: once the run has stopped
            QTimer interrupts;
            QObject::connect(&interrupts, &QTimer::timeout, &window, [&window] {
                if (g_interrupted.exchange(false))
                    window.close();
            });
            interrupts.start(100);
            // The event loop ends with the run's status at once, or, when a notification is still
            // pending, only once the notifier reports done.
            QObject::connect(&window, &pkunzip::ProgressWindow::finished, app.get(), [&window](int status) {
                pkunzip::Notifier *notifier = window.notifier();
                if (!notifier->pending()) {
                    QCoreApplication::exit(status);
                    return;
                }
                QObject::connect(
                    notifier, &pkunzip::Notifier::done, [status] { QCoreApplication::exit(status); });
            });
            // app->exec returns the status passed to QCoreApplication::exit.
            const int status = app->exec();
            g_interruptible = nullptr;
            // a terminal that started the window hears how it went, too
            if (isatty(STDOUT_FILENO) && options.quiet < 2 && !window.summary().isEmpty())
                std::printf("%s\n", window.summary().toLocal8Bit().constData());
            return status;
        }
    }
    // Reached without a display, with --no-window, or when testing.
    return runHeadless(request, options);
}
