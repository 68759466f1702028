#pragma once

#include "net/pop3/MailMessage.h"
#include "net/pop3/Pop3Session.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace orvana::pop3 {

// The network half of the mailbox control: lives on the control's worker thread and runs one session
// command at a time, answering with a signal each (queued to the control's thread). Messages are read
// (MIME) here too, so that a large message does not hold the control's thread.
class Pop3Worker : public QObject
{
    Q_OBJECT

public:
    explicit Pop3Worker(std::shared_ptr<Pop3Session> session);
    // Logs off a session still open (on the worker's thread, as the thread ends).
    ~Pop3Worker() override;

    void open(const orvana::pop3::Pop3Account& account);
    void retrieve(qint32 number, const QString& uidl, qint64 maxBytes);
    void remove(qint32 number);
    void close();

Q_SIGNALS:
    void stateChanged(qint32 state);
    void serverLine(const QString& status, const QString& text);
    void opened(const QList<orvana::pop3::Pop3Entry>& entries);
    void retrieved(const orvana::pop3::MailMessagePtr& message, qint32 number);
    // The message is marked for deletion (`ok`), or the server refused (`ok` False, its text).
    void removed(qint32 number, bool ok, const QString& text);
    // The command failed (`failure` is a Pop3Failure). The session is closed unless the failure was
    // TooLarge.
    void failed(int failure, const QString& text);
    void closed();

private:
    void fail();

    std::shared_ptr<Pop3Session> session_;
};

} // namespace orvana::pop3
