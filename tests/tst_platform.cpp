// The platform layer: drive table and paths, list controls and their notifications, services, windows.
#include "TestSupport.h"

#include "platform/DirReader.h"
#include "platform/DriveTable.h"
#include "platform/Form.h"
#include "platform/ListControls.h"
#include "platform/Services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using testsupport::TempDrives;

// A window for the protocol tests: counts its loads and can refuse to close.
class frmProbe : public Form<QWidget>
{
    Q_OBJECT
public:
    // Counts Form_Load calls over every frmProbe ever created; being static, the count outlives a
    // closed window, and cleanup puts it back to zero.
    static inline int loads = 0;
    // Counts Form_Unload calls, the refused ones included.
    static inline int unloads = 0;
    // Copied into Cancel on each unload: 0 lets the close go ahead, while 1 makes close() return
    // false and leaves the window loaded and visible, as closeHandlerCanKeepWindow checks.
    static inline qint16 cancelWith = 0;
    void Form_Load() override { ++loads; }
    // Counts first and then hands back cancelWith, so a refused close still shows in unloads.
    void Form_Unload(qint16 &Cancel) override
    {
        ++unloads;
        Cancel = cancelWith;
    }
};

class tst_platform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after every test function: the windows a test opened are reset and the
    // probe counters and cancel value go back to zero, so each test starts with no frmProbe
    // loaded.
    void cleanup();

    void dosPaths_data();
    void dosPaths();
    void nativeToDos();

    void patterns_data();
    void patterns();
    void fileListShowsOnlyPlainFiles();
    void fileListHighlightClearedOnChange();
    void fileListFirstArrowKey_data();
    void fileListFirstArrowKey();

    void folderListPaths_data();
    void folderListPaths();
    void folderListNotReadyDriveFails();
    void folderListEntries();
    void notificationsOnlyOnRealChange();
    void notificationsAreNested();
    void driveList();

    void numberToText_data();
    void numberToText();
    void textHelpers();
    void fileLength();

    void messageBoxAnswers_data();
    void messageBoxAnswers();
    void messageBoxShowsEveryCharacter_data();
    void messageBoxShowsEveryCharacter();

    void launchSearchesOwnFolderThenPath();
    void launchStartsARealProgram();

    void windowLoadsOnceAndUnloadsOnClose();
    void closeHandlerCanKeepWindow();
    void disabledWindowIgnoresCloseBox();
    void twipsAndCentring();
};

void tst_platform::cleanup()
{
    testsupport::resetWindows();
    frmProbe::loads = frmProbe::unloads = 0;
    frmProbe::cancelWith = 0;
}

void tst_platform::dosPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("native"); // relative to the temporary root; "" means no native path

    QTest::newRow("root") << "C:\\" << "c";
    QTest::newRow("lower-case letter") << "c:\\Data" << "c/Data";
    QTest::newRow("forward slashes") << "C:/Data/A.ZIP" << "c/Data/A.ZIP";
    // Worked: from C:\, ".." twice stays at C:\, and "x" then gives c/x.
    QTest::newRow("dot-dot stops at the root") << "C:\\..\\..\\x" << "c/x";
    QTest::newRow("drive only means its current folder") << "D:" << "d";
    QTest::newRow("relative to the current folder") << "sub\\a.txt" << "c/sub/a.txt";
    QTest::newRow("Z is the whole tree") << "Z:\\c\\Data" << "c/Data";
    // Q has no entry in the drive table, so toNative must give an empty string.
    QTest::newRow("unknown drive") << "Q:\\x" << "";
}

void tst_platform::dosPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, native);
    // Each row sets up its own drives, so the expected path is built from this row's root.
    TempDrives drives;
    const QString expected = native.isEmpty() ? QString() : drives.root() + QLatin1Char('/') + native;
    QCOMPARE(DriveTable::instance().toNative(path), expected);
}

void tst_platform::nativeToDos()
{
    // The argument becomes drive C's current folder, as the checks below show; D was given none,
    // so its current folder is its root.
    TempDrives drives(QStringLiteral("C:\\Downloads"));
    const DriveTable &t = DriveTable::instance();
    QCOMPARE(t.toDos(drives.native(QLatin1Char('C'))), QStringLiteral("C:\\"));
    // Separators become backslashes, while blanks and accented letters pass through unchanged.
    QCOMPARE(t.toDos(drives.native(QLatin1Char('D')) + QStringLiteral("/x y/é")), QStringLiteral("D:\\x y\\é"));
    // the longest root wins: the temporary root itself is Z:
    QCOMPARE(t.toDos(drives.root() + QStringLiteral("/other")), QStringLiteral("Z:\\other"));
    QCOMPARE(t.currentDrive(), QLatin1Char('C'));
    QCOMPARE(t.currentFolder(QLatin1Char('C')), QStringLiteral("C:\\Downloads"));
    QCOMPARE(t.currentFolder(QLatin1Char('d')), QStringLiteral("D:\\"));
}

// Matching ignores case, must cover the whole name, and a semicolon separates alternative
// patterns.
void tst_platform::patterns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");

    QTest::newRow("upper-case archive") << "A.ZIP" << "*.zip" << true;
    QTest::newRow("mixed case") << "Setup.Zip" << "*.zip" << true;
    // "*.zip" must reach the end of the name, so a.zipx and a.zip.txt both fail.
    QTest::newRow("longer extension") << "a.zipx" << "*.zip" << false;
    QTest::newRow("zip inside the name") << "a.zip.txt" << "*.zip" << false;
    // "*.*" also accepts a name with no dot at all.
    QTest::newRow("no dot") << "README" << "*.*" << true;
    QTest::newRow("several dots") << "a.b.c" << "*.*" << true;
    QTest::newRow("question mark") << "a1.zip" << "a?.zip" << true;
    QTest::newRow("list of patterns") << "x.txt" << "*.zip;*.txt" << true;
    // Case folding goes beyond ASCII: É matches é.
    QTest::newRow("non-ASCII folds case") << "ÉTÉ.ZIP" << "été.zip" << true;
}

void tst_platform::patterns()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(matchesPattern(name, pattern), matches);
}

// Only regular files, or links to one, are listed. Names starting with a dot, folders, the named
// pipe and the dangling link stay out whatever the pattern.
void tst_platform::fileListShowsOnlyPlainFiles()
{
    TempDrives drives;
    drives.makeFile(QStringLiteral("C:\\b.txt"));
    drives.makeFile(QStringLiteral("C:\\A.ZIP"));
    drives.makeFile(QStringLiteral("C:\\.hidden"));
    drives.makeFile(QStringLiteral("C:\\a.zipx"));
    drives.makeFolder(QStringLiteral("C:\\folder.zip"));
    const QString c = drives.native(QLatin1Char('C'));
    // A named pipe whose name fits "*.zip", so the second check shows that the pattern alone does
    // not let it in.
    QVERIFY(::mkfifo(QFile::encodeName(c + QStringLiteral("/pipe.zip")).constData(), 0600) == 0);
    QVERIFY(QFile::link(c + QStringLiteral("/b.txt"), c + QStringLiteral("/link.zip")));
    // The target "gone" is never created, so this link leads nowhere.
    QVERIFY(QFile::link(c + QStringLiteral("/gone"), c + QStringLiteral("/dangling.zip")));

    FileListBox list;
    list.setPath(QStringLiteral("C:\\"));
    QStringList shown;
    for (int i = 0; i < list.ListCount(); ++i)
        shown << list.List(i);
    // The default pattern shows every plain file.
    QCOMPARE(shown, (QStringList { "A.ZIP", "a.zipx", "b.txt", "link.zip" }));

    list.setPattern(QStringLiteral("*.zip"));
    shown.clear();
    for (int i = 0; i < list.ListCount(); ++i)
        shown << list.List(i);
    // Of the six names made that end in .zip, only the upper-case archive and the link to a real
    // file remain.
    QCOMPARE(shown, (QStringList { "A.ZIP", "link.zip" }));
}

void tst_platform::fileListHighlightClearedOnChange()
{
    TempDrives drives;
    drives.makeFile(QStringLiteral("C:\\a.zip"));
    drives.makeFile(QStringLiteral("C:\\DATA\\b.zip"));
    FileListBox list;
    list.setPath(QStringLiteral("C:\\"));
    // Counts Click emissions: a selection made from code raises one, and re-reading the list
    // raises none.
    QSignalSpy clicks(&list, &FileListBox::Click);
    // Selecting a row from code counts as a click and makes FileName return the highlighted name.
    list.setCurrentIndex(list.model()->index(0, 0));
    QCOMPARE(list.FileName(), QStringLiteral("a.zip"));
    QCOMPARE(clicks.count(), 1);

    // Ctrl+click on the highlighted file keeps it highlighted, as a plain list box does
    list.show();
    // The mouse click needs a visible, exposed window to land on.
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list.visualRect(list.model()->index(0, 0)).center());
    QCOMPARE(list.FileName(), QStringLiteral("a.zip"));
    QCOMPARE(clicks.count(), 1);

    // Changing the pattern re-reads the list and drops the highlight, even though a.zip still
    // matches.
    list.setPattern(QStringLiteral("*.zip"));
    QCOMPARE(list.FileName(), QString());
    list.setCurrentIndex(list.model()->index(0, 0));
    // The same happens on a new folder: C:\DATA holds b.zip, yet nothing is highlighted
    // afterwards.
    list.setPath(QStringLiteral("C:\\DATA"));
    QCOMPARE(list.FileName(), QString());
    QCOMPARE(clicks.count(), 2); // re-reading raises no click
}

// The list gains the focus with nothing highlighted; the first arrow key highlights the file under the
// focus rectangle (End the last one), so that every file, a lone one too, can be chosen from the keyboard.
void tst_platform::fileListFirstArrowKey_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("highlighted");

    // The list order is one.zip, three.zip, two.zip, as the rows below show: End lands on two.zip,
    // and a second Down lands on three.zip.
    const QStringList three = { QStringLiteral("one.zip"), QStringLiteral("two.zip"), QStringLiteral("three.zip") };
    const QStringList one = { QStringLiteral("only.zip") };
    QTest::newRow("Down") << three << "Down" << "one.zip";
    QTest::newRow("Down, Down") << three << "Down Down" << "three.zip";
    QTest::newRow("Up") << three << "Up" << "one.zip";
    QTest::newRow("Home") << three << "Home" << "one.zip";
    QTest::newRow("End") << three << "End" << "two.zip";
    // PageDown as the first key likewise only highlights the file under the focus rectangle, which
    // is the first one.
    QTest::newRow("PageDown") << three << "PageDown" << "one.zip";
    // With a single file, every key, End included, highlights it.
    for (const char *key : { "Down", "Up", "Home", "End" })
        QTest::newRow(qPrintable(QStringLiteral("one file, ") + QLatin1String(key))) << one << key << "only.zip";
}

void tst_platform::fileListFirstArrowKey()
{
    QFETCH(QStringList, files);
    QFETCH(QString, keys);
    QFETCH(QString, highlighted);
    TempDrives drives;
    for (const QString &name : std::as_const(files))
        drives.makeFile(QStringLiteral("C:\\LIST\\") + name);
    FileListBox list;
    list.setPath(QStringLiteral("C:\\LIST"));
    QSignalSpy clicks(&list, &FileListBox::Click);
    list.show();
    list.activateWindow();
    // Key events reach the list only once its window is active and the list has the focus.
    QVERIFY(QTest::qWaitForWindowActive(&list));
    list.setFocus();
    QTRY_VERIFY(list.hasFocus());
    // Taking the focus highlights nothing by itself.
    QCOMPARE(list.FileName(), QString());
    // Maps the row's key names onto Qt keys; the row text is split on single blanks.
    const QHash<QString, Qt::Key> named = { { QStringLiteral("Down"), Qt::Key_Down }, { QStringLiteral("Up"), Qt::Key_Up },
        { QStringLiteral("Home"), Qt::Key_Home }, { QStringLiteral("End"), Qt::Key_End },
        { QStringLiteral("PageDown"), Qt::Key_PageDown } };
    const QStringList pressed = keys.split(QLatin1Char(' '));
    for (const QString &key : pressed)
        QTest::keyClick(&list, named.value(key));
    QCOMPARE(list.FileName(), highlighted);
    // Every press, the first included, raises exactly one Click, so "Down Down" gives two.
    QCOMPARE(clicks.count(), int(pressed.size()));
}

// Each row assigns a path and expects its normalised form back. Drive C's current folder is
// C:\DATA. "c: [home]" is drive-list text whose letter stands for that drive's current folder, and
// "Sub" is taken relative to the folder the list has open.
void tst_platform::folderListPaths_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("path");

    QTest::newRow("root keeps its backslash") << "C:\\" << "C:\\";
    QTest::newRow("folder loses a trailing backslash") << "C:\\DATA\\" << "C:\\DATA";
    // Worked: c:/data/../DATA resolves to C:\DATA, with the drive letter upper-cased.
    QTest::newRow("forward slashes") << "c:/data/../DATA" << "C:\\DATA";
    QTest::newRow("drive means its current folder") << "c: [home]" << "C:\\DATA";
    QTest::newRow("other drive's current folder is its root") << "d:" << "D:\\";
    QTest::newRow("relative to the open folder") << "Sub" << "C:\\DATA\\Sub";
}

void tst_platform::folderListPaths()
{
    QFETCH(QString, set);
    QFETCH(QString, path);
    TempDrives drives(QStringLiteral("C:\\DATA"));
    drives.makeFolder(QStringLiteral("C:\\DATA\\Sub"));
    DirListBox list;
    // A new folder list opens in the current drive's current folder.
    QCOMPARE(list.Path(), QStringLiteral("C:\\DATA"));
    list.setPath(set);
    QCOMPARE(list.Path(), path);
}

// Every failed assignment throws Failure and leaves both the path and the change count as they
// were.
void tst_platform::folderListNotReadyDriveFails()
{
    TempDrives drives;
    DirListBox list;
    list.setPath(QStringLiteral("C:\\"));
    QSignalSpy changes(&list, &DirListBox::Change);
    // F has no entry in the drive table.
    QVERIFY_THROWS_EXCEPTION(Failure, list.setPath(QStringLiteral("F:\\")));
    // Drive-list text fails the same way as a plain path.
    QVERIFY_THROWS_EXCEPTION(Failure, list.setPath(QStringLiteral("f: [floppy]")));
    // a drive whose folder vanished is not ready either
    drives.setReady(QLatin1Char('E'), false);
    // E keeps its entry but is marked not ready.
    QVERIFY_THROWS_EXCEPTION(Failure, list.setPath(QStringLiteral("E:")));
    QVERIFY_THROWS_EXCEPTION(Failure, list.setPath(QStringLiteral("C:\\no such folder")));
    QCOMPARE(list.Path(), QStringLiteral("C:\\"));
    QCOMPARE(changes.count(), 0);
}

void tst_platform::folderListEntries()
{
    TempDrives drives;
    drives.makeFolder(QStringLiteral("C:\\Data\\beta"));
    drives.makeFolder(QStringLiteral("C:\\Data\\Alpha"));
    // A folder starting with a dot is left out of the list, and so is the plain file.
    drives.makeFolder(QStringLiteral("C:\\Data\\.cache"));
    drives.makeFile(QStringLiteral("C:\\Data\\file.txt"));
    DirListBox list;
    list.setPath(QStringLiteral("C:\\Data"));
    QStringList entries;
    for (int i = 0; i < list.ListCount(); ++i)
        entries << list.List(i);
    // The list holds the root, each folder down to the open one, and then the open folder's
    // subfolders, Alpha before beta.
    QCOMPARE(entries, (QStringList { "C:\\", "C:\\Data", "C:\\Data\\Alpha", "C:\\Data\\beta" }));
    // the open folder's own entry is the highlighted one, so taking the focus opens nothing
    QCOMPARE(list.ListIndex(), 1);
}

void tst_platform::notificationsOnlyOnRealChange()
{
    TempDrives drives;
    drives.makeFolder(QStringLiteral("C:\\DATA"));
    DirListBox dir;
    FileListBox files;
    DriveListBox drive;
    dir.setPath(QStringLiteral("C:\\"));
    files.setPath(QStringLiteral("C:\\"));
    QSignalSpy dirChanges(&dir, &DirListBox::Change);
    QSignalSpy pathChanges(&files, &FileListBox::PathChange);
    QSignalSpy driveChanges(&drive, &DriveListBox::Change);

    dir.setPath(QStringLiteral("C:\\DATA"));
    // The second and third assignments name the same folder as the first, the third with forward
    // slashes and a trailing separator, so only the first raises Change.
    dir.setPath(QStringLiteral("C:\\DATA"));
    dir.setPath(QStringLiteral("c:/DATA/"));
    files.setPath(QStringLiteral("C:\\DATA"));
    // A trailing backslash names the same folder, so PathChange fires once.
    files.setPath(QStringLiteral("C:\\DATA\\"));
    // Only the drive letter counts: C is already the list's drive, so this changes nothing. "d:
    // [usb]" does change it, and "D:\" then names the same drive.
    drive.setDrive(QStringLiteral("C:\\anything"));
    drive.setDrive(QStringLiteral("d: [usb]"));
    drive.setDrive(QStringLiteral("D:\\"));
    // Refresh re-reads but never notifies.
    dir.Refresh();
    files.Refresh();
    drive.Refresh();

    QCOMPARE(dirChanges.count(), 1);
    QCOMPARE(pathChanges.count(), 1);
    QCOMPARE(driveChanges.count(), 1);
}

void tst_platform::notificationsAreNested()
{
    TempDrives drives;
    drives.makeFolder(QStringLiteral("C:\\DATA"));
    DirListBox dir;
    FileListBox files;
    QStringList events;
    // Change is emitted synchronously from inside setPath. The handler's own assignment to the
    // file list raises PathChange before the handler returns, and all of it happens before the
    // outer setPath returns.
    QObject::connect(&dir, &DirListBox::Change, [&] {
        events << QStringLiteral("dir change begins");
        files.setPath(dir.Path());
        events << QStringLiteral("dir change ends");
    });
    QObject::connect(&files, &FileListBox::PathChange, [&] { events << QStringLiteral("file path change"); });

    dir.setPath(QStringLiteral("C:\\DATA"));
    events << QStringLiteral("assignment returned");
    QCOMPARE(events,
             (QStringList { "dir change begins", "file path change", "dir change ends", "assignment returned" }));
}

void tst_platform::driveList()
{
    // D becomes the current drive, so the list starts on it.
    TempDrives drives(QStringLiteral("D:\\"));
    DriveListBox list;
    QCOMPARE(list.Drive(), QStringLiteral("d: [usb]")); // starts on the current drive
    // Five drives: c with its label comes first, and z, the whole tree, comes last with no label.
    QCOMPARE(list.count(), 5);
    QCOMPARE(list.itemText(0), QStringLiteral("c: [home]"));
    QCOMPARE(list.itemText(4), QStringLiteral("z:"));
    // A letter the table does not know throws Failure.
    QVERIFY_THROWS_EXCEPTION(Failure, list.setDrive(QStringLiteral("Q:")));
}

void tst_platform::numberToText_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("text");
    // Non-negative numbers get a leading blank where a negative number carries its minus sign.
    QTest::newRow("zero") << qint64(0) << " 0";
    QTest::newRow("positive") << qint64(1234) << " 1234";
    QTest::newRow("negative") << qint64(-5) << "-5";
    // 3221225472 is 3 × 2^30, above the 32-bit signed maximum of 2147483647, so the value must
    // survive as qint64.
    QTest::newRow("beyond 32 bits") << qint64(3221225472) << " 3221225472";
}

void tst_platform::numberToText()
{
    QFETCH(qint64, number);
    QFETCH(QString, text);
    QCOMPARE(Str(number), text);
}

void tst_platform::textHelpers()
{
    // Trim strips blanks only: the trailing blank goes, but the tab stays.
    QCOMPARE(Trim(QStringLiteral("  a b \t ")), QStringLiteral("a b \t"));
    // Asking for more characters than the string holds gives the whole string.
    QCOMPARE(Left(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    QCOMPARE(Right(QStringLiteral("abc"), 2), QStringLiteral("bc"));
    QCOMPARE(String(3, QLatin1Char('-')), QStringLiteral("---"));
    // A run of blanks between words counts as one separator.
    QCOMPARE(splitCommandLine(QStringLiteral("pkunzip.exe  C:\\A.ZIP   D:\\")),
             (QStringList { "pkunzip.exe", "C:\\A.ZIP", "D:\\" }));
}

void tst_platform::fileLength()
{
    TempDrives drives;
    // The last argument gives the file's size, which FileLen must return.
    drives.makeFile(QStringLiteral("C:\\DATA\\a b.bin"), 1234);
    QCOMPARE(FileLen(QStringLiteral("C:\\DATA\\a b.bin")), qint64(1234));
    QVERIFY_THROWS_EXCEPTION(Failure, FileLen(QStringLiteral("C:\\DATA\\missing")));
    // A folder has no length either, nor does a path on an unknown drive.
    QVERIFY_THROWS_EXCEPTION(Failure, FileLen(QStringLiteral("C:\\DATA")));
    QVERIFY_THROWS_EXCEPTION(Failure, FileLen(QStringLiteral("F:\\x")));

    // a link to a file has the file's length; what is not a file has none (and is never read)
    const QString data = drives.nativeOf(QStringLiteral("C:\\DATA"));
    QVERIFY(QFile::link(data + QStringLiteral("/a b.bin"), data + QStringLiteral("/link")));
    QCOMPARE(FileLen(QStringLiteral("C:\\DATA\\link")), qint64(1234));
    QVERIFY(::mkfifo(QFile::encodeName(data + QStringLiteral("/fifo")).constData(), 0644) == 0);
    QVERIFY(QFile::link(data + QStringLiteral("/gone"), data + QStringLiteral("/dangling")));
    // Native paths are accepted too; /proc/self is a link to a folder.
    for (const QString &path : { QStringLiteral("C:\\DATA\\fifo"), QStringLiteral("C:\\DATA\\dangling"),
             QStringLiteral("/dev/null"), QStringLiteral("/proc/self") })
        QVERIFY_THROWS_EXCEPTION(Failure, FileLen(path));
    // a relative name in a working folder deeper than the system's longest path
    {
        const QString start = QDir::currentPath();
        // Each level is a 200-character name, so 25 levels add over 5,000 characters, past the
        // 4,096 checked below.
        const QByteArray level(200, 'd');
        // Runs on every exit, a failed check included: it returns to the starting folder and
        // deletes the whole deep tree.
        const auto back = qScopeGuard([&] {
            QDir::setCurrent(start);
            QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), data + QLatin1Char('/') + QString::fromLatin1(level) });
        });
        QVERIFY(QDir::setCurrent(data));
        for (int i = 0; i < 25; ++i)
            QVERIFY(::mkdir(level.constData(), 0755) == 0 && ::chdir(level.constData()) == 0);
        const int fd = ::open("deep.zip", O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0 && ::write(fd, "12345", 5) == 5);
        ::close(fd);
        char *cwd = ::getcwd(nullptr, 0);
        QVERIFY(cwd && std::strlen(cwd) > 4096);
        // Keeps the same drives but makes the deep folder the current one, so the relative name
        // below resolves there.
        DriveTable::setDrives(DriveTable::instance().drives(), QString::fromLocal8Bit(cwd));
        std::free(cwd);
        QCOMPARE(FileLen(QStringLiteral("deep.zip")), qint64(5));
    }
    // the kernel's own files say 0 bytes and still hold some: they are counted
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    // The expected size is what reading the file actually yields.
    QCOMPARE(FileLen(QStringLiteral("/proc/self/cmdline")), qint64(cmdline.readAll().size()));
}

void tst_platform::messageBoxAnswers_data()
{
    // Each row gives the box style code, the key to press (0 means use the close box instead) and
    // the expected answer. Esc answers OK in a box whose only button is OK, and No in a Yes/No
    // box.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");

    QTest::newRow("OK box, Enter") << 0 << int(Qt::Key_Return) << int(vbOK);
    QTest::newRow("OK box, Esc") << 0 << int(Qt::Key_Escape) << int(vbOK);
    QTest::newRow("OK/Cancel, Enter") << 1 << int(Qt::Key_Return) << int(vbOK);
    QTest::newRow("OK/Cancel, Esc") << 1 << int(Qt::Key_Escape) << int(vbCancel);
    QTest::newRow("OK/Cancel, close box") << 1 << 0 << int(vbCancel);
    QTest::newRow("exclamation, Esc") << 48 << int(Qt::Key_Escape) << int(vbOK);
    QTest::newRow("Yes/No, Esc") << 36 << int(Qt::Key_Escape) << int(vbNo);
}

void tst_platform::messageBoxAnswers()
{
    QFETCH(int, code);
    QFETCH(int, key);
    QFETCH(int, answer);
    QString title;
    // A zero timer fires once MsgBox's modal loop processes events, so by then the box is up and
    // is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        if (key == 0)
            box->close();
        else
            QTest::keyClick(box, Qt::Key(key));
    });
    QCOMPARE(MsgBox(QStringLiteral("Proceed?"), code), answer);
    // With no title passed, the box carries the application's own title.
    QCOMPARE(title, QStringLiteral("Kestrola"));
}

// Prompts are plain text, however the file is named, and a path too long for one line wraps, so that
// the user sees every character of what they are asked about.
void tst_platform::messageBoxShowsEveryCharacter_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("whole"); // false: too long for the screen, the middle of the path gives way
    QTest::newRow("markup-like name") << QStringLiteral("Are you sure you want to send 'C:\\dl\\<b>bold.zip' to the Trash?") << true;
    QTest::newRow("line break tag") << QStringLiteral("You have selected the file:   C:\\dl\\a<br>b.zip .  Are you sure?") << true;
    QTest::newRow("entity") << QStringLiteral("Size of C:\\x&amp;y.zip:   3 bytes") << true;
    // Worked: "C:" plus 27-character segments until the length reaches 300. Eleven segments give
    // 299, so twelve are added, for 326 characters with no blank.
    QString longPath = QStringLiteral("C:");
    while (longPath.size() < 300)
        longPath += QStringLiteral("\\Downloads_of_the_year_2026");
    QTest::newRow("300-character path without a blank")
        << QStringLiteral("You have selected the file:   %1 .  Are you sure that you want to UnZip this file?").arg(longPath)
        << true;
    QTest::newRow("one name longer than a line")
        << QStringLiteral("Size of C:\\%1.zip:   1 bytes").arg(QString(250, QLatin1Char('w'))) << true;
    QTest::newRow("2,000-character path: a wider box")
        << QStringLiteral("Cannot find size of C:\\%1").arg(QString(2000, QLatin1Char('y'))) << true;
    QTest::newRow("8,000-character path: taller than the screen")
        << QStringLiteral("Cannot find size of C:\\%1").arg(QString(8000, QLatin1Char('y'))) << false;
    QTest::newRow("long path among words")
        << QStringLiteral("You have selected the file:   C:\\%1\\a.zip .  Are you sure that you want to UnZip this file?")
               .arg(QStringLiteral("My Documents\\Downloads_of_the_year_2026").repeated(300))
        << false;
}

void tst_platform::messageBoxShowsEveryCharacter()
{
    QFETCH(QString, prompt);
    QFETCH(bool, whole);
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QString shown = label->text();
        shown.remove(QChar(0x200B)); // the places where a line may break take no room
        if (whole) {
            QCOMPARE(shown, prompt);
        } else {
            // only the middle of the path gave way: the words around it, and both its ends, are there
            const qsizetype cut = shown.indexOf(QChar(0x2026));
            QVERIFY2(cut > 0, qPrintable(shown.left(80)));
            const QString head = shown.left(cut);
            const QString tail = shown.mid(cut + 1);
            QVERIFY(prompt.startsWith(head) && prompt.endsWith(tail));
            // Both kept ends must be longer than 60 characters, so the cut takes from the middle
            // only.
            QVERIFY2(head.size() > 60 && tail.size() > 60, qPrintable(QStringLiteral("%1 + %2").arg(head.size()).arg(tail.size())));
        }
        // every line fits the label, and the label fits the box; the box, its button included, fits the screen
        const QRect room = label->contentsRect();
        // Lays the shown text out again with word wrap in the label's room; the result must need
        // no more than that room.
        const QRect needed = label->fontMetrics().boundingRect(room, Qt::TextWordWrap, label->text());
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
            qPrintable(QStringLiteral("%1x%2 in %3x%4").arg(needed.width()).arg(needed.height()).arg(room.width()).arg(room.height())));
        QVERIFY(box->rect().contains(label->geometry()));
        const QRect screen = box->screen()->availableGeometry();
        // The box must fit the available screen width and leave at least 30 pixels of height to
        // spare.
        QVERIFY2(screen.width() >= box->width() && screen.height() >= box->height() + 30,
            qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(box->width()).arg(box->height()).arg(screen.width()).arg(screen.height())));
        for (const QAbstractButton *button : box->buttons())
            QVERIFY(box->rect().contains(button->geometry()));
        checked = true;
        // Closes the box so that MsgBox returns and the test can confirm this code ran.
        box->accept();
    });
    MsgBox(prompt, vbOKCancel);
    QVERIFY(checked);
}

void tst_platform::launchSearchesOwnFolderThenPath()
{
    QTemporaryDir dir;
    const QString onPath = dir.path() + QStringLiteral("/tool.sh");
    QFile f(onPath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray oldPath = qgetenv("PATH");
    const auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });
    // The temporary folder goes first on PATH, and the guard above restores the old value on any
    // exit.
    qputenv("PATH", dir.path().toUtf8() + ":" + oldPath);
    // A program found on PATH comes back as its full path.
    QCOMPARE(findProgram(QStringLiteral("tool.sh")), onPath);
    // A program found nowhere gives an empty string.
    QCOMPARE(findProgram(QStringLiteral("no-such-program.exe")), QString());

    // the current folder is not searched
    const QString oldCwd = QDir::currentPath();
    const auto back = qScopeGuard([&] { QDir::setCurrent(oldCwd); });
    // PATH now names only a folder that does not exist, and the working folder holds tool.sh, yet
    // tool.sh is not found.
    qputenv("PATH", "/nonexistent");
    QDir::setCurrent(dir.path());
    QCOMPARE(findProgram(QStringLiteral("tool.sh")), QString());

    testsupport::Services services;
    // Shell throws when the program cannot be found, and the Services object records no launch.
    QVERIFY_THROWS_EXCEPTION(Failure, Shell(QStringLiteral("tool.sh a b"), 1));
    QVERIFY(services.launches.isEmpty());
}

void tst_platform::launchStartsARealProgram()
{
    QTemporaryDir dir;
    const QString script = dir.path() + QStringLiteral("/marker");
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The script writes each argument followed by "|" to a .tmp file and then renames it to .out,
    // so the .out file only ever appears complete.
    f.write("#!/bin/sh\nprintf '%s|' \"$@\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1.out\"\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString out = dir.path() + QStringLiteral("/x");
    // The blanks between arguments collapse into separators, and Shell returns a positive value
    // once the program has started.
    QVERIFY(Shell(script + QStringLiteral("   ") + out + QStringLiteral("  second"), 1) > 0);
    // The program runs on its own, so the test waits for its output.
    QTRY_VERIFY(QFile::exists(out + QStringLiteral(".out")));
    QFile result(out + QStringLiteral(".out"));
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(result.readAll()), out + QStringLiteral("|second|"));
}

void tst_platform::windowLoadsOnceAndUnloadsOnClose()
{
    QVERIFY(!isLoaded<frmProbe>());
    // The first request creates the window and runs Form_Load.
    frmProbe &first = form<frmProbe>();
    QCOMPARE(frmProbe::loads, 1);
    // Hiding keeps the window loaded; Show and a second request reuse the same object, with no new
    // load.
    first.Hide(); // loaded, still invisible
    QVERIFY(!first.isVisible());
    first.Show();
    QCOMPARE(&form<frmProbe>(), &first);
    QCOMPARE(frmProbe::loads, 1);

    // Closing runs Form_Unload and unloads the window.
    QVERIFY(first.close());
    QCOMPARE(frmProbe::unloads, 1);
    QVERIFY(!isLoaded<frmProbe>());
    // Runs pending deferred deletions before the window is asked for again; that request then
    // loads a new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    form<frmProbe>();
    QCOMPARE(frmProbe::loads, 2);
}

void tst_platform::closeHandlerCanKeepWindow()
{
    // Form_Unload will hand back a Cancel of 1.
    frmProbe::cancelWith = 1;
    form<frmProbe>().Show();
    QVERIFY(!form<frmProbe>().close());
    QVERIFY(isLoaded<frmProbe>());
    QVERIFY(form<frmProbe>().isVisible());
}

void tst_platform::disabledWindowIgnoresCloseBox()
{
    form<frmProbe>().Show();
    form<frmProbe>().setEnabled(false);
    // A disabled window refuses to close before Form_Unload is reached, so unloads stays zero.
    QVERIFY(!form<frmProbe>().close());
    QCOMPARE(frmProbe::unloads, 0);
    QVERIFY(isLoaded<frmProbe>());
}

void tst_platform::twipsAndCentring()
{
    frmProbe &w = form<frmProbe>();
    w.setFixedSize(200, 100);
    // Sizes read in twips, 15 per pixel: 200 × 15 = 3000 and 100 × 15 = 1500.
    QCOMPARE(w.Width(), 3000);
    QCOMPARE(w.Height(), 1500);
    w.centreOnScreen();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred with integer halves: on a 1920×1080 screen the window goes to (860, 490).
    QCOMPARE(w.pos(), QPoint((screen.width() - 200) / 2, (screen.height() - 100) / 2));
    // The screen width is also given in twips.
    QCOMPARE(FormBehaviour::screenWidth(), screen.width() * 15);
}

QTEST_MAIN(tst_platform)
#include "tst_platform.moc"
