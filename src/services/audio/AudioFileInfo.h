#pragma once

#include "services/audio/AudioProbe.h"

#include <QString>
#include <QtGlobal>

namespace orvana::audio {

// Kinds AudioFileInfo::FileType_get reports.
enum AudioInfoFileType : qint32 {
    aifUnknown = 0,
    aifWave = 1,
    aifMpeg = 2, // MPEG audio of layer 1 or 2
    aifOgg = 3,  // OGG Vorbis
    aifMp3 = 4,
    aifWma = 6,
};

// The information of an audio file (kind, format values, length, tags), read with FFmpeg, and the
// tags written into another file.
class AudioFileInfo
{
public:
    // Accepted as callers set it (True); the information is always read whole.
    void ReadOption_let(bool value) { readOption_ = value; }

    // Reads the file's information and tags. False with LastError when the file is no readable audio.
    bool ReadTags(const QString& path);
    // Writes the tags last read into another audio file (WAV, MP3, OGG or WMA), by copying its audio
    // into a new file beside it that replaces it. False with LastError.
    bool WriteTags(const QString& path);

    qint32 FileType_get() const { return fileType_; }
    qint32 Channels_get() const { return probe_.channels; }
    qint32 SampleRate_get() const { return probe_.sampleRate; }
    qint64 BitRate_get() const { return probe_.bitRate; } // bit/s
    qint32 FormatTag_get() const { return fileType_ == aifWave ? probe_.codecTag : 0; }
    qint32 BitsPerSample_get() const { return probe_.bitsPerSample; }
    qint64 SampleCount_get() const { return probe_.frames; }
    QString InfoText_get() const { return infoText_; }
    const AudioProbeResult& probe() const { return probe_; }
    QString LastError() const { return error_; }

    // Kind tests on a file's content.
    bool IsWaveFile(const QString& path);
    bool IsMp3File(const QString& path);
    bool IsMp2File(const QString& path);
    bool IsMpegFile(const QString& path);
    bool IsWmaFile(const QString& path);
    bool IsOggFile(const QString& path);

    // The kind of a probed file.
    static qint32 fileTypeOf(const AudioProbeResult& probe);

private:
    // The probe of a file for the kind tests; the last one is kept.
    const AudioProbeResult* probeFor(const QString& path);

    bool readOption_ = false;
    AudioProbeResult probe_;
    qint32 fileType_ = aifUnknown;
    QString infoText_;
    QString error_;
    QString testedPath_;
    bool testedOk_ = false;
    AudioProbeResult tested_;
};

} // namespace orvana::audio
