#include "ui/playoutdialogs/PlayoutDialogs.h"

#include "base/core/PromptService.h"
#include "services/playout/PlayoutProfile.h"
#include "services/playout/ProfileLibrary.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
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

bool isValidConnectionSetting(const QString& setting)
{
    if (setting.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0)
        return true;
    const QUrl url(setting, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("postgresql") && !url.host().isEmpty() &&
           url.password().isEmpty();
}

bool ShowLocationsDialog(PlayoutProfile& profile, QWidget* owner)
{
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Orvana File Locations"));
    auto* form = new QFormLayout(&dialog);
    auto* connection = new QLineEdit(profile.Location_get(PlayoutProfile::kSqlConnectionLocation), &dialog);
    connection->setObjectName(QStringLiteral("txtLocation8"));
    auto* newsData = new QLineEdit(profile.Location_get(PlayoutProfile::kNewsDataLocation), &dialog);
    newsData->setObjectName(QStringLiteral("txtLocation11"));
    form->addRow(QStringLiteral("SQL connection:"), connection);
    form->addRow(QStringLiteral("News data folder:"), newsData);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (!isValidConnectionSetting(connection->text().trimmed())) {
            MsgBox(
                QStringLiteral("The SQL connection must be \"sqlite\" or \"postgresql://user@host:port/\""),
                vbExclamation);
            return;
        }
        if (newsData->text().trimmed().isEmpty()) {
            MsgBox(QStringLiteral("You must enter a folder for the News data"), vbExclamation);
            return;
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted)
        return false;
    profile.Location_let(PlayoutProfile::kSqlConnectionLocation, connection->text().trimmed());
    profile.Location_let(PlayoutProfile::kNewsDataLocation, newsData->text().trimmed());
    return profile.SaveProfile();
}

} // namespace orvana
