// The checksums a RAR archive keeps of its files, read from its headers.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pkunzip {

struct RarFile {
    std::string name; // as stored, folders separated by "/"
    bool hasCrc = false; // the CRC-32 of the whole file is known
    uint32_t crc = 0;
};

// Whether the walk through the headers came to the archive's end-of-archive header. libarchive stops
// quietly when the file ends between two headers or inside one, so that is how an archive cut short
// is told from a whole one.
enum class RarEnd : uint8_t {
    Reached,
    Missing, // the file ends before it, between or inside headers or inside an entry's data
    Unknown, // the headers are encrypted, or could not be read here
};

// The file entries of a RAR 5 or RAR 4 archive in their order, folders and links included, as libarchive
// gives them. libarchive does not check the data of stored entries, so the expansion checks it against
// these. Empty when the headers cannot be read here (encrypted, or of a kind not known); an entry split
// across volumes, encrypted or checked by another hash has no CRC. *end, if asked, says whether the
// walk came to the end-of-archive header.
std::vector<RarFile> scanRar(const uint8_t *data, size_t size, RarEnd *end = nullptr);

} // namespace pkunzip
