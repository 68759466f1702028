#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace orvana {

// One outgoing e-mail message: the fields a caller fills before it is sent. Addresses are written as
// in a mail header ("Name <box@host>", several separated by commas).
struct EmailMessage
{
    QString From;
    QString Sender;
    QString To;
    QString Subject;
    QString TextBody;
    QString HTMLBody;
};

// Sends one e-mail through an SMTP server. A caller sets the server and, for a server that wants a
// login, the user name and password, fills `Message()` and calls `SendEmail`.
//
// While a message is being handed to the server, the server's name stays in the registry value
// "SendingToSMTPServer"; a name still found there at the next send means the earlier attempt never
// returned, and a send that is not silent then asks before it uses that server again.
//
// STARTTLS is used when the server offers it; a login to a server that offered it at its first login is
// not sent without it (see net::ServerTls). A refusal for TLS or the server's certificate is logged at the
// normal level with the library's reason (net::tlsFailure), which `ReturnFailReason` gives too. The
// connection waits `SendTimeout` seconds for the server and for each of its answers, and the whole send is
// given up after four times that, so a server that accepts and then stalls cannot hold the program. The
// password is never logged. The conversation runs on a worker thread while the calling thread waits with its
// events running, so other sources and windows go on meanwhile; a quit of the program ends it (the send then
// fails).
class cEmail
{
public:
    cEmail();
    ~cEmail();
    cEmail(const cEmail&) = delete;
    cEmail& operator=(const cEmail&) = delete;

    QString MailServer;
    QString UserName; // empty: no login
    QString Password; // used only with a user name
    qint16 SendTimeout = 15;
    // The SMTP port of the server: 25 unless a caller (a test, for one) sets another.
    qint16 ServerPort = 25;

    EmailMessage& Message() { return *message_; }

    // True when the server accepted the message. On False, `ReturnFailReason` holds why; on True it
    // is left as passed. Shows no box except the question about a server whose last send never
    // returned (not asked when `SilentMode` is set).
    bool SendEmail(QString& ReturnFailReason, bool SilentMode);

    // Reads the message from a file in Internet message form; False when the file is missing, empty or
    // not readable as a message (the message is then a new, empty one).
    bool LoadFromFile(const QString& Filename);
    // Writes the message in Internet message form, creating the file's folder; False on failure.
    bool SaveToFile(const QString& Filename);

private:
    std::unique_ptr<EmailMessage> message_;
};

} // namespace orvana
