#pragma once

#include "base/core/AudioFormat.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace orvana {

namespace audio {
class AudioFileReaderWriter;
class AudioFormatConverter;
class CompressedAudioWriter;
} // namespace audio

// Writes a recording into a new file in a recording format (PCM or IMA ADPCM WAV, MP3, OGG Vorbis, MP2
// or WMA) from blocks of interleaved 16-bit samples in the input's rate and channels, converting them
// to the format's where they differ. Nothing is thrown; failures leave their reason in LastError.
class RecordingFileWriter
{
public:
    RecordingFileWriter();
    ~RecordingFileWriter();
    RecordingFileWriter(const RecordingFileWriter&) = delete;
    RecordingFileWriter& operator=(const RecordingFileWriter&) = delete;

    // Creates the file (a file already there is replaced). False when the format cannot be recorded or
    // the file cannot be made.
    bool Create(const QString& path, const AudioFormat& format, qint32 inputRate, qint32 inputChannels);
    bool IsOpen() const { return open_; }
    // Appends a block in the input's layout. False when it could not be written (the file is then
    // failed: Close removes it).
    bool Write(const std::vector<qint16>& samples);
    // Seconds written so far, in the format's rate.
    double Seconds() const;
    // Completes the file and keeps it when `keep` and something was written; otherwise removes it.
    // False when a kept file could not be completed (it is then removed).
    bool Close(bool keep);

    QString LastError() const { return error_; }

private:
    bool writeConverted(const std::vector<qint16>& samples);
    bool fail(const QString& text);

    std::unique_ptr<audio::AudioFileReaderWriter> writer_;
    std::unique_ptr<audio::CompressedAudioWriter> compressed_;
    std::unique_ptr<audio::AudioFormatConverter> converter_;
    QString path_;
    qint32 rate_ = 0;
    qint32 channels_ = 0;
    qint64 frames_ = 0;
    bool open_ = false;
    bool failed_ = false;
    QString error_;
};

} // namespace orvana
