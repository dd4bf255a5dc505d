/*
 * Helpers for writing an expansion into a destination folder. A process-wide registry tracks files
 * still being written, so that removePartialFiles() can unlink them all when the program is going.
 * Opening beneath a directory descriptor uses openat2 once probeOpenat2() has found it usable, and
 * plain openat with O_NOFOLLOW until then or without it. The rest turns errno values into user
 * wording and advice, checks that a link's target resolves inside the destination, and converts
 * Windows times, folder modes and byte counts.
 */
#include "SafeWrite.h"

#include "EntryName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pkunzip {

const char kDamagedAdvice[] = "Download the archive again, or ask its author for a new copy.";
const char kNoSpaceAdvice[] = "Nothing was written. Free some space or choose another destination.";

namespace {

// The files being written. Never freed: writers may still end theirs while the program is going.
struct PartialFiles {
    // Guards both fields below, since files start and end on writer threads while
    // removePartialFiles() may run on another.
    std::mutex mutex;
    std::vector<const PartialFile *> files;
    // Once set, it stays set: a file that starts afterwards is unlinked at once instead of being
    // registered.
    bool closing = false;
};

PartialFiles &partialFiles()
{
    // A function-local static is initialized exactly once even when several threads reach it first
    // together.
    static auto *const all = new PartialFiles;
    return *all;
}

} // namespace

PartialFile::PartialFile(int dirFd, std::string name)
    : m_dirFd(dirFd)
    , m_name(std::move(name))
{
    PartialFiles &all = partialFiles();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // Removing it here means a file begun after removePartialFiles() cannot be left behind.
    if (all.closing)
        ::unlinkat(m_dirFd, m_name.c_str(), 0);
    else
        all.files.push_back(this);
}

PartialFile::~PartialFile()
{
    PartialFiles &all = partialFiles();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // The entry is swapped with the last one and popped, so the order is not kept. If
    // removePartialFiles() already cleared the list, nothing is found and nothing happens.
    const auto it = std::find(all.files.begin(), all.files.end(), this);
    if (it != all.files.end()) {
        *it = all.files.back();
        all.files.pop_back();
    }
}

void removePartialFiles()
{
    PartialFiles &all = partialFiles();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.closing = true;
    // Each name is unlinked relative to its stored directory descriptor, so that descriptor must
    // still be open at this point.
    for (const PartialFile *f : all.files)
        ::unlinkat(f->m_dirFd, f->m_name.c_str(), 0);
    all.files.clear();
}

namespace {

constexpr uint64_t kLinkTargetMax = 4096;
// A cycle of links ends in refusal after this many hops instead of looping.
constexpr int kLinkHopsMax = 40;

// Whether the kernel has openat2 (Linux 5.6 and later, and not filtered away); probed once per run.
std::atomic<bool> g_haveOpenat2 { false };

int openat2Beneath(int dirFd, const char *path, int flags, mode_t mode)
{
    // Zeroed so that every field not set below is 0, as openat2 expects.
    open_how how = {};
    how.flags = uint64_t(flags | O_NOFOLLOW | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless O_CREAT or O_TMPFILE is given.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // RESOLVE_BENEATH refuses absolute paths and any ".." that leaves dirFd. RESOLVE_NO_SYMLINKS
    // refuses a link in any component, not just the last one.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return int(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

} // namespace

void probeOpenat2(int dirFd)
{
    // Opens "." as a harmless test. Any failure, such as the call being unknown or filtered,
    // leaves the fallback in use.
    const int fd = openat2Beneath(dirFd, ".", O_RDONLY | O_DIRECTORY, 0);
    // Relaxed ordering is enough: the flag publishes no other data with it.
    g_haveOpenat2.store(fd >= 0, std::memory_order_relaxed);
    if (fd >= 0)
        ::close(fd);
}

bool haveOpenat2() { return g_haveOpenat2.load(std::memory_order_relaxed); }

int openBeneath(int dirFd, const char *name, int flags, mode_t mode)
{
    if (g_haveOpenat2.load(std::memory_order_relaxed))
        return openat2Beneath(dirFd, name, flags, mode);
    // In this fallback, O_NOFOLLOW applies only to the last component of name.
    return ::openat(dirFd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {

std::string errnoText(int err) { return std::strerror(err); }

} // namespace

std::string quoted(const std::string &s)
{
    const std::string name = elidedName(s);
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    out += name;
    out += '"';
    return out;
}

// The cause of a failed file operation in the user's words, and what to do about it.
std::string causeText(int err)
{
    // Errors without their own wording fall back to the system's strerror text.
    switch (err) {
    case EROFS:
        return "the file system is read-only";
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "your disk quota is used up";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENAMETOOLONG:
        return "the name is too long for the file system";
    case EIO:
        return "the disk reported a read or write error";
    default:
        return errnoText(err);
    }
}

std::string adviceFor(int err)
{
    switch (err) {
    case EROFS:
        return "Choose a destination on a disk you can write to.";
    case ENOSPC:
    case EDQUOT:
        return "Free some space or choose another destination, then expand again.";
    case EACCES:
    case EPERM:
        return "Choose a folder you may write to, or ask its owner for permission.";
    case ENAMETOOLONG:
        return "Expand into a folder with a shorter path, or onto a disk that allows longer names.";
    case EIO:
        return "Check the disk's health, then expand again.";
    default:
        return "Check the destination, then expand again.";
    }
}

bool writeAll(int fd, const uint8_t *p, uint64_t n, int *err)
{
    while (n > 0) {
        // Each write is capped at 1 GiB. Short writes continue the loop from where they stopped,
        // and EINTR is retried.
        const ssize_t w = ::write(fd, p, n > (1u << 30) ? (1u << 30) : size_t(n));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            return false;
        }
        p += w;
        n -= uint64_t(w);
    }
    return true;
}

std::string sizeText(uint64_t bytes)
{
    char buf[64];
    // Each unit is chosen by the largest threshold reached. For example, 1572864 gives "1.5 MiB"
    // and 1023 gives "1023 bytes".
    if (bytes >= (1ull << 30))
        snprintf(buf, sizeof buf, "%.1f GiB", double(bytes) / double(1ull << 30));
    else if (bytes >= (1u << 20))
        snprintf(buf, sizeof buf, "%.1f MiB", double(bytes) / double(1u << 20));
    else if (bytes >= 1024)
        snprintf(buf, sizeof buf, "%.1f KiB", double(bytes) / 1024.0);
    else
        snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    return buf;
}

unsigned availableProcessors()
{
    cpu_set_t set;
    // Counts only the CPUs this process may run on, which can be fewer than the machine has. If
    // that count is not available, hardware_concurrency is used, and 1 when that is 0 too.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return unsigned(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

bool linkStaysInside(int destFd, std::vector<std::string> folderParts, const std::string &target)
{
    if (target.empty() || target.front() == '/')
        return false;
    // Resolve the target from the link's folder, following links already in the destination, and
    // refuse as soon as it would climb above the destination.
    std::vector<std::string> stack = std::move(folderParts);
    int hops = 0;
    bool missing = false; // a part that does not exist yet: ".." after it could mean anything later
    std::vector<std::string> pending; // parts still to resolve, last one first
    auto push = [&pending](const std::string &path) {
        std::vector<std::string> parts;
        size_t start = 0;
        // The "<=" yields a trailing empty part for a path ending in "/". Empty parts, as from
        // "a//b", are skipped below.
        while (start <= path.size()) {
            size_t stop = path.find('/', start);
            if (stop == std::string::npos)
                stop = path.size();
            parts.push_back(path.substr(start, stop - start));
            start = stop + 1;
        }
        // The parts are added reversed, so back() is always the next part to resolve.
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(target);
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // After a missing part nothing more is checked on disk, so a ".." that follows cannot
            // be proven to stay inside.
            if (stack.empty() || missing)
                return false;
            stack.pop_back();
            continue;
        }
        stack.push_back(part);
        if (missing)
            continue;
        std::string rel;
        for (const std::string &s : stack)
            rel += (rel.empty() ? "" : "/") + s;
        struct stat st;
        // Looks at the path without following a final link. Any failure counts as missing.
        if (::fstatat(destFd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            missing = true;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++hops > kLinkHopsMax)
                return false;
            char buf[kLinkTargetMax + 1];
            const ssize_t n = ::readlinkat(destFd, rel.c_str(), buf, kLinkTargetMax);
            // An empty, unreadable or absolute link target is refused.
            if (n <= 0 || buf[0] == '/')
                return false;
            // The link is replaced by its target's parts, which are resolved from the link's own
            // folder.
            stack.pop_back();
            push(std::string(buf, size_t(n)));
        }
    }
    return true;
}

bool fromWindowsTime(uint64_t ticks, timespec *t)
{
    constexpr int64_t kEpochDiff = 116444736000000000ll; // 1601 to 1970 in 100 ns ticks
    // Larger values cannot be made signed for the subtraction.
    if (ticks > uint64_t(INT64_MAX))
        return false;
    const int64_t since = int64_t(ticks) - kEpochDiff;
    // C++ division truncates toward zero, so a time before 1970 leaves a negative remainder that
    // is moved into the seconds. For example, since = -5 gives secs -1 and 999999500 ns.
    int64_t secs = since / 10000000, rest = since % 10000000;
    if (rest < 0)
        secs -= 1, rest += 10000000;
    *t = { time_t(secs), long(rest) * 100 };
    return true;
}

// Only permission bits are kept, the umask applies, and owner read and search are always added.
// For example, 0000 with umask 022 gives 0500, and 0777 with umask 022 gives 0755.
mode_t folderMode(mode_t archived, mode_t umask)
{
    // whatever the archive says, what was expanded into a folder stays within its owner's reach
    return (archived & 0777 & ~umask) | S_IRUSR | S_IXUSR;
}

std::string specialFileText(mode_t type)
{
    // Compared by equality, so type must already be masked with S_IFMT. Character and block
    // devices share one wording.
    return type == S_IFCHR || type == S_IFBLK ? "a device node"
        : type == S_IFIFO                     ? "a named pipe (fifo)"
        : type == S_IFSOCK                    ? "a socket"
                                              : "of an unknown file type";
}

std::string noSpaceText(
    const std::string &destination, const std::string &archiveLabel, uint64_t need, uint64_t avail)
{
    return "Not enough free space in " + quoted(destination) + " to expand " + quoted(archiveLabel)
        + ": it needs " + sizeText(need) + " but only " + sizeText(avail) + " are free";
}

FolderFailure explainFolderFailure(int parentFd, const std::string &name, int mkdirErr, int openErr)
{
    struct stat st;
    // A link at the name explains the failure first, whatever the two error codes say.
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return { "it is a link in the destination, and pkunzip.exe never writes through links",
            "Remove or rename the link, then expand again." };
    if (mkdirErr == EEXIST && (openErr == ENOTDIR || openErr == ELOOP))
        return { "a file of that name is in the way in the destination", "Rename or move it, then expand again." };
    // mkdir's error is used unless it was EEXIST or 0, and open's error otherwise. For example,
    // EEXIST from mkdir with EACCES from open gives "permission denied".
    const int err = mkdirErr != EEXIST && mkdirErr ? mkdirErr : openErr;
    return { "it cannot be made: " + causeText(err), adviceFor(err) };
}

} // namespace pkunzip
