/*
 * Plays an audio file through an AudioFileReaderWriter as a live input. The file position
 * playedFrames_ moves on either with the wall clock, where each timer tick catches up with the
 * frames clock_ says are due, or through Feed when stepped; both go through moveOn. moveOn reads
 * blocks, emits Audio only while started, and at the end stops the timer and raises Stopped once.
 * Stop only clears started_, so in real time the file keeps moving and its audio is dropped.
 */
#include "services/recorder/FileRecorderInput.h"

#include "services/audio/AudioFileReaderWriter.h"

#include <QFileInfo>

namespace orvana {

namespace {
// At 44100 Hz a real-time block is 2205 frames, and a 20 ms tick is 882 frames.
constexpr int kTickMs = 20;
constexpr qint64 kRealTimeBlockMs = 50;
} // namespace

FileRecorderInput::FileRecorderInput(QString path, QObject* parent)
    : RecorderInput(parent), path_(std::move(path))
{
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &FileRecorderInput::tick);
}

FileRecorderInput::~FileRecorderInput() = default;

QString FileRecorderInput::Name() const
{
    return QFileInfo(path_).fileName();
}

void FileRecorderInput::SetStepped(bool stepped)
{
    stepped_ = stepped;
    // Leaving stepped mode restarts the timer only for an opened file not at its end; tick still
    // waits until a first start has begun the clock.
    if (stepped)
        timer_.stop();
    else if (reader_ && !atEnd_)
        timer_.start();
}

double FileRecorderInput::PlayedSeconds() const
{
    return rate_ > 0 ? double(playedFrames_) / rate_ : 0.0;
}

bool FileRecorderInput::open(QString& error)
{
    // Opening is done once; Start and Feed both call this.
    if (reader_)
        return true;
    auto reader = std::make_unique<audio::AudioFileReaderWriter>();
    if (!reader->Open(path_)) {
        error = reader->LastError();
        return false;
    }
    rate_ = reader->SampleRate();
    channels_ = reader->Channels();
    // An unusable reader is dropped on return, so a later call tries the file again.
    if (rate_ < 1 || channels_ < 1) {
        error = QStringLiteral("The file holds no audio: ") + path_;
        return false;
    }
    reader_ = std::move(reader);
    return true;
}

bool FileRecorderInput::Start(qint32, qint32, QString& error)
{
    if (!open(error))
        return false;
    if (atEnd_) {
        error = QStringLiteral("The file has ended: ") + path_;
        return false;
    }
    if (!stepped_) {
        // The clock starts at the first real-time start and is never restarted.
        if (!clock_.isValid())
            clock_.start();
        // What played while the input was stopped is gone, as it would be from a sound card.
        const qint64 due = clock_.elapsed() * rate_ / 1000;
        // Cleared so the skipped frames are not emitted and an end reached while skipping raises
        // no Stopped; the start then fails below.
        started_ = false;
        if (due > playedFrames_)
            moveOn(due - playedFrames_, due - playedFrames_);
        timer_.start();
    }
    started_ = !atEnd_;
    endReported_ = false;
    if (!started_)
        error = QStringLiteral("The file has ended: ") + path_;
    return started_;
}

void FileRecorderInput::Stop()
{
    started_ = false;
}

qint64 FileRecorderInput::Feed(qint64 milliseconds, qint64 blockMs)
{
    if (milliseconds <= 0)
        return 0;
    QString error;
    if (!open(error))
        return 0;
    // Example: 100 ms at 44100 Hz moves 4410 frames; a blockMs of 0 still reads at least one frame
    // per block.
    return moveOn(milliseconds * rate_ / 1000, std::max<qint64>(1, blockMs * rate_ / 1000));
}

qint64 FileRecorderInput::moveOn(qint64 frames, qint64 blockFrames)
{
    qint64 moved = 0;
    while (moved < frames && !atEnd_) {
        const qint64 want = std::min(blockFrames, frames - moved);
        const std::vector<qint16> block = reader_->Read(want);
        // A read shorter than asked means the file has ended.
        const qint64 got = qint64(block.size()) / channels_;
        if (got < want)
            atEnd_ = true;
        moved += got;
        playedFrames_ += got;
        if (started_ && got > 0)
            emit Audio(block); // a handler may stop the input
    }
    if (atEnd_) {
        timer_.stop();
        if (started_ && !endReported_) {
            endReported_ = true;
            started_ = false;
            emit Stopped(QStringLiteral("The file has ended: ") + path_);
        }
    }
    return moved;
}

void FileRecorderInput::tick()
{
    if (stepped_ || !reader_ || !clock_.isValid())
        return;
    // Frames due from the wall clock since the first start, caught up in 50 ms blocks.
    const qint64 due = clock_.elapsed() * rate_ / 1000;
    if (due > playedFrames_)
        moveOn(due - playedFrames_, kRealTimeBlockMs * rate_ / 1000);
}

} // namespace orvana
