#include "OtherArchive.h"

#include "CompressedStream.h"
#include "EntryName.h"
#include "Expander.h"
#include "Listing.h"
#include "SafeWrite.h"
#include "RarScan.h"
#include "SevenZipCrypt.h"
#include "TarScan.h"

#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_findDecompressedSize: the sum of all frames' declared sizes
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace pkunzip {

namespace {

// The most an empty tar is taken to be: its zero blocks padded to a record, of any size tar allows.
constexpr uint64_t kEmptyTarMax = 1024 * 1024;

// What the first bytes say the file is.
enum class Outer : uint8_t { None, Gzip, Bzip2, Xz, Zstd, Lz4, Lzip, Lzma, Compress, SevenZip, Rar, Tar, Iso, Cpio };

Outer outerKind(const uint8_t *p, size_t n)
{
    const auto at = [&](size_t offset, std::string_view magic) {
        return n >= offset + magic.size() && std::memcmp(p + offset, magic.data(), magic.size()) == 0;
    };
    using namespace std::string_view_literals;
    // a .zip's own signature wins, whatever else its bytes contain (but a tar's first name may well
    // start with "PK", as in PKG-INFO)
    if (at(0, "PK\x03\x04"sv) || at(0, "PK\x05\x06"sv) || at(0, "PK\x07\x08"sv) || at(0, "PK00"sv))
        return Outer::None;
    if (at(0, "7z\xbc\xaf\x27\x1c"sv))
        return Outer::SevenZip;
    if (at(0, "Rar!\x1a\x07"sv))
        return Outer::Rar;
    if (at(0, "\x1f\x8b\x08"sv))
        return Outer::Gzip;
    if (at(0, "\xfd" "7zXZ\0"sv))
        return Outer::Xz;
    if (at(0, "BZh"sv) && n > 3 && p[3] >= '1' && p[3] <= '9')
        return Outer::Bzip2;
    // a zstd frame, or a skippable frame in front of one (pzstd writes one before each frame)
    if (at(0, "\x28\xb5\x2f\xfd"sv) || (n >= 4 && (p[0] & 0xf0) == 0x50 && at(1, "\x2a\x4d\x18"sv)))
        return Outer::Zstd;
    if (at(0, "\x04\x22\x4d\x18"sv))
        return Outer::Lz4;
    if (at(0, "LZIP\x01"sv))
        return Outer::Lzip;
    if (at(0, "\x1f\x9d"sv))
        return Outer::Compress; // what compress(1) writes, .Z
    if (at(257, "ustar"sv))
        return Outer::Tar;
    if (at(0, "070701"sv) || at(0, "070702"sv) || at(0, "070707"sv) || at(0, "\xc7\x71"sv) || at(0, "\x71\xc7"sv))
        return Outer::Cpio;
    if (at(0x8001, "CD001"sv) || at(0x8801, "CD001"sv) || at(0x9001, "CD001"sv))
        return Outer::Iso;
    if (n >= 512 && isTarHeader(p))
        return Outer::Tar; // a tar in the old format, without the ustar mark
    // An empty tar is nothing but its two zero blocks, padded to the record size (10 KiB from GNU tar,
    // 1 KiB from bsdtar). Anything larger that is all zeros is more likely a blank image than a tar.
    if (n >= 1024 && n % 512 == 0 && n <= kEmptyTarMax
        && std::all_of(p, p + n, [](uint8_t b) { return b == 0; }))
        return Outer::Tar;
    // The older .lzma format has no mark of its own. Its header, as xz, lzma and 7-Zip write it, holds
    // the usual coding parameters (0x5d), a dictionary of 2^n or 3 * 2^(n-1) bytes, and the size, or
    // all ones when unknown; the range coder's first byte is always 0.
    if (n > 13 && p[0] == 0x5d && p[13] == 0) {
        uint32_t dict = 0;
        uint64_t size = 0;
        for (int i = 4; i >= 1; --i)
            dict = dict << 8 | p[i];
        for (int i = 12; i >= 5; --i)
            size = size << 8 | p[i];
        const uint32_t top = dict & ~(dict >> 1); // the highest bit set, with dict >= 2
        const bool dictFits = dict >= 4096 && (dict == top || dict == (top | top >> 1));
        if (dictFits && (size == UINT64_MAX || size < (uint64_t(1) << 56)))
            return Outer::Lzma;
    }
    return Outer::None;
}

bool isCompressed(Outer o)
{
    return o == Outer::Gzip || o == Outer::Bzip2 || o == Outer::Xz || o == Outer::Zstd || o == Outer::Lz4
        || o == Outer::Lzip || o == Outer::Lzma || o == Outer::Compress;
}

const char *compressionSuffix(Outer o)
{
    switch (o) {
    case Outer::Gzip:
        return "gz";
    case Outer::Bzip2:
        return "bz2";
    case Outer::Xz:
        return "xz";
    case Outer::Zstd:
        return "zst";
    case Outer::Lz4:
        return "lz4";
    case Outer::Lzip:
        return "lz";
    case Outer::Lzma:
        return "lzma";
    case Outer::Compress:
        return "Z";
    default:
        return "";
    }
}

bool endsWith(const std::string &s, std::string_view tail)
{
    // tail is in lower case; s's end in any case
    return s.size() > tail.size() && std::equal(tail.rbegin(), tail.rend(), s.rbegin(), [](char t, char c) {
        return std::tolower(static_cast<unsigned char>(c)) == t;
    });
}

// The expanded size where the compressed stream says it without being read: a lower bound, used for
// the free-space check. 0 when it does not say. Only gzip's is not sure (see declaredSizeIsSure()).
uint64_t declaredSize(Outer outer, const uint8_t *p, size_t n)
{
    switch (outer) {
    case Outer::Gzip:
        // the last member's length modulo 2^32: exact for the usual single member under 4 GiB
        if (n >= 18 && n < (uint64_t(1) << 32)) {
            const uint8_t *t = p + n - 4;
            return uint64_t(t[0]) | uint64_t(t[1]) << 8 | uint64_t(t[2]) << 16 | uint64_t(t[3]) << 24;
        }
        return 0;
    case Outer::Zstd: {
        const unsigned long long size = ZSTD_findDecompressedSize(p, n);
        return size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ? 0 : size;
    }
    case Outer::Lzma: {
        uint64_t size = 0;
        for (int i = 12; i >= 5; --i)
            size = size << 8 | p[i];
        return size == UINT64_MAX ? 0 : size;
    }
    case Outer::Xz: {
        // the last stream's index, found through its footer
        if (n < 2 * LZMA_STREAM_HEADER_SIZE)
            return 0;
        lzma_stream_flags footer;
        if (lzma_stream_footer_decode(&footer, p + n - LZMA_STREAM_HEADER_SIZE) != LZMA_OK
            || footer.backward_size > n - 2 * LZMA_STREAM_HEADER_SIZE)
            return 0;
        lzma_index *index = nullptr;
        uint64_t memlimit = 64u << 20;
        size_t pos = n - LZMA_STREAM_HEADER_SIZE - size_t(footer.backward_size);
        if (lzma_index_buffer_decode(&index, &memlimit, nullptr, p, &pos, n - LZMA_STREAM_HEADER_SIZE)
            != LZMA_OK)
            return 0;
        const uint64_t size = lzma_index_uncompressed_size(index);
        lzma_index_end(index, nullptr);
        return size;
    }
    default:
        return 0;
    }
}

// gzip's last four bytes are the last member's size only when nothing follows it, as padding to a block
// or a signature often does: a size to look further on, never one to refuse on. The others' sizes are
// the stream's own (an xz index, zstd frame headers, the .lzma header).
bool declaredSizeIsSure(Outer outer) { return outer != Outer::Gzip; }

std::unique_ptr<DecodedStream> makeDecoder(Outer outer, const uint8_t *p, size_t n)
{
    switch (outer) {
    case Outer::Gzip:
        return openDecodedStream(Compression::Gzip, p, n);
    case Outer::Xz:
        return openDecodedStream(Compression::Xz, p, n);
    case Outer::Zstd:
        return openDecodedStream(Compression::Zstd, p, n);
    case Outer::Bzip2:
        return openDecodedStream(Compression::Bzip2, p, n);
    case Outer::Lz4:
        return openDecodedStream(Compression::Lz4, p, n);
    case Outer::Lzip:
        return openDecodedStream(Compression::Lzip, p, n);
    case Outer::Lzma:
        return openDecodedStream(Compression::Lzma, p, n);
    default:
        return nullptr; // .Z is left to libarchive: it has no checksum to reach

    }
}

// Whether the bytes hold anything but zeros. Only the zeros in front of the first other byte are ever
// looked at: a tar's first header begins with its first entry's name.
bool anyNonZero(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    return std::any_of(b, b + n, [](uint8_t c) { return c != 0; });
}

la_ssize_t readDecoded(archive *a, void *client, const void **buf)
{
    auto *decoder = static_cast<DecodedStream *>(client);
    // A fault ends the data here: what came before it is still read, and the fault is reported by the
    // entry it cuts short, or at the end.
    (void)a;
    const ssize_t n = decoder->read(buf);
    if (n > 0) {
        decoder->produced += uint64_t(n);
        decoder->nonZero = decoder->nonZero || anyNonZero(*buf, size_t(n));
    }
    return n < 0 ? 0 : n;
}

struct ReaderDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

// A reader of the archive; with a decoder, of what the decoder gives; for a 7z unlocked by its password,
// of the 7z without its encryption. oneFile: what the decoder gives is one file, whatever it looks like.
Reader openReader(const uint8_t *data, size_t size, Outer outer, DecodedStream *decoder = nullptr,
    const SevenZipLock *unlocked = nullptr, bool oneFile = false)
{
    Reader a(archive_read_new());
    if (!a)
        return a;
    archive *r = a.get();
    if (!oneFile) {
        archive_read_support_format_tar(r);
        archive_read_support_format_7zip(r);
        archive_read_support_format_rar(r);
        archive_read_support_format_rar5(r);
        archive_read_support_format_iso9660(r);
        archive_read_support_format_cpio(r);
    }
    // a compressed file that holds no archive is one file
    if (isCompressed(outer)) {
        archive_read_support_format_raw(r);
        if (outer == Outer::Compress)
            archive_read_support_filter_compress(r);
    }
    if (decoder)
        archive_read_open(r, decoder, nullptr, readDecoded, nullptr);
    else if (unlocked && unlocked->ready())
        unlocked->open(r);
    else
        archive_read_open_memory(r, data, size);
    return a;
}

std::string errorText(archive *a, const DecodedStream *decoder = nullptr)
{
    if (decoder && decoder->failed())
        return decoder->error();
    const char *s = archive_error_string(a);
    std::string t = s && *s ? s : "the archive's data is invalid";
    if (!t.empty())
        t[0] = char(std::tolower(static_cast<unsigned char>(t[0])));
    while (!t.empty() && (t.back() == '.' || t.back() == '\n'))
        t.pop_back();
    return t;
}

// Whether libarchive stopped at a method or filter it cannot decode (7z's Deflate64 or ARM64 filter, some
// RAR methods), rather than at damage: 7-Zip expands those.
bool unsupportedMethod(const std::string &why)
{
    std::string t = why;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return t.find("codec id") != std::string::npos || t.find("unsupported") != std::string::npos
        || t.find("not supported") != std::string::npos;
}

const char kUnsupportedAdvice[] = "Expand it with 7-Zip (7z x), which knows more methods.";

// Why the rest of an archive cannot be read, and what to do.
std::pair<std::string, std::string> unreadableRestText(const std::string &label, const std::string &why)
{
    if (unsupportedMethod(why))
        return { "The rest of " + quoted(label) + " cannot be read: it uses a method pkunzip.exe cannot expand ("
                + why + ")",
            std::string("What came before was expanded. ") + kUnsupportedAdvice };
    return { "The rest of " + quoted(label) + " cannot be read: it is damaged or cut short (" + why + ")",
        std::string("What came before was expanded. ") + kDamagedAdvice };
}

// A name as the archive has it (read in a UTF-8 locale, so names stored as Unicode come as UTF-8 and
// tar's bytes as they are), else libarchive's UTF-8 conversion of it, asked for only then: making it
// costs a conversion for every entry.
std::string utf8OrRaw(archive_entry *e, const char *(*raw)(archive_entry *), const char *(*utf8)(archive_entry *))
{
    if (const char *s = raw(e))
        return s;
    const char *u = utf8(e);
    return u ? u : "";
}

// Names are read in a UTF-8 locale on the reading thread, whatever the program's own.
class Utf8Names {
public:
    Utf8Names()
        : m_locale(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr))
    {
        if (m_locale)
            m_previous = ::uselocale(m_locale);
    }
    ~Utf8Names()
    {
        if (m_locale) {
            ::uselocale(m_previous);
            ::freelocale(m_locale);
        }
    }
    Utf8Names(const Utf8Names &) = delete;
    Utf8Names &operator=(const Utf8Names &) = delete;

private:
    locale_t m_locale;
    locale_t m_previous = nullptr;
};

// The method column of a listing: the format and its compression ("tar.gz", "7z", "iso").
std::string kindText(archive *a, Outer outer)
{
    std::string format;
    switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_TAR:
        format = "tar";
        break;
    case ARCHIVE_FORMAT_7ZIP:
        format = "7z";
        break;
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
        format = "rar";
        break;
    case ARCHIVE_FORMAT_ISO9660:
        format = "iso";
        break;
    case ARCHIVE_FORMAT_CPIO:
        format = "cpio";
        break;
    default:
        return compressionSuffix(outer);
    }
    if (isCompressed(outer))
        format += std::string(".") + compressionSuffix(outer);
    return format;
}

} // namespace

bool isOtherArchive(const uint8_t *data, size_t size) { return outerKind(data, size) != Outer::None; }

std::string singleFileName(const std::string &archiveFileName)
{
    for (const char *suffix : { ".gz", ".bz2", ".xz", ".zst", ".lz4", ".lz", ".lzma", ".z", ".bz", ".zstd" })
        if (endsWith(archiveFileName, suffix))
            return archiveFileName.substr(0, archiveFileName.size() - std::strlen(suffix));
    // the short names of compressed tars, as gzip -d names what they hold
    for (const char *suffix : { ".tgz", ".tbz2", ".tbz", ".txz", ".tzst", ".tlz", ".taz" })
        if (endsWith(archiveFileName, suffix))
            return archiveFileName.substr(0, archiveFileName.size() - std::strlen(suffix)) + ".tar";
    return archiveFileName + ".out";
}

std::string otherFolderName(const std::string &archiveFileName)
{
    for (const char *suffix : { ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tar.lz4", ".tar.lz", ".tar.lzma",
             ".tar.z", ".tgz", ".tbz2", ".tbz", ".txz", ".tzst", ".tlz", ".taz", ".tar", ".7z", ".rar", ".iso",
             ".cpio" })
        if (endsWith(archiveFileName, suffix))
            return archiveFileName.substr(0, archiveFileName.size() - std::strlen(suffix));
    return folderNameFor(archiveFileName);
}

namespace {

// A copy of a piece of data that the reader would not keep until it is written.
struct Chunk {
    static constexpr size_t kSize = size_t(1) << 20;
    std::unique_ptr<uint8_t[]> bytes { new uint8_t[kSize] };
    size_t used = 0;
};

// One step through the archive, as the reading side hands it to the writing side: an entry, a piece of
// its data, the end of its data, a problem met on the way, the end.
struct Item {
    enum class Kind : uint8_t { Problem, Folder, Symlink, File, Data, DataEnd, EmptyFile, End };
    Kind kind = Kind::End;
    bool hasData = false; // File: its data follows, in Data items and a DataEnd
    bool hardLink = false; // File: a hard link to the file named by text
    // File: a name of a cpio file that has several, which keeps its data with the last of them; text is
    // the first of the names (the entry's own, or the one it links to)
    bool grouped = false;
    bool ownPassword = false; // File: in a protected 7z part the password given was not checked on
    bool hasTime = false;
    bool damaged = false; // DataEnd: the data did not read well, for the reason in text ...
    bool fatal = false; // ... and nothing after it can be read
    // Problem, DataEnd: the compressed stream failed after giving what came before, which its check covered
    bool spoils = false;
    Separators separators = Separators::Slash; // File: how text (a hard link's target) is split
    mode_t perm = 0;
    timespec mtime {};
    int64_t size = -1; // File: its size, -1 when unknown; Data: where the piece goes in the file
    uint64_t at = 0; // how much of the archive is read by then, for progress
    const uint8_t *data = nullptr; // Data
    size_t len = 0;
    Chunk *chunk = nullptr; // Data: the copy data points into, if copied
    SafePath safe; // Folder, Symlink, File: the checked name below the destination
    std::string shown; // ... as shown
    std::string text; // Symlink, hard link: the target, as the archive has it; DataEnd: why it failed
    std::unique_ptr<Problem> problem; // Problem
};

/**
 * Carries items from the reading side to the writing side, in order. Inline, the writing side has the
 * reading side take its next step whenever it has used up what was read, so the reader's data is
 * written before the reader is asked for more. Or threaded: the reading side runs ahead on a thread of
 * its own through a bounded queue, so that decoding and writing use two cores; data that does not lie
 * in the mapped archive (where a plain tar's does) is then copied, into a bounded pool of chunks that
 * are used again and again.
 */
class Handover {
public:
    Handover(const uint8_t *map, size_t mapSize, std::function<bool()> step)
        : m_map(map)
        , m_mapSize(mapSize)
        , m_step(std::move(step))
    {
    }
    ~Handover() { stop(); }
    Handover(const Handover &) = delete;
    Handover &operator=(const Handover &) = delete;

    // The writing side

    /** Runs body on a thread of its own, which puts what it reads; false when no thread can be had. */
    bool startThread(std::function<void()> body)
    {
        m_threaded = true;
        try {
            m_thread = std::thread([this, body = std::move(body)] {
                body();
                flush();
            });
        } catch (const std::system_error &) {
            m_threaded = false;
        }
        return m_threaded;
    }
    /** The next item, read when needed; it stays until pop(). After End, no more. */
    Item &peek()
    {
        if (m_next == m_ready.size())
            refill();
        return m_ready[m_next];
    }
    /** Done with the item peek() gave. */
    void pop()
    {
        Chunk *c = m_ready[m_next].chunk;
        // Chunks are filled one after the other: once data from the next one comes, the last is free.
        if (c && c != m_held) {
            if (m_held) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_free.push_back(m_held);
                if (m_readerWaits)
                    m_readerCv.notify_one();
            }
            m_held = c;
        }
        ++m_next;
    }
    /** Stops the reading thread, wherever it is, and waits for it. */
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop.store(true, std::memory_order_relaxed);
        }
        m_readerCv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The reading side

    bool stopping() const { return m_stop.load(std::memory_order_relaxed); }
    void put(Item &&item)
    {
        if (!m_threaded) {
            m_ready.push_back(std::move(item));
            return;
        }
        const bool last = item.kind == Item::Kind::End;
        m_batch.push_back(std::move(item));
        if (last || m_batch.size() >= kBatchItems || m_batchBytes >= kBatchBytes)
            flush();
    }
    /** A piece of an entry's data, which the reader may reuse at its next read. */
    void putData(const void *p, size_t len, int64_t offset, uint64_t at)
    {
        const auto *bytes = static_cast<const uint8_t *>(p);
        if (!m_threaded) {
            putPiece(bytes, len, offset, at, nullptr);
            return;
        }
        if (bytes >= m_map && len <= m_mapSize && bytes <= m_map + m_mapSize - len) {
            // Handed over as it is, in pieces whose pages are mapped in here first, so that the writing
            // side copies them without stopping for page faults.
            while (len > 0) {
                const size_t n = std::min(len, kPopulateStep);
                populate(bytes + n);
                putPiece(bytes, n, offset, at, nullptr);
                bytes += n;
                offset += int64_t(n);
                len -= n;
            }
            return;
        }
        while (len > 0) {
            if (!m_fill || m_fill->used == Chunk::kSize) {
                if (!(m_fill = takeChunk()))
                    return; // stopped
            }
            const size_t n = std::min(len, Chunk::kSize - m_fill->used);
            uint8_t *copy = m_fill->bytes.get() + m_fill->used;
            std::memcpy(copy, bytes, n);
            m_fill->used += n;
            putPiece(copy, n, offset, at, m_fill);
            bytes += n;
            offset += int64_t(n);
            len -= n;
        }
    }

private:
    static constexpr size_t kBatchItems = 64; // handed over together, so the threads wake less often
    static constexpr size_t kBatchBytes = 256 << 10;
    static constexpr size_t kMaxItems = 8192; // waiting to be written
    static constexpr size_t kMaxChunks = 32; // of copied data waiting to be written: 32 MiB
    static constexpr size_t kPopulateStep = 4 << 20;

    // Takes the next items, the ones used up dropped (their vectors' room is used again).
    void refill()
    {
        m_ready.clear();
        m_next = 0;
        if (!m_threaded) {
            while (m_ready.empty() && m_step()) { }
            if (m_ready.empty())
                m_ready.emplace_back(); // End
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_writerWaits = true;
        m_writerCv.wait(lock, [this] { return !m_shared.empty(); });
        m_writerWaits = false;
        std::swap(m_ready, m_shared);
        if (m_readerWaits)
            m_readerCv.notify_one();
    }

    // Publishes what the reading side has put, waiting while too much waits to be written.
    void flush()
    {
        m_batchBytes = 0;
        if (m_batch.empty())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_shared.size() >= kMaxItems) {
            m_readerWaits = true;
            m_readerCv.wait(lock, [this] { return m_shared.size() < kMaxItems || stopping(); });
            m_readerWaits = false;
        }
        if (!stopping()) {
            if (m_shared.empty())
                std::swap(m_shared, m_batch);
            else
                std::move(m_batch.begin(), m_batch.end(), std::back_inserter(m_shared));
            if (m_writerWaits)
                m_writerCv.notify_one();
        }
        m_batch.clear();
    }

    void putPiece(const uint8_t *data, size_t len, int64_t offset, uint64_t at, Chunk *chunk)
    {
        Item piece;
        piece.kind = Item::Kind::Data;
        piece.at = at;
        piece.data = data;
        piece.len = len;
        piece.size = offset;
        piece.chunk = chunk;
        m_batchBytes += len;
        put(std::move(piece));
    }

    // Maps the archive's pages in up to end (and a step beyond, so that small files are not one call each).
    void populate(const uint8_t *end)
    {
        if (end <= m_populated)
            return;
        const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
        const uint8_t *from = std::max(m_populated, m_map);
        from = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(from) & ~(page - 1));
        const uint8_t *to = std::min(std::max(end, from + kPopulateStep), m_map + m_mapSize);
        if (::madvise(const_cast<uint8_t *>(from), size_t(to - from), MADV_POPULATE_READ) != 0 && errno == EINVAL)
            m_populated = m_map + m_mapSize; // an older kernel: let the writing side fault them in
        else
            m_populated = to;
    }

    // A chunk to copy into: a free one, a new one while there are few, else the next one written out.
    Chunk *takeChunk()
    {
        flush();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_free.empty() && m_chunks.size() >= kMaxChunks) {
            m_readerWaits = true;
            m_readerCv.wait(lock, [this] { return !m_free.empty() || stopping(); });
            m_readerWaits = false;
        }
        if (stopping())
            return nullptr;
        Chunk *c = nullptr;
        if (!m_free.empty()) {
            c = m_free.back();
            m_free.pop_back();
        } else {
            m_chunks.push_back(std::make_unique<Chunk>());
            c = m_chunks.back().get();
        }
        c->used = 0;
        return c;
    }

    const uint8_t *m_map;
    size_t m_mapSize;
    std::function<bool()> m_step; // inline: reads on, false at the end
    bool m_threaded = false;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex; // guards what follows, to m_free
    std::condition_variable m_readerCv, m_writerCv;
    bool m_readerWaits = false, m_writerWaits = false;
    std::vector<Item> m_shared; // published, not yet taken by the writing side
    std::vector<Chunk *> m_free; // chunks written out
    // the reading side's own
    std::vector<Item> m_batch;
    size_t m_batchBytes = 0;
    std::vector<std::unique_ptr<Chunk>> m_chunks;
    Chunk *m_fill = nullptr;
    const uint8_t *m_populated = nullptr; // the archive's pages are mapped in below this
    // the writing side's own
    std::vector<Item> m_ready;
    size_t m_next = 0; // in m_ready
    Chunk *m_held = nullptr; // the chunk of the data written last
};

} // namespace

struct OtherExpansion::Impl {
    Expander &x;
    Outer outer;
    std::string fileName; // the archive's own file name
    std::unique_ptr<DecodedStream> decoder;
    Reader reader;

    // below the destination: open folders by path ("" is the destination), folders this run made
    std::unordered_map<std::string, int> dirs;
    std::unordered_map<std::string, bool> failedDirs;
    size_t maxOpenDirs = 200;
    struct MadeFolder {
        std::string path;
        bool hasEntry = false;
        mode_t mode = 0777;
        bool hasTime = false;
        timespec mtime {};
    };
    std::vector<MadeFolder> madeFolders;
    std::unordered_map<std::string, size_t> madeIndex;
    std::unordered_map<std::string, MadeFolder> folderEntries; // folders' own modes and times
    // The files and links written, for hard links to them and for later entries of the same name (as
    // tar -r and -u add them): each path, with the name it was written as when that is another
    // ("name (2)"), and the place of its entry among the entries. Looked up through an index made when
    // first asked (a hard link, a name met again), so that other archives pay next to nothing for it.
    struct Written {
        std::string path, madeAs;
        uint64_t order = 0;
    };
    std::deque<Written> written; // never moved: the index points into it
    std::unordered_map<std::string_view, size_t> writtenIndex;
    size_t indexed = 0; // of written
    struct Symlink {
        SafePath safe;
        std::string target;
        bool hasTime = false;
        timespec mtime {};
        uint64_t order = 0;
        // a hard link to the link at sameAs, which has the same target, when hard
        bool hard = false;
        SafePath sameAs;
    };
    std::deque<Symlink> symlinks; // never moved: the index points into it
    std::unordered_map<std::string_view, size_t> symlinkIndex;
    size_t symlinksIndexed = 0;

    // The link to be made last at path, or null.
    const Symlink *symlinkAt(const std::string &path)
    {
        for (; symlinksIndexed < symlinks.size(); ++symlinksIndexed)
            symlinkIndex.insert_or_assign(std::string_view(symlinks[symlinksIndexed].safe.path), symlinksIndexed);
        const auto it = symlinkIndex.find(std::string_view(path));
        return it == symlinkIndex.end() ? nullptr : &symlinks[it->second];
    }
    uint64_t entryOrder = 0; // of the file or link in hand, among the entries (from 1)
    std::optional<ReplaceAnswer> forAll;
    int writeErr = 0; // why the last file could not be written
    bool stopped = false; // the archive cannot be read any further
    bool oneFile = false; // the compressed stream is read as one file, whatever it looks like
    unsigned tempCount = 0;
    bool anySeen = false; // some entry could be read
    bool emptyStream = false; // the compressed stream holds nothing: an empty file
    bool skippedDamage = false; // a damaged stretch of the archive was stepped over (reported)
    // the number of entries was found before expanding (meanwhile, the reading side counts them)
    std::atomic<bool> countKnown { false };
    // a 7z protected by a password, and whether the password was given
    std::unique_ptr<SevenZipLock> lock;
    enum class Password : uint8_t { Unasked, Given, NotGiven, Wrong } password = Password::Unasked;
    bool unlockFailed = false;
    long entryIndex = -1; // of the entry in hand, among all the archive's
    // Where the reading side puts what it read (while expanding or testing); problems are reported at
    // once without it. Once reading has begun, only the reading side touches reader and decoder, and the
    // lock is only asked (the free-space check's reader of its own reads it at a place of its own).
    Handover *out = nullptr;
    enum class Stage : uint8_t { Header, Data, Done } stage = Stage::Header;
    bool readForTest = false; // the data is only checked: none of it is handed over
    std::optional<std::string> unreadableRest; // why the reading stopped inside the file being written
    bool unreadableSpoils = false; // ... and it spoils what came before (Item::spoils)
    // A RAR archive's own list of its files, with their checksums: libarchive checks no stored data.
    // Their names are made plain, as plainRarName() makes libarchive's.
    std::vector<RarFile> rarFiles;
    size_t rarNext = 0; // the entry libarchive gives next, when the lists go in step
    std::unordered_map<std::string_view, std::vector<size_t>> rarByName; // made once they do not
    struct Checksum {
        uint32_t want = 0, crc = 0;
        int64_t pos = 0; // how much of the data went into crc
    };
    std::optional<Checksum> checksum; // of the entry in hand's data, when it is to be checked here

    explicit Impl(Expander &e)
        : x(e)
        , outer(outerKind(e.m_map, e.m_mapSize))
    {
        const std::string &path = x.m_request.archive;
        const size_t cut = path.find_last_of('/');
        fileName = cut == std::string::npos ? path : path.substr(cut + 1);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0)
            archiveTime = st.st_mtim;
    }

    // A single compressed file keeps no time of its own that is used: it takes the compressed file's, as
    // gzip -d, xz -d and zstd -d give it.
    std::optional<timespec> archiveTime;
    bool takesArchiveTime() const
    {
        return archiveTime && (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
    }

    ~Impl()
    {
        for (auto &[path, fd] : dirs)
            if (fd >= 0 && fd != x.m_destFd)
                ::close(fd);
    }

    void setCurrent(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(x.m_otherMutex);
        x.m_otherCurrent = path;
    }

    // How much of the archive the reading side has read.
    uint64_t readSoFar()
    {
        const la_int64_t done = decoder ? la_int64_t(decoder->consumed()) : archive_filter_bytes(reader.get(), -1);
        return done > 0 ? uint64_t(done) : 0;
    }

    // The writing side's progress: as far as the archive was read for what it has written.
    void progressTo(uint64_t at)
    {
        if (at > 0)
            x.m_bytesDone.store(std::min<uint64_t>(at, x.m_mapSize), std::memory_order_relaxed);
    }

    // A problem met while reading: handed over to be reported in its place among the entries, or
    // reported at once when nothing is handed over.
    void problem(Problem::Kind kind, std::string file, std::string what, std::string todo)
    {
        if (!out) {
            x.report(kind, file, what, todo);
            return;
        }
        Item item;
        item.kind = Item::Kind::Problem;
        item.problem = std::make_unique<Problem>(Problem { kind, std::move(file), std::move(what), std::move(todo) });
        out->put(std::move(item));
    }
    void runProblem(std::string what, std::string todo)
    {
        problem(Problem::Kind::Run, std::string(), std::move(what), std::move(todo));
    }

    // A 7z protected by a password is read unlocked once the password is known (asked once, before
    // anything is written). Without it the protected files are reported one by one; when even the list
    // of files is protected, nothing can be read (reported). A listing asks only in that last case.
    // Done once: the reading thread may use the lock already when the free-space check asks again.
    bool unlock(bool listing)
    {
        if (outer != Outer::SevenZip || lock)
            return !unlockFailed;
        lock = std::make_unique<SevenZipLock>(x.m_map, x.m_mapSize, &x.m_cancelled);
        if (!lock->locked())
            return true;
        if (listing && !lock->namesLocked()) {
            lock->skipLocked(); // the names are there to be read
            return true;
        }
        const std::string &label = x.m_request.archiveLabel;
        std::string asked = lock->namesLocked() ? fileName : printableName(lock->firstLockedName());
        // from the password file, each of its lines in turn (an unreadable one is reported), else asked
        const bool fromFile = !x.m_request.passwordFile.empty();
        const bool fileRead = fromFile && x.readPasswordFile();
        size_t line = 0;
        password = Password::NotGiven;
        bool partly = false; // some protected parts are open: the others may have passwords of their own
        for (bool again = false; !x.cancelled(); again = true) {
            std::optional<std::string> given;
            if (!fromFile)
                given = x.m_observer.askPassword(asked, again);
            else if (fileRead && line < x.m_passwords.size())
                given = x.m_passwords[line++];
            if (!given && partly) {
                password = Password::Given; // what did not open is reported file by file
                return true;
            }
            if (!given) {
                password = again ? Password::Wrong : Password::NotGiven;
                break;
            }
            const SevenZipLock::Result r = lock->unlock(*given);
            if (r == SevenZipLock::Result::Ok) {
                password = Password::Given;
                return true;
            }
            if (r == SevenZipLock::Result::Partly) {
                partly = true;
                asked = printableName(lock->firstLockedName());
                continue;
            }
            if (r == SevenZipLock::Result::Damaged) {
                x.runProblem("Cannot expand " + quoted(label) + ": " + lock->why(), kDamagedAdvice);
                unlockFailed = true;
                return false;
            }
        }
        if (lock->namesLocked() && !x.cancelled())
            reportLocked(listing, "even its list of files is protected by a password");
        unlockFailed = lock->namesLocked() || x.cancelled();
        if (!unlockFailed)
            lock->skipLocked(); // else libarchive reads the protected archive as far as it can
        return !unlockFailed;
    }

    // A file that does not decode is damaged, unless it is in a protected 7z folder that the password was
    // not checked on (ownPassword): that folder may have a password of its own.
    // An entry whose data could not be read, for the reason why; removed: its partial file was removed.
    void reportDamaged(const std::string &path, const std::string &why, bool removed, bool ownPassword)
    {
        const char *const tail = removed ? "; the partial file was removed" : "";
        if (unsupportedMethod(why))
            x.report(Problem::Kind::Skipped, path,
                "it is compressed with a method pkunzip.exe cannot expand (" + why + ")" + tail, kUnsupportedAdvice);
        else if (ownPassword)
            x.report(Problem::Kind::Skipped, path,
                "it is protected by a password, and the password given does not open it (it may have a password "
                "of its own, or be damaged)",
                "Expand the archive again with the password of this file: in a 7z archive each part may have its "
                "own. If there is no other password, the archive is damaged: download it again.");
        else
            x.report(Problem::Kind::Damaged, path, "its data is damaged (" + why + ")" + tail, kDamagedAdvice);
    }

    // The archive as a whole cannot be read without its password.
    void reportLocked(bool listing, const std::string &what)
    {
        const bool wrong = password == Password::Wrong;
        runProblem(std::string(listing ? "Cannot list " : "Cannot expand ") + quoted(x.m_request.archiveLabel) + ": "
                + what + ", and " + (wrong ? "the password given is wrong" : "none was given"),
            wrong ? kWrongPasswordAdvice
                  : listing ? kNoPasswordListAdvice : kNoPasswordAdvice);
    }

    // A 7z keeps no check of the password itself: what tells a wrong one is data that does not decode,
    // which damage does too.
    static constexpr const char *kWrongPasswordAdvice = "Nothing was written for it; expand again with the right "
                                                        "password (if it was right, the archive is damaged: "
                                                        "download it again).";
    static constexpr const char *kNoPasswordAdvice = "Expand again and enter the password when asked (without a "
                                                     "display: from a terminal, or with --password-file FILE).";
    static constexpr const char *kNoPasswordListAdvice = "List it again and enter the password when asked (without "
                                                         "a display: from a terminal, or with --password-file FILE).";

    bool openArchive(bool listing = false)
    {
        if (!unlock(listing))
            return false;
        decoder = makeDecoder(outer, x.m_map, x.m_mapSize);
        reader = openReader(x.m_map, x.m_mapSize, outer, decoder.get(), lock.get());
        if (!reader) {
            x.runProblem("There is not enough memory to read " + quoted(x.m_request.archiveLabel),
                "Close other programs, then try again.");
            return false;
        }
        if (outer == Outer::Rar && !listing) { // a listing reads no data to check
            rarFiles = scanRar(x.m_map, x.m_mapSize);
            for (RarFile &f : rarFiles)
                plainRarName(f.name);
        }
        return true;
    }

    static void plainRarName(std::string &n)
    {
        std::replace(n.begin(), n.end(), '\\', '/');
        while (!n.empty() && n.back() == '/')
            n.pop_back();
    }

    // The checksum a RAR archive keeps of the entry libarchive just gave, found by its name: the next
    // entry of the list, or, when the lists are out of step (an entry one of them lacks, a name
    // libarchive reads otherwise), the next one of that name further on, from where they go in step
    // again. An entry whose name is not found there goes unchecked, and the lists stay where they were.
    std::optional<uint32_t> rarChecksum(const std::string &entryName)
    {
        if (rarFiles.empty())
            return std::nullopt;
        std::string name = entryName;
        plainRarName(name);
        size_t k = rarNext;
        if (k >= rarFiles.size() || rarFiles[k].name != name) {
            if (rarByName.empty())
                for (size_t i = 0; i < rarFiles.size(); ++i)
                    rarByName[std::string_view(rarFiles[i].name)].push_back(i);
            const auto it = rarByName.find(std::string_view(name));
            if (it == rarByName.end())
                return std::nullopt;
            const auto at = std::lower_bound(it->second.begin(), it->second.end(), rarNext);
            if (at == it->second.end())
                return std::nullopt;
            k = *at;
        }
        rarNext = k + 1;
        return rarFiles[k].hasCrc ? std::optional<uint32_t>(rarFiles[k].crc) : std::nullopt;
    }

    // A compressed stream that holds no archive is one compressed file, though it may begin like one: the
    // tar reader takes a block of zeros in front (as a disk image has) for an empty tar, and a file may
    // well begin with the few bytes that mark a cpio archive. It is read again as one file when such a
    // tar holds more than zeros, or more zeros than an empty tar has (atEnd), or when the first header
    // does not read while the stream itself decodes. False when it is not (or cannot be read again:
    // reported).
    bool readAgainAsOneFile(bool atEnd)
    {
        if (!isCompressed(outer) || oneFile)
            return false;
        if (atEnd) {
            if (!decoder || (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR)
                return false;
            const void *rest = nullptr;
            ssize_t n = 0;
            uint64_t size = decoder->produced;
            while (!decoder->nonZero && !x.cancelled() && (n = decoder->read(&rest)) > 0) {
                decoder->nonZero = anyNonZero(rest, size_t(n));
                size += uint64_t(n);
            }
            // nothing but zeros: an empty tar, unless more of them than its padding (a blank disk image)
            if (!decoder->nonZero && (x.cancelled() || (size <= kEmptyTarMax && size % 512 == 0)))
                return false;
        } else {
            // a damaged stream is said to be so; an archive that is only read from a file of its own, or
            // with a method not known here, has advice of its own
            const std::string why = errorText(reader.get(), decoder.get());
            if ((decoder && decoder->failed()) || why.find("seek") != std::string::npos || unsupportedMethod(why))
                return false;
        }
        return reopenAsOneFile();
    }

    // Whether the first header of a binary cpio archive inside a compressed stream is not one that cpio
    // writes: a name ending in its one zero byte. Its mark is only two bytes, and the header has no check
    // of its own, so a compressed file that merely begins with those bytes would read as an archive of
    // nonsense.
    bool unlikelyCpio()
    {
        const int format = archive_format(reader.get());
        if (!isCompressed(outer) || oneFile || (format != ARCHIVE_FORMAT_CPIO_BIN_LE && format != ARCHIVE_FORMAT_CPIO_BIN_BE))
            return false;
        // the header as it is, read through a reader of its own
        const std::unique_ptr<DecodedStream> d = makeDecoder(outer, x.m_map, x.m_mapSize);
        const Reader probe = openReader(x.m_map, x.m_mapSize, outer, d.get(), nullptr, true);
        archive_entry *e = nullptr;
        const void *buf = nullptr;
        size_t len = 0;
        la_int64_t offset = 0;
        if (!probe || archive_read_next_header(probe.get(), &e) != ARCHIVE_OK
            || archive_read_data_block(probe.get(), &buf, &len, &offset) != ARCHIVE_OK || offset != 0 || len < 26)
            return false;
        // magic, device, inode, mode, owner, group, links, device kind, time (4), name size, data size (4)
        const auto *p = static_cast<const uint8_t *>(buf);
        const size_t nameSize = p[0] == 0xc7 ? size_t(p[20] | p[21] << 8) : size_t(p[20] << 8 | p[21]);
        if (nameSize == 0)
            return true;
        if (len < 26 + nameSize)
            return false;
        return p[26 + nameSize - 1] != 0 || std::memchr(p + 26, 0, nameSize - 1) != nullptr;
    }

    bool reopenAsOneFile()
    {
        oneFile = true;
        decoder = makeDecoder(outer, x.m_map, x.m_mapSize);
        reader = openReader(x.m_map, x.m_mapSize, outer, decoder.get(), nullptr, true);
        if (!reader) {
            runProblem("There is not enough memory to read " + quoted(x.m_request.archiveLabel),
                "Close other programs, then try again.");
            stopped = true;
            return false;
        }
        return true;
    }

    // The next entry; null at the end or when the archive cannot be read further (reported).
    archive_entry *next(bool anySeen)
    {
        archive_entry *e = nullptr;
        for (;;) {
            const int r = archive_read_next_header(reader.get(), &e);
            // (a compressed file whose decoding fails before it gives anything holds no file at all)
            const bool nothingDecoded = decoder && decoder->failed() && decoder->produced == 0;
            if ((r == ARCHIVE_OK || r == ARCHIVE_WARN) && !nothingDecoded) {
                if (!anySeen && unlikelyCpio() && reopenAsOneFile())
                    continue;
                ++entryIndex;
                return e;
            }
            if (r == ARCHIVE_EOF && !anySeen && !stopped && readAgainAsOneFile(true))
                continue;
            if (r == ARCHIVE_RETRY) {
                // a damaged stretch that the reader steps over to the next sound entry
                if (!skippedDamage)
                    runProblem("Part of " + quoted(x.m_request.archiveLabel) + " is damaged and was skipped ("
                            + errorText(reader.get(), decoder.get()) + "); what could be read after it was expanded",
                        kDamagedAdvice);
                skippedDamage = true;
                continue;
            }
            if (r == ARCHIVE_EOF && !endMissing())
                return nullptr;
            // (compress writes only its 3-byte header for an empty file)
            if (!anySeen
                && ((decoder && !decoder->failed() && decoder->produced == 0)
                    || (outer == Outer::Compress && x.m_mapSize == 3))) {
                emptyStream = true; // a compressed empty file
                stopped = true;
                return nullptr;
            }
            if (r != ARCHIVE_EOF && !anySeen && !stopped && readAgainAsOneFile(false))
                continue;
            if (!stopped) {
                const std::string why
                    = r == ARCHIVE_EOF ? "its end is missing" : errorText(reader.get(), decoder.get());
                if (!anySeen && lock && lock->locked() && password != Password::Given)
                    reportLocked(false, "it is protected by a password in a way that is read only with it");
                else if (!anySeen)
                    runProblem("Cannot expand " + quoted(x.m_request.archiveLabel) + ": " + why, cannotExpandAdvice(why));
                else if (out && spoilsWhatCame())
                    streamSpoiled();
                else {
                    auto [what, todo] = unreadableRestText(x.m_request.archiveLabel, why);
                    runProblem(std::move(what), std::move(todo));
                }
            }
            stopped = true;
            return nullptr;
        }
    }

    // Whether the archive ends before its own end mark, where the reader found a quiet end: a RAR archive
    // cut short between two headers, or inside one, reads as a whole one to libarchive.
    bool endMissing()
    {
        if (outer != Outer::Rar || x.cancelled())
            return false;
        RarEnd end = RarEnd::Unknown;
        scanRar(x.m_map, x.m_mapSize, &end);
        return end == RarEnd::Missing;
    }

    // The entry's time, false when it has none. libarchive gives a 7z time before 1970 as 1970 itself:
    // that one is taken from the archive's list of files.
    bool entryTime(archive_entry *e, timespec *t) const
    {
        if (lock && lock->earlyTime(entryIndex, t))
            return true;
        if (!archive_entry_mtime_is_set(e))
            return false;
        *t = { archive_entry_mtime(e), archive_entry_mtime_nsec(e) };
        return true;
    }

    // The entry's name, as the archive gives it; for a single compressed file, the archive's without
    // its suffix.
    std::string nameOf(archive_entry *e)
    {
        const int format = archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK;
        if (format == ARCHIVE_FORMAT_RAW)
            return singleFileName(fileName);
        std::string name = utf8OrRaw(e, archive_entry_pathname, archive_entry_pathname_utf8);
        return format == ARCHIVE_FORMAT_7ZIP ? sevenZipBytes(std::move(name)) : name;
    }

    // 7-Zip keeps the bytes of a Linux name that are not UTF-8 as the characters U+EF80 to U+EFFF, and
    // gives them back as those bytes: so does this.
    static std::string sevenZipBytes(std::string name)
    {
        size_t out = 0;
        for (size_t in = 0; in < name.size();) {
            const auto c = [&](size_t k) { return static_cast<unsigned char>(name[in + k]); };
            if (in + 2 < name.size() && c(0) == 0xee && (c(1) == 0xbe || c(1) == 0xbf) && (c(2) & 0xc0) == 0x80) {
                name[out++] = char(c(1) == 0xbe ? c(2) : c(2) + 0x40);
                in += 3;
            } else {
                name[out++] = name[in++];
            }
        }
        name.resize(out);
        return name;
    }

    // What separates folders in this archive's names: tar, cpio and disc images come from Unix, where a
    // backslash is part of a name (a file "a\b" is kept as it is); the other kinds may come from Windows.
    Separators separators()
    {
        switch (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_TAR:
        case ARCHIVE_FORMAT_CPIO:
        case ARCHIVE_FORMAT_ISO9660:
            return Separators::Slash;
        default:
            return Separators::SlashOrBackslash;
        }
    }
    SafePath checkName(std::string_view name) { return checkEntryName(name, separators()); }

    // The folder below the destination, made when missing; -1 when it cannot be had (reported once).
    int folder(const std::string &path)
    {
        if (path.empty())
            return x.m_destFd;
        if (const auto it = dirs.find(path); it != dirs.end())
            return it->second;
        if (failedDirs.count(path))
            return -1;
        const size_t cut = path.find_last_of('/');
        const std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        const int parentFd = folder(parent);
        if (parentFd < 0) {
            failedDirs[path] = true;
            return -1;
        }
        const bool created = ::mkdirat(parentFd, name.c_str(), 0700) == 0;
        const int mkdirErr = created ? 0 : errno;
        const int fd = openBeneath(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY);
        const int openErr = errno;
        if (fd < 0) {
            failedDirs[path] = true;
            x.reportFolder(path, parentFd, name, mkdirErr, openErr);
            return -1;
        }
        if (created && !madeIndex.count(path)) {
            madeIndex[path] = madeFolders.size();
            madeFolders.push_back({ path });
        }
        if (dirs.size() >= maxOpenDirs) {
            for (auto &[p, d] : dirs)
                ::close(d);
            dirs.clear();
        }
        dirs[path] = fd;
        return fd;
    }

    std::string destinationOf(const std::string &parent) const
    {
        std::string d = x.m_request.destination;
        if (!parent.empty())
            d += (d.empty() || d.back() != '/' ? "/" : "") + parent;
        return quoted(d);
    }

    enum class Placed : uint8_t { Made, Kept, Refused, Failed };

    /**
     * Makes a name in dirFd through make (which returns 0 or an errno) for the entry that comes order-th
     * among the entries, dealing with one that exists already as asked. Sets *madeAs to the name made
     * and *viaTemp when it must be renamed over the existing one once complete.
     */
    template <typename Make>
    Placed place(int dirFd, const std::string &path, const std::string &parent, const std::string &name,
        uint64_t order, Make &&make, std::string *madeAs, bool *viaTemp, int *err)
    {
        *viaTemp = false;
        *madeAs = name;
        *err = make(name);
        if (*err != EEXIST)
            return *err == 0 ? Placed::Made : Placed::Failed;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            x.report(Problem::Kind::Skipped, path, "a folder of that name exists in " + destinationOf(parent),
                "Rename that folder, then expand again.");
            return Placed::Refused;
        }
        // What this run wrote for an earlier entry of the name gives way to the later one, as the later
        // copy is the newer in a tar that was added to; what was there before keeps its rules.
        const Written *earlier = writtenAt(parent.empty() ? name : parent + "/" + name);
        const bool ownEarlier = earlier && earlier->madeAs.empty() && earlier->order < order;
        ReplaceAnswer answer = ReplaceAnswer::Replace;
        switch (ownEarlier ? ExistingFiles::Replace : x.m_request.existing) {
        case ExistingFiles::Report:
            x.report(Problem::Kind::Skipped, path,
                "a file of that name already exists in " + destinationOf(parent) + " and was kept",
                "Move or rename it and expand again (or use -o to replace, -n to keep existing files), or "
                "expand into an empty folder.");
            return Placed::Refused;
        case ExistingFiles::Replace:
            answer = ReplaceAnswer::Replace;
            break;
        case ExistingFiles::Keep:
            answer = ReplaceAnswer::Keep;
            break;
        case ExistingFiles::Ask:
            if (forAll) {
                answer = *forAll;
            } else {
                const ReplaceChoice choice = x.m_observer.askReplace(path, x.m_request.destination);
                answer = choice.answer;
                if (choice.forAll && answer != ReplaceAnswer::Cancel)
                    forAll = answer;
            }
            break;
        }
        switch (answer) {
        case ReplaceAnswer::Cancel:
            x.cancel();
            return Placed::Refused;
        case ReplaceAnswer::Keep:
            x.m_kept.fetch_add(1, std::memory_order_relaxed);
            x.m_observer.kept(path);
            return Placed::Kept;
        case ReplaceAnswer::KeepBoth:
            for (unsigned n = 2; n < 10000; ++n) {
                *madeAs = numberedName(name, n);
                if ((*err = make(*madeAs)) != EEXIST)
                    return *err == 0 ? Placed::Made : Placed::Failed;
            }
            return Placed::Failed;
        case ReplaceAnswer::Replace:
            // made beside it and swapped in when complete, so a failure leaves the existing one as it was
            *madeAs = ".pkunzip-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCount) + ".tmp";
            *viaTemp = true;
            *err = make(*madeAs);
            return *err == 0 ? Placed::Made : Placed::Failed;
        }
        return Placed::Failed;
    }

    // Moves a name made beside an existing one into its place; 0 or an errno.
    static int swapIn(int dirFd, const std::string &temp, const std::string &name)
    {
        if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0) {
            // Two names of one file (a hard link made over the file it links to) are left as they
            // are by a rename: the passing name goes.
            ::unlinkat(dirFd, temp.c_str(), 0);
            return 0;
        }
        const int err = errno;
        ::unlinkat(dirFd, temp.c_str(), 0);
        return err;
    }

    // Tells the observer a file was written: as the entry's path, or the other name it was written as.
    void expanded(const std::string &path, const std::string &name, const std::string &madeAs, bool viaTemp)
    {
        if (viaTemp || madeAs == name)
            x.m_observer.expanded(path);
        else
            x.m_observer.expanded(shownAs(path, name, madeAs, viaTemp));
    }

    std::string shownAs(const std::string &path, const std::string &name, const std::string &madeAs, bool viaTemp)
    {
        if (viaTemp || madeAs == name)
            return path;
        const size_t slash = path.find_last_of('/');
        return path.substr(0, slash + 1) + printableName(madeAs);
    }

    // Writes the data of the entry in hand to fd (or only reads it, for a test, when fd < 0), as the
    // reading side hands it over. Returns how that went, with the reason when it failed.
    enum class Copied : uint8_t { Ok, Damaged, WriteFailed, Cancelled };
    Copied copyData(Handover &h, int fd, int64_t size, std::string *why)
    {
        int64_t pos = 0;
        for (;;) {
            if (x.cancelled())
                return Copied::Cancelled;
            Item &piece = h.peek();
            if (piece.kind == Item::Kind::DataEnd) {
                const bool damaged = piece.damaged;
                if (damaged)
                    *why = piece.text;
                if (piece.fatal) {
                    unreadableRest = std::move(piece.text);
                    unreadableSpoils = piece.spoils;
                }
                h.pop();
                if (damaged)
                    return Copied::Damaged;
                break;
            }
            if (piece.kind != Item::Kind::Data)
                return Copied::Cancelled; // the reading ended first: it was stopped
            if (fd >= 0 && piece.len > 0) {
                if (piece.size != pos && ::lseek(fd, piece.size, SEEK_SET) < 0) {
                    writeErr = errno;
                    *why = causeText(writeErr);
                    return Copied::WriteFailed;
                }
                if (!writeAll(fd, piece.data, piece.len, &writeErr)) {
                    *why = causeText(writeErr);
                    return Copied::WriteFailed;
                }
            }
            pos = piece.size + int64_t(piece.len);
            progressTo(piece.at);
            h.pop();
        }
        // a file that ends in a hole
        if (fd >= 0 && size > pos && ::ftruncate(fd, size) != 0) {
            writeErr = errno;
            *why = causeText(writeErr);
            return Copied::WriteFailed;
        }
        return Copied::Ok;
    }

    // Keeps what a later hard link to the file just written, or a later entry of its name, needs.
    void recordWritten(std::string &&path, const std::string &name, const std::string &madeAs, bool viaTemp,
        uint64_t order)
    {
        written.push_back({ std::move(path), viaTemp || madeAs == name ? std::string() : madeAs, order });
    }

    // What this run wrote last at path, or null.
    const Written *writtenAt(const std::string &path)
    {
        for (; indexed < written.size(); ++indexed)
            writtenIndex.insert_or_assign(std::string_view(written[indexed].path), indexed);
        const auto it = writtenIndex.find(std::string_view(path));
        return it == writtenIndex.end() ? nullptr : &written[it->second];
    }

    // The name in its folder of the file this run wrote last at target; false when it wrote none there.
    bool writtenAs(const SafePath &target, std::string *name)
    {
        const Written *w = writtenAt(target.path);
        if (!w)
            return false;
        *name = w->madeAs.empty() ? std::string(target.name()) : w->madeAs;
        return true;
    }

    // A cpio file of several names keeps its data with the last of them, the names before it empty. Those
    // are made as they come, as one file, but shown as expanded only once the data is in; when the last
    // name cannot be made, its data goes to the file made for the others. Found by the first name. A name
    // that is to replace an existing file is made beside it, and takes its place only with the data: an
    // archive cut short before the data leaves the existing file as it was.
    struct LinkGroup {
        std::string parent, as; // the file made: its folder, and its name there ("" while none is)
        bool waits = false; // for its data
        struct Name {
            std::string shown, parent, as;
            std::string replaces; // the existing file that as is to replace once complete, if any
            size_t written = 0; // its record in written
        };
        std::vector<Name> held; // made, not yet shown
    };
    std::deque<LinkGroup> linkGroups;
    std::unordered_map<std::string, size_t> linkGroupIndex;

    // An existing file that the one made beside it (complete) could not replace: it stays as it was.
    void reportNotReplaced(const std::string &path, int err)
    {
        x.report(Problem::Kind::Skipped, path, "the existing file could not be replaced: " + causeText(err),
            adviceFor(err));
    }

    // Tells why the data of the file at path was not written (copied); removed: the partial file was removed.
    void reportNotWritten(const std::string &path, Copied copied, const std::string &why, bool removed,
        bool ownPassword)
    {
        if (copied == Copied::Damaged)
            reportDamaged(path, why, removed, ownPassword);
        else if (copied == Copied::WriteFailed && writeErr == EFAULT) // its pages went: the archive shrank
            x.report(Problem::Kind::Skipped, path, "the archive changed or shrank while it was being read",
                "Expand it again once it is complete (a download may still have been running).");
        else if (copied == Copied::WriteFailed)
            x.report(Problem::Kind::Skipped, path, "it could not be written: " + why, adviceFor(writeErr));
    }

    // Makes the file of the entry in hand; for a cpio file of several names (g), the first of them made.
    void expandFile(Handover &h, Item &entry, LinkGroup *g = nullptr)
    {
        const std::string &path = entry.shown;
        const std::string parent(entry.safe.parent()), name(entry.safe.name());
        const int dirFd = folder(parent);
        if (dirFd < 0) {
            x.m_skipped.fetch_add(1, std::memory_order_relaxed); // its folder was reported already
            return;
        }
        int fd = -1;
        std::string madeAs;
        bool viaTemp = false;
        int err = 0;
        const Placed placed = place(dirFd, path, parent, name, entryOrder,
            [&](const std::string &n) {
                fd = openBeneath(dirFd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL, entry.perm);
                return fd >= 0 ? 0 : errno;
            },
            &madeAs, &viaTemp, &err);
        if (placed == Placed::Failed) {
            x.report(Problem::Kind::Skipped, path,
                "it could not be written in " + destinationOf(parent) + ": " + causeText(err), adviceFor(err));
            return;
        }
        if (placed != Placed::Made)
            return;
        const PartialFile partial(dirFd, madeAs);
        // the first name of a cpio file whose data comes later replaces nothing until it has come
        const bool deferred = g && entry.size <= 0 && viaTemp;
        std::string why;
        Copied copied = entry.hasData ? copyData(h, fd, std::max<int64_t>(entry.size, 0), &why) : Copied::Ok;
        if (copied == Copied::Ok && entry.hasTime) {
            const timespec ts[2] = { entry.mtime, entry.mtime };
            ::futimens(fd, ts);
        }
        if (::close(fd) != 0 && copied == Copied::Ok) {
            writeErr = errno;
            why = causeText(writeErr);
            copied = Copied::WriteFailed;
        }
        if (copied == Copied::Ok && viaTemp && !deferred && (err = swapIn(dirFd, madeAs, name)) != 0) {
            reportNotReplaced(path, err);
            return;
        }
        if (copied != Copied::Ok) {
            ::unlinkat(dirFd, madeAs.c_str(), 0);
            reportNotWritten(path, copied, why, true, entry.ownPassword);
            return;
        }
        const std::string as = viaTemp && !deferred ? name : madeAs; // its name now
        recordWritten(std::move(entry.safe.path), name, as, false, entryOrder);
        if (g) {
            g->parent = parent;
            g->as = as;
            if ((g->waits = entry.size <= 0)) {
                g->held.push_back({ shownAs(path, name, madeAs, viaTemp), parent, as, deferred ? name : std::string(),
                    written.size() - 1 });
                return;
            }
        }
        x.m_filesDone.fetch_add(1, std::memory_order_relaxed);
        expanded(path, name, madeAs, viaTemp);
    }

    LinkGroup *linkGroup(const Item &entry)
    {
        if (!entry.grouped)
            return nullptr;
        const auto [it, added] = linkGroupIndex.try_emplace(entry.text, linkGroups.size());
        if (added)
            linkGroups.emplace_back();
        return &linkGroups[it->second];
    }

    // The file of a group's names is complete: those made beside existing files take their places, and
    // they are shown as expanded.
    void releaseHeld(LinkGroup &g)
    {
        g.waits = false;
        for (const LinkGroup::Name &n : g.held) {
            if (!n.replaces.empty()) {
                const int dirFd = folder(n.parent);
                const int err = dirFd < 0 ? ENOENT : swapIn(dirFd, n.as, n.replaces);
                if (err != 0) {
                    reportNotReplaced(n.shown, err);
                    continue;
                }
                written[n.written].madeAs.clear(); // it is under its own name now
                if (g.parent == n.parent && g.as == n.as)
                    g.as = n.replaces;
            }
            x.m_filesDone.fetch_add(1, std::memory_order_relaxed);
            x.m_observer.expanded(n.shown);
        }
        g.held.clear();
    }

    // Its data did not come: the names made for it are removed, each then told to report(shown).
    template <typename Report>
    void dropHeld(LinkGroup &g, Report &&report)
    {
        g.waits = false;
        for (const LinkGroup::Name &n : g.held) {
            if (const int dirFd = folder(n.parent); dirFd >= 0)
                ::unlinkat(dirFd, n.as.c_str(), 0);
            report(n.shown);
        }
        g.held.clear();
    }

    // Writes the data that the entry in hand carries for the names of its file to fd (closed after).
    Copied writeSharedData(Handover &h, const Item &entry, int fd, std::string *why)
    {
        if (fd < 0) {
            writeErr = errno;
            *why = causeText(writeErr);
            return Copied::WriteFailed;
        }
        const Copied copied = copyData(h, fd, entry.size, why);
        if (copied == Copied::Ok && entry.hasTime) {
            const timespec ts[2] = { entry.mtime, entry.mtime };
            ::futimens(fd, ts);
        }
        ::close(fd);
        return copied;
    }

    // The last name of a group was not made (reported): the data it carries goes to the file made for the
    // others, if any.
    void giveToGroup(Handover &h, const Item &entry, LinkGroup *g)
    {
        if (!g || !g->waits || !entry.hasData)
            return; // its data is passed over
        const int dirFd = folder(g->parent);
        if (dirFd < 0)
            return dropHeld(*g, [](const std::string &) { }); // its folder was reported already
        std::string why;
        const Copied copied = writeSharedData(h, entry, openBeneath(dirFd, g->as.c_str(), O_WRONLY | O_TRUNC), &why);
        if (copied == Copied::Ok)
            return releaseHeld(*g);
        dropHeld(*g, [&](const std::string &shown) { reportNotWritten(shown, copied, why, true, entry.ownPassword); });
    }

    // After the last entry: a group whose data never came is an empty file when the archive was read to
    // its end; else the archive ended before the name that carries it, and the empty names go.
    void finishLinkGroups()
    {
        for (LinkGroup &g : linkGroups) {
            if (!g.waits)
                continue;
            if (!stopped && !x.cancelled())
                releaseHeld(g);
            else
                dropHeld(g, [this](const std::string &shown) {
                    if (!x.cancelled())
                        x.report(Problem::Kind::Damaged, shown,
                            "its data comes with a later name of the same file, which could not be read; the "
                            "empty file was removed",
                            kDamagedAdvice);
                });
        }
    }

    // Makes a link (kind: "link" or "hard link") named name in dirFd through make, in place of an
    // existing file when so chosen. False when it was not made: reported, or an existing file kept.
    // With swapLater, a link made beside an existing file is left there (madeAs), for the caller to move.
    template <typename Make>
    bool makeLink(int dirFd, const std::string &path, const std::string &parent, const std::string &name,
        uint64_t order, const char *kind, Make &&make, std::string *madeAs, bool *viaTemp, bool swapLater = false)
    {
        int err = 0;
        const Placed placed = place(dirFd, path, parent, name, order, make, madeAs, viaTemp, &err);
        if (placed == Placed::Kept || placed == Placed::Refused)
            return false; // the existing one stays, which was said already
        if (placed == Placed::Made && *viaTemp && !swapLater)
            err = swapIn(dirFd, *madeAs, name);
        if (placed == Placed::Failed || err != 0) {
            x.report(Problem::Kind::Skipped, path,
                std::string("this ") + kind + " could not be made in " + destinationOf(parent) + ": " + causeText(err),
                adviceFor(err));
            return false;
        }
        return placed == Placed::Made;
    }

    void expandHardLink(Handover &h, Item &entry)
    {
        LinkGroup *const g = linkGroup(entry);
        if (entry.safe.refusal) // its name was refused (reported)
            return giveToGroup(h, entry, g);
        const std::string &path = entry.shown;
        const SafePath target = checkEntryName(entry.text, entry.separators);
        const std::string parent(entry.safe.parent()), name(entry.safe.name());
        // only to a file this run wrote: never to anything outside, nor to what was there before
        std::string targetParent, targetAs;
        const Symlink *link = nullptr;
        if (!target.refusal && writtenAs(target, &targetAs)) {
            targetParent = target.parent();
        } else if (!g && !target.refusal && (link = symlinkAt(target.path))) {
            // a second name of a link of this archive: made after it, with its target
            std::string linkTarget = link->target;
            symlinks.push_back({ std::move(entry.safe), std::move(linkTarget), entry.hasTime, entry.mtime,
                entryOrder, true, target });
            return;
        } else if (g && !g->as.empty()) { // the first name of its file was not made, a later one was
            targetParent = g->parent;
            targetAs = g->as;
        } else if (g) { // none of the names of its file was made: this one is the file
            return expandFile(h, entry, g);
        } else {
            keepOrRefuseHardLink(entry, parent, name);
            return;
        }
        const int targetDir = folder(targetParent);
        const int dirFd = targetDir < 0 ? -1 : folder(parent);
        const int targetDirAgain = dirFd < 0 ? -1 : folder(targetParent); // the cache may have been emptied
        if (dirFd < 0 || targetDirAgain < 0) {
            x.m_skipped.fetch_add(1, std::memory_order_relaxed);
            return giveToGroup(h, entry, g);
        }
        std::string madeAs;
        bool viaTemp = false;
        // a name of a cpio file replaces an existing file only once the file's data is in
        if (!makeLink(dirFd, path, parent, name, entryOrder, "hard link",
                [&](const std::string &n) {
                    return ::linkat(targetDirAgain, targetAs.c_str(), dirFd, n.c_str(), 0) == 0 ? 0 : errno;
                },
                &madeAs, &viaTemp, g != nullptr))
            return giveToGroup(h, entry, g);
        const bool deferred = g && viaTemp;
        std::string as = viaTemp && !deferred ? name : madeAs;
        // cpio keeps the shared data with the last of the names
        if (entry.hasData) {
            std::string why;
            const Copied copied = writeSharedData(h, entry, openBeneath(dirFd, as.c_str(), O_WRONLY | O_TRUNC), &why);
            if (copied != Copied::Ok) {
                const bool removed = (g && g->waits) || deferred;
                if (removed) // none of its names is kept half written, and what it was to replace stays
                    ::unlinkat(dirFd, as.c_str(), 0);
                if (g && g->waits)
                    dropHeld(*g, [&](const std::string &shown) {
                        reportNotWritten(shown, copied, why, true, entry.ownPassword);
                    });
                reportNotWritten(path, copied, why, removed, entry.ownPassword);
                return;
            }
            if (deferred) {
                if (const int err = swapIn(dirFd, as, name); err != 0) {
                    reportNotReplaced(path, err);
                    if (g) // the data is in, for the other names
                        releaseHeld(*g);
                    return;
                }
                as = name;
            }
        }
        recordWritten(std::move(entry.safe.path), name, as, false, entryOrder);
        if (g && g->waits && !entry.hasData) {
            g->held.push_back({ shownAs(path, name, madeAs, viaTemp), parent, as,
                deferred ? name : std::string(), written.size() - 1 });
            return;
        }
        if (deferred && !entry.hasData) { // its data came already: it takes the existing file's place now
            if (const int err = swapIn(dirFd, as, name); err != 0) {
                reportNotReplaced(path, err);
                return;
            }
            written.back().madeAs.clear();
        }
        if (g)
            releaseHeld(*g);
        x.m_filesDone.fetch_add(1, std::memory_order_relaxed);
        expanded(path, name, madeAs, viaTemp);
    }

    // A hard link to what this run did not write is never made; a file of its name that exists already
    // is dealt with as any other (kept with -n, reported without it).
    void keepOrRefuseHardLink(const Item &entry, const std::string &parent, const std::string &name)
    {
        const int dirFd = folder(parent);
        if (dirFd < 0) {
            x.m_skipped.fetch_add(1, std::memory_order_relaxed); // its folder was reported already
            return;
        }
        std::string madeAs;
        bool viaTemp = false;
        int err = 0;
        const Placed placed = place(dirFd, entry.shown, parent, name, entryOrder,
            [&](const std::string &n) {
                struct stat st;
                return ::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : ENOENT;
            },
            &madeAs, &viaTemp, &err);
        if (placed == Placed::Failed) // it would have to be made
            x.report(Problem::Kind::Skipped, entry.shown,
                "it is a hard link to " + quoted(printableName(entry.text))
                    + ", which is not a file expanded from this archive",
                "Copy the file it should share yourself if you need it.");
    }

    // Links are made last, when everything they might point to is in place, and only when they lead to
    // somewhere inside the destination.
    void makeSymlinks()
    {
        for (const Symlink &link : symlinks) {
            if (x.cancelled())
                return;
            const std::string parent(link.safe.parent()), name(link.safe.name());
            std::vector<std::string> parts;
            for (size_t start = 0; !parent.empty() && start <= parent.size();) {
                const size_t stop = std::min(parent.find('/', start), parent.size());
                parts.push_back(parent.substr(start, stop - start));
                start = stop + 1;
            }
            const std::string path = printableName(link.safe.path);
            setCurrent(path);
            if (link.target.find('\0') != std::string::npos
                || !linkStaysInside(x.m_destFd, std::move(parts), link.target)) {
                x.report(Problem::Kind::Skipped, path,
                    "it is a link to " + quoted(printableName(link.target))
                        + ", which leads outside the destination folder",
                    "Create the link yourself if you trust it.");
                continue;
            }
            // a file of its name from a later entry has taken its place already
            if (const Written *w = writtenAt(link.safe.path); w && w->madeAs.empty() && w->order > link.order) {
                x.m_filesDone.fetch_add(1, std::memory_order_relaxed);
                x.m_observer.expanded(path + " -> " + printableName(link.target));
                continue;
            }
            // a second name of a link: a hard link to it where it was made, else a link of its own
            const Written *same = link.hard ? writtenAt(link.sameAs.path) : nullptr;
            const bool linked = same && same->order < link.order;
            const std::string sameParent(linked ? link.sameAs.parent() : std::string_view());
            const std::string sameName = !linked ? std::string() : same->madeAs.empty() ? std::string(link.sameAs.name()) : same->madeAs;
            const int sameDir = linked ? folder(sameParent) : -1;
            const int dirFd = linked && sameDir < 0 ? -1 : folder(parent);
            const int sameDirAgain = linked && dirFd >= 0 ? folder(sameParent) : -1; // the cache may have been emptied
            if (dirFd < 0 || (linked && sameDirAgain < 0)) {
                x.m_skipped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            std::string madeAs;
            bool viaTemp = false;
            if (!makeLink(dirFd, path, parent, name, link.order, linked ? "hard link" : "link",
                    [&](const std::string &n) {
                        if (linked)
                            return ::linkat(sameDirAgain, sameName.c_str(), dirFd, n.c_str(), 0) == 0 ? 0 : errno;
                        if (::symlinkat(link.target.c_str(), dirFd, n.c_str()) != 0)
                            return errno;
                        if (link.hasTime) {
                            const timespec ts[2] = { link.mtime, link.mtime };
                            ::utimensat(dirFd, n.c_str(), ts, AT_SYMLINK_NOFOLLOW);
                        }
                        return 0;
                    },
                    &madeAs, &viaTemp))
                continue;
            x.m_filesDone.fetch_add(1, std::memory_order_relaxed);
            x.m_observer.expanded(
                shownAs(path, name, madeAs, viaTemp) + " -> " + printableName(link.target));
            recordWritten(std::string(link.safe.path), name, madeAs, viaTemp, link.order);
        }
    }

    // Folders this run made only to hold entries that were then all skipped go again, the deepest first;
    // one the archive names as a folder entry of its own stays.
    void removeEmptyFolders()
    {
        std::vector<MadeFolder> kept;
        for (size_t k = madeFolders.size(); k-- > 0;) {
            MadeFolder &made = madeFolders[k];
            const size_t cut = made.path.find_last_of('/');
            const int parentFd = folderEntries.count(made.path) ? -1
                : folder(cut == std::string::npos ? std::string() : made.path.substr(0, cut));
            const std::string name = cut == std::string::npos ? made.path : made.path.substr(cut + 1);
            if (parentFd >= 0 && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) {
                if (const auto it = dirs.find(made.path); it != dirs.end()) {
                    ::close(it->second);
                    dirs.erase(it);
                }
                continue;
            }
            kept.push_back(std::move(made));
        }
        madeFolders.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
    }

    // Folders this run made take their modes and times last, the deepest first.
    void finishFolders()
    {
        for (size_t k = madeFolders.size(); k-- > 0;) {
            const MadeFolder &made = madeFolders[k];
            const auto own = folderEntries.find(made.path);
            const int fd = folder(made.path);
            if (fd < 0)
                continue;
            const MadeFolder &f = own != folderEntries.end() ? own->second : made;
            ::fchmod(fd, folderMode(f.mode, x.m_umask));
            if (f.hasTime) {
                const timespec ts[2] = { f.mtime, f.mtime };
                ::futimens(fd, ts);
            }
        }
    }

    void expandEmptyFile(bool testing)
    {
        const std::string name = singleFileName(fileName);
        const std::string path = printableName(name);
        x.m_otherFiles.store(1);
        if (!testing) {
            int fd = -1, err = 0;
            std::string madeAs;
            bool viaTemp = false;
            const Placed placed = place(x.m_destFd, path, std::string(), name, 1,
                [&](const std::string &n) {
                    fd = openBeneath(x.m_destFd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                    return fd >= 0 ? 0 : errno;
                },
                &madeAs, &viaTemp, &err);
            if (placed == Placed::Failed)
                x.report(Problem::Kind::Skipped, path,
                    "it could not be written in " + destinationOf(std::string()) + ": " + causeText(err),
                    adviceFor(err));
            if (placed != Placed::Made)
                return;
            if (archiveTime) {
                const timespec ts[2] = { *archiveTime, *archiveTime };
                ::futimens(fd, ts);
            }
            ::close(fd);
            if (viaTemp && (err = swapIn(x.m_destFd, madeAs, name)) != 0) {
                reportNotReplaced(path, err);
                return;
            }
        }
        x.m_filesDone.fetch_add(1, std::memory_order_relaxed);
        x.m_observer.expanded(path);
    }

    // The reading side: reads the next entry's header, or the next piece of the entry in hand's data,
    // and puts what the writing side needs of it; false once the end is put.
    bool readStep()
    {
        switch (stage) {
        case Stage::Data:
            readData();
            return true;
        case Stage::Header:
            if (!stopped && !x.cancelled() && readHeader())
                return true;
            endReading();
            stage = Stage::Done;
            return false;
        case Stage::Done:
            break;
        }
        return false;
    }

    // Reads the next entry: puts it, or the reason it is not expanded; false at the end.
    bool readHeader()
    {
        archive_entry *e = next(anySeen);
        if (!e)
            return false;
        anySeen = true;
        std::string name = nameOf(e);
        const mode_t type = archive_entry_filetype(e);
        const std::optional<uint32_t> rarCrc = rarChecksum(name);
        checksum.reset();
        if (type == AE_IFDIR && name.empty())
            return true; // the destination itself
        if (type == AE_IFDIR && name.back() != '/')
            name += '/';
        Item entry;
        const bool hardLink = archive_entry_hardlink(e) != nullptr;
        if (archive_entry_size_is_set(e))
            entry.size = std::max<la_int64_t>(archive_entry_size(e), 0);
        if (!(entry.hasTime = entryTime(e, &entry.mtime)) && (entry.hasTime = takesArchiveTime()))
            entry.mtime = *archiveTime;
        entry.grouped = !readForTest && type == AE_IFREG && archive_entry_nlink(e) > 1
            && (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_CPIO;
        if (entry.grouped)
            entry.text = hardLink ? utf8OrRaw(e, archive_entry_hardlink, archive_entry_hardlink_utf8) : name;
        entry.safe = checkName(name);
        if (entry.safe.refusal) {
            problem(Problem::Kind::Skipped, printableName(name), entry.safe.refusal,
                "Nothing was written for it; if you trust the archive, ask its author for a copy with "
                "plain relative names.");
            // the data it carries is its other names' too: handed over for them
            if (entry.grouped && hardLink && entry.size > 0) {
                entry.kind = Item::Kind::File;
                entry.hardLink = entry.hasData = true;
                entry.shown = printableName(name);
                entry.at = readSoFar();
                stage = Stage::Data;
                out->put(std::move(entry));
            }
            return true;
        }
        if (entry.safe.path.empty())
            return true; // "./": the destination itself
        entry.shown = printableName(entry.safe.path);
        entry.at = readSoFar();
        entry.perm = mode_t(archive_entry_perm(e) & 0777);
        // A disc image without Rock Ridge keeps no Unix modes (the reader gives 0400 and 0700 in their
        // stead): its files and folders get the usual ones, less the umask. One with Rock Ridge keeps its own.
        if (archive_format(reader.get()) == ARCHIVE_FORMAT_ISO9660)
            entry.perm = type == AE_IFDIR ? 0777 : 0666;
        if (entry.safe.folder || type == AE_IFDIR) {
            if (!readForTest) {
                entry.kind = Item::Kind::Folder;
                out->put(std::move(entry));
            }
            return true;
        }
        if (!hardLink && type != AE_IFREG && type != AE_IFLNK) {
            problem(Problem::Kind::Skipped, std::move(entry.shown),
                "it is " + specialFileText(type) + ", which is never created from an archive",
                "Nothing needs to be done unless you expected a regular file there.");
            return true;
        }
        if (lock && (lock->skipped(entryIndex) || (archive_entry_is_encrypted(e) && lock->locked()))) {
            if (password == Password::Wrong)
                problem(Problem::Kind::Skipped, std::move(entry.shown),
                    "it is protected by a password, and the password given is wrong", kWrongPasswordAdvice);
            else
                problem(Problem::Kind::Skipped, std::move(entry.shown),
                    "it is protected by a password, and none was given", kNoPasswordAdvice);
            return true;
        }
        if (archive_entry_is_encrypted(e)) {
            problem(Problem::Kind::Skipped, std::move(entry.shown),
                "it is protected by a password, which pkunzip.exe cannot open in this kind of archive",
                "Expand it with 7-Zip (7z x), which asks for the password.");
            return true;
        }
        if (!countKnown)
            x.m_otherFiles.fetch_add(1, std::memory_order_relaxed);
        if (type == AE_IFLNK && !hardLink && !readForTest) {
            entry.kind = Item::Kind::Symlink;
            entry.text = utf8OrRaw(e, archive_entry_symlink, archive_entry_symlink_utf8);
            out->put(std::move(entry));
            return true;
        }
        entry.kind = Item::Kind::File;
        entry.hardLink = hardLink;
        if (hardLink) {
            entry.text = utf8OrRaw(e, archive_entry_hardlink, archive_entry_hardlink_utf8);
            entry.separators = separators();
        }
        entry.ownPassword = lock && password == Password::Given && lock->unchecked(entryIndex);
        // a test reads the data of files; expanding, of hard links too where they carry it (cpio)
        entry.hasData = readForTest ? type == AE_IFREG && !hardLink : hardLink ? entry.size > 0 : type == AE_IFREG;
        if (entry.hasData)
            stage = Stage::Data;
        if (entry.hasData && type == AE_IFREG && !hardLink && rarCrc)
            checksum = Checksum { *rarCrc, 0, 0 };
        out->put(std::move(entry));
        return true;
    }

    // Reads the next piece of the entry in hand's data, or its end.
    void readData()
    {
        if (x.cancelled()) {
            stage = Stage::Header; // which ends the reading
            return;
        }
        const void *buf = nullptr;
        size_t len = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader.get(), &buf, &len, &offset);
        if (r == ARCHIVE_EOF || r < ARCHIVE_OK) {
            Item end;
            end.kind = Item::Kind::DataEnd;
            end.at = readSoFar();
            // a warning here is a failed check (7z and rar keep a checksum per file)
            if (r != ARCHIVE_EOF) {
                end.damaged = true;
                end.fatal = r == ARCHIVE_FATAL;
                end.text = errorText(reader.get(), decoder.get());
                end.spoils = end.fatal && spoilsWhatCame();
                stopped = stopped || end.fatal;
            } else if (decoder && decoder->failed()
                && (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) {
                // a single compressed file: its data ends where its decoding failed
                end.damaged = true;
                end.text = decoder->error();
                stopped = true;
            } else if (checksum && checksum->crc != checksum->want) {
                end.damaged = true;
                end.text = "checksum mismatch";
            }
            checksum.reset();
            out->put(std::move(end));
            stage = Stage::Header;
            return;
        }
        if (checksum) {
            if (offset == checksum->pos) {
                checksum->crc = libdeflate_crc32(checksum->crc, buf, len);
                checksum->pos += la_int64_t(len);
            } else {
                checksum.reset(); // data with holes in it: left unchecked
            }
        }
        if (!readForTest && len > 0)
            out->putData(buf, len, offset, readSoFar());
    }

    // After the last entry: a compressed empty file; the compressed stream's end, where it keeps its
    // checksum, which the archive's end may come before.
    void endReading()
    {
        if (emptyStream && !x.cancelled()) {
            Item empty;
            empty.kind = Item::Kind::EmptyFile;
            out->put(std::move(empty));
        }
        if (decoder && !x.cancelled() && (!stopped || decoder->failed())) {
            const void *rest = nullptr;
            ssize_t n = 0;
            while (!x.cancelled() && !out->stopping() && (n = decoder->read(&rest)) > 0) { }
            if (n < 0 && !stopped && !x.cancelled())
                streamSpoiled();
        }
        out->put(Item());
    }

    // The compressed stream failed after it gave data before the check that covers it: what was
    // expanded from it before cannot be vouched for.
    bool spoilsWhatCame() const { return decoder && decoder->failed() && decoder->gaveUnchecked(); }

    // Says so, in its place among the entries.
    void streamSpoiled()
    {
        Item item;
        item.kind = Item::Kind::Problem;
        item.spoils = true;
        item.problem = std::make_unique<Problem>(spoiledProblem(decoder->error()));
        out->put(std::move(item));
    }

    Problem spoiledProblem(const std::string &why) const
    {
        return { Problem::Kind::Run, std::string(),
            quoted(x.m_request.archiveLabel) + " is damaged (" + why + "), so the files "
                + (readForTest ? "read" : "expanded") + " from it may be damaged too",
            kDamagedAdvice };
    }

    // The writing side, told that the stream failed after giving unchecked data: a test no longer
    // counts the files it read before as sound.
    void reportSpoiled(const Problem &p)
    {
        x.report(p.kind, p.file, p.what, p.todo);
        if (readForTest)
            x.m_unvouched.fetch_add(x.m_filesDone.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    }

    // The writing side: expands the entries as they are read, or tests them.
    void writeEntries(Handover &h, bool testing)
    {
        while (!x.cancelled()) {
            Item &item = h.peek();
            progressTo(item.at);
            switch (item.kind) {
            case Item::Kind::End:
                return;
            case Item::Kind::Problem:
                if (item.spoils)
                    reportSpoiled(*item.problem);
                else
                    x.report(item.problem->kind, item.problem->file, item.problem->what, item.problem->todo);
                h.pop();
                break;
            case Item::Kind::Folder: {
                setCurrent(item.shown);
                MadeFolder own { item.safe.path, true, item.perm, item.hasTime, item.mtime };
                h.pop();
                folder(own.path);
                folderEntries[own.path] = std::move(own);
                break;
            }
            case Item::Kind::Symlink:
                setCurrent(item.shown);
                symlinks.push_back(
                    { std::move(item.safe), std::move(item.text), item.hasTime, item.mtime, ++entryOrder, false, {} });
                h.pop();
                break;
            case Item::Kind::File: {
                setCurrent(item.shown);
                Item entry = std::move(item);
                h.pop();
                ++entryOrder;
                if (testing)
                    testEntry(h, entry);
                else if (entry.hardLink)
                    expandHardLink(h, entry);
                else
                    expandFile(h, entry, linkGroup(entry));
                // what stops the reading inside a file ends more than that file
                if (unreadableRest) {
                    reportUnreadableRest(*unreadableRest, unreadableSpoils);
                    unreadableRest.reset();
                }
                break;
            }
            case Item::Kind::DataEnd:
                // the data of an entry that was not written: what stops the reading is still said
                if (item.fatal)
                    reportUnreadableRest(item.text, item.spoils);
                h.pop();
                break;
            case Item::Kind::Data:
                h.pop();
                break;
            case Item::Kind::EmptyFile:
                h.pop();
                expandEmptyFile(testing);
                break;
            }
        }
    }

    void reportUnreadableRest(const std::string &why, bool spoils)
    {
        if (spoils)
            return reportSpoiled(spoiledProblem(why));
        auto [what, todo] = unreadableRestText(x.m_request.archiveLabel, why);
        x.runProblem(what, todo);
    }

    // What to do about an archive that cannot be read from its start.
    std::string cannotExpandAdvice(const std::string &why) const
    {
        if (unsupportedMethod(why))
            return kUnsupportedAdvice;
        if (endsWith(fileName, ".001")) {
            const std::string whole = fileName.substr(0, fileName.size() - 4);
            return "It looks like the first of several parts: put all the parts in one folder, join them in "
                   "order into one file (cat "
                + quoted(whole) + ".0* > " + quoted(whole) + "), then expand that file.";
        }
        if (isCompressed(outer) && why.find("seek") != std::string::npos)
            return "The archive inside this compressed file can only be read as a file of its own: expand the "
                   "compressed file into a folder first (it gives one file), then expand that file.";
        return "Check that it is a complete archive; download it again if in doubt.";
    }

    void testEntry(Handover &h, const Item &entry)
    {
        std::string why;
        const Copied copied = entry.hasData ? copyData(h, -1, 0, &why) : Copied::Ok;
        if (copied == Copied::Ok) {
            x.m_filesDone.fetch_add(1, std::memory_order_relaxed);
            x.m_observer.expanded(entry.shown);
        } else if (copied == Copied::Damaged) {
            reportDamaged(entry.shown, why, false, entry.ownPassword);
        }
    }

    // Reads the archive and writes (or tests) its entries. Expanding, the reading runs on a thread of its
    // own ahead of the writing, unless the archive is compressed: its decoding has threads of its own
    // already, and the reader's data would have to be copied. The reading starts at once, the writing
    // once mayWrite() says so (false: nothing is written, and the reading stops).
    template <typename MayWrite>
    void readAndWrite(bool testing, MayWrite &&mayWrite)
    {
        readForTest = testing;
        Handover h(x.m_map, x.m_mapSize, [this] { return readStep(); });
        out = &h;
        if (!testing && !decoder)
            h.startThread([this, &h] {
                const Utf8Names names;
                try {
                    while (!h.stopping() && readStep()) { }
                } catch (const std::exception &) { // no memory left: the writing side must still end
                    runProblem("There is not enough memory to read " + quoted(x.m_request.archiveLabel),
                        "Close other programs, then try again.");
                    h.put(Item());
                }
            });
        if (mayWrite())
            writeEntries(h, testing);
        h.stop();
        out = nullptr;
    }

    // What the entries add up to, where reading the headers alone is cheap (an index, or plain data that
    // is only skipped): the bytes to write and the number of entries. Else what the compression says,
    // unless that is more than avail: the entries are then counted through the decompressed stream, as
    // what it holds may take less (a tar added to keeps only the last copy of a name).
    uint64_t expectedSize(uint64_t avail)
    {
        if (isCompressed(outer)) {
            const uint64_t declared = declaredSize(outer, x.m_map, x.m_mapSize);
            if (declared <= avail)
                return declared;
        }
        if (outer == Outer::Tar) {
            if (const std::optional<TarTotals> t = scanTar(x.m_map, x.m_mapSize)) {
                x.m_otherFiles.store(t->entries);
                countKnown = true;
                return t->bytes;
            }
        }
        if (!unlock(false))
            return 0;
        const std::unique_ptr<DecodedStream> decoded = makeDecoder(outer, x.m_map, x.m_mapSize);
        Reader headers = openReader(x.m_map, x.m_mapSize, outer, decoded.get(), lock.get());
        if (!headers)
            return 0;
        uint64_t total = 0;
        LastSizes tarSizes;
        unsigned entries = 0;
        archive_entry *e = nullptr;
        for (long k = 0; !x.cancelled() && archive_read_next_header(headers.get(), &e) >= ARCHIVE_WARN; ++k) {
            const int format = archive_format(headers.get()) & ARCHIVE_FORMAT_BASE_MASK;
            if (format == ARCHIVE_FORMAT_RAW) // a single compressed file: as large as it says, when that is sure
                return declaredSizeIsSure(outer) ? declaredSize(outer, x.m_map, x.m_mapSize) : 0;
            if (archive_entry_filetype(e) == AE_IFDIR)
                continue;
            ++entries;
            const uint64_t size = archive_entry_filetype(e) == AE_IFREG && archive_entry_size_is_set(e)
                    && !(lock && lock->skipped(k)) && archive_entry_hardlink(e) == nullptr
                ? uint64_t(std::max<la_int64_t>(archive_entry_size(e), 0))
                : 0;
            if (format == ARCHIVE_FORMAT_TAR)
                tarSizes.add(archive_entry_pathname(e) ? archive_entry_pathname(e) : "", size);
            else
                total += size;
        }
        x.m_otherFiles.store(entries);
        countKnown = true;
        return total + tarSizes.total();
    }

    static constexpr decltype(statfs::f_type) kFatMagic = 0x4d44, kExfatMagic = 0x2011bab0;

    bool checkSpace()
    {
        struct statvfs sv;
        if (::fstatvfs(x.m_destFd, &sv) != 0 || sv.f_blocks == 0)
            return true; // writing will report any shortage
        const uint64_t block = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
        const uint64_t avail = uint64_t(sv.f_bavail) * block;
        // A plain tar holds its files' data as it is (a sparse file's holes are left out, and stay holes
        // when written): when the archive fits, so do they, and its headers need not be read for it.
        // FAT and exFAT keep no holes: there a sparse file takes its whole size.
        struct statfs sfs;
        const bool holesKept = ::fstatfs(x.m_destFd, &sfs) == 0 && sfs.f_type != kFatMagic && sfs.f_type != kExfatMagic;
        if (outer == Outer::Tar && x.m_mapSize <= avail && holesKept)
            return true;
        const uint64_t need = expectedSize(avail);
        if (need <= avail)
            return true;
        x.runProblem(noSpaceText(x.m_request.destination, x.m_request.archiveLabel, need, avail), kNoSpaceAdvice);
        return false;
    }

    // With --into-new-folder, an archive whose entries all lie in one folder goes straight beside the
    // archive when that name is free, as for a .zip.
    void hoistSingleTop()
    {
        if (!x.m_madeDestination)
            return;
        const int fd = x.m_destFd;
        DIR *dir = ::fdopendir(::dup(fd));
        if (!dir)
            return;
        std::string only;
        unsigned count = 0;
        bool isFolder = false;
        while (dirent *d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
                continue;
            ++count;
            only = d->d_name;
            struct stat st;
            isFolder = ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        ::closedir(dir);
        if (count != 1 || !isFolder)
            return;
        const std::string made = x.m_request.destination;
        const size_t cut = made.find_last_of('/');
        const std::string beside = cut == std::string::npos ? "." : cut == 0 ? "/" : made.substr(0, cut);
        const std::string target = (beside == "/" ? "" : beside) + "/" + only;
        // by way of a passing name beside it, since the folder inside may have the new folder's name
        const std::string passing = (beside == "/" ? "" : beside) + "/.pkunzip-" + std::to_string(::getpid()) + ".tmp";
        if (::renameat2(fd, only.c_str(), AT_FDCWD, passing.c_str(), RENAME_NOREPLACE) != 0)
            return;
        if (::rmdir(made.c_str()) != 0) {
            ::renameat2(AT_FDCWD, passing.c_str(), fd, only.c_str(), RENAME_NOREPLACE);
            return;
        }
        if (::renameat2(AT_FDCWD, passing.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            // the name was taken meanwhile: back into the new folder
            ::mkdir(made.c_str(), 0777);
            const std::string back = made + "/" + only;
            ::renameat2(AT_FDCWD, passing.c_str(), AT_FDCWD, back.c_str(), RENAME_NOREPLACE);
            return;
        }
        x.m_request.destination = beside;
        x.m_madeDestination = false;
        x.m_madeTop = only;
    }

    int finish()
    {
        if (x.cancelled())
            return ExitCancelled;
        if (stopped && !anySeen && !emptyStream)
            return ExitArchiveUnreadable;
        return x.m_problems.load() == 0 ? ExitOk : ExitSomeNotExpanded;
    }

    int run()
    {
        x.m_bytesTotal.store(x.m_mapSize);
        if (x.m_request.testOnly) {
            if (!openArchive())
                return x.cancelled() ? ExitCancelled : ExitArchiveUnreadable;
            readAndWrite(true, [] { return true; });
            return finish();
        }
        if (x.m_request.intoNewFolder) {
            x.m_newFolderName = otherFolderName(fileName);
            if (!x.makeNewFolder())
                return ExitDestinationUnusable;
        }
        if (!x.openDestination())
            return ExitDestinationUnusable;
        struct rlimit rl;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur > 64)
            maxOpenDirs = std::max<size_t>(16, std::min<size_t>(4096, size_t(rl.rlim_cur) - 48));
        if (!openArchive()) {
            x.removeEmptyDestination();
            return x.cancelled() ? ExitCancelled : ExitArchiveUnreadable;
        }
        // the free space is checked while the reading begins; nothing is written before
        int refused = -1;
        readAndWrite(false, [&] {
            if (!checkSpace())
                refused = ExitNoSpace;
            else if (x.m_request.makeDestination && !x.makeDestination())
                refused = ExitDestinationUnusable;
            return refused < 0;
        });
        if (refused == ExitNoSpace)
            x.removeEmptyDestination();
        if (refused >= 0)
            return refused;
        finishLinkGroups();
        if (!x.cancelled())
            makeSymlinks();
        removeEmptyFolders();
        if (!x.cancelled())
            finishFolders();
        for (auto &[p, d] : dirs)
            ::close(d);
        dirs.clear();
        if (x.m_request.intoNewFolder && !x.cancelled())
            hoistSingleTop();
        x.removeEmptyDestination();
        return finish();
    }

    int list(std::FILE *out, bool quiet)
    {
        if (!openArchive(true))
            return ExitArchiveUnreadable;
        ListTable table(out, quiet);
        table.header(x.m_request.archiveLabel);
        std::string method;
        bool singleFile = false;
        while (archive_entry *e = next(anySeen)) {
            if (!anySeen)
                method = kindText(reader.get(), outer);
            anySeen = true;
            timespec t {};
            const bool hasTime = entryTime(e, &t);
            std::string name = nameOf(e);
            if (archive_entry_filetype(e) == AE_IFDIR && name.empty())
                continue; // the destination itself
            if (archive_entry_filetype(e) == AE_IFDIR && name.back() != '/')
                name += '/';
            if (archive_entry_filetype(e) == AE_IFLNK)
                name += " -> " + utf8OrRaw(e, archive_entry_symlink, archive_entry_symlink_utf8);
            std::optional<uint64_t> size;
            if (archive_entry_size_is_set(e))
                size = uint64_t(std::max<la_int64_t>(archive_entry_size(e), 0));
            if (takesArchiveTime()) {
                // a single compressed file: the size its stream says for sure, else unknown until read
                t = *archiveTime;
                if (const uint64_t declared = declaredSize(outer, x.m_map, x.m_mapSize); declared && declaredSizeIsSure(outer))
                    size = declared;
                table.row(size, x.m_mapSize, method, &t, false, name);
                singleFile = true;
                continue;
            }
            table.row(size.value_or(0), std::nullopt, method, hasTime ? &t : nullptr,
                archive_entry_is_encrypted(e) != 0 || (lock && lock->protectedEntry(entryIndex)), name);
        }
        if (emptyStream) { // a compressed empty file, which expands to one
            table.row(0, x.m_mapSize, compressionSuffix(outer), archiveTime ? &*archiveTime : nullptr, false,
                singleFileName(fileName));
            singleFile = true;
        }
        table.total(singleFile);
        return stopped && !emptyStream ? (anySeen ? ExitSomeNotExpanded : ExitArchiveUnreadable) : ExitOk;
    }
};

OtherExpansion::OtherExpansion(Expander &expander)
    : d(new Impl(expander))
{
}

OtherExpansion::~OtherExpansion() { delete d; }

int OtherExpansion::run()
{
    const Utf8Names names;
    return d->run();
}

int OtherExpansion::list(std::FILE *out, bool quiet)
{
    const Utf8Names names;
    return d->list(out, quiet);
}

} // namespace pkunzip
