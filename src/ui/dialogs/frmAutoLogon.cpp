#include "ui/dialogs/frmAutoLogon.h"

#include "base/core/RegistryServices.h"
#include "capture/dialogrules/AutoLogonState.h"
#include "ui/widgets/ControlHelpers.h"

#include <QCheckBox>
#include <QFormLayout>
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

frmAutoLogon::frmAutoLogon(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAutoLogon"));
    setWindowTitle(QStringLiteral("Windows Automatic Logon"));
    auto* layout = new QVBoxLayout(this);
    Label1 = named(
        new QLabel(QStringLiteral("On this computer automatic logon is set in the desktop's login manager "
                                  "(its settings for logging a user on automatically), not here. "
                                  "This window shows what the automatic logon settings hold; it "
                                  "changes nothing and keeps no logon password."),
                   this),
        "Label1");
    Label1->setWordWrap(true);
    layout->addWidget(Label1);
    chkAutomaticLogon =
        named(new QCheckBox(QStringLiteral("Automatically Logon"), this), "chkAutomaticLogon");
    layout->addWidget(chkAutomaticLogon);
    auto* form = new QFormLayout;
    txtUsername = named(new QLineEdit(this), "txtUsername");
    txtDomain = named(new QLineEdit(this), "txtDomain");
    lblDomainDesc = named(new QLabel(QStringLiteral("Domain:"), this), "lblDomainDesc");
    form->addRow(new QLabel(QStringLiteral("Username:"), this), txtUsername);
    form->addRow(lblDomainDesc, txtDomain);
    layout->addLayout(form);
    chkShowAgain =
        named(new QCheckBox(QStringLiteral("Don't show this window again "), this), "chkShowAgain");
    layout->addWidget(chkShowAgain);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdOK = named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
    cmdOK->setDefault(true);
    buttons->addWidget(cmdOK);
    layout->addLayout(buttons);

    // The state is shown, not edited.
    chkAutomaticLogon->setEnabled(false);
    for (QLineEdit* box : {txtUsername, txtDomain}) {
        box->setReadOnly(true);
        ControlHelpers::SelectAllOnFocus(box);
    }
    Form_Load();
    connect(chkShowAgain, &QCheckBox::toggled, this, [](bool on) {
        RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE, dialogs::kReminderKey, kNoReminder,
                                                       on ? 1 : 0);
    });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
}

void frmAutoLogon::Form_Load()
{
    const dialogs::AutoLogonState state = dialogs::AutoLogonState::read();
    chkAutomaticLogon->setChecked(state.ticked());
    txtUsername->setText(state.UserName);
    txtDomain->setText(state.DomainName);
    for (QLineEdit* box : {txtUsername, txtDomain})
        ControlHelpers::SetDependentBox(box, state.ticked());
    chkShowAgain->setChecked(RegistryServices::instance().ReadRegistryLong(
                                 HKEY_LOCAL_MACHINE, dialogs::kReminderKey, kNoReminder, 0) != 0);
}

void frmAutoLogon::cmdOK_Click()
{
    // Nothing to write: automatic logon is set in the desktop's login manager.
    accept();
}

} // namespace orvana
