/*
 * Loads and saves a playout profile's audio settings (player count, whether to follow the cart
 * store's format, and the default format) in AudioSettings.ini in that profile's folder.
 * LoadProfile remembers the profile name, which SaveProfile then writes back to.
 */
#include "platform/playout/AudioSettings.h"

#include "platform/core/Folders.h"
#include "platform/core/IniFile.h"
#include "platform/playout/PlayoutProfile.h"

#include <QDir>

namespace orvana {

namespace {
const QString kPlayers = QStringLiteral("Players");
const QString kFormat = QStringLiteral("Format");
} // namespace

AudioSettings::AudioSettings() : defaultFormat_(std::make_shared<AudioFormat>()) {}

QString AudioSettings::settingsFile(const QString& profile)
{
    return PlayoutProfile::profileFolder(profile) + QStringLiteral("/AudioSettings.ini");
}

bool AudioSettings::LoadProfile(const QString& profile, qint32, qint32)
{
    if (!folders::isSafeName(profile))
        return false;
    // The name is kept before the file is read, so a profile whose file is missing still saves to
    // its own file.
    profile_ = profile;
    IniFile ini(settingsFile(profile));
    if (!ini.readable())
        return false;
    bool ok = false;
    const int count = ini.readString(kPlayers, QStringLiteral("Count"), QStringLiteral("4")).toInt(&ok);
    // A count that is not a number or lies outside 1..32767 falls back to 4; for example, "0"
    // gives 4 and "12" gives 12.
    playerCount_ = static_cast<qint16>(ok && count > 0 && count <= 32767 ? count : 4);
    followCartStoreFormat_ =
        ini.readString(kFormat, QStringLiteral("FollowCartStoreFormat"), QStringLiteral("1")).toInt() != 0;
    const QString format = ini.readString(kFormat, QStringLiteral("Default"));
    if (!format.isEmpty())
        defaultFormat_->FormatString_let(format); // a text that is no format leaves the default
    return true;
}

bool AudioSettings::SaveProfile() const
{
    // Saving needs a profile name from an earlier LoadProfile with a safe name.
    if (profile_.isEmpty())
        return false;
    const QString file = settingsFile(profile_);
    // The profile's folder is created if missing; only the result of ini.save is reported.
    QDir().mkpath(PlayoutProfile::profileFolder(profile_));
    IniFile ini(file);
    ini.writeString(kPlayers, QStringLiteral("Count"), QString::number(playerCount_));
    ini.writeString(kFormat, QStringLiteral("FollowCartStoreFormat"), followCartStoreFormat_ ? QStringLiteral("1")
                                                                                            : QStringLiteral("0"));
    ini.writeString(kFormat, QStringLiteral("Default"), defaultFormat_->FormatString_get());
    return ini.save();
}

} // namespace orvana
