// The expansion program on the archives that are not .zip files: tar (plain and compressed), 7z, cpio,
// disc images and single compressed files, made here by GNU tar, bsdtar, 7-Zip, cpio and xorriso from
// one folder of files. What comes out must be that folder, byte for byte; what is unsafe must stay out;
// what is damaged must be said, with the sound part still expanded. 7z archives protected by a password
// open with it, and with nothing else.
#include "CompressedStream.h"
#include "Expander.h"
#include "RunPkunzip.h"
#include "Summary.h"
#include "TarScan.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Runs a program in a folder; true when it ended well.
bool runIn(const QString &folder, const QString &program, const QStringList &args, QString *err = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, args);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && err)
        *err = QString::fromLocal8Bit(p.readAllStandardError());
    return ok;
}

// The engine's questions answered from a list: the passwords given in turn (an empty one: none).
class Answers : public pkunzip::ExpandObserver {
public:
    explicit Answers(QStringList passwords)
        : m_passwords(std::move(passwords))
    {
    }
    void expanded(const std::string &) override { }
    void problem(const pkunzip::Problem &problem) override { problems << QString::fromStdString(problem.text()); }
    pkunzip::ReplaceChoice askReplace(const std::string &, const std::string &) override
    {
        return { pkunzip::ReplaceAnswer::Keep, true };
    }
    std::optional<std::string> askPassword(const std::string &path, bool again) override
    {
        asked << QStringLiteral("%1%2").arg(again ? QStringLiteral("again: ") : QString(), QString::fromStdString(path));
        if (m_passwords.isEmpty() || m_passwords.first().isEmpty())
            return std::nullopt;
        return m_passwords.takeFirst().toStdString();
    }
    QStringList asked, problems;

private:
    QStringList m_passwords;
};

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The files below folder that a protected archive holds data for: all but the empty one.
QStringList writtenFiles(const QString &folder)
{
    QStringList found = filesBelow(folder);
    found.removeAll(QStringLiteral("empty.txt"));
    return found;
}

// The engine's other questions and news: files already there are replaced (after a while, so the reading
// runs ahead meanwhile) or the run cancelled; or the run is cancelled after some files were written.
class Hurdles : public pkunzip::ExpandObserver {
public:
    pkunzip::Expander *expander = nullptr;
    int cancelAfter = -1; // files written
    pkunzip::ReplaceAnswer answer = pkunzip::ReplaceAnswer::Replace;
    int written = 0, asked = 0;
    QStringList problems;

    void expanded(const std::string &) override
    {
        if (++written == cancelAfter)
            expander->cancel();
    }
    void problem(const pkunzip::Problem &problem) override { problems << QString::fromStdString(problem.text()); }
    pkunzip::ReplaceChoice askReplace(const std::string &, const std::string &) override
    {
        ++asked;
        QThread::msleep(300);
        return { answer, true };
    }
};

// What a damaged archive leaves in the destination: its first file, sound; maybe some of its files; nothing.
enum class Left { First, Any, Nothing };

// a shell command line, for makers that need a pipe
QStringList sh(const QString &command) { return { QStringLiteral("-c"), command }; }

} // namespace

class tst_pkunzipother : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void kinds_data();
    void kinds();
    void singleFiles_data();
    void singleFiles();
    void hazards_data();
    void hazards();
    void damaged_data();
    void damaged();
    void options();
    void backslashesInUnixNames_data();
    void backslashesInUnixNames();
    void whatCannotBeRead_data();
    void whatCannotBeRead();
    void namesNotUtf8_data();
    void namesNotUtf8();
    void namesShownAsTheyAre();
    void modes_data();
    void modes();
    void timesBefore1970_data();
    void timesBefore1970();
    void updateArchives_data();
    void updateArchives();
    void passwords_data();
    void passwords();
    void passwordAsked_data();
    void passwordAsked();
    void absurdKeyRounds();
    void partPasswords_data();
    void partPasswords();
    void bzip2Blocks_data();
    void bzip2Blocks();
    void tarHeaderTotals_data();
    void tarHeaderTotals();
    void linksOverExisting();
    void namesMetAgain_data();
    void namesMetAgain();
    void rarHeaderSizesWrapAround();
    void readingAhead_data();
    void readingAhead();
    void noSpaceWhileReading_data();
    void noSpaceWhileReading();

private:
    QString treeDifference(const QString &dest) const;

    QTemporaryDir m_tmp;
    QString m_src;
    QMap<QString, QByteArray> m_files; // below m_src
    QByteArray m_large;
    QString m_password, m_wrongPassword, m_twoPasswords; // files holding "SECRET", "wrong", both
};

void tst_pkunzipother::initTestCase()
{
    QVERIFY2(QFileInfo::exists(QStringLiteral(PKUNZIP_BIN)), PKUNZIP_BIN);
    for (const char *tool :
        { "tar", "bsdtar", "7zz", "xorriso", "cpio", "gzip", "bzip2", "xz", "zstd", "lz4", "lzip", "compress" })
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
            qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs it").arg(tool)));
    QVERIFY(m_tmp.isValid());
    m_src = m_tmp.path() + QStringLiteral("/src");
    QRandomGenerator rng(15);
    const QList<QByteArray> words = { "alpha ", "bravo ", "charlie ", "delta\n", "echo ", "Kestrola " };
    QByteArray text;
    while (text.size() < 200000)
        text += words[int(rng.bounded(words.size()))];
    QByteArray noise(100000, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    while (m_large.size() < (3 << 20))
        m_large += text.mid(int(rng.bounded(1000)), 40000) + noise.left(int(rng.bounded(3000)));
    m_files = { { QStringLiteral("text.txt"), text }, { QStringLiteral("noise.bin"), noise },
        { QStringLiteral("empty.txt"), QByteArray() }, { QStringLiteral("sub/large.bin"), m_large },
        { QString::fromUtf8("sub/deeper/\xc3\x9cn\xc3\xaf \xe4\xb8\x96\xe7\x95\x8c.txt"), "names\n" } };
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        QVERIFY(writeFile(m_src + QLatin1Char('/') + it.key(), it.value()));
    QVERIFY(QFile::link(QStringLiteral("../text.txt"), m_src + QStringLiteral("/sub/link")));
    m_password = m_tmp.path() + QStringLiteral("/password");
    m_wrongPassword = m_tmp.path() + QStringLiteral("/wrong-password");
    m_twoPasswords = m_tmp.path() + QStringLiteral("/two-passwords");
    QVERIFY(writeFile(m_password, "SECRET\n") && writeFile(m_wrongPassword, "wrong\n")
        && writeFile(m_twoPasswords, "wrong\nSECRET\n"));
    // a time to restore
    QVERIFY(runIn(m_src, QStringLiteral("touch"), { QStringLiteral("-d"), QStringLiteral("2001-02-03 04:05:06"),
        QStringLiteral("text.txt") }));
}

// Empty when dest holds exactly the source files and the link; else what differs.
QString tst_pkunzipother::treeDifference(const QString &dest) const
{
    const QStringList found = filesBelow(dest);
    QStringList expected = m_files.keys();
    expected << QStringLiteral("sub/link");
    expected.sort();
    if (found != expected)
        return QStringLiteral("files: ") + found.join(QLatin1Char(','));
    for (auto f = m_files.cbegin(); f != m_files.cend(); ++f)
        if (contents(dest + QLatin1Char('/') + f.key()) != f.value())
            return QStringLiteral("contents of ") + f.key();
    if (QFileInfo(dest + QStringLiteral("/sub/link")).symLinkTarget()
        != QFileInfo(dest + QStringLiteral("/text.txt")).absoluteFilePath())
        return QStringLiteral("the link");
    const qint64 want = QFileInfo(m_src + QStringLiteral("/text.txt")).lastModified().toSecsSinceEpoch();
    if (QFileInfo(dest + QStringLiteral("/text.txt")).lastModified().toSecsSinceEpoch() != want)
        return QStringLiteral("the time of text.txt");
    return QString();
}

void tst_pkunzipother::kinds_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args"); // run in the source folder; @A@ is the archive
    const QString tar = QStringLiteral("tar"), bsdtar = QStringLiteral("bsdtar"), sz = QStringLiteral("7zz");
    const QString shell = QStringLiteral("sh");
    const auto sevenZip = [](const char *method) {
        return QStringList { QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-bd"), QStringLiteral("-snl"),
            QStringLiteral("-m0=") + QLatin1String(method), QStringLiteral("@A@"), QStringLiteral(".") };
    };
    QTest::newRow("GNU tar") << tar << QStringList { "-cf", "@A@", "." };
    QTest::newRow("GNU tar, gzip") << tar << QStringList { "-czf", "@A@", "." };
    QTest::newRow("GNU tar, bzip2") << tar << QStringList { "-cjf", "@A@", "." };
    QTest::newRow("GNU tar, xz") << tar << QStringList { "-cJf", "@A@", "." };
    QTest::newRow("GNU tar, xz in blocks")
        << shell << sh(QStringLiteral("tar -cf - . | xz -T2 --block-size=1MiB > @A@"));
    QTest::newRow("GNU tar, zstd") << tar << QStringList { "--zstd", "-cf", "@A@", "." };
    QTest::newRow("GNU tar, zstd in blocks")
        << shell << sh(QStringLiteral("tar -cf - . | zstd -q -T2 --block-size=1MiB > @A@"));
    QTest::newRow("GNU tar, zstd in frames (pzstd)")
        << shell << sh(QStringLiteral("tar -cf - . | pzstd -q -p 2 > @A@"));
    // streams made of several members, streams or frames one after the other, as pigz, pbzip2 and
    // parallel zstd writers make them (and as concatenated files are); the tar is cut at 1 MiB boundaries
    const auto pieces = [&](const char *compressor, int count) {
        QString command = QStringLiteral("tar -cf - . | (");
        for (int k = 1; k < count; ++k)
            command += QStringLiteral("dd bs=1M count=1 iflag=fullblock 2>/dev/null | %1; ").arg(QLatin1String(compressor));
        return sh(command + QLatin1String(compressor) + QStringLiteral(") > @A@"));
    };
    QTest::newRow("GNU tar, gzip in several members") << shell << pieces("gzip", 2);
    QTest::newRow("GNU tar, bzip2 in several streams") << shell << pieces("bzip2", 2);
    QTest::newRow("GNU tar, zstd in several frames") << shell << pieces("zstd -q", 4);
    QTest::newRow("GNU tar, lz4") << shell << sh(QStringLiteral("tar -cf - . | lz4 -q > @A@"));
    QTest::newRow("GNU tar, lzip") << tar << QStringList { "--lzip", "-cf", "@A@", "." };
    QTest::newRow("GNU tar, old .lzma") << shell << sh(QStringLiteral("tar -cf - . | xz --format=lzma > @A@"));
    // without the ustar mark, told by its checksum
    QTest::newRow("GNU tar, old Unix format") << tar << QStringList { "--format=v7", "-cf", "@A@", "." };
    QTest::newRow("bsdtar, compress (.Z)") << bsdtar << QStringList { "-Z", "-cf", "@A@", "." };
    QTest::newRow("bsdtar, pax") << bsdtar << QStringList { "--format", "pax", "-cf", "@A@", "." };
    QTest::newRow("bsdtar, ustar gzip") << bsdtar << QStringList { "--format", "ustar", "-czf", "@A@", "." };
    QTest::newRow("bsdtar, 7z") << bsdtar << QStringList { "--format", "7zip", "-cf", "@A@", "." };
    QTest::newRow("bsdtar, cpio") << bsdtar << QStringList { "--format", "newc", "-cf", "@A@", "." };
    QTest::newRow("7-Zip, LZMA2") << sz << sevenZip("lzma2");
    QTest::newRow("7-Zip, LZMA") << sz << sevenZip("lzma");
    QTest::newRow("7-Zip, BZip2") << sz << sevenZip("bzip2");
    QTest::newRow("7-Zip, Deflate") << sz << sevenZip("deflate");
    QTest::newRow("7-Zip, PPMd") << sz << sevenZip("ppmd");
    QTest::newRow("7-Zip, stored") << sz << sevenZip("copy");
    QTest::newRow("cpio") << shell << sh(QStringLiteral("find . | cpio -o -H newc --quiet > @A@"));
    // marked by two bytes only, which a compressed file of another kind may begin with too
    QTest::newRow("cpio, old binary format, gzip")
        << shell << sh(QStringLiteral("find . | cpio -o -H bin --quiet | gzip > @A@"));
    // no RAR writer comes with Debian: the tests write RAR 5 and RAR 4 archives of their own, stored
    QTest::newRow("RAR 5, stored") << QStringLiteral("python3") << QStringList { MAKE_RAR, "@A@", "." };
    QTest::newRow("RAR 4, stored") << QStringLiteral("python3") << QStringList { MAKE_RAR, "--rar4", "@A@", "." };
    QTest::newRow("xorriso, ISO 9660 with Rock Ridge")
        << QStringLiteral("xorriso") << QStringList { "-as", "mkisofs", "-quiet", "-R", "-J", "-o", "@A@", "." };
}

void tst_pkunzipother::kinds()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QTemporaryDir work;
    // named .zip: the content decides, not the name
    const QString archive = work.path() + QStringLiteral("/download.zip");
    args.replaceInStrings(QStringLiteral("@A@"), archive);
    QString why;
    QVERIFY2(runIn(m_src, program, args, &why), qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QString difference = treeDifference(dest);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // the same archive tested and listed
    const PkunzipRun test = runPkunzip({ QStringLiteral("-t"), archive });
    QVERIFY2(test.exitCode == 0, qPrintable(test.err));
    QVERIFY2(test.out.contains(QStringLiteral("OK: sub/large.bin")), qPrintable(test.out));
    const PkunzipRun list = runPkunzip({ QStringLiteral("-l"), archive });
    QVERIFY2(list.exitCode == 0, qPrintable(list.err));
    QVERIFY2(list.out.contains(QStringLiteral("%1  ").arg(m_large.size(), 12)), qPrintable(list.out));
    QVERIFY2(list.out.contains(QString::fromUtf8("\xc3\x9cn\xc3\xaf \xe4\xb8\x96\xe7\x95\x8c.txt")), qPrintable(list.out));
}

void tst_pkunzipother::singleFiles_data()
{
    QTest::addColumn<QString>("command"); // makes @A@ from text.txt
    QTest::addColumn<QString>("suffix");
    QTest::newRow("gzip") << QStringLiteral("gzip -c text.txt > @A@") << QStringLiteral(".gz");
    QTest::newRow("bzip2") << QStringLiteral("bzip2 -c text.txt > @A@") << QStringLiteral(".bz2");
    QTest::newRow("xz") << QStringLiteral("xz -c text.txt > @A@") << QStringLiteral(".xz");
    QTest::newRow("zstd") << QStringLiteral("zstd -q -c text.txt > @A@") << QStringLiteral(".zst");
    QTest::newRow("lz4") << QStringLiteral("lz4 -q -c text.txt > @A@") << QStringLiteral(".lz4");
    QTest::newRow("lzip") << QStringLiteral("lzip -c text.txt > @A@") << QStringLiteral(".lz");
    QTest::newRow("old .lzma") << QStringLiteral("xz --format=lzma -c text.txt > @A@") << QStringLiteral(".lzma");
    QTest::newRow("compress") << QStringLiteral("compress -c text.txt > @A@") << QStringLiteral(".Z");
    QTest::newRow("compress of an empty file") << QStringLiteral("compress -c empty.txt > @A@") << QStringLiteral(".Z");
    QTest::newRow("gzip, suffix in capitals") << QStringLiteral("gzip -c text.txt > @A@") << QStringLiteral(".GZ");
    QTest::newRow("gzip named .tgz") << QStringLiteral("gzip -c text.txt > @A@") << QStringLiteral(".tgz");
    QTest::newRow("xz named .txz") << QStringLiteral("xz -c text.txt > @A@") << QStringLiteral(".txz");
    QTest::newRow("zstd named .tzst") << QStringLiteral("zstd -q -c text.txt > @A@") << QStringLiteral(".tzst");
    QTest::newRow("gzip of an empty file") << QStringLiteral("gzip -c empty.txt > @A@") << QStringLiteral(".gz");
    // a file that begins with a block of zeros, as disk images do, looks like the end of an empty tar
    const QString zerosFirst = QStringLiteral("(head -c 1024 /dev/zero; cat text.txt) | %1 > @A@");
    QTest::newRow("gzip of a file beginning with zeros") << zerosFirst.arg(QLatin1String("gzip")) << QStringLiteral(".gz");
    QTest::newRow("xz of a file beginning with zeros") << zerosFirst.arg(QLatin1String("xz")) << QStringLiteral(".xz");
    QTest::newRow("zstd of a file beginning with zeros")
        << zerosFirst.arg(QLatin1String("zstd -q")) << QStringLiteral(".zst");
    // a file may begin like a cpio archive (its marks are short: "070701" begins a line of text, two bytes a
    // binary file), which then does not read as one
    QTest::newRow("gzip of a text beginning like a cpio archive")
        << QStringLiteral("(printf '070701,'; cat text.txt) | gzip > @A@") << QStringLiteral(".gz");
    QTest::newRow("xz of a binary file beginning like a cpio archive")
        << QStringLiteral("(printf '\\161\\307'; cat text.txt) | xz > @A@") << QStringLiteral(".xz");
    // ... or is all zeros, more than an empty tar holds (a blank disk image)
    QTest::newRow("gzip of a blank image") << QStringLiteral("head -c 3M /dev/zero | gzip > @A@") << QStringLiteral(".gz");
    // ... while an empty tar is all zeros, and holds no file
    QTest::newRow("gzip of an empty tar") << QStringLiteral("tar -cf - -T /dev/null | gzip > @A@") << QStringLiteral(".gz");
    QTest::newRow("an empty tar, GNU tar") << QStringLiteral("tar -cf @A@ -T /dev/null") << QStringLiteral(".tar");
    QTest::newRow("an empty tar, bsdtar") << QStringLiteral("bsdtar -cf @A@ -T /dev/null") << QStringLiteral(".tar");
}

void tst_pkunzipother::singleFiles()
{
    QFETCH(QString, command);
    QFETCH(QString, suffix);
    QTemporaryDir work;
    const QString archive = work.path() + QStringLiteral("/notes.text") + suffix;
    QString why;
    QVERIFY2(runIn(m_src, QStringLiteral("sh"), sh(QString(command).replace(QStringLiteral("@A@"), archive)), &why),
        qPrintable(why));
    // the file expanded takes the compressed file's time, as gzip -d gives it
    const timespec when[2] = { { 1049522828, 0 }, { 1049522828, 0 } };
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(archive).constData(), when, 0) == 0);
    // a short name for a compressed tar gives a tar's name, as gzip -d gives it
    const QString name = suffix.startsWith(QLatin1String(".t")) && suffix != QLatin1String(".tar")
        ? QStringLiteral("notes.text.tar")
        : QStringLiteral("notes.text");
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const bool emptyTar = command.contains(QLatin1String("-T /dev/null"));
    QByteArray want = command.contains(QStringLiteral("empty")) ? QByteArray() : m_files.value(QStringLiteral("text.txt"));
    if (command.contains(QStringLiteral("head -c 3M /dev/zero")))
        want = QByteArray(3 << 20, '\0');
    else if (command.contains(QStringLiteral("/dev/zero")))
        want.prepend(QByteArray(1024, '\0'));
    if (command.contains(QStringLiteral("070701")))
        want.prepend("070701,");
    if (command.contains(QStringLiteral("\\161\\307")))
        want.prepend("\x71\xc7");
    QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        emptyTar ? QStringList() : QStringList { name });
    QVERIFY(emptyTar || contents(dest + QLatin1Char('/') + name) == want);
    QVERIFY(emptyTar || QFileInfo(dest + QLatin1Char('/') + name).lastModified().toSecsSinceEpoch() == when[0].tv_sec);

    // testing and listing find the same
    const PkunzipRun test = runPkunzip({ QStringLiteral("-t"), archive });
    QVERIFY2(test.exitCode == 0, qPrintable(test.err));
    QVERIFY2(emptyTar ? test.out.contains(QStringLiteral("0 files tested"))
                      : test.out.contains(QStringLiteral("OK: ") + name)
                && test.out.contains(QStringLiteral("1 file tested and sound")),
        qPrintable(test.out));
    const PkunzipRun list = runPkunzip({ QStringLiteral("-l"), archive });
    QVERIFY2(list.exitCode == 0, qPrintable(list.err));
    QVERIFY2(emptyTar ? list.out.contains(QStringLiteral(" 0 entries"))
                      : list.out.contains(QStringLiteral("  ") + name + QLatin1Char('\n'))
                && list.out.contains(QStringLiteral(" 1 entry")),
        qPrintable(list.out));
    // its size as the stream says it (an xz index always does), else none: never 0 for a file that is not empty
    const QString sizeColumn = list.out.section(QLatin1Char('\n'), 3, 3).left(12).trimmed();
    QVERIFY2(emptyTar || sizeColumn == QString::number(want.size())
            || (sizeColumn == QLatin1String("-") && !suffix.contains(QLatin1String("xz"))),
        qPrintable(list.out));
}

void tst_pkunzipother::hazards_data()
{
    // Each maker runs in a folder holding in/ (a file "a", a setuid file "suid", links "abs" to /etc
    // and "up" to ../../outside, a file "payload") and outside/x; the archive is @A@, expanded into
    // dest/ beside them. Nothing may change in outside/, and what is safe is still expanded.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message"); // in the problem reported
    QTest::addColumn<QString>("expanded"); // a file that must be expanded all the same, or ""
    const QString rel = QStringLiteral(", which would be written outside the destination folder");
    QTest::newRow("tar: ../ name") << QStringLiteral("tar -P -cf @A@ in/a ../dir/outside/x")
                                   << QStringLiteral("its name contains \"..\"") + rel << QStringLiteral("in/a");
    QTest::newRow("tar: absolute name") << QStringLiteral("tar -P -cf @A@ in/a \"$PWD/outside/x\"")
                                        << QStringLiteral("its name is an absolute path") + rel
                                        << QStringLiteral("in/a");
    QTest::newRow("tar: link to an absolute path") << QStringLiteral("tar -cf @A@ in/abs in/a")
                                                   << QStringLiteral("it is a link to \"/etc\", which leads outside")
                                                   << QStringLiteral("in/a");
    QTest::newRow("tar: link climbing out") << QStringLiteral("tar -cf @A@ in/up in/a")
                                            << QStringLiteral("which leads outside the destination folder")
                                            << QStringLiteral("in/a");
    QTest::newRow("tar.gz: cut short in a file of a folder of its own")
        << QStringLiteral("mkdir -p in/sub/deeper && head -c 400000 /dev/urandom > in/sub/deeper/big && "
                          "tar -czf ../whole.tgz in/a in/sub/deeper/big && head -c 200000 ../whole.tgz > @A@")
        << QStringLiteral("its data is damaged") << QStringLiteral("in/a");
    QTest::newRow("tar: folder whose mode lets nobody open it")
        << QStringLiteral("tar -cf @A@ --no-recursion --mode=a-x in in/a") << QString() << QStringLiteral("in/a");
    QTest::newRow("tar: file written through a link")
        << QStringLiteral("tar -cf @A@ --transform='s,^in/payload$,in/up/x,' in/up in/payload")
        << QStringLiteral("which leads outside the destination folder") << QString();
    QTest::newRow("tar: hard link to outside")
        << QStringLiteral("ln outside/x outside/hl && tar -P -cf @A@ --transform='s,^\\.\\./dir/outside/hl$,in/hl,' "
                          "../dir/outside/x ../dir/outside/hl in/a")
        << QStringLiteral("it is a hard link to \"../dir/outside/x\", which is not a file expanded from this archive")
        << QStringLiteral("in/a");
    QTest::newRow("tar: device node") << QStringLiteral("tar -P -cf @A@ --transform='s,^/dev/null$,in/null,' /dev/null in/a")
                                      << QStringLiteral("it is a device node, which is never created")
                                      << QStringLiteral("in/a");
    QTest::newRow("bsdtar: fifo") << QStringLiteral("mkfifo in/fifo && bsdtar -cf @A@ in/fifo in/a")
                                  << QStringLiteral("it is a named pipe (fifo), which is never created")
                                  << QStringLiteral("in/a");
    QTest::newRow("tar: setuid") << QStringLiteral("tar -cf @A@ in/suid") << QString() << QStringLiteral("in/suid");
    QTest::newRow("tar: existing file") << QStringLiteral("tar -cf @A@ in/a in/payload && mkdir -p dest/in && echo mine > dest/in/a")
                                        << QStringLiteral("a file of that name already exists")
                                        << QStringLiteral("in/payload");
    QTest::newRow("7z: ../ name") << QStringLiteral("7zz a -t7z -bd @A@ in/a in/payload > /dev/null && 7zz rn -bd @A@ in/payload ../x > /dev/null")
                                  << QStringLiteral("its name contains \"..\"") + rel << QStringLiteral("in/a");
    QTest::newRow("7z: absolute name") << QStringLiteral("7zz a -t7z -bd -spf @A@ \"$PWD/outside/x\" > /dev/null && 7zz a -t7z -bd @A@ in/a > /dev/null")
                                       << QStringLiteral("its name is an absolute path") + rel
                                       << QStringLiteral("in/a");
    QTest::newRow("7z: links leading out") << QStringLiteral("7zz a -t7z -bd -snl @A@ in/abs in/up in/a > /dev/null")
                                           << QStringLiteral("which leads outside the destination folder")
                                           << QStringLiteral("in/a");
    QTest::newRow("7z: file written through a link")
        << QStringLiteral("7zz a -t7z -bd -snl @A@ in/up in/payload > /dev/null && 7zz rn -bd @A@ in/payload in/up/x > /dev/null")
        << QStringLiteral("which leads outside the destination folder") << QString();
    QTest::newRow("7z: setuid") << QStringLiteral("7zz a -t7z -bd @A@ in/suid > /dev/null") << QString()
                                << QStringLiteral("in/suid");
    QTest::newRow("7z: existing file")
        << QStringLiteral("7zz a -t7z -bd @A@ in/a in/payload > /dev/null && mkdir -p dest/in && echo mine > dest/in/a")
        << QStringLiteral("a file of that name already exists") << QStringLiteral("in/payload");
    QTest::newRow("rar: ../ name") << QStringLiteral("python3 " MAKE_RAR " @A@ in/a ../x=in/payload")
                                   << QStringLiteral("its name contains \"..\"") + rel << QStringLiteral("in/a");
    QTest::newRow("rar 4: ../ name") << QStringLiteral("python3 " MAKE_RAR " --rar4 @A@ in/a ../x=in/payload")
                                     << QStringLiteral("its name contains \"..\"") + rel << QStringLiteral("in/a");
    QTest::newRow("rar: absolute name") << QStringLiteral("python3 " MAKE_RAR " @A@ \"$PWD/outside/x=in/payload\" in/a")
                                        << QStringLiteral("its name is an absolute path") + rel << QStringLiteral("in/a");
    QTest::newRow("rar: links leading out") << QStringLiteral("python3 " MAKE_RAR " @A@ in/abs in/up in/a")
                                            << QStringLiteral("which leads outside the destination folder")
                                            << QStringLiteral("in/a");
    QTest::newRow("rar 4: links leading out") << QStringLiteral("python3 " MAKE_RAR " --rar4 @A@ in/abs in/up in/a")
                                              << QStringLiteral("which leads outside the destination folder")
                                              << QStringLiteral("in/a");
    QTest::newRow("rar: file written through a link") << QStringLiteral("python3 " MAKE_RAR " @A@ in/up in/up/x=in/payload")
                                                      << QStringLiteral("which leads outside the destination folder")
                                                      << QString();
    QTest::newRow("rar: device node") << QStringLiteral("python3 " MAKE_RAR " @A@ in/null=/dev/null in/a")
                                      << QStringLiteral("it is a device node, which is never created")
                                      << QStringLiteral("in/a");
    QTest::newRow("rar: setuid") << QStringLiteral("python3 " MAKE_RAR " @A@ in/suid") << QString()
                                 << QStringLiteral("in/suid");
    QTest::newRow("rar: existing file")
        << QStringLiteral("python3 " MAKE_RAR " @A@ in/a in/payload && mkdir -p dest/in && echo mine > dest/in/a")
        << QStringLiteral("a file of that name already exists") << QStringLiteral("in/payload");
    QTest::newRow("7z with a password: ../ name")
        << QStringLiteral("7zz a -t7z -bd -pSECRET -mhe=on @A@ in/a in/payload > /dev/null && "
                          "7zz rn -bd -pSECRET @A@ in/payload ../x > /dev/null")
        << QStringLiteral("its name contains \"..\"") + rel << QStringLiteral("in/a");
    QTest::newRow("7z with a password: links leading out")
        << QStringLiteral("7zz a -t7z -bd -snl -pSECRET @A@ in/abs in/up in/a > /dev/null")
        << QStringLiteral("which leads outside the destination folder") << QStringLiteral("in/a");
}

void tst_pkunzipother::hazards()
{
    QFETCH(QString, command);
    QFETCH(QString, message);
    QFETCH(QString, expanded);
    QTemporaryDir work;
    const QString dir = work.path() + QStringLiteral("/dir");
    QVERIFY(writeFile(dir + QStringLiteral("/in/a"), "a\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/in/suid"), "#!/bin/sh\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/in/payload"), "payload\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/outside/x"), "outside\n"));
    QVERIFY(::chmod(QFile::encodeName(dir + QStringLiteral("/in/suid")).constData(), 04755) == 0);
    QVERIFY(QFile::link(QStringLiteral("/etc"), dir + QStringLiteral("/in/abs")));
    QVERIFY(QFile::link(QStringLiteral("../../outside"), dir + QStringLiteral("/in/up")));
    const QString archive = work.path() + QStringLiteral("/hazard.archive");
    QString why;
    QVERIFY2(runIn(dir, QStringLiteral("sh"), sh(command.replace(QStringLiteral("@A@"), archive)), &why),
        qPrintable(why));
    const QString dest = dir + QStringLiteral("/dest");
    QDir().mkpath(dest);
    const QStringList before = QDir(dir + QStringLiteral("/outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    const PkunzipRun r = runPkunzip({ QStringLiteral("--password-file"), m_password, archive, dest });
    if (message.isEmpty()) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }
    QCOMPARE(QDir(dir + QStringLiteral("/outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    QCOMPARE(contents(dir + QStringLiteral("/outside/x")), QByteArray("outside\n"));
    QVERIFY(!QFileInfo::exists(work.path() + QStringLiteral("/x")));
    if (!expanded.isEmpty())
        QCOMPARE(contents(dest + QLatin1Char('/') + expanded), contents(dir + QLatin1Char('/') + expanded));
    if (QFileInfo::exists(dest + QStringLiteral("/in/a")) && command.contains(QStringLiteral("mine")))
        QCOMPARE(contents(dest + QStringLiteral("/in/a")), QByteArray("mine\n")); // kept
    // nothing special was made: no link leading out, no device, no fifo, no setuid bit
    QDirIterator it(dest, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &st) == 0);
        QVERIFY2(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), qPrintable(path));
        QVERIFY2((st.st_mode & (S_ISUID | S_ISGID)) == 0, qPrintable(path));
        // and no folder its owner cannot open, nor one made for entries that were all skipped
        QVERIFY2(!S_ISDIR(st.st_mode) || (st.st_mode & (S_IRUSR | S_IXUSR)) == (S_IRUSR | S_IXUSR), qPrintable(path));
        QVERIFY2(!S_ISDIR(st.st_mode) || !QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
            qPrintable(path));
    }
}

void tst_pkunzipother::damaged_data()
{
    // The archive holds first.txt, then big.bin (random, so every kind keeps it at full length), made
    // by the command in folder "files"; then cut short at 60 % of its length, or spoiled: in the middle
    // for kinds that check their data, at big.bin's record for those that do not (tar, cpio, disc images).
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("damage"); // "cut", "middle", "record" or "checksum" (a gzip stream's)
    QTest::addColumn<int>("left"); // what is left in the destination: one of Left
    const struct {
        const char *name;
        const char *command;
        bool checksData;
        bool tableAtEnd; // cut short, it has lost what first.txt needs
    } kinds[] = {
        { "tar", "tar -cf @A@ first.txt big.bin", false, false },
        { "tar.gz", "tar -czf @A@ first.txt big.bin", true, false },
        // bzip2 gives nothing of a block (900 kB here: all of it) before the block is checked
        { "tar.bz2", "tar -cjf @A@ first.txt big.bin", true, true },
        { "tar.xz", "tar -cJf @A@ first.txt big.bin", true, false },
        { "tar.zst", "tar --zstd -cf @A@ first.txt big.bin", true, false },
        // frames decoded side by side, the damage in one of the later ones
        { "tar.zst in frames",
            "tar -cf - first.txt big.bin | (for k in 1 2 3; do dd bs=256k count=1 iflag=fullblock 2>/dev/null "
            "| zstd -q; done; zstd -q) > @A@",
            true, false },
        // so does lz4 of a block (4 MB)
        { "tar.lz4", "tar -cf - first.txt big.bin | lz4 -q > @A@", true, true },
        { "tar.lz", "tar --lzip -cf @A@ first.txt big.bin", true, false },
        { "tar.lzma", "tar -cf - first.txt big.bin | xz --format=lzma > @A@", true, false },
        { "cpio", "printf 'first.txt\\nbig.bin\\n' | cpio -o -H newc --quiet > @A@", false, false },
        { "7z", "7zz a -t7z -bd -ms=off @A@ first.txt big.bin > /dev/null", true, true },
        { "7z with a password", "7zz a -t7z -bd -ms=off -pSECRET @A@ first.txt big.bin > /dev/null", true, true },
        { "7z with a password on the names too",
            "7zz a -t7z -bd -ms=off -pSECRET -mhe=on @A@ first.txt big.bin > /dev/null", true, true },
        // stored, which libarchive does not check: the archive's own checksums are
        { "rar", "python3 " MAKE_RAR " @A@ first.txt big.bin", true, false },
        { "rar 4", "python3 " MAKE_RAR " --rar4 @A@ first.txt big.bin", true, false },
        // a disc image keeps its directory in front and big.bin's data before first.txt's
        { "iso", "xorriso -as mkisofs -quiet -R -o @A@ first.txt big.bin", false, true },
    };
    for (const auto &k : kinds) {
        const QByteArray name(k.name);
        QTest::addRow("%s cut short", k.name) << QString::fromLatin1(k.command) << QStringLiteral("cut")
                                              << int(k.tableAtEnd ? Left::Any : Left::First);
        // a zstd frame that fails its checksum (as here, where big.bin is stored in it as it is) gives
        // nothing: none of it is known to be sound
        QTest::addRow("%s spoiled", k.name) << QString::fromLatin1(k.command)
                                            << QString::fromLatin1(k.checksData ? "middle" : "record")
                                            << int(name == "tar.zst"                        ? Left::Nothing
                                                       : name == "iso" || name == "tar.bz2" ? Left::Any
                                                                                            : Left::First);
    }
    // a RAR archive cut short between two headers, or inside its end mark, reads to libarchive as a whole one
    for (const auto &[kind, option] : { std::pair { "rar", "" }, std::pair { "rar 4", " --rar4" } }) {
        const QString command = QStringLiteral("python3 " MAKE_RAR "%1 @A@ first.txt big.bin").arg(QLatin1String(option));
        QTest::addRow("%s cut after its first file", kind) << command << QStringLiteral("after first") << int(Left::First);
        QTest::addRow("%s cut in its end mark", kind) << command << QStringLiteral("end mark") << int(Left::First);
    }
    // a name libarchive reads otherwise than the archive's own list (bytes that are not UTF-8, marked
    // as Unicode) does not leave the entries after it unchecked
    QTest::newRow("rar 4 spoiled, after an odd name")
        << QStringLiteral("printf x > \"$(printf 'odd\\377')\" && python3 " MAKE_RAR " --rar4 @A@ odd* first.txt big.bin && rm odd*")
        << QStringLiteral("middle") << int(Left::First);
    // all the files read well, then the stream's own check fails: they are kept, but not called sound
    QTest::newRow("tar.gz, its checksum spoiled") << QStringLiteral("tar -czf @A@ first.txt big.bin")
                                                  << QStringLiteral("checksum") << int(Left::First);
    // zstd frames that say how much they hold (as zstd writes them from files) are each decoded in one
    // pass; a middle one that holds more, or less, than it says is damage all the same
    const QString framesWithSizes = QStringLiteral("tar -cf - first.txt big.bin | split -b 256k - ../piece. "
                                                   "&& for p in ../piece.*; do zstd -q -c $p; done > @A@");
    QTest::newRow("tar.zst in frames, one declaring more") << framesWithSizes << QStringLiteral("declares more")
                                                            << int(Left::First);
    QTest::newRow("tar.zst in frames, one declaring less") << framesWithSizes << QStringLiteral("declares less")
                                                            << int(Left::First);
    // a single compressed file is the one entry the damage is in: nothing of it is kept
    for (const char *compressor : { "gzip", "bzip2", "xz", "zstd -q", "lz4 -q", "lzip" }) {
        const QString command = QStringLiteral("%1 -c big.bin > @A@").arg(QLatin1String(compressor));
        QTest::addRow("single %s file cut short", compressor) << command << QStringLiteral("cut") << int(Left::Nothing);
        QTest::addRow("single %s file spoiled", compressor) << command << QStringLiteral("middle") << int(Left::Nothing);
    }
}

void tst_pkunzipother::damaged()
{
    QFETCH(QString, command);
    QFETCH(QString, damage);
    QFETCH(int, left);
    QTemporaryDir work;
    const QString files = work.path() + QStringLiteral("/files");
    QByteArray big(1 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    QVERIFY(writeFile(files + QStringLiteral("/first.txt"), "the first file\n"));
    QVERIFY(writeFile(files + QStringLiteral("/big.bin"), big));
    const QString archive = work.path() + QStringLiteral("/damaged.archive");
    QString why;
    QVERIFY2(runIn(files, QStringLiteral("sh"), sh(command.replace(QStringLiteral("@A@"), archive)), &why),
        qPrintable(why));
    QFile f(archive);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    if (damage == QLatin1String("cut")) {
        QVERIFY(f.resize(size * 6 / 10));
    } else if (damage == QLatin1String("after first")) {
        const qint64 at = f.readAll().indexOf("the first file\n");
        QVERIFY(at > 0);
        QVERIFY(f.resize(at + 15));
    } else if (damage == QLatin1String("end mark")) {
        QVERIFY(f.resize(size - 7)); // RAR 4's is 7 bytes long, RAR 5's 8
    } else if (damage.startsWith(QLatin1String("declares"))) {
        // the third frame's content size, a four-byte field after the frame header's first byte (as
        // zstd writes a frame of 256 KiB: single segment, no dictionary)
        const QByteArray bytes = f.readAll();
        qsizetype at = -1;
        for (int k = 0; k < 3; ++k)
            at = bytes.indexOf("\x28\xb5\x2f\xfd", at + 1);
        QVERIFY(at > 0 && at + 9 < bytes.size());
        const auto header = uint8_t(bytes[at + 4]);
        QVERIFY2((header >> 6) == 2 && (header & 0x23) == 0x20, qPrintable(QString::number(header, 16)));
        quint32 declared = qFromLittleEndian<quint32>(bytes.constData() + at + 5);
        QCOMPARE(declared, 256u << 10);
        declared += damage.endsWith(QLatin1String("more")) ? 1 : -1;
        char field[4];
        qToLittleEndian(declared, field);
        f.seek(at + 5);
        f.write(field, 4);
    } else if (damage == QLatin1String("checksum")) {
        f.seek(size - 8);
        f.write("\xff", 1);
    } else {
        const QByteArray bytes = f.readAll();
        const qint64 at = damage == QLatin1String("middle") ? size / 2 : bytes.lastIndexOf("big.bin") - 8;
        QVERIFY(at > 0);
        f.seek(at);
        f.write(QByteArray(64, '\x55'));
    }
    f.close();
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ QStringLiteral("--password-file"), m_password, archive, dest });
    QVERIFY2(r.exitCode != 0, qPrintable(r.out));
    QVERIFY2(r.err.contains(QStringLiteral("damaged")) || r.err.contains(QStringLiteral("cut short"))
            || r.err.contains(QStringLiteral("Cannot expand")),
        qPrintable(r.err));
    if (left == int(Left::First))
        QCOMPARE(contents(dest + QStringLiteral("/first.txt")), QByteArray("the first file\n"));
    // No file is left half-written, nor anything that is not one of the files. A stream whose only check
    // is at its end (gzip, xz, zstd) can only say so at the end, for all that came out of it.
    const QStringList found = filesBelow(dest);
    QVERIFY2(left != int(Left::Nothing) || found.isEmpty(), qPrintable(found.join(QLatin1Char(','))));
    for (const QString &name : found) {
        QVERIFY2(name == QLatin1String("first.txt") || name == QLatin1String("big.bin"), qPrintable(name));
        QVERIFY2(name == QLatin1String("first.txt") || contents(dest + QLatin1Char('/') + name) == big
                || r.err.contains(QStringLiteral("so the files expanded from it may be damaged too")),
            qPrintable(name));
    }
    // A compressed tar of one stream (or one zstd frame) gives its data before the check that covers it:
    // failing later, it cannot say that what came before is sound.
    const QByteArray tag(QTest::currentDataTag());
    if (tag.startsWith("tar.") && !tag.contains("frames"))
        QVERIFY2(!r.err.contains(QStringLiteral("What came before was expanded")), qPrintable(r.err));
    // testing finds the same damage, and calls sound nothing that the damage leaves unvouched for
    const PkunzipRun test = runPkunzip({ QStringLiteral("-t"), QStringLiteral("--password-file"), m_password, archive });
    QVERIFY2(test.exitCode != 0, qPrintable(test.out));
    if (test.err.contains(QStringLiteral("may be damaged too")) || left == int(Left::Nothing))
        QVERIFY2(!test.out.contains(QStringLiteral("tested and sound")), qPrintable(test.out + test.err));
    if (left == int(Left::Nothing))
        QVERIFY2(!test.out.contains(QStringLiteral("OK: ")), qPrintable(test.out));
    if (damage == QLatin1String("checksum"))
        QVERIFY2(test.out.contains(QStringLiteral("No file tested sound, 2 read but cannot be vouched for")),
            qPrintable(test.out));
}

void tst_pkunzipother::options()
{
    QTemporaryDir work;
    const QString archive = work.path() + QStringLiteral("/project-1.0.tar.gz");
    QString why;
    // everything in one top-level folder
    QVERIFY(writeFile(work.path() + QStringLiteral("/pack/project-1.0/a.txt"), "one\n"));
    QVERIFY(writeFile(work.path() + QStringLiteral("/pack/project-1.0/doc/b.txt"), "two\n"));
    QVERIFY2(runIn(work.path() + QStringLiteral("/pack"), QStringLiteral("tar"), { "-czf", archive, "project-1.0" }, &why),
        qPrintable(why));
    // --into-new-folder: straight beside the archive, as the one folder is free there
    PkunzipRun r = runPkunzip({ QStringLiteral("--into-new-folder"), archive });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(contents(work.path() + QStringLiteral("/project-1.0/doc/b.txt")), QByteArray("two\n"));
    // ... and when it is taken, into a new folder named after the archive
    r = runPkunzip({ QStringLiteral("--into-new-folder"), archive });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(contents(work.path() + QStringLiteral("/project-1.0 (2)/project-1.0/a.txt")), QByteArray("one\n"));

    // -n keeps, -o replaces, without asking; neither is a problem
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(writeFile(dest + QStringLiteral("/project-1.0/a.txt"), "mine\n"));
    r = runPkunzip({ QStringLiteral("-n"), archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("kept: project-1.0/a.txt")), qPrintable(r.out));
    QCOMPARE(contents(dest + QStringLiteral("/project-1.0/a.txt")), QByteArray("mine\n"));
    r = runPkunzip({ QStringLiteral("-o"), archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(contents(dest + QStringLiteral("/project-1.0/a.txt")), QByteArray("one\n"));
    QCOMPARE(QDir(dest + QStringLiteral("/project-1.0")).entryList(QDir::Files | QDir::Hidden),
        QStringList { "a.txt" });
    // -q: the summary alone; -qq: nothing on success
    r = runPkunzip({ QStringLiteral("-qo"), archive, dest });
    QCOMPARE(r.out.trimmed().count(QLatin1Char('\n')), 0);
    r = runPkunzip({ QStringLiteral("-qqo"), archive, dest });
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));

    // a tar whose first name starts like a .zip's signature is still a tar
    QVERIFY(writeFile(work.path() + QStringLiteral("/pkg/PKG-INFO"), "Name: x\n"));
    const QString pkg = work.path() + QStringLiteral("/pkg.tar");
    QVERIFY2(runIn(work.path() + QStringLiteral("/pkg"), QStringLiteral("tar"), { "-cf", pkg, "PKG-INFO" }, &why),
        qPrintable(why));
    r = runPkunzip({ pkg, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(contents(dest + QStringLiteral("/PKG-INFO")), QByteArray("Name: x\n"));

    // a web page is still named as what it is
    QVERIFY(writeFile(work.path() + QStringLiteral("/page.tar.gz"), "<!DOCTYPE html><html></html>"));
    r = runPkunzip({ work.path() + QStringLiteral("/page.tar.gz"), dest });
    QCOMPARE(r.exitCode, 7);
}

// What libarchive cannot read is not called damage, and the advice fits: another program, or joining
// the parts, or taking the archive out of its compressed file first.
void tst_pkunzipother::whatCannotBeRead_data()
{
    QTest::addColumn<QString>("command"); // makes @A@ from the source tree
    QTest::addColumn<QString>("name"); // of the archive
    QTest::addColumn<QString>("said");
    const QString method = QStringLiteral("a method pkunzip.exe cannot expand");
    QTest::newRow("7z, Deflate64") << QStringLiteral("7zz a -bso0 -m0=Deflate64 @A@ .") << QStringLiteral("d.7z")
                                   << method;
    QTest::newRow("7z, ARM64 filter") << QStringLiteral("7zz a -bso0 -m0=LZMA2 -mf=ARM64 @A@ .")
                                      << QStringLiteral("a.7z") << method;
    QTest::newRow("7z, first of several parts")
        << QStringLiteral("7zz a -bso0 -v64k whole.7z . && mv whole.7z.001 @A@ && rm whole.7z.0*")
        << QStringLiteral("whole.7z.001") << QStringLiteral("join them in order into one file");
    QTest::newRow("7z inside gzip") << QStringLiteral("7zz a -bso0 in.7z . && gzip -c in.7z > @A@ && rm in.7z")
                                    << QStringLiteral("in.7z.gz")
                                    << QStringLiteral("can only be read as a file of its own");
}

void tst_pkunzipother::whatCannotBeRead()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(QString, said);
    QTemporaryDir work;
    const QString archive = work.path() + QLatin1Char('/') + name;
    QString why;
    QVERIFY2(runIn(m_src, QStringLiteral("sh"), sh(command.replace(QStringLiteral("@A@"), archive)), &why),
        qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ archive, dest });
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QStringLiteral("damaged")), qPrintable(r.err));
}

// Linux names may hold any bytes: made in an old Latin-1 locale, archived by the usual tools, they are
// expanded byte for byte, as unpacking with the same tool gives them back.
void tst_pkunzipother::namesNotUtf8_data()
{
    QTest::addColumn<QString>("command"); // run in a folder holding the one file; makes @A@
    QTest::newRow("GNU tar") << QStringLiteral("tar -cf @A@ *");
    QTest::newRow("cpio") << QStringLiteral("ls | cpio -o -H newc --quiet > @A@");
    QTest::newRow("7-Zip, 7z") << QStringLiteral("7zz a -bso0 -t7z @A@ *");
    QTest::newRow("Info-ZIP zip") << QStringLiteral("zip -q @A@ *");
}

void tst_pkunzipother::namesNotUtf8()
{
    QFETCH(QString, command);
    QTemporaryDir work;
    const QByteArray name = "caf\xe9 \xff\xfe.txt";
    const QString src = work.path() + QStringLiteral("/src");
    QVERIFY(QDir().mkdir(src));
    const int fd = ::open((QFile::encodeName(src) + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "latin", 5), ssize_t(5));
    ::close(fd);
    const QString archive = work.path() + QStringLiteral("/names.archive");
    QString why;
    QVERIFY2(runIn(src, QStringLiteral("sh"), sh(command.replace(QStringLiteral("@A@"), archive)), &why),
        qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QByteArrayList made;
    if (DIR *d = ::opendir(QFile::encodeName(dest).constData())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                made << QByteArray(e->d_name);
        ::closedir(d);
    }
    QCOMPARE(made, QByteArrayList { name });
}

// A name is shown on one line and in its own order: a mark that turns the text's direction would show
// "a<U+202E>txt.exe" as "aexe.txt". The files keep their names.
void tst_pkunzipother::namesShownAsTheyAre()
{
    QTemporaryDir work;
    const QString src = work.path() + QStringLiteral("/src");
    QVERIFY(QDir().mkdir(src));
    const QList<QPair<QByteArray, QString>> names = {
        { "invoice\xe2\x80\xaetxt.exe", QStringLiteral("invoice?txt.exe") },
        { "isolate\xe2\x81\xa7" "abc", QStringLiteral("isolate?abc") },
        { "next\xc2\x85line", QStringLiteral("next?line") },
        { "tab\there", QStringLiteral("tab?here") },
    };
    for (const auto &[name, shown] : names) {
        QFile f(src + QLatin1Char('/') + QString::fromUtf8(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString archive = work.path() + QStringLiteral("/names.tar");
    QString why;
    QVERIFY2(runIn(src, QStringLiteral("tar"), { "-cf", archive, "." }, &why), qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    for (const auto &[name, shown] : names) {
        QVERIFY2(r.out.contains(QStringLiteral("expanded: ") + shown), qPrintable(r.out));
        QVERIFY(QFileInfo::exists(dest + QLatin1Char('/') + QString::fromUtf8(name)));
    }
}

// Modes are restored where the archive keeps them; a disc image without Rock Ridge keeps none, and its
// files and folders get the usual ones less the umask, not the reader's private stand-ins.
void tst_pkunzipother::modes_data()
{
    QTest::addColumn<QString>("command"); // run in a folder holding "private" (0400) and "sub/"; makes @A@
    QTest::addColumn<int>("file"); // the mode of "private", -1: 0666 less the umask
    QTest::addColumn<int>("folder"); // of "sub", -1: 0777 less the umask
    QTest::newRow("ISO 9660, Joliet only (as Windows tools make them)")
        << QStringLiteral("xorriso -rockridge off -joliet on -outdev @A@ -map . / -commit > /dev/null 2>&1") << -1 << -1;
    QTest::newRow("ISO 9660 with Rock Ridge") << QStringLiteral("xorriso -as mkisofs -quiet -R -o @A@ .") << 0400 << 0750;
    QTest::newRow("tar") << QStringLiteral("tar -cf @A@ .") << 0400 << 0750;
}

void tst_pkunzipother::modes()
{
    QFETCH(QString, command);
    QFETCH(int, file);
    QFETCH(int, folder);
    QTemporaryDir work;
    const QString src = work.path() + QStringLiteral("/src");
    QVERIFY(writeFile(src + QStringLiteral("/private"), "mine\n") && writeFile(src + QStringLiteral("/sub/f"), "f\n"));
    QVERIFY(::chmod(QFile::encodeName(src + QStringLiteral("/private")).constData(), 0400) == 0);
    QVERIFY(::chmod(QFile::encodeName(src + QStringLiteral("/sub")).constData(), 0750) == 0);
    const QString archive = work.path() + QStringLiteral("/modes.archive");
    QString why;
    QVERIFY2(runIn(src, QStringLiteral("sh"), sh(command.replace(QStringLiteral("@A@"), archive)), &why), qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(dest + QStringLiteral("/private")).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), file < 0 ? int(0666 & ~mask) : file);
    QVERIFY(::stat(QFile::encodeName(dest + QStringLiteral("/sub")).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), folder < 0 ? int(0777 & ~mask) : folder);
}

// Old files keep their dates: a time before 1970, listed and restored.
void tst_pkunzipother::timesBefore1970_data()
{
    QTest::addColumn<QString>("command"); // run in a folder holding "old", of 1950-06-01 12:00:30 UTC; makes @A@
    QTest::newRow("7-Zip") << QStringLiteral("7zz a -bso0 @A@ old");
    QTest::newRow("7-Zip, names protected") << QStringLiteral("7zz a -bso0 -pSECRET -mhe=on @A@ old");
    QTest::newRow("GNU tar") << QStringLiteral("tar -cf @A@ old");
}

void tst_pkunzipother::timesBefore1970()
{
    QFETCH(QString, command);
    QTemporaryDir work;
    const QString src = work.path() + QStringLiteral("/src");
    QVERIFY(writeFile(src + QStringLiteral("/old"), "old\n"));
    const time_t when = -618062370; // 1950-06-01 12:00:30 UTC
    const timespec ts[2] = { { when, 0 }, { when, 0 } };
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(src + QStringLiteral("/old")).constData(), ts, 0) == 0);
    const QString archive = work.path() + QStringLiteral("/old.archive");
    QString why;
    QVERIFY2(runIn(src, QStringLiteral("sh"), sh(command.replace(QStringLiteral("@A@"), archive)), &why), qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    PkunzipRun r = runPkunzip({ QStringLiteral("--password-file"), m_password, archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(dest + QStringLiteral("/old")).constData(), &st) == 0);
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(when));
    r = runPkunzip({ QStringLiteral("-l"), QStringLiteral("--password-file"), m_password, archive });
    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("1950-06-01")), qPrintable(r.out));
}

// On Unix a backslash is an ordinary character of a name: what tar and cpio stored as "a\b.txt" is that
// one file again, not a folder "a" holding "b.txt".
void tst_pkunzipother::backslashesInUnixNames_data()
{
    QTest::addColumn<QString>("command"); // run in the folder of files, writing @ARCHIVE@
    QTest::newRow("GNU tar") << QStringLiteral("tar -cf @ARCHIVE@ .");
    QTest::newRow("bsdtar") << QStringLiteral("bsdtar -cf @ARCHIVE@ .");
    QTest::newRow("cpio") << QStringLiteral("find . | cpio -o -H newc --quiet > @ARCHIVE@");
}

void tst_pkunzipother::backslashesInUnixNames()
{
    QFETCH(QString, command);
    QTemporaryDir work;
    const QStringList names = { QStringLiteral("a\\b.txt"), QStringLiteral("\\lead.txt"), QStringLiteral("trail\\"),
        QStringLiteral("c\\d/e.txt") };
    for (const QString &name : names)
        QVERIFY(writeFile(work.path() + QStringLiteral("/files/") + name, name.toUtf8()));
    const QString archive = work.path() + QStringLiteral("/names.archive");
    QString why;
    QVERIFY2(runIn(work.path() + QStringLiteral("/files"), QStringLiteral("sh"),
                 sh(QString(command).replace(QStringLiteral("@ARCHIVE@"), archive)), &why),
        qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkpath(dest));
    const PkunzipRun r = runPkunzip({ archive, dest });
    QVERIFY2(r.exitCode == 0, r.diagnostics().constData());
    for (const QString &name : names)
        QCOMPARE(contents(dest + QLatin1Char('/') + name), name.toUtf8());
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/a")));
}

// 7-Zip's update archives hold what changed since the archive they update, and an anti-item for each
// file and folder deleted since: a sound archive, whose files are expanded; expanding deletes nothing.
void tst_pkunzipother::updateArchives_data()
{
    QTest::addColumn<QString>("options"); // to 7-Zip
    QTest::newRow("plain") << QString();
    QTest::newRow("data protected") << QStringLiteral("-pSECRET");
    QTest::newRow("names protected") << QStringLiteral("-pSECRET -mhe=on");
}

void tst_pkunzipother::updateArchives()
{
    QFETCH(QString, options);
    QTemporaryDir work;
    const QString archive = work.path() + QStringLiteral("/update.7z");
    const QString command = QStringLiteral(
        "mkdir -p w/gone && echo 1 > w/a && echo 2 > w/b && echo x > w/gone/x && cd w && 7zz a -bso0 ../base.7z a b gone && "
        "rm -r a gone && echo 3 > c && 7zz u -bso0 -bse0 %1 ../base.7z -u- '-up3q3r2x2y2z0w2!%2' a b c gone; "
        "test -s %2"); // (7-Zip warns of the names it no longer finds)
    QString why;
    QVERIFY2(runIn(work.path(), QStringLiteral("sh"), sh(command.arg(options, archive)), &why), qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(writeFile(dest + QStringLiteral("/a"), "mine\n") && writeFile(dest + QStringLiteral("/gone/x"), "mine\n"));
    PkunzipRun r = runPkunzip({ QStringLiteral("--password-file"), m_password, archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(contents(dest + QStringLiteral("/c")), QByteArray("3\n"));
    QCOMPARE(contents(dest + QStringLiteral("/a")), QByteArray("mine\n"));
    QCOMPARE(contents(dest + QStringLiteral("/gone/x")), QByteArray("mine\n"));
    r = runPkunzip({ QStringLiteral("-t"), QStringLiteral("--password-file"), m_password, archive });
    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("OK: c")), qPrintable(r.err + r.out));
    r = runPkunzip({ QStringLiteral("-l"), QStringLiteral("--password-file"), m_password, archive });
    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("1 entry")), qPrintable(r.err + r.out));
}

void tst_pkunzipother::passwords_data()
{
    QTest::addColumn<QStringList>("options"); // to 7-Zip, besides -pSECRET
    QTest::addColumn<bool>("namesLocked");
    QTest::newRow("LZMA2") << QStringList { "-m0=lzma2" } << false;
    QTest::newRow("LZMA2, names protected") << QStringList { "-m0=lzma2", "-mhe=on" } << true;
    QTest::newRow("PPMd") << QStringList { "-m0=ppmd" } << false;
    QTest::newRow("BZip2, names protected") << QStringList { "-m0=bzip2", "-mhe=on" } << true;
    QTest::newRow("one block per file, names protected and not compressed")
        << QStringList { "-ms=off", "-mhe=on", "-mhc=off" } << true;
}

// The right password expands the archive byte for byte; a wrong one writes nothing; a listing needs it
// only when the names are protected.
void tst_pkunzipother::passwords()
{
    QFETCH(QStringList, options);
    QFETCH(bool, namesLocked);
    QTemporaryDir work;
    const QString archive = work.path() + QStringLiteral("/locked.7z");
    QString why;
    QVERIFY2(runIn(m_src, QStringLiteral("7zz"),
                 QStringList { "a", "-t7z", "-bd", "-snl", "-pSECRET" } + options + QStringList { archive, "." }, &why),
        qPrintable(why));

    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    // each line of the file is tried
    PkunzipRun r = runPkunzip({ QStringLiteral("--password-file"), m_twoPasswords, archive, dest });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(treeDifference(dest), QString());
    r = runPkunzip({ QStringLiteral("-t"), QStringLiteral("--password-file"), m_password, archive });
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));

    const QString wrong = work.path() + QStringLiteral("/wrong");
    QVERIFY(QDir().mkdir(wrong));
    r = runPkunzip({ QStringLiteral("--password-file"), m_wrongPassword, archive, wrong });
    QCOMPARE(r.exitCode, namesLocked ? int(pkunzip::ExitArchiveUnreadable) : int(pkunzip::ExitSomeNotExpanded));
    QVERIFY2(r.err.contains(QStringLiteral("protected by a password, and the password given is wrong")), qPrintable(r.err));
    QVERIFY2(r.err.contains(namesLocked ? QStringLiteral("Cannot expand") : QStringLiteral("\"text.txt\" was not expanded")),
        qPrintable(r.err));
    QVERIFY2(writtenFiles(wrong).isEmpty(), qPrintable(writtenFiles(wrong).join(QLatin1Char(','))));

    r = runPkunzip({ QStringLiteral("-l"), archive });
    if (namesLocked) {
        QCOMPARE(r.exitCode, int(pkunzip::ExitArchiveUnreadable));
        QVERIFY2(r.err.contains(QStringLiteral("Cannot list \"%1\": even its list of files is protected by a password, "
                                               "and none was given").arg(archive)),
            qPrintable(r.err));
        r = runPkunzip({ QStringLiteral("-l"), QStringLiteral("--password-file"), m_password, archive });
    }
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("sub/large.bin")), qPrintable(r.out));
}

void tst_pkunzipother::passwordAsked_data()
{
    QTest::addColumn<QStringList>("options"); // to 7-Zip
    QTest::addColumn<QStringList>("answers"); // an empty one: Skip encrypted files
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("problem"); // in the first one reported, or "" for none
    const QStringList data { "-pSECRET" }, names { "-pSECRET", "-mhe=on" };
    QTest::newRow("wrong, then right") << data << QStringList { "wrong", "SECRET" }
                                       << QStringList { "noise.bin", "again: noise.bin" } << int(pkunzip::ExitOk)
                                       << QString();
    QTest::newRow("names protected: wrong, then right")
        << names << QStringList { "wrong", "SECRET" } << QStringList { "locked.7z", "again: locked.7z" }
        << int(pkunzip::ExitOk) << QString();
    QTest::newRow("skipped") << data << QStringList { QString() } << QStringList { "noise.bin" }
                             << int(pkunzip::ExitSomeNotExpanded)
                             << QStringLiteral("it is protected by a password, and none was given");
    QTest::newRow("wrong, then skipped")
        << data << QStringList { "wrong", QString() } << QStringList { "noise.bin", "again: noise.bin" }
        << int(pkunzip::ExitSomeNotExpanded) << QStringLiteral("the password given is wrong");
    QTest::newRow("names protected, skipped")
        << names << QStringList { QString() } << QStringList { "locked.7z" } << int(pkunzip::ExitArchiveUnreadable)
        << QStringLiteral("even its list of files is protected by a password, and none was given");
    QTest::newRow("no password: never asked") << QStringList() << QStringList() << QStringList() << int(pkunzip::ExitOk)
                                              << QString();
}

// Through the engine's own question, as the window and the terminal ask it: asked again after a wrong
// password; skipping writes no file that the password protects.
void tst_pkunzipother::passwordAsked()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, asked);
    QFETCH(int, exitCode);
    QFETCH(QString, problem);
    QTemporaryDir work;
    const QString archive = work.path() + QStringLiteral("/locked.7z");
    QString why;
    QVERIFY2(runIn(m_src, QStringLiteral("7zz"), QStringList { "a", "-t7z", "-bd", "-snl", "-ms=off" } + options
                 + QStringList { archive, "." }, &why),
        qPrintable(why));
    pkunzip::ExpandRequest request;
    request.archive = archive.toStdString();
    request.archiveLabel = "locked.7z";
    request.destination = (work.path() + QStringLiteral("/dest")).toStdString();
    request.makeDestination = true;
    Answers answered(answers);
    pkunzip::Expander expander(request, answered);
    QCOMPARE(expander.run(), exitCode);
    QCOMPARE(answered.asked, asked);
    if (problem.isEmpty()) {
        QCOMPARE(answered.problems, QStringList());
    } else {
        QVERIFY(!answered.problems.isEmpty());
        QVERIFY2(answered.problems.first().contains(problem), qPrintable(answered.problems.first()));
        const QStringList written = writtenFiles(work.path() + QStringLiteral("/dest"));
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(','))));
    }
}

// A list of files that asks for 2^40 rounds of hashing to make the key (7-Zip allows 2^24) is refused as
// damaged at once, rather than hashing for days.
void tst_pkunzipother::absurdKeyRounds()
{
    QTemporaryDir work;
    const QString archive = work.path() + QStringLiteral("/rounds.7z");
    QString why;
    QVERIFY2(runIn(m_src, QStringLiteral("7zz"), { "a", "-t7z", "-bd", "-pSECRET", "-mhc=off", archive, "text.txt" }, &why),
        qPrintable(why));
    QFile f(archive);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const auto le = [&](int at, int n) {
        quint64 v = 0;
        for (int k = n - 1; k >= 0; --k)
            v = v << 8 | quint8(bytes[at + k]);
        return v;
    };
    const auto put32 = [&](int at, quint32 v) {
        for (int k = 0; k < 4; ++k)
            bytes[at + k] = char(v >> (8 * k));
    };
    const int header = 32 + int(le(12, 8)), headerSize = int(le(20, 8));
    const int aes = bytes.indexOf(QByteArray("\x06\xf1\x07\x01", 4), header);
    QVERIFY(aes > header);
    bytes[aes + 5] = char((quint8(bytes[aes + 5]) & 0xc0) | 40); // after the id, the properties' size, then this
    put32(28, quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()) + header, uInt(headerSize))));
    put32(8, quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()) + 12, 20)));
    QVERIFY(f.seek(0) && f.write(bytes) == bytes.size());
    f.close();
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ QStringLiteral("--password-file"), m_password, archive, dest });
    QCOMPARE(r.exitCode, int(pkunzip::ExitArchiveUnreadable));
    QVERIFY2(r.err.contains(QStringLiteral("its list of files is damaged")), qPrintable(r.err));
    QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_pkunzipother::bzip2Blocks_data()
{
    // bzip2 -1 makes blocks of 100 kB: some thirty of them for the large file, decoded side by side
    QTest::addColumn<QByteArray>("damage"); // what is done to the compressed file
    QTest::addColumn<bool>("whole"); // the output is the whole file, and no fault is reported
    QTest::newRow("several blocks") << QByteArray() << true;
    QTest::newRow("one block") << QByteArray("one") << true;
    QTest::newRow("two streams one after the other") << QByteArray("twice") << true;
    QTest::newRow("bytes after the stream") << QByteArray("trailing") << true;
    QTest::newRow("a block spoiled in the middle") << QByteArray("middle") << false;
    QTest::newRow("cut short") << QByteArray("cut") << false;
    QTest::newRow("stream checksum wrong") << QByteArray("checksum") << false;
}

void tst_pkunzipother::bzip2Blocks()
{
    QFETCH(QByteArray, damage);
    QFETCH(bool, whole);
    const QByteArray original = damage == "one" ? m_large.left(50000) : m_large;
    QProcess bz;
    bz.start(QStringLiteral("bzip2"), { QStringLiteral("-1c") });
    bz.write(original);
    bz.closeWriteChannel();
    QVERIFY(bz.waitForFinished(60000));
    QByteArray packed = bz.readAllStandardOutput();
    QVERIFY(packed.startsWith("BZh1"));
    QByteArray expected = original;
    if (damage == "twice") {
        packed += packed;
        expected += expected;
    } else if (damage == "trailing") {
        packed += QByteArray(100, '\0');
    } else if (damage == "middle") {
        packed[packed.size() / 2] = char(packed[packed.size() / 2] ^ 0x10);
    } else if (damage == "cut") {
        packed.chop(packed.size() / 3);
    } else if (damage == "checksum") {
        packed[packed.size() - 2] = char(packed[packed.size() - 2] ^ 0x01);
    }
    const auto *p = reinterpret_cast<const uint8_t *>(packed.constData());
    if (damage.isEmpty() || damage == "twice")
        QVERIFY(pkunzip::openBzip2InParallel(p, size_t(packed.size())) != nullptr);
    std::unique_ptr<pkunzip::DecodedStream> stream
        = pkunzip::openDecodedStream(pkunzip::Compression::Bzip2, p, size_t(packed.size()));
    QByteArray out;
    ssize_t n = 0;
    const void *piece = nullptr;
    while ((n = stream->read(&piece)) > 0)
        out.append(static_cast<const char *>(piece), qsizetype(n));
    if (whole) {
        QCOMPARE(n, ssize_t(0));
        QVERIFY(out == expected);
    } else {
        QCOMPARE(n, ssize_t(-1));
        QVERIFY(!stream->error().empty());
        QVERIFY(stream->read(&piece) == -1);
        // the blocks before the fault come out right (libbz2 checks a block's checksum after giving its
        // bytes, in order as in parallel: the writer drops the entry that was being written)
        QVERIFY(out.size() < expected.size() || damage == "checksum");
        const qsizetype sound = damage == "middle" ? 100000 : out.size();
        QVERIFY(out.size() >= sound && out.left(sound) == expected.left(sound));
    }
}

void tst_pkunzipother::partPasswords_data()
{
    QTest::addColumn<QString>("method"); // to 7-Zip
    QTest::addColumn<QByteArray>("passwords"); // the lines of the password file
    QTest::addColumn<bool>("both"); // both files expanded, else the second reported
    QTest::newRow("stored, both passwords") << QStringLiteral("-mx0") << QByteArray("AAA\nBBB\n") << true;
    QTest::newRow("LZMA2, both passwords the other way round") << QStringLiteral("-m0=lzma2") << QByteArray("BBB\nAAA\n") << true;
    QTest::newRow("stored, the first part's only") << QStringLiteral("-mx0") << QByteArray("AAA\n") << false;
    QTest::newRow("LZMA2, the first part's only") << QStringLiteral("-m0=lzma2") << QByteArray("AAA\nwrong\n") << false;
}

// 7-Zip lets a part added later have another password: each part is opened with the password that fits
// it; a part that none fits is reported as possibly under a password of its own, never written as damaged.
void tst_pkunzipother::partPasswords()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, passwords);
    QFETCH(bool, both);
    QTemporaryDir work;
    const QString archive = work.path() + QStringLiteral("/parts.7z");
    QVERIFY(writeFile(work.path() + QStringLiteral("/a.txt"), QByteArray(5000, 'a'))
        && writeFile(work.path() + QStringLiteral("/c.txt"), QByteArray(7000, 'c'))
        && writeFile(work.path() + QStringLiteral("/pw"), passwords));
    QString why;
    QVERIFY2(runIn(work.path(), QStringLiteral("7zz"), { "a", "-t7z", "-bd", method, "-pAAA", archive, "a.txt" }, &why)
            && runIn(work.path(), QStringLiteral("7zz"), { "a", "-t7z", "-bd", "-ms=off", method, "-pBBB", archive, "c.txt" }, &why),
        qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ QStringLiteral("--password-file"), work.path() + QStringLiteral("/pw"), archive, dest });
    QVERIFY2(!r.err.contains(QStringLiteral("damaged (")), qPrintable(r.err));
    if (both) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QStringList written = writtenFiles(dest);
        written.sort();
        QCOMPARE(written, QStringList({ QStringLiteral("a.txt"), QStringLiteral("c.txt") }));
        QFile c(dest + QStringLiteral("/c.txt"));
        QVERIFY(c.open(QIODevice::ReadOnly));
        QCOMPARE(c.readAll(), QByteArray(7000, 'c'));
    } else {
        QCOMPARE(r.exitCode, int(pkunzip::ExitSomeNotExpanded));
        QVERIFY2(r.err.contains(QStringLiteral("\"c.txt\" was not expanded: it is protected by a password, and the password "
                                               "given does not open it (it may have a password of its own")),
            qPrintable(r.err));
        QCOMPARE(writtenFiles(dest), QStringList { QStringLiteral("a.txt") });
    }
}

// The free-space check reads a plain tar's headers itself: what it adds up must be what the writers put
// in, whichever way they write long names, links and extended headers; and what it does not know, it
// leaves to libarchive rather than guess.
void tst_pkunzipother::tarHeaderTotals_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("read"); // else left to libarchive
    QTest::addColumn<unsigned>("again"); // entries of a name added again (tar -r), which count once
    const QString py = QStringLiteral("python3 -c 'import tarfile,sys; t=tarfile.open(\"@A@\",\"w\",format=tarfile.%1); "
                                      "t.add(\".\"); t.close()'");
    QTest::newRow("GNU tar, gnu") << QStringLiteral("tar --format=gnu -cf @A@ .") << true << 0u;
    QTest::newRow("GNU tar, posix") << QStringLiteral("tar --format=posix -cf @A@ .") << true << 0u;
    QTest::newRow("GNU tar, ustar") << QStringLiteral("tar --format=ustar -cf @A@ .") << true << 0u;
    QTest::newRow("bsdtar") << QStringLiteral("bsdtar -cf @A@ .") << true << 0u;
    QTest::newRow("bsdtar, pax") << QStringLiteral("bsdtar --format pax -cf @A@ .") << true << 0u;
    QTest::newRow("Python, gnu") << py.arg(QStringLiteral("GNU_FORMAT")) << true << 0u;
    QTest::newRow("Python, pax") << py.arg(QStringLiteral("PAX_FORMAT")) << true << 0u;
    QTest::newRow("sparse file") << QStringLiteral("truncate -s 1M hole && tar --format=gnu -S -cf @A@ .") << false << 0u;
    QTest::newRow("broken checksum") << QStringLiteral("tar --format=gnu -cf @A@ . && printf x | dd of=@A@ bs=1 seek=1 conv=notrunc")
                                     << false << 0u;
    QTest::newRow("cut short") << QStringLiteral("tar --format=gnu -cf @A@ . && truncate -s 5000 @A@") << false << 0u;
    // a name added again, as a short name, a GNU long name, a pax path and a ustar name with a prefix
    const QString again = QStringLiteral("tar --format=%1 -cf @A@ . && tar --format=%1 -rf @A@ ./noise.bin ./d*/f*");
    QTest::newRow("added again, gnu") << again.arg(QStringLiteral("gnu")) << true << 2u;
    QTest::newRow("added again, posix") << again.arg(QStringLiteral("posix")) << true << 2u;
    QTest::newRow("added again, ustar") << again.arg(QStringLiteral("ustar")) << true << 2u;
}

void tst_pkunzipother::tarHeaderTotals()
{
    QFETCH(QString, command);
    QFETCH(bool, read);
    QFETCH(unsigned, again);
    QTemporaryDir dir;
    const QString src = dir.path() + QStringLiteral("/src");
    const QString archive = dir.path() + QStringLiteral("/a.tar");
    // the shared files, a name too long for a tar header of its own, a hard link and a symlink
    const QString longName = QStringLiteral("%1/%2.txt").arg(QString(60, QLatin1Char('d')), QString(60, QLatin1Char('f')));
    quint64 bytes = 0;
    unsigned entries = 0;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it, ++entries) {
        QVERIFY(writeFile(src + QLatin1Char('/') + it.key(), it.value()));
        bytes += quint64(it.value().size());
    }
    QVERIFY(writeFile(src + QLatin1Char('/') + longName, "long\n"));
    QVERIFY(runIn(src, QStringLiteral("ln"), { QStringLiteral("text.txt"), QStringLiteral("again.txt") }));
    QVERIFY(QFile::link(QStringLiteral("text.txt"), src + QStringLiteral("/link")));
    bytes += 5;
    entries += 3;
    QString err;
    QVERIFY2(runIn(src, QStringLiteral("sh"), sh(QString(command).replace(QStringLiteral("@A@"), archive)), &err), qPrintable(err));
    QFile f(archive);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray tar = f.readAll();
    const std::optional<pkunzip::TarTotals> totals
        = pkunzip::scanTar(reinterpret_cast<const uint8_t *>(tar.constData()), size_t(tar.size()));
    QCOMPARE(totals.has_value(), read);
    if (read) {
        QCOMPARE(totals->bytes, bytes);
        QCOMPARE(totals->entries, entries + again);
    }
}

// Expanding reads on a thread of its own, ahead of the writing. Many files, and more data than the
// reading side may hold at once, come out whole and in their places; damage, an end cut short, Cancel and
// a question that keeps the writing waiting each stop or hold up both sides at the right file, and leave
// no file that is not whole.
void tst_pkunzipother::readingAhead_data()
{
    QTest::addColumn<QString>("command"); // makes @A@ from the folder of files
    QTest::addColumn<QString>("damage"); // "", "middle" or "cut"
    QTest::addColumn<int>("cancelAfter"); // files written, -1: not cancelled
    QTest::addColumn<int>("existing"); // files already in the destination, -1: none
    QTest::addColumn<int>("exitCode");
    const QString sevenZip = QStringLiteral("7zz a -t7z -bd -mx=1 @A@ . > /dev/null");
    const QString tar = QStringLiteral("tar -cf @A@ .");
    QTest::newRow("7z") << sevenZip << QString() << -1 << -1 << 0;
    QTest::newRow("tar") << tar << QString() << -1 << -1 << 0;
    QTest::newRow("7z spoiled in the middle") << sevenZip << QStringLiteral("middle") << -1 << -1 << 1;
    QTest::newRow("7z of one part per file, spoiled")
        << QStringLiteral("7zz a -t7z -bd -mx=1 -ms=off @A@ . > /dev/null") << QStringLiteral("middle") << -1 << -1 << 1;
    QTest::newRow("tar cut short") << tar << QStringLiteral("cut") << -1 << -1 << 1;
    QTest::newRow("7z cancelled") << sevenZip << QString() << 150 << -1 << 6;
    QTest::newRow("tar cancelled") << tar << QString() << 150 << -1 << 6;
    QTest::newRow("7z replacing, asked") << sevenZip << QString() << -1 << int(pkunzip::ReplaceAnswer::Replace) << 0;
    QTest::newRow("7z cancelled from the question") << sevenZip << QString() << -1 << int(pkunzip::ReplaceAnswer::Cancel)
                                                    << 6;
}

void tst_pkunzipother::readingAhead()
{
    QFETCH(QString, command);
    QFETCH(QString, damage);
    QFETCH(int, cancelAfter);
    QFETCH(int, existing);
    QFETCH(int, exitCode);
    QTemporaryDir work;
    const QString files = work.path() + QStringLiteral("/files");
    // 400 small files in ten folders, and two of 18 MiB: more than the reading side holds at once
    QMap<QString, QByteArray> source;
    QRandomGenerator rng(31);
    QByteArray text;
    while (text.size() < (1 << 20))
        text += QByteArray::number(rng.generate()) + (rng.bounded(8) ? " " : "\n");
    for (int k = 0; k < 400; ++k)
        source.insert(QStringLiteral("d%1/f%2.txt").arg(k % 10).arg(k),
            text.mid(int(rng.bounded(1 << 19)), int(rng.bounded(20000))));
    for (int k = 0; k < 2; ++k) {
        QByteArray large;
        while (large.size() < (18 << 20))
            large += text.mid(int(rng.bounded(1 << 19)), 1 << 18) + QByteArray::number(large.size());
        source.insert(QStringLiteral("large%1.bin").arg(k), large);
    }
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        QVERIFY(writeFile(files + QLatin1Char('/') + it.key(), it.value()));
    const QString archive = work.path() + QStringLiteral("/many.archive");
    QString why;
    QVERIFY2(runIn(files, QStringLiteral("sh"), sh(QString(command).replace(QStringLiteral("@A@"), archive)), &why),
        qPrintable(why));
    if (!damage.isEmpty()) {
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (damage == QLatin1String("cut")) {
            QVERIFY(f.resize(f.size() / 2));
        } else {
            f.seek(f.size() / 2);
            f.write(QByteArray(64, '\x55'));
        }
    }
    const QString dest = work.path() + QStringLiteral("/dest");
    QMap<QString, QByteArray> before; // what is in the destination beforehand
    for (int k = 0; existing >= 0 && k < 400; k += 40)
        before.insert(QStringLiteral("d%1/f%2.txt").arg(k % 10).arg(k), "there before\n");
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY(writeFile(dest + QLatin1Char('/') + it.key(), it.value()));

    pkunzip::ExpandRequest request;
    request.archive = archive.toStdString();
    request.archiveLabel = "many.archive";
    request.destination = dest.toStdString();
    request.makeDestination = before.isEmpty();
    request.existing = pkunzip::ExistingFiles::Ask;
    Hurdles hurdles;
    hurdles.cancelAfter = cancelAfter;
    if (existing >= 0)
        hurdles.answer = pkunzip::ReplaceAnswer(existing);
    pkunzip::Expander expander(request, hurdles);
    hurdles.expander = &expander;
    QCOMPARE(expander.run(), exitCode);
    QCOMPARE(hurdles.asked, existing < 0 ? 0 : 1); // once, for all

    // every file there is whole: the archive's, or the one there before when it was kept
    const QStringList found = filesBelow(dest);
    for (const QString &name : found) {
        const bool kept = before.contains(name) && exitCode == 6 && cancelAfter < 0;
        QVERIFY2(source.contains(name), qPrintable(name));
        QVERIFY2(contents(dest + QLatin1Char('/') + name) == (kept ? before.value(name) : source.value(name)),
            qPrintable(name));
    }
    if (exitCode == 0) {
        QCOMPARE(found, QStringList(source.keys()));
        QCOMPARE(hurdles.problems, QStringList());
    } else if (exitCode == 1) {
        // the damage is said, and what came before it is there
        QVERIFY(!hurdles.problems.isEmpty());
        QVERIFY2(hurdles.problems.join(QLatin1Char('\n')).contains(QStringLiteral("damaged")),
            qPrintable(hurdles.problems.join(QLatin1Char('\n'))));
        QVERIFY2(found.size() > 10 && found.size() < source.size(), qPrintable(QString::number(found.size())));
    } else if (cancelAfter >= 0) {
        QCOMPARE(found.size(), cancelAfter);
    } else {
        QCOMPARE(found, QStringList(before.keys())); // nothing written after the question was cancelled
    }
}

// The reading begins while the free space is checked: when the files do not fit, nothing is written
// all the same, and the reading stops. On a small file system of its own, in a mount namespace of its
// own: needs root and unshare.
void tst_pkunzipother::noSpaceWhileReading_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("made"); // the listing of the 1 MiB destination; "": refused for its size
    QTest::newRow("7z") << QStringLiteral("7zz a -t7z -bd -mx=1 @A@ . > /dev/null") << QString();
    QTest::newRow("tar") << QStringLiteral("tar -cf @A@ .") << QString();
    // a tar added to with the same file: only its last copy is kept, which fits
    const QString added = QStringLiteral("head -c 400000 /dev/urandom > r && tar -cf a.tar r && tar -rf a.tar r && "
                                         "tar -rf a.tar r && ");
    QTest::newRow("tar added to") << added + QStringLiteral("mv a.tar @A@") << QStringLiteral("r\n");
    QTest::newRow("tar added to, gzip") << added + QStringLiteral("gzip -c a.tar > @A@") << QStringLiteral("r\n");
    // gzip keeps the size in its last four bytes, which are those of the last member, or whatever was
    // added after it (as gzip itself ignores): no figure to refuse on
    QTest::newRow("gzip with bytes after its end")
        << QStringLiteral("cat f1*.txt | gzip > @A@ && printf 'signature\\n' >> @A@") << QStringLiteral("a.archive.out\n");
    QTest::newRow("tar.gz padded") << QStringLiteral("tar -czf - f1.txt > @A@ && printf 'zzzz' >> @A@")
                                   << QStringLiteral("f1.txt\n");
}

void tst_pkunzipother::noSpaceWhileReading()
{
    QFETCH(QString, command);
    QFETCH(QString, made);
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty())
        QSKIP("needs root and unshare to mount a small file system");
    QTemporaryDir work;
    const QString files = work.path() + QStringLiteral("/files");
    for (int k = 0; k < 200; ++k)
        QVERIFY(writeFile(files + QStringLiteral("/f%1.txt").arg(k), QByteArray::number(k)));
    QVERIFY(writeFile(files + QStringLiteral("/large.bin"), m_large));
    const QString archive = work.path() + QStringLiteral("/a.archive");
    QString why;
    QVERIFY2(runIn(files, QStringLiteral("sh"), sh(QString(command).replace(QStringLiteral("@A@"), archive)), &why),
        qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/small");
    QVERIFY(QDir().mkdir(dest));
    QProcess p;
    p.start(unshare, { QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount -t tmpfs -o size=1m none \"$2\" || exit 99; \"$0\" --no-window \"$1\" \"$2\"; "
                                        "s=$?; ls -A \"$2\"; exit $s"),
                         QStringLiteral(PKUNZIP_BIN), archive, dest });
    QVERIFY(p.waitForFinished(60000));
    if (p.exitCode() == 99)
        QSKIP("mounting is not allowed here");
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), made.isEmpty() ? 5 : 0);
    if (made.isEmpty())
        QVERIFY2(err.contains(QStringLiteral("Nothing was written")), qPrintable(err));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (made.isEmpty())
        QCOMPARE(out, QString()); // no listing of the destination: nothing in it
    else
        QVERIFY2(out.endsWith(QLatin1String(".\n") + made), qPrintable(out)); // after the summary
}

// Links met again: kept with -n without a word, replaced with -o without a trace; a hard link to
// itself, or the same one twice, leaves no passing name behind.
void tst_pkunzipother::linksOverExisting()
{
    QTemporaryDir work;
    const QString archive = work.path() + QStringLiteral("/links.tar");
    QString why;
    const QString make = QStringLiteral(
        "python3 -c 'import tarfile,io\n"
        "t=tarfile.open(\"%1\",\"w\")\n"
        "i=tarfile.TarInfo(\"f\"); i.size=4; t.addfile(i, io.BytesIO(b\"one\\n\"))\n"
        "for name,kind in ((\"sl\",tarfile.SYMTYPE),(\"hl\",tarfile.LNKTYPE),(\"f\",tarfile.LNKTYPE),(\"hl\",tarfile.LNKTYPE)):\n"
        "    i=tarfile.TarInfo(name); i.type=kind; i.linkname=\"f\"; t.addfile(i)\n"
        "t.close()'").arg(archive);
    QVERIFY2(runIn(work.path(), QStringLiteral("sh"), sh(make), &why), qPrintable(why));
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const auto names = [&] { return QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); };
    for (const char *option : { "-o", "-n", "-o" }) {
        // with -n the hard links are kept as the files are, though no file they link to was written
        const PkunzipRun r = runPkunzip({ QString::fromLatin1(option), archive, dest });
        QVERIFY2(r.exitCode == 0, r.diagnostics().constData());
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QCOMPARE(names(), (QStringList { "f", "hl", "sl" }));
        struct stat f, hl;
        QVERIFY(::stat(QFile::encodeName(dest + QStringLiteral("/f")).constData(), &f) == 0);
        QVERIFY(::stat(QFile::encodeName(dest + QStringLiteral("/hl")).constData(), &hl) == 0);
        QCOMPARE(hl.st_ino, f.st_ino);
        QCOMPARE(contents(dest + QStringLiteral("/sl")), QByteArray("one\n"));
    }
}

// A name met again: an earlier entry's file gives way to a later entry of its name (as tar -r and -u add
// them), without a question; a file there before keeps its rules, a hard link among them; files in a
// folder that cannot be made count once each.
void tst_pkunzipother::namesMetAgain_data()
{
    QTest::addColumn<QString>("command"); // run in a folder holding dest/; makes @A@
    QTest::addColumn<QString>("existing"); // "report", "keep" (-n), "replace" (-o), "ask" (answered Keep, for all)
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("files"); // "path=contents" below dest, followed through links; "path": none
    QTest::addColumn<QStringList>("problems"); // a part of each problem reported, in any order
    QTest::addColumn<int>("asked");
    const QString appended = QStringLiteral("mkdir u && echo v1 > u/n.txt && tar -cf @A@ -C u n.txt && "
                                            "echo v2 > u/n.txt && tar -rf @A@ -C u n.txt");
    const QStringList newer { QStringLiteral("n.txt=v2\n") };
    QTest::newRow("tar -r: the later copy") << appended << QStringLiteral("report") << QStringLiteral("2 files expanded") << newer << QStringList() << 0;
    QTest::newRow("tar -r: the later copy, -n") << appended << QStringLiteral("keep") << QStringLiteral("2 files expanded") << newer << QStringList() << 0;
    QTest::newRow("tar -r: the later copy, not asked") << appended << QStringLiteral("ask") << QStringLiteral("2 files expanded") << newer << QStringList()
                                                       << 0;
    QTest::newRow("tar -r over a file there before, -n")
        << appended + QStringLiteral(" && echo mine > dest/n.txt") << QStringLiteral("keep") << QStringLiteral("No file expanded; 2 kept")
        << QStringList { QStringLiteral("n.txt=mine\n") } << QStringList() << 0;
    // f, then a link l to it, then a file l, then a link f to l: what the later entries make is left
    QTest::newRow("links and files of one name")
        << QStringLiteral("python3 -c 'import tarfile,io\n"
                          "t=tarfile.open(\"@A@\",\"w\")\n"
                          "def add(name, data=None, link=None):\n"
                          "    i=tarfile.TarInfo(name)\n"
                          "    if link: i.type=tarfile.SYMTYPE; i.linkname=link\n"
                          "    else: i.size=len(data)\n"
                          "    t.addfile(i, io.BytesIO(data) if data else None)\n"
                          "add(\"f\", b\"v1\"); add(\"l\", link=\"f\"); add(\"l\", b\"later\"); add(\"f\", link=\"l\")\n"
                          "t.close()'")
        << QStringLiteral("report") << QStringLiteral("4 files expanded") << QStringList { QStringLiteral("f=later"), QStringLiteral("l=later") }
        << QStringList() << 0;
    const QString hardLink = QStringLiteral("mkdir h && echo x > h/a && ln h/a h/b && tar -cf @A@ -C h a b && "
                                            "echo mine > dest/a");
    const QStringList kept { QStringLiteral("a=mine\n"), QStringLiteral("b=mine\n") };
    QTest::newRow("hard link there before, -n") << hardLink + QStringLiteral(" && echo mine > dest/b") << QStringLiteral("keep")
                                                << QStringLiteral("No file expanded; 2 kept") << kept << QStringList() << 0;
    QTest::newRow("hard link there before, kept when asked") << hardLink + QStringLiteral(" && echo mine > dest/b")
                                                             << QStringLiteral("ask") << QStringLiteral("No file expanded; 2 kept") << kept
                                                             << QStringList() << 1;
    // to be made, it needs a file this run wrote
    QTest::newRow("hard link to a file kept, -n")
        << hardLink << QStringLiteral("keep") << QStringLiteral("No file expanded; 1 kept, 1 skipped") << QStringList { QStringLiteral("a=mine\n") }
        << QStringList { QStringLiteral("\"b\" was not expanded: it is a hard link to \"a\", which is not a file expanded") } << 0;
    QTest::newRow("folder that is a link in the destination")
        << QStringLiteral("mkdir -p z/sub outside && echo a > z/top.txt && echo b > z/sub/b && echo c > z/sub/c && "
                          "tar -cf @A@ -C z top.txt sub/b sub/c && ln -s ../outside dest/sub")
        << QStringLiteral("report") << QStringLiteral("1 file expanded, 2 skipped") << QStringList { QStringLiteral("top.txt=a\n") }
        << QStringList { QStringLiteral("\"sub/\" was not expanded: nothing in this folder was") } << 0;
    // a hard link to a link made from this archive is made after it, where its target stays inside
    QTest::newRow("tar: hard link to a link")
        << QStringLiteral("mkdir h && echo data > h/target && ln -s target h/a && ln -P h/a h/b && tar -cf @A@ -C h target a b")
        << QStringLiteral("report") << QStringLiteral("3 files expanded") << QStringList { QStringLiteral("a=data\n"), QStringLiteral("b=data\n") }
        << QStringList() << 0;
    QTest::newRow("tar: hard link to a link, leading out from its place")
        << QStringLiteral("mkdir -p h/d && echo data > h/target && ln -s ../target h/d/l && ln -P h/d/l h/b && "
                          "tar -cf @A@ -C h target d/l b")
        << QStringLiteral("report") << QStringLiteral("2 files expanded, 1 skipped") << QStringList { QStringLiteral("d/l=data\n"), QStringLiteral("b") }
        << QStringList { QStringLiteral("\"b\" was not expanded: it is a link to \"../target\", which leads outside") } << 0;
    // A cpio file of several names keeps its data with the last of them, the others empty: they get the
    // data all the same, or are not left behind empty.
    const QString names = QStringLiteral("mkdir -p w u && echo data > w/a && ln w/a w/b && ln w/a %1 && cd w && "
                                         "printf 'a\\nb\\n%2\\n' | cpio -o -H newc --quiet > %3");
    QTest::newRow("cpio: its last name refused")
        << names.arg(QStringLiteral("u/c"), QStringLiteral("../u/c"), QStringLiteral("@A@")) << QStringLiteral("report")
        << QStringLiteral("2 files expanded, 1 skipped") << QStringList { QStringLiteral("a=data\n"), QStringLiteral("b=data\n") }
        << QStringList { QStringLiteral("\"../u/c\" was not expanded: its name contains \"..\"") } << 0;
    QTest::newRow("cpio: its last name there before, -n")
        << names.arg(QStringLiteral("w/c"), QStringLiteral("c"), QStringLiteral("@A@")) + QStringLiteral(" && echo mine > ../dest/c")
        << QStringLiteral("keep") << QStringLiteral("2 files expanded, 1 kept")
        << QStringList { QStringLiteral("a=data\n"), QStringLiteral("b=data\n"), QStringLiteral("c=mine\n") } << QStringList() << 0;
    QTest::newRow("cpio: cut before its last name")
        << names.arg(QStringLiteral("w/c"), QStringLiteral("c"), QStringLiteral("../whole.cpio")) + QStringLiteral(" && head -c 300 ../whole.cpio > @A@")
        << QStringLiteral("report") << QStringLiteral("No file expanded; 2 damaged") << QStringList { QStringLiteral("a"), QStringLiteral("b") }
        << QStringList { QStringLiteral("The rest of \"again.tar\" cannot be read"),
               QStringLiteral("\"a\" was not expanded: its data comes with a later name of the same file"),
               QStringLiteral("\"b\" was not expanded: its data comes with a later name of the same file") }
        << 0;
    // with -o, the names replace files there before only once the data is in
    QTest::newRow("cpio: names there before, -o")
        << names.arg(QStringLiteral("w/c"), QStringLiteral("c"), QStringLiteral("@A@"))
            + QStringLiteral(" && echo mine > ../dest/a && echo mine > ../dest/c")
        << QStringLiteral("replace") << QStringLiteral("3 files expanded")
        << QStringList { QStringLiteral("a=data\n"), QStringLiteral("b=data\n"), QStringLiteral("c=data\n") }
        << QStringList() << 0;
    QTest::newRow("cpio: cut before its last name, names there before, -o")
        << names.arg(QStringLiteral("w/c"), QStringLiteral("c"), QStringLiteral("../whole.cpio"))
            + QStringLiteral(" && head -c 300 ../whole.cpio > @A@ && echo mine > ../dest/a && echo mine > ../dest/b")
        << QStringLiteral("replace") << QStringLiteral("No file expanded; 2 damaged")
        << QStringList { QStringLiteral("a=mine\n"), QStringLiteral("b=mine\n") }
        << QStringList { QStringLiteral("The rest of \"again.tar\" cannot be read"),
               QStringLiteral("\"a\" was not expanded: its data comes with a later name of the same file"),
               QStringLiteral("\"b\" was not expanded: its data comes with a later name of the same file") }
        << 0;
    QTest::newRow("cpio: an empty file of several names")
        << QStringLiteral("mkdir w && touch w/a && ln w/a w/b && cd w && printf 'a\\nb\\n' | cpio -o -H newc --quiet > @A@")
        << QStringLiteral("report") << QStringLiteral("2 files expanded") << QStringList { QStringLiteral("a="), QStringLiteral("b=") }
        << QStringList() << 0;
}

void tst_pkunzipother::namesMetAgain()
{
    QFETCH(QString, command);
    QFETCH(QString, existing);
    QFETCH(QString, summary);
    QFETCH(QStringList, files);
    QFETCH(QStringList, problems);
    QFETCH(int, asked);
    QTemporaryDir work;
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const QString archive = work.path() + QStringLiteral("/again.tar");
    QString why;
    QVERIFY2(runIn(work.path(), QStringLiteral("sh"), sh(command.replace(QStringLiteral("@A@"), archive)), &why),
        qPrintable(why));

    pkunzip::ExpandRequest request;
    request.archive = archive.toStdString();
    request.archiveLabel = "again.tar";
    request.destination = dest.toStdString();
    request.existing = existing == QLatin1String("keep") ? pkunzip::ExistingFiles::Keep
        : existing == QLatin1String("replace")           ? pkunzip::ExistingFiles::Replace
        : existing == QLatin1String("ask")               ? pkunzip::ExistingFiles::Ask
                                                         : pkunzip::ExistingFiles::Report;
    Hurdles hurdles;
    hurdles.answer = pkunzip::ReplaceAnswer::Keep;
    pkunzip::Expander expander(request, hurdles);
    expander.run();
    QCOMPARE(QString::fromStdString(pkunzip::Tally::of(expander, false).text()), summary);
    QCOMPARE(hurdles.asked, asked);
    QCOMPARE(hurdles.problems.size(), problems.size());
    for (const QString &problem : problems)
        QVERIFY2(std::any_of(hurdles.problems.cbegin(), hurdles.problems.cend(),
                     [&](const QString &p) { return p.contains(problem); }),
            qPrintable(hurdles.problems.join(QLatin1Char('\n'))));
    for (const QString &file : files) {
        const qsizetype eq = file.indexOf(QLatin1Char('='));
        if (eq < 0)
            QVERIFY2(!QFileInfo::exists(dest + QLatin1Char('/') + file) && !QFileInfo(dest + QLatin1Char('/') + file).isSymLink(),
                qPrintable(file));
        else
            QCOMPARE(contents(dest + QLatin1Char('/') + file.left(eq)), file.mid(eq + 1).toUtf8());
    }
    // no passing name is left behind
    QDirIterator it(dest, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY2(!it.next().contains(QStringLiteral("/.pkunzip-")), qPrintable(it.filePath()));
}

// A RAR 5 file header that says it is 4 bytes long while its fields run past it, with an extra area
// whose size wraps around: refused as damaged, nothing read outside the archive.
void tst_pkunzipother::rarHeaderSizesWrapAround()
{
    const auto vint = [](quint64 v, int width = 0) {
        QByteArray out;
        for (int k = 0; k < (width ? width : 10); ++k) {
            const bool more = width ? k < width - 1 : (v >> 7) != 0;
            out += char((v & 0x7f) | (more ? 0x80 : 0));
            v >>= 7;
            if (!more)
                break;
        }
        return out;
    };
    const QByteArray name("a.txt");
    const auto body = [&](quint64 extra) {
        return vint(2) + vint(1) + vint(extra, 10) + vint(0) + vint(0) + vint(0) + vint(0) + vint(0)
            + vint(quint64(name.size())) + name;
    };
    const quint64 extra = 4 - quint64(body(0).size()); // wraps around
    QByteArray rar = QByteArray("Rar!\x1a\x07\x01\x00", 8) + QByteArray(4, '\0') + vint(3) + vint(1) + vint(0) + vint(0);
    rar += QByteArray(4, '\0') + vint(4) + body(extra) + vint(quint64(1) << 30) + vint(2) + QByteArray(4096, '\0');
    QTemporaryDir work;
    const QString archive = work.path() + QStringLiteral("/crafted.rar");
    QVERIFY(writeFile(archive, rar));
    for (const char *option : { "-l", "-t" }) {
        const PkunzipRun r = runPkunzip({ QString::fromLatin1(option), archive });
        QVERIFY2(r.exitCode == 3, r.diagnostics().constData());
    }
    const QString dest = work.path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkdir(dest));
    const PkunzipRun r = runPkunzip({ archive, dest });
    QVERIFY2(r.exitCode == 3, r.diagnostics().constData());
    QVERIFY(QDir(dest).isEmpty());
}

QTEST_GUILESS_MAIN(tst_pkunzipother)
#include "tst_pkunzipother.moc"
