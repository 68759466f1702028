#pragma once

#include "platform/pop3/MailMessage.h"
#include "source/capture/CaptureInput.h"

#include <QString>
#include <QtGlobal>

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

// A POP3 mailbox. Each pass starts a check of the mailbox control (only while it is idle); the control
// hands over the new messages one by one, and each becomes a story: subject, sender and sent time in a
// new story, the HTML body (or else the plain-text body) through the story pipeline, audio attachments
// imported into the source's carts and linked to the story, other attachments attached to it.
//
// What is taken is remembered by the message's unique id (UIDL) in a processed list of its own, the
// file beside the source configuration with the extension ".DML", and with the saved story (the key
// then reaches the story list at the next start should the program stop before the mail list is
// written). A message is deleted from the server only when its story was saved and every attachment
// it carried is kept (in a cart or attached to the story); any other message stays on the server, and
// its unique id keeps it from being taken twice. A message whose story could not be saved for a reason
// that may pass (the News Database refused the save) is not remembered and comes again with the next
// check.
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

    // The caption of the current-status label for a state of the control; False (`caption` untouched)
    // for a state that leaves the caption as it is.
    static bool StatusCaption(qint32 state, QString& caption);
    // The processed-list key of a message of the mailbox being checked.
    QString MessageKey(const QString& uidl) const;
    // True when the message was taken before (its key is in the mail list or the story list).
    bool AlreadyProcessedMessage(const QString& uidl) const;
    // The file of the mail list.
    QString ProcessedMessageListFileName() const;

private:
    // A fresh path in the capture data folder's Temp for an attachment of that (plain) name: this
    // computer's name, "-" and a new temporary name with the attachment's extension. "" when none can
    // be made.
    QString attachmentPath(const QString& name) const;
    // Saves, imports or attaches the attachments of a saved story. False when one of them (with content)
    // could not be kept.
    bool takeAttachments(const orvana::pop3::MailMessage& message, const NewsStoryPtr& story);

    std::unique_ptr<orvana::pop3::uPop3> ctlPop3_;
    std::shared_ptr<orvana::model::ProcessedList> processed_;
    bool processedReadable_ = true;
};

} // namespace orvana::capture
