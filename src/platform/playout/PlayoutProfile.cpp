/*
 * Reads and writes a station profile's Locations.ini and answers location lookups. LoadProfile
 * fills the location table from the file and then points the cart store at it. Location_get
 * prefers a stored value over the built-in default. SaveProfile writes back only stored values, so
 * defaults never reach the file.
 */
#include "platform/playout/PlayoutProfile.h"

#include "platform/core/Folders.h"
#include "platform/core/IniFile.h"

#include <QDir>

namespace orvana {

namespace {
const QString kLocations = QStringLiteral("Locations");
QString locationKey(qint32 index)
{
    return QStringLiteral("Location") + QString::number(index);
}
} // namespace

PlayoutProfile::PlayoutProfile() = default;
PlayoutProfile::~PlayoutProfile() = default;

QString PlayoutProfile::profileFolder(const QString& profile)
{
    return folders::commonAppData() + QStringLiteral("/Corvane/Orvana v3/Profiles/") + profile;
}

QString PlayoutProfile::locationsFile(const QString& profile)
{
    return profileFolder(profile) + QStringLiteral("/Locations.ini");
}

bool PlayoutProfile::LoadProfile(const QString& profile, qint32, bool, bool)
{
    if (!folders::isSafeName(profile))
        return false;
    IniFile ini(locationsFile(profile));
    if (!ini.readable())
        return false;
    // The name and table change only after the file is known to be readable, so a failed load
    // keeps the previous profile.
    profile_ = profile;
    locations_.clear();
    for (const QString& entry : ini.readSection(kLocations)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // Lines without '=', or with nothing before it, are skipped.
        if (eq <= 0)
            continue;
        const QString key = entry.left(eq).trimmed();
        if (!key.startsWith(QLatin1String("Location"), Qt::CaseInsensitive))
            continue;
        bool ok = false;
        // Eight is the length of "Location", so "Location11=..." gives index 11; a key with no
        // number after the prefix fails toInt and is skipped.
        const qint32 index = key.mid(8).toInt(&ok);
        // When an index appears twice, the first line in the file wins.
        if (ok && !locations_.contains(index))
            locations_.insert(index, entry.mid(eq + 1).trimmed());
    }
    attachCartStore();
    return true;
}

bool PlayoutProfile::ApplySettings(const ProgramInfo&, qint32)
{
    return !profile_.isEmpty();
}

bool PlayoutProfile::SaveProfile() const
{
    if (profile_.isEmpty())
        return false;
    // The folder of a new profile may not exist yet.
    if (!QDir().mkpath(profileFolder(profile_)))
        return false;
    IniFile ini(locationsFile(profile_));
    if (!ini.readable())
        return false;
    // Locations that only have a default were never put in the table and so are not written.
    for (auto it = locations_.cbegin(); it != locations_.cend(); ++it)
        ini.writeString(kLocations, locationKey(it.key()), it.value());
    return ini.save();
}

QString PlayoutProfile::defaultLocation(qint32 index) const
{
    if (profile_.isEmpty())
        return {};
    switch (index) {
    case kCartAudioLocation:
        return profileFolder(profile_) + QStringLiteral("/Carts");
    case kSqlConnectionLocation:
        return QStringLiteral("sqlite");
    case kNewsDataLocation:
        return profileFolder(profile_) + QStringLiteral("/NewsData");
    default:
        return {};
    }
}

QString PlayoutProfile::Location_get(qint32 index) const
{
    const auto it = locations_.constFind(index);
    if (it != locations_.cend())
        return it.value();
    return defaultLocation(index);
}

void PlayoutProfile::Location_let(qint32 index, const QString& value)
{
    locations_.insert(index, value); // the cart store takes a new location at the next load
}

} // namespace orvana
