#pragma once

#include <QString>
#include <QtGlobal>

// The audio helper that converts files of the kinds the import cannot read directly (the MP4/AAC family
// and FLAC) into a temporary PCM WAV file, and measures their length. A conversion runs on a worker
// thread of its own; the caller polls its state. Handles belong to the thread that made them.
namespace CVAudio4 {

// Conversion states.
enum ConvertorState : qint32 { csIdle = 0, csWorking = 1, csFailed = 2, csFinished = 3, csCancelled = 4 };

// Failure codes of ConvertFile.
enum ConvertorError : qint32 {
    ceNoConvertors = -1,
    ceInvalidConvertor = -2,
    ceInvalidChannels = -3,
    ceInvalidBitRate = -4,
    ceInvalidSampleRate = -5,
    ceInvalidFormat = -6,
    ceUnknown = -7,
    ceFileIO = -8,
};

// A new convertor; its handle is above 0.
qint32 CreateConvertor();
// Starts converting `source` into a new 16-bit PCM WAV file `destination` (which must not exist) with
// the rate and channels given (0 for either keeps the source's). 0 when the conversion started, else a
// ConvertorError.
qint32 ConvertFile(qint32 handle, const QString& source, const QString& destination, qint32 reserved,
                   qint32 sampleRate, qint32 bitsPerSample, qint32 channels);
// The convertor's state; csIdle for an unknown handle.
qint32 GetState(qint32 handle);
// Waits up to `timeoutMs` for the state to leave csWorking or the progress to move on a whole percent;
// returns the state then.
qint32 WaitState(qint32 handle, qint32 timeoutMs);
// Percent of the conversion done.
double GetProgress(qint32 handle);
// Stops a conversion that still runs (its unfinished file is removed) and frees the convertor.
void CloseConvertor(qint32 handle);
// The text of a ConvertFile failure code.
QString ConvertorErrorText(qint32 code);
// The playing time of a file in seconds. 0 on success, else a ConvertorError.
qint32 GetAudioLength(const QString& path, float& seconds);

} // namespace CVAudio4

// The level scanner of the audio helper library.
namespace cvAudio {

// The highest level of a block of interleaved 16-bit samples (`byteCount` bytes) in percent of full
// scale (32767 is 100 %). `left` and `right` are not changed; `mode` is accepted as callers pass it (24).
float AudioScanBufferForMaxLevel(const void* bytes, qint32 byteCount, qint16 channels, float& left,
                                 float& right, qint32 mode = 24);

} // namespace cvAudio
