#pragma once

#include "capture/source/CaptureInput.h"
#include "net/pop3/MailMessage.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace orvana {
class NewsStory;
using NewsStoryPtr = std::shared_ptr<NewsStory>;
} // namespace orvana
namespace orvana::model {
class ProcessedList;
}
namespace orvana::pop3 {
class uPop3;
}

namespace orvana::capture {

struct StoryResult;

// A POP3 mailbox. Each pass starts a check of the mailbox control (only while it is idle); the control
// hands over the new messages one by one, and each becomes a story: subject, sender and sent time in a
// new story, the body through the story pipeline (an HTML body turned into text first, as the pipeline
// turns HTML into text, and the text of forwarded messages after it), audio attachments imported into
// the source's carts and linked to the story, other attachments attached to it (a part without a
// usable name under a made one, a forwarded message without text whole as a .eml file).
//
// Each story goes to the News Database's filing queue, and the check waits on its message until the
// story's outcome comes back: what follows the story (its attachments, the lists, the deletion from the
// server) runs then, and only then is the next message taken.
//
// A message is handled exactly once as a whole: its story, its carts and its attachments. The message
// in hand is noted in a journal beside the source configuration (extension ".DMJ"): its key, its story
// once saved, and each attachment once kept. A message whose handling was cut short (a kill, a power
// cut, the program closing) comes again with the next check and is finished from the journal: its saved
// story is not made again (also one whose commit a kill cut off from its outcome: the queue finds the
// message's key filed with it), the attachments kept before are not taken again.
//
// What is finished is remembered by the message's unique id (UIDL) in a processed list of its own, the
// file beside the source configuration with the extension ".DML", and with the saved story. A message is
// deleted from the server only when its story was saved and every attachment it carried is kept (in a
// cart or attached to the story); such a message is noted too, so that one the server still holds (the
// check that took it ended before the server deleted it) is deleted at the next check. Any other message
// stays on the server, and its unique id keeps it from being taken twice. A message whose story could
// not be saved for a reason that may pass (the News Database refused the save) is not remembered and
// comes again with the next check. A message left on the server for its size (the control's
// MaxMessageBytes, also one the server listed smaller than it is and that was found larger while it was
// fetched) is remembered as refused, so that it is never fetched again.
class Pop3MailboxInput : public CaptureInput, public std::enable_shared_from_this<Pop3MailboxInput>
{
public:
    explicit Pop3MailboxInput(CaptureSource& source);
    ~Pop3MailboxInput() override;

    // Starts a check when the control is idle; nothing more while it is busy. Always True: the check
    // runs on by itself.
    bool RunPass() override;

    // The window's mailbox control.
    orvana::pop3::uPop3& ctlPop3() { return *ctlPop3_; }

    // The control's events.
    void ctlPop3_NewEmail(const orvana::pop3::MailMessagePtr& message, const QString& fileName,
                          bool& handled);
    void ctlPop3_StatusChanged(qint32 state);
    void ctlPop3_LoginFailed(const QString& text);
    void ctlPop3_ServerMessage(const QString& status, const QString& text);
    void ctlPop3_CheckFailed(const QString& reason);
    void ctlPop3_TooLarge(const QString& fileName, qint64 listedBytes, bool fetched);

    // The caption of the current-status label for a state of the control; False (`caption` untouched)
    // for a state that leaves the caption as it is.
    static bool StatusCaption(qint32 state, QString& caption);
    // The processed-list key of a message of the mailbox being checked.
    QString MessageKey(const QString& uidl) const;
    // True when the message was taken before (its key is in the mail list, or in the story list while
    // the journal does not hold it as the message in hand).
    bool AlreadyProcessedMessage(const QString& uidl) const;
    // True when the message was taken before and all of it was kept: it may go from the server.
    bool MayDeleteMessage(const QString& uidl) const;
    // The file of the journal of the message in hand.
    QString JournalFileName() const;
    // Attachments are handled in slices of at most this long; other events run between them.
    static constexpr qint64 kAttachmentSliceMs = 50;
    // The file of the mail list.
    QString ProcessedMessageListFileName() const;

private:
    // A fresh path in the capture data folder's Temp for an attachment of that (plain) name: this
    // computer's name, "-" and a new temporary name with the attachment's extension. "" when none can
    // be made.
    QString attachmentPath(const QString& name) const;
    class Journal;
    struct Mail;
    struct Attachments;
    // What follows the story of a message, by its outcome: its attachments, the lists, whether it goes
    // from the server (its DeleteFromServer), the status. `done` gets whether the message is handled (see
    // uPop3::NewEmail), once the News Database has answered for its parts.
    void mailFiled(const std::shared_ptr<Mail>& mail, const StoryResult& result,
                   std::function<void(bool handled)> done);
    // A message whose story was saved before the program stopped (`number`, -1 when that cannot be told;
    // `saved` as read, null when it cannot be found): finished now, or left for the next check.
    void resumeMail(const std::shared_ptr<Mail>& mail, qint32 number, const NewsStoryPtr& saved,
                    std::function<void(bool handled)> done);
    // The end of the handling of a message: the lists, the journal, the status.
    void mailEnded(Mail& mail, bool handled, const std::function<void(bool handled)>& done);
    enum class Kept { All, NotAll, Unfinished, Later };
    // Saves, imports or attaches the parts of a saved story, one after another, leaving out those the
    // journal holds as kept and noting each one kept. `done` gets NotAll when one of them (with content)
    // could not be kept; Unfinished when the work had to stop before the end (the source stopped or
    // went); Later when an audio part could not go into a cart because the cart store cannot be reached
    // just now, or a part (its cart, or the file) could not be stored with the story because the News
    // Database cannot take it just now.
    void takeAttachments(const std::shared_ptr<Mail>& mail, const NewsStoryPtr& story,
                         std::function<void(Kept)> done);
    void takeNextPart(const std::shared_ptr<Attachments>& work);
    // Part `part` (from 0) could not be kept, for `reason`: the email stays on the server.
    void partNotKept(Attachments& work, qsizetype part, const QString& name, const QString& reason);
    // The News Database cannot take the part just now: the work ends (Later), the rest waits for the
    // next check.
    void partLater(Attachments& work, const QString& savePath, const QString& what);
    // The News Database answered for the part: noted as kept, or not, and the next part.
    void partDone(const std::shared_ptr<Attachments>& work, qsizetype part, const QString& savePath,
                  bool keptHere);
    // Links cart `cart` of audio part `part` to the story (unless it holds it) and saves the story with
    // it; attaches the part to the story as a file (`audioNotImported`: audio that went into no cart).
    // False when the part is done with at once (the next part follows), True when an answer will go on.
    bool linkPartCart(const std::shared_ptr<Attachments>& work, qsizetype part, const QString& savePath,
                      qint32 cart);
    bool attachPart(const std::shared_ptr<Attachments>& work, qsizetype part, const QString& savePath,
                    bool audioNotImported);
    // The story text of a message: its body as text, the text of its forwarded messages after it; the
    // forwarded messages whose text cannot be read go to `whole`, to be attached as they are.
    QString storyText(const orvana::pop3::MailMessage& message, QList<orvana::pop3::MailBodyPart>& whole);

    std::unique_ptr<orvana::pop3::uPop3> ctlPop3_;
    std::shared_ptr<orvana::model::ProcessedList> processed_;
    bool processedReadable_ = true;
    // The check that just ended failed (a login refused, a server that refuses or does not answer).
    bool checkFailed_ = false;
    // The running check has shown an email it processed ("Last processed email - ...").
    bool mailShown_ = false;
};

} // namespace orvana::capture
