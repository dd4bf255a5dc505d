// Deflate64 ("enhanced deflate"): the deflate format with three changes. The window is 64 KiB, so
// distance codes 30 and 31 are used (32769 and 49153, 14 extra bits each); length code 285 is no longer
// the fixed length 258 but 3 plus 16 extra bits. Everything else, blocks and Huffman codes, is deflate's.
//
// The whole output is in memory (the entry's size is known), so it is its own window.
#include "Decoders.h"

#include <cstring>

namespace pkunzip {

namespace {

constexpr unsigned kMaxBits = 15;
constexpr unsigned kFastBits = 10;

constexpr uint16_t kLengthBase[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
    67, 83, 99, 115, 131, 163, 195, 227, 3 };
constexpr uint8_t kLengthExtra[29]
    = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16 };
constexpr uint32_t kDistBase[32] = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513,
    769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153 };
constexpr uint8_t kDistExtra[32] = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10,
    11, 11, 12, 12, 13, 13, 14, 14 };
// The order in which the code length code's lengths are sent.
constexpr uint8_t kCodeLengthOrder[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };

// Reads bits least significant first. Past the end it supplies zero bytes and counts them, so that a
// decoder that reads too far is caught by overran().
class BitReader {
public:
    BitReader(const uint8_t *p, uint64_t n)
        : m_p(p)
        , m_end(p + n)
    {
    }

    void refill()
    {
        while (m_count <= 56) {
            if (m_p < m_end)
                m_bits |= uint64_t(*m_p++) << m_count;
            else
                ++m_padded;
            m_count += 8;
        }
    }
    uint32_t peek(unsigned n) const { return uint32_t(m_bits & ((uint64_t(1) << n) - 1)); }
    void drop(unsigned n)
    {
        m_bits >>= n;
        m_count -= n;
    }
    uint32_t get(unsigned n)
    {
        if (m_count < n)
            refill();
        const uint32_t v = peek(n);
        drop(n);
        return v;
    }
    /** True when more bits were taken than the input holds. */
    bool overran() const { return uint64_t(m_padded) * 8 > m_count; }

    /** Moves to the next byte boundary for a stored block; false when past the end already. */
    bool align()
    {
        drop(m_count % 8);
        if (m_padded * 8 > m_count)
            return false;
        m_p -= m_count / 8 - m_padded;
        m_bits = 0;
        m_count = 0;
        m_padded = 0;
        return true;
    }
    const uint8_t *pos() const { return m_p; }
    uint64_t left() const { return uint64_t(m_end - m_p); }
    void skip(uint64_t n) { m_p += n; }
    unsigned available() const { return m_count; }

private:
    const uint8_t *m_p;
    const uint8_t *m_end;
    uint64_t m_bits = 0;
    unsigned m_count = 0;
    unsigned m_padded = 0;
};

// A canonical Huffman code: a table for codes up to kFastBits long, and the counts for the rest.
struct Huffman {
    uint16_t counts[kMaxBits + 1];
    uint16_t symbols[288];
    uint16_t fast[1u << kFastBits]; // symbol << 4 | length; 0 for longer codes

    // False for lengths that over-subscribe the code. Incomplete codes are allowed (a single distance
    // code is common); their unused codes are refused when met.
    bool build(const uint8_t *lengths, unsigned n)
    {
        std::memset(counts, 0, sizeof counts);
        for (unsigned s = 0; s < n; ++s)
            ++counts[lengths[s]];
        counts[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - counts[len];
            if (left < 0)
                return false;
        }
        uint16_t offsets[kMaxBits + 2];
        offsets[1] = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len)
            offsets[len + 1] = uint16_t(offsets[len] + counts[len]);
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s])
                symbols[offsets[lengths[s]]++] = uint16_t(s);

        std::memset(fast, 0, sizeof fast);
        uint32_t code = 0;
        unsigned index = 0;
        for (unsigned len = 1; len <= kFastBits; ++len) {
            for (unsigned k = 0; k < counts[len]; ++k, ++code, ++index) {
                uint32_t reversed = 0;
                for (unsigned b = 0; b < len; ++b)
                    reversed |= ((code >> b) & 1) << (len - 1 - b);
                for (uint32_t slot = reversed; slot < (1u << kFastBits); slot += 1u << len)
                    fast[slot] = uint16_t((symbols[index] << 4) | len);
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for a code that the lengths left unused.
    int decode(BitReader &in) const
    {
        if (in.available() < kMaxBits)
            in.refill();
        const uint16_t e = fast[in.peek(kFastBits)];
        if (e) {
            in.drop(e & 15);
            return e >> 4;
        }
        // A longer code: walk the lengths one bit at a time.
        uint32_t bits = in.peek(kMaxBits);
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            code |= int(bits & 1);
            bits >>= 1;
            const int count = counts[len];
            if (code - count < first) {
                in.drop(len);
                return symbols[index + (code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }
};

struct Tables {
    Huffman litlen, dist;
};

bool buildFixed(Tables &t)
{
    uint8_t lengths[288 + 32];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    std::memset(lengths + 288, 5, 32);
    return t.litlen.build(lengths, 288) && t.dist.build(lengths + 288, 32);
}

bool readDynamic(BitReader &in, Tables &t)
{
    const unsigned nlen = in.get(5) + 257, ndist = in.get(5) + 1, ncode = in.get(4) + 4;
    if (nlen > 286)
        return false;
    uint8_t lengths[286 + 32] = {};
    for (unsigned k = 0; k < ncode; ++k)
        lengths[kCodeLengthOrder[k]] = uint8_t(in.get(3));
    Huffman lencode;
    if (!lencode.build(lengths, 19))
        return false;
    std::memset(lengths, 0, 19);
    for (unsigned k = 0; k < nlen + ndist;) {
        const int sym = lencode.decode(in);
        if (sym < 0)
            return false;
        if (sym < 16) {
            lengths[k++] = uint8_t(sym);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat;
        if (sym == 16) {
            if (k == 0)
                return false;
            value = lengths[k - 1];
            repeat = 3 + in.get(2);
        } else if (sym == 17) {
            repeat = 3 + in.get(3);
        } else {
            repeat = 11 + in.get(7);
        }
        if (k + repeat > nlen + ndist)
            return false;
        std::memset(lengths + k, value, repeat);
        k += repeat;
    }
    if (lengths[256] == 0) // a block must be able to end
        return false;
    return t.litlen.build(lengths, nlen) && t.dist.build(lengths + nlen, ndist);
}

} // namespace

DecodeResult inflate64(const uint8_t *input, uint64_t inSize, uint8_t *out, uint64_t outSize)
{
    BitReader in(input, inSize);
    uint8_t *const start = out;
    uint8_t *const end = out + outSize;
    static Tables fixed;
    static const bool fixedBuilt = buildFixed(fixed);
    Tables dynamic;
    bool last = false;
    while (!last) {
        if (in.overran())
            return DecodeResult::BadData;
        last = in.get(1) != 0;
        const unsigned type = in.get(2);
        if (type == 0) {
            if (!in.align() || in.left() < 4)
                return DecodeResult::BadData;
            const uint8_t *p = in.pos();
            const unsigned len = p[0] | (p[1] << 8), nlen = p[2] | (p[3] << 8);
            if ((len ^ 0xffff) != nlen || in.left() - 4 < len)
                return DecodeResult::BadData;
            if (uint64_t(end - out) < len)
                return DecodeResult::WrongSize;
            if (len) // an empty block may come with no output buffer at all
                std::memcpy(out, p + 4, len);
            out += len;
            in.skip(4 + len);
            continue;
        }
        const Tables *t;
        if (type == 1) {
            if (!fixedBuilt)
                return DecodeResult::BadData;
            t = &fixed;
        } else if (type == 2) {
            if (!readDynamic(in, dynamic))
                return DecodeResult::BadData;
            t = &dynamic;
        } else {
            return DecodeResult::BadData;
        }
        for (;;) {
            const int sym = t->litlen.decode(in);
            if (sym < 256) {
                if (sym < 0)
                    return DecodeResult::BadData;
                if (out == end)
                    return DecodeResult::WrongSize;
                *out++ = uint8_t(sym);
                continue;
            }
            if (sym == 256)
                break;
            if (sym > 285)
                return DecodeResult::BadData;
            const unsigned lcode = unsigned(sym) - 257;
            const uint32_t length = kLengthBase[lcode] + in.get(kLengthExtra[lcode]);
            const int dsym = t->dist.decode(in);
            if (dsym < 0)
                return DecodeResult::BadData;
            const uint32_t distance = kDistBase[dsym] + in.get(kDistExtra[dsym]);
            if (in.overran())
                return DecodeResult::BadData;
            if (distance > uint64_t(out - start))
                return DecodeResult::BadData;
            if (length > uint64_t(end - out))
                return DecodeResult::WrongSize;
            const uint8_t *from = out - distance;
            if (distance >= length) {
                std::memcpy(out, from, length);
                out += length;
            } else {
                for (uint32_t k = 0; k < length; ++k)
                    *out++ = from[k];
            }
        }
    }
    if (in.overran())
        return DecodeResult::BadData;
    return out == end ? DecodeResult::Ok : DecodeResult::WrongSize;
}

} // namespace pkunzip
