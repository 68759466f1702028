/*
 * Presents and edits the capture cart range and notification e-mail fields of one cSettings object
 * in a modal dialog. The constructor builds and wires the widgets, then Form_Load copies the
 * settings in and disables OK until something is edited. cmdOK_Click checks the range and
 * addresses, copies every field back and calls WriteSettings. Cancel, Escape and the close box all
 * pass through reject, which sets Cancelled. showFor runs the dialog and returns that flag, and
 * installAsSettingsDialog hands showFor to the model as its settings dialog hook.
 */
#include "dialogs/frmSettings.h"

#include "model/ModelHooks.h"
#include "model/cSettings.h"
#include "platform/core/PromptService.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cmath>

namespace orvana {
namespace {

// Sets the object name and returns the same widget, so a widget can be created, named and placed
// in one expression.
template <typename Widget>
Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Rounds the box text to a cart number, giving 0 for empty or unreadable text: " 00120 " gives 120
// and "" gives 0. The validator limits the boxes to five digits, so the result stays within 0 to
// 99999.
qint32 cartNumber(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? static_cast<qint32>(std::nearbyint(value)) : 0;
}

} // namespace

frmSettings::frmSettings(cSettings& settings, QWidget* parent) : QDialog(parent), settings_(settings)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Orvana News Capture Program Settings"));

    auto* layout = new QVBoxLayout(this);

    auto* fraAudioCapture = named(new QGroupBox(QStringLiteral(" Audio Capture Settings:"), this), "fraAudioCapture");
    auto* audioLayout = new QVBoxLayout(fraAudioCapture);
    optAudioCaptureManualRange = named(
        new QRadioButton(QStringLiteral("Manually set the Capture cart range information to:"), fraAudioCapture),
        "optAudioCaptureManualRange");
    auto* rangeRow = new QHBoxLayout;
    // One validator serves both range boxes; it is parented to the dialog, which deletes it.
    const auto digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this);
    txtCaptureCartStart = named(new QLineEdit(fraAudioCapture), "txtCaptureCartStart");
    txtCaptureCartEnd = named(new QLineEdit(fraAudioCapture), "txtCaptureCartEnd");
    for (QLineEdit* box : {txtCaptureCartStart, txtCaptureCartEnd}) {
        box->setMaxLength(5);
        box->setValidator(digits);
    }
    rangeRow->addWidget(txtCaptureCartStart);
    rangeRow->addWidget(named(new QLabel(QStringLiteral("to"), fraAudioCapture), "lblAudioCaptEndCart"));
    rangeRow->addWidget(txtCaptureCartEnd);
    optAudioCaptureAutoRange = named(
        new QRadioButton(QStringLiteral("Automatically update the Capture cart range information in the Database"),
                         fraAudioCapture),
        "optAudioCaptureAutoRange");
    audioLayout->addWidget(optAudioCaptureManualRange);
    audioLayout->addLayout(rangeRow);
    audioLayout->addWidget(optAudioCaptureAutoRange);
    layout->addWidget(fraAudioCapture);

    chkSendEmailNotifications = named(
        new QCheckBox(QStringLiteral("Send E-Mail Notifications when problems occur:"), this), "chkSendEmailNotifications");
    layout->addWidget(chkSendEmailNotifications);
    auto* fraNotifications = named(new QGroupBox(this), "fraNotifications");
    auto* form = new QFormLayout(fraNotifications);
    txtNotificationEmailAddress = named(new QLineEdit(fraNotifications), "txtNotificationEmailAddress");
    txtSenderEmailAddress = named(new QLineEdit(fraNotifications), "txtSenderEmailAddress");
    form->addRow(named(new QLabel(QStringLiteral("Destination e-mail address:")), "lblDestinationEmailDesc"),
                 txtNotificationEmailAddress);
    form->addRow(named(new QLabel(QStringLiteral("Sending e-mail address:")), "lblSenderEmailAddressDesc"),
                 txtSenderEmailAddress);
    listNotifications = named(new QListWidget(fraNotifications), "listNotifications");
    form->addRow(named(new QLabel(QStringLiteral("E-Mails will be sent when:")), "lblNotificationsDesc"),
                 listNotifications);
    layout->addWidget(fraNotifications);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdOK = named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
    cmdCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
    cmdOK->setDefault(true);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);

    // Toggling e-mail changes what is enabled and also counts as an edit, while switching the
    // range option only changes which boxes are enabled.
    connect(chkSendEmailNotifications, &QCheckBox::toggled, this, [this] {
        updateEnabled();
        BeenEdited();
    });
    connect(optAudioCaptureManualRange, &QRadioButton::toggled, this, [this] { updateEnabled(); });
    // textEdited fires only when the user types, not on the setText calls in Form_Load, so loading
    // values does not enable OK.
    for (QLineEdit* box : {txtCaptureCartStart, txtCaptureCartEnd, txtNotificationEmailAddress, txtSenderEmailAddress})
        connect(box, &QLineEdit::textEdited, this, [this] { BeenEdited(); });
    connect(listNotifications, &QListWidget::itemChanged, this, [this] { BeenEdited(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

    Form_Load();
}

void frmSettings::Form_Load()
{
    Cancelled = false;
    // Blocks itemChanged while the list is refilled and its check state is set, which would
    // otherwise count as an edit.
    const QSignalBlocker block(listNotifications);
    chkSendEmailNotifications->setChecked(settings_.EmailNotificationsEnabled);
    txtSenderEmailAddress->setText(settings_.EmailNotifyFrom);
    txtNotificationEmailAddress->setText(settings_.EmailNotifyTo);
    listNotifications->clear();
    // The single notification item keeps its setting name in Qt::UserRole; cmdOK_Click reads its
    // check state back as item 0.
    auto* item = new QListWidgetItem(QStringLiteral("Several corrupted stories are received"), listNotifications);
    item->setData(Qt::UserRole, QStringLiteral("CorruptedStories.Enabled"));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(settings_.NotifyCorruptedStoriesEnabled ? Qt::Checked : Qt::Unchecked);
    if (settings_.AudioCaptureManualRange)
        optAudioCaptureManualRange->setChecked(true);
    else
        optAudioCaptureAutoRange->setChecked(true);
    // Stored values of zero or below show as empty boxes.
    txtCaptureCartStart->setText(
        settings_.AudioCaptureStartCartRange > 0 ? QString::number(settings_.AudioCaptureStartCartRange) : QString());
    txtCaptureCartEnd->setText(
        settings_.AudioCaptureEndCartRange > 0 ? QString::number(settings_.AudioCaptureEndCartRange) : QString());
    updateEnabled();
    // Must come last: setChecked on the e-mail box above fires toggled, which enables OK through
    // BeenEdited, so OK is disabled again here.
    cmdOK->setEnabled(false);
}

void frmSettings::BeenEdited()
{
    cmdOK->setEnabled(true);
}

void frmSettings::updateEnabled()
{
    const bool mail = chkSendEmailNotifications->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(txtNotificationEmailAddress), static_cast<QWidget*>(txtSenderEmailAddress),
                       static_cast<QWidget*>(listNotifications)})
        w->setEnabled(mail);
    const bool manual = optAudioCaptureManualRange->isChecked();
    txtCaptureCartStart->setEnabled(manual);
    txtCaptureCartEnd->setEnabled(manual);
}

void frmSettings::cmdOK_Click()
{
    const qint32 start = cartNumber(txtCaptureCartStart->text());
    const qint32 end = cartNumber(txtCaptureCartEnd->text());
    // Only the manual range is checked. Both ends must be nonzero and the end not below the start,
    // so 100 to 50 is refused and 100 to 100 passes. In automatic mode the parsed values, possibly
    // 0, are still saved below.
    if (optAudioCaptureManualRange->isChecked() && (start == 0 || end == 0 || end < start)) {
        MsgBox(QStringLiteral("You must enter a valid Range to set as the Orvana News Capture cart range"), vbExclamation);
        return;
    }
    if (chkSendEmailNotifications->isChecked()) {
        // Addresses are checked trimmed but stored below as typed; the only format test is that
        // each contains an '@'.
        const QString to = txtNotificationEmailAddress->text().trimmed();
        const QString from = txtSenderEmailAddress->text().trimmed();
        if (to.isEmpty() || from.isEmpty()) {
            MsgBox(QStringLiteral("You must specify a mail server, a destination email address, and an email address "
                                  "that this server can use to send the emails"),
                   vbExclamation);
            return;
        }
        if (!to.contains(QLatin1Char('@'))) {
            MsgBox(QStringLiteral("The Destination Email address is not valid"), vbExclamation);
            return;
        }
        if (!from.contains(QLatin1Char('@'))) {
            MsgBox(QStringLiteral("The Sending Email address is not valid"), vbExclamation);
            return;
        }
    }
    // Reached only when every check passes; a failed check returns with the dialog open and
    // nothing written.
    settings_.EmailNotificationsEnabled = chkSendEmailNotifications->isChecked();
    settings_.EmailNotifyFrom = txtSenderEmailAddress->text();
    settings_.EmailNotifyTo = txtNotificationEmailAddress->text();
    settings_.NotifyCorruptedStoriesEnabled = listNotifications->item(0)->checkState() == Qt::Checked;
    settings_.AudioCaptureManualRange = optAudioCaptureManualRange->isChecked();
    settings_.AudioCaptureStartCartRange = start;
    settings_.AudioCaptureEndCartRange = end;
    settings_.WriteSettings();
    hide();
    // Closing as Accepted leaves Cancelled false, and showFor reports that.
    done(QDialog::Accepted);
}

void frmSettings::cmdCancel_Click()
{
    reject();
}

void frmSettings::reject()
{
    // Cancel, the Escape key and the close box all end here.
    Cancelled = true;
    QDialog::reject();
}

bool frmSettings::showFor(cSettings& settings)
{
    frmSettings dialog(settings);
    dialog.exec();
    // True means the dialog was cancelled, not that it was accepted.
    return dialog.Cancelled;
}

void frmSettings::installAsSettingsDialog()
{
    // From here on, the model's settings dialog hook opens this dialog and receives its Cancelled
    // flag.
    model::setSettingsDialogHook([](cSettings& settings) { return showFor(settings); });
}

} // namespace orvana
