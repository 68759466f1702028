#pragma once

#include "platform/core/ProgramInfo.h"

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

// A station profile of the playout system: its file locations and the cart store they describe.
// Profiles live in "<shared application data>/Corvane/Orvana v3/Profiles/<name>"; the locations in
// its "Locations.ini" (section "Locations", keys "Location<n>"). A fresh profile has working
// defaults: location 8 (the SQL connection) "sqlite", location 11 (the News data) and location 2
// (the cart store's audio files) folders inside the profile.
class PlayoutProfile
{
public:
    static constexpr qint32 kCartAudioLocation = 2;
    static constexpr qint32 kSqlConnectionLocation = 8;
    static constexpr qint32 kNewsDataLocation = 11;

    PlayoutProfile();
    ~PlayoutProfile();

    void DebugLevel_let(qint32 level) { debugLevel_ = level; }
    qint32 DebugLevel_get() const { return debugLevel_; }
    void Host_set(IPlaySysCallback* host) { host_ = host; }
    IPlaySysCallback* Host_get() const { return host_; }

    // Loads `profile`. False when the name cannot be a folder name (separators, "..", control
    // characters) or the locations file exists but cannot be read.
    bool LoadProfile(const QString& profile, qint32 sectionMask, bool flag1, bool flag2);
    // Applies the loaded settings for `app`. False when no profile is loaded.
    bool ApplySettings(const ProgramInfo& app, qint32 sectionMask);
    // Writes the locations back. False when no profile is loaded or the file cannot be written.
    bool SaveProfile() const;

    QString ProfileName_get() const { return profile_; }
    // Location `index`: its stored value, else its default (empty for locations without one).
    QString Location_get(qint32 index) const;
    void Location_let(qint32 index, const QString& value);

    // The profile's cart store. It exists from the start; loading the profile opens it on the
    // profile's SQL connection (location 8) and cart folder (location 2). A store that cannot be opened
    // stays closed (its members then fail softly); the reason goes to the diagnostic log.
    std::shared_ptr<CartStore> CartStore_get();
    // The sound-device settings the cart store records with (the store keeps none of its own).
    void CartStoreAudioSettings_set(std::shared_ptr<AudioSettings> settings) { cartStoreAudio_ = std::move(settings); }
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
    std::shared_ptr<CartStore> cartStore_;
    std::shared_ptr<AudioSettings> cartStoreAudio_;
};

} // namespace orvana
