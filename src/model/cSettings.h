#pragma once

#include <QString>
#include <QtGlobal>

namespace orvana {

// The settings of the capture program that belong to one station profile as a whole: the number of
// sources, notification e-mails, corrupted-story notices and the manual capture cart range, kept in the
// profile's "Settings.ini".
class cSettings
{
public:
    QString INIFile;
    bool EmailNotificationsEnabled = false;
    QString EmailNotifyFrom;
    QString EmailNotifyTo;
    bool NotifyCorruptedStoriesEnabled = false;
    qint16 NotifyCorruptedStoriesThreshold = 0;
    bool AudioCaptureManualRange = false;
    qint32 AudioCaptureStartCartRange = 0;
    qint32 AudioCaptureEndCartRange = 0;

    // Reads the settings file of a profile; every missing key takes its default. False only for an empty
    // or unusable profile name (one that is not a plain folder name).
    bool ReadSettings(const QString& Profilename);
    // Writes the settings file of the profile (the one read last when the name is empty). False when no
    // name results, the folder cannot be made, or the file cannot be read or written.
    bool WriteSettings(const QString& Profilename = QString());
    // Shows the program settings dialog; True only when the user confirmed and the settings were written.
    bool DisplaySettings();
    // The profile the settings were read for (or written to) last; empty before.
    QString ProfileName() const { return profileName_; }
    // The settings file of a source, beside the profile's own; meaningful once INIFile is set.
    QString SourceIniFile(qint16 SourceNumber) const;

    qint16 NumberSources() const { return numberSources_; }
    // Stores the value only when it lies from 1 to 10.
    void NumberSources(qint16 value);

    // The settings file of a profile.
    static QString settingsFileOf(const QString& profileName);

private:
    qint16 numberSources_ = 1;
    QString profileName_;
};

} // namespace orvana
