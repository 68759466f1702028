#pragma once

// A real POP3 server (dovecot, tests/peers/pop3_server.py) on 127.0.0.1 for the length of a test, with
// one mailbox filled from a folder of message files.
#include "PeerProcess.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

namespace orvana::test {

// A message text with every line ending in CR LF, as mail travels.
inline QByteArray crlf(QByteArray text)
{
    text.replace("\r\n", "\n");
    text.replace("\n", "\r\n");
    return text;
}

class Pop3Server
{
public:
    // `messages`: a folder whose files are delivered in name order ("" for an empty mailbox). With `tls`
    // the server offers STLS and POP3 over TLS with a certificate made for it (see certificate). `more`:
    // further switches of tests/peers/pop3_server.py.
    Pop3Server(const QString& user, const QString& password, const QString& messages = {}, bool tls = false,
               const QStringList& more = {})
    {
        QStringList args =
            QStringList{QStringLiteral("--user"), user, QStringLiteral("--password"), password} + more;
        if (!messages.isEmpty())
            args << QStringLiteral("--messages") << messages;
        if (tls)
            args << QStringLiteral("--tls");
        if (!peer_.start(QStringLiteral("pop3_server.py"), args))
            return;
        port = peer_.port;
        tlsPort = quint16(peer_.value("TLSPORT").toUInt());
        certificate = peer_.value("CERT");
        maildir = peer_.value("MAILDIR");
        up = true;
    }

    // What the server wrote to its standard error since the last call, waiting up to `waitMs` for it.
    QString errors(int waitMs = 0) { return peer_.errors(waitMs); }
    // "127.0.0.1:<port>" of the plain port.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    // The messages in the mailbox now (new and seen).
    int messageCount() const
    {
        return int(QDir(maildir + QStringLiteral("/new")).entryList(QDir::Files).size() +
                   QDir(maildir + QStringLiteral("/cur")).entryList(QDir::Files).size());
    }

    bool up = false;
    quint16 port = 0;
    quint16 tlsPort = 0;
    QString certificate;
    QString maildir;

private:
    PeerProcess peer_;
};

} // namespace orvana::test
