#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace orvana::capture {

// The most of a text a source window shows (a raw story, a story's body): a text of any size shows at
// most this many characters of its beginning, so that showing it costs no more than showing a story.
inline constexpr qsizetype kShownTextChars = 64 * 1024;

// What a window shows of `text`: the text itself up to kShownTextChars; of a longer one its beginning and
// a last line that says how much more there is. With `html` the beginning ends before a tag it would cut,
// and the line is a paragraph of its own.
QString ShownPart(const QString& text, bool html = false);

// The inputs whose faults the light shows (ICaptureDisplay::SetInputFault): the download helper's fetches
// (the index page, and every fetch its certificate refuses), the mailbox, the filing of the source's
// stories into the News Database, and the settings of the text and of the audio input that keep that
// input from taking anything (held until the source's settings are loaded again).
inline const QString kFetchFault = QStringLiteral("fetch");
inline const QString kMailFault = QStringLiteral("mail");
inline const QString kFilingFault = QStringLiteral("filing");
inline const QString kTextSettingsFault = QStringLiteral("text settings");
inline const QString kAudioSettingsFault = QStringLiteral("audio settings");

// What a capture source shows of its work. The source window implements it; a source without a window
// (a test, a service) shows nothing, and the default of every member does nothing. Members are called
// on the source's thread, also from inside long work that yields to the message loop.
class ICaptureDisplay
{
public:
    virtual ~ICaptureDisplay() = default;

    // The status bar's status text; empty clears it.
    virtual void SetStatusText(const QString& text) { (void)text; }
    // The status light: 0 red, 1 yellow, 2 green, and its tooltip text.
    virtual void SetDisplayStatus(qint32 light, const QString& text)
    {
        (void)light;
        (void)text;
    }
    // A fault of one of the source's inputs that holds while its tries fail (`input` names the input,
    // e.g. kFetchFault): the light turns red with `text` and the status bar says it. Each failed try says
    // it again; ClearInputFault once a try of that input succeeds.
    // A display that keeps no faults shows it as its red light and status text.
    virtual void SetInputFault(const QString& input, const QString& text)
    {
        (void)input;
        SetStatusText(text);
        SetDisplayStatus(0, text);
    }
    // A try of `input` succeeded: its fault, when it has one, is cleared, and the light shows what it
    // shows without it (another input's fault, or the running light).
    virtual void ClearInputFault(const QString& input) { (void)input; }
    // One row of the recent-items list (kind 41 story, 42 audio).
    virtual void AddRecentItem(qint32 kind, qint32 reference, const QDateTime& captured, const QString& title,
                               const QString& audio, const QString& category)
    {
        (void)kind;
        (void)reference;
        (void)captured;
        (void)title;
        (void)audio;
        (void)category;
    }
    // The raw text of the story in hand; empty clears it.
    virtual void ShowRawStory(const QString& text) { (void)text; }
    // The body of a story just saved, in the story display.
    virtual void ShowStory(const QString& body) { (void)body; }
    // The caption of the current-status label (the mailbox control's state).
    virtual void SetCurrentStatusCaption(const QString& caption) { (void)caption; }
    // The caption that says what the text input does.
    virtual void SetTextCaptureCaption(const QString& caption) { (void)caption; }
    // A pass of the source began (true) or ended (false): the busy mark of its polling timers.
    virtual void SetBusyMark(bool busy) { (void)busy; }
    // The audio status label: the step of the running audio pass or import; empty clears it.
    virtual void SetAudioStatus(const QString& text) { (void)text; }
    // The progress bar of an audio conversion: shown (and given the focus) or hidden, and its value
    // from 0 to 100.
    virtual void ShowProgress(bool visible) { (void)visible; }
    virtual void SetProgress(qint32 percent) { (void)percent; }
};

} // namespace orvana::capture
