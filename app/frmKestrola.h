// The main window: the file browser and its commands.
#pragma once

#include "platform/Form.h"

#include <QMainWindow>

#include <memory>

namespace Ui {
class frmKestrola;
}

class frmKestrola : public platform::Form<QMainWindow>
{
    Q_OBJECT
public:
    frmKestrola();
    // Defined in the .cpp file, because std::unique_ptr must see the complete Ui::frmKestrola to
    // delete it, and this header only declares it.
    ~frmKestrola() override;

    // Gives other code the generated widgets by reference; the reference is valid only while this
    // window exists.
    Ui::frmKestrola &ui() { return *m_ui; }

    void Form_Load() override;
    void Form_Unload(qint16 &Cancel) override;

private:
    void wireEvents();

    // exit, About and Help
    void cmdExit_Click();
    void mnuExit_Click();
    void mnuAbout_Click();
    void mnuHelp_Click();

    // the browser
    void drvDrive_Change();
    void dirDirectory_Change();
    void dirDirectory_Click();
    void dirDirectory_MouseUp();
    void filFiles_Click();
    void filFiles_PathChange();
    void cboFileType_Click();

    // the commands
    void cmdFileSize_Click();
    void mnuGetFileSize_Click();
    void cmdDelete_Click();
    void mnuDelete_Click();
    void btnUnZip_Click();
    void mnuUnZip_Click();

    void fileSize();
    void deleteFile();
    void unZipFile();

    void followFolderList();
    void showOpenFolderAsItIs();

    // Owns the generated widgets, which are created in the constructor before setupUi fills them
    // in.
    std::unique_ptr<Ui::frmKestrola> m_ui;
};
