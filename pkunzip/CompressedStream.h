// The compressed stream around a tar or a single file (gzip, bzip2, xz, zstd, lz4, lzip, lzma), decoded here
// rather than inside libarchive: so that its end, where these keep their checksums, is always reached and
// checked, and so that the fastest decoder for each is used. Decoding runs on threads of its own, ahead of
// the reader that writes the files, through a bounded number of buffers; a zstd stream made of several frames
// (as pzstd writes) has its frames decoded side by side, as have the blocks of a bzip2 stream, and an xz
// stream written in blocks is decoded by liblzma in several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

namespace pkunzip {

enum class Compression : uint8_t { Gzip, Bzip2, Xz, Zstd, Lz4, Lzip, Lzma };

class DecodedStream {
public:
    virtual ~DecodedStream() = default;
    /**
     * The next piece of output in *out, valid until the next call; 0 at the end, -1 when the data is
     * damaged (see error()). Output made before the damage is given first; once -1, always -1.
     */
    virtual ssize_t read(const void **out) = 0;
    /** How much of the compressed input is used up, for progress. */
    virtual uint64_t consumed() const = 0;
    const std::string &error() const { return m_error; }
    bool failed() const { return m_failed; }
    /**
     * Some output was given before the check that covers it (a checksum at the end of the stream, of a
     * frame or of a block) was reached: should the stream fail after it, that output cannot be vouched for.
     */
    bool gaveUnchecked() const { return m_unchecked; }
    uint64_t produced = 0; // output given so far, counted by the reader
    bool nonZero = false; // some output given so far is not a zero byte, noted by the reader

protected:
    std::string m_error;
    bool m_failed = false;
    bool m_unchecked = false;
};

/** The decoded bytes of the compressed stream p[0, n), which must stay mapped while it is read. */
std::unique_ptr<DecodedStream> openDecodedStream(Compression kind, const uint8_t *p, size_t n);

/**
 * The decoded bytes of the bzip2 file p[0, n), its blocks decoded side by side; null when the file
 * cannot be split into blocks with certainty (then decode it in order).
 */
std::unique_ptr<DecodedStream> openBzip2InParallel(const uint8_t *p, size_t n);

} // namespace pkunzip
