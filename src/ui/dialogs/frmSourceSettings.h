#pragma once

#include "services/playout/SoundCards.h"

#include "ui/dialogs/CancellableDialog.h"
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct News4Context;

namespace orvana {

class NewsDatabase;
class cSettings;

// The source settings dialog: edits the per-source settings file of one source (its configuration file,
// the capture and bounce ports of a serial source, the sound card it records from and its range of
// carts), shows the chosen configuration's name and opens the source configuration editor on it.
//
// The caller creates it, calls LoadSettings with the settings file, shows it modally (exec), reads
// Cancelled and deletes it. The dialog writes the file only on OK (or a Yes to its question) and touches
// no source window.
//
// The sound card is stored as its device number and its device id (see SoundCards); a stored port that
// the lists cannot show is shown and kept as it stands; the cart numbers are written as digits.
class frmSourceSettings : public CancellableDialog
{
    Q_OBJECT
public:
    // `newsDB` is handed to the source configuration editor (its lists); it may be null.
    explicit frmSourceSettings(NewsDatabase* newsDB, QWidget* parent = nullptr);

    bool Edited = false;

    // Fills the dialog from the per-source settings file (making its folder when missing). False for an
    // empty path, which loads nothing.
    bool LoadSettings(const QString& INIFile);
    // Marks the dialog edited or not; OK is enabled exactly while it is.
    void BeenEdited(bool editType);

    // Picks a cart for the Browse buttons (nothing: the buttons do nothing). The installed dialog picks
    // in the cart browser (pickCart).
    std::function<std::optional<qint32>(QWidget* owner, qint32 current)> CartPicker;
    // The profile's program settings, through which the other sources' settings files are found: a save
    // whose carts meet another source's asks first (dialogs::cartRangeOverlapWarning). Without them
    // nothing is compared.
    std::shared_ptr<const cSettings> ProgramSettings;

    // Handlers, by control and event.
    void cmdOK_Click();
    void cmdCancel_Click() override;
    void cmdSelectConfigFile_Click();
    void cmdDetails_Click();
    void cmdAutoCaptStart_Click();
    void cmdAutoCaptEnd_Click();
    void cmdAutoCaptIndex_Click();
    void txtNewsConfigFile_Change();
    void txtNewsConfigFile_LostFocus();
    // Checks the configuration file named in the box: shows its name, enables the editor button (also
    // for a new file in a folder that exists, which the editor creates), and enables the port boxes for a
    // serial source.
    void CheckConfigurationFile();

    // The sound cards offered, in list order after "Not Used".
    const QList<SoundCard>& SoundCardsListed() const { return soundCards_; }

    // Installs this dialog as the source windows' settings dialog; the News Database of `context` is
    // read each time the dialog opens.
    static void installAsSourceSettingsDialog(News4Context& context);

    // Controls.
    QLineEdit* txtNewsConfigFile = nullptr;
    QPushButton* cmdSelectConfigFile = nullptr;
    QLabel* lblPellickName = nullptr;
    QPushButton* cmdDetails = nullptr;
    QLabel* lblPortAddress = nullptr;
    QComboBox* comboPortAddress = nullptr;
    QLabel* lblBouncePortAddress = nullptr;
    QComboBox* comboBouncePortAddress = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* comboSoundCards = nullptr;
    QGroupBox* fraAudioCaptureRange = nullptr;
    QLineEdit* txtCaptureCartStart = nullptr;
    QLineEdit* txtCaptureCartEnd = nullptr;
    QLineEdit* txtCaptureCartindex = nullptr;
    QLineEdit* txtClearCartCount = nullptr;
    QPushButton* cmdAutoCaptStart = nullptr;
    QPushButton* cmdAutoCaptEnd = nullptr;
    QPushButton* cmdAutoCaptIndex = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Validates and writes the file; True when written.
    bool SaveSettings();
    // The question on leaving with unsaved edits; False when the dialog is to stay open.
    bool confirmLeave();
    void setPortControlsEnabled(bool enabled);
    void browseCart(QLineEdit* box);
    static void showPort(QComboBox* box, const QString& stored);

    NewsDatabase* newsDB_ = nullptr;
    QString iniFile_;
    QList<SoundCard> soundCards_;
    bool loading_ = false;
};

} // namespace orvana
