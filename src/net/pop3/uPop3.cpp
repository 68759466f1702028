/*
 * Drives a mailbox check from the owner's thread. CheckMail makes the worker thread once and
 * queues open; opened sorts the listed entries into a delete queue and a fetch queue. next() then
 * hands the worker one command at a time: deletions first, then fetches, then log-off. Each answer
 * comes back queued and either calls next or ends the check. retrieved raises NewEmail and may
 * park the message under hold_ until MessageDone; settle deletes a handled message or moves on.
 * failed and finish forget the queues and return to stIdle.
 */
#include "net/pop3/uPop3.h"

#include "base/common/DebugLog.h"
#include "net/pop3/Pop3Worker.h"

#include <QPointer>
#include <QThread>

#include <utility>

using cvGeneral::WriteDebugLog;

namespace orvana::pop3 {

namespace {

// How long the owner's thread waits for a cancelled check to let go of its thread. The sockets are shut
// down on cancel, so the wait is short; a thread that still runs after it is left to end by itself.
constexpr unsigned long kStopWaitMs = 5000;

} // namespace

uPop3::uPop3(QObject* parent) : QObject(parent), session_(std::make_shared<Pop3Session>())
{
    qRegisterMetaType<MailMessagePtr>();
    qRegisterMetaType<QList<Pop3Entry>>();
    PrepareMailParsing(); // messages are read on the worker thread
}

uPop3::~uPop3()
{
    // Cancel makes a blocking session call on the worker thread return, so the wait below can
    // succeed.
    session_->Cancel();
    if (!thread_)
        return;
    thread_->quit();
    // When the thread ends, finished deletes the worker. If the wait times out, the thread deletes
    // itself once it finishes.
    if (thread_->wait(kStopWaitMs)) {
        delete thread_;
    } else {
        WriteDebugLog(QStringLiteral("The mailbox check of ") + Server +
                      QStringLiteral(" did not stop at once; it ends by itself"));
        connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    }
}

bool uPop3::CheckMail()
{
    if (state_ != stIdle)
        return false;
    deleteQueue_.clear();
    // The thread and worker are made once and reused by every later check.
    if (!thread_) {
        thread_ = new QThread;
        thread_->setObjectName(QStringLiteral("uPop3"));
        worker_ = new Pop3Worker(session_);
        worker_->moveToThread(thread_);
        connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
        connect(worker_, &Pop3Worker::stateChanged, this, &uPop3::setState);
        connect(worker_, &Pop3Worker::serverLine, this, &uPop3::ServerMessage);
        connect(worker_, &Pop3Worker::opened, this, &uPop3::opened);
        connect(worker_, &Pop3Worker::retrieved, this, &uPop3::retrieved);
        connect(worker_, &Pop3Worker::removed, this, [this](qint32 number, bool ok, const QString& text) {
            if (!ok)
                WriteDebugLog(QStringLiteral("The mailbox ") + Server +
                              QStringLiteral(" did not delete message ") + QString::number(number) +
                              QStringLiteral(": ") + text);
            next();
        });
        connect(worker_, &Pop3Worker::failed, this, &uPop3::failed);
        connect(worker_, &Pop3Worker::closed, this, &uPop3::finish);
        thread_->start();
    }
    queue_.clear();
    // The state is set before open is queued, so a second CheckMail returns false at once.
    setState(stConnecting);
    Pop3Account account;
    account.Server = Server;
    account.UserName = UserName;
    account.Password = Password;
    account.ConnectTimeoutSeconds = ConnectTimeoutSeconds;
    account.AnswerTimeoutSeconds = AnswerTimeoutSeconds;
    Pop3Worker* worker = worker_;
    QMetaObject::invokeMethod(
        worker, [worker, account] { worker->open(account); }, Qt::QueuedConnection);
    return true;
}

void uPop3::setState(qint32 state)
{
    if (state == state_)
        return;
    state_ = state;
    Q_EMIT StatusChanged(state);
}

void uPop3::opened(const QList<Pop3Entry>& entries)
{
    queue_.clear();
    deleteQueue_.clear();
    for (const Pop3Entry& entry : entries) {
        // A known message is never fetched. Those MayDeleteKnownMessage lets go are queued for
        // deletion, which next() serves before any fetch.
        if (IsKnownMessage && IsKnownMessage(entry.UIDL)) {
            if (MayDeleteKnownMessage && MayDeleteKnownMessage(entry.UIDL))
                deleteQueue_.append(entry);
            continue;
        }
        // For example, with a limit of 100 and 150 new entries, the first 100 are queued and the
        // last 50 are skipped without a size check.
        if (queue_.size() >= MaxMessagesPerCheck)
            continue; // the rest come with the next check
        if (entry.Size > MaxMessageBytes) {
            // tooLargeNoted_ logs each UIDL once for the control's life, while TooLarge is raised
            // at every check.
            if (!tooLargeNoted_.contains(entry.UIDL)) {
                tooLargeNoted_.insert(entry.UIDL);
                WriteDebugLog(QStringLiteral("The mailbox ") + Server + QStringLiteral(" holds message ") +
                              entry.UIDL + QStringLiteral(" of ") + QString::number(entry.Size) +
                              QStringLiteral(" bytes, more than the ") + QString::number(MaxMessageBytes) +
                              QStringLiteral(" bytes taken; it is left on the server"));
            }
            const QPointer<uPop3> self(this);
            Q_EMIT TooLarge(entry.UIDL, entry.Size, false);
            // A TooLarge handler may have destroyed this control; no member is touched then.
            if (!self)
                return;
            continue;
        }
        queue_.append(entry);
    }
    next();
}

void uPop3::next()
{
    Pop3Worker* worker = worker_;
    if (!deleteQueue_.isEmpty()) {
        const qint32 number = deleteQueue_.takeFirst().Number;
        QMetaObject::invokeMethod(
            worker, [worker, number] { worker->remove(number); }, Qt::QueuedConnection);
        return;
    }
    // With both queues empty the worker logs off, and its closed signal ends the check in finish.
    if (queue_.isEmpty()) {
        QMetaObject::invokeMethod(
            worker, [worker] { worker->close(); }, Qt::QueuedConnection);
        return;
    }
    const Pop3Entry entry = queue_.takeFirst();
    // current_ gives the UIDL for NewEmail and the entry that failed reports on TooLarge.
    current_ = entry;
    const qint64 limit = MaxMessageBytes;
    QMetaObject::invokeMethod(
        worker, [worker, entry, limit] { worker->retrieve(entry.Number, entry.UIDL, limit); },
        Qt::QueuedConnection);
}

void uPop3::retrieved(const MailMessagePtr& message, qint32 number)
{
    const QPointer<uPop3> self(this);
    bool handled = false;
    const QString name = current_.UIDL;
    hold_ = Hold::None;
    // raising_ lets HoldMessage and MessageDone, called inside the handler, be recorded for after
    // it returns.
    raising_ = true;
    Q_EMIT NewEmail(message, name, handled);
    if (!self)
        return; // the handler's owner went meanwhile
    raising_ = false;
    // Nothing is queued to the worker, so the session stays open until MessageDone.
    if (hold_ == Hold::Held) {
        heldMessage_ = message;
        heldNumber_ = number;
        return; // the check waits for MessageDone
    }
    // Finished means MessageDone came inside the handler; its value replaces the handler's own.
    if (std::exchange(hold_, Hold::None) == Hold::Finished)
        handled = heldHandled_;
    settle(message, number, handled);
}

void uPop3::HoldMessage()
{
    // Outside a NewEmail handler this does nothing.
    if (raising_)
        hold_ = Hold::Held;
}

void uPop3::MessageDone(bool handled)
{
    if (hold_ != Hold::Held)
        return;
    if (raising_) {
        hold_ = Hold::Finished;
        heldHandled_ = handled;
        return;
    }
    hold_ = Hold::None;
    // The held message is released from heldMessage_ as it is handed on.
    settle(std::exchange(heldMessage_, nullptr), heldNumber_, handled);
}

void uPop3::settle(const MailMessagePtr& message, qint32 number, bool handled)
{
    // A null or unhandled message is never deleted. After a deletion, the removed connection calls
    // next.
    if (handled && message && message->DeleteFromServer) {
        Pop3Worker* worker = worker_;
        QMetaObject::invokeMethod(
            worker, [worker, number] { worker->remove(number); }, Qt::QueuedConnection);
        return;
    }
    next();
}

void uPop3::failed(int failure, const QString& text)
{
    const auto kind = static_cast<Pop3Failure>(failure);
    // The worker kept the session open for TooLarge, so the check goes on.
    if (kind == Pop3Failure::TooLarge) {
        // The server listed it smaller than it is: without its owner remembering it, it would be fetched
        // to the limit again at every check.
        WriteDebugLog(QStringLiteral("The mailbox ") + Server + QStringLiteral(" sent message ") +
                      current_.UIDL + QStringLiteral(", listed as ") + QString::number(current_.Size) +
                      QStringLiteral(" bytes, larger than ") + QString::number(MaxMessageBytes) +
                      QStringLiteral(" bytes; it is left on the server"));
        const QPointer<uPop3> self(this);
        Q_EMIT TooLarge(current_.UIDL, current_.Size, true);
        if (!self)
            return;
        next();
        return;
    }
    // Any failure other than TooLarge has already closed the session on the worker's side.
    dropCheck();
    const QPointer<uPop3> self(this);
    setState(stIdle);
    // A StatusChanged handler may have destroyed this control.
    if (!self)
        return;
    switch (kind) {
    case Pop3Failure::Address:
    case Pop3Failure::Tls:
    case Pop3Failure::Login:
        Q_EMIT LoginFailed(text);
        break;
    // Cancel raises neither LoginFailed nor CheckFailed.
    case Pop3Failure::Cancelled:
        break;
    default:
        Q_EMIT CheckFailed(text);
        break;
    }
}

void uPop3::finish()
{
    // This runs once the worker has logged off.
    dropCheck();
    setState(stIdle);
}

void uPop3::dropCheck()
{
    hold_ = Hold::None;
    heldMessage_.reset();
    queue_.clear();
    deleteQueue_.clear();
}

} // namespace orvana::pop3
