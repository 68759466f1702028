#pragma once

#include "model/cSourceAudio.h"
#include "model/cSourceText.h"

#include <QString>
#include <QtGlobal>

namespace orvana {

class IniFile;

// Everything a source needs to capture, as held in its source configuration file: its name and default
// categories, and the text and audio halves with their field rules, modifiers and processed lists.
class cSourceConfiguration
{
public:
    // A new configuration holds the default of every field: what a file without that key reads as.
    // The two story defaults start at 0 for the owner to set (a category and a priority of its News
    // Database).
    cSourceConfiguration();

    QString Name;
    qint32 SourceDBReference = 0; // never stored in the file
    bool AutoAssignAudioToStories = true;
    qint32 DefaultStoryCategory = 0;
    qint32 DefaultStoryPriority = 0;
    qint32 DefaultAudioCategory = 200;

    cSourceAudio& AudioConfiguration() { return audio_; }
    const cSourceAudio& AudioConfiguration() const { return audio_; }
    cSourceText& TextConfiguration() { return text_; }
    const cSourceText& TextConfiguration() const { return text_; }

    // Fills the object from a source configuration file and loads the processed lists beside it.
    // False, without a message, for an empty name or a missing or empty file; False after a message box
    // for a file whose "Version" is not 4; False after an error report when a value cannot be held (a
    // 16-bit key out of range) or a file cannot be read. A load that stops part-way leaves the values read
    // so far and the file's defaults for every later plain setting.
    bool LoadFromINI(const QString& IniFileName);
    // Writes the whole object to a source configuration file (keys the file holds beside them stay).
    // False for an empty name, and when the file cannot be read or written or a password cannot be
    // protected.
    bool SaveToIni(const QString& IniFileName) const;

private:
    void applyFileDefaults();

    cSourceText text_;
    cSourceAudio audio_;
};

} // namespace orvana
