// Serial capture of the source window: the capture port's deliveries go to the source's serial input
// (orvana::capture::SerialInput), which splits them into stories; the window lends it the bounce port and
// the story display.
#include "source/frmSource.h"

#include "shared/DebugLog.h"
#include "shared/ErrorReporting.h"
#include "source/capture/SerialInput.h"
#include "source/comm/uComm3.h"
#include "source/pipeline/widgets/uWebBrowser.h"

#include <QTimer>

#include <exception>

using namespace cvGeneral;

// Gives the serial input access to the window's bounce port and story display. Each member checks
// the QPointer first, so once the window is destroyed the peer reports the bounce port closed,
// returns empty display text, and drops sends and display writes.
class frmSource::SerialPeer : public orvana::capture::ISerialPeer
{
public:
    explicit SerialPeer(frmSource& window) : window_(&window) {}
    bool BounceOpen() override { return window_ && window_->cvCommBounce->IsOpen(); }
    void Bounce(const QByteArray& bytes) override
    {
        // A send the port refuses is logged at the maximum debug level with the port's last error,
        // and it is not retried.
        if (window_ && !window_->cvCommBounce->Send(bytes))
            window_->WriteSourceLog(QStringLiteral("Bounce port did not take the data: ") +
                                        window_->cvCommBounce->LastError(),
                                    dbmMax);
    }
    QString StoryDisplayText() override
    {
        return window_ && window_->ctlWebStoryDisplay ? window_->ctlWebStoryDisplay->toPlainText()
                                                      : QString();
    }
    void SetStoryDisplayText(const QString& text) override
    {
        if (window_ && window_->ctlWebStoryDisplay)
            window_->ctlWebStoryDisplay->Text_let(text);
    }

private:
    QPointer<frmSource> window_;
};

// The serial input is created and given its peer before the capture port is connected, because
// each delivery goes straight through serial_.
void frmSource::setUpSerialCapture()
{
    serial_ = orvana::capture::SerialInput::create(capture_);
    // The window keeps ownership of the peer in serialPeer_, and the serial input is handed only
    // its raw pointer.
    serialPeer_ = std::make_shared<SerialPeer>(*this);
    serial_->setPeer(serialPeer_.get());
    connect(cvCommCapture, &uComm3::DataRecieved, this, &frmSource::cvCommCapture_DataRecieved);
}

void frmSource::cvCommCapture_DataRecieved(const QByteArray& data)
{
    try {
        // The copy keeps the serial input alive if the window is destroyed while DataRecieved
        // waits.
        const auto serial = serial_; // held: the window may close during the run's waits
        serial->DataRecieved(data);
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
    // Unlike the neighbouring relays, this one calls through serial_ without holding a copy.
    serial_->Serial_DisplayText(text);
}

void frmSource::resumeSerialCapture()
{
    // The resume runs from the event loop, not inside this call. Through the weak pointer it does
    // nothing if the serial input has been released by then, and with this as the context it is
    // dropped if the window is gone.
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
