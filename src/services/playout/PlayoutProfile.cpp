/*
 * Keeps a station profile's numbered locations in memory, reading them from the profile's
 * Locations.ini and writing them back, and ties the SQL connection object and the cart store to
 * them. LoadProfile fills the location table and the connection, then opens the cart store or only
 * repoints it. Location_let, FindExistingLocation, ShowLocationsDialog and PrepareLocations change
 * the table, and SaveProfile writes it back. Location 8 lives both in the table and in the
 * SqlConnectionSettings object; once that object reports a change, it wins in Location_get,
 * IsLocationSet and SaveProfile.
 */
#include "services/playout/PlayoutProfile.h"

#include "base/core/FileModes.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "base/core/PromptService.h"
#include "services/newsdb/CartStore.h"
#include "services/playout/SqlConnectionSettings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace orvana {

namespace {
const QString kLocations = QStringLiteral("Locations");
QString locationKey(qint32 index)
{
    return QStringLiteral("Location") + QString::number(index);
}

// The stored value of location `index` in the first other profile (in name order) that has one.
QString locationOfAnotherProfile(const QString& self, qint32 index)
{
    // Every subfolder of the same Profiles folder that profileFolder builds paths in is a
    // candidate profile.
    const QDir profiles(folders::commonAppData() + QStringLiteral("/Corvane/Orvana v3/Profiles"));
    QStringList names = profiles.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Sorting without regard to case makes the result repeatable: the alphabetically first other
    // profile with a non-blank value wins.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    for (const QString& name : names) {
        // The own profile is skipped whatever its letter case, and names that fail isSafeName are
        // never turned into paths.
        if (name.compare(self, Qt::CaseInsensitive) == 0 || !folders::isSafeName(name))
            continue;
        const QString value = GetPrivateProfileString(kLocations, locationKey(index), QString(),
                                                      PlayoutProfile::locationsFile(name))
                                  .trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}
} // namespace

PlayoutProfile::PlayoutProfile() : sql_(std::make_shared<SqlConnectionSettings>()) {}
PlayoutProfile::~PlayoutProfile() = default;

QString PlayoutProfile::profileFolder(const QString& profile)
{
    return folders::commonAppData() + QStringLiteral("/Corvane/Orvana v3/Profiles/") + profile;
}

QString PlayoutProfile::locationsFile(const QString& profile)
{
    return profileFolder(profile) + QStringLiteral("/Locations.ini");
}

// The location table and the profile name are replaced only after the name and the file pass, so a
// failed load leaves the previous profile in place.
bool PlayoutProfile::LoadProfile(const QString& profile, qint32, bool, bool)
{
    if (!folders::isSafeName(profile))
        return false;
    IniFile ini(locationsFile(profile));
    if (!ini.readable())
        return false;
    profile_ = profile;
    locations_.clear();
    for (const QString& entry : ini.readSection(kLocations)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = entry.left(eq).trimmed();
        // The prefix test ignores case, and the number is what follows the 8 letters of
        // "Location": "location2 = /srv/carts" sets index 2, while "LocationX" fails toInt and is
        // skipped.
        if (!key.startsWith(QLatin1String("Location"), Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const qint32 index = key.mid(8).toInt(&ok);
        // When a number appears on two lines, the first one read is kept.
        if (ok && !locations_.contains(index))
            locations_.insert(index, entry.mid(eq + 1).trimmed());
    }
    // The connection is parsed from the stored text, not from Location_get, so the "sqlite"
    // default is not applied here.
    sql_->setFromLocationText(locations_.value(kSqlConnectionLocation));
    if (openCartStore_) {
        attachCartStore();
    } else {
        CartStore_get()->Close();
        cartStore_->Location_let(Location_get(kCartAudioLocation));
    }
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
    if (!QDir().mkpath(profileFolder(profile_)))
        return false;
    IniFile ini(locationsFile(profile_));
    if (!ini.readable())
        return false;
    for (auto it = locations_.cbegin(); it != locations_.cend(); ++it) {
        // The stored SQL text is skipped once the connection object has changed, because the line
        // after writes that object's current text instead.
        if (it.key() != kSqlConnectionLocation || !sql_->changed())
            ini.writeString(kLocations, locationKey(it.key()), it.value());
    }
    if (sql_->changed())
        ini.writeString(kLocations, locationKey(kSqlConnectionLocation), sql_->LocationText());
    return ini.save();
}

// Defaults depend on the loaded name: with "Studio" loaded, location 2 is
// "<profiles>/Studio/Carts"; with no profile loaded, every default is empty.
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
    // A changed connection object outranks the table, so edits made through
    // SqlConnectionSettings_get show up here before they are saved.
    if (index == kSqlConnectionLocation && sql_->changed())
        return sql_->LocationText();
    const auto it = locations_.constFind(index);
    if (it != locations_.cend())
        return it.value();
    return defaultLocation(index);
}

void PlayoutProfile::Location_let(qint32 index, const QString& value)
{
    locations_.insert(index, value); // the cart store takes a new location at the next load
    // Location 8 is mirrored into the connection object so that Location_get and SaveProfile,
    // which prefer that object once it has changed, see the new text.
    if (index == kSqlConnectionLocation)
        sql_->setFromLocationText(value);
}

bool PlayoutProfile::IsLocationSet(qint32 index) const
{
    return locations_.contains(index) || (index == kSqlConnectionLocation && sql_->changed());
}

bool PlayoutProfile::FindExistingLocation(qint32 section)
{
    if (profile_.isEmpty())
        return false;
    QString found;
    qint32 index = 0;
    if (section == kDataSection) {
        index = kDataLocation;
        found = locationOfAnotherProfile(profile_, index);
    } else if (section == kCartStoreSection) {
        index = kCartAudioLocation;
        const QString own = defaultLocation(index);
        found = QFileInfo(own).isDir() ? own : locationOfAnotherProfile(profile_, index);
    }
    if (found.isEmpty())
        return false;
    Location_let(index, found);
    // The cart store is repointed only when it already exists; this method does not create one.
    if (index == kCartAudioLocation && cartStore_)
        cartStore_->Location_let(found);
    return true;
}

bool PlayoutProfile::PrepareLocations(qint32, bool createFolders, QString* reason)
{
    if (profile_.isEmpty()) {
        if (reason)
            *reason = QStringLiteral("No profile is loaded");
        return false;
    }
    bool fixed = false;
    // Only an unset News data location is fixed; a stored one is kept even when its folder does
    // not exist.
    if (!IsLocationSet(kNewsDataLocation)) {
        const QString own = defaultLocation(kNewsDataLocation);
        const QString data = Location_get(kDataLocation);
        // Example: with no "<profile>/NewsData" folder and location 1 set to "/srv/orvana", News
        // data becomes "/srv/orvana/NewsData"; with location 1 empty, the own default is taken
        // even though it does not exist yet.
        locations_.insert(kNewsDataLocation, QFileInfo(own).isDir() || data.isEmpty()
                                                 ? own
                                                 : data + QStringLiteral("/NewsData"));
        fixed = true;
    }
    if (createFolders) {
        for (qint32 index : {kDataLocation, kCartAudioLocation, kNewsDataLocation}) {
            const QString folder = Location_get(index);
            // The cart and News data folders are read by other programs of the station: they follow the
            // folder they are made in (see filemodes).
            const bool made =
                index == kDataLocation ? QDir().mkpath(folder) : filemodes::makeSharedFolder(folder);
            // An empty location (location 1 has no default) is not treated as a failure.
            if (!folder.isEmpty() && !made) {
                if (reason)
                    *reason =
                        QStringLiteral("The folder '") + folder + QStringLiteral("' could not be created");
                return false;
            }
        }
    }
    // Saving comes after every folder is made, so an early return leaves the fixed News data
    // location in memory but not in the file.
    if (fixed && !SaveProfile()) {
        if (reason)
            *reason = QStringLiteral("The locations of the profile could not be saved");
        return false;
    }
    return true;
}

bool PlayoutProfile::ShowLocationsDialog(qint32 section, bool, bool)
{
    if (section != kCartStoreSection)
        return false;
    const std::optional<QString> answer =
        prompts().folderBox(QStringLiteral("Enter the folder that holds the Cartaro's audio files:"),
                            QStringLiteral("Cartaro Locations"), Location_get(kCartAudioLocation));
    // Cancel, a blank answer and the unchanged folder all count as no change.
    if (!answer || answer->trimmed().isEmpty() || answer->trimmed() == Location_get(kCartAudioLocation))
        return false;
    Location_let(kCartAudioLocation, answer->trimmed());
    if (cartStore_)
        cartStore_->Location_let(answer->trimmed());
    return true;
}

} // namespace orvana
