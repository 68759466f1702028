#pragma once

#include "services/recorder/IRecorder.h"
#include "services/recorder/RecorderInput.h"

#include <QByteArray>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace orvana {

class RecordingFileWriter;

// The level-triggered recorder control of a source: listens to its input (a sound card, or a file read
// as if it came from one), reports the input levels about ten times a second of audio, and records into
// the armed file in the source's recording format.
//
// States: idle (18) until Listen arms it on a file; listening (9) with nothing recorded; recording (5);
// paused (11) on a file that holds audio. The input runs from Listen to CloseFile. When the input stops
// by itself, or the file cannot be written, RecorderStopped is raised and the recorder stays armed
// until the owner closes the file.
class uDriftenRecorder4 : public IRecorder
{
    Q_OBJECT
public:
    // Input levels are reported for every this much audio.
    static constexpr qint32 kLevelIntervalMs = 100;
    // The recorded length is reported each time it grows by this much.
    static constexpr double kPositionStepSeconds = 1.0;

    explicit uDriftenRecorder4(QObject* parent = nullptr);
    ~uDriftenRecorder4() override;

    // Chooses the input device from a source's stored sound card choice (the device number, 1 for the
    // first device, and the device's id; see SoundCards). A number of 0 or less chooses none.
    void InputDevice_let(qint32 number, const QByteArray& id = {});
    qint32 InputDevice_get() const { return deviceNumber_; }
    // The chosen device's name; empty when none is chosen or it is not present.
    QString InputDeviceName() const;
    // Puts an input in place of the device (a file fed as if from a sound card); the recorder owns it.
    void SetInput(std::unique_ptr<RecorderInput> input);
    RecorderInput* Input() const { return input_.get(); }

    // Makes the inputs of chosen devices (tests and stations feed files in their place); an empty
    // function goes back to the system's recording devices.
    using InputFactory = std::function<std::unique_ptr<RecorderInput>(qint32 number, const QByteArray& id)>;
    static void setInputFactory(InputFactory factory);

    qint32 State() const override { return state_; }
    qint32 Listen(QString& path, const AudioFormat& format, qint16 reserved1 = -1, float reserved2 = 0,
                  qint32 reserved3 = 7) override;
    bool Record() override;
    void Pause() override;
    void CloseFile(bool keep) override;
    float Position() const override;
    QString FileName() const override { return fileName_; }
    QString LastError() const override { return error_; }

private:
    void takeAudio(const std::vector<qint16>& samples);
    void inputStopped(const QString& reason);
    void attachInput();

    std::unique_ptr<RecorderInput> input_;
    std::unique_ptr<RecordingFileWriter> writer_;
    qint32 deviceNumber_ = 0;
    QByteArray deviceId_;
    qint32 state_ = rsIdle;
    QString fileName_;
    QString error_;
    AudioFormat format_;
    // The level window: frames taken since the last report, and the peaks in it.
    qint64 windowFrames_ = 0;
    qint32 peakLeft_ = 0;
    qint32 peakRight_ = 0;
    double reportedPosition_ = 0.0;
    quint64 generation_ = 0; // moves on whenever the file is closed or the input stops
};

} // namespace orvana
