/*
 * Records 16-bit audio from a Qt audio device and hands it on as blocks of samples. Start settles
 * on a format, opens a QAudioSource, and connects its readyRead to takeAudio and its state changes
 * to stateChanged. takeAudio passes on only whole frames and keeps a cut frame in partial_ for the
 * next read. stateChanged turns a stop with an error into Stop followed by Stopped. Start calls
 * Stop first, so starting again replaces the previous source.
 */
#include "services/recorder/DeviceRecorderInput.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>

#include <cstring>

namespace orvana {

namespace {

// Gives the lower-case clause that Start's error and the Stopped reason end with; codes without a
// case get a general clause.
QString audioErrorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("the recording device could not be opened");
    case QAudio::IOError:
        return QStringLiteral("the recording device could not be read");
    case QAudio::UnderrunError:
        return QStringLiteral("the recording device stopped delivering audio");
    case QAudio::FatalError:
        return QStringLiteral("the recording device failed");
    default:
        return QStringLiteral("the recording device stopped");
    }
}

} // namespace

DeviceRecorderInput::DeviceRecorderInput(const QAudioDevice& device, QObject* parent)
    : RecorderInput(parent), device_(device)
{
}

DeviceRecorderInput::~DeviceRecorderInput()
{
    // Stops the source and hands it to deleteLater before the object goes.
    Stop();
}

QString DeviceRecorderInput::Name() const
{
    return device_.isNull() ? QString() : device_.description().trimmed();
}

bool DeviceRecorderInput::Start(qint32 sampleRate, qint32 channels, QString& error)
{
    // Any running source is stopped first, even when this start then fails.
    Stop();
    if (device_.isNull()) {
        error = QStringLiteral("No recording device is chosen, or the chosen one is not present");
        return false;
    }
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    // Any channel count but 2 asks for mono; a rate of 0 or less asks for 44100.
    format.setChannelCount(channels == 2 ? 2 : 1);
    format.setSampleRate(sampleRate > 0 ? sampleRate : 44100);
    // Tries the asked rate and channels, then the preferred rate with the asked channels, then the
    // preferred rate and channels. Example: 22050 stereo asked of a mono device preferring 48000
    // ends at 48000 mono, which rate_ and channels_ then report.
    if (!device_.isFormatSupported(format)) {
        const QAudioFormat preferred = device_.preferredFormat();
        format.setSampleRate(preferred.sampleRate() > 0 ? preferred.sampleRate() : 44100);
        if (!device_.isFormatSupported(format)) {
            format.setChannelCount(preferred.channelCount() == 2 ? 2 : 1);
            if (!device_.isFormatSupported(format)) {
                error = QStringLiteral("The recording device offers no 16-bit format: ") + Name();
                return false;
            }
        }
    }
    auto source = std::make_unique<QAudioSource>(device_, format);
    // A tenth of a second per read keeps the levels lively without many small reads.
    source->setBufferSize(format.bytesForDuration(100000) * 2);
    QIODevice* io = source->start();
    // On failure the source is freed on return and source_ stays empty, so the input remains
    // unstarted.
    if (!io || source->error() != QAudio::NoError) {
        error =
            QStringLiteral("The recording device could not be started: ") + audioErrorText(source->error());
        return false;
    }
    // The format and source are kept only after the start succeeded.
    rate_ = format.sampleRate();
    channels_ = format.channelCount();
    partial_.clear();
    source_ = std::move(source);
    io_ = io;
    connect(io, &QIODevice::readyRead, this, &DeviceRecorderInput::takeAudio);
    connect(source_.get(), &QAudioSource::stateChanged, this, &DeviceRecorderInput::stateChanged);
    return true;
}

void DeviceRecorderInput::Stop()
{
    if (!source_)
        return;
    // Released after the current event: Stop may come from a handler of this input's own signal.
    std::unique_ptr<QAudioSource> source = std::move(source_);
    // io_ is a QPointer and is null once the device object is gone.
    if (io_)
        io_->disconnect(this);
    source->disconnect(this);
    source->stop();
    io_ = nullptr;
    partial_.clear();
    // Ownership moves to the event loop, which deletes the source after the current event.
    source.release()->deleteLater();
}

void DeviceRecorderInput::takeAudio()
{
    if (!source_ || !io_)
        return;
    // Example with stereo (4-byte frames): 2 kept bytes plus a read of 4097 give 4099, so 4096
    // bytes go out and 3 are kept.
    QByteArray bytes = partial_ + io_->readAll();
    const qsizetype frameBytes = qsizetype(2) * channels_;
    const qsizetype whole = bytes.size() / frameBytes * frameBytes;
    partial_ = bytes.mid(whole);
    if (whole == 0)
        return;
    std::vector<qint16> samples(size_t(whole / 2));
    // The bytes are copied as native-order qint16 samples, two bytes each.
    std::memcpy(samples.data(), bytes.constData(), size_t(whole));
    emit Audio(samples);
}

void DeviceRecorderInput::stateChanged()
{
    if (!source_)
        return;
    const QAudio::Error error = source_->error();
    // Only a stop with an error is reported; Stop disconnects before stopping the source, so its
    // own stop raises nothing.
    if (source_->state() == QAudio::StoppedState && error != QAudio::NoError) {
        // The reason is taken before Stop, which moves source_ away.
        const QString reason = audioErrorText(error);
        Stop();
        emit Stopped(reason);
    }
}

} // namespace orvana
