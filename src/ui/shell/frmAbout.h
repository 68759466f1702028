#pragma once

#include "capture/statistics/ComputerInformation.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QSoundEffect;

// The About box: product name, version with the build date of the program file, copyright, a warning
// against unauthorised copies and the support addresses. "System Info..." shows what this computer is
// and has (frmSystemInfo); the box opens the support addresses and plays the optional ".abt" sound when
// the logo is clicked. Shown modally by the Help menu.
class frmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit frmAbout(QWidget* owner = nullptr);
    ~frmAbout() override;

    // Path of a logo picture that replaces the built-in one; "about.bmp" beside the program when it exists.
    QString LogoFilename;

    // Fills the window: logo, caption, version, copyright, and the logo's pointer when a sound is there.
    void Form_Load();
    // The station's folders whose free space the system information shows.
    QList<orvana::statistics::StationFolder> StationFolders;
    // Shows the system information of this computer (frmSystemInfo) modally.
    void StartSysInfo();

    void cmdOK_Click();
    void cmdSysInfo_Click() { StartSysInfo(); }
    void lblSupportEmail_Click();
    void lblSupportWeb_Click();
    void picLogo_Click();

    // "Version 4.0.25", followed by " (Build Date: <general date>)" when `programFile` exists.
    static QString VersionCaption(const QString& version, const QString& programFile);
    // The sound file played when the logo is clicked: the program's file name with ".abt", beside the
    // program.
    static QString SoundFile();
    bool HasSound() const;

    QLabel* picLogo = nullptr;
    QLabel* lblProductNameDesc = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblDisclaimer = nullptr;
    QLabel* lblSupportDesc = nullptr;
    QLabel* lblSupportWeb = nullptr;
    QLabel* lblSupportEmailDesc = nullptr;
    QLabel* lblSupportEmail = nullptr;
    QPushButton* cmdSysInfo = nullptr;
    QPushButton* cmdOK = nullptr;

    // Shows the box modally, owned by `owner`; its system information names `stationFolders`.
    static void Display(QWidget* owner, const QList<orvana::statistics::StationFolder>& stationFolders = {});

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSoundEffect* sound_ = nullptr;
};
