// 7z archives protected by a password (7-Zip's AES-256 coder), on the data alone or on the list of files
// too. libarchive reads 7z but cannot decrypt it; so the archive is shown to libarchive as the same 7z
// without its encryption: its list of files decrypted and written again without the AES coders, and each
// encrypted stream decrypted as libarchive reads it, a piece at a time, never the whole archive at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <ctime>

struct archive;

namespace pkunzip {

class SevenZipLock {
public:
    /**
     * Looks at a 7z archive (the whole file at data): whether a password protects it. Making a key
     * stops when stop is set (the expansion is cancelled): unlock() then gives WrongPassword and reading
     * fails.
     */
    SevenZipLock(const uint8_t *data, size_t size, const std::atomic<bool> *stop = nullptr);
    ~SevenZipLock();
    SevenZipLock(const SevenZipLock &) = delete;
    SevenZipLock &operator=(const SevenZipLock &) = delete;

    /** Some of the data, or the list of files, is encrypted in a way that unlock() can open. */
    bool locked() const;
    /** The list of files itself is encrypted: nothing can be listed without the password. */
    bool namesLocked() const;
    /**
     * The first protected file's name as the archive has it (empty when the names are locked); after
     * unlock() gave Partly, that of the first one still not opened.
     */
    const std::string &firstLockedName() const;

    enum class Result : uint8_t {
        Ok, // open() now reads the archive unlocked
        Partly, // as Ok, but some protected parts did not open with any password given yet: try another
        WrongPassword, // the list of files, or the first protected file, does not decode with it
        Damaged, // the list of files decodes but does not make sense: why() says what
    };
    /**
     * Tries a password: decrypts and decodes the list of files when it is protected, else the first
     * file of each of the first few protected folders not yet opened (checked against its CRC), before
     * anything is written. A folder keeps the password that opened it.
     */
    Result unlock(const std::string &password);
    /**
     * Without the password: makes the protected files readable as zeros, so that the others can be
     * reached past them; false when that cannot be done (the names are protected too).
     */
    bool skipLocked();
    /** open() can be used: after unlock() gave Ok, or skipLocked() true. */
    bool ready() const;
    const std::string &why() const;

    /** The entry (by its place among those libarchive gives) is protected; skipped() too: to be skipped. */
    bool protectedEntry(long entry) const;
    bool skipped(long entry) const;
    /**
     * The entry is protected, and in a part of the archive that the password given was not checked on:
     * 7-Zip lets each part have its own password, so when it fails it may be that rather than damage.
     */
    bool unchecked(long entry) const;

    /**
     * The entry's time (by its place among those libarchive gives) when it is before 1970, which
     * libarchive gives as 1970 itself; false for any other.
     */
    bool earlyTime(long entry, timespec *t) const;

    /** Opens libarchive's reader a on the archive as unlocked (or skipped); each reader reads at its own place. */
    int open(archive *a) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace pkunzip
