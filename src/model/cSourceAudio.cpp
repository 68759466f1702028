/*
 * Sets up a new audio configuration as 16-bit mono 44100 Hz WAV with a named processed list, and
 * tests sub-folders against the audio include and exclude lists.
 */
#include "model/cSourceAudio.h"

#include "model/cSourceText.h"

namespace orvana {

cSourceAudio::cSourceAudio()
{
    format_.FormatType = aftWAV;
    format_.Channels = 1;
    format_.SampleRate = 44100;
    format_.BitsPerSample = 16;
    processed_.setDescription(QStringLiteral("processed audio list"));
}

bool cSourceAudio::CanScanFolder(const QString& TestPath) const
{
    return canScanFolder(TestPath, ScanPathIncludeFolders, ScanPathExcludeFolders);
}

} // namespace orvana
