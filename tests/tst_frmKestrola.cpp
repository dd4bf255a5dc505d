// The main window: start-up, the browser's rules, the File Size and Delete File commands, and the classic
// window rules every window follows (look, font and colours whatever the desktop says).
#include "TestSupport.h"

#include "app/BrowserRules.h"
#include "app/frmKestrola.h"
#include "help/frmAbout.h"
#include "help/frmHelp.h"
#include "help/frmHelpForm.h"
#include "platform/ListControls.h"
#include "platform/Look.h"
#include "platform/NativeName.h"
#include "platform/ShortName.h"
#include "platform/Services.h"
#include "ui_frmKestrola.h"
#include "unzip/frmUnZip.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextDocument>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using testsupport::TempDrives;

namespace {

// Reads the file list row by row through ListCount and List, so the result keeps the list's
// display order; callers compare it with QCOMPARE against an ordered QStringList, so a list sorted
// differently fails even when it holds the same names.
QStringList fileNames(const FileListBox *list)
{
    QStringList names;
    for (int i = 0; i < list->ListCount(); ++i)
        names << list->List(i);
    return names;
}

// The text a tooltip shows: Qt renders one that looks like markup as rich text.
QString shownToolTip(const QVariant &tip)
{
    const QString text = tip.toString();
    // Plain text goes back as it is. Text that Qt::mightBeRichText takes for markup is rendered
    // the way a tooltip would render it. A tooltip that hands back a raw name such as
    // "<b>bold&amp;" then comes out as "bold&" and no longer equals the expected name, which is
    // how namesShowAsTheyAre catches markup leaking into tooltips.
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument rendered;
    rendered.setHtml(text);
    return rendered.toPlainText();
}

// The exact wording the Drive Error box must carry; driveErrorRestoresTheDrive compares the whole
// prompt against it, so any change to the message text has to be made here too.
const QString DriveErrorPrompt = QStringLiteral(
    "Please check to see if there is a disk in the selected drive, or if the drive is working.");

// How a window looks: its picture, and every control's kind, name, place, size and font.
struct Look
{
    // The window's object name, used only as the failure message when the two pictures differ.
    QString window;
    // The grab of the whole window, compared pixel for pixel; a single changed pixel anywhere
    // fails the comparison.
    QImage picture;
    // One formatted line per widget, the window first and then its descendants in findChildren
    // order, so two captures line up only when both loads create the same widgets in the same
    // order.
    QStringList controls;
};

// Builds a Look from the window's picture and a text line for each widget. The text lines let a
// font or geometry difference show up as a readable diff rather than only as an image mismatch.
Look lookOf(QWidget *window)
{
    // the drop-down lists' own windows too
    for (QComboBox *combo : window->findChildren<QComboBox *>())
        combo->view();
    // The picture is taken after the drop-down views have been created, so both captures are made
    // with the same set of child widgets.
    Look look { window->objectName(), window->grab().toImage(), {} };
    // The window itself goes first, so its own geometry and font are the first entry of controls.
    QList<QWidget *> all { window };
    all += window->findChildren<QWidget *>();
    for (QWidget *w : std::as_const(all)) {
        w->ensurePolished(); // as it will be shown
        const QRect g = w->isVisible() ? w->geometry() : QRect(); // hidden ones are laid out when shown
        const QFont f = w->font();
        // A line reads like "QPushButton cmdFileSize 8,40 90x25 <family> 8.25pt 400": class name,
        // object name, x,y, width x height, font family, point size, weight. A hidden widget shows
        // 0,0 0x0, because the code stores an empty rect for it.
        look.controls << QStringLiteral("%1 %2 %3,%4 %5x%6 %7 %8pt %9")
                             .arg(QLatin1String(w->metaObject()->className()), w->objectName())
                             .arg(g.x())
                             .arg(g.y())
                             .arg(g.width())
                             .arg(g.height())
                             .arg(f.family())
                             .arg(f.pointSizeF())
                             .arg(f.weight());
    }
    return look;
}

// Checks the counts first, so the indexing below stays within both lists. For each window it
// compares the text lines before the picture, so a font or layout change is reported as a list
// diff naming the control. QCOMPARE and QVERIFY2 return only from this helper, not from the test
// that calls it.
void compareLooks(const QList<Look> &now, const QList<Look> &before)
{
    QCOMPARE(now.size(), before.size());
    for (qsizetype i = 0; i < now.size(); ++i) {
        QCOMPARE(now[i].controls, before[i].controls);
        QVERIFY2(now[i].picture == before[i].picture, qPrintable(now[i].window));
    }
}

// A dark desktop: light text on dark grey.
QPalette darkPalette()
{
    // The two-colour QPalette constructor takes the button colour and then the window colour and
    // derives the other roles from them. The text roles and Base are then overridden so text reads
    // light on dark, as a dark desktop theme would set it.
    QPalette dark(QColor(60, 60, 60), QColor(45, 45, 45));
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        dark.setColor(role, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    return dark;
}

} // namespace

// Each private slot is one QtTest test function; slots ending in _data supply the rows for the
// slot of the same name. The helpers below open the main window lazily. A test that needs its own
// drives or files must therefore build m_drives before its first ui() or mainWindow() call,
// because the window reads the drives as it loads.
class tst_frmKestrola : public QObject
{
    Q_OBJECT

public:
    // GLib reads XDG_DATA_HOME once: the trash must point at a temporary folder before anything starts
    static void initMain();

private Q_SLOTS:
    // QtTest calls initTestCase once before the first test, and init and cleanup around every test
    // function, once for each data row.
    void initTestCase();
    void init();
    void cleanup();

    void startsOnTheCurrentDriveButShowsCRoot_data();
    void startsOnTheCurrentDriveButShowsCRoot();
    void startsWhenDriveCCannotBeRead();
    void filterBoxOffersTwoEntries();
    void enterPressesTheFocusedButton();

    void driveChangeMovesTheLists();
    void singleClickOpensFolders();
    void doubleClickOpensOneFolder();
    void namesShowAsTheyAre_data();
    void namesShowAsTheyAre();
    void filterNarrowsAndWidens();
    void typingInFilterChangesNothing_data();
    void typingInFilterChangesNothing();
    void otherButtonsMoveNoHighlight_data();
    void otherButtonsMoveNoHighlight();
    void nameBoxSurvivesFolderChange();
    void driveErrorRestoresTheDrive();
    void driveErrorShowsAtMostTwoBoxes();
    void vanishedFolderIsReported_data();
    void vanishedFolderIsReported();

    void selectedFilePath_data();
    void selectedFilePath();
    void commandBoxes_data();
    void commandBoxes();
    void fileSizeBeyond2GiB();
    void deleteSendsToTrash();
    void deleteRefusedKeepsFile();
    void deleteMissingFileShowsShellErrorOnly();
    void lookAlikeNamesEachActOnThemselves_data();
    void lookAlikeNamesEachActOnThemselves();

    void disabledWindowKeepsItsLook();
    void desktopFontChangesNoWindow_data();
    void desktopFontChangesNoWindow();
    void darkDesktopKeepsClassicColours_data();
    void darkDesktopKeepsClassicColours();

private:
    // Creates the default drives only when the test has not made its own, then shows the window
    // once; later calls return the already visible window.
    frmKestrola &mainWindow();
    Ui::frmKestrola &ui() { return mainWindow().ui(); }
    QList<Look> looksOfAllWindows();
    QList<Look> looksOnAPlainDesktop();
    void highlight(const QString &name);
    void clickFolderEntry(const QString &path);

    // The drive letters the program sees. Tests replace it before the window loads; cleanup
    // destroys it after the windows are gone.
    std::unique_ptr<TempDrives> m_drives;
    // Records every message box (prompt, title, code) and every beep. Answers queued with answer()
    // are handed to the boxes as they come up, one per box. It is rebuilt in init, so counts start
    // at zero in each test.
    std::unique_ptr<testsupport::Services> m_services;
    // The folder standing in for XDG_DATA_HOME, where the trash is created. It is static because
    // initMain runs before any test object exists, and the delete tests check paths below it.
    static inline QString s_dataHome;
};

// QTEST_MAIN calls initMain before it creates the application. The static QTemporaryDir lives
// until the process ends, so the same trash folder serves every test and is removed only at exit.
void tst_frmKestrola::initMain()
{
    static QTemporaryDir dataHome;
    s_dataHome = dataHome.path();
    qputenv("XDG_DATA_HOME", QFile::encodeName(s_dataHome));
}

// The false argument says that no style was asked for; darkDesktopKeepsClassicColours passes true
// for its row where a style is asked for, and its scope guard restores this same call.
void tst_frmKestrola::initTestCase()
{
    // the program's own look, font and colours
    applyClassicLook(*qApp, false);
}

// A fresh recorder for each test function, so box and beep counts and queued answers never carry
// over from an earlier test.
void tst_frmKestrola::init()
{
    m_services = std::make_unique<testsupport::Services>();
}

// Windows are unloaded first, while the services and drives they were using still exist; only then
// are those destroyed. The next test therefore starts with no window loaded and must call ui()
// again.
void tst_frmKestrola::cleanup()
{
    testsupport::resetWindows();
    m_services.reset();
    m_drives.reset();
}

// form<frmKestrola>() is asked for only after the drives exist. Whether the window became exposed
// is ignored on purpose: a platform that never reports exposure does not fail here, and the
// comparisons that follow decide.
frmKestrola &tst_frmKestrola::mainWindow()
{
    if (!m_drives)
        m_drives = std::make_unique<TempDrives>();
    frmKestrola &w = form<frmKestrola>();
    if (!w.isVisible()) {
        w.Show();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&w);
    }
    return w;
}

// Every window of the program, shown the way the user opens them, and how each looks.
QList<Look> tst_frmKestrola::looksOfAllWindows()
{
    // Each window is shown through its own Show, the way the program opens it. The UnZip window is
    // then enabled explicitly, so it is captured in the same enabled state in every run.
    QList<QWidget *> windows { &mainWindow() };
    form<frmUnZip>().Show();
    form<frmUnZip>().setEnabled(true);
    windows << &form<frmUnZip>();
    form<frmHelp>().Show();
    form<frmHelpForm>().Show();
    form<frmAbout>().Show();
    windows << &form<frmHelp>() << &form<frmHelpForm>() << &form<frmAbout>();
    // the About box in front: no other window shows a focused control
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&form<frmAbout>());
    QList<Look> looks;
    for (QWidget *w : std::as_const(windows)) {
        // Every window is waited on before its grab, so a window the platform has not drawn yet is
        // not captured half painted.
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(w);
        looks << lookOf(w);
    }
    return looks;
}

// The windows as they look with the program's own font and colours; they are unloaded afterwards.
QList<Look> tst_frmKestrola::looksOnAPlainDesktop()
{
    // A fresh drive set with one zip file on C:, so the file list has a row to draw in both
    // captures.
    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFile(QStringLiteral("C:\\a.zip"));
    const QList<Look> looks = looksOfAllWindows();
    // Unloading the windows here means the caller's second capture loads them anew under whatever
    // font or palette the test then sets.
    testsupport::resetWindows();
    return looks;
}

// Selects the named row through setCurrentIndex, as a click or arrow key would, so the window's
// own reaction to a highlight change runs. A name the list does not hold fails with the name in
// the message, and nothing is selected.
void tst_frmKestrola::highlight(const QString &name)
{
    FileListBox *files = ui().filFiles;
    const int row = fileNames(files).indexOf(name);
    QVERIFY2(row >= 0, qPrintable(name));
    files->setCurrentIndex(files->model()->index(row, 0));
}

// Clicks the centre of the matching row through the viewport, so the folder list's mouse handling
// runs exactly as for a user. If the path is not listed, the current test fails with that path in
// the message.
void tst_frmKestrola::clickFolderEntry(const QString &path)
{
    DirListBox *dir = ui().dirDirectory;
    for (int i = 0; i < dir->ListCount(); ++i) {
        if (dir->List(i) == path) {
            const QRect r = dir->visualRect(dir->model()->index(i, 0));
            QTest::mouseClick(dir->viewport(), Qt::LeftButton, {}, r.center());
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no folder entry %1").arg(path)));
}

void tst_frmKestrola::startsOnTheCurrentDriveButShowsCRoot_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("drive");
    // Each row gives the process's current folder and the text the drive box must show for it; in
    // every row the folder and file lists still open at C:\.
    QTest::newRow("C root") << "C:\\" << "c: [home]";
    QTest::newRow("folder below C") << "C:\\Downloads" << "c: [home]";
    QTest::newRow("other drive") << "D:\\Work" << "d: [usb]";
}

// The drives are built with the given current folder before the window loads. The drive box
// follows the current drive, while the folder list, file list and folder line all start at C:\.
// Nothing is highlighted or typed, focus sits on the folder list, and no box appears.
void tst_frmKestrola::startsOnTheCurrentDriveButShowsCRoot()
{
    QFETCH(QString, current);
    QFETCH(QString, drive);
    m_drives = std::make_unique<TempDrives>(current);
    m_drives->makeFile(QStringLiteral("C:\\a.zip"));
    Ui::frmKestrola &u = ui();
    QCOMPARE(u.drvDrive->Drive(), drive);
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("C:\\"));
    QCOMPARE(u.filFiles->Path(), QStringLiteral("C:\\"));
    QCOMPARE(u.lblDirName->text(), QStringLiteral("C:\\"));
    QCOMPARE(fileNames(u.filFiles), QStringList { "a.zip" });
    QCOMPARE(u.txtFileName->text(), QString());
    QCOMPARE(u.filFiles->FileName(), QString());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(u.dirDirectory));
    QVERIFY(m_services->boxes.isEmpty());
}

void tst_frmKestrola::startsWhenDriveCCannotBeRead()
{
    m_drives = std::make_unique<TempDrives>(QStringLiteral("D:\\Work"));
    m_drives->setReady(QLatin1Char('C'), false);
    // The answer is queued before ui(), because the drive box comes up while the window is still
    // loading.
    m_services->answer(vbOK);
    Ui::frmKestrola &u = ui();
    QCOMPARE(m_services->boxes.size(), 1);
    QCOMPARE(m_services->boxes.first().code, int(vbExclamation));
    // the three lists and the folder line agree on the folder the list opened in
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("D:\\Work"));
    QCOMPARE(u.filFiles->Path(), QStringLiteral("D:\\Work"));
    QCOMPARE(u.lblDirName->text(), QStringLiteral("D:\\Work"));
}

void tst_frmKestrola::filterBoxOffersTwoEntries()
{
    QComboBox *filter = ui().cboFileType;
    // The filter box holds exactly these two entries, starts on the first, and the file list
    // starts with its matching pattern.
    QCOMPARE(filter->count(), 2);
    QCOMPARE(filter->itemText(0), QStringLiteral("All files (*.*)"));
    QCOMPARE(filter->itemText(1), QStringLiteral("Zip files (*.zip)"));
    QCOMPARE(filter->currentText(), QStringLiteral("All files (*.*)"));
    QCOMPARE(ui().filFiles->Pattern(), QStringLiteral("*.*"));
}

void tst_frmKestrola::enterPressesTheFocusedButton()
{
    QWidget *button = testsupport::child(&mainWindow(), "cmdFileSize");
    button->setFocus();
    m_services->answer(vbOK);
    // Return on the focused File Size button runs it, shown by its single "select a file" box; the
    // later Escape adds no box and leaves the window open.
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(m_services->boxes.size(), 1);
    QCOMPARE(m_services->boxes.first().prompt, QStringLiteral("You must first select a file!"));
    // Esc is nobody's: nothing happens
    QTest::keyClick(button, Qt::Key_Escape);
    QCOMPARE(m_services->boxes.size(), 1);
    QVERIFY(mainWindow().isVisible());
}

void tst_frmKestrola::driveChangeMovesTheLists()
{
    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFile(QStringLiteral("D:\\disk.zip"));
    Ui::frmKestrola &u = ui();
    // Index 1 is d:, the second drive the default drive set offers.
    u.drvDrive->setCurrentIndex(1); // the user picks d:
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("D:\\"));
    QCOMPARE(u.filFiles->Path(), QStringLiteral("D:\\"));
    QCOMPARE(u.lblDirName->text(), QStringLiteral("D:\\"));
    QCOMPARE(fileNames(u.filFiles), QStringList { "disk.zip" });

    // picking the drive already selected runs nothing
    u.drvDrive->setCurrentIndex(1);
    QVERIFY(m_services->boxes.isEmpty());
}

void tst_frmKestrola::singleClickOpensFolders()
{
    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFile(QStringLiteral("C:\\DATA\\Sub\\inner.zip"));
    m_drives->makeFile(QStringLiteral("C:\\DATA\\a.zip"));
    Ui::frmKestrola &u = ui();

    // Each single click opens the folder at once: the folder list, the file list and the folder
    // line all move together.
    clickFolderEntry(QStringLiteral("C:\\DATA"));
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("C:\\DATA"));
    QCOMPARE(u.filFiles->Path(), QStringLiteral("C:\\DATA"));
    QCOMPARE(u.lblDirName->text(), QStringLiteral("C:\\DATA"));

    clickFolderEntry(QStringLiteral("C:\\DATA\\Sub"));
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("C:\\DATA\\Sub"));
    QCOMPARE(fileNames(u.filFiles), QStringList { "inner.zip" });

    // the open folder's own entry changes nothing
    clickFolderEntry(QStringLiteral("C:\\DATA\\Sub"));
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("C:\\DATA\\Sub"));

    // Clicking the root entry climbs back up in one step from two levels down.
    clickFolderEntry(QStringLiteral("C:\\"));
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("C:\\"));
    QCOMPARE(u.filFiles->Path(), QStringLiteral("C:\\"));
    QCOMPARE(u.lblDirName->text(), QStringLiteral("C:\\"));
}

void tst_frmKestrola::doubleClickOpensOneFolder()
{
    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFolder(QStringLiteral("C:\\Downloads"));
    m_drives->makeFolder(QStringLiteral("C:\\Projects\\alpha"));
    m_drives->makeFolder(QStringLiteral("C:\\Projects\\beta"));
    Ui::frmKestrola &u = ui();
    DirListBox *dir = u.dirDirectory;
    // c:\ Downloads Projects; once Projects is open: c:\ Projects alpha beta, alpha under the pointer
    QCOMPARE(dir->List(2), QStringLiteral("C:\\Projects"));
    const QPoint third = dir->visualRect(dir->model()->index(2, 0)).center();

    // the first click opens Projects; the second lands on alpha, which the user never aimed at
    QTest::mouseClick(dir->viewport(), Qt::LeftButton, {}, third);
    QCOMPARE(dir->Path(), QStringLiteral("C:\\Projects"));
    // The double-click event at the same point stands for the second click of a double click. It
    // must not open alpha; the explicit release completes the press sequence, and afterwards the
    // highlight is back on Projects.
    QTest::mouseDClick(dir->viewport(), Qt::LeftButton, {}, third);
    QTest::mouseRelease(dir->viewport(), Qt::LeftButton, {}, third);
    QCOMPARE(dir->Path(), QStringLiteral("C:\\Projects"));
    QCOMPARE(u.filFiles->Path(), QStringLiteral("C:\\Projects"));
    QCOMPARE(u.lblDirName->text(), QStringLiteral("C:\\Projects"));
    QCOMPARE(dir->List(dir->ListIndex()), QStringLiteral("C:\\Projects"));

    // a click of its own there, later, opens alpha
    QTest::mouseClick(dir->viewport(), Qt::LeftButton, {}, third);
    QCOMPARE(dir->Path(), QStringLiteral("C:\\Projects\\alpha"));

    // a double click whose first click opens nothing (the open folder's own entry) changes nothing
    const QPoint own = dir->visualRect(dir->model()->index(dir->ListIndex(), 0)).center();
    QTest::mouseClick(dir->viewport(), Qt::LeftButton, {}, own);
    QTest::mouseDClick(dir->viewport(), Qt::LeftButton, {}, own);
    QTest::mouseRelease(dir->viewport(), Qt::LeftButton, {}, own);
    QCOMPARE(dir->Path(), QStringLiteral("C:\\Projects\\alpha"));
    QVERIFY(m_services->boxes.isEmpty());
}

void tst_frmKestrola::namesShowAsTheyAre_data()
{
    QTest::addColumn<QString>("name");
    // Each name mixes tags, entities or runs of spaces that a rich-text label or tooltip would
    // turn into something else; "plain" checks that an ordinary name still passes.
    QTest::newRow("bold tag and entity") << "<b>bold&amp;";
    QTest::newRow("line break") << "a<br>b";
    QTest::newRow("image") << "<img src=x>pics";
    QTest::newRow("entity alone") << "fish&amp;chips";
    QTest::newRow("spaces kept") << "<i>  two  spaces ";
    QTest::newRow("plain") << "Downloads";
}

// Folder and file names are text, never markup: on the folder line and in both lists' tooltips.
void tst_frmKestrola::namesShowAsTheyAre()
{
    QFETCH(QString, name);
    m_drives = std::make_unique<TempDrives>();
    // A folder named after the row, holding a file of the same name and a subfolder with "2"
    // appended, so markup is checked in folder, subfolder and file positions alike.
    const QString folder = QStringLiteral("C:\\") + name;
    m_drives->makeFile(folder + QStringLiteral("\\") + name);
    m_drives->makeFolder(folder + QStringLiteral("\\") + name + QStringLiteral("2"));
    Ui::frmKestrola &u = ui();
    clickFolderEntry(folder);
    QCOMPARE(u.dirDirectory->Path(), folder);

    // The folder line must use plain text format, not only show the right text: with auto format,
    // a name like "<b>bold&amp;" would render as bold "bold&".
    QCOMPARE(u.lblDirName->textFormat(), Qt::PlainText);
    QCOMPARE(u.lblDirName->text(), folder);
    DirListBox *dir = u.dirDirectory;
    const QAbstractItemModel *folders = dir->model();
    QCOMPARE(shownToolTip(folders->index(dir->ListIndex(), 0).data(Qt::ToolTipRole)), folder);
    // Once the folder is open, its only subfolder is the list's last row.
    const QModelIndex inside = folders->index(dir->ListCount() - 1, 0);
    QCOMPARE(inside.data(Qt::DisplayRole).toString(), name + QStringLiteral("2"));
    QCOMPARE(shownToolTip(inside.data(Qt::ToolTipRole)), folder + QStringLiteral("\\") + name + QStringLiteral("2"));
    // The folder holds a single file, so it is row 0 of the file list.
    const QModelIndex file = u.filFiles->model()->index(0, 0);
    QCOMPARE(file.data(Qt::DisplayRole).toString(), name);
    QCOMPARE(shownToolTip(file.data(Qt::ToolTipRole)), name);
}

void tst_frmKestrola::filterNarrowsAndWidens()
{
    m_drives = std::make_unique<TempDrives>();
    // "A.ZIP" checks that the zip filter ignores case, and "d.zipx" that it matches the whole
    // extension and not a prefix of it.
    for (const char *name : { "A.ZIP", "b.zip", "c.txt", "d.zipx" })
        m_drives->makeFile(QStringLiteral("C:\\") + QLatin1String(name));
    Ui::frmKestrola &u = ui();
    u.txtFileName->setText(QStringLiteral("typed"));

    // Choosing the zip entry narrows the list to the two zips. It leaves the folder, the folder
    // line and the typed name untouched, which shows a filter change re-reads only the file list.
    u.cboFileType->setCurrentIndex(1);
    QCOMPARE(fileNames(u.filFiles), (QStringList { "A.ZIP", "b.zip" }));
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("C:\\"));
    QCOMPARE(u.lblDirName->text(), QStringLiteral("C:\\"));
    QCOMPARE(u.txtFileName->text(), QStringLiteral("typed"));

    u.cboFileType->setCurrentIndex(0);
    QCOMPARE(fileNames(u.filFiles), (QStringList { "A.ZIP", "b.zip", "c.txt", "d.zipx" }));
}

void tst_frmKestrola::typingInFilterChangesNothing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("then"); // "", "enter" or "leave" (the focus moves to the name box)
    // The rows cover typing a pattern, an entry's exact text, its text in other case, and the
    // start of an entry, each followed by nothing, Enter, or focus leaving the box.
    QTest::newRow("a pattern") << "*.zip" << "";
    QTest::newRow("a pattern, Enter") << "*.zip" << "enter";
    QTest::newRow("an entry's text, Enter") << "Zip files (*.zip)" << "enter";
    QTest::newRow("an entry's text in other case, Enter") << "zip files (*.ZIP)" << "enter";
    QTest::newRow("an entry's text, leaving the field") << "Zip files (*.zip)" << "leave";
    QTest::newRow("the start of an entry, Enter") << "Zip" << "enter";
}

void tst_frmKestrola::typingInFilterChangesNothing()
{
    QFETCH(QString, typed);
    QFETCH(QString, then);
    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFile(QStringLiteral("C:\\a.zip"));
    m_drives->makeFile(QStringLiteral("C:\\b.txt"));
    Ui::frmKestrola &u = ui();
    highlight(QStringLiteral("b.txt"));
    // The spy is attached before anything is typed, so any index change caused by typing or Enter
    // is counted.
    QSignalSpy clicks(u.cboFileType, &QComboBox::currentIndexChanged);
    QComboBox *filter = u.cboFileType;
    filter->setFocus();
    // setFocus may take effect only through the event loop, so the check retries until focus has
    // arrived.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(filter));

    filter->lineEdit()->selectAll();
    QTest::keyClicks(filter, typed);
    if (then == QLatin1String("enter"))
        QTest::keyClick(filter, Qt::Key_Return);
    else if (then == QLatin1String("leave"))
        u.txtFileName->setFocus();

    // The typed text stays in the edit field, yet the index, pattern, list, highlight and name box
    // are all unchanged and no box appears: typing in the filter box is never taken as a choice.
    QCOMPARE(filter->lineEdit()->text(), typed);
    QCOMPARE(clicks.size(), 0);
    QCOMPARE(u.cboFileType->currentIndex(), 0);
    QCOMPARE(u.filFiles->Pattern(), QStringLiteral("*.*"));
    QCOMPARE(fileNames(u.filFiles), (QStringList { "a.zip", "b.txt" }));
    QCOMPARE(u.filFiles->FileName(), QStringLiteral("b.txt"));
    QCOMPARE(u.txtFileName->text(), QStringLiteral("b.txt"));
    QVERIFY(m_services->boxes.isEmpty());

    // choosing an entry from the list still changes the filter
    QTest::keyClick(filter, Qt::Key_Down);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(u.filFiles->Pattern(), QStringLiteral("*.zip"));
}

void tst_frmKestrola::otherButtonsMoveNoHighlight_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("twice"); // a double click
    // Two lists by two buttons by single or double click gives eight rows.
    for (const char *list : { "dirDirectory", "filFiles" }) {
        for (const auto &[name, button] : { std::pair { "right", Qt::RightButton }, std::pair { "middle", Qt::MiddleButton } }) {
            QTest::addRow("%s, %s click", list, name) << QString::fromLatin1(list) << button << false;
            QTest::addRow("%s, %s double click", list, name) << QString::fromLatin1(list) << button << true;
        }
    }
}

void tst_frmKestrola::otherButtonsMoveNoHighlight()
{
    QFETCH(QString, list);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, twice);
    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFile(QStringLiteral("C:\\a.zip"));
    m_drives->makeFile(QStringLiteral("C:\\b.zip"));
    m_drives->makeFile(QStringLiteral("C:\\DATA\\inner.zip"));
    Ui::frmKestrola &u = ui();
    highlight(QStringLiteral("a.zip"));
    QSignalSpy fileClicks(u.filFiles, &FileListBox::Click);
    QSignalSpy folderClicks(u.dirDirectory, &DirListBox::Click);
    QSignalSpy mouseUps(u.dirDirectory, &DirListBox::MouseUp);

    // Both lists are handled as a PathListView, so one block of code works out the clicked row's
    // position in either.
    PathListView *view = list == QLatin1String("filFiles") ? static_cast<PathListView *>(u.filFiles)
                                                            : static_cast<PathListView *>(u.dirDirectory);
    if (view == u.dirDirectory)
        u.filFiles->setPath(QStringLiteral("C:\\DATA")); // the folder list's mouse-up brings it back
    const int target = view == u.filFiles ? 1 : u.dirDirectory->ListCount() - 1; // b.zip, C:\DATA
    // through the window, as the system delivers clicks: a double click is two presses and two releases
    QWindow *window = mainWindow().windowHandle();
    // The row centre is mapped into window coordinates, because the click goes to the QWindow, not
    // to the viewport, and so passes through Qt's own event delivery as a system click would.
    const QPoint at = view->viewport()->mapTo(&mainWindow(),
                                              view->visualRect(view->model()->index(target, 0)).center());
    if (twice)
        QTest::mouseDClick(window, button, {}, at);
    else
        QTest::mouseClick(window, button, {}, at);

    QCOMPARE(fileClicks.size(), 0);
    QCOMPARE(folderClicks.size(), 0);
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("C:\\"));
    QCOMPARE(u.dirDirectory->ListIndex(), 0);
    QCOMPARE(u.lblDirName->text(), QStringLiteral("C:\\"));
    QCOMPARE(u.txtFileName->text(), QStringLiteral("a.zip"));
    if (view == u.dirDirectory) {
        QVERIFY(mouseUps.size() >= 1);
        QCOMPARE(u.filFiles->Path(), QStringLiteral("C:\\"));
        QCOMPARE(u.filFiles->FileName(), QString()); // the file list was re-read at its return
    } else {
        QCOMPARE(mouseUps.size(), 0);
        QCOMPARE(u.filFiles->FileName(), QStringLiteral("a.zip"));
    }
}

void tst_frmKestrola::nameBoxSurvivesFolderChange()
{
    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFile(QStringLiteral("C:\\a.zip"));
    m_drives->makeFolder(QStringLiteral("C:\\DATA"));
    Ui::frmKestrola &u = ui();
    highlight(QStringLiteral("a.zip"));
    QCOMPARE(u.txtFileName->text(), QStringLiteral("a.zip"));
    clickFolderEntry(QStringLiteral("C:\\DATA"));
    QCOMPARE(u.txtFileName->text(), QStringLiteral("a.zip"));
    // The name box keeps a.zip after the folder change, but the file list, re-read for C:\DATA,
    // has no highlighted file.
    QCOMPARE(u.filFiles->FileName(), QString());
}

void tst_frmKestrola::driveErrorRestoresTheDrive()
{
    m_drives = std::make_unique<TempDrives>(QStringLiteral("C:\\Downloads"));
    m_drives->makeFolder(QStringLiteral("C:\\DATA"));
    Ui::frmKestrola &u = ui();
    // The folder list is moved away from the process's current folder on C:, so the test can tell
    // which of the two the drive error returns to.
    clickFolderEntry(QStringLiteral("C:\\DATA"));
    u.cboFileType->setCurrentIndex(1);
    u.txtFileName->setText(QStringLiteral("kept"));

    m_services->answer(vbOK);
    // Index 3 is f:, which the default drive set reports as not ready.
    u.drvDrive->setCurrentIndex(3); // f: is not ready
    QCOMPARE(m_services->boxes.size(), 1);
    QCOMPARE(m_services->boxes.first().prompt, DriveErrorPrompt);
    QCOMPARE(m_services->boxes.first().title, QStringLiteral("Drive Error"));
    QCOMPARE(m_services->boxes.first().code, 48);
    // back on C, whose current folder for the process is where it started
    QCOMPARE(u.drvDrive->Drive(), QStringLiteral("c: [home]"));
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("C:\\Downloads"));
    QCOMPARE(u.filFiles->Path(), QStringLiteral("C:\\Downloads"));
    QCOMPARE(u.lblDirName->text(), QStringLiteral("C:\\Downloads"));
    QCOMPARE(u.cboFileType->currentIndex(), 1);
    QCOMPARE(u.txtFileName->text(), QStringLiteral("kept"));
}

void tst_frmKestrola::driveErrorShowsAtMostTwoBoxes()
{
    m_drives = std::make_unique<TempDrives>();
    Ui::frmKestrola &u = ui();
    u.drvDrive->setCurrentIndex(1); // d:
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("D:\\"));
    // D: is made unready only after it is open, so leaving it for f: fails, and returning to D:
    // fails too.
    m_drives->setReady(QLatin1Char('D'), false); // the disk goes away while it is shown

    // Two answers are queued because two boxes are expected: one for f: and one for the failed
    // return. The drive box and the lists are then left on d: and D:\.
    m_services->answer(vbOK);
    m_services->answer(vbOK);
    u.drvDrive->setCurrentIndex(3);
    QCOMPARE(m_services->boxes.size(), 2);
    QCOMPARE(u.drvDrive->Drive(), QStringLiteral("d: [usb]"));
    QCOMPARE(u.dirDirectory->Path(), QStringLiteral("D:\\"));
}

void tst_frmKestrola::vanishedFolderIsReported_data()
{
    QTest::addColumn<QString>("open");    // the folder open when the other goes
    QTest::addColumn<QString>("removed"); // removed behind the program's back
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QStringList>("files"); // what the file list shows afterwards
    QTest::addColumn<bool>("reported");
    // Columns: the folder open at the start, the folder removed behind the program's back, the
    // folder entry then clicked, the file list expected afterwards, and whether a box must name
    // the clicked folder.
    QTest::newRow("listed folder") << "C:\\" << "C:\\Gone" << "C:\\Gone" << QStringList { "keep.txt" } << true;
    // the open folder went with its files: the file list must not keep showing them
    QTest::newRow("open folder") << "C:\\Gone" << "C:\\Gone" << "C:\\Gone\\Sub" << QStringList() << true;
    // Clicking the open folder's own entry after it has gone shows no box, but the file list must
    // still be emptied.
    QTest::newRow("open folder, its own entry") << "C:\\Gone" << "C:\\Gone" << "C:\\Gone" << QStringList() << false;
    QTest::newRow("open folder's subfolder, files changed")
        << "C:\\Data" << "C:\\Data\\Sub" << "C:\\Data\\Sub" << QStringList { "new.txt" } << true;
}

void tst_frmKestrola::vanishedFolderIsReported()
{
    QFETCH(QString, open);
    QFETCH(QString, removed);
    QFETCH(QString, clicked);
    QFETCH(QStringList, files);
    QFETCH(bool, reported);
    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFile(QStringLiteral("C:\\keep.txt"));
    m_drives->makeFile(QStringLiteral("C:\\Gone\\Sub\\inner.txt"));
    m_drives->makeFile(QStringLiteral("C:\\Gone\\old.txt"));
    m_drives->makeFile(QStringLiteral("C:\\Data\\Sub\\inner.txt"));
    m_drives->makeFile(QStringLiteral("C:\\Data\\old.txt"));
    Ui::frmKestrola &u = ui();
    // The window already opens at C:\, so only other folders need a click.
    if (open != QStringLiteral("C:\\"))
        clickFolderEntry(open);
    QCOMPARE(u.dirDirectory->Path(), open);
    QVERIFY(QDir(m_drives->nativeOf(removed)).removeRecursively());
    // In every row C:\Data's old file is swapped for a new one, but only the row that has C:\Data
    // open expects the file list to show new.txt, proving the list is re-read after the click.
    QFile::remove(m_drives->nativeOf(QStringLiteral("C:\\Data\\old.txt")));
    m_drives->makeFile(QStringLiteral("C:\\Data\\new.txt"));

    if (reported)
        m_services->answer(vbOK);
    clickFolderEntry(clicked);
    QCOMPARE(m_services->boxes.size(), reported ? 1 : 0);
    // The box must name the folder that was clicked, not the one that stays open.
    if (reported)
        QVERIFY(m_services->boxes.first().prompt.contains(clicked));
    // the folder list shows its folder as it now is, and the file list and the folder line agree with it
    QCOMPARE(u.dirDirectory->Path(), open);
    // After the click, no listed entry may lie at or below the removed path, except the open
    // folder itself when that is the one removed, which stays as the list's path.
    for (int i = 0; i < u.dirDirectory->ListCount(); ++i)
        QVERIFY(u.dirDirectory->List(i) == open || !u.dirDirectory->List(i).startsWith(removed));
    QCOMPARE(u.filFiles->Path(), open);
    QCOMPARE(u.lblDirName->text(), open);
    QCOMPARE(fileNames(u.filFiles), files);
}

void tst_frmKestrola::selectedFilePath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("highlighted");
    QTest::addColumn<QString>("nameBox");
    QTest::addColumn<QString>("path");

    // Worked cases: with name box "A.ZIP" matching highlighted "A.ZIP" in "C:\DATA", the result is
    // "C:\DATA\A.ZIP"; at "C:\" no second backslash is added, giving "C:\A.ZIP". In every other
    // row the name box text is returned exactly as typed, even when it differs only in case,
    // nothing is highlighted, or it is only spaces.
    QTest::newRow("root") << "C:\\" << "A.ZIP" << "A.ZIP" << "C:\\A.ZIP";
    QTest::newRow("folder") << "C:\\DATA" << "A.ZIP" << "A.ZIP" << "C:\\DATA\\A.ZIP";
    QTest::newRow("edited name box") << "C:\\DATA" << "A.ZIP" << "D:\\B.ZIP" << "D:\\B.ZIP";
    QTest::newRow("nothing highlighted") << "C:\\DATA" << "" << "A.ZIP" << "A.ZIP";
    QTest::newRow("differs in case") << "C:\\DATA" << "A.ZIP" << "a.zip" << "a.zip";
    QTest::newRow("spaces") << "C:\\DATA" << "" << "   " << "   ";
}

void tst_frmKestrola::selectedFilePath()
{
    QFETCH(QString, folder);
    QFETCH(QString, highlighted);
    QFETCH(QString, nameBox);
    QFETCH(QString, path);
    QCOMPARE(browser::selectedFilePath(folder, highlighted, nameBox), path);
}

void tst_frmKestrola::commandBoxes_data()
{
    QTest::addColumn<QString>("control"); // the button or the menu item
    QTest::addColumn<QString>("select");  // a file to highlight, or "" for none
    QTest::addColumn<QString>("nameBox"); // then the name box's text, when not null
    QTest::addColumn<QStringList>("prompts");

    // A null string means "type nothing into the name box", which commandBoxes tests with isNull;
    // an empty string would still be typed.
    const QString none;
    for (const char *pair : { "cmdFileSize", "mnuGetFileSize" }) {
        const QString c = QLatin1String(pair);
        QTest::addRow("%s, empty", pair) << c << none << none << QStringList { "You must first select a file!" };
        // The prompt has three spaces after the colon; the row using an empty file checks that the
        // size reads 0, not an error.
        QTest::addRow("%s, file", pair) << c << "a.zip" << none << QStringList { "Size of C:\\DATA\\a.zip:   1234 bytes" };
        QTest::addRow("%s, empty file", pair) << c << "empty.zip" << none << QStringList { "Size of C:\\DATA\\empty.zip:   0 bytes" };
        QTest::addRow("%s, typed path", pair) << c << none << "C:\\DATA\\a.zip" << QStringList { "Size of C:\\DATA\\a.zip:   1234 bytes" };
        QTest::addRow("%s, missing", pair) << c << none << "C:\\nothing.zip" << QStringList { "Cannot find size of C:\\nothing.zip" };
        // Three spaces typed into the name box count as a path that cannot be found, so the prompt
        // ends with the three spaces after "size of ".
        QTest::addRow("%s, spaces", pair) << c << none << "   " << QStringList { "Cannot find size of    " };
    }
    for (const char *pair : { "cmdDelete", "mnuDelete" }) {
        const QString c = QLatin1String(pair);
        QTest::addRow("%s, empty", pair) << c << none << none << QStringList { "You must first select a file to be deleted!" };
    }
}

void tst_frmKestrola::commandBoxes()
{
    QFETCH(QString, control);
    QFETCH(QString, select);
    QFETCH(QString, nameBox);
    QFETCH(QStringList, prompts);

    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFile(QStringLiteral("C:\\DATA\\a.zip"), 1234);
    m_drives->makeFile(QStringLiteral("C:\\DATA\\empty.zip"));
    Ui::frmKestrola &u = ui();
    // Moving the folder list also moves the file list, which the following highlight needs in
    // order to find a.zip in C:\DATA.
    u.dirDirectory->setPath(QStringLiteral("C:\\DATA"));
    if (!select.isEmpty())
        highlight(select);
    if (!nameBox.isNull())
        u.txtFileName->setText(nameBox);

    // One OK is queued for each prompt expected.
    for (int i = 0; i < prompts.size(); ++i)
        m_services->answer(vbOK);
    // Menu items are QActions and are triggered; a name with no matching QAction is clicked as a
    // button. This lets one row set cover both the button and the menu path.
    if (auto *action = mainWindow().findChild<QAction *>(control))
        action->trigger();
    else
        testsupport::click(&mainWindow(), qPrintable(control));

    QStringList shown;
    // Every box these commands show must carry the program title and code 0, and no beep may
    // sound.
    for (const testsupport::Box &b : std::as_const(m_services->boxes)) {
        shown << b.prompt;
        QCOMPARE(b.title, QStringLiteral("Kestrola"));
        QCOMPARE(b.code, 0);
    }
    QCOMPARE(shown, prompts);
    QCOMPARE(m_services->beeps, 0);
}

void tst_frmKestrola::fileSizeBeyond2GiB()
{
    m_drives = std::make_unique<TempDrives>();
    const QString native = m_drives->makeFile(QStringLiteral("C:\\disk.img"));
    QFile f(native);
    // 3 << 30 is 3221225472 bytes, above the 2147483647 a signed 32-bit count can hold, so the
    // prompt shows whether the size is read with 64 bits.
    QVERIFY(f.resize(qint64(3) << 30)); // sparse: takes no room on the disk
    Ui::frmKestrola &u = ui();
    u.filFiles->Refresh();
    highlight(QStringLiteral("disk.img"));
    m_services->answer(vbOK);
    testsupport::click(&mainWindow(), "cmdFileSize");
    QCOMPARE(m_services->boxes.size(), 1);
    QCOMPARE(m_services->boxes.first().prompt, QStringLiteral("Size of C:\\disk.img:   3221225472 bytes"));
}

void tst_frmKestrola::deleteSendsToTrash()
{
    m_drives = std::make_unique<TempDrives>();
    const QString native = m_drives->makeFile(QStringLiteral("C:\\DATA\\old download.zip"), 10);
    Ui::frmKestrola &u = ui();
    u.dirDirectory->setPath(QStringLiteral("C:\\DATA"));
    highlight(QStringLiteral("old download.zip"));

    // Yes to the confirmation; the box must name the full DOS path, space included.
    m_services->answer(vbYes);
    testsupport::click(&mainWindow(), "cmdDelete");
    QCOMPARE(m_services->boxes.size(), 1);
    QCOMPARE(m_services->boxes.first().title, QStringLiteral("Confirm File Delete"));
    QVERIFY(m_services->boxes.first().prompt.contains(QStringLiteral("C:\\DATA\\old download.zip")));

    QVERIFY(!QFile::exists(native));
    // Under XDG_DATA_HOME the trash keeps the file in Trash/files and a matching .trashinfo record
    // in Trash/info, so both must exist for the file to count as trashed.
    QVERIFY(QFile::exists(s_dataHome + QStringLiteral("/Trash/files/old download.zip")));
    QVERIFY(QFile::exists(s_dataHome + QStringLiteral("/Trash/info/old download.zip.trashinfo")));
    // The file list is re-read and shows the folder empty, while the name box keeps the deleted
    // file's name.
    QVERIFY(fileNames(u.filFiles).isEmpty());
    QCOMPARE(u.txtFileName->text(), QStringLiteral("old download.zip"));
    QCOMPARE(m_services->beeps, 0);
}

void tst_frmKestrola::deleteRefusedKeepsFile()
{
    m_drives = std::make_unique<TempDrives>();
    const QString native = m_drives->makeFile(QStringLiteral("C:\\keep.zip"), 10);
    Ui::frmKestrola &u = ui();
    u.filFiles->Refresh();
    highlight(QStringLiteral("keep.zip"));
    // No to the confirmation leaves the file on disk and in the list; only the one confirmation
    // box appears.
    m_services->answer(vbNo);
    mainWindow().findChild<QAction *>(QStringLiteral("mnuDelete"))->trigger();
    QCOMPARE(m_services->boxes.size(), 1);
    QVERIFY(QFile::exists(native));
    QCOMPARE(fileNames(u.filFiles), QStringList { "keep.zip" });
}

void tst_frmKestrola::deleteMissingFileShowsShellErrorOnly()
{
    m_drives = std::make_unique<TempDrives>();
    Ui::frmKestrola &u = ui();
    // A typed path to a file that does not exist: exactly one box appears, naming the file, not
    // under the program's "Error in delete..." title, and no beep sounds.
    u.txtFileName->setText(QStringLiteral("C:\\no such file.zip"));
    m_services->answer(vbOK);
    testsupport::click(&mainWindow(), "cmdDelete");
    QCOMPARE(m_services->boxes.size(), 1);
    QVERIFY(m_services->boxes.first().title != QStringLiteral("Error in delete..."));
    QVERIFY(m_services->boxes.first().prompt.contains(QStringLiteral("no such file.zip")));
    QCOMPARE(m_services->beeps, 0);
}

// Two files whose names differ only in what a DOS path cannot carry: a backslash inside the name, or
// bytes that are not UTF-8 beside a name spelled with the replacement characters they would show as.
// Every command must act on the file chosen, and the confirmation must tell the two apart.
void tst_frmKestrola::lookAlikeNamesEachActOnThemselves_data()
{
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<QByteArray>("other");
    const QByteArray replacement = "\xEF\xBF\xBD\xEF\xBF\xBD.zip"; // U+FFFD twice
    QTest::newRow("junk file with a trailing backslash") << QByteArray("report.doc\\") << QByteArray("report.doc");
    QTest::newRow("the real file beside it") << QByteArray("report.doc") << QByteArray("report.doc\\");
    QTest::newRow("backslash between names") << QByteArray("a\\b.zip") << QByteArray("b.zip");
    QTest::newRow("climbing backslashes") << QByteArray("x\\..\\..\\keep.txt") << QByteArray("keep.txt");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xFF\xFE.zip") << replacement;
    QTest::newRow("their look-alike") << replacement << QByteArray("\xFF\xFE.zip");
}

void tst_frmKestrola::lookAlikeNamesEachActOnThemselves()
{
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArray, other);
    m_drives = std::make_unique<TempDrives>();
    // The native folder as raw bytes, so the files below can be created under names that QString
    // conversion would alter or merge.
    const QByteArray folder = QFile::encodeName(m_drives->makeFolder(QStringLiteral("C:\\DATA")));
    const auto make = [&](const QByteArray &name, const QByteArray &content) {
        // Raw POSIX calls create the file under the exact bytes. O_EXCL makes the second make fail
        // if both names reach the same file on disk, so the two really are separate files.
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
    };
    // The two contents have different lengths, "chosen!" being 7 bytes and "other" 5, so the File
    // Size prompt shows which file was measured.
    make(chosen, "chosen!");
    make(other, "other");
    // the file a climbing name would reach if its backslashes were read as separators
    const QString keep = m_drives->makeFile(QStringLiteral("C:\\keep.txt"), 1);
    // lstat on the raw bytes checks each file under its exact on-disk name, without going through
    // name decoding.
    const auto exists = [&](const QByteArray &name) {
        struct stat st;
        return ::lstat((folder + '/' + name).constData(), &st) == 0;
    };

    Ui::frmKestrola &u = ui();
    u.dirDirectory->setPath(QStringLiteral("C:\\DATA"));
    // The name as the program shows it, decoded from the raw bytes; the highlight, the name box
    // and every prompt must use this form.
    const QString shown = platform::decodeNativeName(chosen);
    const QString path = QStringLiteral("C:\\DATA\\") + shown;
    highlight(shown);
    QCOMPARE(u.txtFileName->text(), shown);

    // File Size: the chosen file's own length, under its own name
    m_services->answer(vbOK);
    testsupport::click(&mainWindow(), "cmdFileSize");
    QCOMPARE(m_services->boxes.last().prompt, QStringLiteral("Size of %1:   7 bytes").arg(path));

    // UnZip: the confirmation names it, and its short form leads back to it and nothing else
    m_services->answer(vbCancel);
    testsupport::click(&mainWindow(), "btnUnZip");
    QVERIFY(m_services->boxes.last().prompt.contains(QStringLiteral("   %1 .  ").arg(path)));
    const QString shortPath = platform::shortPathName(path);
    QVERIFY(!shortPath.isEmpty());
    // The short path must resolve back to the chosen file's exact bytes; a short form that led to
    // the look-alike or to keep.txt fails here.
    QCOMPARE(platform::encodeNativeName(platform::resolveDosPath(shortPath)), folder + '/' + chosen);

    // Delete File: the confirmation names it, and exactly that file goes to the trash
    m_services->answer(vbYes);
    testsupport::click(&mainWindow(), "cmdDelete");
    QCOMPARE(m_services->boxes.last().title, QStringLiteral("Confirm File Delete"));
    QVERIFY2(m_services->boxes.last().prompt.contains(QLatin1Char('\'') + path + QLatin1Char('\'')),
        qPrintable(m_services->boxes.last().prompt));
    // Only the chosen file is gone; the look-alike and keep.txt remain, and the file list still
    // shows the other name but no longer the chosen one.
    QVERIFY(!exists(chosen));
    QVERIFY(exists(other));
    QVERIFY(QFile::exists(keep));
    QCOMPARE(m_services->beeps, 0);
    QVERIFY(fileNames(u.filFiles).contains(platform::decodeNativeName(other)));
    QVERIFY(!fileNames(u.filFiles).contains(shown));
}

// A disabled window ignores all input, menu and close box included, but nothing on it turns grey.
void tst_frmKestrola::disabledWindowKeepsItsLook()
{
    m_drives = std::make_unique<TempDrives>();
    m_drives->makeFile(QStringLiteral("C:\\a.zip"));
    m_drives->makeFile(QStringLiteral("C:\\b.zip"));
    m_drives->makeFolder(QStringLiteral("C:\\DATA"));
    Ui::frmKestrola &u = ui();
    highlight(QStringLiteral("a.zip"));
    // another window is in front, as when the help menu comes up
    form<frmAbout>().Show();
    QTRY_VERIFY(!mainWindow().isActiveWindow());
    const QImage enabled = mainWindow().grab().toImage();
    // The disabled text colour is saved here to check, at the end, that disabling the window left
    // the palette itself unchanged.
    const QColor greyText = mainWindow().palette().color(QPalette::Disabled, QPalette::WindowText);

    // The Help menu item disables the main window, and accessibility must report it disabled,
    // while the window's pixels stay identical to the enabled picture.
    mainWindow().findChild<QAction *>(QStringLiteral("mnuHelp"))->trigger();
    QVERIFY(!mainWindow().isEnabled());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&mainWindow());
    QVERIFY(accessible && accessible->state().disabled);
    QVERIFY(mainWindow().grab().toImage() == enabled);

    // Each kind of input in turn: a button click, a menu shortcut, a click on another file row,
    // and a close request. None may show a box, move the highlight, or close the window.
    QTest::mouseClick(u.cmdFileSize, Qt::LeftButton);
    QTest::keyClick(&mainWindow(), Qt::Key_X, Qt::AltModifier);
    const QRect second = u.filFiles->visualRect(u.filFiles->model()->index(1, 0));
    QTest::mouseClick(u.filFiles->viewport(), Qt::LeftButton, {}, second.center());
    QVERIFY(!mainWindow().close());
    QVERIFY(m_services->boxes.isEmpty());
    QCOMPARE(u.txtFileName->text(), QStringLiteral("a.zip"));
    QVERIFY(mainWindow().isVisible());

    // enabled again, a control disabled in its own right would be grey as usual
    testsupport::click(&form<frmHelp>(), "Command9");
    QVERIFY(mainWindow().isEnabled());
    QCOMPARE(mainWindow().palette().color(QPalette::Disabled, QPalette::WindowText), greyText);
}

// The fixed layouts are measured for one font: a font the desktop chooses, for all controls or for some
// kinds of them, whether before the windows load or while they are shown, changes nothing on them.
void tst_frmKestrola::desktopFontChangesNoWindow_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("desktop font set before the windows load") << true;
    QTest::newRow("desktop font set while they are shown") << false;
}

void tst_frmKestrola::desktopFontChangesNoWindow()
{
    QFETCH(bool, atStart);
    // The reference looks are captured with the program's own font, then the windows are unloaded,
    // so the next load happens under the desktop font.
    const QList<Look> plain = looksOnAPlainDesktop();

    const QFont programFont = QApplication::font();
    // The guard resets the application font on every exit, including failure; by the existing
    // comment that also drops the per-kind fonts set below.
    const auto restore = qScopeGuard([&] { QApplication::setFont(programFont); }); // drops the kinds' fonts too
    // A large serif font for the whole application, then a small bold monospace font for each
    // listed widget class. Any window that picks up either changes in its font lines and in its
    // pixels.
    const auto desktopFont = [] {
        QApplication::setFont(QFont(QStringLiteral("DejaVu Serif"), 13));
        for (const char *kind : { "QPushButton", "QLabel", "QAbstractItemView", "QListView", "QComboBox",
                 "QLineEdit", "QMenuBar", "QMenu" })
            QApplication::setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 6, QFont::Bold), kind);
    };
    if (atStart)
        desktopFont();
    const QList<Look> shown = looksOfAllWindows();
    if (!atStart)
        desktopFont();
    // When the font is set before loading, the first capture is the one to check. When it is set
    // while the windows are shown, a second capture, taken after the change, is compared.
    compareLooks(atStart ? shown : looksOfAllWindows(), plain);

    // message boxes too
    QMessageBox box(QMessageBox::Information, QStringLiteral("Kestrola"), QStringLiteral("text"));
    box.ensurePolished();
    QCOMPARE(box.font().family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(box.font().pointSizeF(), 8.25);
}

// The classic look is one whole: its light dialog colours under a dark desktop, unless the user asked for
// a style, which keeps the desktop's colours.
void tst_frmKestrola::darkDesktopKeepsClassicColours_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("dark desktop at start") << "start";
    QTest::newRow("desktop turns dark while shown") << "later";
    QTest::newRow("a style asked for") << "style";
}

void tst_frmKestrola::darkDesktopKeepsClassicColours()
{
    QFETCH(QString, when);
    // The reference looks are captured under the program's own palette before the desktop turns
    // dark.
    const QList<Look> plain = looksOnAPlainDesktop();
    // The standard palette of Qt's built-in "Windows" style is the reference for the classic
    // colours; the unique_ptr deletes the style created only to read it.
    const QPalette classic = std::unique_ptr<QStyle>(QStyleFactory::create(QStringLiteral("Windows")))->standardPalette();
    // The guard reapplies the classic look without a style on every exit, so the dark palette does
    // not carry into later tests.
    const auto restore = qScopeGuard([] { applyClassicLook(*qApp, false); });

    const QPalette dark = darkPalette();
    // For "start" and "style" the dark palette is in place before the classic look is applied, as
    // on a program started on a dark desktop; "style" passes true, meaning a style was asked for.
    if (when != QLatin1String("later")) {
        // the program starts on a dark desktop
        QApplication::setPalette(dark);
        applyClassicLook(*qApp, when == QLatin1String("style"));
    }
    QList<Look> shown = looksOfAllWindows();
    // For "later", the windows are already shown when the palette turns dark, and they are
    // captured again after the change.
    if (when == QLatin1String("later")) {
        QApplication::setPalette(dark);
        shown = looksOfAllWindows();
    }

    QWidget *folderLabel = ui().lblFolder;
    // With a style asked for, the application and the main window keep the desktop's dark window
    // colour, yet the folder label's text stays black.
    if (when == QLatin1String("style")) {
        QCOMPARE(QApplication::palette().color(QPalette::Window), dark.color(QPalette::Window));
        QCOMPARE(mainWindow().palette().color(QPalette::Window), dark.color(QPalette::Window));
        QCOMPARE(folderLabel->palette().color(QPalette::WindowText), QColor(Qt::black));
        return;
    }
    // The application palette itself becomes classic only when the dark palette was set before the
    // classic look was applied.
    if (when == QLatin1String("start")) // message boxes and the expansion program's window too
        QCOMPARE(QApplication::palette().color(QPalette::Window), classic.color(QPalette::Window));
    QCOMPARE(mainWindow().palette().color(QPalette::Window), classic.color(QPalette::Window));
    QCOMPARE(ui().filFiles->palette().color(QPalette::Highlight), classic.color(QPalette::Highlight));
    // QColor lightness runs from 0 to 255, so above 160 means the label's background stayed light
    // rather than taking the dark grey.
    QVERIFY(folderLabel->palette().color(QPalette::Window).lightness() > 160);
    compareLooks(shown, plain);
}

QTEST_MAIN(tst_frmKestrola)
#include "tst_frmKestrola.moc"
