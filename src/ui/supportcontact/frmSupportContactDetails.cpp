/*
 * Shows a form of four fields filled from a SupportContactDetails, keeps OK enabled only while the
 * name and e-mail are not blank, and on OK checks the e-mail, writes the trimmed fields back and
 * tries to store them, closing the dialog even when storing fails. installSupportFileDialogs hands
 * this dialog and a save-file chooser to SupportContactDetails and SupportFileGenerator as
 * callbacks, so they appear only when those classes call them. The dialog's background comes from
 * the caller's colour code through toColour.
 */
#include "ui/supportcontact/frmSupportContactDetails.h"

#include "base/core/PromptService.h"
#include "services/supportfile/SupportContactDetails.h"
#include "services/supportfile/SupportFileGenerator.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvana {

namespace {
// A colour as the program passes it: a system colour (0x800000nn) or an RGB value, red in the low byte.
QColor toColour(qint32 value, const QPalette& palette)
{
    const quint32 v = quint32(value);
    // A top byte of 0x80 marks a system colour whose low byte picks the palette role: 5 gives
    // Base, 15 gives Button and any other value gives Window.
    if ((v & 0xFF000000u) == 0x80000000u) {
        switch (v & 0xFF) {
        case 5:
            return palette.color(QPalette::Base);
        case 15:
            return palette.color(QPalette::Button);
        default:
            return palette.color(QPalette::Window);
        }
    }
    // Otherwise the bytes are read from low to high as red, green, blue: 0x00336699 gives red
    // 0x99, green 0x66, blue 0x33, and the top byte is ignored.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}
} // namespace

frmSupportContactDetails::frmSupportContactDetails(SupportContactDetails& details, QWidget* owner)
    : QDialog(owner), details_(details)
{
    setObjectName(QStringLiteral("frmSupportContactDetails"));
    setWindowTitle(QStringLiteral("Personal Details"));
    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("These details are sent with every Support File so that Technical "
                                  "Support can contact you."),
                   this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    // Each field is capped at 200 characters and rechecks OK on every change.
    const auto field = [this, form](QLineEdit*& edit, const char* name, const QString& label,
                                    const QString& text) {
        edit = new QLineEdit(text, this);
        edit->setObjectName(QLatin1String(name));
        edit->setMaxLength(200);
        form->addRow(label, edit);
        connect(edit, &QLineEdit::textChanged, this, &frmSupportContactDetails::updateOk);
    };
    field(txtName, "txtName", QStringLiteral("&Name:"), details.Name);
    field(txtStation, "txtStation", QStringLiteral("&Station:"), details.Station);
    field(txtEmail, "txtEmail", QStringLiteral("&E-mail address:"), details.Email);
    field(txtPhone, "txtPhone", QStringLiteral("&Telephone:"), details.Phone);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    cmdOK = buttons->addButton(QDialogButtonBox::Ok);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdCancel = buttons->addButton(QDialogButtonBox::Cancel);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Called last because it reads cmdOK, txtName and txtEmail, which are set only above.
    updateOk();
}

void frmSupportContactDetails::updateOk()
{
    cmdOK->setEnabled(!txtName->text().trimmed().isEmpty() && !txtEmail->text().trimmed().isEmpty());
}

void frmSupportContactDetails::accept()
{
    // The e-mail is checked as typed, untrimmed, and an invalid one keeps the dialog open with the
    // focus on it.
    if (!SupportContactDetails::IsValidEmail(txtEmail->text())) {
        MsgBox(QStringLiteral("Please enter a valid e-mail address"), vbExclamation);
        txtEmail->setFocus();
        return;
    }
    details_.Name = txtName->text().trimmed();
    details_.Station = txtStation->text().trimmed();
    details_.Email = txtEmail->text().trimmed();
    details_.Phone = txtPhone->text().trimmed();
    // A failed store still accepts: the details in memory serve this support file.
    if (!details_.Save())
        MsgBox(QStringLiteral(
                   "Your personal details could not be stored; they are used for this Support File only"),
               vbExclamation);
    QDialog::accept();
}

void installSupportFileDialogs()
{
    SupportContactDetails::setDialog([](SupportContactDetails& details, bool modal, qint32 backColour) {
        frmSupportContactDetails dialog(details, QApplication::activeWindow());
        QPalette palette = dialog.palette();
        // Only the Window role is replaced; autofill makes the dialog paint it.
        palette.setColor(QPalette::Window, toColour(backColour, palette));
        dialog.setPalette(palette);
        dialog.setAutoFillBackground(true);
        dialog.setModal(modal);
        // The callback answers true only when the user confirmed with OK.
        return dialog.exec() == QDialog::Accepted;
    });
    SupportFileGenerator::setSaveLocationChooser([](const QString& suggested) {
        // The chooser's result is an empty string when the user cancels.
        return QFileDialog::getSaveFileName(QApplication::activeWindow(), QStringLiteral("Save Support File"),
                                            suggested, QStringLiteral("Support Files (*.zip)"));
    });
}

} // namespace orvana
