#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace orvana {

// Where a recorder's audio comes from: a sound card (DeviceRecorderInput) or a WAV file read as if it
// came from one (FileRecorderInput). An input delivers interleaved 16-bit samples in blocks, at the rate
// and channel count it reports once started, on the thread that owns it.
class RecorderInput : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts taking audio, asking for `sampleRate` and `channels`; the input may deliver another layout
    // (SampleRate, Channels). False with `error` when it cannot start. Starting a started input
    // starts it afresh.
    virtual bool Start(qint32 sampleRate, qint32 channels, QString& error) = 0;
    // Stops taking audio; nothing is delivered after it. May be called from a handler of its signals.
    virtual void Stop() = 0;
    virtual bool IsStarted() const = 0;
    virtual qint32 SampleRate() const = 0;
    virtual qint32 Channels() const = 0;
    // The name shown for the input (a sound card's product name, a file's name).
    virtual QString Name() const = 0;

signals:
    // A block of interleaved samples (whole frames).
    void Audio(const std::vector<qint16>& samples);
    // The input stopped by itself (the device failed or went away, the file ended).
    void Stopped(const QString& reason);
};

} // namespace orvana
