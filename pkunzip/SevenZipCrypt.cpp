#include "SevenZipCrypt.h"

#include "SafeWrite.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pkunzip {

namespace {

// The 7z header's property ids
enum : uint8_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0a,
    kFolder = 0x0b,
    kCodersUnpackSize = 0x0c,
    kNumUnpackStream = 0x0d,
    kEmptyStream = 0x0e,
    kEmptyFile = 0x0f,
    kAnti = 0x10,
    kName = 0x11,
    kCTime = 0x12,
    kATime = 0x13,
    kMTime = 0x14,
    kWinAttributes = 0x15,
    kStartPos = 0x18,
    kDummy = 0x19,
    kEncodedHeader = 0x17,
};

constexpr size_t kSignatureSize = 32;
constexpr uint8_t kSignature[6] = { '7', 'z', 0xbc, 0xaf, 0x27, 0x1c };
const std::string kAesId("\x06\xf1\x07\x01", 4);
const std::string kLzmaId("\x03\x01\x01", 3);
const std::string kLzma2Id("\x21", 1);
const std::string kCopyId("\x00", 1);
const std::string kBzip2Id("\x04\x02\x02", 3);
const std::string kDeflateId("\x04\x01\x08", 3);

// Bounds on what a header may declare: far beyond what 7-Zip writes, small enough to be harmless.
constexpr uint64_t kMaxCoders = 32; // in a folder, and streams of a folder
constexpr uint64_t kMaxProps = 1u << 16;
constexpr uint64_t kMaxHeader = uint64_t(512) << 20; // a decoded list of files
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kCheckCrc = false; // so that the fuzzer's changes to a list of files reach its reading
#else
constexpr bool kCheckCrc = true;
#endif
constexpr uint64_t kMaxSize = uint64_t(1) << 62; // of the archive as libarchive sees it
constexpr unsigned kMaxCycles = 24; // 2^24 rounds of SHA-256 for a key, as 7-Zip allows
constexpr unsigned kDirectKey = 0x3f; // the key is the salt and the password themselves
constexpr size_t kCandidates = 4; // folders tried before a password is called wrong
constexpr uint64_t kEnoughDecoded = 16u << 20; // of a file that would have failed to decode with a wrong key

struct Bad { };
struct Stopped { }; // the expansion was cancelled while a key was being made

uint32_t crc32Of(const uint8_t *p, size_t n)
{
    uLong c = crc32(0, nullptr, 0);
    while (n > 0) {
        const uInt take = uInt(std::min<size_t>(n, 1u << 30));
        c = crc32(c, p, take);
        p += take;
        n -= take;
    }
    return uint32_t(c);
}

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const uint8_t *p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

// Reads a header, every read checked against its end.
class In {
public:
    In(const uint8_t *p, size_t n)
        : m_p(p)
        , m_n(n)
    {
    }
    size_t pos() const { return m_pos; }
    size_t left() const { return m_n - m_pos; }
    uint8_t byte()
    {
        if (m_pos >= m_n)
            throw Bad();
        return m_p[m_pos++];
    }
    const uint8_t *bytes(uint64_t n)
    {
        if (n > left())
            throw Bad();
        const uint8_t *p = m_p + m_pos;
        m_pos += size_t(n);
        return p;
    }
    uint64_t number()
    {
        const uint8_t first = byte();
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            const uint8_t mask = uint8_t(0x80 >> i);
            if ((first & mask) == 0)
                return value | (uint64_t(first & (mask - 1)) << (8 * i));
            value |= uint64_t(byte()) << (8 * i);
        }
        return value;
    }
    // A count of things each at least one byte long in what is left, or at most limit.
    uint64_t count(uint64_t limit = UINT64_MAX)
    {
        const uint64_t n = number();
        if (n > left() || n > limit)
            throw Bad();
        return n;
    }
    std::vector<bool> bits(uint64_t n)
    {
        std::vector<bool> v(static_cast<size_t>(n));
        uint8_t b = 0;
        for (uint64_t i = 0; i < n; ++i) {
            if (i % 8 == 0)
                b = byte();
            v[size_t(i)] = (b & (0x80 >> (i % 8))) != 0;
        }
        return v;
    }
    // Digests of n things: which are defined, their CRCs skipped.
    std::vector<bool> digests(uint64_t n)
    {
        if (n > m_n)
            throw Bad();
        std::vector<bool> defined = byte() ? std::vector<bool>(size_t(n), true) : bits(n);
        bytes(4 * uint64_t(std::count(defined.begin(), defined.end(), true)));
        return defined;
    }

private:
    const uint8_t *m_p;
    size_t m_n;
    size_t m_pos = 0;
};

void putNumber(std::string &out, uint64_t v)
{
    int extra = 0;
    while (extra < 8 && v >= (uint64_t(1) << (7 * (extra + 1))))
        ++extra;
    const uint8_t high = extra == 8 ? 0 : uint8_t(v >> (8 * extra));
    out += char(uint8_t(0xff00 >> extra) | high);
    for (int i = 0; i < extra; ++i)
        out += char(uint8_t(v >> (8 * i)));
}

void putBits(std::string &out, const std::vector<bool> &v)
{
    for (size_t i = 0; i < v.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = i; k < std::min(v.size(), i + 8); ++k)
            b |= v[k] ? uint8_t(0x80 >> (k - i)) : 0;
        out += char(b);
    }
}

// The anti-items of a list of files (p: from its start to the header's end), by their place in it.
// 7-Zip's update archives hold them for the files deleted since the archive they update: they carry no
// data, and expanding one deletes nothing.
std::vector<bool> antiItems(const uint8_t *p, size_t n)
{
    In in(p, n);
    if (in.byte() != kFilesInfo)
        return {};
    const uint64_t files = in.count();
    std::vector<bool> empty(size_t(files), false), anti;
    for (uint64_t type; (type = in.number()) != kEnd;) {
        const uint64_t size = in.count();
        In prop(in.bytes(size), size_t(size));
        if (type == kEmptyStream)
            empty = prop.bits(files);
        else if (type == kAnti)
            anti = prop.bits(uint64_t(std::count(empty.begin(), empty.end(), true)));
    }
    std::vector<bool> items(size_t(files), false);
    for (size_t k = 0, e = 0; k < items.size() && e < anti.size(); ++k)
        if (empty[k])
            items[k] = anti[e++];
    if (std::find(items.begin(), items.end(), true) == items.end())
        return {};
    return items;
}

// The same list without the anti-items: libarchive takes an archive with them for a damaged one.
// Throws Bad for a property not known here.
std::string withoutAnti(const uint8_t *p, size_t n, const std::vector<bool> &anti)
{
    In in(p, n);
    in.byte(); // kFilesInfo
    const uint64_t files = in.count();
    const auto kept = [&](const std::vector<bool> &of) {
        std::vector<bool> v;
        for (size_t k = 0; k < of.size() && k < anti.size(); ++k)
            if (!anti[k])
                v.push_back(of[k]);
        return v;
    };
    std::vector<bool> empty(size_t(files), false);
    std::string out(1, char(kFilesInfo));
    putNumber(out, uint64_t(std::count(anti.begin(), anti.end(), false)));
    const auto put = [&](uint64_t type, const std::string &data) {
        putNumber(out, type);
        putNumber(out, data.size());
        out += data;
    };
    for (uint64_t type; (type = in.number()) != kEnd;) {
        const uint64_t size = in.count();
        const uint8_t *bytes = in.bytes(size);
        In prop(bytes, size_t(size));
        std::string data;
        switch (type) {
        case kEmptyStream:
            empty = prop.bits(files);
            if (const std::vector<bool> v = kept(empty); std::find(v.begin(), v.end(), true) != v.end()) {
                putBits(data, v);
                put(type, data);
            }
            break;
        case kEmptyFile: { // of the empty ones
            const std::vector<bool> bits = prop.bits(uint64_t(std::count(empty.begin(), empty.end(), true)));
            std::vector<bool> v;
            for (size_t k = 0, e = 0; k < empty.size(); ++k) {
                if (!empty[k])
                    continue;
                const bool bit = e < bits.size() && bits[e];
                ++e;
                if (!anti[k])
                    v.push_back(bit);
            }
            if (std::find(v.begin(), v.end(), true) != v.end()) {
                putBits(data, v);
                put(type, data);
            }
            break;
        }
        case kAnti:
        case kDummy:
            break;
        case kName: {
            if (prop.byte() != 0)
                throw Bad(); // kept elsewhere: never written by 7-Zip
            data += char(0);
            for (size_t k = 0; k < size_t(files); ++k) { // each in UTF-16, ending in a 0
                const size_t from = prop.pos();
                while ((prop.byte() | prop.byte()) != 0) { }
                if (!anti[k])
                    data.append(reinterpret_cast<const char *>(bytes) + from, prop.pos() - from);
            }
            put(type, data);
            break;
        }
        case kCTime:
        case kATime:
        case kMTime:
        case kWinAttributes:
        case kStartPos: {
            const size_t width = type == kWinAttributes ? 4 : 8;
            const std::vector<bool> defined = prop.byte() ? std::vector<bool>(size_t(files), true) : prop.bits(files);
            if (prop.byte() != 0)
                throw Bad(); // kept elsewhere
            const std::vector<bool> v = kept(defined);
            const bool all = std::find(v.begin(), v.end(), false) == v.end();
            data += char(all ? 1 : 0);
            if (!all)
                putBits(data, v);
            data += char(0);
            for (size_t k = 0; k < defined.size(); ++k)
                if (defined[k]) {
                    const uint8_t *value = prop.bytes(width);
                    if (!anti[k])
                        data.append(reinterpret_cast<const char *>(value), width);
                }
            put(type, data);
            break;
        }
        default:
            throw Bad();
        }
    }
    out += char(kEnd);
    out.append(reinterpret_cast<const char *>(p) + in.pos(), n - in.pos());
    return out;
}

struct Coder {
    std::string id;
    uint64_t ins = 1, outs = 1; // packed side, unpacked side
    std::string props;
};

struct Folder {
    std::vector<Coder> coders;
    std::vector<std::pair<uint64_t, uint64_t>> binds; // (in stream, out stream)
    std::vector<uint64_t> packed; // in streams fed by the archive's packed streams, in order
    std::vector<uint64_t> sizes; // of every out stream
    uint64_t ins = 0, outs = 0;

    bool encrypted() const
    {
        return std::any_of(coders.begin(), coders.end(), [](const Coder &c) { return c.id == kAesId; });
    }
    // Whether libarchive decodes every coder left once the AES coders are gone: else a file that does not
    // decode says nothing about the password.
    bool decodable() const
    {
        static const std::string known[] = { kCopyId, kLzmaId, kLzma2Id, kBzip2Id, kDeflateId,
            std::string("\x03\x04\x01", 3), // PPMd
            std::string("\x03", 1), // Delta
            std::string("\x03\x03\x01\x03", 4), std::string("\x03\x03\x01\x1b", 4), // x86 BCJ, BCJ2
            std::string("\x03\x03\x02\x05", 4), std::string("\x03\x03\x04\x01", 4), // PowerPC, IA-64
            std::string("\x03\x03\x05\x01", 4), std::string("\x03\x03\x07\x01", 4), // ARM, ARM Thumb
            std::string("\x03\x03\x08\x05", 4) }; // SPARC
        return std::all_of(coders.begin(), coders.end(), [](const Coder &c) {
            return std::find(std::begin(known), std::end(known), c.id) != std::end(known);
        });
    }
    // Whether decoding fails soon on data decrypted with a wrong key (it does for these methods; Copy and
    // PPMd go on, and only the CRC at the end of a file tells).
    bool failsSoonOnNoise() const
    {
        return std::any_of(coders.begin(), coders.end(), [](const Coder &c) {
            return c.id == kLzmaId || c.id == kLzma2Id || c.id == kBzip2Id || c.id == kDeflateId;
        });
    }
    uint64_t firstIn(size_t coder) const
    {
        uint64_t n = 0;
        for (size_t k = 0; k < coder; ++k)
            n += coders[k].ins;
        return n;
    }
    uint64_t firstOut(size_t coder) const
    {
        uint64_t n = 0;
        for (size_t k = 0; k < coder; ++k)
            n += coders[k].outs;
        return n;
    }
    // The out stream that is the folder's result: the one no coder reads.
    uint64_t mainOut() const
    {
        for (uint64_t o = 0; o < outs; ++o)
            if (std::none_of(binds.begin(), binds.end(), [&](const auto &b) { return b.second == o; }))
                return o;
        throw Bad();
    }
};

Folder readFolder(In &in)
{
    Folder f;
    const uint64_t n = in.count(kMaxCoders);
    if (n == 0)
        throw Bad();
    for (uint64_t k = 0; k < n; ++k) {
        Coder c;
        const uint8_t flags = in.byte();
        if (flags & 0xc0) // alternative methods: never written
            throw Bad();
        const uint8_t *id = in.bytes(flags & 0x0f);
        c.id.assign(reinterpret_cast<const char *>(id), flags & 0x0f);
        if (flags & 0x10) {
            c.ins = in.count(kMaxCoders);
            c.outs = in.count(kMaxCoders);
        }
        if (flags & 0x20) {
            const uint64_t size = in.count(kMaxProps);
            c.props.assign(reinterpret_cast<const char *>(in.bytes(size)), size_t(size));
        }
        f.ins += c.ins;
        f.outs += c.outs;
        f.coders.push_back(std::move(c));
    }
    if (f.outs == 0 || f.ins > kMaxCoders || f.outs > kMaxCoders || f.ins < f.outs - 1)
        throw Bad();
    for (uint64_t k = 0; k + 1 < f.outs; ++k) {
        const uint64_t i = in.number(), o = in.number();
        if (i >= f.ins || o >= f.outs)
            throw Bad();
        f.binds.emplace_back(i, o);
    }
    const uint64_t packed = f.ins - f.binds.size();
    if (packed == 0)
        throw Bad();
    if (packed == 1) {
        for (uint64_t i = 0; i < f.ins && f.packed.empty(); ++i)
            if (std::none_of(f.binds.begin(), f.binds.end(), [&](const auto &b) { return b.first == i; }))
                f.packed.push_back(i);
        if (f.packed.empty())
            throw Bad();
    } else {
        for (uint64_t k = 0; k < packed; ++k) {
            const uint64_t i = in.number();
            if (i >= f.ins)
                throw Bad();
            f.packed.push_back(i);
        }
    }
    return f;
}

void writeFolder(std::string &out, const Folder &f)
{
    putNumber(out, f.coders.size());
    for (const Coder &c : f.coders) {
        const bool complex = c.ins != 1 || c.outs != 1;
        out += char(uint8_t(c.id.size() | (complex ? 0x10 : 0) | (c.props.empty() ? 0 : 0x20)));
        out += c.id;
        if (complex) {
            putNumber(out, c.ins);
            putNumber(out, c.outs);
        }
        if (!c.props.empty()) {
            putNumber(out, c.props.size());
            out += c.props;
        }
    }
    for (const auto &[i, o] : f.binds) {
        putNumber(out, i);
        putNumber(out, o);
    }
    if (f.packed.size() > 1)
        for (uint64_t i : f.packed)
            putNumber(out, i);
}

struct Streams {
    uint64_t packPos = 0;
    std::vector<uint64_t> packSizes;
    std::vector<Folder> folders;
    std::vector<bool> folderCrc; // which folders have a CRC
    std::string folderCrcs; // their digests as the header has them, from the kCrc id on
    std::string subStreams; // as the header has it, from its id to its end
    std::vector<uint64_t> counts; // of files in each folder
};

Streams readStreams(In &in, const uint8_t *base)
{
    Streams s;
    uint8_t id = in.byte();
    if (id == kPackInfo) {
        s.packPos = in.number();
        const uint64_t n = in.count();
        s.packSizes.assign(size_t(n), 0);
        while ((id = in.byte()) != kEnd) {
            if (id == kSize)
                for (uint64_t &size : s.packSizes)
                    size = in.number();
            else if (id == kCrc)
                in.digests(n);
            else
                throw Bad();
        }
        id = in.byte();
    }
    if (id == kUnpackInfo) {
        if (in.byte() != kFolder)
            throw Bad();
        const uint64_t n = in.count();
        if (in.byte() != 0) // folders kept elsewhere: never written
            throw Bad();
        for (uint64_t k = 0; k < n; ++k)
            s.folders.push_back(readFolder(in));
        if (in.byte() != kCodersUnpackSize)
            throw Bad();
        for (Folder &f : s.folders)
            for (uint64_t k = 0; k < f.outs; ++k)
                f.sizes.push_back(in.number());
        s.folderCrc.assign(size_t(n), false);
        while ((id = in.byte()) != kEnd) {
            if (id != kCrc)
                throw Bad();
            const size_t start = in.pos() - 1;
            s.folderCrc = in.digests(n);
            s.folderCrcs.assign(reinterpret_cast<const char *>(base + start), in.pos() - start);
        }
        id = in.byte();
    }
    s.counts.assign(s.folders.size(), 1);
    if (id == kSubStreamsInfo) {
        const size_t start = in.pos() - 1;
        std::vector<uint64_t> &counts = s.counts;
        while ((id = in.byte()) != kEnd) {
            if (id == kNumUnpackStream) {
                for (uint64_t &c : counts)
                    c = in.count();
            } else if (id == kSize) {
                for (uint64_t c : counts)
                    for (uint64_t k = 1; k < c; ++k)
                        in.number();
            } else if (id == kCrc) {
                uint64_t unknown = 0;
                for (size_t f = 0; f < counts.size(); ++f)
                    unknown += counts[f] == 1 && s.folderCrc[f] ? 0 : counts[f];
                in.digests(unknown);
            } else {
                in.bytes(in.number());
            }
        }
        s.subStreams.assign(reinterpret_cast<const char *>(base + start), in.pos() - start);
        id = in.byte();
    }
    if (id != kEnd)
        throw Bad();
    return s;
}

// A name as the list of files has it (UTF-16LE), in UTF-8.
std::string utf8(const uint8_t *p, size_t units)
{
    std::string out;
    for (size_t k = 0; k < units; ++k) {
        uint32_t u = uint32_t(p[2 * k]) | uint32_t(p[2 * k + 1]) << 8;
        if (u >= 0xd800 && u < 0xdc00 && k + 1 < units) {
            const uint32_t low = uint32_t(p[2 * k + 2]) | uint32_t(p[2 * k + 3]) << 8;
            if (low >= 0xdc00 && low < 0xe000) {
                u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
                ++k;
            }
        }
        if (u >= 0xd800 && u < 0xe000)
            u = 0xfffd;
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xc0 | u >> 6);
            out += char(0x80 | (u & 0x3f));
        } else if (u < 0x10000) {
            out += char(0xe0 | u >> 12);
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        } else {
            out += char(0xf0 | u >> 18);
            out += char(0x80 | ((u >> 12) & 0x3f));
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        }
    }
    return out;
}

// The password as 7-Zip hashes it: UTF-16LE.
std::string utf16le(const std::string &utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t c = uint8_t(utf8[i]);
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t u = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
        bool ok = len > 0 && i + size_t(len) <= utf8.size();
        for (int k = 1; ok && k < len; ++k) {
            const uint8_t b = uint8_t(utf8[i + size_t(k)]);
            ok = (b & 0xc0) == 0x80;
            u = u << 6 | (b & 0x3f);
        }
        if (!ok) {
            u = 0xfffd;
            i += 1;
        } else {
            i += size_t(len);
        }
        const auto unit = [&](uint32_t v) {
            out += char(v & 0xff);
            out += char(v >> 8);
        };
        if (u >= 0x10000) {
            unit(0xd800 + ((u - 0x10000) >> 10));
            unit(0xdc00 + ((u - 0x10000) & 0x3ff));
        } else {
            unit(u);
        }
    }
    return out;
}

// An AES coder's properties: rounds of hashing, salt and initial vector.
struct AesProps {
    unsigned cycles = 0;
    std::string salt;
    uint8_t iv[16] = {};
};

AesProps aesProps(const std::string &p)
{
    AesProps a;
    if (p.empty())
        throw Bad();
    const uint8_t b0 = uint8_t(p[0]);
    a.cycles = b0 & 0x3f;
    if (a.cycles > kMaxCycles && a.cycles != kDirectKey)
        throw Bad();
    if ((b0 & 0xc0) == 0)
        return a;
    if (p.size() < 2)
        throw Bad();
    const uint8_t b1 = uint8_t(p[1]);
    const size_t saltSize = ((b0 >> 7) & 1) + (b1 >> 4);
    const size_t ivSize = ((b0 >> 6) & 1) + (b1 & 0x0f);
    if (p.size() != 2 + saltSize + ivSize)
        throw Bad();
    a.salt = p.substr(2, saltSize);
    std::memcpy(a.iv, p.data() + 2 + saltSize, ivSize);
    return a;
}

using Key = std::array<uint8_t, 32>;

Key hashKey(const AesProps &a, const std::string &password16, const std::atomic<bool> *stop)
{
    Key key {};
    if (a.cycles == kDirectKey) {
        const std::string both = (a.salt + password16).substr(0, key.size());
        std::memcpy(key.data(), both.data(), both.size());
        return key;
    }
    // salt, password and a 64-bit counter, hashed 2^cycles times in one running hash
    std::string round = a.salt + password16 + std::string(8, '\0');
    uint8_t *counter = reinterpret_cast<uint8_t *>(round.data()) + round.size() - 8;
    sha256_ctx hash;
    sha256_init(&hash);
    for (uint64_t i = 0, n = uint64_t(1) << a.cycles; i < n; ++i) {
        if ((i & 0xfff) == 0 && stop && stop->load(std::memory_order_relaxed))
            throw Stopped();
        sha256_update(&hash, round.size(), reinterpret_cast<const uint8_t *>(round.data()));
        for (int k = 0; k < 8 && ++counter[k] == 0; ++k) { }
    }
    sha256_digest(&hash, key.size(), key.data());
    return key;
}

// Keys are slow to make on purpose, and the same archive is often opened more than once in a run
// (tested, then expanded; listed, then expanded): the last few are kept.
Key deriveKey(const AesProps &a, const std::string &password16, const std::atomic<bool> *stop)
{
    struct Known {
        unsigned cycles;
        std::string salt, password16;
        Key key;
    };
    static std::mutex mutex;
    static std::vector<Known> known;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const Known &k : known)
            if (k.cycles == a.cycles && k.salt == a.salt && k.password16 == password16)
                return k.key;
    }
    const Key key = hashKey(a, password16, stop);
    const std::lock_guard<std::mutex> lock(mutex);
    if (known.size() >= 4)
        known.erase(known.begin());
    known.push_back({ a.cycles, a.salt, password16, key });
    return key;
}

constexpr int kZeros = -2;
const uint8_t kZeroBlock[1u << 16] = {};

// What the reader sees: pieces of the archive (decrypted or as they are) and of memory, one after the other.
struct Piece {
    uint64_t start = 0, size = 0; // in what the reader sees
    const uint8_t *memory = nullptr; // the piece is in memory here, else in the archive:
    uint64_t from = 0; // where in the archive
    int key = -1; // AES-decrypted with keys[key] and iv, else as it is, or zeros (kZeros)
    uint8_t iv[16] = {};
};

} // namespace

struct SevenZipLock::Impl {
    const uint8_t *map;
    size_t mapSize;
    bool locked = false, namesLocked = false, ready = false;
    std::string firstName;
    long firstIndex = -1; // of the first protected file among the entries libarchive gives
    std::vector<long> candidates; // the first file of each of the first few protected folders
    std::vector<bool> lockedFiles; // which files are protected, by their place among the entries
    std::vector<long> folderOf; // the folder of each protected file, by its place among the entries
    std::vector<std::string> candidateNames; // of the candidates
    // The protected folders (among the candidates') whose first file decoded, with the password (UTF-16)
    // it decoded with: 7-Zip lets each folder have its own.
    std::map<long, std::string> settled;
    bool skipping = false; // the protected files are to be skipped: read as zeros
    std::vector<bool> anti; // the anti-items, by their place in the list of files: left out
    std::unordered_map<long, uint64_t> earlyTimes; // times before 1970, by the entry's place
    std::string why;

    // The archive's header: the one in the file, and the decoded list of files
    uint64_t headerOffset = 0, headerSize = 0;
    std::vector<uint8_t> header;

    const std::atomic<bool> *stop; // set when the expansion is cancelled

    // The unlocked archive. A key is made when its data is first read: making one takes long on
    // purpose, and an archive may give each folder its own.
    struct LazyKey {
        AesProps props;
        std::string password16;
        std::optional<Key> key;
    };
    mutable std::vector<LazyKey> keys;
    mutable std::mutex keysMutex;
    std::vector<uint8_t> signature, plainHeader;
    std::vector<Piece> pieces;
    uint64_t size = 0;

    Impl(const uint8_t *p, size_t n, const std::atomic<bool> *cancel)
        : map(p)
        , mapSize(n)
        , stop(cancel)
    {
    }

    // The encoded header's folder, decoded: a chain of AES, LZMA, LZMA2 and Copy coders over one packed
    // stream. Throws Bad when the data does not decode or fails its CRC.
    std::vector<uint8_t> decodeFolder(const Streams &s, const std::string &password16)
    {
        if (s.folders.size() != 1 || s.packSizes.size() != 1)
            throw Bad();
        const Folder &f = s.folders[0];
        if (f.packed.size() != 1 || f.ins != f.outs || f.coders.size() != f.ins)
            throw Bad();
        const uint64_t at = kSignatureSize + s.packPos;
        if (s.packPos > mapSize || at > mapSize || s.packSizes[0] > mapSize - at || s.packSizes[0] > kMaxHeader)
            throw Bad();
        std::vector<uint8_t> data(map + at, map + at + s.packSizes[0]);
        uint64_t in = f.packed[0];
        for (size_t step = 0; step < f.coders.size(); ++step) {
            const size_t c = size_t(in); // simple coders only: in stream k belongs to coder k
            const Coder &coder = f.coders[c];
            const uint64_t outSize = f.sizes[c];
            if (outSize > kMaxHeader)
                throw Bad();
            std::vector<uint8_t> out;
            if (coder.id == kAesId) {
                const AesProps a = aesProps(coder.props);
                if (data.size() % 16 != 0 || outSize > data.size())
                    throw Bad();
                const Key key = deriveKey(a, password16, stop);
                aes256_ctx aes;
                aes256_set_decrypt_key(&aes, key.data());
                out.resize(data.size());
                uint8_t iv[16];
                std::memcpy(iv, a.iv, 16);
                cbc_decrypt(&aes, reinterpret_cast<nettle_cipher_func *>(aes256_decrypt), 16, iv, data.size(),
                    out.data(), data.data());
                out.resize(size_t(outSize));
            } else if (coder.id == kLzmaId || coder.id == kLzma2Id) {
                lzma_filter filters[2] = { { coder.id == kLzmaId ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr },
                    { LZMA_VLI_UNKNOWN, nullptr } };
                if (lzma_properties_decode(&filters[0], nullptr,
                        reinterpret_cast<const uint8_t *>(coder.props.data()), coder.props.size())
                    != LZMA_OK)
                    throw Bad();
                // the dictionary never needs to be larger than what it decodes
                auto *options = static_cast<lzma_options_lzma *>(filters[0].options);
                options->dict_size = uint32_t(std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(outSize, options->dict_size)));
                lzma_stream z = LZMA_STREAM_INIT;
                const lzma_ret init = lzma_raw_decoder(&z, filters);
                free(filters[0].options);
                if (init != LZMA_OK)
                    throw Bad();
                // the buffer grows with what really comes out, not with what the header claims
                z.next_in = data.data();
                z.avail_in = data.size();
                lzma_ret r = LZMA_OK;
                size_t made = 0;
                while (made < outSize && r == LZMA_OK) {
                    if (made == out.size())
                        out.resize(size_t(std::min<uint64_t>(outSize, std::max<uint64_t>(uint64_t(64) << 10, 2 * made))));
                    z.next_out = out.data() + made;
                    z.avail_out = out.size() - made;
                    r = lzma_code(&z, LZMA_FINISH);
                    made = out.size() - z.avail_out;
                }
                const bool full = made == outSize;
                lzma_end(&z);
                if (!full || (r != LZMA_OK && r != LZMA_STREAM_END))
                    throw Bad();
            } else if (coder.id == kCopyId) {
                if (outSize != data.size())
                    throw Bad();
                out = std::move(data);
            } else {
                throw Bad();
            }
            data = std::move(out);
            const auto next = std::find_if(f.binds.begin(), f.binds.end(), [&](const auto &b) { return b.second == c; });
            if (next == f.binds.end())
                break;
            in = next->first;
        }
        if (data.size() != f.sizes[size_t(f.mainOut())])
            throw Bad();
        if (kCheckCrc && s.folderCrc.at(0) && crc32Of(data.data(), data.size()) != le32(reinterpret_cast<const uint8_t *>(s.folderCrcs.data()) + s.folderCrcs.size() - 4))
            throw Bad();
        return data;
    }

    // The list of files as the archive says where it is; false when it is not a 7z that can be read here.
    bool readSignature()
    {
        if (mapSize < kSignatureSize || std::memcmp(map, kSignature, 6) != 0)
            return false;
        if (kCheckCrc && crc32Of(map + 12, 20) != le32(map + 8))
            return false;
        headerOffset = le64(map + 12);
        headerSize = le64(map + 20);
        const uint64_t room = mapSize - kSignatureSize;
        if (headerOffset > room || headerSize > room - headerOffset || headerSize == 0)
            return false;
        const uint8_t *h = map + kSignatureSize + headerOffset;
        if (kCheckCrc && crc32Of(h, size_t(headerSize)) != le32(map + 28))
            return false;
        header.assign(h, h + headerSize);
        return true;
    }

    // Whether the header is encoded with a password (the first step of the chain is AES, or any is).
    void inspect()
    {
        if (!readSignature())
            return;
        try {
            In in(header.data(), header.size());
            if (in.byte() == kEncodedHeader) {
                const Streams s = readStreams(in, header.data());
                if (s.folders.size() == 1 && s.folders[0].encrypted()) {
                    locked = namesLocked = true;
                    return;
                }
                header = decodeFolder(s, std::string());
            }
            Streams main;
            if (!readHeader(&main))
                return;
            findFirstLocked(main);
            locked = firstIndex >= 0;
            if (!locked && !anti.empty()) { // read without its anti-items
                build(nullptr);
                ready = true;
            }
        } catch (const Bad &) {
            locked = false; // libarchive reports what it makes of it
        } catch (const Stopped &) {
            locked = false;
        }
    }

    // The decoded header, parsed up to its list of files; the pieces around that.
    size_t propsStart = 0, propsEnd = 0, filesStart = 0;
    bool readHeader(Streams *main)
    {
        In in(header.data(), header.size());
        if (in.byte() != kHeader)
            throw Bad();
        uint8_t id = in.byte();
        propsStart = propsEnd = in.pos() - 1;
        if (id == kArchiveProperties) {
            while (in.byte() != 0)
                in.bytes(in.number());
            propsEnd = in.pos();
            id = in.byte();
        }
        if (id == kAdditionalStreamsInfo)
            return false; // never written by 7-Zip: left to libarchive
        if (id == kMainStreamsInfo) {
            *main = readStreams(in, header.data());
            id = in.byte();
        }
        if (id != kFilesInfo && id != kEnd)
            throw Bad();
        filesStart = in.pos() - 1;
        return true;
    }

    // The first file whose data is encrypted, from the list of files (the entry libarchive gives at the
    // same place): to ask for the password with its name, and to check the password on it.
    void findFirstLocked(const Streams &s)
    {
        anti = antiItems(header.data() + filesStart, header.size() - filesStart);
        In in(header.data() + filesStart, header.size() - filesStart);
        if (in.byte() != kFilesInfo)
            return;
        const uint64_t n = in.count();
        std::vector<bool> empty(size_t(n), false), timed;
        const uint8_t *names = nullptr, *times = nullptr;
        size_t namesSize = 0;
        for (uint64_t type; (type = in.number()) != kEnd;) {
            const uint64_t size = in.count();
            In prop(in.bytes(size), size_t(size));
            if (type == kEmptyStream) {
                empty = prop.bits(n);
            } else if (type == kName && size > 0 && prop.byte() == 0) {
                namesSize = prop.left();
                names = prop.bytes(namesSize);
            } else if (type == kMTime) {
                timed = prop.byte() ? std::vector<bool>(size_t(n), true) : prop.bits(n);
                if (prop.byte() == 0)
                    times = prop.bytes(8 * uint64_t(std::count(timed.begin(), timed.end(), true)));
            }
        }
        earlyTimes.clear();
        constexpr uint64_t k1970 = 116444736000000000ull; // in 100 ns steps since 1601
        size_t time = 0;
        size_t folder = 0, name = 0;
        uint64_t inFolder = 0;
        long entry = -1; // the anti-items are left out
        for (uint64_t k = 0; k < n; ++k) {
            size_t end = name;
            while (names && end + 1 < namesSize && (names[end] | names[end + 1]) != 0)
                end += 2;
            const std::string thisName = names ? utf8(names + name, (end - name) / 2) : std::string();
            name = end + 2;
            entry += !(k < anti.size() && anti[size_t(k)]);
            if (times && timed[size_t(k)]) {
                if (const uint64_t t = le64(times + 8 * time++); t < k1970)
                    earlyTimes[entry] = t;
            }
            if (empty[size_t(k)])
                continue;
            while (folder < s.counts.size() && inFolder >= s.counts[folder]) {
                ++folder;
                inFolder = 0;
            }
            if (folder >= s.counts.size())
                return;
            if (s.folders[folder].encrypted()) {
                if (firstIndex < 0) {
                    firstIndex = entry;
                    firstName = thisName;
                    lockedFiles.resize(size_t(n));
                    folderOf.assign(size_t(n), -1);
                }
                lockedFiles[size_t(entry)] = true;
                folderOf[size_t(entry)] = long(folder);
                if (inFolder == 0 && candidates.size() < kCandidates) {
                    candidates.push_back(entry);
                    candidateNames.push_back(thisName);
                }
            }
            ++inFolder;
        }
    }

    // The key for a coder's salt and rounds, derived once for all the coders that share them.
    int keyFor(const AesProps &a, const std::string &password16, std::map<std::string, int> &known)
    {
        const auto [it, fresh] = known.emplace(std::to_string(a.cycles) + ":" + std::to_string(a.salt.size()) + ":"
                + a.salt + password16, int(keys.size()));
        if (fresh)
            keys.push_back({ a, password16, std::nullopt });
        return it->second;
    }

    // Throws Stopped when cancelled first.
    Key keyAt(size_t k) const
    {
        const std::lock_guard<std::mutex> lock(keysMutex);
        LazyKey &lazy = keys.at(k);
        if (!lazy.key)
            lazy.key = deriveKey(lazy.props, lazy.password16, stop);
        return *lazy.key;
    }

    // Builds the unlocked archive for a password; throws Bad when the header cannot be decoded with it.
    // Without a password, each protected folder becomes one of zeros, never to be written but stepped
    // over, so that libarchive goes on to the files after it.
    void build(const std::string *password)
    {
        const std::string password16 = password ? utf16le(*password) : std::string();
        keys.clear();
        pieces.clear();
        std::map<std::string, int> known;
        if (!readSignature())
            throw Bad();
        In outer(header.data(), header.size());
        if (outer.byte() == kEncodedHeader)
            header = decodeFolder(readStreams(outer, header.data()), password16);
        headerDecoded = true;
        Streams s;
        if (!readHeader(&s))
            throw Bad();
        anti = antiItems(header.data() + filesStart, header.size() - filesStart);
        if (namesLocked) {
            // which files are protected could not be known before
            candidates.clear();
            candidateNames.clear();
            lockedFiles.clear();
            folderOf.clear();
            firstIndex = -1;
            findFirstLocked(s);
        }
        // Every AES coder goes: the packed stream that fed it feeds what read its output, decrypted.
        if (s.packPos > mapSize)
            throw Bad();
        std::vector<Piece> streams; // the packed streams as libarchive is to see them
        uint64_t from = kSignatureSize + s.packPos;
        size_t firstStream = 0;
        failsSoon = true;
        checkable = true;
        for (size_t folder = 0; folder < s.folders.size(); ++folder) {
            Folder &f = s.folders[folder];
            const bool encrypted = f.encrypted();
            const auto own = settled.find(long(folder));
            const std::string &folderPassword16 = own != settled.end() ? own->second : password16;
            failsSoon = failsSoon && (!encrypted || f.failsSoonOnNoise());
            if (f.sizes.size() != f.outs || f.packed.size() > s.packSizes.size() - firstStream)
                throw Bad();
            std::vector<Piece> mine(f.packed.size());
            for (Piece &p : mine) {
                p.size = s.packSizes[firstStream++];
                p.from = from;
                if (p.size > UINT64_MAX / 4 || from > UINT64_MAX / 4)
                    throw Bad();
                from += p.size;
            }
            if (encrypted && !password) {
                const uint64_t size = f.sizes[size_t(f.mainOut())];
                f = Folder { { Coder { kCopyId, 1, 1, std::string() } }, {}, { 0 }, { size }, 1, 1 };
                Piece zeros;
                zeros.size = size;
                zeros.key = kZeros;
                streams.push_back(zeros);
                continue;
            }
            for (size_t c = 0; c < f.coders.size();) {
                if (f.coders[c].id != kAesId) {
                    ++c;
                    continue;
                }
                if (f.coders[c].ins != 1 || f.coders[c].outs != 1)
                    throw Bad();
                const uint64_t in = f.firstIn(c), out = f.firstOut(c);
                const auto slot = std::find(f.packed.begin(), f.packed.end(), in);
                if (slot == f.packed.end())
                    throw Bad(); // encrypting what another coder made: never written
                Piece &stream = mine[size_t(slot - f.packed.begin())];
                if (stream.key >= 0)
                    throw Bad();
                const AesProps a = aesProps(f.coders[c].props);
                stream.key = keyFor(a, folderPassword16, known);
                std::memcpy(stream.iv, a.iv, 16);
                const uint64_t plain = f.sizes[size_t(out)];
                if (stream.size % 16 != 0 || plain > stream.size || stream.size - plain >= 16)
                    throw Bad();
                stream.size = plain;
                const auto bind = std::find_if(f.binds.begin(), f.binds.end(), [&](const auto &b) { return b.second == out; });
                if (bind == f.binds.end()) {
                    // the folder's result is the decrypted data itself: a Copy coder stands in
                    if (f.coders.size() != 1)
                        throw Bad();
                    f.coders[c] = Coder { kCopyId, 1, 1, std::string() };
                    break;
                }
                *slot = bind->first;
                f.binds.erase(bind);
                f.coders.erase(f.coders.begin() + ptrdiff_t(c));
                f.sizes.erase(f.sizes.begin() + ptrdiff_t(out));
                f.ins -= 1;
                f.outs -= 1;
                for (auto &[i, o] : f.binds) {
                    i -= i > in;
                    o -= o > out;
                }
                for (uint64_t &i : f.packed)
                    i -= i > in;
            }
            checkable = checkable && (!encrypted || f.decodable());
            streams.insert(streams.end(), mine.begin(), mine.end());
        }

        // The list of files again, without encryption, pointing at the streams laid one after the other.
        std::string h(1, char(kHeader));
        h.append(reinterpret_cast<const char *>(header.data()) + propsStart, propsEnd - propsStart);
        if (!streams.empty() || !s.folders.empty()) {
            h += char(kMainStreamsInfo);
            if (!streams.empty()) {
                h += char(kPackInfo);
                putNumber(h, 0);
                putNumber(h, streams.size());
                h += char(kSize);
                for (const Piece &p : streams)
                    putNumber(h, p.size);
                h += char(kEnd);
            }
            if (!s.folders.empty()) {
                h += char(kUnpackInfo);
                h += char(kFolder);
                putNumber(h, s.folders.size());
                h += char(0);
                for (const Folder &f : s.folders)
                    writeFolder(h, f);
                h += char(kCodersUnpackSize);
                for (const Folder &f : s.folders)
                    for (uint64_t n : f.sizes)
                        putNumber(h, n);
                h += s.folderCrcs;
                h += char(kEnd);
            }
            h += s.subStreams;
            h += char(kEnd);
        }
        if (anti.empty())
            h.append(reinterpret_cast<const char *>(header.data()) + filesStart, header.size() - filesStart);
        else
            h += withoutAnti(header.data() + filesStart, header.size() - filesStart, anti);
        plainHeader.assign(h.begin(), h.end());

        uint64_t at = kSignatureSize;
        Piece sig;
        signature.assign(kSignatureSize, 0);
        sig.size = kSignatureSize;
        pieces.push_back(sig);
        for (Piece p : streams) {
            if (p.size > kMaxSize - at)
                throw Bad();
            p.start = at;
            at += p.size;
            if (p.size > 0)
                pieces.push_back(p);
        }
        Piece tail;
        tail.start = at;
        tail.size = plainHeader.size();
        pieces.push_back(tail);
        size = at + plainHeader.size();

        uint8_t *g = signature.data();
        std::memcpy(g, kSignature, 6);
        g[6] = 0;
        g[7] = 4;
        const auto put64 = [](uint8_t *p, uint64_t v) {
            for (int k = 0; k < 8; ++k)
                p[k] = uint8_t(v >> (8 * k));
        };
        const auto put32 = [](uint8_t *p, uint32_t v) {
            for (int k = 0; k < 4; ++k)
                p[k] = uint8_t(v >> (8 * k));
        };
        put64(g + 12, at - kSignatureSize);
        put64(g + 20, plainHeader.size());
        put32(g + 28, crc32Of(plainHeader.data(), plainHeader.size()));
        put32(g + 8, crc32Of(g + 12, 20));
        pieces.front().memory = signature.data();
        pieces.back().memory = plainHeader.data();
    }
    bool headerDecoded = false;
    bool failsSoon = false; // every protected folder's decoding fails soon with a wrong key
    bool checkable = false; // ... and can be decoded at all

    // Reads files (the first of protected folders) from the unlocked archive: a wrong password cannot
    // decode them. Where noise fails to decode within a few bytes, the first megabytes of a large file
    // are proof enough. Gives those (by their place) that decode.
    std::vector<long> decoding(const std::vector<long> &files) const
    {
        // in ascending order; a file that leaves the reader unusable has the next ones read by a new one
        std::vector<long> decoded;
        size_t next = 0;
        for (bool fatal = true; fatal && next < files.size();) {
            fatal = false;
            archive *a = archive_read_new();
            archive_read_support_format_7zip(a);
            archive_entry *e = nullptr;
            if (open(a) == ARCHIVE_OK) {
                for (long k = 0; !fatal && next < files.size() && archive_read_next_header(a, &e) >= ARCHIVE_WARN; ++k) {
                    if (k != files[next])
                        continue;
                    ++next;
                    const void *buf;
                    size_t len;
                    la_int64_t offset;
                    int r;
                    uint64_t read = 0;
                    while ((r = archive_read_data_block(a, &buf, &len, &offset)) == ARCHIVE_OK
                        && !(failsSoon && (read += len) >= kEnoughDecoded)) { }
                    if (r == ARCHIVE_EOF || r == ARCHIVE_OK)
                        decoded.push_back(k);
                    fatal = r == ARCHIVE_FATAL;
                }
            }
            archive_read_free(a);
        }
        return decoded;
    }

    struct Cursor {
        const Impl *lock;
        uint64_t pos = 0;
        std::vector<uint8_t> buf;
    };

    static la_ssize_t read(archive *a, void *client, const void **out)
    {
        Cursor &c = *static_cast<Cursor *>(client);
        const Impl &l = *c.lock;
        if (c.pos >= l.size)
            return 0;
        const auto it = std::upper_bound(l.pieces.begin(), l.pieces.end(), c.pos,
            [](uint64_t pos, const Piece &p) { return pos < p.start; });
        if (it == l.pieces.begin())
            return 0;
        const Piece &p = *(it - 1);
        const uint64_t off = c.pos - p.start;
        if (off >= p.size)
            return 0;
        uint64_t n = p.size - off;
        if (p.memory) {
            *out = p.memory + off;
        } else if (p.key == kZeros) {
            n = std::min<uint64_t>(n, sizeof kZeroBlock);
            *out = kZeroBlock;
        } else if (p.key < 0) {
            if (p.from > l.mapSize || off >= l.mapSize - p.from)
                return 0; // the archive is cut short
            n = std::min<uint64_t>(n, l.mapSize - p.from - off);
            *out = l.map + p.from + off;
        } else {
            // whole blocks from the one holding off, each decrypted with the block before it
            const uint64_t block = off & ~uint64_t(15);
            if (p.from > l.mapSize || block >= l.mapSize - p.from)
                return 0;
            const uint64_t inFile = (l.mapSize - p.from - block) & ~uint64_t(15);
            const uint64_t want = std::min<uint64_t>({ (p.size - block + 15) & ~uint64_t(15), uint64_t(1) << 20, inFile });
            if (want == 0)
                return 0;
            uint8_t iv[16];
            std::memcpy(iv, block == 0 ? p.iv : l.map + p.from + block - 16, 16);
            Key key;
            try {
                key = l.keyAt(size_t(p.key));
            } catch (const Stopped &) {
                archive_set_error(a, ECANCELED, "cancelled");
                return -1;
            }
            aes256_ctx aes;
            aes256_set_decrypt_key(&aes, key.data());
            c.buf.resize(size_t(want));
            cbc_decrypt(&aes, reinterpret_cast<nettle_cipher_func *>(aes256_decrypt), 16, iv, want, c.buf.data(),
                l.map + p.from + block);
            n = std::min<uint64_t>(want, p.size - block) - (off - block);
            *out = c.buf.data() + (off - block);
        }
        n = std::min<uint64_t>(n, uint64_t(1) << 30);
        c.pos += n;
        return la_ssize_t(n);
    }

    static la_int64_t seek(archive *, void *client, la_int64_t offset, int whence)
    {
        Cursor &c = *static_cast<Cursor *>(client);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(c.pos) : int64_t(c.lock->size);
        const int64_t to = base + offset;
        if (to < 0)
            return ARCHIVE_FATAL;
        c.pos = std::min<uint64_t>(uint64_t(to), c.lock->size);
        return la_int64_t(c.pos);
    }

    static la_int64_t skip(archive *, void *client, la_int64_t request)
    {
        Cursor &c = *static_cast<Cursor *>(client);
        const uint64_t n = request <= 0 ? 0 : std::min<uint64_t>(uint64_t(request), c.lock->size - c.pos);
        c.pos += n;
        return la_int64_t(n);
    }

    static int close(archive *, void *client)
    {
        delete static_cast<Cursor *>(client);
        return ARCHIVE_OK;
    }

    int open(archive *a) const
    {
        archive_read_set_callback_data(a, new Cursor { this, 0, {} });
        archive_read_set_read_callback(a, read);
        archive_read_set_seek_callback(a, seek);
        archive_read_set_skip_callback(a, skip);
        archive_read_set_close_callback(a, close);
        return archive_read_open1(a);
    }
};

SevenZipLock::SevenZipLock(const uint8_t *data, size_t size, const std::atomic<bool> *stop)
    : d(std::make_unique<Impl>(data, size, stop))
{
    d->inspect();
}

SevenZipLock::~SevenZipLock() = default;

bool SevenZipLock::locked() const { return d->locked; }
bool SevenZipLock::namesLocked() const { return d->namesLocked; }
const std::string &SevenZipLock::firstLockedName() const
{
    for (size_t k = 0; k < d->candidates.size() && !d->settled.empty(); ++k)
        if (!d->settled.count(d->folderOf[size_t(d->candidates[k])]))
            return d->candidateNames[k];
    return d->firstName;
}
bool SevenZipLock::ready() const { return d->ready; }
const std::string &SevenZipLock::why() const { return d->why; }

SevenZipLock::Result SevenZipLock::unlock(const std::string &password)
{
    d->ready = d->skipping = false;
    d->headerDecoded = false;
    try {
        d->build(&password);
    } catch (const Bad &) {
        // The list of files does not decode with this password; once it does, what fails is damage.
        if (d->namesLocked && !d->headerDecoded)
            return Result::WrongPassword;
        d->why = "its list of files is damaged";
        return Result::Damaged;
    } catch (const std::bad_alloc &) {
        d->why = "there is not enough memory to read its list of files";
        return Result::Damaged;
    } catch (const Stopped &) {
        return Result::WrongPassword; // the caller sees that it was cancelled
    }
    // Each candidate folder not yet opened is tried with this password.
    bool partly = false;
    if (!d->namesLocked && d->checkable) {
        std::vector<long> open;
        for (long k : d->candidates)
            if (!d->settled.count(d->folderOf[size_t(k)]))
                open.push_back(k);
        if (!open.empty()) {
            const std::string password16 = utf16le(password);
            for (long k : d->decoding(open))
                d->settled[d->folderOf[size_t(k)]] = password16;
            if (d->settled.empty())
                return Result::WrongPassword;
            partly = d->settled.size() < d->candidates.size();
        }
    }
    d->ready = true;
    return partly ? Result::Partly : Result::Ok;
}

bool SevenZipLock::skipLocked()
{
    d->ready = false;
    if (d->namesLocked)
        return false;
    try {
        d->build(nullptr);
    } catch (const Bad &) {
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const Stopped &) {
        return false;
    }
    d->ready = d->skipping = true;
    return true;
}

bool SevenZipLock::skipped(long entry) const
{
    return d->skipping && entry >= 0 && size_t(entry) < d->lockedFiles.size() && d->lockedFiles[size_t(entry)];
}

bool SevenZipLock::protectedEntry(long entry) const
{
    return entry >= 0 && size_t(entry) < d->lockedFiles.size() && d->lockedFiles[size_t(entry)];
}

bool SevenZipLock::unchecked(long entry) const
{
    return d->ready && !d->skipping && !d->settled.empty() && protectedEntry(entry)
        && !d->settled.count(d->folderOf[size_t(entry)]);
}

int SevenZipLock::open(archive *a) const { return d->open(a); }

bool SevenZipLock::earlyTime(long entry, timespec *t) const
{
    const auto it = d->earlyTimes.find(entry);
    return it != d->earlyTimes.end() && fromWindowsTime(it->second, t);
}

} // namespace pkunzip
