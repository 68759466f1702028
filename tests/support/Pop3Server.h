#pragma once

// A real POP3 server (dovecot, tests/peers/pop3_server.py) on 127.0.0.1 for the length of a test, with
// one mailbox filled from a folder of message files.
#include <QByteArray>
#include <QDir>
#include <QProcess>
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
    // the server offers STLS and POP3 over TLS with a certificate made for it (see certificate).
    Pop3Server(const QString& user, const QString& password, const QString& messages = {}, bool tls = false)
    {
        QStringList args{QStringLiteral(ORVANA_SOURCE_DIR "/tests/peers/pop3_server.py"),
                         QStringLiteral("--user"), user, QStringLiteral("--password"), password};
        if (!messages.isEmpty())
            args << QStringLiteral("--messages") << messages;
        if (tls)
            args << QStringLiteral("--tls");
        process_.start(QStringLiteral("/usr/bin/python3"), args);
        if (!process_.waitForStarted(10000))
            return;
        QByteArray out;
        while (!out.contains("READY\n")) {
            if (!process_.waitForReadyRead(60000))
                return;
            out += process_.readAllStandardOutput();
        }
        for (const QByteArray& line : out.split('\n')) {
            const qsizetype blank = line.indexOf(' ');
            const QByteArray key = line.left(blank);
            const QString value = QString::fromUtf8(line.mid(blank + 1)).trimmed();
            if (key == "PORT")
                port = quint16(value.toUInt());
            else if (key == "TLSPORT")
                tlsPort = quint16(value.toUInt());
            else if (key == "CERT")
                certificate = value;
            else if (key == "MAILDIR")
                maildir = value;
        }
        up = port != 0;
    }
    ~Pop3Server()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    Pop3Server(const Pop3Server&) = delete;
    Pop3Server& operator=(const Pop3Server&) = delete;

    QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }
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
    QProcess process_;
};

} // namespace orvana::test
