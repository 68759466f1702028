/*
 * Turns each blocking Pop3Session call into a queued signal: the constructor forwards the
 * session's state and server-line callbacks as signals, and each slot runs one session call and
 * answers with one result signal. On every failure except TooLarge, fail() closes the session
 * before reporting, so only a too-large message leaves the session open for the next command.
 * Fetched bytes are parsed into a MailMessage here, which is tagged with its UIDL and received
 * byte count.
 */
#include "net/pop3/Pop3Worker.h"

namespace orvana::pop3 {

Pop3Worker::Pop3Worker(std::shared_ptr<Pop3Session> session) : session_(std::move(session))
{
    session_->onState = [this](qint32 state) { Q_EMIT stateChanged(state); };
    session_->onServerLine = [this](const QString& status, const QString& text) {
        Q_EMIT serverLine(status, text);
    };
}

Pop3Worker::~Pop3Worker()
{
    // The callbacks capture this, so they are cleared before Close; the log-off's state changes
    // then emit nothing from a worker being destroyed.
    session_->onState = nullptr;
    session_->onServerLine = nullptr;
    session_->Close();
}

void Pop3Worker::fail()
{
    // The failure and its text are read before Close runs.
    const Pop3Failure failure = session_->LastFailure();
    const QString text = session_->LastError();
    // TooLarge keeps the session open, so the control can go on with its next message.
    if (failure != Pop3Failure::TooLarge)
        session_->Close();
    Q_EMIT failed(int(failure), text);
}

void Pop3Worker::open(const Pop3Account& account)
{
    QList<Pop3Entry> entries;
    if (session_->Open(account, entries))
        Q_EMIT opened(entries);
    else
        Q_EMIT failed(int(session_->LastFailure()), session_->LastError()); // Open closed it
}

void Pop3Worker::retrieve(qint32 number, const QString& uidl, qint64 maxBytes)
{
    QByteArray bytes;
    if (!session_->Retrieve(number, maxBytes, bytes)) {
        fail();
        return;
    }
    // When Parse yields null, retrieved still carries it, so the control moves on.
    MailMessagePtr message = MailMessage::Parse(bytes);
    if (message) {
        message->UIDL = uidl;
        message->Size = bytes.size();
    }
    Q_EMIT retrieved(message, number);
}

void Pop3Worker::remove(qint32 number)
{
    if (session_->Delete(number)) {
        Q_EMIT removed(number, true, QString());
        return;
    }
    // A Protocol failure that leaves the session open is the server refusing DELE. It is reported
    // as not ok without ending the check; any other failure ends it.
    if (session_->LastFailure() == Pop3Failure::Protocol && session_->IsOpen()) {
        Q_EMIT removed(number, false, session_->LastError());
        return;
    }
    fail();
}

void Pop3Worker::close()
{
    session_->Close();
    Q_EMIT closed();
}

} // namespace orvana::pop3
