// The compression methods pkunzip.exe expands, each into a buffer of the entry's known size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct libdeflate_decompressor;
struct ZSTD_DCtx_s;

namespace pkunzip {

enum class DecodeResult {
    Ok,
    BadData, // the compressed data is invalid
    WrongSize, // it expands to more or fewer bytes than the entry says
    NoMemory, // the decoder could not get the memory it needs
    Stopped, // the stop flag was raised before the entry was done
};

/** The methods in ZIP's numbering that decode() knows. */
enum Method : uint16_t {
    MethodStored = 0,
    MethodDeflate = 8,
    MethodDeflate64 = 9,
    MethodBzip2 = 12,
    MethodLzma = 14,
    MethodZstandard = 93,
    MethodXz = 95,
    MethodPpmd = 98,
};

/** True when decode() expands the method. */
bool methodSupported(uint16_t method);

/** The method's usual name, as archivers show it ("Deflate64", "BZip2", or "method N"). */
std::string methodName(uint16_t method);

/** A what-to-do for a method that is not expanded here: which program expands it. */
std::string methodAdvice(uint16_t method);

/** Human words for a result other than Ok, for "its data is damaged (...)". */
const char *decodeResultText(DecodeResult r);

/**
 * Decodes entries, one at a time; each thread has its own. Keeps the decoders' state between entries so
 * that many small entries cost no allocations.
 */
class EntryDecoder {
public:
    EntryDecoder();
    ~EntryDecoder();
    EntryDecoder(const EntryDecoder &) = delete;
    EntryDecoder &operator=(const EntryDecoder &) = delete;

    /** False when even the deflate decoder could not be made (out of memory). */
    bool usable() const { return m_inflater != nullptr; }

    /**
     * Expands in[0, inSize) compressed with method into out, which holds exactly outSize bytes; the
     * data must expand to exactly that many. flags are the entry's general purpose flags.
     */
    DecodeResult decode(uint16_t method, uint16_t flags, const uint8_t *in, uint64_t inSize, uint8_t *out,
        uint64_t outSize);

    /** A flag that, once raised, stops the decoders that expand in pieces (PPMd) between two pieces. */
    void setStop(const std::atomic<bool> *stop) { m_stop = stop; }

private:
    const std::atomic<bool> *m_stop = nullptr;
    libdeflate_decompressor *m_inflater = nullptr;
    ZSTD_DCtx_s *m_zstd = nullptr;
};

/** PPMd (variant I, revision 1); stop, when not null, is looked at between pieces of output. */
DecodeResult decodePpmd(
    const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize, const std::atomic<bool> *stop);

/** Deflate64 (enhanced deflate): deflate with a 64 KiB window and longer matches. */
DecodeResult inflate64(const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize);

} // namespace pkunzip
