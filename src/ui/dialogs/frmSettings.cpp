/*
 * Builds and runs the program settings dialog over one cSettings object and an optional
 * NewsDatabase. Form_Load fills the controls from the settings, records whether the desktop
 * autostart entry existed, and disables OK; later edits enable it again. The Change button can
 * open frmAutoLogon, which writes or removes the autostart entry at once. For that reason, Cancel
 * and the close box put the entry back to its state at load. OK validates the typed values, shows
 * any mail server notice, and copies the values into the settings before writing them.
 * installAsSettingsDialog registers showFor as the model's settings dialog hook.
 */
#include "ui/dialogs/frmSettings.h"

#include "base/common/Programs.h"
#include "base/core/PromptService.h"
#include "capture/context/News4_API.h"
#include "capture/dialogrules/AutoStartEntry.h"
#include "capture/dialogrules/KeyFilters.h"
#include "capture/dialogrules/ProgramSettingsRules.h"
#include "capture/dialogrules/TypedNumbers.h"
#include "model/ModelHooks.h"
#include "model/cSettings.h"
#include "services/newsdb/NewsDatabase.h"
#include "ui/dialogs/frmAutoLogon.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/uListSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvana {
namespace {

// The group key and setting key of the one notification row. Form_Load adds the row under the
// setting key, and cmdOK_Click reads its value back by the same key.
const QString kTextCaptureGroup = QStringLiteral("TextCapture");
const QString kCorruptedStoriesSetting = QStringLiteral("CorruptedStories.Enabled");

using ControlHelpers::named;

} // namespace

// Builds the cart range, automatic start and notification sections plus the OK/Cancel row,
// connects the signals and ends with Form_Load, so the dialog is filled as soon as it is
// constructed.
frmSettings::frmSettings(cSettings& settings, NewsDatabase* newsDB, QWidget* parent)
    : CancellableDialog(false, parent), settings_(settings), newsDB_(newsDB)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Orvana News Capture Program Settings"));
    auto* layout = new QVBoxLayout(this);

    // Capture cart range.
    fraAudioCapture =
        named(new QGroupBox(QStringLiteral(" Audio Capture Settings:"), this), "fraAudioCapture");
    auto* audioLayout = new QVBoxLayout(fraAudioCapture);
    optAudioCaptureManualRange =
        named(new QRadioButton(QStringLiteral("Manually set the Capture cart range information to:"),
                               fraAudioCapture),
              "optAudioCaptureManualRange");
    auto* rangeRow = new QHBoxLayout;
    txtCaptureCartStart = named(new QLineEdit(fraAudioCapture), "txtCaptureCartStart");
    txtCaptureCartEnd = named(new QLineEdit(fraAudioCapture), "txtCaptureCartEnd");
    lblAudioCaptEndCart = named(new QLabel(QStringLiteral("to"), fraAudioCapture), "lblAudioCaptEndCart");
    // Indents the two cart boxes under the manual range button.
    rangeRow->addSpacing(20);
    rangeRow->addWidget(txtCaptureCartStart);
    rangeRow->addWidget(lblAudioCaptEndCart);
    rangeRow->addWidget(txtCaptureCartEnd);
    rangeRow->addStretch();
    optAudioCaptureAutoRange =
        named(new QRadioButton(
                  QStringLiteral("Automatically update the Capture cart range information in the Database"),
                  fraAudioCapture),
              "optAudioCaptureAutoRange");
    audioLayout->addWidget(optAudioCaptureManualRange);
    audioLayout->addLayout(rangeRow);
    audioLayout->addWidget(optAudioCaptureAutoRange);
    layout->addWidget(fraAudioCapture);

    // Automatic logon.
    fraAutomaticLogin =
        named(new QGroupBox(QStringLiteral(" Automatic Start and Logon:"), this), "fraAutomaticLogin");
    auto* logonRow = new QHBoxLayout(fraAutomaticLogin);
    lblGatewise = named(new QLabel(fraAutomaticLogin), "lblGatewise");
    lblGatewise->setWordWrap(true);
    cmdGatewise = named(new QPushButton(QStringLiteral("Change"), fraAutomaticLogin), "cmdGatewise");
    // Change does not take Enter as an auto-default button, so Enter still reaches the dialog's
    // default button.
    cmdGatewise->setAutoDefault(false);
    logonRow->addWidget(lblGatewise, 1);
    logonRow->addWidget(cmdGatewise);
    layout->addWidget(fraAutomaticLogin);

    // Notification e-mails.
    chkSendEmailNotifications =
        named(new QCheckBox(QStringLiteral("Send E-Mail Notifications when problems occur:"), this),
              "chkSendEmailNotifications");
    layout->addWidget(chkSendEmailNotifications);
    fraNotifications = named(new QGroupBox(this), "fraNotifications");
    auto* form = new QFormLayout(fraNotifications);
    txtNotificationEmailAddress = named(new QLineEdit(fraNotifications), "txtNotificationEmailAddress");
    txtSenderEmailAddress = named(new QLineEdit(fraNotifications), "txtSenderEmailAddress");
    lblDestinationEmailDesc =
        named(new QLabel(QStringLiteral("Destination e-mail address:"), fraNotifications),
              "lblDestinationEmailDesc");
    lblSenderEmailAddressDesc = named(new QLabel(QStringLiteral("Sending e-mail address:"), fraNotifications),
                                      "lblSenderEmailAddressDesc");
    lblNotificationsDesc = named(new QLabel(QStringLiteral("E-Mails will be sent when:"), fraNotifications),
                                 "lblNotificationsDesc");
    listNotifications = named(new uListSettings(fraNotifications), "listNotifications");
    lblNotificationsDesc->setBuddy(listNotifications);
    listNotifications->setAccessibleName(QStringLiteral("E-Mails will be sent when"));
    cmdTestEmail = named(new QPushButton(QStringLiteral("Send Test"), fraNotifications), "cmdTestEmail");
    // Like Change, Send Test does not take Enter as an auto-default button.
    cmdTestEmail->setAutoDefault(false);
    form->addRow(lblDestinationEmailDesc, txtNotificationEmailAddress);
    form->addRow(lblSenderEmailAddressDesc, txtSenderEmailAddress);
    form->addRow(lblNotificationsDesc, listNotifications);
    auto* testRow = new QHBoxLayout;
    testRow->addStretch();
    testRow->addWidget(cmdTestEmail);
    form->addRow(testRow);
    layout->addWidget(fraNotifications);

    layout->addLayout(ControlHelpers::okCancelRow(this, cmdOK, cmdCancel));

    // Each field reaches a screen reader by its own name, not the frame's title.
    txtCaptureCartStart->setAccessibleName(QStringLiteral("First cart of the capture range"));
    txtCaptureCartEnd->setAccessibleName(QStringLiteral("Last cart of the capture range"));
    lblDestinationEmailDesc->setBuddy(txtNotificationEmailAddress);
    lblSenderEmailAddressDesc->setBuddy(txtSenderEmailAddress);
    // Keys other than digits are dropped and at most five characters fit, so the largest cart that
    // can be typed is 99999.
    for (QLineEdit* box : {txtCaptureCartStart, txtCaptureCartEnd}) {
        box->setMaxLength(5);
        ControlHelpers::SetKeyPressFilter(box, [](qint32 key) { return FilterKeyAscii(key, kfDigits); });
    }
    // textEdited fires only for edits by the user, not for setText, so Form_Load's fills do not
    // enable OK through these boxes.
    for (QLineEdit* box :
         {txtCaptureCartStart, txtCaptureCartEnd, txtNotificationEmailAddress, txtSenderEmailAddress}) {
        ControlHelpers::SelectAllOnFocus(box);
        connect(box, &QLineEdit::textEdited, this, [this] { enableOK(); });
    }
    // toggled fires only when the state actually changes, so Form_Load also calls the handler
    // directly to set the section's state for an unchanged box.
    connect(chkSendEmailNotifications, &QCheckBox::toggled, this,
            [this] { chkSendEmailNotifications_Click(); });
    // Only the manual button is watched: the two radio buttons share a parent and exclude each
    // other, so a change of either one toggles this one.
    connect(optAudioCaptureManualRange, &QRadioButton::toggled, this, [this] { optAudioCapture_Click(); });
    connect(listNotifications, &uListSettings::ValueChanged, this, [this] { enableOK(); });
    connect(cmdGatewise, &QPushButton::clicked, this, [this] { cmdGatewise_Click(); });
    connect(cmdTestEmail, &QPushButton::clicked, this, [this] { cmdTestEmail_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

    Form_Load();
}

void frmSettings::Form_Load()
{
    // Cancelled is reset first; the e-mail handler called below enables OK, which is undone at the
    // end.
    Cancelled = false;
    chkSendEmailNotifications->setChecked(settings_.EmailNotificationsEnabled);
    chkSendEmailNotifications_Click();
    txtSenderEmailAddress->setText(settings_.EmailNotifyFrom);
    txtNotificationEmailAddress->setText(settings_.EmailNotifyTo);
    {
        // Signals are blocked while the notification list is rebuilt, so any ValueChanged from the
        // rebuild does not reach enableOK.
        const QSignalBlocker quiet(listNotifications);
        listNotifications->Clear();
        listNotifications->AddGroup(kTextCaptureGroup, QStringLiteral("When capturing text:"));
        listNotifications->AddBooleanSetting(kTextCaptureGroup, kCorruptedStoriesSetting,
                                             QStringLiteral("Several corrupted stories are received"),
                                             settings_.NotifyCorruptedStoriesEnabled);
        listNotifications->expandAll();
    }
    // Send Test needs the database's mail settings, so it is hidden when there is no database.
    cmdTestEmail->setVisible(newsDB_ != nullptr);
    if (settings_.AudioCaptureManualRange)
        optAudioCaptureManualRange->setChecked(true);
    else
        optAudioCaptureAutoRange->setChecked(true);
    optAudioCapture_Click();
    txtCaptureCartStart->setText(dialogs::captureCartText(settings_.AudioCaptureStartCartRange, newsDB_,
                                                          QStringLiteral("Audio.CaptureRangeStart")));
    txtCaptureCartEnd->setText(dialogs::captureCartText(settings_.AudioCaptureEndCartRange, newsDB_,
                                                        QStringLiteral("Audio.CaptureRangeEnd")));
    // The autostart state at opening, before Change could alter it; restoreAutoStart compares
    // against it.
    autoStartAtLoad_ = dialogs::AutoStartEntry::isOn(settings_.ProfileName());
    ShowWindowsLogonStatus();
    // Disabled last, after the handlers called above have enabled it.
    cmdOK->setEnabled(false);
}

// Does nothing when the entry still matches its state at load. Otherwise it recreates the entry
// for this program's path and profile, or removes it, and shows the reason in a box when that
// fails.
void frmSettings::restoreAutoStart()
{
    const QString profile = settings_.ProfileName();
    if (dialogs::AutoStartEntry::isOn(profile) == autoStartAtLoad_)
        return;
    QString reason;
    const bool restored =
        autoStartAtLoad_
            ? dialogs::AutoStartEntry::switchOn(QCoreApplication::applicationFilePath(), profile, reason)
            : dialogs::AutoStartEntry::switchOff(profile, reason);
    if (!restored)
        MsgBox(QStringLiteral("The automatic start could not be switched back: ") + reason, vbExclamation);
}

void frmSettings::enableOK()
{
    cmdOK->setEnabled(true);
}

void frmSettings::ShowWindowsLogonStatus()
{
    lblGatewise->setText(dialogs::AutoStartEntry::statusText(settings_.ProfileName()));
}

// The check box enables or disables the whole e-mail section, Send Test included, and the two
// address boxes go through SetDependentBox. It also enables OK.
void frmSettings::chkSendEmailNotifications_Click()
{
    const bool on = chkSendEmailNotifications->isChecked();
    for (QWidget* w :
         {static_cast<QWidget*>(fraNotifications), static_cast<QWidget*>(lblDestinationEmailDesc),
          static_cast<QWidget*>(lblSenderEmailAddressDesc), static_cast<QWidget*>(lblNotificationsDesc),
          static_cast<QWidget*>(listNotifications), static_cast<QWidget*>(cmdTestEmail)})
        w->setEnabled(on);
    ControlHelpers::SetDependentBox(txtNotificationEmailAddress, on);
    ControlHelpers::SetDependentBox(txtSenderEmailAddress, on);
    enableOK();
}

// The "to" label and both cart boxes are enabled only for the manual range. Switching ranges does
// not enable OK by itself.
void frmSettings::optAudioCapture_Click()
{
    const bool manual = optAudioCaptureManualRange->isChecked();
    lblAudioCaptEndCart->setEnabled(manual);
    ControlHelpers::SetDependentBox(txtCaptureCartStart, manual);
    ControlHelpers::SetDependentBox(txtCaptureCartEnd, manual);
}

void frmSettings::cmdGatewise_Click()
{
    // frmAutoLogon opens only when LaunchGatewise2 returns false, and it opens with its reminder
    // box hidden. The QPointer covers the dialog being destroyed during either step. Afterwards
    // the status label is refreshed and OK is enabled, since the autostart entry may have changed.
    QPointer<frmSettings> self(this);
    if (!cvGeneral::LaunchGatewise2()) {
        frmAutoLogon dialog(settings_.ProfileName(), QCoreApplication::applicationFilePath(), this);
        dialog.chkShowAgain->setVisible(false);
        dialog.exec();
    }
    if (!self)
        return;
    ShowWindowsLogonStatus();
    enableOK();
}

void frmSettings::cmdTestEmail_Click()
{
    if (!newsDB_)
        return;
    const NewsDatabaseSettings& settings = *newsDB_->Settings_get();
    const QString destination = txtNotificationEmailAddress->text();
    const QString sender = txtSenderEmailAddress->text();
    // The check uses the addresses as typed now, which may not be saved yet, together with the
    // database's mail settings; a refusal stops before anything is sent.
    const QString refusal = dialogs::testEmailRefusal(settings, destination, sender);
    if (!refusal.isEmpty()) {
        MsgBox(refusal, vbExclamation);
        return;
    }
    QPointer<frmSettings> self(this);
    // Send Test is disabled while sending, under an hourglass pointer, and is re-enabled only if
    // the dialog still exists afterwards.
    cmdTestEmail->setEnabled(false);
    QString reason;
    bool sent = false;
    {
        MousePointerGuard hourglass(vbHourglass);
        sent = dialogs::sendTestEmail(settings, destination, sender, SmtpPort, reason);
    }
    if (sent)
        MsgBox(QStringLiteral("Your test e-mail was sent successfully!"), vbInformation);
    else
        MsgBox(reason, vbExclamation);
    if (self)
        cmdTestEmail->setEnabled(true);
}

void frmSettings::cmdOK_Click()
{
    // The typed values are checked before anything is stored, and a refusal keeps the dialog open
    // with the settings untouched. The mail server notice is only shown and does not stop the
    // save.
    dialogs::ProgramSettingsEntries entries;
    entries.ManualRange = optAudioCaptureManualRange->isChecked();
    entries.Start = txtCaptureCartStart->text();
    entries.End = txtCaptureCartEnd->text();
    entries.Notifications = chkSendEmailNotifications->isChecked();
    entries.Destination = txtNotificationEmailAddress->text();
    entries.Sender = txtSenderEmailAddress->text();
    const QString refusal = dialogs::programSettingsRefusal(entries);
    if (!refusal.isEmpty()) {
        MsgBox(refusal, vbExclamation);
        return;
    }
    if (const std::optional<dialogs::Notice> notice =
            dialogs::mailServerNotice(entries.Notifications, newsDB_))
        MsgBox(notice->Text, notice->Style);

    settings_.EmailNotificationsEnabled = entries.Notifications;
    settings_.EmailNotifyFrom = entries.Sender;
    settings_.EmailNotifyTo = entries.Destination;
    settings_.NotifyCorruptedStoriesEnabled = listNotifications->Value(kCorruptedStoriesSetting);
    settings_.AudioCaptureManualRange = entries.ManualRange;
    // A cart for which typedNumber yields no number is stored as 0.
    settings_.AudioCaptureStartCartRange = dialogs::typedNumber(entries.Start).value_or(0);
    settings_.AudioCaptureEndCartRange = dialogs::typedNumber(entries.End).value_or(0);
    settings_.WriteSettings();
    finish(false);
}

void frmSettings::cmdCancel_Click()
{
    // Undoes any autostart change made through Change before closing as cancelled.
    restoreAutoStart();
    finish(true);
}

void frmSettings::closeEvent(QCloseEvent* event)
{
    // The close box does what Cancel does.
    event->accept();
    restoreAutoStart();
    finish(true);
}

// Returns Cancelled, so True means the dialog was cancelled or closed and no settings were
// written.
bool frmSettings::showFor(cSettings& settings, NewsDatabase* newsDB, QWidget* owner)
{
    frmSettings dialog(settings, newsDB, owner);
    dialog.exec();
    return dialog.Cancelled;
}

void frmSettings::installAsSettingsDialog(News4Context& context)
{
    // The hook keeps a reference to context, so context must outlive every later use of the hook.
    // The owner is the host's window when there is a host, and otherwise the active window.
    model::setSettingsDialogHook([&context](cSettings& settings) {
        QWidget* owner = context.Host ? context.Host->OwnerWindow() : QApplication::activeWindow();
        return showFor(settings, context.NewsDB.get(), owner);
    });
}

} // namespace orvana
