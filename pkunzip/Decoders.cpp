#include "Decoders.h"

#include "CompressedStream.h"

#include <libdeflate.h>

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace pkunzip {

namespace {

// The most memory an XZ stream may ask for: dictionaries of the largest presets need far less.
constexpr uint64_t kXzMemoryLimit = uint64_t(2) << 30;

DecodeResult inflateDeflate(libdeflate_decompressor *inflater, const uint8_t *in, uint64_t inSize,
    uint8_t *out, uint64_t outSize)
{
    const libdeflate_result r = libdeflate_deflate_decompress(inflater, in, inSize, out, outSize, nullptr);
    if (r == LIBDEFLATE_SUCCESS)
        return DecodeResult::Ok;
    return r == LIBDEFLATE_BAD_DATA ? DecodeResult::BadData : DecodeResult::WrongSize;
}

// A large entry's bzip2 blocks decoded side by side; false when that could not be done, or did not end
// well (decoding in order then says what is wrong).
bool decodeBzip2Blocks(const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize)
{
    std::unique_ptr<DecodedStream> blocks = openBzip2InParallel(in, size_t(inSize));
    if (!blocks)
        return false;
    uint64_t at = 0;
    const void *piece = nullptr;
    for (ssize_t n; (n = blocks->read(&piece)) != 0;) {
        if (n < 0 || uint64_t(n) > outSize - at)
            return false;
        std::memcpy(out + at, piece, size_t(n));
        at += uint64_t(n);
    }
    return at == outSize;
}

// bzip2 counts in unsigned int: feed and drain it in pieces. Several streams one after the other (as
// parallel compressors write) make one entry.
DecodeResult decodeBzip2(const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize)
{
    // an entry this large keeps the other cores busy with its blocks, whatever else runs beside it
    if (inSize >= (uint64_t(8) << 20) && decodeBzip2Blocks(in, inSize, out, outSize))
        return DecodeResult::Ok;
    constexpr uint64_t kPiece = 1u << 30;
    uint64_t inPos = 0, outPos = 0;
    do {
        bz_stream s = {};
        if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
            return DecodeResult::NoMemory;
        int rc = BZ_OK;
        for (;;) {
            if (s.avail_in == 0 && inPos < inSize) {
                const uint64_t n = std::min(kPiece, inSize - inPos);
                s.next_in = const_cast<char *>(reinterpret_cast<const char *>(in + inPos));
                s.avail_in = unsigned(n);
                inPos += n;
            }
            if (s.avail_out == 0 && outPos < outSize) {
                const uint64_t n = std::min(kPiece, outSize - outPos);
                s.next_out = reinterpret_cast<char *>(out + outPos);
                s.avail_out = unsigned(n);
                outPos += n;
            }
            const unsigned inBefore = s.avail_in, outBefore = s.avail_out;
            rc = BZ2_bzDecompress(&s);
            if (rc != BZ_OK)
                break;
            if (s.avail_in == inBefore && s.avail_out == outBefore) {
                // No progress: the input ended early, or there is more data than room for it.
                rc = s.avail_out == 0 && outPos == outSize ? BZ_OUTBUFF_FULL : BZ_UNEXPECTED_EOF;
                break;
            }
        }
        const unsigned inLeft = s.avail_in, outLeft = s.avail_out;
        BZ2_bzDecompressEnd(&s);
        if (rc == BZ_OUTBUFF_FULL)
            return DecodeResult::WrongSize;
        if (rc == BZ_MEM_ERROR)
            return DecodeResult::NoMemory;
        if (rc != BZ_STREAM_END)
            return DecodeResult::BadData;
        inPos -= inLeft;
        outPos -= outLeft;
    } while (inPos < inSize && outPos < outSize);
    return outPos == outSize ? DecodeResult::Ok : DecodeResult::WrongSize;
}

DecodeResult runLzma(lzma_stream &s, const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize)
{
    s.next_in = in;
    s.avail_in = size_t(inSize);
    s.next_out = out;
    s.avail_out = size_t(outSize);
    lzma_ret rc = lzma_code(&s, LZMA_FINISH);
    // The output is full: the stream must end here; one more call tells whether it has more to give.
    if (rc == LZMA_OK && s.avail_out == 0) {
        uint8_t extra;
        s.next_out = &extra;
        s.avail_out = 1;
        rc = lzma_code(&s, LZMA_FINISH);
        if (rc != LZMA_STREAM_END)
            rc = s.avail_out == 0 ? LZMA_BUF_ERROR : rc;
        else if (s.avail_out == 0)
            rc = LZMA_BUF_ERROR;
    }
    const uint64_t written = s.total_out;
    lzma_end(&s);
    switch (rc) {
    case LZMA_STREAM_END:
        return written == outSize ? DecodeResult::Ok : DecodeResult::WrongSize;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
        return DecodeResult::NoMemory;
    case LZMA_BUF_ERROR:
        return written >= outSize ? DecodeResult::WrongSize : DecodeResult::BadData;
    default:
        return DecodeResult::BadData;
    }
}

// LZMA in ZIP: a 2-byte version, the size of the properties (5), the properties, then the raw stream,
// which ends with an end marker when flag bit 1 says so and at the known size otherwise.
DecodeResult decodeLzma(uint16_t flags, const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize)
{
    if (inSize < 9 || (in[2] | (in[3] << 8)) != 5)
        return DecodeResult::BadData;
    lzma_filter filters[2] = { { LZMA_FILTER_LZMA1, nullptr }, { LZMA_VLI_UNKNOWN, nullptr } };
    if (lzma_properties_decode(&filters[0], nullptr, in + 4, 5) != LZMA_OK)
        return DecodeResult::BadData;
    auto *options = static_cast<lzma_options_lzma *>(filters[0].options);
    // No match reaches further back than the entry's size: a larger dictionary is never used.
    options->dict_size = uint32_t(std::clamp<uint64_t>(outSize, LZMA_DICT_SIZE_MIN, options->dict_size));
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = (flags & 0x0002) ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    options->ext_size_low = uint32_t(outSize);
    options->ext_size_high = uint32_t(outSize >> 32);
    lzma_stream s = LZMA_STREAM_INIT;
    const lzma_ret rc = lzma_raw_decoder(&s, filters);
    std::free(options);
    if (rc != LZMA_OK)
        return rc == LZMA_MEM_ERROR ? DecodeResult::NoMemory : DecodeResult::BadData;
    return runLzma(s, in + 9, inSize - 9, out, outSize);
}

DecodeResult decodeXz(const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize)
{
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, kXzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK)
        return DecodeResult::NoMemory;
    return runLzma(s, in, inSize, out, outSize);
}

DecodeResult decodeZstd(ZSTD_DCtx *dctx, const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize)
{
    const size_t n = ZSTD_decompressDCtx(dctx, out, outSize, in, inSize);
    if (ZSTD_isError(n)) {
        const ZSTD_ErrorCode code = ZSTD_getErrorCode(n);
        if (code == ZSTD_error_dstSize_tooSmall)
            return DecodeResult::WrongSize;
        if (code == ZSTD_error_memory_allocation)
            return DecodeResult::NoMemory;
        return DecodeResult::BadData;
    }
    return n == outSize ? DecodeResult::Ok : DecodeResult::WrongSize;
}

} // namespace

bool methodSupported(uint16_t method)
{
    switch (method) {
    case MethodStored:
    case MethodDeflate:
    case MethodDeflate64:
    case MethodBzip2:
    case MethodLzma:
    case MethodZstandard:
    case MethodXz:
    case MethodPpmd:
        return true;
    default:
        return false;
    }
}

std::string methodName(uint16_t method)
{
    switch (method) {
    case MethodStored:
        return "Stored";
    case 1:
        return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
        return "Reduce";
    case 6:
        return "Implode";
    case MethodDeflate:
        return "Deflate";
    case MethodDeflate64:
        return "Deflate64";
    case 10:
        return "PKWARE DCL Implode";
    case MethodBzip2:
        return "BZIP2";
    case MethodLzma:
        return "LZMA";
    case 18:
        return "IBM TERSE";
    case 20:
    case MethodZstandard:
        return "Zstandard";
    case 94:
        return "MP3";
    case MethodXz:
        return "XZ";
    case 96:
        return "JPEG";
    case 97:
        return "WavPack";
    case MethodPpmd:
        return "PPMd";
    case 99:
        return "AES";
    default:
        return "method " + std::to_string(method);
    }
}

std::string methodAdvice(uint16_t method)
{
    if (method >= 1 && method <= 6)
        return "Expand it with Info-ZIP unzip (unzip) or 7-Zip (7z x)";
    return "Expand it with 7-Zip (7z x), which knows the most methods";
}

const char *decodeResultText(DecodeResult r)
{
    switch (r) {
    case DecodeResult::Ok:
        return "no error";
    case DecodeResult::BadData:
        return "invalid compressed data";
    case DecodeResult::WrongSize:
        return "wrong expanded size";
    case DecodeResult::NoMemory:
        return "not enough memory to expand it";
    case DecodeResult::Stopped:
        return "stopped";
    }
    return "invalid compressed data";
}

EntryDecoder::EntryDecoder()
    : m_inflater(libdeflate_alloc_decompressor())
{
}

EntryDecoder::~EntryDecoder()
{
    libdeflate_free_decompressor(m_inflater);
    ZSTD_freeDCtx(m_zstd);
}

DecodeResult EntryDecoder::decode(
    uint16_t method, uint16_t flags, const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize)
{
    if (inSize > SIZE_MAX || outSize > SIZE_MAX)
        return DecodeResult::NoMemory;
    switch (method) {
    case MethodDeflate:
        return inflateDeflate(m_inflater, in, inSize, out, outSize);
    case MethodDeflate64:
        return inflate64(in, inSize, out, outSize);
    case MethodBzip2:
        return decodeBzip2(in, inSize, out, outSize);
    case MethodLzma:
        return decodeLzma(flags, in, inSize, out, outSize);
    case MethodZstandard:
        if (!m_zstd) {
            if (!(m_zstd = ZSTD_createDCtx()))
                return DecodeResult::NoMemory;
            // Expanding in one pass into the whole output needs no window buffer: accept any window.
            ZSTD_DCtx_setParameter(m_zstd, ZSTD_d_windowLogMax, 31);
        }
        return decodeZstd(m_zstd, in, inSize, out, outSize);
    case MethodXz:
        return decodeXz(in, inSize, out, outSize);
    case MethodPpmd:
        return decodePpmd(in, inSize, out, outSize, m_stop);
    default:
        return DecodeResult::BadData;
    }
}

} // namespace pkunzip
