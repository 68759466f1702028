#pragma once

#include "services/recorder/RecorderInput.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace orvana {

namespace audio {
class AudioFileReaderWriter;
}

// An input that reads an audio file (any kind the audio library decodes) as if it came from a sound
// card: the file plays on in time whether or not the input is started, and a started input delivers
// what plays while it is started. It delivers at the file's own rate and channel count.
//
// In real time (the default) a timer moves the file on with the wall clock. Stepped, the file moves
// only when Feed is called, so that a test can keep it in step with its own clock. At the end of the
// file a started input raises Stopped once.
class FileRecorderInput : public RecorderInput
{
    Q_OBJECT
public:
    explicit FileRecorderInput(QString path, QObject* parent = nullptr);
    ~FileRecorderInput() override;

    void SetStepped(bool stepped);
    bool Stepped() const { return stepped_; }
    // Moves the file on by `milliseconds`, delivering it in blocks of at most `blockMs` while the input
    // is started (and dropping it while not). Returns the frames the file moved on.
    qint64 Feed(qint64 milliseconds, qint64 blockMs = 100);
    // The file has been read to its end.
    bool AtEnd() const { return atEnd_; }
    // Seconds of the file played so far.
    double PlayedSeconds() const;

    bool Start(qint32 sampleRate, qint32 channels, QString& error) override;
    void Stop() override;
    bool IsStarted() const override { return started_; }
    qint32 SampleRate() const override { return rate_; }
    qint32 Channels() const override { return channels_; }
    QString Name() const override;

private:
    bool open(QString& error);
    qint64 moveOn(qint64 frames, qint64 blockFrames);
    void tick();

    QString path_;
    std::unique_ptr<audio::AudioFileReaderWriter> reader_;
    bool stepped_ = false;
    bool started_ = false;
    bool atEnd_ = false;
    bool endReported_ = false;
    qint32 rate_ = 0;
    qint32 channels_ = 0;
    qint64 playedFrames_ = 0;
    QTimer timer_;
    QElapsedTimer clock_; // real time: runs from the first start
};

} // namespace orvana
