// Serial capture of the source window: the capture port's deliveries go to the source's serial input
// (orvana::capture::SerialInput), which splits them into stories; the window lends it the bounce port and
// the story display.
#include "ui/source/frmSource.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "capture/comm/uComm3.h"
#include "capture/source/SerialInput.h"
#include "ui/webbrowser/uWebBrowser.h"

#include <QTimer>

#include <exception>

using namespace cvGeneral;

class frmSource::SerialPeer : public orvana::capture::ISerialPeer
{
public:
    explicit SerialPeer(frmSource& window) : window_(&window) {}
    bool BounceOpen() override { return window_ && window_->cvCommBounce->IsOpen(); }
    void Bounce(const QByteArray& bytes) override
    {
        if (window_ && !window_->cvCommBounce->Send(bytes))
            window_->WriteSourceLog(QStringLiteral("Bounce port did not take the data: ") +
                                        window_->cvCommBounce->LastError(),
                                    dbmMax);
    }
    // The display is redrawn at most every kRedrawMs: a wire that delivers many times a second costs one
    // redraw of a bounded text per interval, whatever came before.
    QString StoryDisplayText() override
    {
        if (pending_)
            return pendingText_;
        return window_ && window_->ctlWebStoryDisplay ? window_->ctlWebStoryDisplay->toPlainText()
                                                      : QString();
    }
    void SetStoryDisplayText(const QString& text) override
    {
        if (!window_)
            return;
        pendingText_ = text;
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(kRedrawMs, window_.data(), [this] { flush(); });
    }
    void flush()
    {
        if (!pending_)
            return;
        pending_ = false;
        if (window_ && window_->ctlWebStoryDisplay)
            window_->ctlWebStoryDisplay->Text_let(pendingText_);
        pendingText_.clear();
    }

private:
    static constexpr int kRedrawMs = 100;
    QPointer<frmSource> window_;
    bool pending_ = false;
    QString pendingText_;
};

void frmSource::setUpSerialCapture()
{
    serial_ = orvana::capture::SerialInput::create(capture_);
    serialPeer_ = std::make_shared<SerialPeer>(*this);
    serial_->setPeer(serialPeer_.get());
    // A wire that sends faster than its stories are filed is made to wait rather than lose text.
    serial_->setFlowControl([port = QPointer<uComm3>(cvCommCapture)](bool holdBack) {
        if (port)
            port->SetReadPaused(holdBack);
    });
    serial_->setJournalConsumed(
        [port = QPointer<uComm3>(cvCommCapture)](const QByteArray& stream, qint64 at) {
            if (port)
                port->JournalConsumed(stream, at);
        });
    connect(cvCommCapture, &uComm3::DataRecieved, this, &frmSource::cvCommCapture_DataRecieved);
    connect(cvCommCapture, &uComm3::LineWentDown, this,
            [this](const QString& reason) { serialLineDown(true, reason); });
    connect(cvCommCapture, &uComm3::LineCameBack, this, [this] { serialLineUp(true); });
    connect(cvCommBounce, &uComm3::LineWentDown, this,
            [this](const QString& reason) { serialLineDown(false, reason); });
    connect(cvCommBounce, &uComm3::LineCameBack, this, [this] { serialLineUp(false); });
}

void frmSource::openSerialJournal()
{
    // What the line delivered before the program stopped and was not split yet is split before it
    // opens; the line's reading thread appends to the journal from then on.
    const auto serial = serial_;
    cvCommCapture->SetJournal(serial->OpenJournal());
}

void frmSource::serialLineDown(bool capture, const QString& reason)
{
    try {
        const QString text =
            (capture ? QStringLiteral("Capture line down: ") : QStringLiteral("Bounce line down: ")) + reason;
        WriteSourceLog(text + QStringLiteral(" - it is opened again every ") +
                           QString::number(uComm3::kReopenIntervalMs / 1000) + QStringLiteral(" s"),
                       dbmNormal);
        if (capture) {
            captureLineDown_ = true;
            const auto serial = serial_;
            serial->LineBroken();
        } else {
            bounceLineDown_ = true;
        }
        SetDisplayStatus(ledRed, text);
        SetStatusText(text);
    } catch (const std::exception& e) {
        ReportError(QStringLiteral("a serial line that went away"), 0, true,
                    QString::fromLocal8Bit(e.what()));
    }
}

void frmSource::serialLineUp(bool capture)
{
    (capture ? captureLineDown_ : bounceLineDown_) = false;
    if (capture && captureOpenPending_) {
        // Opened at last: the capture starts as Begin would have started it.
        captureOpenPending_ = false;
        bConfigError = configErrorBeforeCapture_;
        captureLineOpened();
    }
    const QString text =
        capture ? QStringLiteral("Capture line open again") : QStringLiteral("Bounce line open again");
    WriteSourceLog(text, dbmNormal);
    SetStatusText(text);
    if (captureLineDown_)
        SetDisplayStatus(ledRed, QStringLiteral("Capture line down: ") + cvCommCapture->LineDownReason());
    else if (bounceLineDown_)
        SetDisplayStatus(ledRed, QStringLiteral("Bounce line down: ") + cvCommBounce->LineDownReason());
    else if (!bConfigError)
        SetDisplayStatus(ledGreen, QStringLiteral("Running OK"));
}

void frmSource::cvCommCapture_DataRecieved(const QByteArray& bytes)
{
    try {
        const auto serial = serial_; // held: the window may close during the run's waits
        serial->DataRecieved(bytes);
    } catch (const std::exception& e) {
        ReportError(QStringLiteral("capturing serial data"), 0, true, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("capturing serial data"), 0, true, QStringLiteral("unknown error"));
    }
}

void frmSource::Serial_NewStory()
{
    const auto serial = serial_;
    serial->Serial_NewStory();
}

void frmSource::Serial_AddBuffer(QString& text)
{
    const auto serial = serial_;
    serial->Serial_AddBuffer(text);
}

void frmSource::Serial_StoryReceived()
{
    const auto serial = serial_;
    serial->Serial_StoryReceived();
}

void frmSource::Serial_DisplayText(const QString& text)
{
    serial_->Serial_DisplayText(text);
}

void frmSource::resumeSerialCapture()
{
    const std::weak_ptr<orvana::capture::SerialInput> weak = serial_;
    QTimer::singleShot(0, this, [weak] {
        try {
            if (const auto serial = weak.lock())
                serial->ResumeHeld();
        } catch (const std::exception& e) {
            ReportError(QStringLiteral("capturing held serial data"), 0, true,
                        QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ReportError(QStringLiteral("capturing held serial data"), 0, true,
                        QStringLiteral("unknown error"));
        }
    });
}
