#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

struct AVPacket;

namespace orvana::audio {

// What an encoded file is made of: the FFmpeg encoder, the container and the audio's values.
struct EncoderSettings
{
    QString codec; // FFmpeg encoder name: "libmp3lame", "mp2", "libvorbis", "wmav2", "adpcm_ima_wav"
    QString muxer; // FFmpeg muxer name ("mp3", "mp2", "ogg", "asf"); empty: a RIFF WAVE file of our own
    QByteArray waveFormat; // RIFF WAVE only: the "fmt " chunk to write (its block alignment is the encoder's)
    qint32 sampleRate = 0;
    qint32 channels = 0;
    qint64 bitRate = 0; // bit/s; 0 for encoders without one
};

// Encodes interleaved 16-bit samples of the settings' rate and channel count into a new file.
class AudioEncoder
{
public:
    AudioEncoder();
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // Creates the file, which must not exist yet. False with `error`; nothing is left behind then.
    bool open(const QString& path, const EncoderSettings& settings, QString& error);
    bool write(const qint16* samples, qint64 frames);
    // Encodes what is left and completes the file. False when any step failed since open.
    bool close(QString& error);
    // Closes and removes an unfinished file.
    void abandon();
    bool isOpen() const;
    qint64 framesWritten() const { return framesWritten_; }
    QString error() const { return error_; }

    // True when the encoder opens with these values (nothing is written).
    static bool supports(const EncoderSettings& settings);

private:
    struct State;
    bool encodeFrame(bool last);
    bool drain();
    bool writePacket(AVPacket* packet);
    bool fail(const QString& text);

    std::unique_ptr<State> state_;
    qint64 framesWritten_ = 0;
    QString path_;
    QString error_;
};

} // namespace orvana::audio
