/*
 * Holds the setup wizard's logic apart from its window. It proposes a data root from the mounted
 * volumes, loads the starting values into the profile and directory, and decides how location
 * boxes and the sound-device list appear. It also checks each page before moving forward, builds
 * the CR LF summary, and finally applies everything. applySettings runs its steps in a fixed order
 * and stops at the first failure, logging why. The profile's set-up mark comes last, so any
 * earlier failure leaves the station unmarked. All access to the profile, sound settings and
 * directory goes through the ProfileAccess, AudioAccess and DirectoryAccess interfaces.
 */
#include "capture/setup/SetupWizardRules.h"

#include "base/common/DebugLog.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "base/core/RegistryServices.h"
#include "services/playout/PlayoutProfile.h"
#include "services/playout/SqlConnectionSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace orvana::wizard {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kTab = QStringLiteral("\t");

// Removes every trailing slash, unlike normaliseLocation, which removes one. For example,
// "/mnt/data//" becomes "/mnt/data". The root "/" becomes "", so the default folders below it
// start with "/Corvane".
QString withoutTrailingSlash(QString folder)
{
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

// The free space of the volume that holds `path` (or its nearest existing parent).
qint64 bytesAvailableAt(const QString& path)
{
    QString existing = QDir::cleanPath(path);
    // Walks up through parent folders until one exists, because QStorageInfo needs an existing
    // path. The loop stops at the top, where absolutePath of "/" returns "/" again.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QStorageInfo info(existing);
    // An invalid or unready volume counts as having no free space, so any writable volume with
    // space beats it.
    return info.isValid() && info.isReady() ? info.bytesAvailable() : 0;
}

} // namespace

QString chooseDataRoot(const QString& dataFolder, bool dataFolderSet, qint64 dataFolderBytesAvailable,
                       const QVector<Volume>& volumes)
{
    // A data folder set through the environment always wins; the volumes are not looked at.
    if (dataFolderSet)
        return dataFolder;
    const Volume* best = nullptr;
    for (const Volume& volume : volumes) {
        // Only writable volumes compete, and only a strictly larger free space replaces the
        // current best, so the first of two equal volumes is kept.
        if (volume.writable && (!best || volume.bytesAvailable > best->bytesAvailable))
            best = &volume;
    }
    // Ties go to the data folder. For example, a best volume with 50 GB free against a data folder
    // volume with 50 GB returns the data folder; 51 GB returns the volume's root.
    if (!best || best->bytesAvailable <= dataFolderBytesAvailable)
        return dataFolder;
    return withoutTrailingSlash(best->root);
}

QString dataRoot()
{
    const QString dataFolder = folders::commonAppData();
    // Either environment variable being non-empty counts as the folder having been set for this
    // computer.
    const bool set =
        !qEnvironmentVariableIsEmpty("ORVANA_HOME") || !qEnvironmentVariableIsEmpty("XDG_DATA_HOME");
    QVector<Volume> volumes;
    // Volumes are listed only when the folder was not set, since chooseDataRoot ignores them
    // otherwise. Read-only, unready and in-memory file systems are skipped.
    if (!set) {
        for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
            const QByteArray type = info.fileSystemType();
            // Volumes in memory lose their files at the next start.
            if (!info.isValid() || !info.isReady() || info.isReadOnly() || type == "tmpfs" ||
                type == "ramfs" || type == "devtmpfs" || type == "squashfs")
                continue;
            volumes.append(
                Volume{info.rootPath(), info.bytesAvailable(), QFileInfo(info.rootPath()).isWritable()});
        }
    }
    return chooseDataRoot(dataFolder, set, set ? 0 : bytesAvailableAt(dataFolder), volumes);
}

QString defaultDataLocation(const QString& root)
{
    return withoutTrailingSlash(root) + QStringLiteral("/Corvane/Orvana");
}

QString defaultCartaroLocation(const QString& root)
{
    return withoutTrailingSlash(root) + QStringLiteral("/Corvane/Cartaro");
}

QString defaultDirectoryLocation(const QString& root)
{
    return withoutTrailingSlash(root) + QStringLiteral("/Corvane/Directory");
}

QString normaliseLocation(const QString& text)
{
    // Only one trailing "/" is removed, so "/srv/x//" becomes "/srv/x/".
    QString folder = text.trimmed();
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

Defaults loadDefaults(ProfileAccess& profile, DirectoryAccess& directory, const QString& root)
{
    Defaults d;
    d.dataLocation = profile.storedLocation(PlayoutProfile::kDataLocation);
    // dataLocationNew is set whenever the profile lacked its own value, even if an existing
    // location is then found. The database choice below depends on that flag.
    if (d.dataLocation.isEmpty()) {
        d.dataLocationNew = true;
        if (profile.findExistingLocation(PlayoutProfile::kDataSection)) {
            d.dataLocation = profile.storedLocation(PlayoutProfile::kDataLocation);
        } else {
            d.dataLocation = defaultDataLocation(root);
            // The default is written into the profile, so later reads of the data location see it.
            profile.setLocation(PlayoutProfile::kDataLocation, d.dataLocation);
        }
    }

    SqlConnectionSettings& sql = profile.sqlSettings();
    // A stored SQL connection location means the station has already chosen a database, and its
    // UseSqlServer setting decides which one.
    if (!profile.storedLocation(PlayoutProfile::kSqlConnectionLocation).isEmpty()) {
        d.useServerChecked = sql.UseSqlServer_get();
        d.database = d.useServerChecked ? DatabaseChoice::Server : DatabaseChoice::Embedded;
    } else {
        // A new station starts on the embedded database; a station that has its data folder but no
        // database setting must choose.
        d.database = d.dataLocationNew ? DatabaseChoice::Embedded : DatabaseChoice::None;
        // Only a new station is forced onto the embedded database. For an existing station without
        // a database setting, the server flag is left as it was.
        if (d.dataLocationNew)
            sql.UseSqlServer_let(false);
        sql.Database_let(SqlConnectionSettings::DefaultDatabase_get());
        // The database name is reset to the default and the settings refreshed only in this
        // branch; a stored connection is never touched.
        sql.Refresh();
    }

    // Thanks to short-circuit evaluation, an existing cart location is looked for only when the
    // cart store has no folders. The default is set only when that search also fails.
    if (profile.cartLocationList().isEmpty() &&
        !profile.findExistingLocation(PlayoutProfile::kCartStoreSection))
        profile.setCartLocation(defaultCartaroLocation(root));

    if (directory.configuredLocation().isEmpty()) {
        const QString found = directory.findExistingLocation();
        // A directory already present on the computer is preferred over the default folder below
        // root.
        directory.setLocation(found.isEmpty() ? defaultDirectoryLocation(root) : found);
    }
    return d;
}

QString connectionText(const SqlConnectionSettings& settings)
{
    // An invalid connection shows the prompt text instead of whatever the settings would display.
    return settings.IsValid_get() ? settings.DisplayText_get() : QStringLiteral(" (Click 'Configure')");
}

LocationDisplay cartaroDisplay(const ProfileAccess& profile)
{
    // A folder, or a store limited to one folder, is shown as editable. Browse is enabled when any
    // bit from 15 up is set in the flags: 0x8000 enables it, 0x7FFF does not. Any other case shows
    // a locked placeholder with Browse off.
    if (!profile.cartLocation().isEmpty() || profile.cartSingleFolder())
        return {profile.cartLocation(), false, (quint32(profile.cartLocationFlags()) & 0xFFFF8000u) != 0};
    return {QStringLiteral("(Click 'Advanced' for Details)"), true, false};
}

LocationDisplay directoryDisplay(const DirectoryAccess& directory)
{
    // A directory on a database connection has no folder to show, so its box is locked and cannot
    // be browsed.
    if (!directory.databaseConnection().isEmpty())
        return {QStringLiteral("(Click 'Advanced' for Details)"), true, false};
    return {directory.location(), false, true};
}

QString playerChoiceText(qint16 player)
{
    if (player == 0)
        return QStringLiteral("Any Player");
    if (player == 99 || player == 255)
        return QStringLiteral("Last Player");
    return QStringLiteral("Player ") + QString::number(player);
}

QVector<QPair<QString, QString>> soundDeviceRows(const AudioAccess& audio)
{
    QVector<QPair<QString, QString>> rows;
    // Players are numbered from 1. The player > 0 test also ends the loop should the qint16
    // counter wrap past its maximum.
    for (qint16 player = 1; player > 0 && player <= audio.playerCount(); ++player)
        rows.append({QStringLiteral("Player ") + QString::number(player), audio.playerDeviceName(player)});
    rows.append({QStringLiteral("Edit Sound Device"), audio.editDeviceName()});
    rows.append({QStringLiteral("Record Sound Device"), audio.recordDeviceName()});
    rows.append({QStringLiteral("Preferred Hook Player"), playerChoiceText(audio.hookPlayer())});
    rows.append({QStringLiteral("Preview Player"), playerChoiceText(audio.previewPlayer())});
    return rows;
}

QString forwardCheck(qint32 page, const PageState& s)
{
    // Checks run in order and the first failing one is returned; pages without a case, such as the
    // sound-device and summary pages, always pass.
    switch (page) {
    case pgGeneral:
        if (s.stationName.trimmed().isEmpty())
            return QStringLiteral("You must enter the name of your Station");
        if (s.computerName.trimmed().isEmpty())
            return QStringLiteral("You must enter the name that describes this computer's location");
        return {};
    case pgDatabaseMode:
        if (!s.embeddedChosen && !s.serverChosen)
            return QStringLiteral("You must choose whether to use the 'Embedded SQLite' database or a "
                                  "'PostgreSQL server'");
        return {};
    case pgDataLocations:
        if (s.dataLocation.trimmed().isEmpty())
            return QStringLiteral(
                "You must select a folder for the 'Data location' that will contain the main "
                "Orvana files");
        // The connection must be valid only when the server is chosen. An embedded station passes
        // with any connection state.
        if (s.useServerChecked && !s.connectionValid)
            return QStringLiteral("You must enter a valid address for the PostgreSQL server");
        if (s.directoryLocation.trimmed().isEmpty())
            return QStringLiteral("You must select a folder for the 'Corvane Directory'");
        // A locked cart box shows a placeholder rather than a folder, so it is not required to be
        // filled.
        if (!s.cartaroLocked && s.cartaroLocation.trimmed().isEmpty())
            return QStringLiteral("You must select a folder for the 'Cartaro'");
        return {};
    default:
        return {};
    }
}

QString summaryText(const SummaryInput& in)
{
    QString text =
        QStringLiteral("When you click Next, the following settings will be applied:") + kCrLf + kCrLf;
    text += QStringLiteral("Station name: ") + in.stationName.trimmed() + kCrLf;
    text += QStringLiteral("This computer's location: ") + in.computerName.trimmed() + kCrLf;
    text += QStringLiteral("News Database: ") +
            (in.useServer ? QStringLiteral("on a PostgreSQL server")
                          : QStringLiteral("the embedded SQLite database, in the Data Location")) +
            kCrLf + kCrLf;
    text += QStringLiteral("The main Orvana System files will be stored in: ") + kCrLf + kTab +
            in.dataLocation + kCrLf + kCrLf;
    // The server line appears only for a server station; the embedded choice is already described
    // in the News Database line.
    if (in.useServer)
        text += QStringLiteral("Orvana will connect to the PostgreSQL server at: ") + kCrLf + kTab +
                in.connectionDisplay + kCrLf + kCrLf;
    QString folders = in.cartLocationList;
    // Each "|"-separated cart folder goes on its own tabbed line. For example, "A|B" becomes "A",
    // CR LF, tab, "B".
    folders.replace(QLatin1Char('|'), kCrLf + kTab);
    text += QStringLiteral("The Cartaro will be stored in: ") + kCrLf + kTab + folders + kCrLf;
    text += QStringLiteral("The Corvane Directory will be stored in: ") + kCrLf + kTab +
            in.directoryDescription + kCrLf + kCrLf;
    return text;
}

qint32 stationNameKey(qint32 keyCode, qint16 systemCharset)
{
    // These three characters are tested first, so they pass even when systemCharset is 0.
    if (keyCode == '-' || keyCode == '_' || keyCode == '@')
        return keyCode;
    // With a non-zero system charset every key passes unfiltered. Control codes below 32 and 127
    // also pass, so editing keys keep working.
    if (systemCharset != 0 || keyCode < 32 || keyCode == 127)
        return keyCode;
    // Codes above 0xFFFF cannot be held in one QChar and are dropped.
    if (keyCode > 0xFFFF)
        return 0;
    const QChar c(static_cast<char16_t>(keyCode));
    // For example, with charset 0, "A" (65) and "(" pass, while "#" (35) returns 0.
    if (c.isLetterOrNumber() || c == QLatin1Char(' ') || QStringLiteral(".'&()").contains(c))
        return keyCode;
    return 0;
}

QString profileRegistryKey(const QString& profileName)
{
    return QStringLiteral("Software\\Corvane\\Orvana v3\\Profiles\\") + profileName;
}

ApplyResult applySettings(const ApplyInput& in, ProfileAccess& profile, AudioAccess& audio,
                          DirectoryAccess& directory)
{
    // Every failure path goes through this lambda, so each refusal is logged and returned with the
    // same message.
    const auto failed = [](const QString& why) {
        cvGeneral::WriteDebugLog(QStringLiteral("SetupWizard: settings not applied - ") + why,
                                 cvGeneral::dbmNormal);
        return ApplyResult{false, why};
    };
    const auto cannotCreate = [&](const QString& folder) {
        return failed(QStringLiteral("The folder '") + folder + QStringLiteral("' could not be created"));
    };
    // The name becomes a registry key and folder names.
    if (!folders::isSafeName(in.profileName) || in.captureProfileFolder.isEmpty())
        return failed(QStringLiteral("The profile name '") + in.profileName +
                      QStringLiteral("' cannot be used"));

    auto& fs = FileSystemServices::instance();
    auto& reg = RegistryServices::instance();
    const QString dataFolder = in.dataLocation.trimmed();
    // The data folder is created first. A blank location fails with an empty folder name in the
    // message.
    if (dataFolder.isEmpty() || !fs.CreateFolder(dataFolder))
        return cannotCreate(dataFolder);

    const QString key = profileRegistryKey(in.profileName);
    // The station and computer names are stored trimmed, the same way the pages checked them. If
    // either write fails, the apply stops.
    if (!reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("StationName"),
                                 in.stationName.trimmed()) ||
        !reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("ComputerName"),
                                 in.computerName.trimmed()))
        return failed(QStringLiteral("The station's names could not be written to the settings store"));

    // The profile is saved before its locations are prepared; if saving fails, no folders are
    // prepared.
    if (!profile.saveProfile())
        return failed(QStringLiteral("The profile's locations could not be saved"));
    QString reason;
    if (!profile.prepareLocations(reason))
        return failed(reason.isEmpty() ? QStringLiteral("The profile's locations could not be prepared")
                                       : reason);
    if (!audio.save())
        return failed(QStringLiteral("The sound device settings could not be saved"));

    const QString connection = directory.databaseConnection();
    QString place;
    // Opening the directory in the typed folder happens only when it has no database connection
    // and its box is unlocked. Otherwise it opens at its current location on its connection.
    if (connection.isEmpty() && !in.directoryLocked) {
        place = in.directoryLocation.trimmed();
        if (place.isEmpty() || !fs.CreateFolder(place))
            return cannotCreate(place);
        if (!directory.open(place, QString(), reason))
            return failed(QStringLiteral("The Corvane Directory could not be opened in '") + place +
                          QStringLiteral("'") +
                          (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    } else {
        place = directory.location();
        if (!directory.open(place, connection, reason))
            return failed(QStringLiteral("The Corvane Directory could not be opened") +
                          (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    }
    // The result of recording is kept so that close() runs whether or not recording succeeded.
    const bool recorded = directory.saveLocation();
    directory.close();
    if (!recorded)
        return failed(QStringLiteral("The place of the Corvane Directory could not be recorded"));

    // The set-up mark, last: a station whose settings did not all arrive is offered the wizard again.
    const QString settingsFile = in.captureProfileFolder + QStringLiteral("/Settings.ini");
    // The capture profile's folder must exist before Settings.ini can be written into it.
    if (!fs.CreateFolder(in.captureProfileFolder))
        return cannotCreate(in.captureProfileFolder);
    // Both parts of the mark must be written: the Role value 0 below the profile's SetupWizard
    // key, and the wizard version in Settings.ini.
    if (!reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, key + QStringLiteral("\\SetupWizard"),
                               QStringLiteral("Role"), 0) ||
        !WritePrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"),
                                   kSetupWizardVersion, settingsFile))
        return failed(QStringLiteral("The profile could not be marked as set up"));
    return {true, {}};
}

} // namespace orvana::wizard
