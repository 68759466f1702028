#include "ui/playoutdialogs/PlayoutDialogs.h"

#include "services/playout/ProfileLibrary.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace orvana {

void installProfileChooserDialog()
{
    ProfileLibrary::setChooser([](const QStringList& profiles, const QString& suggestion) -> QString {
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Choose Profile"));
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel(QStringLiteral("Choose the station profile to use:"), &dialog));
        auto* combo = new QComboBox(&dialog);
        combo->setObjectName(QStringLiteral("comboProfiles"));
        combo->setEditable(true);
        combo->addItems(profiles);
        combo->setCurrentText(suggestion);
        layout->addWidget(combo);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return combo->currentText().trimmed();
    });
}

} // namespace orvana
