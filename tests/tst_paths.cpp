// Native names and DOS paths: the lossless spelling of any name Linux allows, the way there and back
// through drive letters and short names, and drive letters that stay with their volume.
#include "platform/DirReader.h"
#include "platform/DriveTable.h"
#include "platform/NativeName.h"
#include "platform/ShortName.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// A random name of 1 to `most` bytes, made to hit what the spelling must get right: backslashes, bytes
// that are not UTF-8, control characters, dots, the private use characters the spelling itself uses,
// names shaped like short names.
QByteArray randomName(QRandomGenerator &rng, int most)
{
    static const QList<QByteArray> pieces = {
        "a", "Z", "7", ".", "..", " ", "~1", "\\", "\\\\", "\xff", "\xfe", "\x80", "\xc3", "\xc3\xa9",
        "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\x01", "\n", "\x1f", "\x7f", "\xef\xbf\xbd",
        "\xef\x81\x9c", "\xef\x9f\xbf", "\xef\x9e\x80", "\xef\x80\x81", "\xf0\x9f\x98\x80", "\xe6\x97\xa5",
        "READ", ".TXT", ".zip", "-", "_", "#",
    };
    QByteArray name;
    const int count = 1 + int(rng.bounded(8));
    for (int i = 0; i < count; ++i) {
        const QByteArray &p = pieces.at(int(rng.bounded(qsizetype(pieces.size()))));
        if (name.size() + p.size() > most)
            break;
        name += p;
    }
    if (name.isEmpty())
        name = "x";
    return name;
}

bool isFileName(const QByteArray &name)
{
    return name != "." && name != "..";
}

} // namespace

class tst_paths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { DriveTable::resetToSystem(); }

    void spellings_data();
    void spellings();
    void everyByteStringRoundTrips();
    void nativeAndDosPathsRoundTrip();
    void realFilesAreListedShortenedAndFoundAgain();
    void aliasesOfACrowdedFolderAreDistinct();

    void driveLettersStayWithTheirVolume();
    void aMountedVolumeAlwaysHasALetter();
    void vanishedVolumeNamesNothing_data();
    void vanishedVolumeNamesNothing();
    void tableHandedToChildren();
};

void tst_paths::spellings_data()
{
    QTest::addColumn<QByteArray>("native");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("Tools Archive.zip") << QStringLiteral("Tools Archive.zip");
    QTest::newRow("accents") << QByteArray("R\xc3\xa9sum\xc3\xa9.doc") << QStringLiteral("Résumé.doc");
    QTest::newRow("markup is text") << QByteArray("<b>bold.zip") << QStringLiteral("<b>bold.zip");
    QTest::newRow("backslash") << QByteArray("a\\b.zip") << QStringLiteral("a\uF05Cb.zip");
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe.zip") << QStringLiteral("\uF7FF\uF7FE.zip");
    QTest::newRow("replacement characters stay") << QByteArray("\xef\xbf\xbd.zip") << QStringLiteral("\uFFFD.zip");
    QTest::newRow("control character") << QByteArray("a\nb") << QStringLiteral("a\uF00Ab");
    QTest::newRow("a private use character of the spelling itself")
        << QByteArray("\xef\x81\x9c") << QStringLiteral("\uF7EF\uF781\uF79C");
}

void tst_paths::spellings()
{
    QFETCH(QByteArray, native);
    QFETCH(QString, shown);
    QCOMPARE(decodeNativeName(native), shown);
    QCOMPARE(encodeNativeName(shown), native);
}

void tst_paths::everyByteStringRoundTrips()
{
    QRandomGenerator rng(20261212);
    for (int i = 0; i < 20000; ++i) {
        QByteArray bytes;
        const int n = int(rng.bounded(12));
        for (int k = 0; k < n; ++k)
            bytes += char(1 + rng.bounded(255)); // any byte but NUL
        const QString text = decodeNativeName(bytes);
        QCOMPARE(encodeNativeName(text), bytes);
        QCOMPARE(decodeNativeName(encodeNativeName(text)), text);
    }
}

void tst_paths::nativeAndDosPathsRoundTrip()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString home = tmp.path() + QStringLiteral("/home");
    DriveTable::setDrives({ Drive { QLatin1Char('C'), home, QStringLiteral("home"), true, false, 0 },
                              Drive { QLatin1Char('Z'), QStringLiteral("/"), QString(), true, false, 0 } },
        home);
    const DriveTable &table = DriveTable::instance();
    QRandomGenerator rng(7);
    for (int i = 0; i < 3000; ++i) {
        QByteArray native = QFile::encodeName(i % 2 ? home : tmp.path());
        const int depth = 1 + int(rng.bounded(4));
        for (int d = 0; d < depth; ++d) {
            QByteArray name;
            do
                name = randomName(rng, 60);
            while (!isFileName(name));
            native += '/' + name;
        }
        const QString nativeText = decodeNativeName(native);
        const QString dos = table.toDos(nativeText);
        QVERIFY2(dos.startsWith(i % 2 ? QStringLiteral("C:\\") : QStringLiteral("Z:\\")), qPrintable(dos));
        const QString back = table.toNative(dos);
        QCOMPARE(encodeNativeName(back), native);
        QCOMPARE(table.toDos(back), dos);
    }
}

void tst_paths::realFilesAreListedShortenedAndFoundAgain()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString home = tmp.path();
    DriveTable::setDrives({ Drive { QLatin1Char('C'), home, QStringLiteral("home"), true, false, 0 } }, home);
    const QByteArray folder = QFile::encodeName(home) + "/odd";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);

    QRandomGenerator rng(42);
    QSet<QByteArray> made;
    for (int i = 0; i < 300; ++i) {
        const QByteArray name = randomName(rng, 40);
        if (!isFileName(name) || name.startsWith('.') || made.contains(name))
            continue; // the file list leaves hidden names out
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY2(fd >= 0, name.toHex().constData());
        ::close(fd);
        made.insert(name);
    }

    const FolderListing listing = readFolder(decodeNativeName(folder), QStringLiteral("*.*"), int(ListWhat::Files));
    QVERIFY(listing.ok);
    QSet<QByteArray> listed;
    QSet<QString> shortForms;
    for (const QString &shown : listing.files) {
        const QByteArray name = encodeNativeName(shown);
        listed.insert(name);
        const QString dos = QStringLiteral("C:\\odd\\") + shown;
        QCOMPARE(encodeNativeName(resolveDosPath(dos)), folder + '/' + name);
        const QString shortPath = shortPathName(dos);
        QVERIFY2(shortPath.startsWith(QStringLiteral("C:\\ODD\\")), qPrintable(shortPath));
        QCOMPARE(encodeNativeName(resolveDosPath(shortPath)), folder + '/' + name);
        shortForms.insert(shortPath);
    }
    QCOMPARE(listed, made);
    QCOMPARE(shortForms.size(), listing.files.size());
}

// Names that share stems and extensions in every way the numbering distinguishes, real short names
// among them: each alias is a valid short name, none is given twice, and each leads back to its file.
void tst_paths::aliasesOfACrowdedFolderAreDistinct()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    DriveTable::setDrives({ Drive { QLatin1Char('C'), tmp.path(), QStringLiteral("home"), true, false, 0 } }, tmp.path());
    static const char *const stems[] = { "photograph", "photography", "photo", "Photo", "PHOTOG~1", "photo~10",
        "ph", "p h o t o", "phot\xc3\xb6", "PHOTO~11", "q", "Q~1" };
    static const char *const exts[] = { ".jpeg", ".JPE", ".jpe", "", ".j", ".jp eg", ".tar.gz" };
    QRandomGenerator rng(3);
    QStringList names;
    for (int i = 0; i < 400; ++i) {
        QByteArray name = QByteArray(stems[rng.bounded(int(std::size(stems)))]);
        if (rng.bounded(3))
            name += ' ' + QByteArray::number(rng.bounded(60));
        name += exts[rng.bounded(int(std::size(exts)))];
        if (QFile::exists(QFile::decodeName(QFile::encodeName(tmp.path()) + '/' + name)))
            continue;
        QFile f(tmp.path() + QLatin1Char('/') + QString::fromUtf8(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        names << QString::fromUtf8(name);
    }
    QHash<QString, QString> owner;
    for (const QString &name : std::as_const(names)) {
        const QString alias = shortAlias(tmp.path(), name);
        QVERIFY2(!alias.isEmpty(), qPrintable(name));
        QVERIFY2(!owner.contains(alias.toUpper()), qPrintable(name + QStringLiteral(" and ") + owner.value(alias.toUpper())
                                                           + QStringLiteral(" share ") + alias));
        owner.insert(alias.toUpper(), name);
        QCOMPARE(resolveDosPath(QStringLiteral("C:\\") + alias), tmp.path() + QLatin1Char('/') + name);
    }
}

void tst_paths::driveLettersStayWithTheirVolume()
{
    const QList<Drive> start = DriveTable::assignLetters(
        { Drive { QLatin1Char('C'), QStringLiteral("/home/me"), QStringLiteral("home"), true, false, 0 },
            Drive { QLatin1Char('Z'), QStringLiteral("/"), QString(), true, false, 0 } },
        { Volume { QStringLiteral("/media/me/CARD-B"), QStringLiteral("CARD-B"), 11 },
            Volume { QStringLiteral("/mnt/dvd"), QString(), 0 } });
    const auto letters = [](const QList<Drive> &drives) {
        QStringList out;
        for (const Drive &d : drives)
            out << QStringLiteral("%1=%2%3").arg(d.letter, d.root, d.notReady ? QStringLiteral(" (not ready)") : QString());
        return out.join(QLatin1Char(' '));
    };
    QCOMPARE(letters(start), QStringLiteral("C=/home/me D=/media/me/CARD-B E=/mnt/dvd (not ready) Z=/"));

    // a card whose mount point sorts first is plugged in while D: is browsed: it does not take D:
    const QList<Drive> second = DriveTable::assignLetters(start,
        { Volume { QStringLiteral("/media/me/CARD-A"), QStringLiteral("CARD-A"), 12 },
            Volume { QStringLiteral("/media/me/CARD-B"), QStringLiteral("CARD-B"), 11 },
            Volume { QStringLiteral("/mnt/dvd"), QString(), 0 } });
    QCOMPARE(letters(second),
        QStringLiteral("C=/home/me D=/media/me/CARD-B E=/mnt/dvd (not ready) F=/media/me/CARD-A Z=/"));

    // D:'s card is pulled, another one appears: D: waits for its own card, the newcomer takes G:
    const QList<Drive> third = DriveTable::assignLetters(second,
        { Volume { QStringLiteral("/media/me/CARD-A"), QStringLiteral("CARD-A"), 12 },
            Volume { QStringLiteral("/media/me/CARD-C"), QStringLiteral("CARD-C"), 13 },
            Volume { QStringLiteral("/mnt/dvd"), QStringLiteral("DVD"), 14 } });
    QCOMPARE(letters(third), QStringLiteral("C=/home/me D=/media/me/CARD-B (not ready) E=/mnt/dvd F=/media/me/CARD-A "
                                            "G=/media/me/CARD-C Z=/"));

    // another card mounted where D:'s was is another volume: it does not take D:; D:'s own card does
    const QList<Drive> fourth = DriveTable::assignLetters(third,
        { Volume { QStringLiteral("/media/me/CARD-B"), QStringLiteral("CARD-B"), 21 } });
    QVERIFY(letters(fourth).startsWith(QStringLiteral("C=/home/me D=/media/me/CARD-B (not ready) ")));
    QVERIFY(letters(fourth).contains(QStringLiteral("H=/media/me/CARD-B ")));
    const QList<Drive> fifth = DriveTable::assignLetters(third,
        { Volume { QStringLiteral("/media/me/CARD-B"), QStringLiteral("CARD-B"), 11 } });
    QVERIFY(letters(fifth).startsWith(QStringLiteral("C=/home/me D=/media/me/CARD-B E=")));
}

// Letters D: to Y: are 22: when all are taken, by volumes mounted now and by volumes that have gone, a
// newly mounted volume takes the letter of the volume that went longest ago, never that of one still there.
void tst_paths::aMountedVolumeAlwaysHasALetter()
{
    const auto card = [](int n) {
        const QString name = QStringLiteral("CARD%1").arg(n, 2, 10, QLatin1Char('0'));
        return Volume { QStringLiteral("/media/me/") + name, name, quint64(100 + n) };
    };
    // the letter of a volume mounted now, or '-' when it has none
    const auto letterOf = [](const QList<Drive> &drives, const Volume &v) {
        for (const Drive &d : drives) {
            if (d.root == v.root && d.device == v.device && !d.notReady)
                return d.letter;
        }
        return QChar(u'-');
    };
    QList<Volume> mounted;
    for (int n = 0; n < 22; ++n)
        mounted << card(n);
    QList<Drive> drives = DriveTable::assignLetters(
        { Drive { QLatin1Char('C'), QStringLiteral("/home/me"), QStringLiteral("home"), true, false, 0 },
            Drive { QLatin1Char('Z'), QStringLiteral("/"), QString(), true, false, 0 } },
        mounted);
    QCOMPARE(letterOf(drives, card(0)), QChar(u'D'));
    QCOMPARE(letterOf(drives, card(21)), QChar(u'Y'));

    // three cards are pulled, one after the other: I:'s, then F:'s, then M:'s
    for (int n : { 5, 2, 9 }) {
        mounted.removeIf([&](const Volume &v) { return v.root == card(n).root; });
        drives = DriveTable::assignLetters(drives, mounted);
    }
    // two new cards take the letters of the first two that went
    mounted << card(22);
    drives = DriveTable::assignLetters(drives, mounted);
    QCOMPARE(letterOf(drives, card(22)), QChar(u'I'));
    mounted << card(23);
    drives = DriveTable::assignLetters(drives, mounted);
    QCOMPARE(letterOf(drives, card(23)), QChar(u'F'));
    // the card that went last still finds its letter waiting
    mounted << card(9);
    drives = DriveTable::assignLetters(drives, mounted);
    QCOMPARE(letterOf(drives, card(9)), QChar(u'M'));
    for (const Volume &v : std::as_const(mounted))
        QVERIFY2(letterOf(drives, v) != QChar(u'-'), qPrintable(v.root));
    // every letter is held by a volume mounted now: one more has none, and none of them loses its own
    const QList<Drive> full = DriveTable::assignLetters(drives, QList<Volume>(mounted) << card(24));
    QCOMPARE(letterOf(full, card(24)), QChar(u'-'));
    for (const Volume &v : std::as_const(mounted))
        QCOMPARE(letterOf(full, v), letterOf(drives, v));
}

// A letter whose volume has gone names nothing, even when the folder of its mount point is still there
// (or another volume is mounted on it): no command then acts on a file the list never showed, and a
// file of the volume there now is named with that volume's own letter, whichever letter comes first.
void tst_paths::vanishedVolumeNamesNothing_data()
{
    QTest::addColumn<QChar>("here");    // the letter of the volume mounted now
    QTest::addColumn<QChar>("gone");    // the letter of the one that was there before
    QTest::addColumn<bool>("notReady"); // the gone one is marked so (after a rescan), or only its device differs

    QTest::newRow("gone after, before a rescan") << QChar(u'D') << QChar(u'E') << false;
    QTest::newRow("gone first, before a rescan") << QChar(u'E') << QChar(u'D') << false;
    QTest::newRow("gone first, not ready") << QChar(u'E') << QChar(u'D') << true;
}

void tst_paths::vanishedVolumeNamesNothing()
{
    QFETCH(QChar, here);
    QFETCH(QChar, gone);
    QFETCH(bool, notReady);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("card/DCIM")));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(tmp.path()).constData(), &st) == 0);
    const QString card = tmp.path() + QStringLiteral("/card");
    QList<Drive> drives = { Drive { QLatin1Char('C'), tmp.path(), QStringLiteral("home"), true, false, 0 },
        Drive { here, card, QStringLiteral("card"), true, false, quint64(st.st_dev) },
        Drive { gone, card, QStringLiteral("card"), true, notReady, quint64(st.st_dev) + 1 } };
    std::sort(drives.begin(), drives.end(), [](const Drive &a, const Drive &b) { return a.letter < b.letter; });
    DriveTable::setDrives(drives, tmp.path());
    const DriveTable &table = DriveTable::instance();
    const QString onHere = QString(here) + QStringLiteral(":\\DCIM");
    QCOMPARE(table.toNative(onHere), card + QStringLiteral("/DCIM"));
    QVERIFY(table.isReady(here));
    QCOMPARE(table.toNative(QString(gone) + QStringLiteral(":\\DCIM")), QString());
    QVERIFY(!table.isReady(gone));
    QCOMPARE(resolveDosPath(QString(gone) + QStringLiteral(":\\DCIM")), QString());
    QCOMPARE(table.toDos(card + QStringLiteral("/DCIM")), onHere);
    QCOMPARE(shortPathName(card + QStringLiteral("/DCIM")), onHere);
}

void tst_paths::tableHandedToChildren()
{
    const QList<Drive> drives = {
        Drive { QLatin1Char('C'), QStringLiteral("/home/me"), QStringLiteral("home"), true, false, 0 },
        Drive { QLatin1Char('D'), QStringLiteral("/media/me/My Card, 2"), QStringLiteral("x"), true, false, 2065 },
        Drive { QLatin1Char('E'), decodeNativeName(QByteArray("/mnt/\xff\\odd%")), QString(), true, true, 0 },
        Drive { QLatin1Char('Z'), QStringLiteral("/"), QString(), true, false, 0 },
    };
    DriveTable::setDrives(drives, QStringLiteral("/home/me"));
    const QByteArray text = DriveTable::instance().serialize();
    QVERIFY2(!text.contains('\n') && text.count(' ') == 3, text.constData());
    const QList<Drive> back = DriveTable::deserialize(text);
    QCOMPARE(back.size(), drives.size());
    for (qsizetype i = 0; i < drives.size(); ++i) {
        QCOMPARE(back.at(i).letter, drives.at(i).letter);
        QCOMPARE(back.at(i).root, drives.at(i).root);
        QCOMPARE(back.at(i).notReady, drives.at(i).notReady);
        QCOMPARE(back.at(i).device, drives.at(i).device);
    }
    for (const char *bad : { "", "C", "C,0", "c,0,/home", "C,x,/home", "C,0,home", "C?,0,/home" })
        QVERIFY2(DriveTable::deserialize(bad).isEmpty(), bad);
}

QTEST_GUILESS_MAIN(tst_paths)
#include "tst_paths.moc"
