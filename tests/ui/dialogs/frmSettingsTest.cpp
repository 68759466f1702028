// The program settings dialog and the automatic logon dialog it opens.
#include "AccessibleNames.h"
#include "EditorTestSupport.h"

#include "base/core/RegistryServices.h"
#include "capture/dialogrules/AutoStartEntry.h"
#include "model/cSettings.h"
#include "ui/dialogs/frmAutoLogon.h"
#include "ui/dialogs/frmSettings.h"
#include "ui/widgets/uListSettings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace orvana;
using editortest::whenShown;

namespace {

class ProgramSettingsTest : public editortest::EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        ASSERT_TRUE(settings.ReadSettings(QStringLiteral("Demo")));
        settings.EmailNotificationsEnabled = false;
        settings.EmailNotifyTo = QStringLiteral("desk@station.test");
        settings.NotifyCorruptedStoriesEnabled = true;
        settings.AudioCaptureManualRange = true;
        settings.AudioCaptureStartCartRange = 9001;
        settings.AudioCaptureEndCartRange = 9099;
    }

    cSettings saved() const
    {
        cSettings s;
        s.ReadSettings(QStringLiteral("Demo"));
        return s;
    }

    cSettings settings;
};

const QString kNotConfigured =
    QStringLiteral("Orvana News Capture does not start by itself with the desktop session of this user");

} // namespace

TEST_F(ProgramSettingsTest, LoadsTheSettingsAndSavesThemOnOK)
{
    frmSettings dialog(settings, nullptr);
    EXPECT_FALSE(dialog.Cancelled);
    EXPECT_FALSE(dialog.cmdOK->isEnabled());
    EXPECT_FALSE(dialog.chkSendEmailNotifications->isChecked());
    EXPECT_FALSE(dialog.txtNotificationEmailAddress->isEnabled());
    EXPECT_FALSE(dialog.listNotifications->isEnabled());
    EXPECT_TRUE(dialog.listNotifications->Value(QStringLiteral("CorruptedStories.Enabled")));
    EXPECT_TRUE(dialog.cmdTestEmail->isHidden()); // no News Database object yet
    EXPECT_TRUE(dialog.optAudioCaptureManualRange->isChecked());
    EXPECT_TRUE(dialog.txtCaptureCartStart->isEnabled());
    EXPECT_EQ(dialog.txtCaptureCartStart->text(), QStringLiteral("9001"));
    EXPECT_EQ(dialog.lblGatewise->text(), kNotConfigured);
    // Each field and button reaches a screen reader by a name of its own.
    const QStringList unnamed = test::fieldsWithoutNamesOfTheirOwn(&dialog);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("; ")).toStdString();

    // Only digits, at most five, go into the cart boxes; choosing an option alone does not enable OK.
    dialog.optAudioCaptureAutoRange->setChecked(true);
    EXPECT_FALSE(dialog.txtCaptureCartStart->isEnabled());
    EXPECT_FALSE(dialog.lblAudioCaptEndCart->isEnabled());
    EXPECT_FALSE(dialog.cmdOK->isEnabled());
    dialog.optAudioCaptureManualRange->setChecked(true);
    dialog.txtCaptureCartEnd->clear();
    QTest::keyClicks(dialog.txtCaptureCartEnd, QStringLiteral("9a1005"));
    EXPECT_EQ(dialog.txtCaptureCartEnd->text(), QStringLiteral("91005"));
    EXPECT_TRUE(dialog.cmdOK->isEnabled());

    // A range that ends before it starts is refused; nothing is saved and the dialog stays.
    dialog.txtCaptureCartEnd->setText(QStringLiteral("9000"));
    dialog.cmdOK_Click();
    EXPECT_EQ(prompts().shown.last().prompt,
              QStringLiteral("You must enter a valid Range to set as the Orvana News Capture cart range"));
    EXPECT_EQ(saved().AudioCaptureEndCartRange, 0);
    EXPECT_EQ(settings.AudioCaptureEndCartRange, 9099);

    // Notifications on without a News Database object: the note, then the settings are saved.
    dialog.txtCaptureCartEnd->setText(QStringLiteral("9001"));
    dialog.chkSendEmailNotifications->setChecked(true);
    EXPECT_TRUE(dialog.txtNotificationEmailAddress->isEnabled());
    EXPECT_TRUE(dialog.listNotifications->isEnabled());
    dialog.txtSenderEmailAddress->setText(QStringLiteral("capture@station.test"));
    dialog.listNotifications->SetValue(QStringLiteral("CorruptedStories.Enabled"), false);
    dialog.cmdOK_Click();
    EXPECT_TRUE(prompts().shown.last().prompt.startsWith(
        QStringLiteral("Information: After the News Database has been opened, you will need to configure")));
    EXPECT_EQ(prompts().shown.last().style, vbInformation);
    EXPECT_FALSE(dialog.Cancelled);
    const cSettings file = saved();
    EXPECT_TRUE(file.EmailNotificationsEnabled);
    EXPECT_EQ(file.EmailNotifyFrom, QStringLiteral("capture@station.test"));
    EXPECT_EQ(file.EmailNotifyTo, QStringLiteral("desk@station.test"));
    EXPECT_FALSE(file.NotifyCorruptedStoriesEnabled);
    EXPECT_TRUE(file.AudioCaptureManualRange);
    EXPECT_EQ(file.AudioCaptureStartCartRange, 9001);
    EXPECT_EQ(file.AudioCaptureEndCartRange, 9001);
}

TEST_F(ProgramSettingsTest, AutomaticRangeComesFromTheDatabaseAndCancelChangesNothing)
{
    settings.AudioCaptureManualRange = false;
    settings.AudioCaptureStartCartRange = 0;
    settings.AudioCaptureEndCartRange = 0;
    settings.EmailNotificationsEnabled = true;
    settings.EmailNotifyFrom = QStringLiteral("capture@station.test");
    db.Settings_get()->Setting_let(QStringLiteral("Audio.CaptureRangeStart"), {}, QStringLiteral("7001"));

    // The close box cancels; the settings object keeps its values.
    {
        frmSettings dialog(settings, &db);
        EXPECT_FALSE(dialog.cmdTestEmail->isHidden());
        EXPECT_EQ(dialog.txtCaptureCartStart->text(), QStringLiteral("7001"));
        EXPECT_EQ(dialog.txtCaptureCartEnd->text(), QString());
        dialog.chkSendEmailNotifications->setChecked(false);
        QCloseEvent close;
        QApplication::sendEvent(&dialog, &close);
        EXPECT_TRUE(dialog.Cancelled);
        EXPECT_TRUE(settings.EmailNotificationsEnabled);
    }

    // With the automatic range, the boxes' numbers are saved as they stand (0 for an empty one), and a
    // database without a mail server earns a warning before saving.
    frmSettings dialog(settings, &db);
    dialog.txtCaptureCartStart->clear();
    dialog.cmdOK_Click();
    EXPECT_EQ(prompts().shown.size(), 1);
    EXPECT_EQ(
        prompts().shown.last().prompt,
        QStringLiteral("Warning: You have not configured an SMTP e-mail server for this News Database so no "
                       "emails will be sent"));
    EXPECT_FALSE(dialog.Cancelled);
    EXPECT_FALSE(settings.AudioCaptureManualRange);
    EXPECT_EQ(settings.AudioCaptureStartCartRange, 0);
    EXPECT_EQ(settings.AudioCaptureEndCartRange, 0);
}

// Change in the program settings opens the automatic start dialog for the profile: ticking its box and OK
// writes the autostart entry that starts the program with the profile, clearing it and OK removes it, and
// the settings' line says which; no logon value or password is written anywhere. Cancelling the settings
// takes the switch back.
TEST_F(ProgramSettingsTest, TheAutostartSwitchWritesAndRemovesTheEntry)
{
    const QString entry = dialogs::AutoStartEntry::entryFile(QStringLiteral("Demo"));
    const QByteArray registryBefore = test::readFile(test::homeFolder() + QStringLiteral("/config/HKLM.reg"));
    frmSettings dialog(settings, nullptr);
    EXPECT_EQ(dialog.fraAutomaticLogin->title(), QStringLiteral(" Automatic Start and Logon:"));
    EXPECT_EQ(dialog.lblGatewise->text(), kNotConfigured);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        bool shown = false;
        whenShown<frmAutoLogon>([&](frmAutoLogon* logon) {
            shown = true;
            EXPECT_EQ(logon->windowTitle(), QStringLiteral("Automatic Start and Logon"));
            EXPECT_TRUE(logon->chkShowAgain->isHidden());
            EXPECT_EQ(logon->chkStartWithSession->isChecked(), !on);
            EXPECT_EQ(logon->txtEntryFile->text(), entry);
            EXPECT_TRUE(logon->lblLogonAdvice->text().contains(QStringLiteral("login manager")));
            // No logon password box at all.
            EXPECT_EQ(logon->findChild<QLineEdit*>(QStringLiteral("txtPassword")), nullptr);
            logon->chkStartWithSession->setChecked(on);
            QTest::mouseClick(logon->cmdOK, Qt::LeftButton);
        });
        dialog.cmdGatewise_Click();
        EXPECT_TRUE(shown);
        EXPECT_EQ(QFileInfo::exists(entry), on);
        if (on) {
            EXPECT_TRUE(test::readFile(entry).contains(
                "\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + " /Profile=Demo\n"));
        }
        EXPECT_EQ(dialog.lblGatewise->text(),
                  on ? QStringLiteral("Orvana News Capture starts with the desktop session of this user "
                                      "(profile 'Demo')")
                     : kNotConfigured);
        EXPECT_TRUE(dialog.cmdOK->isEnabled());
    }
    EXPECT_EQ(test::readFile(test::homeFolder() + QStringLiteral("/config/HKLM.reg")), registryBefore);

    // Cancel and Escape take back a switch made with Change: the start is as it was when the settings
    // opened.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        frmSettings cancelled(settings, nullptr);
        whenShown<frmAutoLogon>([&](frmAutoLogon* logon) {
            logon->chkStartWithSession->setChecked(true);
            QTest::mouseClick(logon->cmdOK, Qt::LeftButton);
        });
        cancelled.cmdGatewise_Click();
        ASSERT_TRUE(QFileInfo::exists(entry));
        if (escape)
            QTest::keyClick(&cancelled, Qt::Key_Escape);
        else
            cancelled.cmdCancel_Click();
        EXPECT_TRUE(cancelled.Cancelled);
        EXPECT_FALSE(QFileInfo::exists(entry));
    }
}

// The dialog's close box changes nothing; an entry that cannot be written is said and the dialog stays
// open; the reminder box is recorded as it changes.
TEST_F(ProgramSettingsTest, AutoStartDialogClosedChangesNothingAndSaysWhyAWriteFails)
{
    auto& reg = RegistryServices::instance();
    const QString entry = dialogs::AutoStartEntry::entryFile(QStringLiteral("Demo"));
    {
        frmAutoLogon logon(QStringLiteral("Demo"), QStringLiteral("/usr/bin/OrvanaNewsCap4"));
        EXPECT_FALSE(logon.chkStartWithSession->isChecked());
        EXPECT_FALSE(logon.chkShowAgain->isChecked());
        logon.chkShowAgain->setChecked(true);
        logon.chkStartWithSession->setChecked(true);
        logon.close();
    }
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_EQ(
        reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, dialogs::kReminderKey, QStringLiteral("NoReminder"), 0), 1);

    // A file where the autostart folder should be: the folder cannot be made.
    test::writeFile(QStringLiteral("autostart"), QByteArray("not a folder"));
    frmAutoLogon logon(QStringLiteral("Demo"), QStringLiteral("/usr/bin/OrvanaNewsCap4"));
    EXPECT_TRUE(logon.chkShowAgain->isChecked());
    logon.show();
    logon.chkStartWithSession->setChecked(true);
    logon.cmdOK_Click();
    EXPECT_TRUE(logon.isVisible());
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown[0].prompt.contains(test::homeFolder() + QStringLiteral("/autostart")))
        << test::prompts().shown[0].prompt.toStdString();
}
