#pragma once

#include "base/core/AudioFormat.h"
#include "model/ProcessedList.h"
#include "model/cTextFieldModifier.h"

#include <QString>
#include <QtGlobal>

namespace orvana {

enum AudioSourceType : qint32 { astLevelTriggered = 0, astAudioFolder = 2, astStoryLinkedAudio = 5 };

// The audio half of a source's configuration: how audio arrives, where and how often files are looked
// for, the recorder's level trigger, the modifiers for audio file names and cart titles, the format of
// recorded and imported audio; and the processed-audio list.
class cSourceAudio
{
public:
    cSourceAudio();

    qint32 SourceType = astLevelTriggered;
    QString AudioPath;
    QString ScanPathIncludeFolders;
    QString ScanPathExcludeFolders;
    cTextFieldModifier ModAudioFileFilename;
    cTextFieldModifier ModCartTitle;
    QString FTPUsername;
    QString FTPPassword;
    bool FTPPassiveMode = false;
    // The audio folder's server is logged in to over TLS only (key "FTPRequireTLS", set by hand).
    bool FTPRequireTLS = false;
    qint32 AudioCheckInterval = 0;
    qint16 AudioActivationLevel = 0;
    qint32 AudioStartDuration = 0;
    qint32 AudioEndDuration = 0;
    qint32 MaxRecordingLength = 0;

    // The format object itself: changes made through it are seen by every later reader.
    AudioFormat& AudioFormatClass() { return format_; }
    const AudioFormat& AudioFormatClass() const { return format_; }

    bool AddAudioToProcessedList(const QString& Reference) { return processed_.add(Reference); }
    bool AlreadyProcessedAudio(const QString& Reference) const { return processed_.contains(Reference); }
    // The identity of the file taken under the key (see model::ProcessedList); "" when none.
    QString ProcessedAudioIdentity(const QString& Reference) const { return processed_.identity(Reference); }
    void AlreadyProcessedAudios(const QString* References, qsizetype Count, bool* Held) const
    {
        processed_.containsEach(References, Count, Held);
    }
    void ClearProcessedAudio() { processed_.clear(); }
    QString ProcessedAudioListFileName() const { return processed_.fileName(); }

    // Whether an audio folder scan may enter a sub-folder of this name.
    bool CanScanFolder(const QString& TestPath) const;

    // For the configuration loader.
    bool LoadProcessedAudioList(const QString& FileName) { return processed_.load(FileName); }
    // The bound of the processed list (see model::ProcessedList::setMaxKeys).
    void SetProcessedListLimit(qsizetype Limit) { processed_.setMaxKeys(Limit); }
    qsizetype ProcessedListLimit() const { return processed_.maxKeys(); }

private:
    AudioFormat format_;
    model::ProcessedList processed_;
};

} // namespace orvana
