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

// The file entries of a RAR 5 or RAR 4 archive in their order, folders and links included, as libarchive
// gives them. libarchive does not check the data of stored entries, so the expansion checks it against
// these. Empty when the headers cannot be read here (encrypted, or of a kind not known); an entry split
// across volumes, encrypted or checked by another hash has no CRC.
std::vector<RarFile> scanRar(const uint8_t *data, size_t size);

} // namespace pkunzip
