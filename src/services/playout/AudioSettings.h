#pragma once

#include "base/core/AudioFormat.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace orvana {

// The sound-device settings of a station profile: number of players and the playback device of each,
// the edit and record devices, the hook and preview players, the default recording format and whether
// that follows the cart store's format. Kept in "AudioSettings.ini" of the profile's folder.
//
// Devices are kept as the system's device id (stable when devices come and go) beside the device's
// number (0 the system's default device, n the n-th device of the list), which is what is used when no
// device has the id.
class AudioSettings
{
public:
    AudioSettings();

    void DebugLevel_let(qint32 level) { debugLevel_ = level; }

    // Loads the settings of `profile`; a profile without a settings file gets the defaults (4 players,
    // following the cart store's format). False for an unusable profile name or an unreadable file.
    bool LoadProfile(const QString& profile, qint32 sectionMask, qint32 flags = 0);
    // Writes the settings back to the profile's file. False when that fails or no profile is loaded.
    bool SaveProfile() const;

    qint16 PlayerCount_get() const { return playerCount_; }
    void PlayerCount_let(qint16 count) { playerCount_ = count; }
    bool FollowCartStoreFormat_get() const { return followCartStoreFormat_; }
    void FollowCartStoreFormat_let(bool value) { followCartStoreFormat_ = value; }
    std::shared_ptr<AudioFormat> DefaultFormat_get() const { return defaultFormat_; }

    // The playback device of player `player` (1 to the number of players); "" for the default device.
    QString PlayerDeviceId_get(qint16 player) const { return playerDevices_.value(player); }
    void PlayerDeviceId_let(qint16 player, const QString& id) { playerDevices_.insert(player, id); }
    // The playback device for editing and the recording device: number and id.
    qint16 EditDevice_get() const { return editDevice_; }
    void EditDevice_let(qint16 number) { editDevice_ = number; }
    QString EditDeviceId_get() const { return editDeviceId_; }
    void EditDeviceId_let(const QString& id) { editDeviceId_ = id; }
    qint16 RecordDevice_get() const { return recordDevice_; }
    void RecordDevice_let(qint16 number) { recordDevice_ = number; }
    QString RecordDeviceId_get() const { return recordDeviceId_; }
    void RecordDeviceId_let(const QString& id) { recordDeviceId_ = id; }
    // The preferred hook player and the preview player: 0 any player, 99 or 255 the last player, else
    // the player's number.
    qint16 HookPlayer_get() const { return hookPlayer_; }
    void HookPlayer_let(qint16 player) { hookPlayer_ = player; }
    qint16 PreviewPlayer_get() const { return previewPlayer_; }
    void PreviewPlayer_let(qint16 player) { previewPlayer_ = player; }

    static QString settingsFile(const QString& profile);

private:
    qint32 debugLevel_ = 0;
    QString profile_;
    qint16 playerCount_ = 4;
    bool followCartStoreFormat_ = true;
    std::shared_ptr<AudioFormat> defaultFormat_;
    QHash<qint16, QString> playerDevices_;
    qint16 editDevice_ = 0;
    QString editDeviceId_;
    qint16 recordDevice_ = 0;
    QString recordDeviceId_;
    qint16 hookPlayer_ = 0;
    qint16 previewPlayer_ = 0;
};

} // namespace orvana
