#include "RarScan.h"

#include <cstring>

namespace pkunzip {

namespace {

// Reads the archive's bytes in order; every read is bounded, and a failed one stops the reading.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size, size_t at = 0)
        : m_data(data)
        , m_size(size)
        , m_at(at)
        , m_ok(at <= size)
    {
    }
    bool ok() const { return m_ok; }
    size_t at() const { return m_at; }
    bool has(uint64_t n) const { return m_ok && n <= m_size - m_at; }
    uint64_t fixed(unsigned n)
    {
        if (!has(n))
            return fail();
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= uint64_t(m_data[m_at + i]) << (8 * i);
        m_at += n;
        return v;
    }
    // seven bits a byte, the lowest first; the top bit says another byte follows
    uint64_t vint()
    {
        uint64_t v = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (!has(1))
                return fail();
            const uint8_t b = m_data[m_at++];
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        return fail();
    }
    std::string text(uint64_t n)
    {
        if (!has(n)) {
            fail();
            return {};
        }
        std::string s(reinterpret_cast<const char *>(m_data + m_at), size_t(n));
        m_at += size_t(n);
        return s;
    }
    void skip(uint64_t n)
    {
        if (has(n))
            m_at += size_t(n);
        else
            fail();
    }

private:
    uint64_t fail()
    {
        m_ok = false;
        return 0;
    }
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at;
    bool m_ok;
};

std::vector<RarFile> scanRar5(const uint8_t *data, size_t size, RarEnd &end)
{
    std::vector<RarFile> files;
    end = RarEnd::Missing; // until the end-of-archive header is met
    Bytes in(data, size, 8);
    while (in.has(1)) {
        in.fixed(4); // the header's CRC: libarchive checks it
        const uint64_t headerSize = in.vint();
        const size_t start = in.at();
        if (!in.has(headerSize))
            break; // cut short inside a header
        // the header's fields are read within it, whatever sizes they give
        const size_t headerEnd = start + size_t(headerSize);
        in = Bytes(data, headerEnd, start);
        const uint64_t type = in.vint();
        const uint64_t flags = in.vint();
        const uint64_t extraSize = flags & 0x1 ? in.vint() : 0;
        const uint64_t dataSize = flags & 0x2 ? in.vint() : 0;
        if (!in.ok() || type == 4) { // damaged, or the headers are encrypted
            end = RarEnd::Unknown;
            return {};
        }
        if (type == 5) {
            end = RarEnd::Reached;
            break;
        }
        if (type == 2) {
            RarFile f;
            const uint64_t fileFlags = in.vint();
            in.vint(); // unpacked size
            in.vint(); // attributes
            if (fileFlags & 0x2)
                in.fixed(4); // time
            if (fileFlags & 0x4) {
                f.crc = uint32_t(in.fixed(4));
                f.hasCrc = true;
            }
            in.vint(); // compression
            in.vint(); // system
            f.name = in.text(in.vint());
            const size_t extraAt = in.at();
            if (!in.ok() || extraSize != headerEnd - extraAt) {
                end = RarEnd::Unknown;
                return {};
            }
            // an encrypted file's checksum is keyed by its password
            Bytes extra(data, headerEnd, extraAt);
            while (extra.has(1)) {
                const uint64_t recordSize = extra.vint();
                const size_t recordAt = extra.at();
                if (extra.vint() == 1)
                    f.hasCrc = false;
                extra.skip(recordSize - (extra.at() - recordAt));
            }
            // a file split across volumes is checked as a whole, which one volume cannot do
            if (flags & 0x18)
                f.hasCrc = false;
            files.push_back(std::move(f));
        }
        in = Bytes(data, size, headerEnd);
        in.skip(dataSize);
        if (!in.ok())
            break; // cut short inside the data
    }
    return files;
}

std::vector<RarFile> scanRar4(const uint8_t *data, size_t size, RarEnd &end)
{
    std::vector<RarFile> files;
    end = RarEnd::Missing; // until the end-of-archive header is met
    Bytes in(data, size, 7);
    while (in.has(7)) {
        const size_t start = in.at();
        in.fixed(2); // the header's CRC: libarchive checks it
        const unsigned type = unsigned(in.fixed(1));
        const unsigned flags = unsigned(in.fixed(2));
        const unsigned headerSize = unsigned(in.fixed(2));
        if (headerSize < 7) {
            end = RarEnd::Unknown;
            return {};
        }
        uint64_t dataSize = 0;
        if (type == 0x73 && (flags & 0x0080)) {
            end = RarEnd::Unknown; // the headers are encrypted
            return {};
        }
        if (type == 0x7b) {
            end = RarEnd::Reached;
            break;
        }
        if (type == 0x74) {
            // packed and unpacked size, system, CRC, time, version, method, name length, attributes
            RarFile f;
            dataSize = in.fixed(4);
            in.fixed(4);
            in.fixed(1);
            f.crc = uint32_t(in.fixed(4));
            in.fixed(4 + 1 + 1);
            const uint64_t nameSize = in.fixed(2);
            in.fixed(4);
            if (flags & 0x0100) { // sizes of 4 GiB and more
                dataSize |= in.fixed(4) << 32;
                in.fixed(4);
            }
            f.name = in.text(nameSize);
            if (!in.ok())
                break; // cut short inside a header
            if (in.at() - start > headerSize) {
                end = RarEnd::Unknown;
                return {};
            }
            // split across volumes, encrypted, or a name in RAR's own Unicode coding (not compared)
            f.hasCrc = !(flags & 0x0007) && f.name.find('\0') == std::string::npos;
            for (char &c : f.name)
                if (c == '\\')
                    c = '/';
            files.push_back(std::move(f));
        } else if (flags & 0x8000) {
            dataSize = in.fixed(4);
        }
        in = Bytes(data, size, start);
        in.skip(headerSize);
        in.skip(dataSize);
        if (!in.ok())
            break;
    }
    return files;
}

} // namespace

std::vector<RarFile> scanRar(const uint8_t *data, size_t size, RarEnd *end)
{
    RarEnd ignored;
    RarEnd &reached = end ? *end : ignored;
    reached = RarEnd::Unknown;
    if (size >= 8 && std::memcmp(data, "Rar!\x1a\x07\x01\x00", 8) == 0)
        return scanRar5(data, size, reached);
    if (size >= 7 && std::memcmp(data, "Rar!\x1a\x07\x00", 7) == 0)
        return scanRar4(data, size, reached);
    return {};
}

} // namespace pkunzip
