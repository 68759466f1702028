#pragma once

// A level-triggered source without a window: a station with an open cart store, source 1 recording
// into carts 9001..9020 (three cleared ahead, index cart 9000), a panel and a display that record what
// the recording shows, and a clock that tests move.
#include "CartStoreWaits.h"
#include "capturetest/DirectCapture.h"

#include "base/core/Clock.h"
#include "capture/recording/LevelRecording.h"
#include "services/newsdb/CartStore.h"
#include "services/recorder/IRecorder.h"

#include <QFile>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace recordingtest {

using orvana::capture::CaptureSource;
using orvana::recording::LevelRecording;

// A recorder that does what it is told: arms unless told to refuse, records unless told to refuse, and
// on a kept close leaves a file of `Position` seconds' worth of bytes, or `recorded` (none for an empty
// recording).
class FakeRecorder : public orvana::IRecorder
{
public:
    qint32 State() const override { return state; }
    qint32 Listen(QString& path, const orvana::AudioFormat&, qint16, float, qint32) override
    {
        ++listens;
        if (refuseListen || state != rsIdle)
            return 3;
        state = rsListening;
        fileName = writeElsewhere.isEmpty() ? path : writeElsewhere;
        position = 0.0f;
        emit ListenStarted();
        return 0;
    }
    bool Record() override
    {
        if (refuseRecord || (state != rsListening && state != rsPaused))
            return false;
        ++records;
        state = rsRecording;
        return true;
    }
    void Pause() override
    {
        if (state == rsRecording)
            state = rsPaused;
    }
    void CloseFile(bool keep) override
    {
        if (state == rsIdle)
            return;
        ++closes;
        QFile::remove(fileName);
        if (keep && position > 0) {
            QFile f(fileName);
            if (f.open(QIODevice::WriteOnly))
                f.write(recorded.isEmpty() ? QByteArray(int(position * 100), 'a') : recorded);
        }
        state = stateAfterClose;
        emit ListenStopped();
    }
    float Position() const override { return position; }
    QString FileName() const override { return fileName; }
    QString LastError() const override { return QStringLiteral("told to refuse"); }

    // Raises a level event.
    void level(qint16 left, qint16 right = 0) { emit AudioLevelChanged(left, right); }
    void positionChanged() { emit AudioPositionChanged(); }
    void stopped() { emit RecorderStopped(); }

    qint32 state = rsIdle;
    // A recorder may report another state once its file is closed (it keeps listening).
    qint32 stateAfterClose = rsIdle;
    float position = 0.0f;
    QString fileName;
    QString writeElsewhere; // a file the recorder writes in place of the armed path
    QByteArray recorded;    // what a kept close writes in place of the bytes of `Position`
    bool refuseListen = false;
    bool refuseRecord = false;
    int listens = 0;
    int records = 0;
    int closes = 0;
};

// What the panel was told.
class Panel : public orvana::recording::IRecordingPanel
{
public:
    void ShowLevels(qint16 l, qint16 r) override
    {
        left = l;
        right = r;
    }
    void SetRecordingDuration(const QString& text) override { duration = text; }
    void SetRecordPicture(const QString& key) override { picture = key; }
    void SetRecordEnabled(bool enabled) override { recordEnabled = enabled; }
    void EnableListenTimer() override
    {
        timerEnabled = true;
        ++timerStarts;
    }
    void DisableListenTimer() override { timerEnabled = false; }
    void PlaceTriggerLine(qint16 level) override { triggerLine = level; }
    void DoEvents() override
    {
        if (onDoEvents)
            onDoEvents();
    }
    qint16 left = -1;
    qint16 right = -1;
    QString duration;
    QString picture;
    bool recordEnabled = false;
    bool timerEnabled = false;
    int timerStarts = 0;
    qint16 triggerLine = -1;
    std::function<void()> onDoEvents;
};

class Display : public orvana::capture::ICaptureDisplay
{
public:
    void AddRecentItem(qint32 kind, qint32, const QDateTime&, const QString& title, const QString& audio,
                       const QString&) override
    {
        if (kind == CaptureSource::nitAudio)
            rows << title + QLatin1Char(' ') + audio;
    }
    void SetAudioStatus(const QString& text) override { statuses << text; }
    QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }
    QStringList rows;
    QStringList statuses;
};

// Source 1 of a station whose cart store is open (see directcapture::CartStation), with a clock that
// tests move.
struct Station : directcapture::CartStation
{
    Station() { orvana::setClock(&clock); }
    ~Station() { orvana::setClock(nullptr); }

    // Loads source 1 as a level-triggered source (activation 50, start after 5 s, end after 10 s,
    // at most an hour) after `setup`.
    std::shared_ptr<CaptureSource> start(const std::function<void(orvana::cSourceConfiguration&)>& setup = {})
    {
        writeCartRange({{"SoundCard", "1"}});
        source = load([&](orvana::cSourceConfiguration& config) {
            config.Name = QStringLiteral("Studio Line");
            config.TextConfiguration().SourceType = orvana::tstNone;
            config.DefaultAudioCategory = 7;
            orvana::cSourceAudio& audio = config.AudioConfiguration();
            audio.SourceType = orvana::astLevelTriggered;
            audio.AudioActivationLevel = 50;
            audio.AudioStartDuration = 5;
            audio.AudioEndDuration = 10;
            audio.MaxRecordingLength = 3600;
            if (setup)
                setup(config);
        });
        source->setDisplay(&shown);
        return source;
    }

    // The recording of the source with `recorder`.
    std::shared_ptr<LevelRecording> record(std::shared_ptr<orvana::IRecorder> recorder)
    {
        recording = LevelRecording::create(source, std::move(recorder), &panel);
        return recording;
    }

    // Runs events until the recording waits for no answer of the cart store (an end or an arming), and
    // the store has done what was handed to it by then (the clearing ahead of an armed cart).
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !recording->Ending() && !recording->Arming(); }, 10000))
            << "the recording still waits for the cart store";
        if (context.PlaySysAudio) {
            EXPECT_TRUE(orvana::test::settleCarts(*context.PlaySysAudio));
        }
    }

    // The listen timer's tick when it is due (a second after it was enabled), and the arming it starts.
    void armWhenDue()
    {
        if (panel.timerEnabled)
            recording->Audio_BeginLevelListen();
        settle();
    }

    QString lastCaptured() const
    {
        return orvana::GetPrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"),
                                               {}, context.clsSettings->SourceIniFile(1));
    }

    orvana::test::FakeClock clock;
    Panel panel;
    Display shown;
    std::shared_ptr<CaptureSource> source;
    std::shared_ptr<LevelRecording> recording;
};

} // namespace recordingtest
