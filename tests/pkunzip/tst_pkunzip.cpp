// The expansion program run as a program: its contract, case by case, on small archives made here.
#include "RunPkunzip.h"
#include "ZipWriter.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Chooses how contract() lays out ROOT before the run. Values without their own case in its switch
// get ROOT/dest made as an empty folder.
enum class Setup {
    Plain, // archive at ROOT/archive.zip, destination ROOT/dest, both as native paths
    // The archive lands in ROOT/My Downloads and the files are expected in ROOT/Program
    // Files/Tools, so the program must map C: to HOME and resolve both short names.
    DosShortPaths, // HOME is ROOT; "C:\MYDOWN~1\TOOLSA~1.ZIP C:\PROGRA~1\TOOLS"
    DosLongPaths, // HOME is ROOT; "C:\My Downloads\Tools Archive.zip C:\Program Files\Tools"
    ExistingFile, // ROOT/dest/a.txt holds "old" before expanding
    LinkInDest, // ROOT/dest/pre is a link to ROOT/outside
    MissingArchive, // the archive named does not exist
    ArchiveIsFolder, // the archive named is a folder
    DestToMake, // ROOT/dest does not exist yet, ROOT does
    // Neither folder is made: the run must fail with exit 4 and create nothing, not even
    // ROOT/none.
    DestParentMissing, // ROOT/none/dest: neither exists
    DestIsFile, // ROOT/dest is a file
};

// One row of contract(): the archive to build, how ROOT is laid out, and what the run must leave.
// Map checks only cover the keys listed, and names left out are not checked.
struct Case {
    QList<ZipItem> items;
    ZipOptions options;
    // When set, buildZip is not called, so damage no writer option can make can be written byte by
    // byte.
    QByteArray rawArchive; // used instead of items when not empty
    Setup setup = Setup::Plain;
    // A row expecting 0 also requires an empty stderr.
    int exitCode = 0;
    QMap<QString, QByteArray> files; // below the destination: must exist with these contents
    // Checked with lstat, so a dangling link still counts as present. Paths start at ROOT, not
    // dest, as in "outside/slip.txt".
    QStringList absent; // below ROOT: must not exist (not even as a dangling link)
    // Read with lstat, so for a link this is the link's own time.
    QMap<QString, qint64> mtimes; // below the destination: modification times, UTC seconds
    QMap<QString, int> modes; // below the destination: permission bits
    QMap<QString, QByteArray> links; // below the destination: links and their targets
    // Only checked when dest exists and is a folder.
    bool destEmpty = false; // nothing at all may be written
    QString stderrHas;
    QStringList stderrHasAll; // each of these too
    QString stdoutHas;
};

} // namespace

// Needed so Case can be a QTest data column.
Q_DECLARE_METATYPE(Case)

class tst_pkunzip : public QObject {
    Q_OBJECT

private slots:
    // QTest runs these slots in declaration order. Each _data slot feeds the slot of the same name
    // without the suffix, once per row.
    void initTestCase();
    void contract_data();
    void contract();
    void commandLine_data();
    void commandLine();
    void otherFileKinds_data();
    void otherFileKinds();
    void options_data();
    void options();
    void readOnlyFileSystemNamed();
    void nothingWrittenWithoutAChosenFolder_data();
    void nothingWrittenWithoutAChosenFolder();
    void kestrolasDriveLetters();
    void endedInTheMiddle_data();
    void endedInTheMiddle();
};

void tst_pkunzip::initTestCase()
{
    // Fails at once when the binary is missing. The umask that follows fixes the bits removed from
    // created files and folders, so the expected modes below hold whatever umask the caller has.
    QVERIFY2(QFileInfo::exists(QStringLiteral(PKUNZIP_BIN)), PKUNZIP_BIN);
    ::umask(022);
}

void tst_pkunzip::contract_data()
{
    QTest::addColumn<Case>("c");
    const QByteArray big(300000, 'x');
    // Row tags must be unique within contract_data, as QTest looks rows up by them.
    auto row = [](const char *tag, Case c) { QTest::newRow(tag) << c; };

    {
        Case c;
        c.items = { ZipItem::file("a.txt", "alpha\n"), ZipItem::folder("dir/"),
            ZipItem::file("dir/b.txt", "bravo"), ZipItem::file("dir/sub/big.bin", big),
            ZipItem::file("empty.txt", "") };
        // dir/b.txt is stored, so one archive mixes both methods, and stdoutHas checks the
        // per-file line for it.
        c.items[2].deflate = false;
        c.files = { { "a.txt", "alpha\n" }, { "dir/b.txt", "bravo" }, { "dir/sub/big.bin", big },
            { "empty.txt", "" } };
        c.stdoutHas = "expanded: dir/b.txt";
        row("stored and deflated files in folders", c);
    }
    {
        Case c;
        // The entry bin/tool puts a folder under the short-named destination too.
        c.setup = Setup::DosShortPaths;
        c.items = { ZipItem::file("readme.txt", "hello"), ZipItem::file("bin/tool", "#!/bin/sh\n") };
        c.files = { { "readme.txt", "hello" }, { "bin/tool", "#!/bin/sh\n" } };
        row("DOS short paths of a long-named archive and folder", c);
    }
    {
        Case c;
        c.setup = Setup::DosLongPaths;
        c.items = { ZipItem::file("readme.txt", "hello") };
        c.files = { { "readme.txt", "hello" } };
        row("DOS long paths", c);
    }
    {
        Case c;
        // Four spellings of a climb out: plain, after a folder, and with backslashes. dest/dir
        // must stay absent because the only entry under it is refused.
        c.items = { ZipItem::file("good.txt", "good"), ZipItem::file("../outside/slip.txt", "evil"),
            ZipItem::file("dir/../../outside/slip2.txt", "evil"),
            ZipItem::file("..\\outside\\slip3.txt", "evil") };
        c.exitCode = 1;
        c.files = { { "good.txt", "good" } };
        c.absent = { "outside/slip.txt", "outside/slip2.txt", "outside/slip3.txt", "dest/dir" };
        c.stderrHas = "\"..\"";
        row("zip-slip names refused", c);
    }
    {
        Case c;
        // contract() swaps @ROOT@ for the canonical temporary path, so this name points straight
        // into ROOT/outside. The UNC name must not turn into dest/server either.
        c.items = { ZipItem::file("good.txt", "good"), ZipItem::file("@ROOT@/outside/abs.txt", "evil"),
            ZipItem::file("\\\\server\\share\\unc.txt", "evil") };
        c.exitCode = 1;
        c.files = { { "good.txt", "good" } };
        c.absent = { "outside/abs.txt", "dest/server" };
        c.stderrHas = "absolute path";
        row("absolute names refused", c);
    }
    {
        Case c;
        // A full drive path and a drive-relative one. The absent names check that neither was
        // written with the colon kept as a plain character.
        c.items = { ZipItem::file("good.txt", "good"), ZipItem::file("C:\\outside\\drive.txt", "evil"),
            ZipItem::file("c:evil.txt", "evil") };
        c.exitCode = 1;
        c.files = { { "good.txt", "good" } };
        c.absent = { "dest/C:", "dest/c:evil.txt", "dest/C:\\outside\\drive.txt" };
        c.stderrHas = "drive letter";
        row("names with a drive letter refused", c);
    }
    {
        Case c;
        // The second name mixes both separators, and both must become folders.
        c.items = { ZipItem::file("win\\sub\\file.txt", "dos"), ZipItem::file("mixed/way\\x.txt", "x") };
        c.files = { { "win/sub/file.txt", "dos" }, { "mixed/way/x.txt", "x" } };
        row("backslashes separate folders", c);
    }
    {
        Case c;
        // Traced from dest: sub/back goes ../dot to dest, then .. to ROOT. pending is later/..,
        // and later is made afterwards as ".", which again reaches ROOT. So a link must be refused
        // even when it only leads out through a link the same run makes later.
        c.items = { ZipItem::file("ok.txt", "ok"), ZipItem::link("up", "../outside"),
            ZipItem::link("abs", "@ROOT@/outside"), ZipItem::link("sub/deep", "../../outside/x"),
            ZipItem::link("dot", "."), ZipItem::link("sub/back", "../dot/.."),
            ZipItem::link("pending", "later/.."), ZipItem::link("later", ".") };
        c.exitCode = 1;
        c.files = { { "ok.txt", "ok" } };
        c.links = { { "dot", "." }, { "later", "." } };
        c.absent = { "dest/up", "dest/abs", "dest/sub/deep", "dest/sub/back", "dest/pending" };
        c.stderrHas = "leads outside the destination folder";
        row("links leading out refused", c);
    }
    {
        Case c;
        // top is a link to a folder, so reading top/README.txt checks it resolves inside dest.
        // docs/self climbs out of docs and back in.
        c.items = { ZipItem::file("docs/README.txt", "read me"), ZipItem::link("docs/readme", "README.txt"),
            ZipItem::link("top", "docs"), ZipItem::link("docs/self", "../docs/README.txt") };
        c.files = { { "docs/README.txt", "read me" }, { "top/README.txt", "read me" } };
        c.links
            = { { "docs/readme", "README.txt" }, { "top", "docs" }, { "docs/self", "../docs/README.txt" } };
        row("links inside the destination made", c);
    }
    {
        Case c;
        // ROOT/dest/pre is a link to ROOT/outside made before the run. Both files under pre/ must
        // be skipped rather than written there, while ok.txt still lands.
        c.setup = Setup::LinkInDest;
        c.items = { ZipItem::file("pre/x.txt", "through"), ZipItem::file("pre/y.txt", "through"),
            ZipItem::file("ok.txt", "ok") };
        c.exitCode = 1;
        c.files = { { "ok.txt", "ok" } };
        c.absent = { "outside/x.txt", "outside/y.txt" };
        c.stderrHas = "never writes through links";
        c.stdoutHas = "1 file expanded, 2 skipped"; // the folder is named once, each file counted once
        row("no write through a link already in the destination", c);
    }
    {
        Case c;
        // The link is refused because it leads out. The later entry then makes evil as a real
        // folder in dest, so pwn.txt lands inside.
        c.items = { ZipItem::link("evil", "@ROOT@/outside"), ZipItem::file("evil/pwn.txt", "through") };
        c.exitCode = 1;
        c.files = { { "evil/pwn.txt", "through" } };
        c.absent = { "outside/pwn.txt" };
        row("no write through a link from the archive", c);
    }
    {
        Case c;
        // runPkunzip removes the display, so no question can be asked and the existing file wins.
        c.setup = Setup::ExistingFile;
        c.items = { ZipItem::file("a.txt", "new"), ZipItem::file("b.txt", "bee") };
        c.exitCode = 1;
        c.files = { { "a.txt", "old" }, { "b.txt", "bee" } };
        c.stderrHas = "\"a.txt\" was not expanded: a file of that name already exists";
        row("existing file kept without a display", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("good1.txt", "one"), ZipItem::file("bad.txt", big),
            ZipItem::file("good2.txt", "two") };
        // A large deflated entry with a wrong CRC. The partial file must be deleted, and the
        // entries on either side still expanded.
        c.items[1].badCrc = true;
        c.exitCode = 1;
        c.files = { { "good1.txt", "one" }, { "good2.txt", "two" } };
        c.absent = { "dest/bad.txt" };
        c.stderrHas = "\"bad.txt\" was not expanded: its data is damaged (checksum mismatch); the partial "
                      "file was removed";
        row("corrupt deflated entry reported, the others expanded", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("bad.txt", "stored"), ZipItem::file("good.txt", "good") };
        // The same check for stored data, which has no deflate stream to catch damage.
        c.items[0].deflate = false;
        c.items[0].badCrc = true;
        c.exitCode = 1;
        c.files = { { "good.txt", "good" } };
        c.absent = { "dest/bad.txt" };
        c.stderrHas = "checksum mismatch";
        row("corrupt stored entry reported", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("good.txt", "good"), ZipItem::file("cut.txt", big) };
        // cutShort on the last entry claims 4096 more bytes than the file holds.
        c.items[1].cutShort = true;
        c.exitCode = 1;
        c.files = { { "good.txt", "good" } };
        c.absent = { "dest/cut.txt" };
        c.stderrHas = "\"cut.txt\" was not expanded: its data is cut short";
        row("truncated entry reported", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("a.txt", big), ZipItem::file("b.txt", big) };
        // 40 bytes cut away the 22-byte end record and part of the directory. The archive cannot
        // be read at all: exit 3 and nothing written.
        c.options.dropTail = 40;
        c.exitCode = 3;
        c.destEmpty = true;
        c.stderrHas = "download it again";
        row("archive cut short", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("secret.txt", "xxxxxxxx"), ZipItem::file("open.txt", "open") };
        // Only the flag is set and the bytes are plain, so the skip must come from the flag, not
        // from failed decryption.
        c.items[0].encrypted = true;
        c.exitCode = 1;
        c.files = { { "open.txt", "open" } };
        c.absent = { "dest/secret.txt" };
        c.stderrHas = "\"secret.txt\" was not expanded: it is protected by a password";
        row("encrypted entry skipped", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("old.exe", "data"), ZipItem::file("ok.txt", "ok") };
        // Method 6 is written over deflated data. The message expected names Implode for it.
        c.items[0].method = 6;
        c.exitCode = 1;
        c.files = { { "ok.txt", "ok" } };
        c.absent = { "dest/old.exe" };
        c.stderrHas = "compressed with Implode, which pkunzip.exe cannot expand. Expand it with Info-ZIP unzip";
        row("unsupported method skipped", c);
    }
    {
        Case c;
        // unixMode 0 marks the entry as made on DOS, and without the UTF-8 flag its bytes must be
        // read as CP437. The expected name is the UTF-8 form the test gives.
        c.items = { ZipItem::file("\x84rger \x94l \xe1.txt", "cp437") };
        c.items[0].unixMode = 0;
        c.files = { { QString::fromUtf8("\xc3\xa4rger \xc3\xb6l \xc3\x9f.txt"), "cp437" } };
        row("name without the UTF-8 flag read as CP437", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("Gr\xc3\xbc\xc3\x9f"
                                  "e/\xe6\x97\xa5\xe6\x9c\xac.txt",
            "utf8") };
        // With bit 11 set the bytes are taken as UTF-8 unchanged, the folder part included.
        c.items[0].utf8Flag = true;
        c.files = { { QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                        "e/\xe6\x97\xa5\xe6\x9c\xac.txt"),
            "utf8" } };
        row("name with the UTF-8 flag kept", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("Gr\xc3\xbc\xc3\x9f"
                                  "e.txt",
            "no flag") };
        // The same UTF-8 bytes, but made on DOS and unflagged. Each byte above 0x7f becomes a
        // CP437 character of its own, so the expected name is longer in UTF-8.
        c.items[0].unixMode = 0;
        c.files = { { QString::fromUtf8("Gr\xe2\x94\x9c\xe2\x95\x9d\xe2\x94\x9c\xc6\x92"
                                        "e.txt"),
            "no flag" } };
        row("UTF-8-looking bytes from DOS without the flag are CP437", c);
    }
    {
        // What Info-ZIP zip on Linux and the macOS archiver write: UTF-8 bytes, no flag, made on Unix.
        Case c;
        QByteArray cjk;
        for (int k = 0; k < 80; ++k)
            cjk += k % 2 ? "\xe4\xb8\x96" : "\xe7\x95\x8c";
        c.items = { ZipItem::file("\xc3\x9cn\xc3\xaf.txt", "unix"), ZipItem::file(cjk, "long") };
        c.files = { { QString::fromUtf8("\xc3\x9cn\xc3\xaf.txt"), "unix" }, { QString::fromUtf8(cjk), "long" } };
        row("UTF-8 names from Unix without the flag", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("na?ve.txt", "unicode field") };
        // The stored name holds a question mark. The extra field, whose CRC matches that stored
        // name, supplies the UTF-8 name expected.
        c.items[0].unicodePath = "na\xc3\xafve.txt";
        c.files = { { QString::fromUtf8("na\xc3\xafve.txt"), "unicode field" } };
        row("Unicode Path field preferred", c);
    }
    {
        Case c;
        c.items = { ZipItem::folder("d/"), ZipItem::file("d/f.txt", "f"), ZipItem::file("dos.txt", "dos"),
            ZipItem::folder("d/e/"), ZipItem::file("d/e/g.txt", "g") };
        // dos.txt has no timestamp field, so its time comes from the default DOS fields, read as
        // UTC because runPkunzip sets TZ. Writing f.txt into d changes d's time, so d's expected
        // 1500000000 only holds if folder times are set after their contents.
        c.items[0].unixTime = 1500000000;
        c.items[1].unixTime = 1600000000;
        c.items[3].unixTime = 1400000000;
        c.files = { { "d/f.txt", "f" }, { "dos.txt", "dos" }, { "d/e/g.txt", "g" } };
        c.mtimes = { { "d", 1500000000 }, { "d/f.txt", 1600000000 }, { "d/e", 1400000000 },
            { "dos.txt", QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8), Qt::UTC).toSecsSinceEpoch() } };
        row("file and folder times restored, folders after their contents", c);
    }
    {
        Case c;
        // a folder takes only a folder's mode, and its owner can always open it
        c.items = { ZipItem::file("tool", "#!/bin/sh\n"), ZipItem::file("private", "p"),
            ZipItem::file("gid", "g"), ZipItem::folder("shared/"), ZipItem::folder("filemode/"),
            ZipItem::file("filemode/in.txt", "in"), ZipItem::folder("notype/"), ZipItem::folder("closed/") };
        // With umask 022: the setuid tool 0104755 and the setgid gid 0102755 become 0755, and
        // shared 041777 loses its sticky bit and group and other write, giving 0755.
        c.items[0].unixMode = 0104755;
        c.items[1].unixMode = 0100600;
        c.items[2].unixMode = 0102755;
        c.items[3].unixMode = 041777;
        // filemode/ carries a regular file's mode and notype/ has no type bits. Both still become
        // folders with 0755.
        c.items[4].unixMode = 0100644;
        c.items[6].unixMode = 0600;
        // A folder whose mode is 0 comes out as 0500: the owner's read and search bits are added.
        c.items[7].unixMode = 040000;
        c.files = { { "filemode/in.txt", "in" } };
        c.modes = { { "tool", 0755 }, { "private", 0600 }, { "gid", 0755 }, { "shared", 0755 },
            { "filemode", 0755 }, { "notype", 0755 }, { "closed", 0500 } };
        row("permissions kept without setuid, setgid or sticky bits; folders always open", c);
    }
    {
        Case c;
        // "cat f | zip" records its input "-" as a fifo with the data: that is written as a plain file
        c.items = { ZipItem::file("dev/sda", ""), ZipItem::file("fifo", ""), ZipItem::file("ok.txt", "ok"),
            ZipItem::file("-", "piped\n"), ZipItem::file("stored-", "piped") };
        // dev/sda is a block device and fifo a fifo, both empty, so both are refused. "-" is a
        // fifo holding data and "stored-" a character device holding data, and both become plain
        // files keeping 0600 and 0644.
        c.items[0].unixMode = 060660;
        c.items[0].deflate = false;
        c.items[1].unixMode = 010644;
        c.items[1].deflate = false;
        c.items[3].unixMode = 010600;
        c.items[4].unixMode = 020644;
        c.items[4].deflate = false;
        c.exitCode = 1;
        c.files = { { "ok.txt", "ok" }, { "-", "piped\n" }, { "stored-", "piped" } };
        c.modes = { { "-", 0600 }, { "stored-", 0644 } };
        c.absent = { "dest/dev/sda", "dest/fifo" };
        c.stderrHas = "never created from an archive";
        row("device nodes and fifos without data refused, with data written as files", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("z1.txt", big), ZipItem::file("z2.txt", "small") };
        // Both entries carry ZIP64 fields and the end records are the ZIP64 ones, so every size
        // and offset must be read from them.
        c.items[0].zip64 = true;
        c.items[1].zip64 = true;
        c.options.zip64End = true;
        c.files = { { "z1.txt", big }, { "z2.txt", "small" } };
        row("ZIP64 archive", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("sfx.txt", "inside") };
        // A 1000-byte stub starting "MZ" sits in front, while the offsets are counted from after
        // it. The reader has to find the shift itself.
        c.options.prefix = QByteArray("MZ") + QByteArray(998, '\0');
        c.files = { { "sfx.txt", "inside" } };
        row("archive behind a self-extractor stub", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("first.txt", "first"), ZipItem::file("huge.bin", "tiny") };
        c.items[1].zip64 = true;
        // 2^52 bytes claimed for a 4-byte payload. The space check must happen before anything is
        // written, so even first.txt must not appear.
        c.items[1].claimedSize = quint64(1) << 52;
        c.options.zip64End = true;
        c.exitCode = 5;
        c.destEmpty = true;
        c.stderrHas = "Nothing was written";
        row("not enough free space: nothing written", c);
    }
    {
        // An archive that was added to holds the newer copy later: it replaces what this run wrote for
        // the older one, even when the older one is large (written first otherwise) or a link.
        Case c;
        // A 5 MiB first copy of dup.txt must still be replaced. ln goes from link to file and fl
        // from file to link, and all 7 entries count as expanded.
        const QByteArray large(5 << 20, 'L');
        c.items = { ZipItem::file("dup.txt", large), ZipItem::file("dup.txt", "two"),
            ZipItem::file("dup.txt", "three"), ZipItem::link("ln", "dup.txt"), ZipItem::file("ln", "after link"),
            ZipItem::file("fl", "before link"), ZipItem::link("fl", "dup.txt") };
        c.files = { { "dup.txt", "three" }, { "ln", "after link" } };
        c.links = { { "fl", "dup.txt" } };
        c.stdoutHas = "7 files expanded";
        row("names met again: the later entry replaces this run's earlier one", c);
    }
    {
        Case c;
        c.setup = Setup::ExistingFile;
        // The pre-existing a.txt is kept for both entries of that name, not just the first.
        c.items = { ZipItem::file("a.txt", "new"), ZipItem::file("a.txt", "newer") };
        c.exitCode = 1;
        c.files = { { "a.txt", "old" } };
        c.stderrHas = "\"a.txt\" was not expanded: a file of that name already exists";
        row("names met again: a file that was there before is still kept", c);
    }
    {
        Case c;
        // No entries: exit 0 with an empty stderr.
        c.items = {};
        row("empty archive", c);
    }
    {
        // The last part of an archive split over three files: its end record names disk 2.
        Case c;
        // buildZip writes no archive comment, so the end record is the last 22 bytes. Offsets 4
        // and 6 hold this disk's number and the directory's first disk. Numbered from 0, a 2 means
        // the third part.
        c.rawArchive = buildZip({ ZipItem::file("a.txt", "a") });
        c.rawArchive[c.rawArchive.size() - 22 + 4] = 2;
        c.rawArchive[c.rawArchive.size() - 22 + 6] = 2;
        c.exitCode = 3;
        c.destEmpty = true;
        c.stderrHas = "it is the last of 3 parts of a split archive, and the other parts are needed too (the "
                      "files ending in .z01 to .z02). Put all the parts in one folder, join them with Info-ZIP zip";
        row("last part of a split archive", c);
    }
    {
        // The last 20 bytes of the directory start with the ZIP64 locator's signature by chance.
        Case c;
        c.items = { ZipItem::file("a.txt", "a"), ZipItem::file("b.txt", "b") };
        // As the last field of the last central record, these 20 data bytes are exactly the 20
        // bytes before the end record, where a ZIP64 locator would sit.
        c.items[1].centralExtra = extraField(0xcafe, QByteArray("PK\x06\x07") + QByteArray(16, '\x7f'));
        c.files = { { "a.txt", "a" }, { "b.txt", "b" } };
        row("ZIP64 locator signature by chance", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("a.txt", "a"), ZipItem::file("b.txt", "b"), ZipItem::file("c.txt", "c") };
        // The end record claims the directory is 60 bytes shorter than it is, yet all three
        // entries must come out.
        c.options.cdSizeDelta = -60;
        c.files = { { "a.txt", "a" }, { "b.txt", "b" }, { "c.txt", "c" } };
        row("end record understating the directory's size", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("a.txt", "sound"), ZipItem::file("b.txt", ""), ZipItem::file("a.txt", ""),
            ZipItem::file("renamed.txt", "r"), ZipItem::file("outer.bin", "o"),
            ZipItem::file("inner.bin", QByteArray(5000, 'i')) };
        // Items 1 and 2 have no local record and point at item 0's. b.txt is caught by the name
        // mismatch, and the second a.txt by sharing data, even though its name matches.
        c.items[1].sharesLocalOf = 0;
        c.items[2].sharesLocalOf = 0;
        // The central name renamed.txt disagrees with the local nameless.txt, and neither name may
        // be written.
        c.items[3].localName = "nameless.txt";
        c.items[4].deflate = false;
        // Stored outer.bin claims 4096 more bytes than it has, which runs into inner.bin's local
        // record. inner.bin itself must still be expanded.
        c.items[4].cutShort = true; // its data runs over the next entry's local record
        c.items[5].deflate = false;
        c.exitCode = 1;
        c.files = { { "a.txt", "sound" }, { "inner.bin", QByteArray(5000, 'i') } };
        c.absent = { "dest/b.txt", "dest/renamed.txt", "dest/nameless.txt", "dest/outer.bin" };
        c.stderrHasAll = { "\"b.txt\" was not expanded: its name in its local header differs",
            "\"a.txt\" was not expanded: it shares its data",
            "\"renamed.txt\" was not expanded: its name in its local header differs",
            "\"outer.bin\" was not expanded: its data overlaps another entry" };
        row("overlapping entries and mismatched local names reported as damage", c);
    }
    {
        Case c;
        c.items = { ZipItem::file("old-unix.txt", "1"), ZipItem::file("both.txt", "2"),
            ZipItem::file("ntfs-1960.txt", "3"), ZipItem::file("ro.txt", "4"), ZipItem::file("rw.txt", "5"),
            ZipItem::file("2100.txt", "6"), ZipItem::file("old-unix-2040.txt", "7") };
        c.items[0].infoZipUnixTime = 1600000000;
        // both.txt carries both fields, and the expected time is the extended timestamp's.
        c.items[1].infoZipUnixTime = 1600000000;
        c.items[1].unixTime = 1500000000; // the newer field wins
        c.items[2].unixMode = 0;
        c.items[2].ntfsTime = true;
        c.items[2].ntfsUnixTime = -315619200; // 1960-01-01
        c.items[3].unixMode = 0;
        // Made on DOS with the read-only attribute: expected 0444. rw.txt, without it, gets 0644
        // after the umask.
        c.items[3].dosReadOnly = true;
        c.items[4].unixMode = 0;
        // after January 2038 the Unix fields are written as unsigned counts; the DOS date says which
        c.items[5].unixTime = 4102444800; // 2100-01-01
        // A DOS year of 2099 tells the reader that the 32-bit field is past 2038 and must be read
        // unsigned.
        c.items[5].dosYear = 2099;
        c.items[6].infoZipUnixTime = 2222222222; // 2040-06-02
        // The same rule for the older Info-ZIP field.
        c.items[6].dosYear = 2040;
        // 2100.txt and old-unix-2040.txt appear only in mtimes, which still requires them to
        // exist.
        c.files = { { "old-unix.txt", "1" }, { "both.txt", "2" }, { "ntfs-1960.txt", "3" }, { "ro.txt", "4" } };
        c.mtimes = { { "old-unix.txt", 1600000000 }, { "both.txt", 1500000000 }, { "ntfs-1960.txt", -315619200 },
            { "2100.txt", 4102444800 }, { "old-unix-2040.txt", 2222222222 } };
        c.modes = { { "ro.txt", 0444 }, { "rw.txt", 0644 } };
        row("Info-ZIP Unix times, after 2038 too, NTFS times before 1970, the DOS read-only attribute", c);
    }
    {
        Case c;
        // No archive file is written for this setup, and dest is still made so destEmpty can be
        // checked.
        c.setup = Setup::MissingArchive;
        c.exitCode = 3;
        c.destEmpty = true;
        c.stderrHas = "Cannot find the archive";
        row("missing archive", c);
    }
    {
        Case c;
        c.setup = Setup::ArchiveIsFolder;
        c.exitCode = 3;
        c.destEmpty = true;
        c.stderrHas = "is a folder, not an archive";
        row("folder given as the archive", c);
    }
    {
        Case c;
        // Plain text as the archive gives exit 3, with a message different from the named kinds in
        // otherFileKinds.
        c.rawArchive = "This is a text file, not an archive.\n";
        c.exitCode = 3;
        c.destEmpty = true;
        c.stderrHas = "it is not a zip archive";
        row("not a zip archive", c);
    }
    {
        Case c;
        // dest is never made: the program must refuse with exit 4 instead of creating it.
        c.setup = Setup::DestToMake;
        c.items = { ZipItem::file("a.txt", "made") };
        c.exitCode = 4;
        c.stderrHas = "does not exist";
        c.absent = { "dest" };
        row("missing destination folder: nothing made", c);
    }
    {
        Case c;
        c.setup = Setup::DestParentMissing;
        c.items = { ZipItem::file("a.txt", "x") };
        c.exitCode = 4;
        c.stderrHas = "does not exist";
        c.absent = { "none" };
        row("destination whose parent is missing", c);
    }
    {
        Case c;
        c.setup = Setup::DestIsFile;
        c.items = { ZipItem::file("a.txt", "x") };
        c.exitCode = 4;
        c.stderrHas = "is not a folder";
        row("destination that is a file", c);
    }
}

void tst_pkunzip::contract()
{
    QFETCH(Case, c);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Canonical, so absolute names and link targets built from root contain no links of their own.
    const QString root = QDir(tmp.path()).canonicalPath();
    // Made for every row, and required to be empty at the end.
    QDir(root).mkpath(QStringLiteral("outside"));
    QString archive = root + QStringLiteral("/archive.zip");
    QString dest = root + QStringLiteral("/dest");
    QStringList args;
    QString home;

    switch (c.setup) {
    case Setup::DosShortPaths:
    case Setup::DosLongPaths:
        home = root;
        QVERIFY(QDir(root).mkpath(QStringLiteral("My Downloads")));
        QVERIFY(QDir(root).mkpath(QStringLiteral("Program Files/Tools")));
        // The long names with blanks are the real paths that the DOS arguments below must reach.
        archive = root + QStringLiteral("/My Downloads/Tools Archive.zip");
        dest = root + QStringLiteral("/Program Files/Tools");
        break;
    case Setup::DestParentMissing:
        dest = root + QStringLiteral("/none/dest");
        break;
    case Setup::DestToMake:
        break;
    // An empty file takes the name dest.
    case Setup::DestIsFile: {
        QFile f(dest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        break;
    }
    // Covers Plain, ExistingFile, LinkInDest, MissingArchive and ArchiveIsFolder.
    default:
        QVERIFY(QDir(root).mkpath(QStringLiteral("dest")));
        break;
    }

    QByteArray bytes = c.rawArchive;
    // @ROOT@ is replaced in names and in data, which holds link targets, so absolute-path rows aim
    // at this run's ROOT/outside.
    if (bytes.isEmpty()) {
        QList<ZipItem> items = c.items;
        for (ZipItem &it : items) {
            it.name.replace("@ROOT@", root.toUtf8());
            it.data.replace("@ROOT@", root.toUtf8());
        }
        bytes = buildZip(items, c.options);
    }
    if (c.setup == Setup::ArchiveIsFolder) {
        // A folder named archive.zip stands where the archive should be.
        QVERIFY(QDir(root).mkpath(QStringLiteral("archive.zip")));
    } else if (c.setup != Setup::MissingArchive) {
        QFile f(archive);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }
    // Written after dest exists, before the run.
    if (c.setup == Setup::ExistingFile) {
        QFile f(dest + QStringLiteral("/a.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // Made before the run, so it is a link the archive did not create.
    if (c.setup == Setup::LinkInDest)
        QVERIFY(QFile::link(root + QStringLiteral("/outside"), dest + QStringLiteral("/pre")));

    if (c.setup == Setup::DosShortPaths)
        args = { QStringLiteral("C:\\MYDOWN~1\\TOOLSA~1.ZIP"), QStringLiteral("C:\\PROGRA~1\\TOOLS") };
    else if (c.setup == Setup::DosLongPaths)
        args = { QStringLiteral("C:\\My Downloads\\Tools Archive.zip"),
            QStringLiteral("C:\\Program Files\\Tools") };
    else
        args = { archive, dest };

    PkunzipSetup setup;
    // Only the DOS rows set HOME, making C: resolve to ROOT.
    if (!home.isEmpty())
        setup.env.insert(QStringLiteral("HOME"), home);
    const PkunzipRun r = runPkunzip(args, setup);
    const QByteArray diagnostics = r.diagnostics();
    // On any mismatch the message shows the exit code and both outputs.
    QVERIFY2(r.exitCode == c.exitCode, diagnostics.constData());
    if (!c.stderrHas.isEmpty())
        QVERIFY2(r.err.contains(c.stderrHas), diagnostics.constData());
    for (const QString &part : c.stderrHasAll)
        QVERIFY2(r.err.contains(part), diagnostics.constData());
    if (!c.stdoutHas.isEmpty())
        QVERIFY2(r.out.contains(c.stdoutHas), diagnostics.constData());
    // A fully successful run must print nothing on stderr.
    if (c.exitCode == 0)
        QVERIFY2(r.err.isEmpty(), diagnostics.constData());

    for (auto it = c.files.cbegin(); it != c.files.cend(); ++it) {
        // Keys are relative to dest, and a file that cannot be opened reports its key together
        // with the run's output.
        QFile f(dest + QLatin1Char('/') + it.key());
        QVERIFY2(f.open(QIODevice::ReadOnly),
            qPrintable(it.key() + QLatin1Char('\n') + QString::fromLocal8Bit(diagnostics)));
        QCOMPARE(f.readAll(), it.value());
    }
    for (const QString &path : c.absent) {
        struct stat st;
        // lstat must fail, so neither a file nor a dangling link may stand at the path.
        QVERIFY2(::lstat(QFile::encodeName(root + QLatin1Char('/') + path).constData(), &st) != 0,
            qPrintable(path));
    }
    for (auto it = c.mtimes.cbegin(); it != c.mtimes.cend(); ++it) {
        struct stat st;
        QVERIFY2(::lstat(QFile::encodeName(dest + QLatin1Char('/') + it.key()).constData(), &st) == 0,
            qPrintable(it.key()));
        // st_mtime is compared in whole seconds, so sub-second parts do not matter.
        QCOMPARE(qint64(st.st_mtime), it.value());
    }
    for (auto it = c.modes.cbegin(); it != c.modes.cend(); ++it) {
        struct stat st;
        QVERIFY2(::lstat(QFile::encodeName(dest + QLatin1Char('/') + it.key()).constData(), &st) == 0,
            qPrintable(it.key()));
        // The mask keeps setuid, setgid and sticky, so any of them left set fails the comparison.
        QCOMPARE(int(st.st_mode & 07777), it.value());
    }
    for (auto it = c.links.cbegin(); it != c.links.cend(); ++it) {
        const QString path = dest + QLatin1Char('/') + it.key();
        QVERIFY2(QFileInfo(path).isSymLink(), qPrintable(it.key()));
        char buf[4096];
        // readlink writes no terminating NUL, and the comparison uses exactly n bytes.
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
        QCOMPARE(QByteArray(buf, int(n)), it.value());
    }

    // Whatever happened: nothing outside the destination, and no half-written or temporary file left.
    QVERIFY2(QDir(root + QStringLiteral("/outside"))
                 .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        "something was written outside the destination");
    // Skipped for setups where dest is missing or is a file.
    if (c.destEmpty && QFileInfo(dest).isDir())
        QVERIFY2(QDir(dest).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            "the destination was written to");
    // Files named .pkunzip-... are treated as the program's leftovers, so none may remain anywhere
    // below dest.
    if (QFileInfo(dest).isDir()) {
        QDirIterator it(dest, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            QVERIFY2(!QFileInfo(p).fileName().startsWith(QLatin1String(".pkunzip-")), qPrintable(p));
        }
    }
}

void tst_pkunzip::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outHas");
    QTest::addColumn<QString>("errHas");
    // The help text must spell out exit status 0. commandLine then checks that codes 0 to 7 each
    // have a line.
    QTest::newRow("--help explains usage and every exit status")
        << QStringList { QStringLiteral("--help") } << 0
        << QStringLiteral("Exit status:\n  0  every entry was expanded") << QString();
    // With no arguments the program exits 2 and names both missing arguments.
    QTest::newRow("no archive") << QStringList {} << 2 << QString() << QStringLiteral("no archive and no destination folder");
    QTest::newRow("too many arguments")
        << QStringList { QStringLiteral("a.zip"), QStringLiteral("b"), QStringLiteral("c") } << 2 << QString()
        << QStringLiteral("too many arguments");
    QTest::newRow("unknown option") << QStringList { QStringLiteral("-x"), QStringLiteral("a.zip") } << 2
                                    << QString() << QStringLiteral("unknown option -x");
    // The short form takes its password as the next argument, the long form after "=". Both must
    // be refused, and the tag includes the form so each row is unique.
    for (const char *given : { "-P", "--password=secret" })
        QTest::newRow(qPrintable(QStringLiteral("password on the command line (%1) refused").arg(QLatin1String(given))))
            << QStringList { QLatin1String(given), QStringLiteral("secret"), QStringLiteral("a.zip") } << 2
            << QString() << QStringLiteral("a password is never taken from the command line");
    QTest::newRow("unknown long option")
        << QStringList { QStringLiteral("--frobnicate"), QStringLiteral("a.zip") } << 2 << QString()
        << QStringLiteral("unknown option --frobnicate");
    // Short options combined in one argument must be split, so -on is refused as -o with -n.
    QTest::newRow("-o and -n together") << QStringList { QStringLiteral("-on"), QStringLiteral("a.zip") } << 2
                                        << QString() << QStringLiteral("exclude each other");
    QTest::newRow("-l with a destination")
        << QStringList { QStringLiteral("-l"), QStringLiteral("a.zip"), QStringLiteral("d") } << 2
        << QString() << QStringLiteral("take the archive alone");
    // --into-new-folder picks its own folder, so a destination given with it is refused.
    QTest::newRow("--into-new-folder with a destination")
        << QStringList { QStringLiteral("--into-new-folder"), QStringLiteral("a.zip"), QStringLiteral("d") }
        << 2 << QString() << QStringLiteral("give the archive alone");
    // Only the prefix of the version line is fixed.
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << 0
                               << QStringLiteral("pkunzip.exe (Kestrola) ") << QString();
}

void tst_pkunzip::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, outHas);
    QFETCH(QString, errHas);
    const PkunzipRun r = runPkunzip(args);
    QCOMPARE(r.exitCode, exitCode);
    // Rows with no expectation pass QString(), and an empty string is always contained.
    QVERIFY2(r.out.contains(outHas), qPrintable(r.out));
    QVERIFY2(r.err.contains(errHas), qPrintable(r.err));
    // Each code must appear as its own indented line, so each exit status is explained.
    if (args.contains(QStringLiteral("--help"))) {
        for (int code = 0; code <= 7; ++code)
            QVERIFY2(r.out.contains(QStringLiteral("\n  %1  ").arg(code)), qPrintable(QString::number(code)));
    }
}

void tst_pkunzip::otherFileKinds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // Pads head with zero bytes up to size, so each sample looks like a file of that length.
    const auto padded = [](QByteArray head, int size) {
        head.append(QByteArray(size - head.size(), '\0'));
        return head;
    };
    // tar, 7z, rar, cpio, disc images and compressed files are expanded: see tst_pkunzipother
    QTest::newRow("cab") << padded(QByteArray("MSCF\0\0\0\0", 8), 64)
                         << QStringLiteral("This is a Windows cabinet file (.cab), not a .zip");
    // Leading whitespace comes before the doctype, so detection must not rely on the first byte.
    QTest::newRow("web page") << QByteArray("\n  <!DOCTYPE html>\n<html><body>Not found</body></html>\n")
                              << QStringLiteral(
                                     "This is a web page, not an archive: the download probably failed");
    QTest::newRow("web page in XHTML")
        << QByteArray("<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"></html>")
        << QStringLiteral("This is a web page, not an archive");
    // A file of 0 bytes gets its own message.
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("This file is empty (0 bytes)");
    QTest::newRow("Debian package") << padded(QByteArray("!<arch>\ndebian-binary   "), 128)
                                    << QStringLiteral("This is a Debian package (.deb)");
    // The literal is split so that \x7f ends before E, which would otherwise be read as a further
    // hex digit.
    QTest::newRow("program") << padded(QByteArray("\x7f" "ELF\x02\x01\x01"), 128)
                             << QStringLiteral("This is a program");
    QTest::newRow("picture") << padded(QByteArray("\x89PNG\r\n\x1a\n"), 128)
                             << QStringLiteral("This is a picture, not an archive");
    QTest::newRow("PDF") << padded(QByteArray("%PDF-1.7\n"), 128) << QStringLiteral("This is a PDF document");
}

void tst_pkunzip::otherFileKinds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    const QString archive = tmp.path() + QStringLiteral("/download.zip");
    QFile f(archive);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("dest")));
    const QString dest = tmp.path() + QStringLiteral("/dest");
    // Expanding, testing and listing must all stop with exit 7, the same wording naming the file,
    // and no claim that the file is damaged.
    for (const QStringList &args : { QStringList { archive, dest },
             QStringList { QStringLiteral("-t"), archive }, QStringList { QStringLiteral("-l"), archive } }) {
        const PkunzipRun r = runPkunzip(args);
        QCOMPARE(r.exitCode, 7);
        QVERIFY2(r.err.contains(QStringLiteral("pkunzip.exe: \"%1\": %2").arg(archive, message)),
            qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("damaged")), qPrintable(r.err));
    }
    // dest stays empty after all three runs.
    QVERIFY(QDir(dest).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

namespace {

// One row of options(). Paths in before, after and absent start at ROOT.
struct OptionCase {
    QStringList args; // @ARCHIVE@ and @DEST@ stand for ROOT/archive.zip and ROOT/dest
    QList<ZipItem> items;
    QMap<QString, QByteArray> before; // below ROOT: files made first (a name ending in "/" is a folder)
    int exitCode = 0;
    // outLacks lists strings stdout must not contain, used for the quiet options.
    QStringList outHas, errHas, outLacks;
    QMap<QString, QByteArray> after; // below ROOT: must exist with these contents (a name ending in "/": a folder)
    QStringList absent; // below ROOT
};

} // namespace

// Needed so OptionCase can be a QTest data column.
Q_DECLARE_METATYPE(OptionCase)

void tst_pkunzip::options_data()
{
    QTest::addColumn<OptionCase>("c");
    const QString A = QStringLiteral("@ARCHIVE@"), D = QStringLiteral("@DEST@");
    // A folder, a 1000-byte deflated file with a timestamp, a 12-byte encrypted file and a stored
    // file. Several listing rows check them.
    QList<ZipItem> listed
        = { ZipItem::folder("docs/"), ZipItem::file("docs/read me.txt", QByteArray(1000, 'r')),
              ZipItem::file("secret.bin", "xxxxxxxxxxxx"), ZipItem::file("plain.txt", "plain") };
    // 1600000000 is 2020-09-13 12:26:40 UTC, listed as 2020-09-13 12:26 because runPkunzip sets
    // TZ=UTC.
    listed[1].unixTime = 1600000000;
    listed[2].encrypted = true;
    listed[3].deflate = false;
    QList<ZipItem> bad
        = { ZipItem::file("good.txt", "good"), ZipItem::file("bad.txt", QByteArray(5000, 'b')) };
    bad[1].badCrc = true;
    const QList<ZipItem> two = { ZipItem::file("a.txt", "new a"), ZipItem::file("b.txt", "new b") };
    const QList<ZipItem> oneTop = { ZipItem::folder("tool-1.0/"), ZipItem::file("tool-1.0/README", "r"),
        ZipItem::file("tool-1.0/src/main.c", "int main;") };
    const QList<ZipItem> loose = { ZipItem::file("README", "r"), ZipItem::file("src/main.c", "int main;") };

    {
        OptionCase c;
        c.args = { QStringLiteral("-l"), A };
        c.items = listed;
        // The total 1017 is 0 + 1000 + 12 + 5, the expanded sizes of the four entries, and the
        // encrypted one is marked with an asterisk.
        c.outHas = { QStringLiteral("        Size        Packed  Method     Date       Time   *  Name"),
            QStringLiteral("           0             0  Stored"), QStringLiteral("        1000  "),
            QStringLiteral("  Deflate    2020-09-13 12:26     docs/read me.txt"),
            QStringLiteral("  *  secret.bin"),
            QStringLiteral("           5             5  Stored     2021-03-04 05:06     plain.txt"),
            QStringLiteral("        1017  "), QStringLiteral("4 entries, 1 encrypted (*)") };
        // Run from ROOT, so dest and docs being absent shows the listing wrote nothing there.
        c.absent = { QStringLiteral("dest"), QStringLiteral("docs") };
        QTest::newRow("-l lists every entry with a total, writes nothing") << c;
    }
    {
        OptionCase c;
        c.args = { QStringLiteral("-t"), A };
        // A 6 MiB entry makes the test read a large deflate stream, and the summary must count all
        // 3 entries as sound.
        c.items = { ZipItem::file("a.txt", "alpha"), ZipItem::file("big.bin", QByteArray(6 << 20, 'z')),
            ZipItem::file("s.txt", "stored") };
        c.items[2].deflate = false;
        c.outHas = { QStringLiteral("  OK: big.bin"), QStringLiteral("3 files tested and sound in ") };
        // Testing must not write the entries, into the working folder or anywhere else.
        c.absent = { QStringLiteral("a.txt"), QStringLiteral("big.bin"), QStringLiteral("dest") };
        QTest::newRow("-t tests a sound archive") << c;
    }
    {
        OptionCase c;
        c.args = { QStringLiteral("--test"), A };
        c.items = bad;
        c.exitCode = 1;
        c.outHas = { QStringLiteral("1 file tested and sound, 1 damaged") };
        // The damaged entry is reported on stderr, and exit 1 still follows.
        c.errHas = { QStringLiteral("\"bad.txt\" failed the test: its data is damaged (checksum mismatch). ") };
        c.absent = { QStringLiteral("good.txt"), QStringLiteral("bad.txt") };
        QTest::newRow("-t finds a damaged entry, writes nothing") << c;
    }
    {
        // nothing is written, so names and types that expanding refuses are no reason to leave data unchecked
        OptionCase c;
        c.args = { QStringLiteral("-t"), A };
        c.items = { ZipItem::file("../up.txt", "up"), ZipItem::file("/abs.txt", "abs"),
            ZipItem::file("C:\\drive.txt", "drive"), ZipItem::file("dev", ""), ZipItem::file("../bad.txt", "bad") };
        c.items[3].unixMode = 060644;
        c.items[3].deflate = false;
        c.items[4].badCrc = true;
        c.exitCode = 1;
        c.outHas = { QStringLiteral("  OK: ../up.txt"), QStringLiteral("4 files tested and sound, 1 damaged in ") };
        c.errHas = { QStringLiteral("\"../bad.txt\" failed the test: its data is damaged (checksum mismatch). ") };
        c.absent = { QStringLiteral("up.txt"), QStringLiteral("abs.txt"), QStringLiteral("dev") };
        QTest::newRow("-t checks the data of entries that expanding would refuse") << c;
    }
    {
        OptionCase c;
        // -o replaces the existing a.txt without a question and writes b.txt alongside.
        c.args = { QStringLiteral("-o"), A, D };
        c.items = two;
        c.before = { { QStringLiteral("dest/a.txt"), "old a" } };
        c.after = { { QStringLiteral("dest/a.txt"), "new a" }, { QStringLiteral("dest/b.txt"), "new b" } };
        c.outHas = { QStringLiteral("2 files expanded from") };
        QTest::newRow("-o replaces without asking") << c;
    }
    {
        OptionCase c;
        // Keeping a file under -n is not a problem, so the exit stays 0 and stderr stays empty.
        c.args = { QStringLiteral("-n"), A, D };
        c.items = two;
        c.before = { { QStringLiteral("dest/a.txt"), "old a" } };
        c.after = { { QStringLiteral("dest/a.txt"), "old a" }, { QStringLiteral("dest/b.txt"), "new b" } };
        c.outHas = { QStringLiteral("  kept: a.txt"), QStringLiteral("1 file expanded, 1 kept from") };
        QTest::newRow("-n keeps existing files, and that is no problem") << c;
    }
    {
        OptionCase c;
        c.args = { QStringLiteral("-n"), A, D };
        c.items = two;
        c.before = { { QStringLiteral("dest/a.txt"), "old a" }, { QStringLiteral("dest/b.txt"), "old b" } };
        c.after = { { QStringLiteral("dest/a.txt"), "old a" }, { QStringLiteral("dest/b.txt"), "old b" } };
        // The summary wording changes when nothing was expanded.
        c.outHas = { QStringLiteral("No file expanded; 2 kept from") };
        QTest::newRow("-n with every file kept") << c;
    }
    {
        OptionCase c;
        c.args = { QStringLiteral("-n"), A, D };
        // The pre-existing a.txt is kept for both of its entries. The run's own b.txt is replaced
        // by the later one, giving 2 expanded and 2 kept.
        c.items = { ZipItem::file("a.txt", "new a"), ZipItem::file("b.txt", "b"), ZipItem::file("a.txt", "newer a"),
            ZipItem::file("b.txt", "newer b") };
        c.before = { { QStringLiteral("dest/a.txt"), "old a" } };
        c.after = { { QStringLiteral("dest/a.txt"), "old a" }, { QStringLiteral("dest/b.txt"), "newer b" } };
        c.outHas = { QStringLiteral("2 files expanded, 2 kept from") };
        QTest::newRow("-n keeps what was there, a later entry replaces this run's own") << c;
    }
    {
        OptionCase c;
        c.args = { QStringLiteral("-q"), A, D };
        c.items = two;
        c.outHas = { QStringLiteral("2 files expanded from") };
        // The summary stays, and the per-file lines go.
        c.outLacks = { QStringLiteral("expanded: a.txt") };
        c.after = { { QStringLiteral("dest/a.txt"), "new a" } };
        QTest::newRow("-q: no line per file") << c;
    }
    {
        OptionCase c;
        // With the damaged entry, stdout must not mention "expanded" at all. The problem still
        // goes to stderr.
        c.args = { QStringLiteral("-qq"), A, D };
        c.items = bad;
        c.exitCode = 1;
        c.outLacks = { QStringLiteral("expanded") };
        c.errHas = { QStringLiteral("\"bad.txt\" was not expanded") };
        QTest::newRow("-qq: problems only") << c;
    }
    {
        OptionCase c;
        // The single top-level folder tool-1.0 goes straight beside the archive, so no folder
        // named after the archive is made. The summary names that folder.
        c.args = { QStringLiteral("--into-new-folder"), A };
        c.items = oneTop;
        c.after = { { QStringLiteral("tool-1.0/README"), "r" },
            { QStringLiteral("tool-1.0/src/main.c"), "int main;" } };
        c.absent = { QStringLiteral("archive") };
        c.outHas = { QStringLiteral("2 files expanded from"), QStringLiteral("/tool-1.0.\n") };
        QTest::newRow("--into-new-folder: one top-level folder goes beside the archive") << c;
    }
    {
        OptionCase c;
        c.args = { QStringLiteral("--into-new-folder"), A };
        // Several names at the top go into a folder named after the archive without .zip.
        c.items = loose;
        c.after = { { QStringLiteral("archive/README"), "r" },
            { QStringLiteral("archive/src/main.c"), "int main;" } };
        c.absent = { QStringLiteral("README") };
        QTest::newRow("--into-new-folder: several top-level names go into a new folder") << c;
    }
    {
        OptionCase c;
        c.args = { QStringLiteral("--into-new-folder"), A };
        c.items = loose;
        // archive/ is taken by a user's file and archive (2)/ by an empty folder, so the run goes
        // on to archive (3). Even an empty folder already there is never written into.
        c.before = { { QStringLiteral("archive/README"), "mine" }, { QStringLiteral("archive (2)/"), "" } };
        c.after
            = { { QStringLiteral("archive/README"), "mine" }, { QStringLiteral("archive (3)/README"), "r" } };
        c.absent = { QStringLiteral("archive/src"), QStringLiteral("archive (2)/README") };
        QTest::newRow("--into-new-folder: names taken are not mixed into") << c;
    }
    {
        OptionCase c;
        c.args = { QStringLiteral("--into-new-folder"), A };
        c.items = oneTop;
        // tool-1.0 already exists, so the archive's folder goes one level deeper under a new
        // archive/.
        c.before = { { QStringLiteral("tool-1.0/README"), "mine" } };
        c.after = { { QStringLiteral("tool-1.0/README"), "mine" },
            { QStringLiteral("archive/tool-1.0/README"), "r" } };
        c.absent = { QStringLiteral("tool-1.0/src") };
        QTest::newRow("--into-new-folder: a top-level folder that exists is not mixed into") << c;
    }
    {
        OptionCase c;
        c.args = { QStringLiteral("--into-new-folder"), A };
        // The only entry is refused, so the folder made for it is removed again, and the message
        // says so.
        c.items = { ZipItem::file("../evil.txt", "evil") };
        c.exitCode = 1;
        c.absent = { QStringLiteral("archive"), QStringLiteral("evil.txt") };
        c.errHas = { QStringLiteral("the folder made for the archive was left empty and was removed") };
        QTest::newRow("--into-new-folder: a folder left empty is removed") << c;
    }
    {
        // every entry in them skipped: the folders made for them go again, the deepest first; a folder
        // that was there before and one the archive names stay
        OptionCase c;
        // sub and sub/deeper go. keep existed before and stays. named is named by the archive and
        // stays, but named/in goes. mixed stays for good.txt while mixed/bad goes.
        c.args = { A, D };
        c.items = { ZipItem::file("ok.txt", "ok"), ZipItem::file("sub/deeper/a.bin", "damaged"),
            ZipItem::file("keep/x.txt", "damaged"), ZipItem::folder("named/"),
            ZipItem::file("named/in/y.txt", "damaged"), ZipItem::file("mixed/good.txt", "good"),
            ZipItem::file("mixed/bad/b.txt", "damaged") };
        for (int k : { 1, 2, 4, 6 })
            c.items[k].badCrc = true;
        c.before = { { QStringLiteral("dest/keep/"), "" } };
        c.exitCode = 1;
        c.after = { { QStringLiteral("dest/ok.txt"), "ok" }, { QStringLiteral("dest/keep/"), "" },
            { QStringLiteral("dest/named/"), "" }, { QStringLiteral("dest/mixed/good.txt"), "good" } };
        c.absent = { QStringLiteral("dest/sub"), QStringLiteral("dest/named/in"), QStringLiteral("dest/mixed/bad") };
        QTest::newRow("folders made and left empty are removed") << c;
    }
}

void tst_pkunzip::options()
{
    QFETCH(OptionCase, c);
    QTemporaryDir tmp;
    // Canonical, so the paths the program prints and writes to match the ones compared here.
    const QString root = QDir(tmp.path()).canonicalPath();
    {
        QFile f(root + QStringLiteral("/archive.zip"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The archive is closed at the end of this block, before the program opens it.
        f.write(buildZip(c.items));
    }
    for (auto it = c.before.cbegin(); it != c.before.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        // For a key ending in "/", the parent of the path is the folder itself. So the folder is
        // made here and the write below is skipped.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (it.key().endsWith(QLatin1Char('/')))
            continue;
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(it.value());
    }
    // dest is made only for rows that name it, so --into-new-folder and -l rows have no stray
    // dest.
    if (c.args.contains(QStringLiteral("@DEST@")))
        QVERIFY(QDir().mkpath(root + QStringLiteral("/dest")));
    QStringList args = c.args;
    args.replaceInStrings(QStringLiteral("@ARCHIVE@"), root + QStringLiteral("/archive.zip"));
    args.replaceInStrings(QStringLiteral("@DEST@"), root + QStringLiteral("/dest"));
    // run from the temporary folder, so that anything written by mistake shows there
    const PkunzipRun r = runPkunzip(args, { root, {} });
    const QString &out = r.out;
    const QString &err = r.err;
    const QByteArray diagnostics = r.diagnostics();
    // The exit code is checked first, with both outputs in the message.
    QVERIFY2(r.exitCode == c.exitCode, diagnostics.constData());
    for (const QString &s : c.outHas)
        QVERIFY2(out.contains(s), qPrintable(s + QLatin1Char('\n') + QString::fromLocal8Bit(diagnostics)));
    for (const QString &s : c.outLacks)
        QVERIFY2(!out.contains(s), qPrintable(s + QLatin1Char('\n') + QString::fromLocal8Bit(diagnostics)));
    for (const QString &s : c.errHas)
        QVERIFY2(err.contains(s), qPrintable(s + QLatin1Char('\n') + QString::fromLocal8Bit(diagnostics)));
    if (c.exitCode == 0)
        QVERIFY2(err.isEmpty(), diagnostics.constData());
    for (auto it = c.after.cbegin(); it != c.after.cend(); ++it) {
        // A key ending in "/" only needs a folder there, whatever it holds.
        if (it.key().endsWith(QLatin1Char('/'))) {
            QVERIFY2(QFileInfo(root + QLatin1Char('/') + it.key()).isDir(), qPrintable(it.key()));
            continue;
        }
        QFile f(root + QLatin1Char('/') + it.key());
        QVERIFY2(f.open(QIODevice::ReadOnly),
            qPrintable(it.key() + QLatin1Char('\n') + QString::fromLocal8Bit(diagnostics)));
        QCOMPARE(f.readAll(), it.value());
    }
    for (const QString &path : c.absent)
        QVERIFY2(!QFileInfo::exists(root + QLatin1Char('/') + path), qPrintable(path));
}

// Kestrola passes an empty argument for an archive or folder that has gone, which then disappears from
// the command line: whatever is left, the program must not pick a folder of its own (its working
// folder, the home folder) to expand into.
void tst_pkunzip::nothingWrittenWithoutAChosenFolder_data()
{
    QTest::addColumn<QStringList>("args"); // @ROOT@ is the temporary folder
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errHas");
    // One ordinary path alone is refused with exit 2, not expanded into the working folder.
    QTest::newRow("archive alone") << QStringList { QStringLiteral("@ROOT@/a.zip") } << 2
                                   << QStringLiteral("no destination folder was given");
    // A DOS path alone also gets exit 2, with a message pointing back to Kestrola.
    QTest::newRow("archive alone, as a DOS path") << QStringList { QStringLiteral("C:\\A.ZIP") } << 2
                                                  << QStringLiteral("Choose the destination folder again in Kestrola");
    // A lone argument that names a folder must not be taken for a destination with a missing
    // archive.
    QTest::newRow("archive removed: only the destination") << QStringList { QStringLiteral("C:\\OUT") } << 2
                                                           << QStringLiteral("only the folder \"C:\\OUT\" was given");
    QTest::newRow("archive removed, destination given")
        << QStringList { QStringLiteral("@ROOT@/gone.zip"), QStringLiteral("@ROOT@/out") } << 3
        << QStringLiteral("Cannot find the archive");
    // With KESTROLA_DRIVES removed and HOME set to ROOT, C:\A.ZIP reaches ROOT/a.zip. C:\GONE is
    // then missing, which gives exit 4.
    QTest::newRow("destination removed") << QStringList { QStringLiteral("C:\\A.ZIP"), QStringLiteral("C:\\GONE") }
                                         << 4 << QStringLiteral("does not exist");
    QTest::newRow("both removed") << QStringList {} << 2 << QStringLiteral("no archive and no destination folder");
    // The same folder given twice: the first is refused as a folder before the second is used.
    QTest::newRow("a folder as the archive") << QStringList { QStringLiteral("@ROOT@/out"), QStringLiteral("@ROOT@/out") }
                                             << 3 << QStringLiteral("is a folder, not an archive");
}

void tst_pkunzip::nothingWrittenWithoutAChosenFolder()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, errHas);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    // out and cwd exist so that any wrong expansion into them would show.
    QVERIFY(QDir(root).mkpath(QStringLiteral("out")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("cwd")));
    {
        QFile f(root + QStringLiteral("/a.zip"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // An archive holding a folder: an expansion anywhere would leave a Documents folder there.
        f.write(buildZip({ ZipItem::file("Documents/notes.txt", "from the archive") }));
    }
    for (QString &a : args)
        a.replace(QStringLiteral("@ROOT@"), root);

    // Runs from ROOT/cwd with HOME at ROOT. The empty value makes runPkunzip remove
    // KESTROLA_DRIVES.
    const PkunzipRun r = runPkunzip(args,
        { root + QStringLiteral("/cwd"), { { QStringLiteral("KESTROLA_DRIVES"), QString() }, { QStringLiteral("HOME"), root } } });
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(errHas), qPrintable(r.err));
    // nothing anywhere: not in the working folder, the home folder or the folder given
    for (const QString &folder : { QStringLiteral("cwd"), QStringLiteral("out"), QString() }) {
        const QStringList entries = QDir(root + QLatin1Char('/') + folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        const QStringList expected = folder.isEmpty() ? QStringList { QStringLiteral("a.zip"), QStringLiteral("cwd"), QStringLiteral("out") } : QStringList();
        QCOMPARE(entries, expected);
    }
}

// Started by Kestrola, the program takes Kestrola's drive letters from the environment, so a letter
// names the same volume in both, whatever else is mounted.
void tst_pkunzip::kestrolasDriveLetters()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    // Both card folders contain a blank, which the drive table below has to keep.
    for (const char *folder : { "home", "card one/DCIM", "card two/DCIM" })
        QVERIFY(QDir(root).mkpath(QString::fromLatin1(folder)));
    for (const char *card : { "card one", "card two" }) {
        QFile f(root + QLatin1Char('/') + QString::fromLatin1(card) + QStringLiteral("/DCIM/photos.zip"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each archive holds from.txt with the name of the card it lies on.
        f.write(buildZip({ ZipItem::file("from.txt", card) }));
    }
    // Kestrola gave "card two" the letter E: (say "card one" came later and took F:)
    const QByteArray table = "C,0," + QUrl::toPercentEncoding(root + QStringLiteral("/home"), "/") + " E,0,"
        + QUrl::toPercentEncoding(root + QStringLiteral("/card two"), "/") + " F,0,"
        + QUrl::toPercentEncoding(root + QStringLiteral("/card one"), "/") + " Z,0,/";
    // The table gives each entry as a letter, a field and the percent-encoded path, keeping "/" so
    // the blanks in the card names do not split entries. E: must resolve to card two and F: to
    // card one, and the upper-case PHOTOS.ZIP must still find photos.zip.
    const PkunzipRun r = runPkunzip({ QStringLiteral("E:\\DCIM\\PHOTOS.ZIP"), QStringLiteral("F:\\DCIM") },
        { QString(), { { QStringLiteral("KESTROLA_DRIVES"), QString::fromLatin1(table) } } });
    QVERIFY2(r.exitCode == 0, r.diagnostics().constData());
    QFile f(root + QStringLiteral("/card one/DCIM/from.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // "card two" in card one's folder shows that the letters came from the table, not from mount
    // order.
    QCOMPARE(f.readAll(), QByteArray("card two"));
}

void tst_pkunzip::readOnlyFileSystemNamed()
{
    // A read-only file system of its own, in a mount namespace of its own: needs root and unshare.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    // Without root or unshare there is no private mount namespace, so the test is skipped.
    if (::geteuid() != 0 || unshare.isEmpty())
        QSKIP("needs root and unshare to mount a read-only file system");
    QTemporaryDir tmp;
    const QString archive = tmp.path() + QStringLiteral("/a.zip");
    QFile f(archive);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(buildZip({ ZipItem::file("a.txt", "alpha") }));
    f.close();
    const QString dest = tmp.path() + QStringLiteral("/readonly");
    QVERIFY(QDir().mkdir(dest));
    QProcess p;
    // In the script, $0 is the program, $1 the archive and $2 the destination. A read-only tmpfs
    // is mounted over $2 only in the new namespace, and exec makes the program's exit status the
    // process's.
    p.start(unshare, { QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount -t tmpfs -o ro,size=1m none \"$2\" || exit 99; exec \"$0\" \"$1\" \"$2\""),
                         QStringLiteral(PKUNZIP_BIN), archive, dest });
    QVERIFY(p.waitForFinished(30000));
    // 99 comes only from the script's failed mount, so the skip is tied to mounting.
    if (p.exitCode() == 99)
        QSKIP("mounting is not allowed here");
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // A read-only destination gives exit 4 with a message naming the cause.
    QCOMPARE(p.exitCode(), 4);
    QVERIFY2(err.contains(QStringLiteral("the file system is read-only. Choose a destination on a disk you can "
                                         "write to.")),
        qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_pkunzip)
void tst_pkunzip::endedInTheMiddle_data()
{
    QTest::addColumn<int>("signal"); // sent to the program; 0: its display goes away instead
    QTest::addColumn<int>("exitCode");
    // Hangup and quit must both end with exit 6. A lost display ends with 1.
    QTest::newRow("the terminal closed") << int(SIGHUP) << 6;
    QTest::newRow("Ctrl+Backslash") << int(SIGQUIT) << 6;
    QTest::newRow("the display gone") << 0 << 1;
}

// Whatever ends the program in the middle of a large entry, its file is not left behind looking complete
// (it is made at its full size at once).
void tst_pkunzip::endedInTheMiddle()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QTemporaryDir root;
    const QString archive = root.path() + QStringLiteral("/archive.zip"), dest = root.path() + QStringLiteral("/dest");
    QFile f(archive);
    // 1 GiB of zeros deflates to about 6.8 MB, so the archive is small while expanding takes long
    // enough to be interrupted.
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(buildZip({ ZipItem::zeroFile("big.bin", quint64(1) << 30) })) > 0);
    f.close();
    QVERIFY(QDir().mkdir(dest));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // runPkunzip is not used because it forces the offscreen platform. Without a signal the
    // program must see the Xvfb display, and with a signal it is run with --no-window.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess display;
    if (signal == 0) {
        // a display of its own, which goes away once the program writes
        display.start(QStringLiteral("Xvfb"), { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24") });
        // Xvfb is started in every row but only used when signal is 0.
        QVERIFY2(display.waitForStarted(), "Xvfb is missing: scripts/install-deps.sh installs it");
        // -displayfd 1 makes Xvfb write its display number on stdout. This waits for that line or
        // for the server's exit.
        QTRY_VERIFY_WITH_TIMEOUT(display.canReadLine() || display.state() != QProcess::Running, 20000);
        const QByteArray number = display.readLine().trimmed();
        // An empty number means Xvfb ended without one, and its stderr is shown.
        QVERIFY2(!number.isEmpty(), display.readAllStandardError().constData());
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PKUNZIP_BIN),
        signal ? QStringList { QStringLiteral("--no-window"), archive, dest } : QStringList { archive, dest });
    QVERIFY(p.waitForStarted());
    // Waits until big.bin appears, meaning the program is writing the large entry, or until the
    // program has already ended.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dest + QStringLiteral("/big.bin")) || p.state() != QProcess::Running, 20000);
    if (signal)
        ::kill(pid_t(p.processId()), signal);
    else
        display.terminate();
    QVERIFY(p.waitForFinished(30000));
    display.waitForFinished();
    // The program must exit with a code rather than die from the signal or the lost display.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, p.readAllStandardError().constData());
    // The file was given its full size at once, so any leftover would look complete. Nothing may
    // remain below dest at all.
    QCOMPARE(filesBelow(dest), QStringList());
}

#include "tst_pkunzip.moc"
