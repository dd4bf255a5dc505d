// The archives that are not .zip files: tar (plain or compressed with gzip, bzip2, xz, zstd or lz4), 7z,
// rar, cpio, ISO 9660 disc images, and single compressed files. libarchive reads them, one entry after
// the other; they are written with the same care as a .zip's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct archive;

namespace pkunzip {

class Expander;

/** True when the bytes are an archive of a kind expanded here other than .zip, judged by their content. */
bool isOtherArchive(const uint8_t *data, size_t size);

/**
 * The name a single compressed file expands to: the archive's file name without its compression suffix
 * (".gz", ".xz", ".zst", ".bz2", ".lz4", ...), or with ".out" added when it has none.
 */
std::string singleFileName(const std::string &archiveFileName);

/** The folder --into-new-folder makes for such an archive: its name without ".tar.gz", ".tgz", ".7z", ... */
std::string otherFolderName(const std::string &archiveFileName);

/**
 * Expands, tests or lists an archive that Expander found to be of another kind (Expander::otherKind()),
 * through the Expander's request, destination, observer and counters.
 */
class OtherExpansion {
public:
    explicit OtherExpansion(Expander &expander);
    ~OtherExpansion();
    OtherExpansion(const OtherExpansion &) = delete;
    OtherExpansion &operator=(const OtherExpansion &) = delete;

    /** Expands (or tests) the archive; returns the exit status. */
    int run();
    /** Prints the table of entries; returns the exit status. */
    int list(std::FILE *out, bool quiet);

private:
    struct Impl;
    Impl *d;
};

} // namespace pkunzip
