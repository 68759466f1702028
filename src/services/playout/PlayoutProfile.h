#pragma once

#include "base/core/ProgramInfo.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

namespace orvana {

class AudioSettings;
class CartStore;
class IPlaySysCallback;
class PlayLogFiles;
class SqlConnectionSettings;

// A station profile of the playout system: its file locations and the cart store they describe.
// Profiles live in "<shared application data>/Corvane/Orvana v3/Profiles/<name>"; the locations in
// its "Locations.ini" (section "Locations", keys "Location<n>"). A fresh profile has working
// defaults: location 8 (the SQL connection) "sqlite", location 11 (the News data) and location 2
// (the cart store's audio files) folders inside the profile. Location 1 (the station's data folder)
// has no default.
class PlayoutProfile
{
public:
    static constexpr qint32 kDataLocation = 1;
    static constexpr qint32 kCartAudioLocation = 2;
    static constexpr qint32 kSqlConnectionLocation = 8;
    static constexpr qint32 kNewsDataLocation = 11;
    // Sections of the locations, as FindExistingLocation and ShowLocationsDialog take them.
    static constexpr qint32 kDataSection = 1;
    static constexpr qint32 kCartStoreSection = 256;

    PlayoutProfile();
    ~PlayoutProfile();

    void DebugLevel_let(qint32 level) { debugLevel_ = level; }
    qint32 DebugLevel_get() const { return debugLevel_; }
    void Host_set(IPlaySysCallback* host) { host_ = host; }
    IPlaySysCallback* Host_get() const { return host_; }

    // Loads `profile`. False when the name cannot be a folder name (separators, "..", control
    // characters) or the locations file exists but cannot be read.
    bool LoadProfile(const QString& profile, qint32 sectionMask, bool flag1, bool flag2);
    // Whether loading opens the cart store (the default). A profile that is only being edited leaves it
    // closed, so that loading makes no folder and reaches no server.
    void OpenCartStoreOnLoad_let(bool value) { openCartStore_ = value; }
    // Opens the cart store of the loaded profile (closing the one open before), as loading does; the open
    // is answered later (CartStore::WhenOpen).
    void OpenCartStore() { attachCartStore(); }
    // Applies the loaded settings for `app`. False when no profile is loaded.
    bool ApplySettings(const ProgramInfo& app, qint32 sectionMask);
    // Writes the locations back. False when no profile is loaded or the file cannot be written.
    bool SaveProfile() const;

    QString ProfileName_get() const { return profile_; }
    // Location `index`: its stored value, else its default (empty for locations without one).
    QString Location_get(qint32 index) const;
    void Location_let(qint32 index, const QString& value);
    // True when the profile holds a value of its own for location `index` (set or stored).
    bool IsLocationSet(qint32 index) const;

    // The profile's database connection (location 8), the same object for the life of the profile.
    // Changes to it reach the location and are saved with the profile.
    std::shared_ptr<SqlConnectionSettings> SqlConnectionSettings_get() const { return sql_; }

    // Looks for a location of `section` that this computer already uses and takes it into the
    // profile: for the data section, the data folder another profile has; for the cart store, this
    // profile's default cart folder when it exists, else the cart folder another profile has. True when
    // one was found.
    bool FindExistingLocation(qint32 section);
    // Gets the locations ready for use: a News data location that is not set yet is fixed (the
    // default folder when it already exists, else the folder "NewsData" of the data location) and
    // saved, and, with `createFolders`, the folders of the data, cart and News data locations are
    // made. False, with `reason`, when a folder cannot be made or the profile cannot be saved.
    bool PrepareLocations(qint32 sectionMask, bool createFolders, QString* reason = nullptr);
    // Lets the user change the locations of a section; only the cart store's folder can be changed
    // here (asked through the prompt service). True when it changed. The flags are accepted as callers
    // pass them.
    bool ShowLocationsDialog(qint32 section, bool flag1, bool flag2);

    // The profile's cart store. It exists from the start; loading the profile opens it on the
    // profile's SQL connection (location 8) and cart folder (location 2). A store that cannot be opened
    // stays closed (its members then fail softly); the reason goes to the diagnostic log.
    std::shared_ptr<CartStore> CartStore_get();
    // The sound-device settings the cart store records with (the store keeps none of its own).
    void CartStoreAudioSettings_set(std::shared_ptr<AudioSettings> settings)
    {
        cartStoreAudio_ = std::move(settings);
    }
    std::shared_ptr<AudioSettings> CartStoreAudioSettings_get() const { return cartStoreAudio_; }
    // The store's recording format `index` (its named setting "RecordingFormat<index>"); "" when none.
    static QString CartStoreRecordingFormat(const CartStore& store, qint32 index);

    // Sections of GetConfigurationFiles.
    static constexpr qint32 kProfileFilesSection = 1;
    static constexpr qint32 kCartStoreFilesSection = 256;
    // The configuration files of the sections asked for, existing files only: section 1 the profile's
    // own INI files (those of its folder other than the sound-device settings, and those of its data
    // location, location 1, when one is set); section 256 the cart store's (the sound-device settings it
    // records with). Empty before a profile is loaded.
    QStringList GetConfigurationFiles(qint32 sections) const;
    // The play logs of the profile's playout system; null before a profile is loaded.
    std::shared_ptr<PlayLogFiles> PlayLogFiles_get() const;

    static QString profileFolder(const QString& profile);
    static QString locationsFile(const QString& profile);

private:
    QString defaultLocation(qint32 index) const;
    // Points the cart store at the current locations (creating it on first use).
    void attachCartStore();

    qint32 debugLevel_ = 0;
    IPlaySysCallback* host_ = nullptr;
    QString profile_;
    QHash<qint32, QString> locations_;
    std::shared_ptr<SqlConnectionSettings> sql_;
    bool openCartStore_ = true;
    std::shared_ptr<CartStore> cartStore_;
    std::shared_ptr<AudioSettings> cartStoreAudio_;
};

} // namespace orvana
