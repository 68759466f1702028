/*
 * Shows and changes whether News Capture starts with the user's desktop session for one profile.
 * The constructor builds the controls, then Form_Load fills them from the autostart entry and the
 * registry. The reminder check box writes its registry value as soon as it is toggled, while the
 * start check box takes effect only when OK switches the entry on or off.
 */
#include "ui/dialogs/frmAutoLogon.h"

#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "capture/dialogrules/AutoStartEntry.h"
#include "ui/widgets/ControlHelpers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvana {
namespace {

const QString kNoReminder = QStringLiteral("NoReminder");

using ControlHelpers::named;

} // namespace

frmAutoLogon::frmAutoLogon(const QString& profile, const QString& program, QWidget* parent)
    : QDialog(parent), profile_(profile), program_(program)
{
    setObjectName(QStringLiteral("frmAutoLogon"));
    setWindowTitle(QStringLiteral("Automatic Start and Logon"));
    auto* layout = new QVBoxLayout(this);
    // `named` sets the object name and returns the widget, so each control is created and named in
    // one expression.
    Label1 = named(new QLabel(QStringLiteral("Orvana News Capture can start by itself whenever this user's "
                                             "desktop session starts, with the profile '") +
                                  profile + QStringLiteral("'."),
                              this),
                   "Label1");
    Label1->setWordWrap(true);
    layout->addWidget(Label1);
    chkStartWithSession =
        named(new QCheckBox(QStringLiteral("&Start Orvana News Capture with the desktop session"), this),
              "chkStartWithSession");
    layout->addWidget(chkStartWithSession);
    auto* entryRow = new QHBoxLayout;
    lblEntryFile = named(new QLabel(QStringLiteral("&Autostart entry:"), this), "lblEntryFile");
    txtEntryFile = named(new QLineEdit(this), "txtEntryFile");
    // Read-only: the path is shown for reference and copying, not edited here.
    txtEntryFile->setReadOnly(true);
    lblEntryFile->setBuddy(txtEntryFile);
    entryRow->addWidget(lblEntryFile);
    entryRow->addWidget(txtEntryFile, 1);
    layout->addLayout(entryRow);
    lblLogonAdvice = named(new QLabel(dialogs::AutoStartEntry::logonAdvice(), this), "lblLogonAdvice");
    lblLogonAdvice->setWordWrap(true);
    layout->addWidget(lblLogonAdvice);
    chkShowAgain =
        named(new QCheckBox(QStringLiteral("Don't show this window again "), this), "chkShowAgain");
    layout->addWidget(chkShowAgain);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdOK = named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
    cmdOK->setDefault(true);
    buttons->addWidget(cmdOK);
    layout->addLayout(buttons);
    // The entry's path is shown whole.
    txtEntryFile->setMinimumWidth(
        txtEntryFile->fontMetrics().horizontalAdvance(dialogs::AutoStartEntry::entryFile(profile)) + 24);
    ControlHelpers::SelectAllOnFocus(txtEntryFile);

    // Called before the connections below, so setting the check boxes from the stored state writes
    // nothing back to the registry.
    Form_Load();
    connect(chkShowAgain, &QCheckBox::toggled, this, [](bool on) {
        // 1 means no reminder and 0 means show it; Form_Load reads any non-zero value as checked.
        RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE, dialogs::kReminderKey, kNoReminder,
                                                       on ? 1 : 0);
    });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
}

void frmAutoLogon::Form_Load()
{
    chkStartWithSession->setChecked(dialogs::AutoStartEntry::isOn(profile_));
    txtEntryFile->setText(dialogs::AutoStartEntry::entryFile(profile_));
    chkShowAgain->setChecked(RegistryServices::instance().ReadRegistryLong(
                                 HKEY_LOCAL_MACHINE, dialogs::kReminderKey, kNoReminder, 0) != 0);
}

void frmAutoLogon::cmdOK_Click()
{
    QString reason;
    // The entry is switched to match the check box each time OK is pressed, even when it already
    // matched.
    const bool done = chkStartWithSession->isChecked()
                          ? dialogs::AutoStartEntry::switchOn(program_, profile_, reason)
                          : dialogs::AutoStartEntry::switchOff(profile_, reason);
    // On failure the reason is shown and the dialog stays open, so the user can change the choice
    // or try again.
    if (!done) {
        MsgBox(reason, vbExclamation);
        return;
    }
    accept();
}

} // namespace orvana
