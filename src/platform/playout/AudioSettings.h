#pragma once

#include "platform/core/AudioFormat.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace orvana {

// The sound-device settings of a station profile: number of players, default recording format and
// whether that follows the cart store's format. Kept in "AudioSettings.ini" of the profile's folder.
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

    static QString settingsFile(const QString& profile);

private:
    qint32 debugLevel_ = 0;
    QString profile_;
    qint16 playerCount_ = 4;
    bool followCartStoreFormat_ = true;
    std::shared_ptr<AudioFormat> defaultFormat_;
};

} // namespace orvana
