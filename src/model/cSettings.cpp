/*
 * Reads and writes one profile's capture settings in a Settings.ini under the shared
 * application-data folder, in a folder per profile. ReadSettings validates the profile name and
 * records it together with INIFile. WriteSettings with an empty name, DisplaySettings and
 * SourceIniFile all rely on what it recorded. Values read from the file are range-checked before
 * they are narrowed, so an edited file cannot wrap a number into range.
 */
#include "model/cSettings.h"

#include "base/common/DebugLog.h"
#include "base/common/FileHelpers.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "model/IniValues.h"
#include "model/ModelHooks.h"

namespace orvana {
namespace {

const QString kSources = QStringLiteral("Sources");
const QString kEmail = QStringLiteral("Email");
const QString kCorrupted = QStringLiteral("CorruptedStories");
const QString kAudioCapture = QStringLiteral("AudioCapture");

// Booleans go into the file as "1" or "0"; reading treats any non-zero number as true.
QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

QString cSettings::settingsFileOf(const QString& profileName)
{
    // The profile name is joined in unchecked, so callers validate it with isSafeName first.
    return FileSystemServices::instance().GetSpecialFolder(CSIDL_COMMON_APPDATA) +
           QStringLiteral("/Corvane/Orvana News v4/Capture/Profiles/") + profileName +
           QStringLiteral("/Settings.ini");
}

void cSettings::NumberSources(qint16 value)
{
    // Values from 1 to 10 are stored; anything else is silently ignored and the current count
    // stays.
    if (value >= 1 && value <= 10)
        numberSources_ = value;
}

bool cSettings::ReadSettings(const QString& Profilename)
{
    if (Profilename.isEmpty())
        return false;
    // The name comes from the command line or the registry: it must name one folder below the profiles.
    if (!folders::isSafeName(Profilename)) {
        cvGeneral::WriteDebugLog(QStringLiteral("Refused profile name that is not a plain folder name"));
        return false;
    }
    // These are set before the file is read, so a later WriteSettings without a name and
    // SourceIniFile use this profile even if the read finds no file.
    profileName_ = Profilename;
    INIFile = settingsFileOf(Profilename);
    const FileSystemServices& fs = FileSystemServices::instance();
    fs.CreateFolder(fs.GetFolder(INIFile)); // a failure here shows up when the file is written

    const IniFile ini(INIFile);
    // Values outside 1 to 10 (also those beyond 16 bits) leave the number as it was.
    const qint32 sources = model::readIniInt(ini, kSources, QStringLiteral("NumberSources"), 1);
    // The check runs on the 32-bit value before the cast. A stored 65537 would otherwise narrow to
    // 1 and be accepted.
    if (sources >= 1 && sources <= 10)
        NumberSources(static_cast<qint16>(sources));
    EmailNotificationsEnabled =
        model::readIniInt(ini, kEmail, QStringLiteral("NotificationsEnabled"), 1) != 0;
    EmailNotifyFrom = ini.readString(kEmail, QStringLiteral("NotificationsFrom"), QString());
    EmailNotifyTo = ini.readString(kEmail, QStringLiteral("NotificationsTo"), QString());
    NotifyCorruptedStoriesEnabled =
        model::readIniInt(ini, kCorrupted, QStringLiteral("NotifyEnabled"), 1) != 0;
    // A hand-edited threshold beyond 16 bits reads as the default.
    const qint32 threshold = model::readIniInt(ini, kCorrupted, QStringLiteral("NotifyThreshold"), 10);
    // For example, 40000 falls outside 16 bits and becomes 10, not the wrapped -25536.
    NotifyCorruptedStoriesThreshold =
        (threshold >= -32768 && threshold <= 32767) ? static_cast<qint16>(threshold) : 10;
    AudioCaptureManualRange = model::readIniInt(ini, kAudioCapture, QStringLiteral("ManualRange"), 0) != 0;
    // The cart range values are taken as read, with no bounds and no check that start is not after
    // end.
    AudioCaptureStartCartRange = model::readIniInt(ini, kAudioCapture, QStringLiteral("StartCartRange"), 0);
    AudioCaptureEndCartRange = model::readIniInt(ini, kAudioCapture, QStringLiteral("EndCartRange"), 0);
    return true;
}

bool cSettings::WriteSettings(const QString& Profilename)
{
    // The fallback to the last profile read does not change profileName_; only INIFile is
    // repointed at the written file.
    const QString name = Profilename.isEmpty() ? profileName_ : Profilename;
    if (name.isEmpty() || !folders::isSafeName(name))
        return false;
    INIFile = settingsFileOf(name);
    const FileSystemServices& fs = FileSystemServices::instance();
    if (!fs.CreateFolder(fs.GetFolder(INIFile)))
        return false;

    IniFile ini(INIFile);
    // A file that exists but cannot be read is left untouched, so its other keys are not lost by a
    // save.
    if (!ini.readable())
        return false; // never overwrite a file that could not be read
    cvGeneral::WriteIniValue(ini, kSources, QStringLiteral("NumberSources"), QString::number(numberSources_),
                             QStringLiteral("1"));
    cvGeneral::WriteIniValue(ini, kEmail, QStringLiteral("NotificationsEnabled"),
                             flag(EmailNotificationsEnabled), {});
    cvGeneral::WriteIniValue(ini, kEmail, QStringLiteral("NotificationsFrom"), EmailNotifyFrom, {});
    cvGeneral::WriteIniValue(ini, kEmail, QStringLiteral("NotificationsTo"), EmailNotifyTo, {});
    cvGeneral::WriteIniValue(ini, kCorrupted, QStringLiteral("NotifyEnabled"),
                             flag(NotifyCorruptedStoriesEnabled), {});
    cvGeneral::WriteIniValue(ini, kCorrupted, QStringLiteral("NotifyThreshold"),
                             QString::number(NotifyCorruptedStoriesThreshold), {});
    cvGeneral::WriteIniValue(ini, kAudioCapture, QStringLiteral("ManualRange"), flag(AudioCaptureManualRange),
                             {});
    cvGeneral::WriteIniValue(ini, kAudioCapture, QStringLiteral("StartCartRange"),
                             QString::number(AudioCaptureStartCartRange), {});
    cvGeneral::WriteIniValue(ini, kAudioCapture, QStringLiteral("EndCartRange"),
                             QString::number(AudioCaptureEndCartRange), {});
    return ini.save();
}

bool cSettings::DisplaySettings()
{
    cvGeneral::WriteDebugLog(QStringLiteral("Loading Settings Window"), cvGeneral::dbmNormal);
    // The dialog's result is true on cancel, so nothing is written then.
    const bool cancelled = model::showSettingsDialog(*this);
    if (cancelled)
        return false;
    // An empty name from processProfileName falls back to the profile read last.
    return WriteSettings(model::processProfileName());
}

QString cSettings::SourceIniFile(qint16 SourceNumber) const
{
    // The number is zero-padded to two digits: source 3 gives "Source03", and 12 gives "Source12".
    return FileSystemServices::instance().GetFolder(INIFile) + QStringLiteral("/Source") +
           QStringLiteral("%1").arg(SourceNumber, 2, 10, QLatin1Char('0')) + QStringLiteral("/Settings.ini");
}

} // namespace orvana
