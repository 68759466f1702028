// Level-triggered recording on the source window: the recorder control, the recording panel's
// controls and the routines, which forward to the source's orvana::recording::LevelRecording.
#include "ui/source/frmSource.h"

#include "base/common/ErrorReporting.h"
#include "capture/recording/LevelRecording.h"
#include "services/recorder/uDriftenRecorder4.h"
#include "ui/widgets/AudioAmpBar2.h"

#include <QCoreApplication>
#include <QFrame>

#include <cmath>
#include <exception>

// The recording panel's controls on the window, while it lives.
class frmSource::RecordingPanel : public orvana::recording::IRecordingPanel
{
public:
    // window_ is a QPointer, so it turns null when the window is destroyed; every call then does
    // nothing, which lets the recording outlive the window.
    explicit RecordingPanel(frmSource& window) : window_(&window) {}
    void ShowLevels(qint16 left, qint16 right) override
    {
        if (!window_)
            return;
        window_->rvmLeftVol->setValue(left);
        window_->rvmRightVol->setValue(right);
    }
    void SetRecordingDuration(const QString& text) override
    {
        if (window_)
            window_->lblRecordingDuration->setText(text);
    }
    void SetRecordPicture(const QString& key) override
    {
        if (window_)
            window_->cmdRecord->setIcon(window_->imgList.value(key));
    }
    void SetRecordEnabled(bool enabled) override
    {
        if (window_)
            window_->cmdRecord->setEnabled(enabled);
    }
    void EnableListenTimer() override
    {
        if (window_)
            window_->tmrStartListening->start();
    }
    void DisableListenTimer() override
    {
        if (window_)
            window_->tmrStartListening->stop();
    }
    void PlaceTriggerLine(qint16 level) override
    {
        if (!window_)
            return;
        QFrame* line = window_->picLevelTrigger;
        // A level below 1 means no trigger: the line is hidden instead of placed.
        if (level < 1) {
            line->hide();
            return;
        }
        // The line's top is the level's share down the left bar: a bar 200 high with level 75
        // gives round(200 * 25 / 100.0) = 50, and level 100 gives 0, the top edge.
        const int top = int(std::lround(window_->rvmLeftVol->height() * (100 - level) / 100.0));
        line->setGeometry(0, top, window_->picRecording->width(), line->height());
        line->show();
        // Raised above its sibling widgets so the bars do not cover it.
        line->raise();
    }
    // Runs pending events at once, so window handlers may run inside the recording's call and the
    // window may close there.
    void DoEvents() override { QCoreApplication::processEvents(); }

private:
    QPointer<frmSource> window_;
};

void frmSource::setUpRecording()
{
    // The recorder and the panel are made before LevelRecording::create, which takes them; the
    // panel goes in as a raw pointer while recordingPanel_ keeps it alive, and drRecorder only
    // aliases recorder_.
    recorder_ = std::make_shared<orvana::uDriftenRecorder4>();
    recorder_->setObjectName(QStringLiteral("drRecorder"));
    drRecorder = recorder_.get();
    recordingPanel_ = std::make_shared<RecordingPanel>(*this);
    recording_ = orvana::recording::LevelRecording::create(capture_, recorder_, recordingPanel_.get());
}

// Detaching the panel stops any later display on the window; the recording itself is not stopped
// here.
void frmSource::tearDownRecording()
{
    // A recording still ending in a wait holds itself; it shows nothing more.
    recording_->setPanel(nullptr);
}

qint32 frmSource::RecorderState() const
{
    return recorder_->State();
}

bool frmSource::Audio_StartRecording()
{
    // The local copy keeps the recording alive through the call even if recording_ is reset
    // meanwhile.
    const auto recording = recording_;
    return recording->Audio_StartRecording();
}

bool frmSource::Audio_EndRecording(bool ListenAtEnd)
{
    const auto recording = recording_;
    return recording->Audio_EndRecording(ListenAtEnd);
}

void frmSource::cmdRecord_Click()
{
    // Any exception from the click is reported here and kept from leaving the slot into the event
    // loop.
    try {
        const auto recording = recording_;
        recording->cmdRecord_Click();
    } catch (const std::exception& e) {
        cvGeneral::ReportError(QStringLiteral("the record button"), 0, true,
                               QString::fromLocal8Bit(e.what()));
    } catch (...) {
        cvGeneral::ReportError(QStringLiteral("the record button"), 0, true, QStringLiteral("unknown error"));
    }
}

void frmSource::tmrStartListening_Timer()
{
    try {
        const auto recording = recording_;
        recording->Audio_BeginLevelListen();
    } catch (const std::exception& e) {
        cvGeneral::ReportError(QStringLiteral("arming the recorder"), 0, true,
                               QString::fromLocal8Bit(e.what()));
    } catch (...) {
        cvGeneral::ReportError(QStringLiteral("arming the recorder"), 0, true,
                               QStringLiteral("unknown error"));
    }
}
