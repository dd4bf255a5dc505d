#include "Expander.h"

#include "Crypto.h"
#include "Decoders.h"
#include "EntryName.h"
#include "OtherArchive.h"
#include "SafeWrite.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif

namespace pkunzip {

namespace {

// Entries at least this large are inflated straight into a mapping of the output file; smaller ones
// into a per-worker buffer that is written in one call.
constexpr uint64_t kMapThreshold = 4u << 20;
// From this size a helper thread faults the output pages in ahead of the inflater.
constexpr uint64_t kPopulateThreshold = 32u << 20;
constexpr size_t kPopulateChunk = 8u << 20;
constexpr uint64_t kLinkTargetMax = 4096;

// A mapped file that shrinks, or a full file system behind a mapping, raises SIGBUS on access. The
// thread touching a mapping arms a jump buffer so that the fault becomes an error for that entry.
thread_local sigjmp_buf *t_busJump = nullptr;

void onBusError(int sig)
{
    if (sigjmp_buf *jump = t_busJump)
        siglongjmp(*jump, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

void installBusHandler()
{
    struct sigaction sa = {};
    sa.sa_handler = onBusError;
    sa.sa_flags = SA_NODEFER; // the handler jumps out; the signal must not stay blocked afterwards
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, nullptr);
}

// Runs f; returns false when a SIGBUS on a mapping interrupted it. Whatever f was writing is then void.
template <typename F> bool runGuarded(F &&f)
{
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        t_busJump = nullptr;
        return false;
    }
    t_busJump = &jump;
    f();
    t_busJump = nullptr;
    return true;
}

// Entries from this size are inflated in a child process that Cancel can stop at once; smaller ones take
// a fraction of a second anyway. Stored entries are written in pieces of kWriteChunk, looking for Cancel.
constexpr uint64_t kCancellableThreshold = 64u << 20;
// the stack of the child that inflates such an entry (only what it touches is ever allocated)
constexpr size_t kChildStack = 8u << 20;
// Sanitizers keep books of every thread and stack they see, which a child sharing the memory unseen
// would upset: under them the child gets memory of its own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PKUNZIP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(PKUNZIP_SANITIZED)
constexpr bool kShareMemoryWithChild = false;
#else
constexpr bool kShareMemoryWithChild = true;
#endif
constexpr uint64_t kWriteChunk = 64u << 20;

// The modification time an entry carries: extended timestamp, else NTFS time, else the DOS local time.
class EntryTime {
public:
    EntryTime() { tzset(); }

    bool get(const ZipEntry &e, timespec *t)
    {
        if (e.hasUnixTime) {
            // The field counts seconds as a signed number, but Info-ZIP zip and bsdtar write a time after
            // January 2038 as an unsigned one: a time before 1970 whose DOS date says 2038 or later is that.
            const bool unsignedCount = e.unixMtime < 0 && (e.dosDate >> 9) + 1980 >= 2038;
            *t = { time_t(e.unixMtime + (unsignedCount ? int64_t(1) << 32 : 0)), 0 };
            return true;
        }
        if (e.hasNtfsTime)
            return fromWindowsTime(e.ntfsMtime, t);
        const unsigned day = e.dosDate & 31, month = (e.dosDate >> 5) & 15;
        const unsigned hour = e.dosTime >> 11, minute = (e.dosTime >> 5) & 63, second = (e.dosTime & 31) * 2;
        if (day == 0 || month == 0 || month > 12 || hour > 23 || minute > 59 || second > 59)
            return false;
        // Archives share a handful of hours, so remember the last one.
        const uint32_t key = (uint32_t(e.dosDate) << 5) | hour;
        if (key != m_key) {
            m_hourStart = localHourStart(int((e.dosDate >> 9) + 1980), month, day, hour);
            m_key = key;
        }
        *t = { m_hourStart + time_t(minute * 60 + second), 0 };
        return true;
    }

private:
    // The start of a local hour as seconds since 1970. Not mktime: glibc's looks at /etc/localtime
    // again on every call, which costs a system call per entry.
    static time_t localHourStart(int year, unsigned month, unsigned day, unsigned hour)
    {
        // days since 1970-01-01 of a proleptic Gregorian date
        const int y = int(year) - (month <= 2);
        const int era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = unsigned(y - era * 400);
        const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        const time_t asUtc = (time_t(era) * 146097 + time_t(doe) - 719468) * 86400 + time_t(hour) * 3600;
        struct tm tm;
        localtime_r(&asUtc, &tm);
        time_t t = asUtc - tm.tm_gmtoff;
        localtime_r(&t, &tm); // near a change of daylight saving time the offset can differ
        return asUtc - tm.tm_gmtoff;
    }

    uint32_t m_key = ~0u;
    time_t m_hourStart = 0;
};

} // namespace

bool entryModificationTime(const ZipEntry &entry, timespec *t)
{
    thread_local EntryTime times;
    return times.get(entry, t);
}

std::string folderNameFor(const std::string &archiveFileName)
{
    const size_t dot = archiveFileName.find_last_of('.');
    std::string base
        = dot == std::string::npos || dot == 0 ? archiveFileName : archiveFileName.substr(0, dot);
    // a name that is all blanks or dots would be hidden or unusable
    if (base.find_first_not_of(". ") == std::string::npos)
        base = archiveFileName + " files";
    return base;
}

std::string numberedName(const std::string &name, unsigned n)
{
    const size_t dot = name.find_last_of('.');
    const std::string number = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0)
        return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

std::string Problem::text() const
{
    std::string line;
    if (kind != Kind::Run)
        line = quoted(file) + (!testing ? " was not expanded: " : kind == Kind::Damaged ? " failed the test: " : " was not tested: ");
    else if (!file.empty())
        line = quoted(file) + ": ";
    line += what + ".";
    if (!todo.empty())
        line += " " + todo;
    return line;
}

namespace {

// A buffer that only grows, kept from one entry to the next.
struct Scratch {
    uint8_t *data = nullptr;
    size_t capacity = 0;
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { std::free(data); }
    uint8_t *reserve(uint64_t n)
    {
        if (n > SIZE_MAX)
            return nullptr;
        if (n > capacity) {
            std::free(data);
            data = static_cast<uint8_t *>(std::malloc(size_t(n)));
            capacity = data ? size_t(n) : 0;
        }
        return data;
    }
};

} // namespace

struct Expander::Worker {
    EntryDecoder decoder;
    Scratch output; // small entries are expanded here, then written in one call
    Scratch plain; // the compressed data of an encrypted entry, decrypted
    InFlight *inFlight = nullptr; // where this worker shows the large entry it is inflating
    bool deferred = false; // the entry in hand waits for a password not given yet
    explicit Worker(InFlight *slot)
        : inFlight(slot)
    {
    }
    uint8_t *reserve(size_t n) { return output.reserve(n); }
};

Expander::Expander(ExpandRequest request, ExpandObserver &observer)
    : m_request(std::move(request))
    , m_observer(observer)
{
}

Expander::~Expander()
{
    for (Folder &f : m_folders)
        if (f.fd >= 0)
            ::close(f.fd);
    if (m_destFd >= 0)
        ::close(m_destFd);
    if (m_map)
        ::munmap(const_cast<uint8_t *>(m_map), m_mapSize);
}

uint64_t Expander::progressBytes() const
{
    // A large entry is inflated in one call that reports nothing until it ends; credit it with an
    // estimate at a modest speed for its method, never more than most of it, so the bar keeps moving.
    uint64_t bytes = bytesDone();
    const unsigned slots = m_inFlightCount.load(std::memory_order_acquire);
    if (slots == 0)
        return bytes;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nowNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    for (unsigned i = 0; i < slots; ++i) {
        const uint64_t size = m_inFlight[i].size.load(std::memory_order_relaxed);
        const int64_t start = m_inFlight[i].startNs.load(std::memory_order_relaxed);
        if (size == 0 || nowNs <= start)
            continue;
        const double bytesPerSecond = double(m_inFlight[i].mibPerSecond.load(std::memory_order_relaxed)) * (1 << 20);
        const uint64_t guess = uint64_t(double(nowNs - start) * 1e-9 * bytesPerSecond);
        bytes += std::min(guess, size / 10 * 9);
    }
    return std::min(bytes, bytesTotal());
}

std::string Expander::currentName() const
{
    // a large entry still being written says more than the small ones finished around it
    const unsigned slots = m_inFlightCount.load(std::memory_order_acquire);
    for (unsigned k = 0; k < slots; ++k) {
        const int64_t job = m_inFlight[k].job.load(std::memory_order_relaxed);
        if (job >= 0 && m_inFlight[k].size.load(std::memory_order_relaxed) != 0)
            return m_jobs[size_t(job)].path;
    }
    const int64_t i = m_current.load(std::memory_order_relaxed);
    if (m_other) {
        std::lock_guard<std::mutex> lock(m_otherMutex);
        return m_otherCurrent;
    }
    return i >= 0 ? m_jobs[size_t(i)].path : std::string();
}

std::string Expander::destination() const
{
    // expanded straight beside the archive, its one top-level folder is where the files are
    if (!m_madeTop.empty() && !m_destinationRemoved)
        return (m_request.destination == "/" ? "" : m_request.destination) + "/" + m_madeTop;
    return m_request.destination;
}

void Expander::report(
    Problem::Kind kind, const std::string &file, const std::string &what, const std::string &todo)
{
    m_problems.fetch_add(1, std::memory_order_relaxed);
    if (kind == Problem::Kind::Damaged)
        m_damaged.fetch_add(1, std::memory_order_relaxed);
    else if (kind == Problem::Kind::Skipped)
        m_skipped.fetch_add(1, std::memory_order_relaxed);
    m_observer.problem(Problem { kind, file, what, todo, m_request.testOnly });
}

void Expander::reportFolder(const std::string &path, int parentFd, const std::string &name, int mkdirErr, int openErr)
{
    const auto [why, todo] = explainFolderFailure(parentFd, name, mkdirErr, openErr);
    m_problems.fetch_add(1, std::memory_order_relaxed);
    m_observer.problem(
        Problem { Problem::Kind::Skipped, printableName(path) + "/", "nothing in this folder was, since " + why, todo });
}

int Expander::run()
{
    installBusHandler();
    m_umask = ::umask(0);
    ::umask(m_umask);
    if (!openArchive()) {
        if (m_other)
            return OtherExpansion(*this).run();
        return m_notZip ? ExitNotZip : ExitArchiveUnreadable;
    }
    plan();
    if (m_request.testOnly) {
        if (m_hasEncrypted)
            obtainPassword();
        expandAll();
        if (cancelled())
            return ExitCancelled;
        return m_problems.load() == 0 ? ExitOk : ExitSomeNotExpanded;
    }
    if (m_request.intoNewFolder && !makeNewFolder())
        return ExitDestinationUnusable;
    if (!openDestination())
        return ExitDestinationUnusable;
    if (!checkSpace()) {
        removeEmptyDestination();
        return ExitNoSpace;
    }
    if (m_hasEncrypted)
        obtainPassword();
    if (cancelled()) {
        removeEmptyDestination();
        return ExitCancelled;
    }
    if (m_request.makeDestination && !makeDestination())
        return ExitDestinationUnusable;
    makeFolders();
    if (m_request.existing != ExistingFiles::Report)
        askAboutExisting();
    expandAll();
    if (!cancelled())
        makeLinks();
    removeEmptyFolders();
    if (!cancelled())
        finishFolders();
    removeEmptyDestination();
    if (cancelled())
        return ExitCancelled;
    return m_problems.load() == 0 ? ExitOk : ExitSomeNotExpanded;
}

bool Expander::makeNewFolder()
{
    // Beside the archive: straight there when everything lies in one top-level folder that does not
    // exist yet, else in a new folder named after the archive. Never into a folder that exists already.
    const std::string &archive = m_request.archive;
    const size_t cut = archive.find_last_of('/');
    const std::string beside = cut == std::string::npos ? "." : cut == 0 ? "/" : archive.substr(0, cut);
    const std::string fileName = cut == std::string::npos ? archive : archive.substr(cut + 1);
    const auto join
        = [&beside](const std::string &name) { return (beside == "/" ? "" : beside) + "/" + name; };

    // Everything in one top-level folder: every entry's folder leads up to the same first folder. The
    // folder's own name is used, not the printable form the messages show.
    int32_t top = -1;
    bool oneTop = !m_jobs.empty();
    for (const Job &job : m_jobs) {
        int32_t root = job.folder;
        while (root >= 0 && m_folders[size_t(root)].parent >= 0)
            root = m_folders[size_t(root)].parent;
        if (root < 0 || (top >= 0 && root != top)) {
            oneTop = false;
            break;
        }
        top = root;
    }
    if (oneTop && ::mkdir(join(m_folders[size_t(top)].name).c_str(), 0777) == 0) {
        m_request.destination = beside;
        m_madeTop = m_folders[size_t(top)].name;
        return true;
    }
    const std::string base = m_newFolderName.empty() ? folderNameFor(fileName) : m_newFolderName;
    for (unsigned n = 1; n < 1000; ++n) {
        const std::string name = n == 1 ? base : base + " (" + std::to_string(n) + ")";
        const std::string path = join(name);
        if (::mkdir(path.c_str(), 0777) == 0) {
            m_request.destination = path;
            m_madeDestination = true;
            return true;
        }
        if (errno != EEXIST) {
            const int err = errno;
            runProblem("Cannot make the folder " + quoted(path) + " beside the archive: " + causeText(err),
                adviceFor(err));
            return false;
        }
    }
    runProblem("Cannot make a new folder beside the archive: the names " + quoted(base) + " to "
            + quoted(base + " (999)") + " are all taken",
        "Expand into a folder of your choice instead.");
    return false;
}

void Expander::removeEmptyDestination()
{
    // A folder this run made and left empty is taken away again, so that nothing is left to clear up.
    const auto removeIfEmpty = [this](const std::string &path) {
        if (::rmdir(path.c_str()) == 0)
            m_destinationRemoved = true;
    };
    if (!m_madeTop.empty())
        removeIfEmpty(m_request.destination + "/" + m_madeTop);
    else if (m_madeDestination)
        removeIfEmpty(m_request.destination);
}

bool Expander::openDestination()
{
    const std::string &dest = m_request.destination;
    // A destination still to be made is judged by its parent folder until the space check has passed.
    std::string folder = dest;
    if (m_request.makeDestination) {
        const size_t cut = dest.find_last_of('/');
        folder = cut == std::string::npos ? "." : cut == 0 ? "/" : dest.substr(0, cut);
    }
    m_destFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_destFd < 0) {
        const int err = errno;
        if (err == ENOENT)
            runProblem("Cannot find the destination folder " + quoted(dest)
                    + ", nor make it: its parent folder is missing",
                "Choose an existing folder.");
        else if (err == ENOTDIR)
            runProblem("The destination " + quoted(dest) + " is a file, not a folder", "Choose a folder.");
        else
            runProblem(
                "Cannot open the destination folder " + quoted(dest) + ": " + causeText(err), adviceFor(err));
        return false;
    }
    if (::faccessat(m_destFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int err = errno;
        runProblem("Cannot write to the destination folder " + quoted(folder) + ": " + causeText(err),
            adviceFor(err));
        return false;
    }
    struct statfs sfs;
    m_destIsTmpfs = ::fstatfs(m_destFd, &sfs) == 0 && sfs.f_type == TMPFS_MAGIC;
    probeOpenat2(m_destFd);
    return true;
}

bool Expander::makeDestination()
{
    const std::string &dest = m_request.destination;
    const size_t cut = dest.find_last_of('/');
    const std::string name = cut == std::string::npos ? dest : dest.substr(cut + 1);
    int fd = -1;
    if (::mkdirat(m_destFd, name.c_str(), 0777) == 0) {
        m_madeDestination = true;
        fd = ::openat(m_destFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (errno == EEXIST) {
        fd = ::openat(m_destFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    const int err = errno;
    ::close(m_destFd);
    m_destFd = fd;
    if (fd < 0) {
        runProblem(
            "Cannot make the destination folder " + quoted(dest) + ": " + causeText(err), adviceFor(err));
        return false;
    }
    return true;
}

namespace {

// What a file that is not a zip archive is, judged by its first bytes: the sentence that says so and
// the advice. Empty when it is nothing recognised.
std::pair<std::string, std::string> recogniseOtherKind(const uint8_t *p, size_t n)
{
    const auto at = [&](size_t offset, std::string_view magic) {
        return n >= offset + magic.size() && std::memcmp(p + offset, magic.data(), magic.size()) == 0;
    };
    using namespace std::string_view_literals;
    if (at(0, "7z\xbc\xaf\x27\x1c"sv))
        return { "This is a 7z archive, not a .zip; 7-Zip expands it",
            "Run 7z x on it, or open it with your archive manager." };
    if (at(0, "Rar!\x1a\x07"sv))
        return { "This is a RAR archive, not a .zip; unrar or 7-Zip expands it",
            "Run unrar x or 7z x on it." };
    if (at(0, "\x1f\x8b"sv))
        return {
            "This is a gzip-compressed file (.gz, often a .tar.gz), not a .zip; tar or gunzip expands it",
            "Run tar -xf on it (or gunzip for a single file)."
        };
    if (at(0,
            "\xfd"
            "7zXZ\0"sv))
        return { "This is an xz-compressed file (.xz, often a .tar.xz), not a .zip; tar or unxz expands it",
            "Run tar -xf on it (or unxz for a single file)." };
    if (at(0, "BZh"sv) && n > 3 && p[3] >= '1' && p[3] <= '9')
        return {
            "This is a bzip2-compressed file (.bz2, often a .tar.bz2), not a .zip; tar or bunzip2 expands it",
            "Run tar -xf on it (or bunzip2 for a single file)."
        };
    if (at(0, "\x28\xb5\x2f\xfd"sv))
        return { "This is a Zstandard-compressed file (.zst, often a .tar.zst), not a .zip; tar or unzstd "
                 "expands it",
            "Run tar -xf on it (or unzstd for a single file)." };
    if (at(0, "MSCF\0\0\0\0"sv))
        return { "This is a Windows cabinet file (.cab), not a .zip; cabextract or 7-Zip expands it",
            "Run cabextract or 7z x on it." };
    if (at(257, "ustar"sv))
        return { "This is a tar archive, not a .zip; tar expands it", "Run tar -xf on it." };
    if (at(0x8001, "CD001"sv) || at(0x8801, "CD001"sv) || at(0x9001, "CD001"sv))
        return { "This is a disc image (.iso), not a .zip; it is opened, not expanded",
            "Open it with your file manager, or copy its files with 7z x." };
    // What else is downloaded by mistake, or in place of an archive.
    if (at(0, "!<arch>\ndebian-binary"sv))
        return { "This is a Debian package (.deb), which is installed, not expanded",
            "Open it with your software installer, or run sudo apt install on it." };
    if (at(0, "\xed\xab\xee\xdb"sv))
        return { "This is an RPM package (.rpm), made for other Linux systems; it is installed, not expanded",
            "Look for the program's .deb package instead, or unpack it with rpm2cpio." };
    if (at(0, "\x7f"
              "ELF"sv))
        return { "This is a program (a Linux executable or AppImage), not an archive",
            "If you trust it, make it executable (chmod +x) and start it." };
    if (at(0, "\x89PNG\r\n\x1a\n"sv) || at(0, "\xff\xd8\xff"sv) || at(0, "GIF8"sv))
        return { "This is a picture, not an archive", "Open it with an image viewer." };
    if (at(0, "%PDF-"sv))
        return { "This is a PDF document, not an archive", "Open it with a document viewer." };
    if (at(0, "xar!"sv))
        return { "This is a xar archive (a macOS .pkg or .xip), which pkunzip.exe does not expand",
            "Run 7z x on it." };
    if (at(0, "hsqs"sv))
        return { "This is a SquashFS image (as in a .snap), which is mounted, not expanded",
            "Run unsquashfs or 7z x on it." };
    if (at(0, "\x02\x21\x4c\x18"sv))
        return { "This is an lz4-compressed file in the old format, which pkunzip.exe does not expand",
            "Run lz4 -d on it." };
    // A web page saved in place of the archive: HTML after an optional byte order mark and blanks.
    size_t i = at(0, "\xef\xbb\xbf"sv) ? 3 : 0;
    while (i < n && i < 512 && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n'))
        ++i;
    std::string head;
    for (size_t k = i; k < n && k < i + 4096; ++k)
        head += char(std::tolower(p[k]));
    const auto startsWith = [&head](const char *tag) { return head.rfind(tag, 0) == 0; };
    if (startsWith("<!doctype html") || startsWith("<html") || startsWith("<head") || startsWith("<body")
        || ((startsWith("<?xml") || startsWith("<!--")) && head.find("<html") != std::string::npos))
        return { "This is a web page, not an archive: the download probably failed",
            "Download the archive again, from the link to the file itself." };
    return {};
}

} // namespace

bool Expander::openArchive()
{
    const std::string &label = m_request.archiveLabel;
    // Non-blocking, so that a fifo named as the archive is refused instead of waited on.
    const int fd = ::open(m_request.archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            runProblem(
                "Cannot find the archive " + quoted(label), "Check its name and folder, then try again.");
        else
            runProblem("Cannot open the archive " + quoted(label) + ": " + causeText(err),
                "Check that you may read it.");
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            runProblem(quoted(label) + " is a folder, not a zip archive", "Give the archive file itself.");
        else
            runProblem(
                quoted(label) + " is not a regular file, so it cannot be a zip archive", "Give a .zip file.");
        return false;
    }
    if (st.st_size == 0) {
        ::close(fd);
        m_notZip = true;
        report(Problem::Kind::Run, label, "This file is empty (0 bytes): there is nothing in it to expand",
            "The download or copy probably failed; get the archive again.");
        return false;
    }
    std::string why;
    void *p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        runProblem("Cannot read the archive " + quoted(label) + ": " + causeText(err),
            "Check that you may read it.");
        return false;
    }
    m_map = static_cast<const uint8_t *>(p);
    m_mapSize = size_t(st.st_size);
    ::madvise(p, m_mapSize, MADV_WILLNEED);
    ::close(fd);
    // tar, 7z, rar, cpio, disc images and compressed files are expanded all the same
    if (!runGuarded([&] { m_other = isOtherArchive(m_map, m_mapSize); }))
        m_other = false;
    if (m_other)
        return false;
    bool ok = false;
    std::pair<std::string, std::string> otherKind;
    if (!runGuarded([&] {
            ok = m_archive.open(m_map, m_mapSize, &why);
            if (!ok)
                otherKind = recogniseOtherKind(m_map, m_mapSize);
        }))
        why = "it changed or shrank while being read";
    if (!otherKind.first.empty()) {
        m_notZip = true;
        report(Problem::Kind::Run, label, otherKind.first, otherKind.second);
        return false;
    }
    if (!ok) {
        runProblem("Cannot expand " + quoted(label) + ": " + why,
            m_archive.splitParts()
                ? "Put all the parts in one folder, join them with Info-ZIP zip (zip -s 0 " + quoted(label)
                    + " --out whole.zip), then expand whole.zip."
                : "Check that it is a complete .zip file; download it again if in doubt.");
        return false;
    }
    return true;
}

void Expander::plan()
{
    const auto &entries = m_archive.entries();
    m_jobs.reserve(entries.size());
    EntryTime times;

    // Folders are numbered as first met, so every folder comes after its parent and they can be made in
    // this order. They are known by parent and name, never by whole path, so that deep names cost memory
    // in proportion to their length. Consecutive entries mostly share a folder: remember the last one.
    std::unordered_map<std::string, int32_t> known; // parent number (4 bytes), then the name
    std::string key, lastPath;
    int32_t lastFolder = -1;
    const auto folderOf = [&](std::string_view path) {
        if (path.empty())
            return int32_t(-1);
        if (path == lastPath)
            return lastFolder;
        int32_t folder = -1;
        for (size_t start = 0; start <= path.size();) {
            const size_t stop = std::min(path.find('/', start), path.size());
            const std::string_view name = path.substr(start, stop - start);
            key.assign(reinterpret_cast<const char *>(&folder), sizeof folder);
            key.append(name);
            const auto [it, added] = known.try_emplace(key, int32_t(m_folders.size()));
            if (added) {
                Folder f;
                f.name = name;
                f.parent = folder;
                m_folders.push_back(std::move(f));
            }
            folder = it->second;
            start = stop + 1;
        }
        lastPath.assign(path);
        lastFolder = folder;
        return folder;
    };

    // A test writes nothing, so a name or a type that expanding refuses is no risk there: the entry's data
    // is checked like any other's.
    const bool testing = m_request.testOnly;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const ZipEntry &e = entries[i];
        const std::string utf8 = entryNameUtf8(e);
        const SafePath safe = checkEntryName(utf8);
        if (safe.refusal && !testing) {
            report(Problem::Kind::Skipped, printableName(utf8), safe.refusal,
                "Nothing was written for it; if you trust the archive, ask its author for a copy with plain "
                "relative names.");
            continue;
        }
        if (safe.path.empty() && !safe.refusal)
            continue; // "./": the destination itself
        const uint32_t mode = e.hasUnixMode() ? e.unixMode() : 0;
        const uint32_t type = mode & S_IFMT;
        Job job;
        job.entry = i;
        job.path = printableName(safe.refusal ? std::string_view(utf8) : std::string_view(safe.path));
        if (safe.folder || type == S_IFDIR
            || (!e.hasUnixMode() && (e.externalAttributes & 0x10) && e.size == 0))
            job.kind = Kind::Folder;
        else if (type == S_IFLNK)
            job.kind = Kind::Link;
        // A pipe or device entry that carries data is what zip records when it reads its input from a
        // pipe ("cat f | zip"): the data is what was archived, and it is written as a regular file.
        else if (type == 0 || type == S_IFREG || e.size > 0 || e.compressedSize > 0 || testing)
            job.kind = Kind::File;
        else {
            report(Problem::Kind::Skipped, job.path,
                "it is " + specialFileText(type) + ", which is never created from an archive",
                "Nothing needs to be done unless you expected a regular file there.");
            continue;
        }
        if (safe.refusal && job.kind == Kind::Folder)
            continue; // a folder has no data to test
        if (job.kind != Kind::Folder) {
            if (e.problem) {
                report(Problem::Kind::Damaged, job.path, e.problem, kDamagedAdvice);
                continue;
            }
            if (e.encrypted() && !encryptionSupported(e)) {
                report(Problem::Kind::Skipped, job.path,
                    "it is protected by " + encryptionName(e) + ", which pkunzip.exe cannot open",
                    "Expand it with the program that made it.");
                continue;
            }
            if (!methodSupported(e.packMethod())) {
                report(Problem::Kind::Skipped, job.path,
                    "it is compressed with " + methodName(e.packMethod()) + ", which pkunzip.exe cannot expand",
                    methodAdvice(e.packMethod()) + ".");
                continue;
            }
            m_hasEncrypted = m_hasEncrypted || e.encrypted();
        }
        // Only permission bits are kept: never setuid, setgid or sticky. Without a Unix mode, the DOS
        // read-only attribute takes the write permission away from a file. A folder takes only a folder's
        // mode: writers that give a name ending in "/" the mode of a file (0644, or 0600 with no type)
        // would leave a folder that cannot be opened.
        if (job.kind == Kind::Folder)
            job.mode = type == S_IFDIR ? (mode & 0777) : 0777;
        else
            job.mode = e.hasUnixMode() ? (mode & 0777) : (e.externalAttributes & 0x01) ? 0444 : 0666;
        job.hasTime = times.get(e, &job.mtime);
        job.name = safe.name();
        // A folder entry refers to its own folder, anything else to the folder holding it.
        job.folder = safe.refusal ? -1 : folderOf(job.kind == Kind::Folder ? std::string_view(safe.path) : safe.parent());
        m_jobs.push_back(std::move(job));
    }
    if (!testing)
        findRepeatedNames();

    uint64_t total = 0;
    for (size_t j = 0; j < m_jobs.size(); ++j) {
        Job &job = m_jobs[j];
        if (job.kind == Kind::Folder && m_folders[size_t(job.folder)].job < 0)
            m_folders[size_t(job.folder)].job = int32_t(j);
        // a test checks a link's target like any file's contents
        if (job.kind == Kind::File || (job.kind == Kind::Link && m_request.testOnly)) {
            m_fileOrder.push_back(uint32_t(j));
            total += entries[job.entry].size;
        } else if (job.kind == Kind::Link) {
            m_links.push_back(uint32_t(j));
        }
    }
    m_bytesTotal.store(total);

    // Large entries first, so that no worker starts a long one when the others are nearly done.
    std::stable_sort(m_fileOrder.begin(), m_fileOrder.end(), [&](uint32_t a, uint32_t b) {
        const uint64_t sa = entries[m_jobs[a].entry].size, sb = entries[m_jobs[b].entry].size;
        const bool bigA = sa >= kMapThreshold, bigB = sb >= kMapThreshold;
        if (bigA != bigB)
            return bigA;
        return bigA && sa > sb;
    });

    // One descriptor per folder is kept open for the whole run; make room for them.
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        if (rl.rlim_cur < rl.rlim_max) {
            rl.rlim_cur = rl.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &rl);
            ::getrlimit(RLIMIT_NOFILE, &rl);
        }
        m_keepFolderFds = rl.rlim_cur == RLIM_INFINITY || m_folders.size() + 256 < rl.rlim_cur;
    }
}

void Expander::findRepeatedNames()
{
    // An archive that was added to (zip -u, Python's zipfile in append mode) holds a newer copy of a
    // file after the older one. Their files are written in rounds, the n-th file of a name in round n,
    // so that the later copy comes last and replaces what this run wrote for the earlier one.
    struct Key {
        int32_t folder;
        std::string_view name;
        bool operator==(const Key &) const = default;
    };
    struct Hash {
        size_t operator()(const Key &k) const
        {
            return std::hash<std::string_view>()(k.name) ^ (size_t(uint32_t(k.folder)) * 0x9e3779b97f4a7c15ull);
        }
    };
    std::unordered_map<Key, uint32_t, Hash> last; // the last file or link of each name so far
    last.reserve(m_jobs.size());
    for (uint32_t j = 0; j < m_jobs.size(); ++j) {
        Job &job = m_jobs[j];
        if (job.kind == Kind::Folder)
            continue;
        const auto [it, added] = last.try_emplace(Key { job.folder, job.name }, j);
        if (added)
            continue;
        Job &before = m_jobs[it->second];
        if (before.sameName < 0) {
            before.sameName = int32_t(m_nameWriter.size());
            m_nameWriter.push_back(-1);
        }
        job.sameName = before.sameName;
        job.round = before.round + (before.kind == Kind::File ? 1 : 0);
        if (job.kind == Kind::File)
            m_rounds = std::max(m_rounds, job.round);
        it->second = j;
    }
}

Expander::OwnCopy Expander::ownCopy(const Job &job) const
{
    // Another entry of the name that this run wrote: an earlier one gives way to this one; a later one
    // (written first because this one waited for its password) stays.
    if (job.sameName < 0)
        return OwnCopy::None;
    const int32_t writer = m_nameWriter[size_t(job.sameName)];
    const int32_t self = int32_t(&job - m_jobs.data());
    return writer < 0 || writer == self ? OwnCopy::None : writer < self ? OwnCopy::Earlier : OwnCopy::Later;
}

void Expander::noteWritten(const Job &job, const std::string &madeAs)
{
    if (job.sameName >= 0 && madeAs == job.name)
        m_nameWriter[size_t(job.sameName)] = int32_t(&job - m_jobs.data());
}

bool Expander::checkSpace()
{
    struct statvfs sv;
    if (::fstatvfs(m_destFd, &sv) != 0 || sv.f_blocks == 0)
        return true; // the file system does not say; writing will report any shortage
    const uint64_t block = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    uint64_t need = 0;
    for (uint32_t j : m_fileOrder) {
        const uint64_t size = m_archive.entries()[m_jobs[j].entry].size;
        need += (size + block - 1) / block * block;
    }
    const uint64_t newNames = m_fileOrder.size() + m_links.size() + m_folders.size();
    need += (m_links.size() + m_folders.size()) * (m_destIsTmpfs ? 0 : block);
    const uint64_t avail = uint64_t(sv.f_bavail) * block;
    if (need > avail) {
        runProblem(noSpaceText(m_request.destination, m_request.archiveLabel, need, avail), kNoSpaceAdvice);
        return false;
    }
    if (sv.f_files != 0 && newNames > sv.f_favail) {
        runProblem("The file system of " + quoted(m_request.destination) + " cannot hold "
                + std::to_string(newNames) + " more files and folders (it has room for "
                + std::to_string(sv.f_favail) + "), so " + quoted(m_request.archiveLabel)
                + " was not expanded",
            "Nothing was written. Delete some files or choose another destination.");
        return false;
    }
    return true;
}

void Expander::makeFolders()
{
    for (size_t k = 0; k < m_folders.size(); ++k) {
        Folder &f = m_folders[k];
        if (f.parent >= 0 && m_folders[size_t(f.parent)].failed) {
            f.failed = true;
            continue;
        }
        bool closeParent = false;
        const int parentFd = folderFd(f.parent, &closeParent);
        if (parentFd < 0) {
            f.failed = true;
            continue;
        }
        // the top-level folder that --into-new-folder made already counts as made here (its time and mode)
        if (::mkdirat(parentFd, f.name.c_str(), 0700) == 0 || (f.parent < 0 && f.name == m_madeTop))
            f.created = true;
        const int mkdirErr = f.created ? 0 : errno;
        const int fd = openBeneath(parentFd, f.name.c_str(), O_RDONLY | O_DIRECTORY);
        const int openErr = errno;
        if (fd < 0) {
            f.failed = true;
            reportFolder(folderPath(int32_t(k)), parentFd, f.name, mkdirErr, openErr);
        } else if (m_keepFolderFds) {
            f.fd = fd;
        } else {
            ::close(fd);
        }
        if (closeParent)
            ::close(parentFd);
    }
}

int Expander::folderFd(int32_t folder, bool *mustClose)
{
    *mustClose = false;
    if (folder < 0)
        return m_destFd;
    const Folder &f = m_folders[size_t(folder)];
    if (f.failed)
        return -1;
    if (f.fd >= 0)
        return f.fd;
    // Too many folders to keep open. Where the kernel can refuse links and ".." along a whole path, open
    // the folder by its path in one call; elsewhere walk down from the destination one folder at a time.
    int fd;
    if (haveOpenat2()) {
        fd = openBeneath(m_destFd, folderPath(folder).c_str(), O_RDONLY | O_DIRECTORY);
    } else {
        bool closeParent = false;
        const int parentFd = folderFd(f.parent, &closeParent);
        if (parentFd < 0)
            return -1;
        fd = openBeneath(parentFd, f.name.c_str(), O_RDONLY | O_DIRECTORY);
        if (closeParent)
            ::close(parentFd);
    }
    *mustClose = fd >= 0;
    return fd;
}

void Expander::askAboutExisting()
{
    if (m_request.existing != ExistingFiles::Ask) {
        const OnExisting all
            = m_request.existing == ExistingFiles::Replace ? OnExisting::Replace : OnExisting::Keep;
        for (Job &job : m_jobs)
            job.onExisting = all;
        return;
    }
    std::optional<OnExisting> forAll;
    // a name the archive holds more than once is asked about once, for its first entry
    std::vector<std::optional<OnExisting>> answered(m_nameWriter.size());
    auto ask = [&](Job &job) {
        if (!folderUsable(job.folder))
            return;
        if (job.sameName >= 0 && answered[size_t(job.sameName)]) {
            job.onExisting = *answered[size_t(job.sameName)];
            return;
        }
        bool closeFd = false;
        const int dirFd = folderFd(job.folder, &closeFd);
        if (dirFd < 0)
            return;
        struct stat st;
        const bool exists = ::fstatat(dirFd, job.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (closeFd)
            ::close(dirFd);
        if (!exists || S_ISDIR(st.st_mode))
            return; // a folder in the way is reported when writing
        if (forAll) {
            job.onExisting = *forAll;
            return;
        }
        const ReplaceChoice choice = m_observer.askReplace(job.path, m_request.destination);
        switch (choice.answer) {
        case ReplaceAnswer::Replace:
            job.onExisting = OnExisting::Replace;
            break;
        case ReplaceAnswer::Keep:
            job.onExisting = OnExisting::Keep;
            break;
        case ReplaceAnswer::KeepBoth:
            job.onExisting = OnExisting::KeepBoth;
            break;
        case ReplaceAnswer::Cancel:
            cancel();
            return;
        }
        if (choice.forAll)
            forAll = job.onExisting;
        if (job.sameName >= 0)
            answered[size_t(job.sameName)] = job.onExisting;
    };
    for (Job &job : m_jobs) {
        if (cancelled())
            return;
        if (job.kind != Kind::Folder)
            ask(job);
    }
}

void Expander::expandFiles()
{
    if (m_fileOrder.empty())
        return;
    unsigned threads = m_request.threads ? m_request.threads : availableProcessors();
    threads = unsigned(std::min<size_t>(threads, m_pass->size()));
    // the window reads the slots meanwhile: they are made once, by the first pass, which has the most jobs
    if (!m_inFlight) {
        m_inFlight = std::make_unique<InFlight[]>(threads);
        m_inFlightCount = threads;
    }
    threads = std::min(threads, m_inFlightCount.load());
    m_nextFile = 0;
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([this, t] {
                Worker w(&m_inFlight[t]);
                workerLoop(w);
            });
        } catch (const std::system_error &) {
            break; // no more threads to be had: the ones running share the work
        }
    }
    {
        Worker w(&m_inFlight[0]);
        workerLoop(w);
    }
    for (std::thread &t : helpers)
        t.join();
}

void Expander::workerLoop(Worker &w)
{
    w.decoder.setStop(&m_cancelled);
    const std::vector<uint32_t> &pass = *m_pass;
    for (;;) {
        if (cancelled())
            return;
        const size_t i = m_nextFile.fetch_add(1, std::memory_order_relaxed);
        if (i >= pass.size())
            return;
        m_current.store(pass[i], std::memory_order_relaxed);
        w.inFlight->job.store(pass[i], std::memory_order_relaxed);
        w.deferred = false;
        const Job &job = m_jobs[pass[i]];
        if (!w.decoder.usable())
            report(Problem::Kind::Skipped, job.path, "there is not enough memory",
                "Close other programs, then expand again.");
        else if (m_request.testOnly)
            testFile(w, job);
        else
            expandFile(w, job);
        // Progress counts every entry dealt with, expanded or reported; not one cut short by Cancel, nor
        // one that waits for its password.
        if (!cancelled() && !w.deferred)
            m_bytesDone.fetch_add(m_archive.entries()[job.entry].size, std::memory_order_relaxed);
    }
}

std::string Expander::folderPath(int32_t folder) const
{
    std::vector<const std::string *> names;
    for (int32_t f = folder; f >= 0; f = m_folders[size_t(f)].parent)
        names.push_back(&m_folders[size_t(f)].name);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += (path.empty() ? "" : "/") + **it;
    return path;
}

std::string Expander::destinationName(const Job &job) const
{
    std::string d = m_request.destination;
    if (job.folder >= 0)
        d += (d.empty() || d.back() != '/' ? "/" : "") + folderPath(job.folder);
    return quoted(d);
}

void Expander::expandFile(Worker &w, const Job &job)
{
    const ZipEntry &e = m_archive.entries()[job.entry];
    if (!folderUsable(job.folder)) {
        m_skipped.fetch_add(1, std::memory_order_relaxed); // its folder was reported already
        return;
    }
    uint64_t packedSize = 0;
    const uint8_t *raw = nullptr;
    size_t nextPassword = 0;
    const uint8_t *data = packedData(w, job, e, &packedSize, &raw, &nextPassword);
    if (!data)
        return;
    bool closeDir = false;
    const int dirFd = folderFd(job.folder, &closeDir);
    if (dirFd < 0) {
        report(Problem::Kind::Skipped, job.path, "its folder in the destination is missing or became a link",
            "Check the destination, then expand again.");
        return;
    }
    struct FolderCloser {
        int fd;
        bool close;
        ~FolderCloser()
        {
            if (close)
                ::close(fd);
        }
    } folderCloser { dirFd, closeDir };

    constexpr int flags = O_RDWR | O_CREAT | O_EXCL;
    std::string tmpName, finalName = job.name;
    int fd = openBeneath(dirFd, job.name.c_str(), flags, job.mode);
    if (fd < 0 && errno == EEXIST) {
        struct stat st;
        if (::fstatat(dirFd, job.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            report(Problem::Kind::Skipped, job.path,
                "a folder of that name exists in " + destinationName(job),
                "Rename that folder, then expand again.");
            return;
        }
        // What this run wrote for an earlier entry of the name is replaced by this one, whatever -o or -n
        // say; a later one written already stays; what was there before the run keeps its rules.
        const OwnCopy own = ownCopy(job);
        if (own == OwnCopy::Later) {
            m_filesDone.fetch_add(1, std::memory_order_relaxed);
            m_observer.expanded(job.path);
            return;
        }
        switch (own == OwnCopy::Earlier ? OnExisting::Replace : job.onExisting) {
        case OnExisting::Report:
            report(Problem::Kind::Skipped, job.path,
                "a file of that name already exists in " + destinationName(job) + " and was kept",
                "Move or rename it and expand again (or use -o to replace, -n to keep existing files), or "
                "expand into an empty folder.");
            return;
        case OnExisting::Keep:
            m_kept.fetch_add(1, std::memory_order_relaxed);
            m_observer.kept(job.path);
            return;
        case OnExisting::KeepBoth:
            fd = openKeepingBoth(dirFd, job, &finalName);
            break;
        case OnExisting::Replace:
            // Write beside it and swap it in at the end, so a failure leaves the existing file as it was.
            tmpName = ".pkunzip-" + std::to_string(::getpid()) + "-" + std::to_string(job.entry) + ".tmp";
            fd = openBeneath(dirFd, tmpName.c_str(), flags, job.mode);
            break;
        }
    }
    if (fd < 0) {
        const int err = errno;
        report(Problem::Kind::Skipped, job.path,
            "it could not be written in " + destinationName(job) + ": " + causeText(err), adviceFor(err));
        return;
    }
    const char *written = tmpName.empty() ? finalName.c_str() : tmpName.c_str();
    const PartialFile partial(dirFd, written);
    Problem why;
    Outcome outcome = writeEntry(w, fd, e, raw, data, packedSize, nextPassword, &why);
    if (outcome == Outcome::Written && job.hasTime) {
        const timespec ts[2] = { job.mtime, job.mtime };
        ::futimens(fd, ts);
    }
    if (::close(fd) != 0 && outcome == Outcome::Written) {
        const int err = errno;
        why.what = "it could not be written: " + causeText(err);
        why.todo = adviceFor(err);
        outcome = Outcome::WriteFailed;
    }
    if (outcome == Outcome::Written && !tmpName.empty()
        && ::renameat(dirFd, tmpName.c_str(), dirFd, job.name.c_str()) != 0) {
        const int err = errno;
        why.what = "the existing file could not be replaced: " + causeText(err);
        why.todo = adviceFor(err);
        outcome = Outcome::WriteFailed;
    }
    if (outcome != Outcome::Written) {
        ::unlinkat(dirFd, written, 0);
        // a file cut short by Cancel is simply gone; the run's summary says so
        if (outcome != Outcome::Cancelled)
            report(outcome == Outcome::Damaged ? Problem::Kind::Damaged : Problem::Kind::Skipped, job.path,
                why.what, why.todo);
        return;
    }
    noteWritten(job, finalName);
    m_filesDone.fetch_add(1, std::memory_order_relaxed);
    const size_t slash = job.path.find_last_of('/');
    m_observer.expanded(
        finalName == job.name ? job.path : job.path.substr(0, slash + 1) + printableName(finalName));
}

int Expander::openKeepingBoth(int dirFd, const Job &job, std::string *name)
{
    for (unsigned n = 2; n < 10000; ++n) {
        *name = numberedName(job.name, n);
        const int fd = openBeneath(dirFd, name->c_str(), O_RDWR | O_CREAT | O_EXCL, job.mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void Expander::testFile(Worker &w, const Job &job)
{
    const ZipEntry &e = m_archive.entries()[job.entry];
    uint64_t packedSize = 0;
    const uint8_t *raw = nullptr;
    size_t nextPassword = 0;
    const uint8_t *data = packedData(w, job, e, &packedSize, &raw, &nextPassword);
    if (!data)
        return;
    Problem why;
    const Outcome outcome = writeEntry(w, -1, e, raw, data, packedSize, nextPassword, &why);
    if (outcome == Outcome::Written) {
        m_filesDone.fetch_add(1, std::memory_order_relaxed);
        m_observer.expanded(job.path);
    } else if (outcome != Outcome::Cancelled) {
        report(outcome == Outcome::Damaged ? Problem::Kind::Damaged : Problem::Kind::Skipped, job.path,
            why.what, why.todo);
    }
}

Expander::Outcome Expander::writeContents(
    Worker &w, int fd, const ZipEntry &e, const uint8_t *data, uint64_t packedSize, Problem *why)
{
    const bool testing = fd < 0;
    auto damaged = [&](const char *what) {
        why->what = std::string("its data is damaged (") + what + ")";
        if (!testing)
            why->what += "; the partial file was removed";
        why->todo = kDamagedAdvice;
        return Outcome::Damaged;
    };
    auto writeError = [&](int err) {
        why->what = "it could not be written: " + causeText(err);
        why->todo = adviceFor(err);
        return Outcome::WriteFailed;
    };
    const uint64_t size = e.size;
    const uint16_t method = e.packMethod();
    const bool checkCrc = crcKept(e);
    int err = 0;

    if (method == MethodStored) {
        if (packedSize != size)
            return damaged("its stored size does not match its size");
        uint32_t crc = 0;
        if (checkCrc && !runGuarded([&] { crc = libdeflate_crc32(0, data, size); }))
            return damaged("the archive changed while being read");
        if (checkCrc && crc != e.crc)
            return damaged("checksum mismatch");
        // in pieces, so that Cancel is seen within a large entry too
        for (uint64_t off = 0; !testing && off < size; off += kWriteChunk) {
            if (cancelled())
                return Outcome::Cancelled;
            if (!writeAll(fd, data + off, std::min<uint64_t>(kWriteChunk, size - off), &err))
                return err == EFAULT ? damaged("the archive changed while being read") : writeError(err);
        }
        return Outcome::Written;
    }

    if (size < kMapThreshold) {
        uint8_t *out = w.reserve(size ? size : 1);
        if (!out)
            return writeError(ENOMEM);
        DecodeResult r = DecodeResult::BadData;
        if (!runGuarded([&] { r = w.decoder.decode(method, e.flags, data, packedSize, out, size); }))
            return damaged("the archive changed while being read");
        if (r == DecodeResult::Stopped)
            return Outcome::Cancelled;
        if (r != DecodeResult::Ok)
            return damaged(decodeResultText(r));
        if (checkCrc && libdeflate_crc32(0, out, size) != e.crc)
            return damaged("checksum mismatch");
        if (!testing && !writeAll(fd, out, size, &err))
            return writeError(err);
        return Outcome::Written;
    }

    // Large entry: inflate straight into the file. Off tmpfs the blocks are reserved first, so that a full
    // disk is an error here rather than a fault in the middle of the mapping. A test inflates into memory
    // that is thrown away.
    void *map = MAP_FAILED;
    if (testing) {
        map = ::mmap(
            nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (map == MAP_FAILED)
            return writeError(ENOMEM);
    } else {
        if (!m_destIsTmpfs && ::fallocate(fd, 0, 0, off_t(size)) != 0 && errno != EOPNOTSUPP)
            return writeError(errno);
        if (::ftruncate(fd, off_t(size)) != 0)
            return writeError(errno);
        map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            return writeError(errno);
    }
    uint8_t *out = static_cast<uint8_t *>(map);
    std::atomic<bool> stop { false };
    std::thread populate;
    if (size >= kPopulateThreshold && !testing) {
        // Faulting pages in is as much work as inflating on tmpfs; a second thread does it ahead of the
        // inflater.
        try {
            populate = std::thread([out, size, &stop] {
                for (uint64_t off = 0; off < size && !stop.load(std::memory_order_relaxed);
                     off += kPopulateChunk) {
                    const size_t len = size_t(std::min<uint64_t>(kPopulateChunk, size - off));
                    if (::madvise(out + off, len, MADV_POPULATE_WRITE) != 0)
                        break;
                }
            });
        } catch (const std::system_error &) {
            // without a helper the inflater faults the pages in itself
        }
    }
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    w.inFlight->startNs.store(
        int64_t(started.tv_sec) * 1000000000 + started.tv_nsec, std::memory_order_relaxed);
    // PPMd models every byte: it expands some forty times slower than deflate
    w.inFlight->mibPerSecond.store(method == MethodPpmd ? 6 : 300, std::memory_order_relaxed);
    w.inFlight->size.store(size, std::memory_order_relaxed);
    const char *damage = nullptr;
    const Outcome outcome = inflateLarge(w, e, data, packedSize, out, &damage);
    w.inFlight->size.store(0, std::memory_order_relaxed);
    stop.store(true);
    if (populate.joinable())
        populate.join();
    ::munmap(map, size);
    if (outcome == Outcome::Damaged)
        return damaged(damage);
    // a fault on the output mapping: on tmpfs that is a full disk
    if (outcome == Outcome::WriteFailed)
        return writeError(m_destIsTmpfs ? ENOSPC : EIO);
    return outcome;
}

Expander::Outcome Expander::inflateLarge(Worker &w, const ZipEntry &e, const uint8_t *data,
    uint64_t packedSize, uint8_t *out, const char **damage)
{
    struct Result {
        DecodeResult r = DecodeResult::BadData;
        uint32_t crc = 0;
    } result;
    const bool checkCrc = crcKept(e);
    const auto inflate = [&] {
        result.r = w.decoder.decode(e.packMethod(), e.flags, data, packedSize, out, e.size);
        if (result.r == DecodeResult::Ok && checkCrc)
            result.crc = libdeflate_crc32(0, out, e.size);
    };
    // One call inflates the whole entry and cannot be stopped halfway. A very large entry is inflated by
    // a child process, which Cancel ends at once; the output is a shared mapping of the file, so the child
    // writes straight into it. Touching only memory and the pipe, the child needs nothing that another
    // thread might have held when it was forked. PPMd goes through libarchive, which keeps state of its
    // own that a fork could catch half-changed; it looks at the stop flag between pieces instead.
    //
    // Deflate allocates nothing while it inflates, so its child shares this process's memory, as
    // posix_spawn's does: the pages of the archive and of the output that are already mapped here (the
    // output by the thread that faults it in ahead) need not be faulted in a second time, which costs as
    // much as the inflating itself. The other decoders allocate: a child killed in the middle could leave
    // a lock of the shared allocator held, so theirs gets memory of its own.
    bool faulted = false, stopped = false;
    int pipeFd[2] = { -1, -1 };
    pid_t pid = -1;
    struct Child {
        const decltype(inflate) *run;
        const Result *result;
        int pipe;
    } child { &inflate, &result, -1 };
    const auto childMain = [](void *arg) -> int {
        // a fault on the output mapping ends the child alone, without an answer
        ::signal(SIGBUS, [](int) { ::_exit(1); });
        const Child &c = *static_cast<const Child *>(arg);
        (*c.run)();
        const ssize_t n = ::write(c.pipe, c.result, sizeof *c.result);
        ::_exit(n == ssize_t(sizeof *c.result) ? 0 : 1);
    };
    void *stack = MAP_FAILED;
    if (e.size >= kCancellableThreshold && e.packMethod() != MethodPpmd && ::pipe2(pipeFd, O_CLOEXEC) == 0) {
        child.pipe = pipeFd[1];
        if (e.packMethod() == MethodDeflate && kShareMemoryWithChild)
            stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (stack != MAP_FAILED) {
            pid = ::clone(childMain, static_cast<uint8_t *>(stack) + kChildStack, CLONE_VM | SIGCHLD, &child);
        } else {
            pid = ::fork();
            if (pid == 0)
                childMain(&child);
        }
        ::close(pipeFd[1]);
        if (pid < 0)
            ::close(pipeFd[0]);
    }
    if (pid < 0) {
        faulted = !runGuarded(inflate);
    } else {
        pollfd pfd { pipeFd[0], POLLIN, 0 };
        for (;;) {
            const int n = ::poll(&pfd, 1, 50);
            if (n > 0 || (n < 0 && errno != EINTR))
                break;
            if (cancelled()) {
                ::kill(pid, SIGKILL);
                stopped = true;
                break;
            }
        }
        ssize_t got = 0;
        if (!stopped) {
            do
                got = ::read(pipeFd[0], &result, sizeof result);
            while (got < 0 && errno == EINTR);
        }
        ::close(pipeFd[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        // a child that died without an answer met a fault on a mapping (or ran out of memory)
        faulted = !stopped && got != ssize_t(sizeof result);
    }
    if (stack != MAP_FAILED)
        ::munmap(stack, kChildStack);
    if (stopped || result.r == DecodeResult::Stopped)
        return Outcome::Cancelled;
    if (faulted)
        return Outcome::WriteFailed;
    if (result.r != DecodeResult::Ok) {
        *damage = decodeResultText(result.r);
        return Outcome::Damaged;
    }
    if (checkCrc && result.crc != e.crc) {
        *damage = "checksum mismatch";
        return Outcome::Damaged;
    }
    return Outcome::Written;
}

bool Expander::readPasswordLines()
{
    const std::string &path = m_request.passwordFile;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while (text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            text.append(buf, size_t(n));
        }
        ::close(fd);
    }
    if (err) {
        report(Problem::Kind::Run, std::string(),
            "Cannot read the password file " + quoted(path) + ": " + causeText(err),
            "The password-protected entries were not expanded; check the file's name.");
        return false;
    }
    // Every line is a password (an archive may have several); the end of the last line ends no password.
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_passwords.push_back(std::move(line));
        start = end + 1;
    }
    if (m_passwords.empty())
        m_passwords.emplace_back();
    return true;
}

std::optional<std::string> Expander::readPasswordFile()
{
    if (m_passwords.empty() && !readPasswordLines())
        return std::nullopt;
    return m_passwords.front();
}

void Expander::obtainPassword()
{
    // With a password file nobody is asked: its lines are all the passwords there are.
    if (!m_request.passwordFile.empty()) {
        m_mayAsk = false;
        readPasswordLines();
        return;
    }
    // Else the first protected entry that can be read asks for one now, before anything is written;
    // entries that it does not open ask for theirs after the others are done.
    for (const Job &job : m_jobs) {
        const ZipEntry &e = m_archive.entries()[job.entry];
        if (job.kind == Kind::Folder || !e.encrypted())
            continue;
        const char *problem = nullptr;
        const uint8_t *data = m_archive.entryData(e, &problem);
        if (data) {
            askPasswordFor(job, data, false);
            return;
        }
    }
}

bool Expander::askPasswordFor(const Job &job, const uint8_t *data, bool again)
{
    const ZipEntry &e = m_archive.entries()[job.entry];
    for (;; again = true) {
        if (cancelled())
            return false;
        std::optional<std::string> password = m_observer.askPassword(job.path, again);
        if (!password) {
            // "Skip encrypted files": the entries not opened yet are reported, nobody is asked again
            m_mayAsk = false;
            m_passwordWasWrong = again;
            return false;
        }
        Unlock check = Unlock::Damaged;
        if (!runGuarded([&] { check = checkPassword(e, data, *password); }))
            return false; // the archive changed: the entry reports it
        if (check != Unlock::WrongPassword) {
            m_passwords.push_back(std::move(*password));
            return true;
        }
    }
}

bool Expander::askForDeferred()
{
    // The entries wait in the order the workers met them; ask about the first of them in the archive.
    std::sort(m_deferred.begin(), m_deferred.end());
    for (uint32_t j : m_deferred) {
        const char *problem = nullptr;
        if (const uint8_t *data = m_archive.entryData(m_archive.entries()[m_jobs[j].entry], &problem))
            return askPasswordFor(m_jobs[j], data, true);
    }
    return false;
}

void Expander::expandPass(const std::vector<uint32_t> &jobs)
{
    if (m_rounds == 0) {
        m_pass = &jobs;
        expandFiles();
    } else {
        // files of a name the archive holds more than once go one after the other, in its order
        std::vector<std::vector<uint32_t>> rounds(m_rounds + 1);
        for (uint32_t j : jobs)
            rounds[m_jobs[j].round].push_back(j);
        for (const std::vector<uint32_t> &round : rounds) {
            if (cancelled())
                break;
            if (round.empty())
                continue;
            m_pass = &round;
            expandFiles();
        }
    }
    m_pass = &m_fileOrder;
}

void Expander::expandAll()
{
    expandPass(m_fileOrder);
    // Entries that none of the passwords opens: ask for another, then go through them again with it.
    std::vector<uint32_t> waiting;
    while (!m_deferred.empty() && !cancelled() && m_mayAsk && askForDeferred()) {
        waiting.swap(m_deferred);
        m_deferred.clear();
        expandPass(waiting);
    }
    if (cancelled())
        return;
    for (uint32_t j : m_deferred) {
        reportLocked(m_jobs[j]);
        m_bytesDone.fetch_add(m_archive.entries()[m_jobs[j].entry].size, std::memory_order_relaxed);
    }
    m_deferred.clear();
}

void Expander::reportLocked(const Job &job)
{
    if (m_passwords.empty() && !m_passwordWasWrong)
        report(Problem::Kind::Skipped, job.path, "it is protected by a password, and none was given",
            "Expand again and enter the password when asked (without a display: from a terminal, or "
            "with --password-file FILE).");
    else
        report(Problem::Kind::Skipped, job.path,
            m_passwords.size() > 1 ? "it is protected by a password, and none of the passwords given opens it"
                                   : "it is protected by a password, and the password given is wrong",
            "Nothing was written for it; expand again with the right password.");
}

Expander::Opened Expander::openEncrypted(Worker &w, const ZipEntry &e, const uint8_t *data, size_t *next,
    const uint8_t **plain, uint64_t *plainSize)
{
    uint8_t *out = w.plain.reserve(e.compressedSize ? e.compressedSize : 1);
    if (!out)
        return Opened::NoMemory;
    Opened failed = Opened::NoneFits;
    while (*next < m_passwords.size()) {
        const std::string &password = m_passwords[(*next)++];
        Unlock result = Unlock::Damaged;
        if (!runGuarded([&] { result = unlock(e, data, password, out, plainSize); }))
            return Opened::Changed;
        switch (result) {
        case Unlock::Ok:
            *plain = out;
            return Opened::Ok;
        case Unlock::WrongPassword:
            break;
        case Unlock::Damaged:
            // the authentication fails; with a wrong password that passed the check it would too
            failed = Opened::Damaged;
            break;
        case Unlock::Unsupported:
            return Opened::Unsupported;
        }
    }
    return failed;
}

// The entry's stored bytes, decrypted when it is protected; null when they cannot be had (said already,
// or put off until its password is asked for). *raw gets the bytes as stored, *next the password after the
// one that opened them.
const uint8_t *Expander::packedData(
    Worker &w, const Job &job, const ZipEntry &e, uint64_t *packedSize, const uint8_t **raw, size_t *next)
{
    const char *problem = nullptr;
    const uint8_t *data = m_archive.entryData(e, &problem);
    if (!data) {
        report(Problem::Kind::Damaged, job.path, problem, kDamagedAdvice);
        return nullptr;
    }
    *raw = data;
    *packedSize = e.compressedSize;
    return e.encrypted() ? decryptEntry(w, job, e, data, next, packedSize) : data;
}

const uint8_t *Expander::decryptEntry(
    Worker &w, const Job &job, const ZipEntry &e, const uint8_t *data, size_t *next, uint64_t *plainSize)
{
    const uint8_t *plain = nullptr;
    switch (openEncrypted(w, e, data, next, &plain, plainSize)) {
    case Opened::Ok:
        return plain;
    case Opened::NoneFits:
        if (m_mayAsk) {
            // asked for when the workers are done, and expanded then
            std::lock_guard<std::mutex> lock(m_deferredMutex);
            m_deferred.push_back(uint32_t(&job - m_jobs.data()));
            w.deferred = true;
        } else {
            reportLocked(job);
        }
        return nullptr;
    case Opened::NoMemory:
        report(Problem::Kind::Skipped, job.path, "there is not enough memory",
            "Close other programs, then expand again.");
        return nullptr;
    case Opened::Changed:
        report(Problem::Kind::Damaged, job.path, "the archive changed while being read", "Expand again.");
        return nullptr;
    case Opened::Damaged:
        report(Problem::Kind::Damaged, job.path,
            "its data is damaged (the encrypted data fails its authentication check); nothing was written "
            "for it",
            kDamagedAdvice);
        return nullptr;
    case Opened::Unsupported:
        break;
    }
    report(Problem::Kind::Skipped, job.path,
        "it is protected by " + encryptionName(e) + ", which pkunzip.exe cannot open",
        "Expand it with the program that made it.");
    return nullptr;
}

Expander::Outcome Expander::writeEntry(Worker &w, int fd, const ZipEntry &e, const uint8_t *raw,
    const uint8_t *data, uint64_t packedSize, size_t next, Problem *why)
{
    Outcome outcome = writeContents(w, fd, e, data, packedSize, why);
    // One wrong password in 256 passes ZipCrypto's check and gives damaged data: when another password
    // known passes the check too, it may be the entry's own.
    while (outcome == Outcome::Damaged && e.encrypted() && next < m_passwords.size()) {
        const uint8_t *plain = nullptr;
        if (openEncrypted(w, e, raw, &next, &plain, &packedSize) != Opened::Ok)
            break;
        if (fd >= 0 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0))
            break;
        Problem other;
        outcome = writeContents(w, fd, e, plain, packedSize, &other);
        if (outcome != Outcome::Damaged)
            *why = other;
    }
    // ... and so damaged data may mean a wrong password as well
    if (outcome == Outcome::Damaged && e.encrypted() && encryptionName(e) == "ZipCrypto")
        why->what.insert(0, "the password given is wrong, or ");
    return outcome;
}

bool Expander::linkStaysInside(int32_t folder, const std::string &target) const
{
    std::vector<std::string> parts;
    for (int32_t f = folder; f >= 0; f = m_folders[size_t(f)].parent)
        parts.push_back(m_folders[size_t(f)].name);
    std::reverse(parts.begin(), parts.end());
    return pkunzip::linkStaysInside(m_destFd, std::move(parts), target);
}

void Expander::makeLinks()
{
    const auto &entries = m_archive.entries();
    std::unique_ptr<EntryDecoder> decoder;
    uint8_t buf[kLinkTargetMax];
    for (uint32_t j : m_links) {
        if (cancelled())
            break;
        const Job &job = m_jobs[j];
        const ZipEntry &e = entries[job.entry];
        if (!folderUsable(job.folder)) {
            m_skipped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        m_current.store(j, std::memory_order_relaxed);
        const char *problem = nullptr;
        const uint8_t *data = m_archive.entryData(e, &problem);
        if (!data) {
            report(Problem::Kind::Damaged, job.path, problem, kDamagedAdvice);
            continue;
        }
        std::string target;
        if (e.encrypted()) {
            report(Problem::Kind::Skipped, job.path, "it is a password-protected link",
                "Create the link yourself if you need it.");
            continue;
        }
        if (e.size == 0 || e.size > kLinkTargetMax) {
            report(Problem::Kind::Skipped, job.path,
                "it is a link with an unusable target (empty or longer than 4096 bytes)",
                "Create the link yourself if you need it.");
            continue;
        }
        DecodeResult r = DecodeResult::Ok;
        if (e.method == 0) {
            if (e.compressedSize != e.size)
                r = DecodeResult::BadData;
            else
                std::memcpy(buf, data, e.size);
        } else {
            if (!decoder)
                decoder = std::make_unique<EntryDecoder>();
            r = decoder->decode(e.method, e.flags, data, e.compressedSize, buf, e.size);
        }
        if (r != DecodeResult::Ok || libdeflate_crc32(0, buf, e.size) != e.crc) {
            report(Problem::Kind::Damaged, job.path, "its data is damaged", kDamagedAdvice);
            continue;
        }
        target.assign(reinterpret_cast<const char *>(buf), e.size);
        if (target.find('\0') != std::string::npos || !linkStaysInside(job.folder, target)) {
            report(Problem::Kind::Skipped, job.path,
                "it is a link to " + quoted(printableName(target))
                    + ", which leads outside the destination folder",
                "Create the link yourself if you trust it.");
            continue;
        }
        bool closeDir = false;
        const int dirFd = folderFd(job.folder, &closeDir);
        if (dirFd < 0)
            continue;
        std::string tmpName, finalName = job.name;
        int rc = ::symlinkat(target.c_str(), dirFd, job.name.c_str());
        if (rc != 0 && errno == EEXIST) {
            struct stat st;
            const bool isDir
                = ::fstatat(dirFd, job.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            // as for files: this run's earlier entry of the name gives way, a later one stays
            const OwnCopy own = isDir ? OwnCopy::None : ownCopy(job);
            const OnExisting onExisting = own == OwnCopy::Earlier ? OnExisting::Replace : job.onExisting;
            if (own == OwnCopy::Later) {
                m_filesDone.fetch_add(1, std::memory_order_relaxed);
                m_observer.expanded(job.path + " -> " + printableName(target));
            } else if (isDir || onExisting == OnExisting::Report) {
                report(Problem::Kind::Skipped, job.path,
                    "something of that name already exists in " + destinationName(job) + " and was kept",
                    "Move or rename it and expand again.");
            } else if (onExisting == OnExisting::Keep) {
                m_kept.fetch_add(1, std::memory_order_relaxed);
                m_observer.kept(job.path);
            } else if (onExisting == OnExisting::KeepBoth) {
                for (unsigned n = 2; rc != 0 && errno == EEXIST && n < 10000; ++n) {
                    finalName = numberedName(job.name, n);
                    rc = ::symlinkat(target.c_str(), dirFd, finalName.c_str());
                }
            } else {
                tmpName = ".pkunzip-" + std::to_string(::getpid()) + "-" + std::to_string(job.entry) + ".tmp";
                rc = ::symlinkat(target.c_str(), dirFd, tmpName.c_str());
                if (rc == 0 && ::renameat(dirFd, tmpName.c_str(), dirFd, job.name.c_str()) != 0) {
                    const int err = errno;
                    ::unlinkat(dirFd, tmpName.c_str(), 0);
                    errno = err;
                    rc = -1;
                }
            }
            if (own == OwnCopy::Later || isDir || onExisting == OnExisting::Report
                || onExisting == OnExisting::Keep) {
                if (closeDir)
                    ::close(dirFd);
                continue;
            }
        }
        if (rc != 0) {
            const int err = errno;
            report(Problem::Kind::Skipped, job.path,
                "this link could not be made in " + destinationName(job) + ": " + causeText(err),
                adviceFor(err));
        } else {
            if (job.hasTime) {
                const timespec ts[2] = { job.mtime, job.mtime };
                ::utimensat(dirFd, finalName.c_str(), ts, AT_SYMLINK_NOFOLLOW);
            }
            noteWritten(job, finalName);
            m_filesDone.fetch_add(1, std::memory_order_relaxed);
            const size_t slash = job.path.find_last_of('/');
            m_observer.expanded(
                job.path.substr(0, slash + 1) + printableName(finalName) + " -> " + printableName(target));
        }
        if (closeDir)
            ::close(dirFd);
    }
}

void Expander::removeEmptyFolders()
{
    // A folder this run made only to hold entries that were then all skipped is taken away again, the
    // deepest first, so that nothing is left to clear up. One that the archive names as a folder of its
    // own stays, as does one that was there before; the destination itself is seen to last.
    for (size_t k = m_folders.size(); k-- > 0;) {
        Folder &f = m_folders[k];
        if (!f.created || f.failed || f.job >= 0 || (f.parent < 0 && f.name == m_madeTop))
            continue;
        bool closeParent = false;
        const int parentFd = folderFd(f.parent, &closeParent);
        if (parentFd < 0)
            continue;
        if (::unlinkat(parentFd, f.name.c_str(), AT_REMOVEDIR) == 0) {
            f.created = false;
            if (f.fd >= 0)
                ::close(f.fd);
            f.fd = -1;
        }
        if (closeParent)
            ::close(parentFd);
    }
}

void Expander::finishFolders()
{
    // Children before their parents (the reverse of making them): a folder's time is set only after
    // everything inside it has been written.
    for (size_t k = m_folders.size(); k-- > 0;) {
        Folder &f = m_folders[k];
        if (!f.created || f.failed)
            continue;
        bool closeFd = false;
        const int fd = folderFd(int32_t(k), &closeFd);
        if (fd < 0)
            continue;
        const Job *job = f.job >= 0 ? &m_jobs[size_t(f.job)] : nullptr;
        ::fchmod(fd, folderMode(job ? job->mode : 0777, m_umask));
        if (job && job->hasTime) {
            const timespec ts[2] = { job->mtime, job->mtime };
            ::futimens(fd, ts);
        }
        if (closeFd)
            ::close(fd);
    }
}

} // namespace pkunzip
