#include "CompressedStream.h"

#include "SafeWrite.h"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lz4frame.h>
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_isSkippableFrame
#include <zstd.h>
#include <zstd_errors.h> // ZSTD_getErrorCode

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace pkunzip {

namespace {

// One stretch of compressed input decoded from start to end: the whole stream, or one zstd frame.
class RangeDecoder {
public:
    virtual ~RangeDecoder() = default;
    /** Decodes into out[0, cap): the bytes made, 0 at the end, -1 when damaged (see error()). */
    virtual ssize_t decode(uint8_t *out, size_t cap) = 0;
    /** How much of the input is used up. */
    virtual uint64_t consumed() const = 0;
    /**
     * The most output the whole range can make, when it can be decoded in one pass by decodeWhole()
     * into a buffer of at most `limit` bytes; kNoWhole otherwise. Called before decode().
     */
    static constexpr size_t kNoWhole = SIZE_MAX;
    virtual size_t wholeBound(size_t limit)
    {
        (void)limit;
        return kNoWhole;
    }
    /**
     * Decodes the whole range into out[0, cap), cap being at least wholeBound(), and says in *all whether
     * it did: the bytes made, none of them given before all were decoded and checked. When the range
     * fails, the bytes made are those of its part that decodes well (maybe none); decode() goes on from
     * there.
     */
    virtual size_t decodeWhole(uint8_t *out, size_t cap, bool *all)
    {
        (void)out;
        (void)cap;
        *all = false;
        return 0;
    }
    const std::string &error() const { return m_error; }

protected:
    // Output made before a fault is given first; the fault comes with the next call.
    ssize_t fail(size_t produced, std::string why)
    {
        m_error = std::move(why);
        m_failed = true;
        return produced > 0 ? ssize_t(produced) : -1;
    }
    std::string m_error;
    bool m_failed = false;
};

// gzip through ISA-L's igzip, which inflates about three times as fast as zlib (and as fast as
// libdeflate, which cannot stream); it checks each member's CRC-32 and length itself.
class GzipDecoder final : public RangeDecoder {
public:
    GzipDecoder(const uint8_t *p, size_t n)
        : m_s(std::make_unique<inflate_state>())
        , m_in(p)
        , m_start(p)
        , m_left(n)
    {
        isal_inflate_init(m_s.get());
        m_s->crc_flag = ISAL_GZIP;
        m_s->next_in = const_cast<uint8_t *>(p);
        m_s->avail_in = 0;
    }
    ssize_t decode(uint8_t *out, size_t cap) override
    {
        if (m_failed)
            return -1;
        inflate_state &s = *m_s;
        s.next_out = out;
        s.avail_out = uint32_t(std::min<size_t>(cap, 1u << 30));
        const uint32_t room = s.avail_out;
        while (s.avail_out > 0 && !m_done) {
            if (s.block_state == ISAL_BLOCK_FINISH) {
                // another member may follow (as pigz and concatenated files make); the input is one
                // piece of memory, so the bytes after next_in are there whether fed yet or not
                const uint8_t *next = s.next_in;
                const uint32_t avail = s.avail_in;
                if (avail + m_left >= 2 && next[0] == 0x1f && next[1] == 0x8b) {
                    isal_inflate_reset(&s);
                    s.crc_flag = ISAL_GZIP;
                    s.next_in = const_cast<uint8_t *>(next);
                    s.avail_in = avail;
                } else {
                    m_done = true;
                }
                continue;
            }
            if (s.avail_in == 0 && m_left > 0) {
                const size_t take = std::min<size_t>(m_left, 1u << 30);
                s.next_in = const_cast<uint8_t *>(m_in);
                s.avail_in = uint32_t(take);
                m_in += take;
                m_left -= take;
            }
            const uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
            const int r = isal_inflate(&s);
            if (r != ISAL_DECOMP_OK)
                return fail(room - s.avail_out, std::string("gzip data error: ") + errorText(r));
            if (s.block_state != ISAL_BLOCK_FINISH && s.avail_in == inBefore && s.avail_out == outBefore)
                return fail(room - s.avail_out, "the compressed data ends too soon");
        }
        return ssize_t(room - s.avail_out);
    }
    uint64_t consumed() const override { return uint64_t(m_in - m_start) - m_s->avail_in; }

private:
    static const char *errorText(int r)
    {
        switch (r) {
        case ISAL_INCORRECT_CHECKSUM:
            return "incorrect data check";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        case ISAL_INVALID_SYMBOL:
            return "invalid code";
        case ISAL_INVALID_WRAPPER:
        case ISAL_UNSUPPORTED_METHOD:
            return "invalid header";
        default:
            return "invalid block";
        }
    }
    std::unique_ptr<inflate_state> m_s; // some 40 KiB of tables
    const uint8_t *m_in;
    const uint8_t *m_start;
    size_t m_left;
    bool m_done = false;
};

// xz through liblzma, in several threads when the stream was written in blocks; lzip (its members one
// after the other) and the older .lzma format through liblzma too.
class XzDecoder final : public RangeDecoder {
public:
    XzDecoder(Compression kind, const uint8_t *p, size_t n, unsigned threads)
        : m_name(kind == Compression::Lzip ? "lzip" : kind == Compression::Lzma ? "lzma" : "xz")
    {
        if (kind == Compression::Lzip) {
            m_ok = lzma_lzip_decoder(&m_s, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK;
        } else if (kind == Compression::Lzma) {
            m_ok = lzma_alone_decoder(&m_s, UINT64_MAX) == LZMA_OK;
        } else {
            lzma_mt mt {};
            mt.flags = LZMA_CONCATENATED;
            mt.threads = std::max(1u, threads);
            mt.memlimit_threading = uint64_t(1) << 30;
            mt.memlimit_stop = UINT64_MAX;
            m_ok = lzma_stream_decoder_mt(&m_s, &mt) == LZMA_OK;
        }
        m_s.next_in = p;
        m_s.avail_in = n;
    }
    ~XzDecoder() override { lzma_end(&m_s); }
    ssize_t decode(uint8_t *out, size_t cap) override
    {
        if (m_failed)
            return -1;
        if (!m_ok)
            return fail(0, "not enough memory");
        m_s.next_out = out;
        m_s.avail_out = cap;
        while (m_s.avail_out > 0 && !m_done) {
            const lzma_ret r = lzma_code(&m_s, LZMA_FINISH);
            if (r == LZMA_STREAM_END) {
                m_done = true;
            } else if (r != LZMA_OK) {
                return fail(cap - m_s.avail_out,
                    r == LZMA_DATA_ERROR         ? m_name + " data error"
                        : r == LZMA_BUF_ERROR    ? "the compressed data ends too soon"
                        : r == LZMA_MEM_ERROR    ? "not enough memory"
                        : r == LZMA_FORMAT_ERROR ? "not " + m_name + " data"
                                                 : m_name + " data error (" + std::to_string(int(r)) + ")");
            }
        }
        return ssize_t(cap - m_s.avail_out);
    }
    uint64_t consumed() const override { return m_s.total_in; }

private:
    const std::string m_name;
    lzma_stream m_s = LZMA_STREAM_INIT;
    bool m_ok = false, m_done = false;
};

// One frame, or what is left of a stream whose frames cannot be told apart, through a decoding
// context kept per thread from one frame to the next (each new one would take its 2 MiB window afresh).
class ZstdDecoder final : public RangeDecoder {
public:
    ZstdDecoder(const uint8_t *p, size_t n)
        : m_d(t_spare.release())
    {
        if (m_d)
            ZSTD_DCtx_reset(m_d, ZSTD_reset_session_only);
        else
            m_d = ZSTD_createDCtx();
        m_in = { p, n, 0 };
    }
    ~ZstdDecoder() override
    {
        if (!t_spare)
            t_spare.reset(m_d);
        else
            ZSTD_freeDCtx(m_d);
    }
    ssize_t decode(uint8_t *out, size_t cap) override
    {
        if (m_failed)
            return -1;
        if (!m_d)
            return fail(0, "not enough memory");
        if (!m_error.empty())
            return fail(0, m_error); // the frame's checksum failed in decodeWhole()
        ZSTD_outBuffer o { out, cap, 0 };
        while (o.pos < o.size && !m_done) {
            if (m_in.pos == m_in.size) {
                if (m_last != 0)
                    return fail(o.pos, "the compressed data ends too soon");
                m_done = true;
                break;
            }
            m_last = ZSTD_decompressStream(m_d, &o, &m_in);
            if (ZSTD_isError(m_last))
                return fail(o.pos, std::string("zstd data error: ") + ZSTD_getErrorName(m_last));
        }
        return ssize_t(o.pos);
    }
    uint64_t consumed() const override { return m_in.pos; }

    // A frame is decoded in one pass straight into the reader's buffer, rather than through the
    // context's window and a copy out of it, when the frames declare their output or their blocks
    // bound it (each makes at most 128 KiB), as pzstd's frames do. A declared size that is too large
    // is not believed: such a range is decoded piece by piece as any other.
    size_t wholeBound(size_t limit) override
    {
        if (!m_d || m_in.pos != 0)
            return kNoWhole;
        const unsigned long long bound = ZSTD_decompressBound(m_in.src, m_in.size);
        if (bound == ZSTD_CONTENTSIZE_ERROR || bound > limit)
            return kNoWhole;
        return size_t(bound);
    }
    size_t decodeWhole(uint8_t *out, size_t cap, bool *all) override
    {
        const size_t made = ZSTD_decompressDCtx(m_d, out, cap, m_in.src, m_in.size);
        if ((*all = !ZSTD_isError(made))) {
            m_in.pos = m_in.size;
            m_done = true;
            return made;
        }
        // A frame whose data, checksum or declared size is wrong fails here. The frames before it are
        // decoded again one by one and given. Of a frame that fails its checksum nothing is known to be
        // sound: it fails at its start. Any other is decoded again piece by piece, which gives what
        // comes before the fault, and names it.
        const auto *src = static_cast<const uint8_t *>(m_in.src);
        size_t at = 0, total = 0;
        while (at < m_in.size) {
            ZSTD_DCtx_reset(m_d, ZSTD_reset_session_only);
            const size_t size = ZSTD_findFrameCompressedSize(src + at, m_in.size - at);
            if (ZSTD_isError(size))
                break;
            const size_t one = ZSTD_decompressDCtx(m_d, out + total, cap - total, src + at, size);
            if (ZSTD_isError(one)) {
                if (ZSTD_getErrorCode(one) == ZSTD_error_checksum_wrong)
                    m_error = std::string("zstd data error: ") + ZSTD_getErrorName(one);
                break;
            }
            total += one;
            at += size;
        }
        ZSTD_DCtx_reset(m_d, ZSTD_reset_session_only);
        m_in.pos = at;
        return total;
    }

private:
    struct FreeContext {
        void operator()(ZSTD_DCtx *d) const { ZSTD_freeDCtx(d); }
    };
    static thread_local std::unique_ptr<ZSTD_DCtx, FreeContext> t_spare;
    ZSTD_DCtx *m_d;
    ZSTD_inBuffer m_in {};
    size_t m_last = 0;
    bool m_done = false;
};

thread_local std::unique_ptr<ZSTD_DCtx, ZstdDecoder::FreeContext> ZstdDecoder::t_spare;

struct Range {
    const uint8_t *p;
    size_t n;
    // a bzip2 block: its bits start `skip` bits into p[0] and are `bits` long; `level` is its stream's
    uint64_t bits = 0;
    uint8_t skip = 0;
    char level = 0;
};

class Bzip2Decoder final : public RangeDecoder {
public:
    Bzip2Decoder(const uint8_t *p, size_t n)
        : m_in(p)
        , m_start(p)
        , m_left(n)
    {
        m_ok = BZ2_bzDecompressInit(&m_s, 0, 0) == BZ_OK;
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&m_s); }
    ssize_t decode(uint8_t *out, size_t cap) override
    {
        if (m_failed)
            return -1;
        if (!m_ok)
            return fail(0, "not enough memory");
        const unsigned room = unsigned(std::min<size_t>(cap, 1u << 30));
        m_s.next_out = reinterpret_cast<char *>(out);
        m_s.avail_out = room;
        while (m_s.avail_out > 0 && !m_done) {
            if (m_s.avail_in == 0) {
                if (m_left == 0)
                    return fail(room - m_s.avail_out, "the compressed data ends too soon");
                const size_t take = std::min<size_t>(m_left, 1u << 30);
                m_s.next_in = const_cast<char *>(reinterpret_cast<const char *>(m_in));
                m_s.avail_in = unsigned(take);
                m_in += take;
                m_left -= take;
            }
            const int r = BZ2_bzDecompress(&m_s);
            if (r == BZ_STREAM_END) {
                // another stream may follow (as pbzip2 and lbzip2 write)
                const size_t rest = m_s.avail_in + m_left;
                const char *next = m_s.next_in;
                if (rest >= 4 && next[0] == 'B' && next[1] == 'Z' && next[2] == 'h') {
                    const unsigned avail = m_s.avail_in;
                    char *const at = m_s.next_out;
                    const unsigned left = m_s.avail_out;
                    BZ2_bzDecompressEnd(&m_s);
                    m_s = {};
                    if (BZ2_bzDecompressInit(&m_s, 0, 0) != BZ_OK) {
                        m_ok = false;
                        return fail(room - left, "not enough memory");
                    }
                    m_s.next_in = const_cast<char *>(next);
                    m_s.avail_in = avail;
                    m_s.next_out = at;
                    m_s.avail_out = left;
                } else {
                    m_done = true;
                }
            } else if (r != BZ_OK) {
                return fail(room - m_s.avail_out, r == BZ_MEM_ERROR ? "not enough memory" : "bzip2 data error");
            }
        }
        return ssize_t(room - m_s.avail_out);
    }
    uint64_t consumed() const override { return uint64_t(m_in - m_start) - m_s.avail_in; }

private:
    bz_stream m_s {};
    const uint8_t *m_in;
    const uint8_t *m_start;
    size_t m_left;
    bool m_ok = false, m_done = false;
};

class Lz4Decoder final : public RangeDecoder {
public:
    Lz4Decoder(const uint8_t *p, size_t n)
        : m_in(p)
        , m_left(n)
    {
        m_ok = !LZ4F_isError(LZ4F_createDecompressionContext(&m_d, LZ4F_VERSION));
    }
    ~Lz4Decoder() override { LZ4F_freeDecompressionContext(m_d); }
    ssize_t decode(uint8_t *out, size_t cap) override
    {
        if (m_failed)
            return -1;
        if (!m_ok)
            return fail(0, "not enough memory");
        size_t produced = 0;
        while (produced < cap && !m_done) {
            if (m_left == 0) {
                if (m_hint != 0)
                    return fail(produced, "the compressed data ends too soon");
                m_done = true;
                break;
            }
            size_t outSize = cap - produced, inSize = m_left;
            m_hint = LZ4F_decompress(m_d, out + produced, &outSize, m_in, &inSize, nullptr);
            if (LZ4F_isError(m_hint))
                return fail(produced, std::string("lz4 data error: ") + LZ4F_getErrorName(m_hint));
            produced += outSize;
            m_in += inSize;
            m_left -= inSize;
            m_used += inSize;
        }
        return ssize_t(produced);
    }
    uint64_t consumed() const override { return m_used; }

private:
    LZ4F_dctx *m_d = nullptr;
    const uint8_t *m_in;
    size_t m_left;
    uint64_t m_used = 0;
    size_t m_hint = 1;
    bool m_ok = false, m_done = false;
};

// bzip2 bits are read from the high bit of each byte down.
uint64_t bitsAt(const uint8_t *p, uint64_t bit, unsigned count)
{
    uint64_t v = 0;
    for (unsigned k = 0; k < count; ++k, ++bit)
        v = v << 1 | ((p[bit >> 3] >> (7 - (bit & 7))) & 1);
    return v;
}

constexpr uint64_t kBlockMagic = 0x314159265359, kEndMagic = 0x177245385090;
constexpr uint64_t kNoMagic = UINT64_MAX;

// For each pair of bytes, which of the two magics at which bit shift would cover them as its second
// and third bytes (bit 8*m + s: magic m starting s bits into the byte before): a quick sieve, so that
// only a few places in a million are looked at bit by bit.
const std::vector<uint16_t> &magicSieve()
{
    static const std::vector<uint16_t> sieve = [] {
        std::vector<uint16_t> t(1u << 16, 0);
        const uint64_t magics[2] = { kBlockMagic, kEndMagic };
        for (unsigned m = 0; m < 2; ++m)
            for (unsigned s = 0; s < 8; ++s)
                t[(magics[m] >> (24 + s)) & 0xFFFF] |= uint16_t(1u << (8 * m + s));
        return t;
    }();
    return sieve;
}

// The bit where the next block magic or end magic starts, at or after bit `from`; kNoMagic when none.
uint64_t nextMagic(const uint8_t *p, size_t n, uint64_t from, bool &isEnd)
{
    const std::vector<uint16_t> &sieve = magicSieve();
    const uint64_t limit = uint64_t(n) * 8;
    for (size_t b = from >> 3; b + 2 < n; ++b) {
        const uint16_t hits = sieve[unsigned(p[b + 1]) << 8 | p[b + 2]];
        if (hits == 0)
            continue;
        for (unsigned k = 0; k < 16; ++k) {
            if (!(hits & (1u << k)))
                continue;
            const uint64_t start = uint64_t(b) * 8 + (k & 7);
            if (start < from || start + 48 > limit)
                continue;
            const uint64_t v = bitsAt(p, start, 48);
            if (v == (k < 8 ? kBlockMagic : kEndMagic)) {
                isEnd = k >= 8;
                return start;
            }
        }
    }
    return kNoMagic;
}

// The blocks of a bzip2 file (one stream or several one after the other), each to be decoded as a
// stream of its own. Empty when the file cannot be split with certainty: fewer than two blocks, a
// stream that does not end where it should, or block checksums that do not add up to the stream's
// (as when a magic number occurs by chance inside a block); such a file is decoded in order.
std::vector<Range> bzip2Blocks(const uint8_t *p, size_t n)
{
    std::vector<Range> blocks;
    const uint64_t limit = uint64_t(n) * 8;
    size_t at = 0;
    for (;;) {
        if (at + 4 > n || p[at] != 'B' || p[at + 1] != 'Z' || p[at + 2] != 'h' || p[at + 3] < '1' || p[at + 3] > '9')
            return {};
        const char level = char(p[at + 3]);
        bool isEnd = false;
        uint64_t magic = nextMagic(p, n, uint64_t(at + 4) * 8, isEnd);
        if (magic != uint64_t(at + 4) * 8)
            return {};
        uint32_t combined = 0;
        while (!isEnd) {
            if (magic + 80 > limit)
                return {};
            const uint32_t crc = uint32_t(bitsAt(p, magic + 48, 32));
            const uint64_t next = nextMagic(p, n, magic + 80, isEnd);
            if (next == kNoMagic)
                return {};
            Range r { p + (magic >> 3), size_t(((next + 7) >> 3) - (magic >> 3)) };
            r.bits = next - magic;
            r.skip = uint8_t(magic & 7);
            r.level = level;
            blocks.push_back(r);
            combined = (combined << 1 | combined >> 31) ^ crc;
            magic = next;
        }
        if (magic + 80 > limit || uint32_t(bitsAt(p, magic + 48, 32)) != combined)
            return {};
        at = size_t((magic + 80 + 7) >> 3);
        // as in order: another stream follows only where "BZh" starts the next four bytes
        if (!(n - at >= 4 && p[at] == 'B' && p[at + 1] == 'Z' && p[at + 2] == 'h'))
            break;
    }
    if (blocks.size() < 2)
        return {};
    return blocks;
}

// One bzip2 block made a stream of its own: the stream's header, the block's bits moved to a byte
// boundary, and the end with a combined checksum equal to the block's own. libbz2 then checks the
// block's checksum as it decodes it.
class Bzip2BlockDecoder final : public RangeDecoder {
public:
    explicit Bzip2BlockDecoder(const Range &r)
        : m_size(r.n)
    {
        const uint64_t whole = r.bits / 8;
        m_stream.reserve(4 + whole + 12);
        m_stream.insert(m_stream.end(), { 'B', 'Z', 'h', uint8_t(r.level) });
        const uint8_t *p = r.p;
        if (r.skip == 0) {
            m_stream.insert(m_stream.end(), p, p + whole);
        } else {
            const unsigned s = r.skip;
            for (uint64_t i = 0; i < whole; ++i)
                m_stream.push_back(uint8_t(p[i] << s | p[i + 1] >> (8 - s)));
        }
        const unsigned tail = unsigned(r.bits % 8);
        put(bitsAt(p, r.skip + whole * 8, tail), tail);
        put(kEndMagic, 48);
        put(bitsAt(p, r.skip + 48, 32), 32);
        if (m_count > 0)
            m_stream.push_back(uint8_t(m_acc << (8 - m_count)));
        m_inner = std::make_unique<Bzip2Decoder>(m_stream.data(), m_stream.size());
    }
    ssize_t decode(uint8_t *out, size_t cap) override
    {
        const ssize_t n = m_inner->decode(out, cap);
        if (n < 0)
            m_error = m_inner->error();
        return n;
    }
    uint64_t consumed() const override { return std::min<uint64_t>(m_inner->consumed(), m_size); }

private:
    void put(uint64_t v, unsigned count)
    {
        for (unsigned k = count; k-- > 0;) {
            m_acc = m_acc << 1 | ((v >> k) & 1);
            if (++m_count == 8) {
                m_stream.push_back(uint8_t(m_acc));
                m_acc = 0;
                m_count = 0;
            }
        }
    }
    std::vector<uint8_t> m_stream;
    unsigned m_acc = 0, m_count = 0;
    size_t m_size;
    std::unique_ptr<Bzip2Decoder> m_inner;
};

// The frames of a zstd stream, found from their headers and block headers without decoding them, and
// grouped into ranges: a range of several frames decodes as one, so a stream of a million tiny frames
// does not become a million ranges. A range closes at kMinZstdRange bytes of input, or sooner once its
// frames say they hold as much output as may wait for the reader, so that a range decoded ahead is
// not held up halfway. Skippable frames (pzstd puts one before each frame) are decoded past. Where a
// frame cannot be measured, the rest of the stream is one last range, whose decoding then says what is
// wrong with it.
constexpr size_t kMinZstdRange = 1u << 20;
constexpr uint64_t kZstdRangeOutput = 8u << 20;

std::vector<Range> zstdFrames(const uint8_t *p, size_t n)
{
    std::vector<Range> ranges;
    size_t start = 0;
    uint64_t output = 0;
    for (size_t at = 0; at < n;) {
        const size_t size = ZSTD_findFrameCompressedSize(p + at, n - at);
        if (ZSTD_isError(size) || size == 0) {
            at = n;
        } else {
            const unsigned long long content = ZSTD_getFrameContentSize(p + at, size);
            if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR)
                output += content;
            at += size;
            if (at - start < kMinZstdRange && output < kZstdRangeOutput && at < n)
                continue;
        }
        ranges.push_back({ p + start, at - start });
        start = at;
        output = 0;
    }
    return ranges;
}

// Decodes ranges of the input, in order, on threads of its own: each thread takes the next range not
// yet taken and decodes it into pieces that wait, a few per range, for the reader. Only ranges near the
// one being read are taken, so the memory held stays bounded whatever the stream's size.
class ThreadedStream final : public DecodedStream {
public:
    using Make = std::unique_ptr<RangeDecoder> (*)(const Range &);

    ThreadedStream(const uint8_t *input, const std::vector<Range> &ranges, Make make, unsigned threads)
        : m_make(make)
        , m_ahead(threads + 1)
    {
        for (const Range &r : ranges)
            m_jobs.push_back(std::make_unique<Job>(r, uint64_t(r.p - input) + r.n));
        for (unsigned k = 0; k < threads && k < m_jobs.size(); ++k) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (...) {
                break; // with no thread at all, the reader decodes by itself
            }
        }
    }

    ~ThreadedStream() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_room.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    ssize_t read(const void **out) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_current.data) {
            m_spare.push_back(std::move(m_current));
            m_room.notify_all();
        }
        while (m_head < m_jobs.size()) {
            Job &job = *m_jobs[m_head];
            if (!job.ready.empty()) {
                m_current = std::move(job.ready.front());
                job.ready.pop_front();
                m_unchecked = m_unchecked || !m_current.checked;
                m_room.notify_all();
                *out = m_current.data.get();
                return ssize_t(m_current.size);
            }
            if (job.finished) {
                if (job.failed) {
                    m_failed = true;
                    m_error = job.error;
                    return -1;
                }
                ++m_head;
                m_room.notify_all();
                continue;
            }
            if (m_threads.empty()) {
                lock.unlock();
                decodeOnce(job, m_inline);
                lock.lock();
                continue;
            }
            m_ready.wait(lock);
        }
        return 0;
    }

    uint64_t consumed() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_head == m_jobs.size())
            return m_jobs.empty() ? 0 : m_jobs.back()->end;
        const Job &job = *m_jobs[m_head];
        return job.end - job.range.n + job.used.load(std::memory_order_relaxed);
    }

private:
    // At most 8 MiB of output waits per range: a whole frame as pzstd writes them, so that the
    // threads decoding the frames ahead of the one being read are not held up halfway through. A range
    // decoded in one pass waits whole, in one piece of at most kWholeLimit bytes (pzstd's frames hold
    // 8 MiB at its usual levels, and up to 16 MiB).
    static constexpr size_t kPiece = 128u << 10;
    static constexpr size_t kPiecesPerJob = 64;
    static constexpr size_t kWholeLimit = 17u << 20;

    struct Piece {
        std::unique_ptr<uint8_t[]> data;
        size_t capacity = 0;
        size_t size = 0;
        bool checked = false; // made by decodeWhole()
    };
    struct Job {
        Job(const Range &r, uint64_t end)
            : range(r)
            , end(end)
        {
        }
        Range range;
        uint64_t end; // of the range in the input
        std::deque<Piece> ready;
        bool finished = false, failed = false;
        std::string error;
        std::atomic<uint64_t> used { 0 };
    };

    // A piece of at least `need` bytes: a spare one when there is one, a small one rather than a large
    // one when small will do, else a new one (large ones are all made kWholeLimit long, so that any
    // of them serves any range; only the pages written are ever taken from the system). Takes the lock.
    Piece pieceFor(size_t need)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto best = m_spare.end();
            for (auto it = m_spare.begin(); it != m_spare.end(); ++it) {
                if (it->capacity >= need && (best == m_spare.end() || it->capacity < best->capacity))
                    best = it;
            }
            if (best != m_spare.end()) {
                Piece piece = std::move(*best);
                *best = std::move(m_spare.back());
                m_spare.pop_back();
                return piece;
            }
        }
        Piece piece;
        piece.capacity = need <= kPiece ? kPiece : kWholeLimit;
        piece.data.reset(new uint8_t[piece.capacity]);
        return piece;
    }

    // One piece of the job's output, made by decoder (made first when missing, and then asked to
    // decode the whole range in one pass when it can). Called without the lock.
    void decodeOnce(Job &job, std::unique_ptr<RangeDecoder> &decoder)
    {
        Piece piece;
        ssize_t n = -1;
        bool whole = false, checked = false;
        std::string why = "not enough memory";
        try {
            size_t bound = RangeDecoder::kNoWhole;
            if (!decoder) {
                decoder = m_make(job.range);
                bound = decoder->wholeBound(kWholeLimit);
            }
            if (bound != RangeDecoder::kNoWhole) {
                try {
                    piece = pieceFor(std::max(bound, kPiece));
                } catch (const std::bad_alloc &) {
                    bound = RangeDecoder::kNoWhole; // piece by piece needs less
                }
            }
            if (!piece.data)
                piece = pieceFor(kPiece);
            if (bound != RangeDecoder::kNoWhole) {
                n = ssize_t(decoder->decodeWhole(piece.data.get(), piece.capacity, &whole));
                checked = n > 0 || whole;
            }
            if (!checked)
                n = decoder->decode(piece.data.get(), kPiece);
            if (n < 0)
                why = decoder->error();
            job.used.store(decoder->consumed(), std::memory_order_relaxed);
        } catch (const std::bad_alloc &) {
            n = -1;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (n > 0) {
            piece.size = size_t(n);
            piece.checked = checked;
            job.ready.push_back(std::move(piece));
        } else if (piece.data) {
            m_spare.push_back(std::move(piece));
        }
        if (n <= 0 || whole) {
            job.finished = true;
            job.failed = n < 0;
            job.error = std::move(why);
            decoder.reset();
        }
        m_ready.notify_all();
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_room.wait(lock, [&] { return m_stop || (m_next < m_jobs.size() && m_next < m_head + m_ahead); });
            if (m_stop)
                return;
            Job &job = *m_jobs[m_next++];
            std::unique_ptr<RangeDecoder> decoder;
            while (!job.finished) {
                m_room.wait(lock, [&] { return m_stop || job.ready.size() < kPiecesPerJob; });
                if (m_stop)
                    return;
                lock.unlock();
                decodeOnce(job, decoder);
                lock.lock();
            }
        }
    }

    Make m_make;
    const size_t m_ahead; // ranges taken at most, from the one being read on
    std::vector<std::unique_ptr<Job>> m_jobs;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready; // a piece is ready, or a range finished
    std::condition_variable m_room; // a piece was taken, or the reader moved on
    size_t m_head = 0; // the range being read
    size_t m_next = 0; // the next range to be taken
    bool m_stop = false;
    std::vector<Piece> m_spare;
    Piece m_current; // the piece the reader was given last
    std::unique_ptr<RangeDecoder> m_inline; // the reader's own, when no thread could be started
    std::vector<std::thread> m_threads;
};

// A bzip2 file decoded block by block on several threads. Should a block fail (a magic number by
// chance inside a block, or damage), the file is decoded again in order from its start, the output
// already given is passed over, and what that finds is what is reported: never damage that decoding in
// order would not find.
class Bzip2BlockStream final : public DecodedStream {
public:
    Bzip2BlockStream(const uint8_t *p, size_t n, const std::vector<Range> &blocks)
        : m_p(p)
        , m_n(n)
        , m_stream(std::make_unique<ThreadedStream>(p, blocks, &makeBlock, availableProcessors()))
    {
    }
    ssize_t read(const void **out) override
    {
        for (;;) {
            ssize_t k = m_stream->read(out);
            if (k < 0 && !m_inOrder) {
                m_inOrder = true;
                m_skip = m_given;
                m_stream.reset();
                m_stream = std::make_unique<ThreadedStream>(m_p, std::vector<Range> { { m_p, m_n } }, &makeWhole, 1u);
                continue;
            }
            if (k < 0) {
                m_failed = true;
                m_error = m_stream->error();
                return -1;
            }
            if (m_skip > 0) {
                if (k == 0) {
                    m_failed = true;
                    m_error = "bzip2 data error";
                    return -1;
                }
                if (uint64_t(k) <= m_skip) {
                    m_skip -= uint64_t(k);
                    continue;
                }
                *out = static_cast<const uint8_t *>(*out) + m_skip;
                k -= ssize_t(m_skip);
                m_skip = 0;
            }
            if (!m_inOrder)
                m_given += uint64_t(k);
            m_unchecked = m_unchecked || m_stream->gaveUnchecked();
            return k;
        }
    }
    uint64_t consumed() const override { return m_stream->consumed(); }

private:
    static std::unique_ptr<RangeDecoder> makeBlock(const Range &r) { return std::make_unique<Bzip2BlockDecoder>(r); }
    static std::unique_ptr<RangeDecoder> makeWhole(const Range &r) { return std::make_unique<Bzip2Decoder>(r.p, r.n); }
    const uint8_t *m_p;
    size_t m_n;
    std::unique_ptr<ThreadedStream> m_stream;
    bool m_inOrder = false;
    uint64_t m_given = 0, m_skip = 0;
};

} // namespace

std::unique_ptr<DecodedStream> openBzip2InParallel(const uint8_t *p, size_t n)
{
    if (availableProcessors() < 2)
        return nullptr;
    const std::vector<Range> blocks = bzip2Blocks(p, n);
    if (blocks.empty())
        return nullptr;
    return std::make_unique<Bzip2BlockStream>(p, n, blocks);
}

std::unique_ptr<DecodedStream> openDecodedStream(Compression kind, const uint8_t *p, size_t n)
{
    std::vector<Range> ranges { { p, n } };
    ThreadedStream::Make make = nullptr;
    unsigned threads = 1;
    switch (kind) {
    case Compression::Gzip:
        make = [](const Range &r) -> std::unique_ptr<RangeDecoder> { return std::make_unique<GzipDecoder>(r.p, r.n); };
        break;
    case Compression::Bzip2:
        if (auto blocks = openBzip2InParallel(p, n))
            return blocks;
        make = [](const Range &r) -> std::unique_ptr<RangeDecoder> { return std::make_unique<Bzip2Decoder>(r.p, r.n); };
        break;
    case Compression::Xz:
        make = [](const Range &r) -> std::unique_ptr<RangeDecoder> {
            return std::make_unique<XzDecoder>(Compression::Xz, r.p, r.n, availableProcessors());
        };
        break;
    case Compression::Lzip:
        make = [](const Range &r) -> std::unique_ptr<RangeDecoder> {
            return std::make_unique<XzDecoder>(Compression::Lzip, r.p, r.n, 1);
        };
        break;
    case Compression::Lzma:
        make = [](const Range &r) -> std::unique_ptr<RangeDecoder> {
            return std::make_unique<XzDecoder>(Compression::Lzma, r.p, r.n, 1);
        };
        break;
    case Compression::Lz4:
        make = [](const Range &r) -> std::unique_ptr<RangeDecoder> { return std::make_unique<Lz4Decoder>(r.p, r.n); };
        break;
    case Compression::Zstd:
        make = [](const Range &r) -> std::unique_ptr<RangeDecoder> { return std::make_unique<ZstdDecoder>(r.p, r.n); };
        // frames written apart from one another are decoded side by side
        ranges = zstdFrames(p, n);
        if (ranges.size() > 1)
            threads = std::min(availableProcessors(), 8u);
        break;
    }
    return std::make_unique<ThreadedStream>(p, ranges, make, threads);
}

} // namespace pkunzip
