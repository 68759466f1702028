#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace orvana::audio {

class AudioDecoder;
class AudioEncoder;
class RiffWaveWriter;

// The bit rate, channels and sample rate of an MP3 format, as handed to AudioFileReaderWriter.
struct AcmFormat
{
    qint32 BitRate = 0; // kbit/s
    qint32 Channels = 0;
    qint32 SampleRate = 0;
};

// File types of AudioFileReaderWriter::Create.
enum AudioWriterFileType : qint32 { awfOther = 0, awfWave = 1, awfMp3 = 2, awfOgg = 6, awfMp2 = 12 };

// Reads an audio file of any kind FFmpeg decodes as interleaved 16-bit samples, or writes a new one:
// WAV (24-bit, 16-bit or 8-bit PCM through our own RIFF writer, IMA ADPCM in the format of a template WAV
// file), MP3 (libmp3lame), OGG Vorbis (libvorbis) or MP2. One object does one of the two, once.
//
// Operations that fail return False (or nothing) and leave the reason in LastError; nothing is thrown.
class AudioFileReaderWriter
{
public:
    AudioFileReaderWriter();
    ~AudioFileReaderWriter();
    AudioFileReaderWriter(const AudioFileReaderWriter&) = delete;
    AudioFileReaderWriter& operator=(const AudioFileReaderWriter&) = delete;

    // Windows Media files are read only when this is set before Open.
    bool WmaSupport = false;

    // --- Reading ---
    // Opens the file for reading; `mode` and `flags` are accepted as callers pass them (0, 1).
    bool Open(const QString& path, qint32 mode = 0, qint32 flags = 1);
    // Length of an open file (being read) or of the audio written so far.
    qint64 DurationMs() const;
    qint64 LengthFrames() const;
    // Rate and channels of the file being read.
    qint32 SampleRate() const;
    qint32 Channels() const;
    // Makes the next Read start at the sample frame; `mode` is accepted as callers pass it (3).
    bool Seek(qint64 frame, qint32 mode = 3);
    // The next `frames` frames, interleaved; fewer at the end of the file, none after it.
    std::vector<qint16> Read(qint64 frames);

    // --- Writing ---
    // The layout of the samples that Write will be given; it must be that of the file's format.
    void SetRateAndChannels(qint32 sampleRate, qint32 channels);
    void SetPcmFormat(qint32 sampleRate, qint32 channels, qint32 bitsPerSample);
    // The WAV format of an existing WAV file (its "fmt " chunk), for IMA ADPCM. False when the file holds
    // no format this writer can write.
    bool UseTemplateFile(const QString& path);
    void SetAcmFormat(const AcmFormat& format);
    // OGG Vorbis at the nominal bit rate (kbit/s); the further arguments are accepted as callers pass
    // them (0, 0, True).
    void SetOggFormat(qint32 sampleRate, qint32 channels, qint32 bitRate, qint32 reserved1 = 0,
                      qint32 reserved2 = 0, bool reserved3 = true);
    void SetMp2Format(qint32 sampleRate, qint32 bitRate, qint32 channels);
    // Creates a new file (it must not exist) of the file type in the format set before.
    bool Create(const QString& path, qint32 fileType);
    // Appends interleaved samples in the layout of SetRateAndChannels.
    bool Write(const std::vector<qint16>& samples);
    bool Write(const qint16* samples, qint64 count);
    // Completes the file. False when the file could not be completed (it is then removed).
    bool Close();

    QString LastError() const { return error_; }

private:
    enum class Kind { None, Pcm, Template, Mp3, Ogg, Mp2 };
    bool fail(const QString& text);
    // The format of an encoded kind (MP3, Ogg, MP2): its rate, channels and bit rate.
    void setEncodedFormat(Kind kind, qint32 sampleRate, qint32 channels, qint32 bitRate);

    std::unique_ptr<AudioDecoder> decoder_;
    std::unique_ptr<AudioEncoder> encoder_;
    std::unique_ptr<RiffWaveWriter> pcm_;
    Kind kind_ = Kind::None;
    qint32 formatRate_ = 0;
    qint32 formatChannels_ = 0;
    qint32 formatBits_ = 16;
    qint32 formatBitRate_ = 0;
    QByteArray templateFormat_;
    qint32 layoutRate_ = 0;
    qint32 layoutChannels_ = 0;
    qint64 writtenFrames_ = 0;
    bool writing_ = false;
    QString path_;
    QString error_;
};

// Writes WMA (Windows Media Audio 2 in an ASF file) from interleaved 16-bit samples.
class CompressedAudioWriter
{
public:
    CompressedAudioWriter();
    ~CompressedAudioWriter();
    CompressedAudioWriter(const CompressedAudioWriter&) = delete;
    CompressedAudioWriter& operator=(const CompressedAudioWriter&) = delete;

    // The description of an exact codec format; kept, the encoder is always Windows Media Audio 2.
    void SetCompressedText(const QString& text) { compressedText_ = text; }
    void SetCompressedFlag(bool flag) { compressedFlag_ = flag; }
    void SetRateAndChannels(qint32 sampleRate, qint32 channels);
    // The bit rate in kbit/s (128 when none is set).
    void SetBitRate(qint32 bitRate) { bitRate_ = bitRate; }
    // Creates a new file (it must not exist).
    bool Create(const QString& path);
    bool Write(const std::vector<qint16>& samples);
    bool Write(const qint16* samples, qint64 count);
    bool Close();
    qint64 DurationMs() const;
    qint64 LengthFrames() const { return writtenFrames_; }
    QString LastError() const { return error_; }

private:
    std::unique_ptr<AudioEncoder> encoder_;
    QString compressedText_;
    bool compressedFlag_ = false;
    qint32 rate_ = 0;
    qint32 channels_ = 0;
    qint32 bitRate_ = 0;
    qint64 writtenFrames_ = 0;
    QString error_;
};

} // namespace orvana::audio
