#pragma once

#include <QPair>
#include <QString>
#include <QVector>
#include <QtGlobal>

namespace orvana {
class SqlConnectionSettings;
}

// The work of the setup wizard apart from its window: the defaults it loads, the checks of its pages,
// the summary, and applying the settings. The wizard's objects (the playout profile with its cart store,
// the sound-device settings and the directory) are reached through the small interfaces below, so that
// the rules can be checked with stand-ins of their own.
namespace orvana::wizard {

// The page numbers of the wizard.
enum PageId : qint32 {
    pgGeneral = 1,
    pgDatabaseMode = 2,
    pgDataLocations = 3,
    pgSoundDevices = 6,
    pgSummary = 8
};

// The station profile as the wizard uses it: its locations, its database connection, and the cart
// store it describes.
class ProfileAccess
{
public:
    virtual ~ProfileAccess() = default;
    // The profile's own value of a location; "" when the profile has none.
    virtual QString storedLocation(qint32 index) const = 0;
    virtual void setLocation(qint32 index, const QString& value) = 0;
    // Looks for a location of the section that the computer already uses and takes it; True when found.
    virtual bool findExistingLocation(qint32 section) = 0;
    virtual SqlConnectionSettings& sqlSettings() = 0;

    // The cart store: its folder, all its folders joined by "|", whether it keeps one folder only,
    // and its location flags (bit 15 or higher: the folder may be browsed for).
    virtual QString cartLocation() const = 0;
    virtual QString cartLocationList() const = 0;
    virtual bool cartSingleFolder() const = 0;
    virtual qint32 cartLocationFlags() const = 0;
    virtual void setCartLocation(const QString& folder) = 0;
    // The cart store's own location settings; True when they changed.
    virtual bool showCartLocations() = 0;

    // Saving: the profile, then getting its locations ready (folders made). False on failure; `reason`
    // says why where it can.
    virtual bool saveProfile() = 0;
    virtual bool prepareLocations(QString& reason) = 0;
};

// The sound-device settings of the profile, with the names of the devices they use.
class AudioAccess
{
public:
    virtual ~AudioAccess() = default;
    virtual qint16 playerCount() const = 0;
    virtual QString playerDeviceName(qint16 player) const = 0;
    virtual QString editDeviceName() const = 0;
    virtual QString recordDeviceName() const = 0;
    virtual qint16 hookPlayer() const = 0;
    virtual qint16 previewPlayer() const = 0;
    // Saves the settings unchanged; False on failure.
    virtual bool save() = 0;
};

// The contacts-and-users directory as the wizard uses it.
class DirectoryAccess
{
public:
    virtual ~DirectoryAccess() = default;
    // The folder configured for the computer; "" when none is.
    virtual QString configuredLocation() const = 0;
    // A directory the computer already has; "" when none.
    virtual QString findExistingLocation() = 0;
    virtual QString location() const = 0;
    virtual void setLocation(const QString& folder) = 0;
    // The directory's database connection; "" when it is kept in a folder.
    virtual QString databaseConnection() const = 0;
    virtual QString locationDescription() const = 0;
    // The directory's own location settings; True when they changed.
    virtual bool showLocationSettings() = 0;
    // Opens the directory in the folder or on the connection. False, with `reason`, on failure.
    virtual bool open(const QString& folder, const QString& connection, QString& reason) = 0;
    // Records the directory's place for the computer. False on failure.
    virtual bool saveLocation() = 0;
    virtual void close() = 0;
};

// Where the wizard proposes the station's folders: `dataFolder` (the shared application data folder)
// when it was set for this computer (ORVANA_HOME or XDG_DATA_HOME); otherwise the root of the mounted
// volume, writable by this user, with the most free space, unless the data folder's own volume has as
// much or no such volume exists.
struct Volume
{
    QString root;
    qint64 bytesAvailable = 0;
    bool writable = false;
};
QString chooseDataRoot(const QString& dataFolder, bool dataFolderSet, qint64 dataFolderBytesAvailable,
                       const QVector<Volume>& volumes);
// The same for this computer.
QString dataRoot();
// The proposed folders below the root.
QString defaultDataLocation(const QString& root);
QString defaultCartaroLocation(const QString& root);
QString defaultDirectoryLocation(const QString& root);

// A typed location: trimmed of blanks, and one trailing "/" taken off.
QString normaliseLocation(const QString& text);

// The database the station uses: none chosen yet, the embedded SQLite database, or a PostgreSQL server.
enum class DatabaseChoice { None, Embedded, Server };

// What the pages show at the start.
struct Defaults
{
    QString dataLocation;
    bool dataLocationNew = false; // the profile had no data location of its own
    DatabaseChoice database = DatabaseChoice::None;
    bool useServerChecked = false;
};
// Works out the defaults from the objects and sets the objects to them: the data location (the
// profile's own, else one already used on the computer, else below `root`), the database choice, the
// cart store's folder when it has none and none is found, and the directory's folder when none is
// configured. Nothing is written anywhere.
Defaults loadDefaults(ProfileAccess& profile, DirectoryAccess& directory, const QString& root);

// The text of the connection box: the connection for showing (never with a password), or
// " (Click 'Configure')" while the connection is not valid.
QString connectionText(const SqlConnectionSettings& settings);

// How a location box shows: its text, whether it is locked, whether its Browse button is enabled.
struct LocationDisplay
{
    QString text;
    bool locked = false;
    bool browseEnabled = true;
};
LocationDisplay cartaroDisplay(const ProfileAccess& profile);
LocationDisplay directoryDisplay(const DirectoryAccess& directory);

// The rows of the sound-device list: item and what it is assigned to.
QVector<QPair<QString, QString>> soundDeviceRows(const AudioAccess& audio);
// "Any Player" for 0, "Last Player" for 99 and 255, else "Player " and the number.
QString playerChoiceText(qint16 player);

// What the page checks look at.
struct PageState
{
    QString stationName;
    QString computerName;
    bool embeddedChosen = false;
    bool serverChosen = false;
    QString dataLocation;
    bool useServerChecked = false;
    bool connectionValid = false;
    QString directoryLocation;
    QString cartaroLocation;
    bool cartaroLocked = false;
};
// The refusal that keeps page `page` when it is left forwards; empty when the page may be left.
QString forwardCheck(qint32 page, const PageState& state);

// The summary page's text (line ends CR LF).
struct SummaryInput
{
    QString stationName;
    QString computerName; // what describes this computer's location
    QString dataLocation;
    bool useServer = false;
    QString connectionDisplay;
    QString cartLocationList;
    QString directoryDescription;
};
QString summaryText(const SummaryInput& input);

// The key filter of the station name: the key code, or 0 to drop the key. Hyphen, underscore and the at
// sign always pass; other keys pass unchanged while `systemCharset` is not 0; with 0, letters, digits,
// blanks, the characters . ' & ( ) and control keys (delete too) pass.
qint32 stationNameKey(qint32 keyCode, qint16 systemCharset);

// Applying the settings.
struct ApplyInput
{
    QString profileName;
    QString captureProfileFolder;
    QString stationName;
    QString computerName;
    QString dataLocation;
    QString directoryLocation;
    bool directoryLocked = false;
};
struct ApplyResult
{
    bool ok = false;
    QString failure; // what went wrong, for the page; empty on success
};
// Applies everything: the data folder, the station's names, the profile (saved and its locations
// prepared), the sound-device settings, the directory (opened in its folder, recorded, closed); then,
// only when all of that succeeded, marks the profile as set up (registry value "Role" and
// "SetupWizardVersion" "4.01" in the program settings file, written last). Stops at the first failure.
ApplyResult applySettings(const ApplyInput& input, ProfileAccess& profile, AudioAccess& audio,
                          DirectoryAccess& directory);

// The version the wizard writes into the program settings file; start-up compares it with 4.01.
inline const QString kSetupWizardVersion = QStringLiteral("4.01");
// Registry keys of the profile (below HKEY_LOCAL_MACHINE).
QString profileRegistryKey(const QString& profileName);

} // namespace orvana::wizard
