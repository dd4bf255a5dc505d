// The expansion program on archives that other programs write: Info-ZIP zip, 7-Zip, Python's zipfile and
// bsdtar, each method and each encryption they offer. The archives are made here, from one folder of
// files, and what comes out must be byte for byte that folder.
#include "RunPkunzip.h"
#include "ZipWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The one password every encrypted row uses: passwords() writes it plus a newline to right.txt,
// and wrong.txt holds the same text with a trailing "!", so the two differ by a single character.
const QByteArray kPassword = "open sesame";

// A command line that builds one archive: make() runs program with args in m_src, replaces each
// "@ARCHIVE@" inside args with the archive's path, and lays env over the inherited environment.
struct Maker {
    QString program;
    QStringList args; // run in the source folder; the archive is ../archive.zip
    // Each key here replaces the inherited value of the same name, as LC_ALL=C does for the
    // Info-ZIP row; an empty map leaves the environment as it is.
    QMap<QString, QString> env;
};

} // namespace

// Lets Maker be a QTest data column, so addColumn<Maker> and QFETCH(Maker, ...) can carry whole
// command lines from a _data slot to its test.
Q_DECLARE_METATYPE(Maker)

class tst_pkunzippeers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Each _data slot adds rows that QTest feeds, one run per row, to the slot of the same name
    // without the suffix.
    void peers_data();
    void peers();
    void zstandard();
    void damagedPpmd_data();
    void damagedPpmd();
    void passwords_data();
    void passwords();
    void severalPasswords_data();
    void severalPasswords();

private:
    PkunzipRun expand(const QString &archive, const QString &dest, const QStringList &options = {});
    // True only when the tool finishes within two minutes with exit code 0 and the archive then
    // exists.
    bool make(const Maker &maker, const QString &archive);
    QString treeDifference(const QString &dest, const QStringList &missing = {}) const;

    // Holds the source folder and every archive the tests make; it lives as long as the test
    // object, so all slots share it.
    QTemporaryDir m_tmp;
    // m_tmp's "src" folder, the working directory of every archiver, so entry names come out
    // relative to it.
    QString m_src;
    // The expected tree: path relative to m_src mapped to its exact bytes; treeDifference()
    // compares every expansion against it.
    QMap<QString, QByteArray> m_files; // below m_src
};

void tst_pkunzippeers::initTestCase()
{
    // PKUNZIP_BIN is a path fixed at build time; without the program under test nothing else can
    // run.
    QVERIFY2(QFileInfo::exists(QStringLiteral(PKUNZIP_BIN)), PKUNZIP_BIN);
    for (const char *tool : { "zip", "7zz", "bsdtar", "python3", "zstd" })
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
            qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs it").arg(tool)));
    QVERIFY(m_tmp.isValid());
    m_src = m_tmp.path() + QStringLiteral("/src");
    // Text that compresses well and reaches back further than 32 KiB (Deflate64's longer window), data
    // that does not compress, an empty file, and one large enough to be expanded into a mapping.
    QRandomGenerator rng(11);
    // Eight words, some ending in a newline, so the text has lines; the fixed seed 11 above makes
    // every file the same on every run.
    const QList<QByteArray> words
        = { "alpha ", "bravo ", "charlie ", "delta\n", "echo ", "foxtrot ", "golf\n", "Kestrola " };
    QByteArray text;
    // Stops once at least 200000 bytes are reached, so the last word may carry it a few bytes
    // past.
    while (text.size() < 200000)
        text += words[int(rng.bounded(words.size()))];
    QByteArray noise(100000, Qt::Uninitialized);
    // 100000 / 4 = 25000 random 32-bit words fill all 100000 bytes exactly, as 100000 is a
    // multiple of 4.
    rng.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QByteArray large;
    // Builds at least 5 << 20 = 5242880 bytes from pieces of 40000 text bytes (text is always
    // longer than offset plus 40000) and 0 to 1999 noise bytes, so about 125 to 131 pieces.
    while (large.size() < (5 << 20))
        large += text.mid(int(rng.bounded(1000)), 40000) + noise.left(int(rng.bounded(2000)));
    // Covers an empty file, a subfolder and a name with non-ASCII UTF-8 characters, which each
    // archiver must record so the expansion recreates it.
    m_files = { { QStringLiteral("text.txt"), text }, { QStringLiteral("noise.bin"), noise },
        { QStringLiteral("empty.txt"), QByteArray() }, { QStringLiteral("sub/large.bin"), large },
        { QString::fromUtf8("sub/\xc3\x9cn\xc3\xaf \xe4\xb8\x96\xe7\x95\x8c.txt"), "names\n" } };
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        const QString path = m_src + QLatin1Char('/') + it.key();
        // Creates the parent folder, such as "sub", before the file can be opened.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A short write would leave a source file that no longer matches m_files, so it fails
        // setup here.
        QCOMPARE(f.write(it.value()), qint64(it.value().size()));
    }
}

PkunzipRun tst_pkunzippeers::expand(const QString &archive, const QString &dest, const QStringList &options)
{
    // Options go before the two positional arguments, the archive and then the destination folder.
    return runPkunzip(options + QStringList { archive, dest });
}

bool tst_pkunzippeers::make(const Maker &maker, const QString &archive)
{
    // Removes the previous row's archive, so a tool that adds to an existing archive starts from
    // nothing and the existence check below reflects only this run.
    QFile::remove(archive);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = maker.env.cbegin(); it != maker.env.cend(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    // Every row archives ".", so entry names are relative to the source folder.
    p.setWorkingDirectory(m_src);
    QStringList args = maker.args;
    // Replaces the placeholder inside every argument; with archive at m_tmp/archive.zip,
    // "@ARCHIVE@" becomes that full path.
    args.replaceInStrings(QStringLiteral("@ARCHIVE@"), archive);
    p.start(maker.program, args);
    // A timeout, a crash or a nonzero exit all count as failure; the tool's standard error is
    // logged to explain it.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(maker.program), p.readAllStandardError().constData());
        return false;
    }
    return QFileInfo::exists(archive);
}

namespace {

quint32 le32(const QByteArray &bytes, qsizetype at)
{
    // Little-endian: bytes 01 02 03 04 give 0x04030201; the fourth byte is widened to quint32
    // before the shift by 24, and at + 3 must lie inside bytes.
    return quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8) | (quint8(bytes[at + 2]) << 16)
        | (quint32(quint8(bytes[at + 3])) << 24);
}

// Reads four bytes through le32 and keeps the low 16 bits (0x04030201 gives 0x0201), so at + 3
// must still lie inside bytes.
quint16 le16(const QByteArray &bytes, qsizetype at) { return quint16(le32(bytes, at)); }

// Each entry's method and stored data, by name, as the local records of an archive written with the sizes
// in front of the data lay them out.
QMap<QString, QPair<quint16, QByteArray>> storedData(const QByteArray &zip)
{
    QMap<QString, QPair<quint16, QByteArray>> data;
    // Stops when no signature is left or fewer than the 30 bytes of a local header remain; a later
    // entry with the same name replaces an earlier one in the map.
    for (qsizetype pos = 0; (pos = zip.indexOf("PK\x03\x04", pos)) >= 0 && pos + 30 <= zip.size();) {
        // Data starts after the 30-byte header, the name (length at offset 26) and the extra field
        // (length at 28); with an 8-byte name and no extra field that is pos + 38.
        const qsizetype start = pos + 30 + le16(zip, pos + 26) + le16(zip, pos + 28);
        data.insert(QString::fromUtf8(zip.mid(pos + 30, le16(zip, pos + 26))),
            { le16(zip, pos + 8), zip.mid(start, le32(zip, pos + 18)) });
        // Jumps past the data, so signature bytes that happen to occur inside packed data are not
        // read as headers: pos 0 with 1000 data bytes and start 38 moves on to 1038.
        pos = start + le32(zip, pos + 18);
    }
    return data;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An unreadable file yields an empty array, which looks the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Empty when dest holds exactly the source files but those named missing; else what differs.
QString tst_pkunzippeers::treeDifference(const QString &dest, const QStringList &missing) const
{
    // found must list the same paths in the same order as the sorted expected list for the two to
    // compare equal.
    const QStringList found = filesBelow(dest);
    QStringList expected = m_files.keys();
    for (const QString &name : missing)
        expected.removeAll(name);
    expected.sort();
    // The message lists only the files found, leaving the reader to see which are extra or absent.
    if (found != expected)
        return QStringLiteral("files: ") + found.join(QLatin1Char(','));
    for (auto f = m_files.cbegin(); f != m_files.cend(); ++f) {
        if (missing.contains(f.key()))
            continue;
        QFile file(dest + QLatin1Char('/') + f.key());
        // Compares whole contents and returns at the first file that cannot be read or differs.
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != f.value())
            return QStringLiteral("contents of ") + f.key();
    }
    return QString();
}

void tst_pkunzippeers::peers_data()
{
    QTest::addColumn<Maker>("maker");
    const QString sz = QStringLiteral("7zz");
    // Every 7-Zip row adds to a ZIP archive (-tzip) with progress (-bd) and standard output
    // (-bso0) off, then the row's options, then the archive and ".".
    const auto sevenZip = [&](const char *tag, const QStringList &options) {
        QTest::newRow(tag) << Maker { sz,
            QStringList { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"),
                QStringLiteral("-bso0") }
                + options + QStringList { QStringLiteral("@ARCHIVE@"), QStringLiteral(".") },
            {} };
    };
    // Five rows, each named after its method and passing it as -mm=<method>.
    for (const char *m : { "Deflate", "Deflate64", "BZip2", "LZMA", "XZ" })
        sevenZip(qPrintable(QStringLiteral("7-Zip %1").arg(QLatin1String(m))),
            { QStringLiteral("-mm=") + QLatin1String(m) });
    sevenZip("7-Zip Deflate64, best", { QStringLiteral("-mm=Deflate64"), QStringLiteral("-mx=9") });
    // The ":eos" suffix makes LZMA data end with an end marker.
    sevenZip("7-Zip LZMA with end marker", { QStringLiteral("-mm=LZMA:eos") });
    // PPMd's levels differ in the model's order and memory
    for (const char *level : { "1", "5", "9" })
        sevenZip(qPrintable(QStringLiteral("7-Zip PPMd -mx=%1").arg(QLatin1String(level))),
            { QStringLiteral("-mm=PPMd"), QStringLiteral("-mx=") + QLatin1String(level) });
    // Info-ZIP zip in the C locale stores UTF-8 names as they are, without any mark: made on Unix.
    const QMap<QString, QString> cLocale { { QStringLiteral("LC_ALL"), QStringLiteral("C") } };
    QTest::newRow("Info-ZIP deflate, unmarked UTF-8 names")
        << Maker { QStringLiteral("zip"), { QStringLiteral("-qr"), QStringLiteral("@ARCHIVE@"), QStringLiteral(".") },
               cLocale };
    // -Zbzip2 makes zip compress with bzip2 instead of its default.
    QTest::newRow("Info-ZIP bzip2") << Maker { QStringLiteral("zip"),
        { QStringLiteral("-qr"), QStringLiteral("-Zbzip2"), QStringLiteral("@ARCHIVE@"), QStringLiteral(".") },
        {} };
    // The script takes the archive path and the name of a zipfile compression constant, looks that
    // name up with getattr, and adds every file found by walking "." (folders get no entries of
    // their own).
    const QString py = QStringLiteral(
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', getattr(zipfile, sys.argv[2])) as z:\n"
        "    for top, dirs, files in os.walk('.'):\n"
        "        for f in files:\n"
        "            z.write(os.path.join(top, f))\n");
    for (const char *m : { "ZIP_BZIP2", "ZIP_LZMA", "ZIP_DEFLATED", "ZIP_STORED" })
        QTest::newRow(qPrintable(QStringLiteral("Python %1").arg(QLatin1String(m))))
            << Maker { QStringLiteral("python3"),
                   { QStringLiteral("-c"), py, QStringLiteral("@ARCHIVE@"), QLatin1String(m) }, {} };
    // bsdtar writes ZIP when given --format zip; its defaults choose the methods.
    QTest::newRow("bsdtar") << Maker { QStringLiteral("bsdtar"),
        { QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), QStringLiteral("@ARCHIVE@"),
            QStringLiteral(".") },
        {} };
}

void tst_pkunzippeers::peers()
{
    QFETCH(Maker, maker);
    const QString archive = m_tmp.path() + QStringLiteral("/archive.zip");
    // make() removes any earlier archive.zip, so each row checks only what its own tool wrote.
    QVERIFY(make(maker, archive));
    QTemporaryDir dest;
    // A fresh QTemporaryDir per row, so nothing from an earlier row can satisfy treeDifference().
    const PkunzipRun r = expand(archive, dest.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString diff = treeDifference(dest.path());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// No archiver here writes Zstandard entries: the zstd program compresses, the tests' writer wraps it.
void tst_pkunzippeers::zstandard()
{
    QList<ZipItem> items;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        QProcess z;
        // -q quiet, -c compressed bytes to standard output, -19 compression level 19.
        z.start(QStringLiteral("zstd"),
            { QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("-19"), m_src + QLatin1Char('/') + it.key() });
        QVERIFY(z.waitForFinished(60000));
        QCOMPARE(z.exitCode(), 0);
        ZipItem item = ZipItem::file(it.key().toUtf8(), it.value());
        item.packed = z.readAllStandardOutput();
        // 93 is Zstandard's number in the ZIP method list; packed holds zstd's frame while the
        // item is built from the original contents.
        item.method = 93;
        items << item;
    }
    // a damaged one: a frame cut short
    ZipItem cut = items.first();
    cut.name = "cut.txt";
    cut.packed.chop(8);
    items << cut;
    QFile f(m_tmp.path() + QStringLiteral("/zstd.zip"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(buildZip(items));
    f.close();
    QTemporaryDir dest;
    const PkunzipRun r = expand(f.fileName(), dest.path());
    // Exit code 1 when one entry fails, while the other entries still expand, as treeDifference()
    // below requires.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("\"cut.txt\" was not expanded: its data is damaged")), qPrintable(r.err));
    // Nothing of the damaged entry may be left behind; a partial cut.txt would also make the tree
    // differ.
    QVERIFY(!QFileInfo::exists(dest.path() + QStringLiteral("/cut.txt")));
    const QString diff = treeDifference(dest.path());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// PPMd data that 7-Zip wrote, damaged in the tests' own writer: reported, nothing left of it, the entries
// beside it expanded.
void tst_pkunzippeers::damagedPpmd_data()
{
    QTest::addColumn<int>("damage"); // 0: a byte altered in the middle; > 0: that many bytes cut off the end
    QTest::newRow("a byte altered") << 0;
    QTest::newRow("cut short") << 100;
    // A negative value truncates the packed data to -damage bytes, here the first 2.
    QTest::newRow("only its parameters left") << -2;
}

void tst_pkunzippeers::damagedPpmd()
{
    QFETCH(int, damage);
    const QString made = m_tmp.path() + QStringLiteral("/ppmd.zip");
    QVERIFY(make(Maker { QStringLiteral("7zz"),
                     { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), QStringLiteral("-bso0"),
                         QStringLiteral("-mm=PPMd"), QStringLiteral("@ARCHIVE@"), QStringLiteral(".") },
                     {} },
        made));
    // Reads the packed bytes back through the local headers, which holds only while 7-Zip writes
    // the sizes ahead of the data.
    const auto stored = storedData(readAll(made));
    QList<ZipItem> items;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        QVERIFY2(stored.contains(it.key()), qPrintable(it.key()));
        ZipItem item = ZipItem::file(it.key().toUtf8(), it.value());
        item.method = stored[it.key()].first; // what does not compress is stored
        item.packed = stored[it.key()].second;
        item.deflate = false;
        if (it.key() == QLatin1String("sub/large.bin")) {
            // 98 is PPMd's number in the ZIP method list; this checks the damaged entry really
            // uses PPMd before damaging it.
            QCOMPARE(item.method, quint16(98));
            if (damage == 0)
                item.packed[item.packed.size() / 2] = char(item.packed[item.packed.size() / 2] ^ 0x55);
            else if (damage > 0)
                item.packed.chop(damage);
            else
                item.packed.truncate(-damage);
        }
        items << item;
    }
    const QString archive = m_tmp.path() + QStringLiteral("/damaged-ppmd.zip");
    QVERIFY(writeFile(archive, buildZip(items)));
    QTemporaryDir dest;
    PkunzipRun r = expand(archive, dest.path());
    QVERIFY2(r.exitCode == 1, r.diagnostics());
    QVERIFY2(r.err.contains(QStringLiteral("\"sub/large.bin\" was not expanded: its data is damaged")), r.diagnostics());
    // sub/large.bin is left out of the expected tree; every other entry must still match.
    const QString diff = treeDifference(dest.path(), { QStringLiteral("sub/large.bin") });
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // Test mode (-t) reads the same archive and must report the same damage, with its own wording.
    r = runPkunzip({ QStringLiteral("-t"), archive });
    QVERIFY2(r.exitCode == 1 && r.err.contains(QStringLiteral("\"sub/large.bin\" failed the test: its data is damaged")),
        r.diagnostics());
}

void tst_pkunzippeers::passwords_data()
{
    QTest::addColumn<Maker>("maker");
    // Byte 40 of the first entry's data (see the 7-Zip AES-256 row), so the damage lands inside
    // that data.
    QTest::addColumn<int>("damageAt"); // when >= 0, this byte of the first entry's data is altered
    // method defaults to Deflate and damageAt to -1, which leaves the archive as it is.
    const auto sevenZip = [](const char *tag, const QString &encryption, int damageAt = -1,
                              const QString &method = QStringLiteral("Deflate")) {
        QTest::newRow(tag) << Maker { QStringLiteral("7zz"),
            { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), QStringLiteral("-bso0"),
                QStringLiteral("-mm=") + method, QStringLiteral("-mem=") + encryption,
                QStringLiteral("-p") + QString::fromUtf8(kPassword), QStringLiteral("@ARCHIVE@"),
                QStringLiteral(".") },
            {} } << damageAt;
    };
    sevenZip("7-Zip AES-256", QStringLiteral("AES256"));
    sevenZip("7-Zip AES-256, PPMd", QStringLiteral("AES256"), -1, QStringLiteral("PPMd"));
    sevenZip("7-Zip ZipCrypto, PPMd", QStringLiteral("ZipCrypto"), -1, QStringLiteral("PPMd"));
    sevenZip("7-Zip AES-128", QStringLiteral("AES128"));
    sevenZip("7-Zip ZipCrypto", QStringLiteral("ZipCrypto"));
    sevenZip("7-Zip AES-256, altered data", QStringLiteral("AES256"), 40);
    // -P passes the password on the command line, so zip asks for nothing.
    QTest::newRow("Info-ZIP -e") << Maker { QStringLiteral("zip"),
        { QStringLiteral("-qr"), QStringLiteral("-P"), QString::fromUtf8(kPassword), QStringLiteral("@ARCHIVE@"),
            QStringLiteral(".") },
        {} } << -1;
    // Three rows, one for each of bsdtar's encryption choices, given as a zip:encryption option
    // with the passphrase.
    for (const char *e : { "aes128", "aes256", "zipcrypt" })
        QTest::newRow(qPrintable(QStringLiteral("bsdtar %1").arg(QLatin1String(e))))
            << Maker { QStringLiteral("bsdtar"),
                   { QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("--options"),
                       QStringLiteral("zip:encryption=") + QLatin1String(e), QStringLiteral("--passphrase"),
                       QString::fromUtf8(kPassword), QStringLiteral("-cf"), QStringLiteral("@ARCHIVE@"),
                       QStringLiteral(".") },
                   {} }
            << -1;
}

void tst_pkunzippeers::passwords()
{
    QFETCH(Maker, maker);
    QFETCH(int, damageAt);
    const QString archive = m_tmp.path() + QStringLiteral("/secret.zip");
    QVERIFY(make(maker, archive));
    const QString right = m_tmp.path() + QStringLiteral("/right.txt");
    const QString wrong = m_tmp.path() + QStringLiteral("/wrong.txt");
    // right.txt holds the password and a newline, wrong.txt one that differs by a trailing "!".
    for (const auto &[path, text] : { std::pair { right, kPassword + "\n" }, std::pair { wrong, QByteArray("open sesame!\n") } }) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QString damagedName;
    if (damageAt >= 0) {
        // Alter one byte inside the data of the first entry with data: its authentication code fails.
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        for (qsizetype pos = 0; (pos = bytes.indexOf("PK\x03\x04", pos)) >= 0; pos += 4) {
            const auto le = [&](qsizetype at) { return quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8); };
            // The packed size is read as two 16-bit halves at offsets 18 and 20; entries of 64
            // bytes or fewer are skipped so byte damageAt lies inside the data.
            const qsizetype csize = le(pos + 18) | (qsizetype(le(pos + 20)) << 16);
            if (csize <= 64)
                continue;
            damagedName = QString::fromUtf8(bytes.mid(pos + 30, le(pos + 26)));
            // Name length 8 and extra length 11 with damageAt 40 alter byte pos + 30 + 8 + 11 + 40
            // = pos + 89.
            bytes[pos + 30 + le(pos + 26) + le(pos + 28) + damageAt] ^= 0x55;
            break;
        }
        // Fails when no entry had more than 64 packed bytes, as then nothing was damaged.
        QVERIFY(!damagedName.isEmpty());
        f.seek(0);
        // The altered bytes have the same length, so writing from offset 0 replaces the file in
        // place.
        f.write(bytes);
    }

    {
        QTemporaryDir dest;
        const PkunzipRun r = expand(archive, dest.path(), { QStringLiteral("--password-file"), right });
        // An undamaged archive must expand fully with the right password; a damaged one must fail
        // only on that entry and leave nothing of it.
        if (damagedName.isEmpty()) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            const QString diff = treeDifference(dest.path());
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        } else {
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(QStringLiteral("\"%1\" was not expanded: its data is damaged").arg(damagedName)),
                qPrintable(r.err));
            QVERIFY(!QFileInfo::exists(dest.path() + QLatin1Char('/') + damagedName));
        }
    }
    // A wrong password, or none (no terminal here): nothing protected is written (bsdtar leaves empty
    // files unprotected).
    for (const QStringList &options : { QStringList { QStringLiteral("--password-file"), wrong }, QStringList {} }) {
        QTemporaryDir dest;
        const PkunzipRun r = expand(archive, dest.path(), options);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(options.isEmpty() ? QStringLiteral("none was given")
                                                  : QStringLiteral("the password given is wrong")),
            qPrintable(r.err));
        // Only non-empty files count, since empty files may be written even though they are not
        // protected.
        QStringList written;
        QDirIterator it(dest.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QFileInfo(it.next()).size() != 0)
                written << it.filePath();
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(','))));
    }
}

// An archive whose entries have two passwords (7-Zip adds to an archive with another): each line of the
// password file is tried on every entry; entries that none opens are reported, and nothing of them
// written.
void tst_pkunzippeers::severalPasswords_data()
{
    QTest::addColumn<QByteArray>("passwordFile");
    QTest::addColumn<QStringList>("missing");
    // The two entries the second password protects, which stay unexpanded when only the first is
    // given.
    const QStringList second = { QStringLiteral("noise.bin"), QStringLiteral("sub/large.bin") };
    QTest::newRow("both") << QByteArray("first\nsecond\n") << QStringList();
    // Reverses the order, ends lines with CRLF and leaves the last line without a newline, so all
    // three must be read as plain passwords.
    QTest::newRow("both, the other way round, CRLF") << QByteArray("second\r\nfirst") << QStringList();
    QTest::newRow("the first alone") << QByteArray("first\n") << second;
}

void tst_pkunzippeers::severalPasswords()
{
    QFETCH(QByteArray, passwordFile);
    QFETCH(QStringList, missing);
    const QString archive = m_tmp.path() + QStringLiteral("/two.zip");
    // 7zz "a" adds to an existing archive, so the earlier row's file must go before the first add.
    QFile::remove(archive);
    // Runs 7zz in m_src with the given options, then the archive, then the names, and reports
    // success only on exit 0 within two minutes.
    const auto add = [&](const QStringList &options, const QStringList &names) {
        QProcess p;
        p.setWorkingDirectory(m_src);
        p.start(QStringLiteral("7zz"),
            QStringList { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), QStringLiteral("-bso0") }
                + options + QStringList { archive } + names);
        return p.waitForFinished(120000) && p.exitCode() == 0;
    };
    // Under "first" with AES-256: text.txt, empty.txt and the whole sub folder.
    QVERIFY(add({ QStringLiteral("-mem=AES256"), QStringLiteral("-pfirst") },
        { QStringLiteral("text.txt"), QStringLiteral("empty.txt"), QStringLiteral("sub") }));
    // replaces sub/large.bin with a copy under the second password, compressed with PPMd
    QVERIFY(add({ QStringLiteral("-mem=ZipCrypto"), QStringLiteral("-psecond"), QStringLiteral("-mm=PPMd") },
        { QStringLiteral("noise.bin"), QStringLiteral("sub/large.bin") }));
    const QString passwords = m_tmp.path() + QStringLiteral("/passwords.txt");
    QVERIFY(writeFile(passwords, passwordFile));
    QTemporaryDir dest;
    const PkunzipRun r = expand(archive, dest.path(), { QStringLiteral("--password-file"), passwords });
    // Exit code 0 only when every entry opened; any entry left unopened makes it 1.
    QVERIFY2(r.exitCode == (missing.isEmpty() ? 0 : 1), r.diagnostics());
    // (a wrong password passes ZipCrypto's check 1 time in 256, and the data then seems damaged)
    for (const QString &name : missing)
        QVERIFY2(r.err.contains(QRegularExpression(
                     QStringLiteral("\"%1\" was not expanded: [^\n]*password given is wrong").arg(name))),
            r.diagnostics());
    // Every entry under the first password, including the one in sub with the UTF-8 name, must
    // match; only the listed ones are absent.
    const QString diff = treeDifference(dest.path(), missing);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Supplies main() with a QCoreApplication and runs every private slot in order, starting with
// initTestCase().
QTEST_GUILESS_MAIN(tst_pkunzippeers)
#include "tst_pkunzippeers.moc"
