#pragma once

#include "services/recorder/RecorderInput.h"

#include <QAudioDevice>
#include <QPointer>

#include <memory>

class QAudioSource;
class QIODevice;

namespace orvana {

// An input from a recording device of the system (Qt Multimedia). It asks the device for the rate and
// channels of the recording and falls back to the device's preferred rate when the device does not
// offer them; samples are always 16-bit.
class DeviceRecorderInput : public RecorderInput
{
    Q_OBJECT
public:
    // `device` may be null (no device chosen or the chosen one is gone): the input then never starts.
    explicit DeviceRecorderInput(const QAudioDevice& device, QObject* parent = nullptr);
    ~DeviceRecorderInput() override;

    bool Start(qint32 sampleRate, qint32 channels, QString& error) override;
    void Stop() override;
    bool IsStarted() const override { return source_ != nullptr; }
    qint32 SampleRate() const override { return rate_; }
    qint32 Channels() const override { return channels_; }
    QString Name() const override;

private:
    void takeAudio();
    void stateChanged();

    QAudioDevice device_;
    std::unique_ptr<QAudioSource> source_;
    QPointer<QIODevice> io_;
    qint32 rate_ = 0;
    qint32 channels_ = 0;
    QByteArray partial_; // the start of a frame that a read cut
};

} // namespace orvana
