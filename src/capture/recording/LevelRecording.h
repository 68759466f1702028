#pragma once

#include <QDateTime>
#include <QMetaObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace orvana {
class IRecorder;
}

namespace orvana::capture {
class CaptureSource;
}

namespace orvana::recording {

// The controls of the recording panel that the recording drives. The source window implements it; the
// default of every member does nothing (a source without a window, a test).
class IRecordingPanel
{
public:
    virtual ~IRecordingPanel() = default;
    // The two level meters (0 to 100).
    virtual void ShowLevels(qint16 left, qint16 right)
    {
        (void)left;
        (void)right;
    }
    // The recorded length ("--:--" when there is no cart).
    virtual void SetRecordingDuration(const QString& text) { (void)text; }
    // The record button's picture ("enrecord" or "enstop") and whether it can be pressed.
    virtual void SetRecordPicture(const QString& key) { (void)key; }
    virtual void SetRecordEnabled(bool enabled) { (void)enabled; }
    // The one-shot listen timer: arming follows a second after it is enabled.
    virtual void EnableListenTimer() {}
    virtual void DisableListenTimer() {}
    // The trigger line on the meters at the activation level (100 at the top); hidden below 1.
    virtual void PlaceTriggerLine(qint16 activationLevel) { (void)activationLevel; }
    // Lets pending window events run once.
    virtual void DoEvents() {}
};

// Level-triggered recording of one source: a source whose audio input is a sound card listens to it
// all the time and records into the next cart of its range whenever the left input level stays above
// the activation level for the start duration; the recording ends after the end duration of quiet, at
// the length limit or by the record button, and the next cart is armed a second later. Between
// recordings the armed cart holds a yellow placeholder; while recording it is red; a finished
// recording gets its length and cues.
//
// GUI-free: the recorder (IRecorder), the panel (IRecordingPanel) and the source's display and cart
// range are its only outlets, and time comes from the program's clock. It connects itself to the
// recorder's events. Everything runs on the source's thread. The cart store answers later: arming goes
// on once the range chose the cart and the store named its file, and an end once it named the file,
// saved the finished cart, measured it and the index cart was written; meanwhile the object holds itself (a
// window that closes meanwhile does not cut it short), and an end or arming asked for meanwhile waits for it.
//
// Beyond the plain rules it keeps three promises: carts ahead are cleared once per armed cart, not on
// every re-arming of the same cart (a device that keeps stopping would otherwise clear the range); a
// recording that cannot be put into its cart's file leaves the cart deleted rather than claiming audio
// it does not have; and a recording ends once, however many end requests come while it ends.
class LevelRecording : public std::enable_shared_from_this<LevelRecording>
{
public:
    // Kind and colours of the carts written.
    static constexpr qint16 kCapturedKind = 18;
    static constexpr qint32 kYellow = 65535;
    static constexpr qint32 kRed = 255;
    static constexpr qint32 kWhite = 16777215;

    static std::shared_ptr<LevelRecording> create(std::shared_ptr<capture::CaptureSource> source,
                                                  std::shared_ptr<IRecorder> recorder,
                                                  IRecordingPanel* panel);
    ~LevelRecording();
    LevelRecording(const LevelRecording&) = delete;
    LevelRecording& operator=(const LevelRecording&) = delete;

    // The panel goes (the window closes): nothing is shown any more.
    void setPanel(IRecordingPanel* panel) { panel_ = panel; }
    IRecorder& recorder() const { return *recorder_; }

    // State of the recording (the cart armed or recorded into is the source's RecordCartNumber). The
    // moments of level events are kept to the millisecond (a null moment is unset): the rules compare
    // durations at their exact limits.
    bool bRecording = false;
    QDateTime AboveLevelSince;
    QDateTime LastAboveLevel;
    QDateTime BelowLevelSince;
    QDateTime LastBelowLevel;
    // An end is running, until its finished cart is stored and noted (its window events and the store's
    // answers may bring further requests, which are refused).
    bool Ending() const { return ending_; }
    // The recorder is being armed: the cart range has not chosen the cart yet, or the cart store has not
    // named its file.
    bool Arming() const { return arming_; }
    // The program closes while the cart store is still there: a recording under way is ended (the end
    // its source's close gives it, without arming the next cart). True while an end or an arming still
    // waits for the cart store's answers; the close waits until this is False.
    bool EndForClose();

    // Starts recording into the armed cart (the button, or the level rule). True when the recorder
    // started.
    bool Audio_StartRecording();
    // Ends a recording or the armed listening and hands the finished cart to the store; its cart is
    // saved, measured and noted as the range's last recorded cart as the store answers, and with
    // `ListenAtEnd` the next cart is armed a second after that. An arming under way is called off (its
    // placeholder goes). False when nothing was ended.
    bool Audio_EndRecording(bool ListenAtEnd);
    // Arms the recorder on the next cart of the range (the listen timer's tick) once the range chose the
    // cart and the store named its file; an arming whose recording was ended or whose source closed
    // meanwhile writes no placeholder, or drops the one it wrote.
    void Audio_BeginLevelListen();

    // Recorder events and the record button.
    void drRecorder_AudioLevelChanged(qint16 left, qint16 right);
    void drRecorder_AudioPositionChanged();
    void drRecorder_RecorderStopped();
    void drRecorder_ListenStarted();
    void drRecorder_ListenStopped();
    void cmdRecord_Click();

    // "hh:nn:ss" and the short date of the moment, put between the source's cart title modifier.
    QString TitleText(const QDateTime& moment) const;

private:
    LevelRecording(std::shared_ptr<capture::CaptureSource> source, std::shared_ptr<IRecorder> recorder,
                   IRecordingPanel* panel);
    void connectRecorder();
    void log(const QString& text, qint32 indent = 0) const;
    // Runs `work` as an error boundary: a failure is logged after `what`; False then.
    bool guarded(const QString& what, const std::function<void()>& work);
    // A reply of the cart store that runs `step` on this object while it lives, as an error boundary after
    // which `failed` runs.
    template <class... A>
    std::function<void(A...)> answered(std::type_identity_t<std::function<void(LevelRecording&, A...)>> step,
                                       std::function<void(LevelRecording&)> failed);
    IRecordingPanel& panel() const;
    void setAudioStatus(const QString& text);
    void writePlaceholder(qint32 cart);
    void writeRecordingCart(qint32 cart);
    void dropPlaceholder(qint32 cart);
    // The steps of an arming: the range chose `cart` (0: none), the store named its file (`path`);
    // armingEnded ends an arming that arms nothing.
    void armOn(qint32 cart);
    void listenOn(qint32 cart, const QString& path);
    void armingEnded();
    // The steps of an end: the finished recording is put into its cart's file (`target`), saved, measured,
    // noted; endDone ends the end, whatever became of it.
    struct Finished;
    void storeFinishedRecording(qint32 cart, const QString& file, float length, bool listenAtEnd);
    void putIntoCart(const std::shared_ptr<Finished>& finished, const QString& target);
    void savedFinished(const std::shared_ptr<Finished>& finished, bool saved);
    void noteRecorded(qint32 cart, bool listenAtEnd);
    void endDone(bool listenAtEnd);
    bool putIntoCartFile(const QString& target, const QString& file, QString& reason) const;

    std::shared_ptr<capture::CaptureSource> source_;
    std::shared_ptr<IRecorder> recorder_;
    IRecordingPanel* panel_ = nullptr;
    std::vector<QMetaObject::Connection> connections_;
    bool ending_ = false;
    bool arming_ = false;
    bool armingCalledOff_ = false; // an end came while arming
    // Held while the store's answer to an end or an arming is awaited.
    std::shared_ptr<LevelRecording> holdWhileAnswered_;
    qint32 clearedAheadOf_ = 0; // the armed cart whose carts ahead were cleared
    QString audioStatus_;
};

} // namespace orvana::recording
