/*
 * Keeps the four contact strings in the current user's registry under kDetailsKey, one value each.
 * Showing a dialog is left to a function installed once for the whole program.
 */
#include "services/supportfile/SupportContactDetails.h"

#include "base/core/RegistryServices.h"

#include <QRegularExpression>

namespace orvana {

namespace {
SupportContactDetails::Dialog& installedDialog()
{
    // Shared by every instance; it stays empty until setDialog installs one.
    static SupportContactDetails::Dialog dialog;
    return dialog;
}

const QString kName = QStringLiteral("ContactName");
const QString kStation = QStringLiteral("ContactStation");
const QString kEmail = QStringLiteral("ContactEmail");
const QString kPhone = QStringLiteral("ContactPhone");
} // namespace

SupportContactDetails::SupportContactDetails()
{
    Load();
}

void SupportContactDetails::Load()
{
    const auto& reg = RegistryServices::instance();
    const QString key = QLatin1String(kDetailsKey);
    Name = reg.ReadRegistryString(HKEY_CURRENT_USER, key, kName);
    Station = reg.ReadRegistryString(HKEY_CURRENT_USER, key, kStation);
    Email = reg.ReadRegistryString(HKEY_CURRENT_USER, key, kEmail);
    Phone = reg.ReadRegistryString(HKEY_CURRENT_USER, key, kPhone);
}

bool SupportContactDetails::Save() const
{
    const auto& reg = RegistryServices::instance();
    const QString key = QLatin1String(kDetailsKey);
    // Values are stored trimmed. The writes stop at the first one that fails, so the later values
    // keep their old contents.
    return reg.WriteRegistryString(HKEY_CURRENT_USER, key, kName, Name.trimmed()) &&
           reg.WriteRegistryString(HKEY_CURRENT_USER, key, kStation, Station.trimmed()) &&
           reg.WriteRegistryString(HKEY_CURRENT_USER, key, kEmail, Email.trimmed()) &&
           reg.WriteRegistryString(HKEY_CURRENT_USER, key, kPhone, Phone.trimmed());
}

bool SupportContactDetails::IsComplete() const
{
    // Station and telephone may stay empty.
    return !Name.trimmed().isEmpty() && !Email.trimmed().isEmpty();
}

bool SupportContactDetails::IsValidEmail(const QString& address)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[^@\\s]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*["
                       "A-Za-z0-9])?)+$"));
    return address.size() <= 254 && pattern.match(address.trimmed()).hasMatch();
}

bool SupportContactDetails::ShowDialog(bool modal, qint32 backColour)
{
    const Dialog& dialog = installedDialog();
    // Without an installed dialog the user cannot confirm, so false is returned.
    return dialog ? dialog(*this, modal, backColour) : false;
}

void SupportContactDetails::setDialog(Dialog dialog)
{
    installedDialog() = std::move(dialog);
}

} // namespace orvana
