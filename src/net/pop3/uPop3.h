#pragma once

#include "net/pop3/MailMessage.h"
#include "net/pop3/Pop3Session.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QThread;

namespace orvana::pop3 {

class Pop3Worker;

// The mailbox control of a source: checks a POP3 mailbox and hands over every new message.
//
// A check (CheckMail) runs the network conversation on a thread of its own, so the thread that owns the
// control never waits on the network; every event below is raised on the owner's thread, one message at
// a time. A check logs on (see Pop3Address for TLS), lists the mailbox, skips the messages IsKnownMessage
// knows (deleting those MayDeleteKnownMessage lets go) and those listed larger than MaxMessageBytes, and
// fetches at most MaxMessagesPerCheck of the others in mailbox order; a fetch stops at MaxMessageBytes
// (a server that lists a message smaller than it is). Each message left for its size is raised as
// TooLarge, so that its owner can remember it. Each is raised as NewEmail; a message that its
// handler marks handled and asks to be deleted (MailMessage::DeleteFromServer) is deleted from the server
// when the check logs off. A handler that finishes its message later (HoldMessage) holds the check: no
// message is deleted or fetched until it says how the message ended (MessageDone). A check ends by itself;
// a dead server ends it after the connect or answer time-out.
class uPop3 : public QObject
{
    Q_OBJECT

public:
    // The states the control reports (State, StatusChanged).
    enum : qint32 {
        stIdle = 0,
        stConnecting = 11,
        stConnected = 12,
        stNegotiating = 21,
        stLoggingOn = 22,
        stLoggedOn = 29,
        stChecking = 31,
        stDownloading = 41,
        stDisconnecting = 251,
    };

    explicit uPop3(QObject* parent = nullptr);
    // Ends a running check at once; no event is raised afterwards.
    ~uPop3() override;

    // The mailbox of the next check.
    QString Server;
    QString UserName;
    QString Password;
    qint32 ConnectTimeoutSeconds = 20;
    qint32 AnswerTimeoutSeconds = 60;
    qint64 MaxMessageBytes = 64ll * 1024 * 1024;
    qint32 MaxMessagesPerCheck = 100;
    // True for a message (by its unique id) that was taken before; without it every message is new.
    std::function<bool(const QString& uidl)> IsKnownMessage;
    // True for a message taken before that may go from the server (all of it was kept, but the check
    // that took it ended before the server deleted it): such a message is deleted at this check, without
    // being fetched or raised again.
    std::function<bool(const QString& uidl)> MayDeleteKnownMessage;

    // 0 while no check runs; otherwise the state of the running check.
    qint32 State() const { return state_; }
    // Starts a check with the properties above. False (nothing starts) while a check runs.
    bool CheckMail();
    // Called from a NewEmail handler: the messages not yet fetched are left for the next check, which
    // this one ends into once the messages handled so far are deleted.
    void LeaveRestForNextCheck() { queue_.clear(); }
    // Called from a NewEmail handler that finishes the message later: the check waits on the message in
    // hand (the server's session stays open, nothing is deleted or fetched) until MessageDone.
    void HoldMessage();
    // The held message is finished: `handled` and its DeleteFromServer count as a handler's that
    // returned, and the check goes on. Called inside the handler it counts once the handler returns;
    // nothing when no message is held.
    void MessageDone(bool handled);

Q_SIGNALS:
    // One new message. `fileName` names the message in the mailbox (its unique id). A handler sets
    // `handled` once it has dealt with the message; an unhandled message is offered again by the next
    // check.
    void NewEmail(const orvana::pop3::MailMessagePtr& message, const QString& fileName, bool& handled);
    // The state changed (see the enumeration).
    void StatusChanged(qint32 state);
    // The log-on did not happen: the server refused the user name or password (its own text), or the
    // connection could not be made safe (no TLS where it is required, a refused certificate), or the
    // server text cannot be read.
    void LoginFailed(const QString& text);
    // A line the server answered with: its status word and text.
    void ServerMessage(const QString& status, const QString& text);
    // A check ended early for another reason (the server cannot be reached, stopped answering or
    // answered something unexpected), with that reason.
    void CheckFailed(const QString& reason);
    // A message (`fileName`, its unique id) was left on the server as larger than MaxMessageBytes:
    // listed so, or found so while it was fetched (`fetched`). `listedBytes` is the size the server
    // listed. Raised again at every check that meets it until its owner makes it known.
    void TooLarge(const QString& fileName, qint64 listedBytes, bool fetched);

private:
    void setState(qint32 state);
    void opened(const QList<orvana::pop3::Pop3Entry>& entries);
    void retrieved(const orvana::pop3::MailMessagePtr& message, qint32 number);
    // The message in hand is finished: deleted when it was handled and asks for it, then the next.
    void settle(const orvana::pop3::MailMessagePtr& message, qint32 number, bool handled);
    void next();
    void failed(int failure, const QString& text);
    void finish();
    // Forgets the check in hand: the messages still to fetch or delete and the one held.
    void dropCheck();

    qint32 state_ = stIdle;
    std::shared_ptr<Pop3Session> session_;
    QThread* thread_ = nullptr;
    Pop3Worker* worker_ = nullptr;
    QList<Pop3Entry> queue_;
    QList<Pop3Entry> deleteQueue_;
    Pop3Entry current_;
    // The message in hand while its handler holds it (HoldMessage): None when no handler holds one,
    // Finished when MessageDone came inside the handler.
    enum class Hold { None, Held, Finished };
    Hold hold_ = Hold::None;
    bool raising_ = false; // inside the NewEmail handler
    bool heldHandled_ = false;
    orvana::pop3::MailMessagePtr heldMessage_;
    qint32 heldNumber_ = 0;
    QSet<QString> tooLargeNoted_;
};

} // namespace orvana::pop3
