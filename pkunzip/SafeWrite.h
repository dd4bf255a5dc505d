// What every kind of archive shares when writing below the destination: opening names beneath a folder
// without leaving it, checking where a link would lead, and saying what went wrong in the user's words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ctime>

#include <sys/types.h>

namespace pkunzip {

/** Advice for an entry whose data is damaged. */
extern const char kDamagedAdvice[];

/**
 * A Windows time (100 ns steps since 1601, as .zip and 7z keep it) as a Unix one; false when it lies
 * beyond what that can hold. Times before 1970 are negative; the nanoseconds stay positive.
 */
bool fromWindowsTime(uint64_t ticks, timespec *t);

/** Finds out once per run whether the kernel has openat2 with its beneath-resolution (Linux 5.6 on). */
void probeOpenat2(int dirFd);
bool haveOpenat2();

/**
 * Opens a name directly inside dirFd and nowhere else: with openat2 the kernel itself refuses ".."
 * and any link on the way, so even a name that slipped past the checks cannot leave the folder.
 * Without openat2, a link as the last part is still refused (O_NOFOLLOW).
 */
int openBeneath(int dirFd, const char *name, int flags, mode_t mode = 0);

/**
 * Whether a link made in the folder destFd/folderParts, pointing to target, stays inside destFd:
 * the target is resolved from the link's folder, following links already in the destination, and
 * refused as soon as it would climb above it. Absolute targets are refused.
 */
bool linkStaysInside(int destFd, std::vector<std::string> folderParts, const std::string &target);

/**
 * A file being written under its name in dirFd, which stays open meanwhile. Should the program end before
 * the file is complete (exit() when the display goes away), removePartialFiles() removes it, so that no
 * file is left that looks whole and is not. Its writer keeps it until it is complete, or removed.
 */
class PartialFile {
public:
    PartialFile(int dirFd, std::string name);
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

private:
    friend void removePartialFiles();
    int m_dirFd;
    std::string m_name;
};

/** Removes the files still being written, and any begun from now on. On the way out of the program. */
void removePartialFiles();

/** A name in quotes, shortened in the middle when very long. */
std::string quoted(const std::string &s);

/** The cause of a failed file operation in the user's words, and what to do about it. */
std::string causeText(int err);
std::string adviceFor(int err);

/** Why a folder could not be made or opened in parentFd, and what the user can do about it. */
struct FolderFailure
{
    std::string why, todo;
};
FolderFailure explainFolderFailure(int parentFd, const std::string &name, int mkdirErr, int openErr);

/** Writes all of p; false with the error when that fails. */
bool writeAll(int fd, const uint8_t *p, uint64_t n, int *err);

/** "1.5 MiB", "200 bytes". */
std::string sizeText(uint64_t bytes);

unsigned availableProcessors();

/** The mode of a folder made for an entry of mode archived: less the umask, and always one its owner can open. */
mode_t folderMode(mode_t archived, mode_t umask);

/** "a device node", "a named pipe (fifo)", ...: what an entry of a type never created is. */
std::string specialFileText(mode_t type);

/** The sentence and the advice for a destination without room for what is to be expanded. */
std::string noSpaceText(
    const std::string &destination, const std::string &archiveLabel, uint64_t need, uint64_t avail);
extern const char kNoSpaceAdvice[];

} // namespace pkunzip
