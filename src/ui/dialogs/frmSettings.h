#pragma once

#include "ui/dialogs/CancellableDialog.h"

class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QRadioButton;
struct News4Context;

namespace orvana {

class cSettings;
class NewsDatabase;
class uListSettings;

// The program settings dialog: notification e-mails (on or off, the addresses, and which events send
// one), the capture cart range (set by hand or left to the News Database), and the state of the
// computer's automatic logon. It sends a test e-mail through the News Database's mail server.
//
// It edits the program settings only on OK: the values are checked, copied into the settings object and
// written; Cancel, Escape and the close box leave the object as it was, and switch the automatic start
// back to what it was when the dialog opened (its Change button switches it at once). `newsDB` is the News
// Database object when one exists (the dialog can be shown during start-up, before there is one): the test
// e-mail is offered only then.
class frmSettings : public CancellableDialog
{
    Q_OBJECT
public:
    frmSettings(cSettings& settings, NewsDatabase* newsDB, QWidget* parent = nullptr);

    // The mail server's port for the test e-mail: 25 unless a caller (a test) sets another.
    quint16 SmtpPort = 25;

    // Handlers, by control and event.
    void chkSendEmailNotifications_Click();
    void optAudioCapture_Click();
    void cmdGatewise_Click();
    void cmdTestEmail_Click();
    void cmdOK_Click();
    void cmdCancel_Click() override;
    // Fills lblGatewise with the automatic logon state.
    void ShowWindowsLogonStatus();

    // Shows the dialog modally for the settings and returns its Cancelled.
    static bool showFor(cSettings& settings, NewsDatabase* newsDB, QWidget* owner);
    // Lets the configuration model open this dialog (cSettings::DisplaySettings); the News Database
    // object of `context` is read each time the dialog opens.
    static void installAsSettingsDialog(News4Context& context);

    // Controls.
    QGroupBox* fraAudioCapture = nullptr;
    QRadioButton* optAudioCaptureManualRange = nullptr;
    QRadioButton* optAudioCaptureAutoRange = nullptr;
    QLineEdit* txtCaptureCartStart = nullptr;
    QLineEdit* txtCaptureCartEnd = nullptr;
    QLabel* lblAudioCaptEndCart = nullptr;
    QGroupBox* fraAutomaticLogin = nullptr;
    QLabel* lblGatewise = nullptr;
    QPushButton* cmdGatewise = nullptr;
    QCheckBox* chkSendEmailNotifications = nullptr;
    QGroupBox* fraNotifications = nullptr;
    QLabel* lblDestinationEmailDesc = nullptr;
    QLineEdit* txtNotificationEmailAddress = nullptr;
    QLabel* lblSenderEmailAddressDesc = nullptr;
    QLineEdit* txtSenderEmailAddress = nullptr;
    QLabel* lblNotificationsDesc = nullptr;
    uListSettings* listNotifications = nullptr;
    QPushButton* cmdTestEmail = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void enableOK();
    // The automatic start as it was when the dialog opened, switched back to on a cancel.
    void restoreAutoStart();

    cSettings& settings_;
    NewsDatabase* newsDB_ = nullptr;
    bool autoStartAtLoad_ = false;
};

} // namespace orvana
