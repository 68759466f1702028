#pragma once

#include <QString>

#include <functional>

namespace orvana {
class cSettings;
}

// What the configuration model needs of the rest of the program, reached through hooks so that the
// model stays free of windows and of the station profile objects. The program installs them at start-up;
// until then each has a headless default.
namespace orvana::model {

// Shows the program settings dialog modally for the settings object and returns its `Cancelled`.
// Headless default: the dialog is cancelled (true), nothing changes.
using SettingsDialogHook = std::function<bool(cSettings& settings)>;
void setSettingsDialogHook(SettingsDialogHook hook);
bool showSettingsDialog(cSettings& settings);

// The process-wide profile name that DisplaySettings saves under. Headless default: empty, which makes
// WriteSettings use the profile read last.
using ProfileNameProvider = std::function<QString()>;
void setProfileNameProvider(ProfileNameProvider provider);
QString processProfileName();

// The text of the station profile's default audio format (the profile's sound settings). Headless
// default: the text of a new AudioFormat (WAV, mono, 44100 Hz, 16 bit).
using DefaultAudioFormatProvider = std::function<QString()>;
void setDefaultAudioFormatProvider(DefaultAudioFormatProvider provider);
QString defaultAudioFormatText();

// The FTP password used when a source configuration file names none: a setting of the program
// (HKEY_LOCAL_MACHINE "Software\Corvane\Orvana News v4\Capture", value "DefaultFTPPassword"), with the
// built-in value kDefaultFtpPassword when the setting is missing.
extern const char* const kDefaultFtpPassword;
QString defaultFtpPassword();

} // namespace orvana::model
