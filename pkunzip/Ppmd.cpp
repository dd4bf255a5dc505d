// PPMd (variant I, revision 1) entries, as 7-Zip and WinZip write them, expanded by libarchive's zip reader.
// The reader is shown a one-entry archive: a local header made here from what the central directory
// says, then the entry's compressed bytes as they lie in the archive (or as decrypted here). It hands
// the expanded data back in pieces, which lets a long entry stop between them.
#include "Decoders.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace pkunzip {

namespace {

// What the reader reads: the made-up local header, then the compressed data, handed over in pieces
// (never copied).
struct PpmdSource {
    uint8_t header[30 + 1 + 20]; // fixed part, a one-letter name, a zip64 extra field
    size_t headerSize = 0;
    const uint8_t *data = nullptr;
    uint64_t dataSize = 0;
    uint64_t handed = 0; // bytes of data handed over so far
    bool headerHanded = false;
};

constexpr uint64_t kSourcePiece = 16u << 20;

void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

void put64(uint8_t *p, uint64_t v)
{
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

// The local header of a plain (unencrypted, no data descriptor) PPMd entry of these sizes; sizes that do
// not fit in 32 bits go to a zip64 extra field. The name is one letter: only the data matters here.
void makeHeader(PpmdSource &src, uint64_t packedSize, uint64_t size)
{
    uint8_t *h = src.header;
    std::memset(h, 0, sizeof src.header);
    const bool zip64 = packedSize >= 0xffffffffu || size >= 0xffffffffu;
    put32(h, 0x04034b50);
    put16(h + 4, 63); // version needed: PPMd
    put16(h + 8, MethodPpmd);
    put16(h + 12, 0x21); // 1 January 1980
    put32(h + 18, zip64 ? 0xffffffffu : uint32_t(packedSize));
    put32(h + 22, zip64 ? 0xffffffffu : uint32_t(size));
    put16(h + 26, 1);
    put16(h + 28, zip64 ? 20 : 0);
    h[30] = 'x';
    if (zip64) {
        put16(h + 31, 0x0001);
        put16(h + 33, 16);
        put64(h + 35, size);
        put64(h + 43, packedSize);
    }
    src.headerSize = zip64 ? 51 : 31;
}

la_ssize_t readSource(archive *, void *client, const void **buffer)
{
    auto *src = static_cast<PpmdSource *>(client);
    if (!src->headerHanded) {
        src->headerHanded = true;
        *buffer = src->header;
        return la_ssize_t(src->headerSize);
    }
    const uint64_t n = std::min(kSourcePiece, src->dataSize - src->handed);
    *buffer = src->data + src->handed;
    src->handed += n;
    return la_ssize_t(n);
}

DecodeResult failure(archive *a)
{
    return archive_errno(a) == ENOMEM ? DecodeResult::NoMemory : DecodeResult::BadData;
}

struct ArchiveCloser {
    void operator()(archive *a) const { archive_read_free(a); }
};

} // namespace

DecodeResult decodePpmd(
    const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize, const std::atomic<bool> *stop)
{
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a)
        return DecodeResult::NoMemory;
    PpmdSource src;
    makeHeader(src, inSize, outSize);
    src.data = in;
    src.dataSize = inSize;
    // The checksum is checked by the caller, as for every method (and an AE-2 entry has none).
    if (archive_read_support_format_zip_streamable(a.get()) != ARCHIVE_OK
        || archive_read_set_format_option(a.get(), "zip", "ignorecrc32", "1") != ARCHIVE_OK
        || archive_read_open(a.get(), &src, nullptr, readSource, nullptr) != ARCHIVE_OK)
        return failure(a.get());
    archive_entry *entry = nullptr;
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK)
        return failure(a.get());

    constexpr uint64_t kPiece = 1u << 20;
    uint64_t done = 0;
    while (done < outSize) {
        if (stop && stop->load(std::memory_order_relaxed))
            return DecodeResult::Stopped;
        const la_ssize_t n = archive_read_data(a.get(), out + done, size_t(std::min(kPiece, outSize - done)));
        if (n < 0)
            return failure(a.get());
        if (n == 0)
            return DecodeResult::WrongSize;
        done += uint64_t(n);
    }
    // the stream must end here
    uint8_t extra;
    const la_ssize_t n = archive_read_data(a.get(), &extra, 1);
    if (n < 0)
        return failure(a.get());
    return n == 0 ? DecodeResult::Ok : DecodeResult::WrongSize;
}

} // namespace pkunzip
