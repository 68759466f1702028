/*
 * Reads and writes a profile's sound-device settings as an INI file with three sections: "Players"
 * holds the player count, "Format" the recording format, and "Devices" each player's device id
 * plus the edit, record, hook and preview numbers. LoadProfile sets the profile name that
 * SaveProfile later writes back to, so it must run first; its two number parameters are not used.
 * Most numbers that fail to parse or fall out of range keep their defaults.
 */
#include "services/playout/AudioSettings.h"

#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>

namespace orvana {

namespace {
const QString kPlayers = QStringLiteral("Players");
const QString kFormat = QStringLiteral("Format");
const QString kDevices = QStringLiteral("Devices");

// A stored number that fits 16 bits and is not negative; `fallback` otherwise.
qint16 storedNumber(const IniFile& ini, const QString& key, qint16 fallback)
{
    // The default passed to readString is the fallback as text, so a missing key also yields
    // `fallback`; "40000" parses but is over 16 bits and "-1" is negative, and both give
    // `fallback`.
    bool ok = false;
    const int value = ini.readString(kDevices, key, QString::number(fallback)).toInt(&ok);
    return ok && value >= 0 && value <= 32767 ? static_cast<qint16>(value) : fallback;
}

// Player 3 gives "Player3DeviceId".
QString playerKey(qint16 player)
{
    return QStringLiteral("Player%1DeviceId").arg(player);
}
} // namespace

AudioSettings::AudioSettings() : defaultFormat_(std::make_shared<AudioFormat>()) {}

QString AudioSettings::settingsFile(const QString& profile)
{
    return PlayoutProfile::profileFolder(profile) + QStringLiteral("/AudioSettings.ini");
}

bool AudioSettings::LoadProfile(const QString& profile, qint32, qint32)
{
    // A rejected name returns before `profile_` changes, so the earlier profile stays the save
    // target.
    if (!folders::isSafeName(profile))
        return false;
    // This is set before the readability check, so SaveProfile writes to this profile even when
    // the read below fails.
    profile_ = profile;
    IniFile ini(settingsFile(profile));
    if (!ini.readable())
        return false;
    bool ok = false;
    const int count = ini.readString(kPlayers, QStringLiteral("Count"), QStringLiteral("4")).toInt(&ok);
    // "0", "40000" or "abc" all give 4 players.
    playerCount_ = static_cast<qint16>(ok && count > 0 && count <= 32767 ? count : 4);
    // Without an ok check, a value that is not a number reads as 0, which turns this off.
    followCartStoreFormat_ =
        ini.readString(kFormat, QStringLiteral("FollowCartStoreFormat"), QStringLiteral("1")).toInt() != 0;
    const QString format = ini.readString(kFormat, QStringLiteral("Default"));
    if (!format.isEmpty())
        defaultFormat_->FormatString_let(format); // a text that is no format leaves the default
    // Cleared so that ids from a previously loaded profile do not carry over; players with no
    // stored id stay out of the hash and read as "".
    playerDevices_.clear();
    // The 256 cap means a count of 1000 reads only Player1 to Player256.
    for (qint16 player = 1; player <= playerCount_ && player <= 256; ++player) {
        const QString id = ini.readString(kDevices, playerKey(player));
        if (!id.isEmpty())
            playerDevices_.insert(player, id);
    }
    editDevice_ = storedNumber(ini, QStringLiteral("EditDevice"), 0);
    editDeviceId_ = ini.readString(kDevices, QStringLiteral("EditDeviceId"));
    recordDevice_ = storedNumber(ini, QStringLiteral("RecordDevice"), 0);
    recordDeviceId_ = ini.readString(kDevices, QStringLiteral("RecordDeviceId"));
    hookPlayer_ = storedNumber(ini, QStringLiteral("HookPlayer"), 0);
    previewPlayer_ = storedNumber(ini, QStringLiteral("PreviewPlayer"), 0);
    return true;
}

bool AudioSettings::SaveProfile() const
{
    if (profile_.isEmpty())
        return false;
    const QString file = settingsFile(profile_);
    // Creates the folder for a profile that has never been saved, before the file is written.
    QDir().mkpath(PlayoutProfile::profileFolder(profile_));
    IniFile ini(file);
    ini.writeString(kPlayers, QStringLiteral("Count"), QString::number(playerCount_));
    ini.writeString(kFormat, QStringLiteral("FollowCartStoreFormat"),
                    followCartStoreFormat_ ? QStringLiteral("1") : QStringLiteral("0"));
    ini.writeString(kFormat, QStringLiteral("Default"), defaultFormat_->FormatString_get());
    for (auto it = playerDevices_.cbegin(); it != playerDevices_.cend(); ++it)
        ini.writeString(kDevices, playerKey(it.key()), it.value());
    ini.writeString(kDevices, QStringLiteral("EditDevice"), QString::number(editDevice_));
    ini.writeString(kDevices, QStringLiteral("EditDeviceId"), editDeviceId_);
    ini.writeString(kDevices, QStringLiteral("RecordDevice"), QString::number(recordDevice_));
    ini.writeString(kDevices, QStringLiteral("RecordDeviceId"), recordDeviceId_);
    ini.writeString(kDevices, QStringLiteral("HookPlayer"), QString::number(hookPlayer_));
    ini.writeString(kDevices, QStringLiteral("PreviewPlayer"), QString::number(previewPlayer_));
    return ini.save();
}

} // namespace orvana
