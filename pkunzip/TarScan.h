// A quick look through a plain tar's headers.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace pkunzip {

// What a plain tar holds, read from its headers alone.
struct TarTotals {
    uint64_t bytes = 0; // of the regular files, hard links not counted again, each name once
    unsigned entries = 0; // every entry but folders
};

// Walks the headers of an uncompressed tar (ustar, GNU, pax) straight through the mapped archive, so
// that the free-space check costs no second pass through libarchive. Anything unusual (a bad checksum,
// sparse files, a header kind not known here, an entry cut short) gives nothing: the caller then asks
// libarchive, which reads every tar there is.
std::optional<TarTotals> scanTar(const uint8_t *data, size_t size);

// The bytes the files of a tar take once expanded: a later entry of a name replaces the earlier one (as
// tar -r and -u add them), so each name counts with its last size.
class LastSizes {
public:
    void add(std::string name, uint64_t bytes);
    uint64_t total() const { return m_total; }

private:
    std::unordered_map<std::string, uint64_t> m_sizes;
    uint64_t m_total = 0;
};

// Whether the 512 bytes at block are a tar header, told by its checksum: the old Unix format (as
// `tar --format=v7` still writes) carries no "ustar" mark.
bool isTarHeader(const uint8_t *block);

} // namespace pkunzip
