/*
 * Builds the bytes of a .zip archive in memory, so tests can set or spoil any field the expansion
 * program reads. buildZip walks the items in order. For each item it appends the local record and
 * its payload to the output, while it collects the matching central record in a separate buffer.
 * It then appends that directory, the optional ZIP64 end records and the end record. Payloads come
 * from libdeflate, from a hand-made fixed-Huffman block for long runs of zeros, or as given, and
 * may be encrypted with ZipCrypto. All offsets are counted from the end of options.prefix.
 */
#include "ZipWriter.h"

#include <QtEndian>

#include <libdeflate.h>

namespace {

// Little-endian, as every ZIP field is: put16 of 0x0814 appends 0x14, then 0x08. put32 and put64
// build on put16 with the low half first.
void put16(QByteArray &b, quint32 v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}
void put32(QByteArray &b, quint32 v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
void put64(QByteArray &b, quint64 v)
{
    put32(b, quint32(v));
    put32(b, quint32(v >> 32));
}

// The CRC-32 that ZIP stores. Starting from 0 gives a fresh checksum.
quint32 crc32(const QByteArray &d) { return libdeflate_crc32(0, d.constData(), size_t(d.size())); }

// Appends bits to a deflate stream, least significant first.
struct BitWriter {
    QByteArray out;
    // acc holds bits not yet flushed and n counts them. Each put here adds at most 8 bits to at
    // most 7 left over, so acc never overflows its 32 bits.
    quint32 acc = 0;
    int n = 0;
    void put(quint32 bits, int count)
    {
        // Whole bytes leave as soon as eight bits gather, so n stays below 8 between calls.
        acc |= bits << n;
        n += count;
        while (n >= 8) {
            out.append(char(acc & 0xff));
            acc >>= 8;
            n -= 8;
        }
    }
    // Huffman codes go most significant bit first
    void code(quint32 c, int count)
    {
        // Reverses the low count bits, because put sends the lowest bit first and deflate wants a
        // Huffman code's highest bit first. code(0xc5, 8) therefore puts 0xa3.
        quint32 reversed = 0;
        for (int i = 0; i < count; ++i)
            reversed |= ((c >> i) & 1) << (count - 1 - i);
        put(reversed, count);
    }
};

// One fixed-Huffman block: a zero, then copies of 258 bytes from one byte back, then the rest as zeros.
QByteArray deflateZeros(quint64 size)
{
    BitWriter w;
    w.put(1, 1); // last block
    w.put(1, 2); // fixed Huffman codes
    // Example: for size 1000, one literal zero, then 3 copies (774 bytes), then 225 literals. With
    // the 3 header bits and the 7-bit end code that makes 1857 bits, written as 233 bytes.
    quint64 left = size;
    if (left > 0) {
        w.code(0x30, 8); // literal 0
        --left;
    }
    // Each 13-bit copy stands for 258 bytes. So 1 << 30 zeros take 4161790 copies, about 6.8 MB,
    // and the loop below adds 3 literals.
    for (; left >= 258; left -= 258) {
        w.code(0xc5, 8); // length 258
        w.code(0, 5); // distance 1
    }
    for (; left > 0; --left)
        w.code(0x30, 8);
    w.code(0, 7); // end of block
    // Flushes the last partial byte. Its unused high bits are already zero in acc, as deflate's
    // padding needs.
    if (w.n > 0)
        w.out.append(char(w.acc & 0xff));
    return w.out;
}

quint32 crc32OfZeros(quint64 size)
{
    // Feeds zeros to the CRC 1 MiB at a time, passing the running value each time, so no buffer of
    // the full size is ever made. A size of 0 gives 0, the CRC of nothing.
    static const QByteArray block(1 << 20, '\0');
    quint32 crc = 0;
    for (quint64 left = size; left > 0;) {
        const size_t n = size_t(qMin<quint64>(left, quint64(block.size())));
        crc = libdeflate_crc32(crc, block.constData(), n);
        left -= n;
    }
    return crc;
}

// Traditional PKWARE encryption: a 12-byte header whose last byte is the CRC's top byte, then the data.
QByteArray zipCrypto(const QByteArray &password, quint32 crc, const QByteArray &data)
{
    quint32 k0 = 305419896u, k1 = 591751049u, k2 = 878082192u;
    // One step of the reflected CRC-32 over a single byte. The key schedule uses it for k0 and k2.
    const auto crcByte = [](quint32 c, quint8 b) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        return c;
    };
    const auto update = [&](quint8 plain) {
        k0 = crcByte(k0, plain);
        k1 = (k1 + (k0 & 0xff)) * 134775813u + 1;
        k2 = crcByte(k2, quint8(k1 >> 24));
    };
    // The keys are first stirred with every password byte. Each byte written then takes its mask
    // from k2 and updates the keys with the unencrypted byte.
    for (char c : password)
        update(quint8(c));
    // The 12-byte header goes in front of the data. Its last byte lets a reader check a password
    // against the CRC, so buildZip passes the CRC of the unencrypted contents.
    QByteArray plain = QByteArray("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb") + char(crc >> 24) + data;
    QByteArray out(plain.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const quint32 t = (k2 | 2) & 0xffff;
        out[i] = char(quint8(plain[i]) ^ quint8((t * (t ^ 1)) >> 8));
        update(quint8(plain[i]));
    }
    return out;
}

} // namespace

// Used for the 0x5855, NTFS and test-supplied fields. The ZIP64, extended timestamp and Unicode
// Path fields are written inline in buildZip.
QByteArray extraField(quint16 id, const QByteArray &data)
{
    QByteArray f;
    put16(f, id);
    put16(f, quint16(data.size()));
    return f + data;
}

QByteArray deflateRaw(const QByteArray &data)
{
    // Allocates the worst-case bound, compresses once, then truncates to the bytes actually
    // produced. The compressor is freed before the truncation.
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    QByteArray out(int(libdeflate_deflate_compress_bound(c, size_t(data.size()))), Qt::Uninitialized);
    const size_t n = libdeflate_deflate_compress(
        c, data.constData(), size_t(data.size()), out.data(), size_t(out.size()));
    libdeflate_free_compressor(c);
    out.truncate(int(n));
    return out;
}

QByteArray buildZip(const QList<ZipItem> &items, const ZipOptions &options)
{
    QByteArray zip = options.prefix;
    QByteArray central;
    // base is subtracted from every offset, so the directory and end records point as if the
    // prefix were not there.
    const qint64 base = options.prefix.size();
    QList<quint64> offsets;
    for (const ZipItem &it : items) {
        // The payload is chosen in this order: zeros first, then packed, then deflate, and stored
        // data last.
        QByteArray payload = it.zeros ? deflateZeros(it.zeros)
            : !it.packed.isEmpty()    ? it.packed
            : it.deflate              ? deflateRaw(it.data)
                                      : it.data;
        // Encrypts whichever payload was chosen, compressed or not, and takes the header byte from
        // the CRC of it.data.
        if (!it.password.isEmpty())
            payload = zipCrypto(it.password, crc32(it.data), payload);
        // An explicit method overrides the real one even when the payload is deflated. That is how
        // a known method number is written over data it does not fit.
        const quint16 method = it.method >= 0 ? quint16(it.method) : (it.deflate || it.zeros ? 8 : 0);
        const quint32 crc
            = (it.zeros ? crc32OfZeros(it.zeros) : crc32(it.data)) ^ (it.badCrc ? 0x5a5a5a5au : 0u);
        const quint16 flags
            = (it.utf8Flag ? 0x0800 : 0) | (it.encrypted || !it.password.isEmpty() ? 0x0001 : 0);
        // Defaults 2021-3-4 give (41 << 9) | (3 << 5) | 4 = 21092.
        const quint16 dosDate = quint16(((it.dosYear - 1980) << 9) | (it.dosMonth << 5) | it.dosDay);
        // DOS time keeps seconds in two-second steps. The default 8 is stored as 4, and any odd
        // second is lost.
        const quint16 dosTime = quint16((it.dosHour << 11) | (it.dosMinute << 5) | (it.dosSecond / 2));
        // claimedSize wins over zeros, which wins over the real length. This lets a tiny entry
        // claim 2^52 bytes.
        const quint64 size = it.claimedSize ? it.claimedSize : it.zeros ? it.zeros : quint64(it.data.size());
        // cutShort claims 4096 bytes beyond the payload. As the last entry this reaches past the
        // file's end; earlier, it reaches into the next record.
        const quint64 csize = quint64(payload.size()) + (it.cutShort ? 4096 : 0);
        // sharesLocalOf must name an earlier item, because offsets only holds items already
        // written.
        const quint64 offset = it.sharesLocalOf >= 0 ? offsets[it.sharesLocalOf] : quint64(zip.size() - base);
        offsets << offset;

        QByteArray extra;
        // Extended timestamp with flags 1, which means a modification time only and gives a 5-byte
        // body.
        if (it.unixTime >= 0) {
            put16(extra, 0x5455);
            put16(extra, 5);
            extra.append(char(1));
            put32(extra, quint32(it.unixTime));
        }
        // Version 1, then the CRC of the stored name, which lets a reader tell whether the field
        // still belongs to that name.
        if (!it.unicodePath.isEmpty()) {
            put16(extra, 0x7075);
            put16(extra, quint16(5 + it.unicodePath.size()));
            extra.append(char(1));
            put32(extra, crc32(it.name));
            extra.append(it.unicodePath);
        }
        if (it.infoZipUnixTime >= 0) {
            QByteArray f;
            // This field holds the access time first, then the modification time. Both get the
            // same value.
            put32(f, quint32(it.infoZipUnixTime)); // access time
            put32(f, quint32(it.infoZipUnixTime));
            extra += extraField(0x5855, f);
        }
        if (it.ntfsTime) {
            QByteArray f;
            put32(f, 0);
            put16(f, 1);
            put16(f, 24);
            // NTFS counts 100 ns ticks since 1601, and 11644473600 seconds lie between 1601 and
            // 1970. So 0 becomes 116444736000000000, and 1960 stays positive. The three copies are
            // the modification, access and creation times.
            const qint64 ticks = (it.ntfsUnixTime + 11644473600ll) * 10000000;
            for (int k = 0; k < 3; ++k)
                put64(f, quint64(ticks));
            extra += extraField(0x000a, f);
        }

        QByteArray local;
        put32(local, 0x04034b50);
        // Version needed to extract is 4.5 for ZIP64 and 2.0 otherwise.
        put16(local, it.zip64 ? 45 : 20);
        // the fields both headers share, from the flags to the sizes; ZIP64 moves the sizes (and, in
        // the central directory, the offset) into an extra field
        const auto putShared = [&](QByteArray &header, QByteArray &headerExtra, bool withOffset) {
            put16(header, flags);
            put16(header, method);
            put16(header, dosTime);
            put16(header, dosDate);
            put32(header, crc);
            // The 32-bit fields hold the all-ones sentinel. The ZIP64 field lists the uncompressed
            // size before the compressed one, the reverse of the 32-bit fields, and is prepended
            // so it comes first among the extra fields.
            if (it.zip64) {
                put32(header, 0xffffffffu);
                put32(header, 0xffffffffu);
                QByteArray z;
                put16(z, 0x0001);
                put16(z, withOffset ? 24 : 16);
                put64(z, size);
                put64(z, csize);
                if (withOffset)
                    put64(z, offset);
                headerExtra.prepend(z);
            } else {
                put32(header, quint32(csize));
                put32(header, quint32(size));
            }
        };
        // Each header gets its own copy of extra, because putShared adds a ZIP64 field of a
        // different length to each.
        QByteArray localExtra = extra;
        putShared(local, localExtra, false);
        const QByteArray localName = it.localName.isEmpty() ? it.name : it.localName;
        put16(local, quint16(localName.size()));
        put16(local, quint16(localExtra.size()));
        // A sharing item writes no local record. Its central record still follows, pointing at the
        // earlier item's local record.
        if (it.sharesLocalOf < 0)
            zip += local + localName + localExtra + payload;

        const bool madeOnUnix = it.unixMode != 0;
        QByteArray cd;
        put32(cd, 0x02014b50);
        // A high byte of 3 marks the entry as made on Unix, so readers take a mode from the high
        // half of the external attributes. 20 means made on DOS.
        put16(cd, madeOnUnix ? (3 << 8) | 30 : 20);
        put16(cd, it.zip64 ? 45 : 20);
        QByteArray cdExtra = extra;
        putShared(cd, cdExtra, true);
        cdExtra += it.centralExtra;
        put16(cd, quint16(it.name.size()));
        put16(cd, quint16(cdExtra.size()));
        put16(cd, 0); // comment
        put16(cd, 0); // disk
        put16(cd, 0); // internal attributes
        // Unix mode in the high 16 bits, with the DOS folder and read-only bits in the low byte.
        put32(cd, (it.unixMode << 16) | (it.dosFolder ? 0x10 : 0) | (it.dosReadOnly ? 0x01 : 0));
        put32(cd, it.zip64 ? 0xffffffffu : quint32(offset));
        central += cd + it.name + cdExtra;
    }
    // The directory starts where the last local record ended, counted from the end of the prefix
    // like the other offsets.
    const quint64 cdOffset = quint64(zip.size() - base);
    zip += central;
    if (options.zip64End) {
        // ZIP64 end record: 44 is its length after the size field. The locator follows, pointing
        // at the record and naming 1 disk in all.
        const quint64 end64 = quint64(zip.size() - base);
        QByteArray e;
        put32(e, 0x06064b50);
        put64(e, 44);
        put16(e, 45);
        put16(e, 45);
        put32(e, 0);
        put32(e, 0);
        put64(e, quint64(items.size()));
        put64(e, quint64(items.size()));
        put64(e, quint64(central.size()));
        put64(e, cdOffset);
        put32(e, 0x07064b50);
        put32(e, 0);
        put64(e, end64);
        put32(e, 1);
        zip += e;
    }
    QByteArray end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // All-ones counts, size and offset send readers to the ZIP64 record.
    put16(end, options.zip64End ? 0xffff : quint16(items.size()));
    put16(end, options.zip64End ? 0xffff : quint16(items.size()));
    // cdSizeDelta lets the end record misstate the directory's size. A delta of -60 makes it claim
    // 60 bytes less.
    put32(end, options.zip64End ? 0xffffffffu : quint32(central.size() + options.cdSizeDelta));
    put32(end, options.zip64End ? 0xffffffffu : quint32(cdOffset));
    put16(end, 0);
    zip += end;
    // Chopping after the end record is written means even a small dropTail removes part of it. 22
    // bytes or more remove all of it.
    zip.chop(options.dropTail);
    return zip;
}
