#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

struct AVFrame;

namespace orvana::audio {

struct AudioProbeResult;

// Decodes the first audio stream of a file with FFmpeg into interleaved 16-bit samples at the stream's
// own rate and channel count, from the start or from any sample frame.
class AudioDecoder
{
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Opens the file. `allowWma` False refuses Windows Media files. False with `error`.
    bool open(const QString& path, bool allowWma, QString& error);
    void close();
    bool isOpen() const;

    qint32 sampleRate() const { return sampleRate_; }
    qint32 channels() const { return channels_; }
    // The length the file gives (see probeAudioFile); the decoded audio may end a little earlier.
    qint64 lengthFrames() const { return lengthFrames_; }
    double seconds() const { return seconds_; }
    const AudioProbeResult& probe() const { return *probe_; }

    // Appends up to `frames` sample frames to `out`; returns the number appended, 0 at the end of the
    // audio or after an error (then `error()` says which).
    qint64 read(std::vector<qint16>& out, qint64 frames);
    // Moves to the sample frame, exactly: forward by decoding, backward by starting again.
    bool seek(qint64 frame);
    // The frame the next read starts at.
    qint64 position() const { return position_; }
    QString error() const { return error_; }

private:
    struct State;
    bool start();
    bool decodeMore();
    bool convert(const AVFrame* frame);

    std::unique_ptr<State> state_;
    std::unique_ptr<AudioProbeResult> probe_;
    QString path_;
    bool allowWma_ = false;
    qint32 sampleRate_ = 0;
    qint32 channels_ = 0;
    qint64 lengthFrames_ = 0;
    double seconds_ = 0.0;
    qint64 position_ = 0;
    QString error_;
};

// True for the probe of a Windows Media file.
bool isWindowsMedia(const AudioProbeResult& probe);

} // namespace orvana::audio
