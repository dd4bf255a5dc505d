#include "TarScan.h"

#include <cstring>
#include <string_view>

namespace pkunzip {

namespace {

constexpr size_t kBlock = 512;

// A number field: octal digits between spaces or NULs, or base 256 when the first byte's top bit is set
// (how GNU tar and bsdtar write sizes of 8 GiB and more).
std::optional<uint64_t> number(const uint8_t *p, size_t n)
{
    uint64_t v = 0;
    if (p[0] & 0x80) {
        if (p[0] != 0x80)
            return std::nullopt; // negative, or more than 64 bits
        for (size_t i = 1; i < n; ++i) {
            if (v >> 56)
                return std::nullopt;
            v = v << 8 | p[i];
        }
        return v;
    }
    size_t i = 0;
    while (i < n && p[i] == ' ')
        ++i;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (v >> 60)
            return std::nullopt;
        v = v * 8 + unsigned(p[i] - '0');
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return std::nullopt;
    return v;
}

// The checksum is the sum of the header's bytes with its own field read as spaces; some old tars summed
// them as signed chars.
bool checksumFits(const uint8_t *h)
{
    const std::optional<uint64_t> stored = number(h + 148, 8);
    if (!stored)
        return false;
    uint64_t plain = 0;
    int64_t signedSum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        const uint8_t b = i >= 148 && i < 156 ? uint8_t(' ') : h[i];
        plain += b;
        signedSum += int8_t(b);
    }
    return *stored == plain || int64_t(*stored) == signedSum;
}

} // namespace

bool isTarHeader(const uint8_t *block) { return block[0] != 0 && checksumFits(block); }

namespace {

// A name field, which ends at its first NUL or fills the field.
std::string_view nameField(const uint8_t *p, size_t n)
{
    const void *nul = std::memchr(p, 0, n);
    return { reinterpret_cast<const char *>(p), nul ? size_t(static_cast<const uint8_t *>(nul) - p) : n };
}

// What a pax header says that matters here.
struct Pax {
    std::optional<uint64_t> size;
    std::optional<std::string_view> path;
    bool sparse = false;
};

// Records "LENGTH KEY=VALUE\n"; false when they are not well formed.
bool readPax(const uint8_t *p, size_t n, Pax *pax)
{
    using namespace std::string_view_literals;
    size_t at = 0;
    while (at < n && p[at] != 0) {
        size_t len = 0, i = at;
        for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
            len = len * 10 + unsigned(p[i] - '0');
            if (len > n)
                return false;
        }
        if (i == at || i >= n || p[i] != ' ' || len < 4 || at + len > n || p[at + len - 1] != '\n')
            return false;
        const std::string_view record(reinterpret_cast<const char *>(p) + i + 1, at + len - 1 - (i + 1));
        const size_t eq = record.find('=');
        if (eq == std::string_view::npos)
            return false;
        const std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key.substr(0, 10) == "GNU.sparse"sv) {
            pax->sparse = true;
        } else if (key == "size"sv) {
            uint64_t v = 0;
            if (value.empty() || value.size() > 19)
                return false;
            for (const char c : value) {
                if (c < '0' || c > '9')
                    return false;
                v = v * 10 + unsigned(c - '0');
            }
            pax->size = v;
        } else if (key == "path"sv) {
            pax->path = value;
        }
        at += len;
    }
    return true;
}

} // namespace

std::optional<TarTotals> scanTar(const uint8_t *data, size_t size)
{
    TarTotals totals;
    Pax pax; // from an extended header, for the entry after it
    std::optional<std::string_view> longName; // from a GNU long name, likewise
    LastSizes sizes;
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < kBlock)
            return std::nullopt; // a header cut short
        const uint8_t *h = data + pos;
        static constexpr uint8_t kZeros[kBlock] = {};
        if (std::memcmp(h, kZeros, kBlock) == 0)
            break; // the end
        if (!checksumFits(h))
            return std::nullopt;
        const std::optional<uint64_t> field = number(h + 124, 12);
        if (!field)
            return std::nullopt;
        const char type = char(h[156]);
        const bool meta = type == 'x' || type == 'g' || type == 'L' || type == 'K';
        // what follows the header: for an entry, the extended header's size wins over its own field
        const uint64_t stored = !meta && pax.size ? *pax.size : *field;
        if (stored > size - pos - kBlock)
            return std::nullopt; // cut short, or the size lies
        const uint8_t *body = h + kBlock;
        pos += kBlock + (stored + kBlock - 1) / kBlock * kBlock;
        if (pos > size)
            pos = size; // the last entry's padding is missing: the archive ends with it
        switch (type) {
        case 'x':
            if (!readPax(body, stored, &pax) || pax.sparse)
                return std::nullopt;
            continue;
        case 'g': {
            Pax global;
            // a size or sparse map for every entry that follows is better left to libarchive
            if (!readPax(body, stored, &global) || global.sparse || global.size)
                return std::nullopt;
            continue;
        }
        case 'L':
            longName = nameField(body, stored);
            continue;
        case 'K':
            continue;
        case '0':
        case '\0':
        case '7':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
            break;
        default:
            return std::nullopt; // sparse files, volume labels, dump folders and the like
        }
        const bool regular = type == '0' || type == '\0' || type == '7';
        if (!regular && stored != 0)
            return std::nullopt; // data behind a link or a folder: whether it counts is libarchive's to say
        std::string name;
        if (pax.path || longName) {
            name = pax.path ? *pax.path : *longName;
        } else {
            // ustar keeps the start of a long name in a field of its own
            if (std::memcmp(h + 257, "ustar", 5) == 0 && h[345] != 0)
                (name = nameField(h + 345, 155)) += '/';
            name += nameField(h, 100);
        }
        const bool folder = type == '5' || (regular && !name.empty() && name.back() == '/');
        if (!folder) {
            ++totals.entries;
            sizes.add(std::move(name), regular ? stored : 0);
        }
        pax = Pax();
        longName.reset();
    }
    totals.bytes = sizes.total();
    return totals;
}

void LastSizes::add(std::string name, uint64_t bytes)
{
    const auto [it, added] = m_sizes.try_emplace(std::move(name), bytes);
    if (!added) {
        m_total -= it->second;
        it->second = bytes;
    }
    m_total += bytes;
}

} // namespace pkunzip
