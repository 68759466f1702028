/*
 * Shows, without letting anything be changed, where the directory service keeps its records and
 * action log and who is logged on, and registers that dialog as the service's settings dialog. The
 * constructor reads each value once from the DirectoryService into a selectable, word-wrapping
 * label and writes nothing back, so Close, which rejects, is the only button.
 * installDirectoryDialogs hands DirectoryService a callback that builds the dialog fresh each
 * time, shows it modally and returns false.
 */
#include "ui/directorydialogs/DirectoryDialogs.h"

#include "services/directory/DirectoryService.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvana {
namespace {

// Builds one read-only value label with the given object name; long paths wrap instead of widening
// the dialog, and the mouse can select the text for copying.
QLabel* valueLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

} // namespace

frmDirectorySettings::frmDirectorySettings(const DirectoryService& directory, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDirectorySettings"));
    setWindowTitle(QStringLiteral("Corvane Directory Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    lblLocation = valueLabel(this, "lblLocation", directory.Location_get());
    const QString connection = directory.DatabaseConnection_get();
    // An empty connection string is shown as this computer rather than as a blank row.
    lblKeptIn = valueLabel(this, "lblKeptIn",
                           connection.isEmpty()
                               ? QStringLiteral("This computer (the settings store and the folder above)")
                               : connection);
    lblActionLog = valueLabel(this, "lblActionLog", DirectoryService::actionLogFile());
    // With no current user the label keeps this text. A full name is added in parentheses only
    // when it is present and differs from the login name, so login "ops" with full name "Operator"
    // shows "ops (Operator)".
    QString user = QStringLiteral("Nobody is logged on");
    if (const auto current = directory.CurrentUser_get()) {
        user = current->LoginName_get();
        if (!current->FullName_get().isEmpty() && current->FullName_get() != user)
            user += QStringLiteral(" (") + current->FullName_get() + QLatin1Char(')');
    }
    lblCurrentUser = valueLabel(this, "lblCurrentUser", user);
    form->addRow(QStringLiteral("Directory folder:"), lblLocation);
    form->addRow(QStringLiteral("Records kept on:"), lblKeptIn);
    form->addRow(QStringLiteral("Action log:"), lblActionLog);
    form->addRow(QStringLiteral("Logged on as:"), lblCurrentUser);
    layout->addLayout(form);
    layout->addWidget(
        new QLabel(QStringLiteral("The logged-on user is the account that runs the program."), this));
    auto* buttons = new QDialogButtonBox(this);
    cmdClose = buttons->addButton(QDialogButtonBox::Close);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    layout->addWidget(buttons);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);
}

void installDirectoryDialogs()
{
    // The dialog is parented to whatever window is active at the time, and the callback returns
    // false however the dialog was closed.
    DirectoryService::setSettingsDialog([](DirectoryService& directory) {
        frmDirectorySettings dialog(directory, QApplication::activeWindow());
        dialog.exec();
        return false;
    });
}

} // namespace orvana
