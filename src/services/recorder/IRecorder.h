#pragma once

#include "base/core/AudioFormat.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace orvana {

// What the level-triggered recording of a source asks of its recorder: arm on a file and report the
// input levels (listening), record into that file, pause, close the file (keeping it or not), and tell
// the length recorded. uDriftenRecorder4 is the recorder of this system; tests put fakes in its place.
//
// Events are raised on the thread of the recorder, synchronously, from the recorder's own work (a
// block of audio taken, the input stopping) and from Listen and CloseFile; a handler may call the
// recorder's methods again.
class IRecorder : public QObject
{
    Q_OBJECT
public:
    // Values of State. Listening is armed on a file with nothing recorded yet; Paused is armed on a file
    // that holds what was recorded before the pause (Record goes on with it).
    enum RecorderState : qint32 { rsRecording = 5, rsListening = 9, rsPaused = 11, rsIdle = 18 };

    using QObject::QObject;

    virtual qint32 State() const = 0;
    // Arms level listening on the file `path` (by reference: the path the recorder will write), which is
    // recorded in `format`. The further arguments are accepted as callers pass them (-1, 0, 7). 0 when
    // armed; any other value when the recorder could not arm (LastError says why).
    virtual qint32 Listen(QString& path, const AudioFormat& format, qint16 reserved1 = -1,
                          float reserved2 = 0, qint32 reserved3 = 7) = 0;
    // Starts (or goes on) recording into the armed file. True when it started.
    virtual bool Record() = 0;
    // Stops taking audio into the file; the levels are still reported while the file stays armed.
    virtual void Pause() = 0;
    // Closes the file: completed and kept when `keep`, else removed. The recorder is idle after it.
    virtual void CloseFile(bool keep) = 0;
    // Seconds recorded into the file so far.
    virtual float Position() const = 0;
    // The path of the file the recorder writes or wrote last.
    virtual QString FileName() const = 0;
    // Why the last Listen or Record failed, or why the input stopped.
    virtual QString LastError() const = 0;

signals:
    // The input levels on the meter scale (0 to 100: peak percent of full scale).
    void AudioLevelChanged(qint16 left, qint16 right);
    // The recorded length changed.
    void AudioPositionChanged();
    // The input stopped by itself (the device went away, the fed file ended, the file could not be
    // written) while the recorder was armed or recording.
    void RecorderStopped();
    void ListenStarted();
    void ListenStopped();
};

} // namespace orvana
