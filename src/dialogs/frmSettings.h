#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QPushButton;

namespace orvana {

class cSettings;

// The program settings dialog: notification e-mails, the corrupted-story notice and the capture cart
// range of the profile's program settings.
//
// Least form until the configuration dialogs are built in full: it loads the values, checks and saves
// them on OK, and cancels; the test e-mail, the automatic logon and the cart range held by the News
// Database are not offered yet.
class frmSettings : public QDialog
{
    Q_OBJECT
public:
    explicit frmSettings(cSettings& settings, QWidget* parent = nullptr);

    bool Cancelled = false;

    // Shows the dialog modally for the settings and returns its Cancelled.
    static bool showFor(cSettings& settings);
    // Lets the configuration model open this dialog (cSettings::DisplaySettings).
    static void installAsSettingsDialog();

    QCheckBox* chkSendEmailNotifications = nullptr;
    QLineEdit* txtSenderEmailAddress = nullptr;
    QLineEdit* txtNotificationEmailAddress = nullptr;
    QListWidget* listNotifications = nullptr;
    QRadioButton* optAudioCaptureManualRange = nullptr;
    QRadioButton* optAudioCaptureAutoRange = nullptr;
    QLineEdit* txtCaptureCartStart = nullptr;
    QLineEdit* txtCaptureCartEnd = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

public slots:
    void reject() override;

private:
    void Form_Load();
    void BeenEdited();
    void updateEnabled();
    void cmdOK_Click();
    void cmdCancel_Click();

    cSettings& settings_;
};

} // namespace orvana
