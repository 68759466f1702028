/*
 * Drives one recorder through idle, listening, recording and paused around a RecorderInput and a
 * RecordingFileWriter. Listen starts the input and creates the writer. Record and Pause only
 * switch whether takeAudio hands blocks to the writer, and CloseFile stops the input and closes
 * the file. Every block from the input passes through takeAudio, which collects peak levels per
 * window of kLevelIntervalMs of input audio and raises level and position signals. generation_
 * lets takeAudio notice that a signal handler closed the file, or that the input stopped, while it
 * was still working through a block.
 */
#include "services/recorder/uDriftenRecorder4.h"

#include "services/playout/SoundCards.h"
#include "services/recorder/DeviceRecorderInput.h"
#include "services/recorder/RecordingFileWriter.h"

#include <QAudioDevice>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvana {

namespace {

// One factory is shared by every recorder; while it is empty, InputDevice_let builds a
// DeviceRecorderInput from the system's devices.
uDriftenRecorder4::InputFactory& inputFactory()
{
    static uDriftenRecorder4::InputFactory factory;
    return factory;
}

// A peak sample magnitude on the meter scale: percent of full scale, 0 to 100.
qint16 meterLevel(qint32 peak)
{
    // Scales a peak against 32767 and rounds: 16384 gives 50, and 32768 (the magnitude of -32768)
    // gives 100.003, which rounds to 100; the clamp holds the result within 0 to 100.
    return qint16(std::clamp<qint32>(qint32(std::lround(peak * 100.0 / 32767.0)), 0, 100));
}

} // namespace

uDriftenRecorder4::uDriftenRecorder4(QObject* parent) : IRecorder(parent) {}

uDriftenRecorder4::~uDriftenRecorder4()
{
    // A file still armed is not a finished recording.
    if (writer_)
        writer_->Close(false);
    // Disconnecting first keeps any signal the input raises while it is being destroyed from
    // reaching this recorder.
    if (input_)
        input_->disconnect(this);
}

void uDriftenRecorder4::setInputFactory(InputFactory factory)
{
    inputFactory() = std::move(factory);
}

void uDriftenRecorder4::InputDevice_let(qint32 number, const QByteArray& id)
{
    // Changing the device discards an armed file without keeping it. The id is kept only with a
    // positive number. A number that SoundCards cannot resolve gives an input on a
    // default-constructed QAudioDevice.
    if (state_ != rsIdle)
        CloseFile(false);
    deviceNumber_ = number > 0 ? number : 0;
    deviceId_ = deviceNumber_ > 0 ? id : QByteArray();
    std::unique_ptr<RecorderInput> input;
    if (inputFactory()) {
        input = inputFactory()(deviceNumber_, deviceId_);
    } else {
        const std::optional<QAudioDevice> device =
            deviceNumber_ > 0 ? SoundCards::audioDevice(deviceNumber_, deviceId_) : std::nullopt;
        input = std::make_unique<DeviceRecorderInput>(device.value_or(QAudioDevice()));
    }
    SetInput(std::move(input));
}

QString uDriftenRecorder4::InputDeviceName() const
{
    return input_ ? input_->Name() : QString();
}

void uDriftenRecorder4::SetInput(std::unique_ptr<RecorderInput> input)
{
    if (state_ != rsIdle)
        CloseFile(false);
    if (input_) {
        // The old input is disconnected before it is stopped, so a Stopped signal raised by
        // stopping it never reaches inputStopped.
        input_->disconnect(this);
        input_->Stop();
    }
    input_ = std::move(input);
    attachInput();
}

void uDriftenRecorder4::attachInput()
{
    if (!input_)
        return;
    connect(input_.get(), &RecorderInput::Audio, this, &uDriftenRecorder4::takeAudio);
    connect(input_.get(), &RecorderInput::Stopped, this, &uDriftenRecorder4::inputStopped);
}

// Returns 0 when armed, 1 when already armed, 2 with no input, 3 when the input would not start,
// and 4 when the file could not be created; in that last case the input is stopped again. The
// writer is given the rate and channels the input actually delivers, so it converts whenever the
// input chose another layout. The trailing arguments are unused.
qint32 uDriftenRecorder4::Listen(QString& path, const AudioFormat& format, qint16, float, qint32)
{
    error_.clear();
    if (state_ != rsIdle) {
        error_ = QStringLiteral("The recorder is already armed on ") + fileName_;
        return 1;
    }
    if (!input_) {
        error_ = QStringLiteral("No recording input is chosen");
        return 2;
    }
    QString reason;
    if (!input_->Start(format.SampleRate, format.Channels, reason)) {
        error_ = reason;
        return 3;
    }
    auto writer = std::make_unique<RecordingFileWriter>();
    if (!writer->Create(path, format, input_->SampleRate(), input_->Channels())) {
        input_->Stop();
        error_ = writer->LastError();
        return 4;
    }
    writer_ = std::move(writer);
    format_ = format;
    fileName_ = path;
    // The level window, peaks and reported position restart with each file.
    windowFrames_ = 0;
    peakLeft_ = peakRight_ = 0;
    reportedPosition_ = 0.0;
    state_ = rsListening;
    emit ListenStarted();
    return 0;
}

bool uDriftenRecorder4::Record()
{
    // The same call resumes from pause; recording can start only from listening or paused.
    if ((state_ != rsListening && state_ != rsPaused) || !writer_ || !writer_->IsOpen()) {
        error_ = QStringLiteral("The recorder is not armed on a file");
        return false;
    }
    state_ = rsRecording;
    return true;
}

void uDriftenRecorder4::Pause()
{
    if (state_ == rsRecording)
        state_ = rsPaused;
}

void uDriftenRecorder4::CloseFile(bool keep)
{
    if (state_ == rsIdle)
        return;
    // generation_ moves first, so a takeAudio still on the stack stops once control returns to it.
    // The file's final length is kept for Position after the writer is gone. A failed close leaves
    // its reason in LastError, and ListenStopped is raised either way.
    ++generation_;
    if (input_)
        input_->Stop();
    if (writer_) {
        reportedPosition_ = writer_->Seconds();
        if (!writer_->Close(keep))
            error_ = writer_->LastError();
        writer_.reset();
    }
    state_ = rsIdle;
    emit ListenStopped();
}

float uDriftenRecorder4::Position() const
{
    return float(writer_ ? writer_->Seconds() : reportedPosition_);
}

void uDriftenRecorder4::takeAudio(const std::vector<qint16>& samples)
{
    if (state_ == rsIdle || !input_)
        return;
    // A reported channel count below 1 is treated as 1, so the frame division never divides by
    // zero.
    const qint32 channels = std::max(1, input_->Channels());
    // Window length in frames: 44100 Hz and 100 ms give 4410.
    const qint64 windowLength = std::max<qint64>(1, qint64(input_->SampleRate()) * kLevelIntervalMs / 1000);
    const qint64 frames = qint64(samples.size()) / channels;
    const quint64 generation = generation_;
    qint64 done = 0;
    while (done < frames) {
        // Blocks are cut at window edges. With 4000 frames already in the window and a 1024-frame
        // block, 410 frames close the window and the other 614 start the next one.
        const qint64 piece = std::min(frames - done, windowLength - windowFrames_);
        const qint16* first = samples.data() + done * channels;
        for (qint64 f = 0; f < piece; ++f) {
            peakLeft_ = std::max(peakLeft_, std::abs(qint32(first[f * channels])));
            // The last channel of each frame feeds the right peak; for mono it is the same sample
            // as the left.
            peakRight_ = std::max(peakRight_, std::abs(qint32(first[f * channels + channels - 1])));
        }
        // While listening or paused, levels are measured but nothing is written.
        if (state_ == rsRecording && writer_) {
            if (!writer_->Write(std::vector<qint16>(first, first + piece * channels))) {
                error_ = writer_->LastError();
                // A write failure pauses rather than closes: the file stays armed, and the owner
                // learns of it through RecorderStopped.
                state_ = rsPaused;
                emit RecorderStopped();
                return;
            }
        }
        done += piece;
        windowFrames_ += piece;
        if (windowFrames_ < windowLength)
            continue;
        windowFrames_ = 0;
        const qint16 left = meterLevel(peakLeft_);
        const qint16 right = meterLevel(peakRight_);
        peakLeft_ = peakRight_ = 0;
        // Position is reported at most once per window, and only after at least
        // kPositionStepSeconds more audio has been written since the last report.
        if (state_ == rsRecording && writer_ &&
            writer_->Seconds() - reportedPosition_ >= kPositionStepSeconds) {
            reportedPosition_ = writer_->Seconds();
            emit AudioPositionChanged();
            if (generation != generation_ || state_ == rsIdle)
                return; // the handler closed the file
        }
        emit AudioLevelChanged(left, right);
        // A level handler may also close the file; the rest of the block is then dropped.
        if (generation != generation_ || state_ == rsIdle)
            return;
    }
}

void uDriftenRecorder4::inputStopped(const QString& reason)
{
    // The state and the open file stay as they are until the owner calls CloseFile. generation_
    // moves so that any takeAudio in progress ends.
    if (state_ == rsIdle)
        return;
    error_ = reason;
    ++generation_;
    emit RecorderStopped();
}

} // namespace orvana
