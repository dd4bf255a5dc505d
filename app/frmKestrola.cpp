/*
 * Runs the main window of a file browser: a drive list, a folder list and a file list kept in
 * step, a filter box choosing the file pattern, and the file size, delete and UnZip commands. The
 * constructor builds and styles the widgets and connects them last, and Form_Load then fills the
 * filter and tries to open C:\. Clicking in the file list puts the chosen name in txtFileName,
 * which every command reads. Each command builds its path with browser::selectedFilePath, and a
 * Failure thrown by a list or a file call is caught here and shown as a message.
 */
#include "frmKestrola.h"

#include "BrowserRules.h"
#include "fileobj/CFile95.h"
#include "help/frmAbout.h"
#include "help/frmHelp.h"
#include "Pictures.h"
#include "platform/ListControls.h"
#include "platform/Look.h"
#include "platform/Services.h"
#include "ui_frmKestrola.h"
#include "unzip/frmUnZip.h"

#include <QLayout>

using namespace platform;

namespace {

// Shown by drvDrive_Change when the folder list cannot move to the chosen drive.
const QString DriveErrorPrompt = QStringLiteral(
    "Please check to see if there is a disk in the selected drive, or if the drive is working.");
const QString DriveErrorTitle = QStringLiteral("Drive Error");

// A folder that vanished or cannot be read after it was listed.
void reportUnopenableFolder(const QString &path)
{
    MsgBox(QStringLiteral("The folder %1 cannot be opened.  It may have been moved or deleted, or you may "
                          "not be allowed to read it.  Please choose another folder.")
               .arg(path),
           vbExclamation);
}

} // namespace

frmKestrola::frmKestrola() : m_ui(std::make_unique<Ui::frmKestrola>())
{
    m_ui->setupUi(this);
    platform::keepClassicLook(this);
    setWindowIcon(pictures::applicationIcon());
    m_ui->Image1->setPixmap(pictures::banner());
    platform::setWindowFrame(this, true);
    // The window takes the size its layout asks for, and the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate(); // the outer size is final before the load handler centres the window

    platform::setPointSize(m_ui->lblTitle, 13.5);
    QFont bold = m_ui->lblDrive->font();
    bold.setBold(true);
    m_ui->lblDrive->setFont(bold);
    m_ui->lblFolder->setFont(bold);
    QPalette black = m_ui->lblFolder->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    m_ui->lblFolder->setPalette(black);
    m_ui->lblTitle->setAttribute(Qt::WA_TranslucentBackground);
    platform::chooseOnlyFromList(m_ui->cboFileType);

    // Signals are connected only after the styling above, so none of these setup changes reaches a
    // handler.
    m_ui->dirDirectory->setFocus();
    wireEvents();
}

frmKestrola::~frmKestrola() = default;

// Each button and its menu item call the same private helper, so the two always behave alike.
void frmKestrola::wireEvents()
{
    connect(m_ui->cmdExit, &QPushButton::clicked, this, &frmKestrola::cmdExit_Click);
    connect(m_ui->mnuExit, &QAction::triggered, this, &frmKestrola::mnuExit_Click);
    connect(m_ui->mnuAbout, &QAction::triggered, this, &frmKestrola::mnuAbout_Click);
    connect(m_ui->mnuHelp, &QAction::triggered, this, &frmKestrola::mnuHelp_Click);

    connect(m_ui->drvDrive, &DriveListBox::Change, this, &frmKestrola::drvDrive_Change);
    connect(m_ui->dirDirectory, &DirListBox::Change, this, &frmKestrola::dirDirectory_Change);
    connect(m_ui->dirDirectory, &DirListBox::Click, this, &frmKestrola::dirDirectory_Click);
    connect(m_ui->dirDirectory, &DirListBox::MouseUp, this, &frmKestrola::dirDirectory_MouseUp);
    connect(m_ui->filFiles, &FileListBox::Click, this, &frmKestrola::filFiles_Click);
    connect(m_ui->filFiles, &FileListBox::PathChange, this, &frmKestrola::filFiles_PathChange);
    // A change of selection, whether by mouse, keyboard or code, counts as a click on the filter.
    connect(m_ui->cboFileType, &QComboBox::currentIndexChanged, this, &frmKestrola::cboFileType_Click);

    connect(m_ui->cmdFileSize, &QPushButton::clicked, this, &frmKestrola::cmdFileSize_Click);
    connect(m_ui->mnuGetFileSize, &QAction::triggered, this, &frmKestrola::mnuGetFileSize_Click);
    connect(m_ui->cmdDelete, &QPushButton::clicked, this, &frmKestrola::cmdDelete_Click);
    connect(m_ui->mnuDelete, &QAction::triggered, this, &frmKestrola::mnuDelete_Click);
    connect(m_ui->btnUnZip, &QPushButton::clicked, this, &frmKestrola::btnUnZip_Click);
    connect(m_ui->mnuUnZip, &QAction::triggered, this, &frmKestrola::mnuUnZip_Click);
}

void frmKestrola::Form_Load()
{
    centreOnScreen();

    // Appending to an empty combo box would select the first entry by itself; the entry is selected
    // explicitly below, which is what raises the filter's click.
    {
        const QSignalBlocker quiet(m_ui->cboFileType);
        m_ui->cboFileType->addItem(QStringLiteral("All files (*.*)"));
        m_ui->cboFileType->addItem(QStringLiteral("Zip files (*.zip)"));
        // With no entry selected, the setCurrentIndex(0) below is a real change and emits
        // currentIndexChanged.
        m_ui->cboFileType->setCurrentIndex(-1);
        m_ui->cboFileType->setEditText(QStringLiteral("Combo1"));
    }
    // This raises cboFileType_Click, which applies the pattern for the first entry.
    m_ui->cboFileType->setCurrentIndex(0);

    m_ui->lblDirName->setText(m_ui->dirDirectory->Path());
    try {
        m_ui->dirDirectory->setPath(QStringLiteral("C:\\"));
    } catch (const Failure &) {
        // no readable drive C: stay in the folder the list opened in, and say so
        MsgBox(QStringLiteral("Drive C: cannot be read, so Kestrola opens in %1 instead.")
                   .arg(m_ui->dirDirectory->Path()),
               vbExclamation);
        // Brings the file list and the folder label into line with the folder the list stayed in.
        followFolderList();
    }

    form<frmAbout>().Hide();
}

// Cancel is never set, so unloading the main window always ends the program.
void frmKestrola::Form_Unload(qint16 &Cancel)
{
    Q_UNUSED(Cancel)
    endProgram();
}

void frmKestrola::cmdExit_Click()
{
    endProgram();
}

void frmKestrola::mnuExit_Click()
{
    endProgram();
}

void frmKestrola::mnuAbout_Click()
{
    form<frmAbout>().Show();
}

void frmKestrola::mnuHelp_Click()
{
    form<frmHelp>().Show();
    // The main window stays disabled while Help is shown, and nothing in this file enables it
    // again.
    setEnabled(false);
}

// If the chosen drive cannot be read, for example an empty A:, the folder list stays where it was
// and the drive list is set back to that folder's drive.
void frmKestrola::drvDrive_Change()
{
    try {
        m_ui->dirDirectory->setPath(m_ui->drvDrive->Drive());
    } catch (const Failure &) {
        MsgBox(DriveErrorPrompt, vbExclamation, DriveErrorTitle);
        // A second failure is swallowed, so the user sees at most one Drive Error message.
        try {
            // back to the drive the folder list is still on; this runs the drive change again
            m_ui->drvDrive->setDrive(m_ui->dirDirectory->Path());
        } catch (const Failure &) {
        }
    }
}

void frmKestrola::dirDirectory_Change()
{
    followFolderList();
}

// The label is set even when the file list fails, so it always names the folder list's own path.
void frmKestrola::followFolderList()
{
    try {
        m_ui->filFiles->setPath(m_ui->dirDirectory->Path());
    } catch (const Failure &) {
        reportUnopenableFolder(m_ui->dirDirectory->Path());
    }
    m_ui->lblDirName->setText(m_ui->dirDirectory->Path());
}

void frmKestrola::dirDirectory_Click()
{
    DirListBox *dir = m_ui->dirDirectory;
    try {
        m_ui->filFiles->setPath(dir->Path());
    } catch (const Failure &) {
    }
    const QString entry = dir->List(dir->ListIndex());
    if (entry.isEmpty() || entry == dir->Path())
        return;
    try {
        dir->setPath(entry);
    } catch (const Failure &) {
        // the folder went away (or became unreadable) after it was listed
        reportUnopenableFolder(entry);
        showOpenFolderAsItIs();
    }
}

// Resyncs the file list after the mouse is released, because by then the folder list may have
// moved.
void frmKestrola::dirDirectory_MouseUp()
{
    try {
        m_ui->filFiles->setPath(m_ui->dirDirectory->Path());
    } catch (const Failure &) {
        // the open folder itself has gone
        showOpenFolderAsItIs();
    }
}

// The folder list shows its open folder as it now is, and the file list and the folder line follow it: a
// folder that has gone shows no files rather than the ones it had.
void frmKestrola::showOpenFolderAsItIs()
{
    // The path is read once, so the file list and the label get the same value.
    const QString path = m_ui->dirDirectory->Path();
    m_ui->dirDirectory->Refresh();
    try {
        m_ui->filFiles->setPath(path);
    } catch (const Failure &) {
    }
    m_ui->filFiles->Refresh();
    m_ui->lblDirName->setText(path);
}

void frmKestrola::filFiles_Click()
{
    // The name put here is the one that fileSize, deleteFile and unZipFile check and use.
    m_ui->txtFileName->setText(m_ui->filFiles->FileName());
}

// All three lists are refreshed, so the drive and folder lists show the current disk state as
// well.
void frmKestrola::filFiles_PathChange()
{
    m_ui->filFiles->Refresh();
    m_ui->dirDirectory->Refresh();
    m_ui->drvDrive->Refresh();
}

void frmKestrola::cboFileType_Click()
{
    const QString pattern = browser::patternForFilter(m_ui->cboFileType->currentIndex());
    // An empty pattern leaves the file list's current pattern as it is.
    if (!pattern.isEmpty())
        m_ui->filFiles->setPattern(pattern);
}

void frmKestrola::cmdFileSize_Click()
{
    fileSize();
}

void frmKestrola::mnuGetFileSize_Click()
{
    fileSize();
}

// An empty name box stops the command before any path is built. A Failure from FileLen, such as a
// missing file, gives the "Cannot find size" message.
void frmKestrola::fileSize()
{
    if (m_ui->txtFileName->text().isEmpty()) {
        MsgBox(QStringLiteral("You must first select a file!"), vbOKOnly);
        return;
    }
    const QString path = browser::selectedFilePath(m_ui->filFiles->Path(), m_ui->filFiles->FileName(),
                                                   m_ui->txtFileName->text());
    try {
        const qint64 length = FileLen(path);
        MsgBox(QStringLiteral("Size of ") + path + QStringLiteral(":  ") + Str(length) + QStringLiteral(" bytes"),
               vbOKOnly);
    } catch (const Failure &) {
        MsgBox(QStringLiteral("Cannot find size of ") + path, vbOKOnly);
    }
}

void frmKestrola::cmdDelete_Click()
{
    deleteFile();
}

void frmKestrola::mnuDelete_Click()
{
    deleteFile();
}

void frmKestrola::deleteFile()
{
    if (m_ui->txtFileName->text().isEmpty()) {
        MsgBox(QStringLiteral("You must first select a file to be deleted!"), vbOKOnly);
        return;
    }
    const QString path = browser::selectedFilePath(m_ui->filFiles->Path(), m_ui->filFiles->FileName(),
                                                   m_ui->txtFileName->text());
    try {
        // After a delete that does not throw, all three lists are refreshed so the file no longer
        // shows. A Failure gives a beep and an error box instead.
        CFile95 file;
        file.Name = path;
        file.Delete();
        m_ui->dirDirectory->Refresh();
        m_ui->filFiles->Refresh();
        m_ui->drvDrive->Refresh();
    } catch (const Failure &) {
        Beep();
        MsgBox(QStringLiteral("Deletion was unsuccessful.  Selected file may be corrupt, or bad.  Please specify a "
                              "different file to delete."),
               vbOKOnly, QStringLiteral("Error in delete..."));
    }
}

void frmKestrola::btnUnZip_Click()
{
    unZipFile();
}

void frmKestrola::mnuUnZip_Click()
{
    unZipFile();
}

void frmKestrola::unZipFile()
{
    // The path is built before the empty check but used only after it.
    const QString path = browser::selectedFilePath(m_ui->filFiles->Path(), m_ui->filFiles->FileName(),
                                                   m_ui->txtFileName->text());
    if (m_ui->txtFileName->text().isEmpty()) {
        MsgBox(QStringLiteral("You must first select a file to UnZip!"), vbOKOnly);
        return;
    }
    const int answer = MsgBox(QStringLiteral("You have selected the file:   ") + path
                                  + QStringLiteral(" .  Are you sure that you want to UnZip this file?"),
                              vbOKCancel, QStringLiteral("Continue with Procedure?"));
    // Only Cancel stops here; any other answer opens the UnZip form.
    if (answer == vbCancel)
        return;
    frmUnZip &dialog = form<frmUnZip>();
    dialog.Show();
    dialog.setEnabled(true);
    // The main window is disabled while the UnZip form is in front.
    setEnabled(false);
}
