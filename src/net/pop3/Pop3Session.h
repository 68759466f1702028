#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace orvana::pop3 {

// How a mailbox server is reached, read from the server text of a source's configuration:
//   "host" or "host:port"           POP3 on port 110 that must turn to TLS (STLS) before the log-on
//                                   (port 995 is taken as "pop3s://");
//   "pop3s://host[:port]"           POP3 over TLS from the first byte, port 995;
//   "pop3://host[:port]"            a server that may have no TLS: TLS when it offers STLS, else a
//                                   plain log-on (the only way a password travels in the clear).
// The server's certificate is always checked against the system's trust store (or the file named by
// the environment variable CURL_CA_BUNDLE) and must name the host.
struct Pop3Address
{
    enum class Security { StartTls, ImplicitTls, TlsWhenOffered };
    QString host; // as written, an IPv6 address without its brackets
    quint16 port = 110;
    Security security = Security::StartTls;

    // "pop3://host:port" or "pop3s://host:port", without a path.
    QString url() const;
};

// Reads a server text; False with the reason in `error` when it is none of the forms above (a path, a
// user, a query or a character that cannot stand in a host name).
bool ParsePop3Server(const QString& server, Pop3Address& address, QString& error);

struct Pop3Account
{
    QString Server;
    QString UserName;
    QString Password;
    // How long a connection may take to open, and the server to answer a command or send data.
    qint32 ConnectTimeoutSeconds = 20;
    qint32 AnswerTimeoutSeconds = 60;
};

// One message of the mailbox: its number in this session, its unique id and its size in bytes.
struct Pop3Entry
{
    qint32 Number = 0;
    QString UIDL;
    qint64 Size = 0;
};

enum class Pop3Failure {
    None,
    Address,   // the server text cannot be read
    Connect,   // the server cannot be reached or stopped answering
    Tls,       // TLS is missing where it is required, or the certificate is refused
    Login,     // the server refused the user name or password
    Protocol,  // the server answered something unexpected
    TooLarge,  // a message is larger than the caller allows
    Cancelled, // Cancel was called
};

// A conversation with a POP3 server over libcurl: log on, list the messages with their unique ids,
// fetch and delete by number, log off. Every call blocks until the server answered or a time-out
// passed, so it belongs on a thread of its own; only Cancel may be called from another thread.
// Passwords never reach a log or an error text; the commands sent are read only for their first word.
class Pop3Session
{
public:
    Pop3Session();
    ~Pop3Session(); // logs off first when a session is open
    Pop3Session(const Pop3Session&) = delete;
    Pop3Session& operator=(const Pop3Session&) = delete;

    // Called on the calling thread while a call runs, as the conversation advances: 11 connecting,
    // 12 connected (the greeting came), 21 negotiating (capabilities, STLS), 22 logging on, 29 logged on,
    // 31 listing, 41 fetching, 251 logging off.
    std::function<void(qint32 state)> onState;
    // Each line the server answers with: its status word ("+OK", "-ERR", "+") and the rest.
    std::function<void(const QString& status, const QString& text)> onServerLine;

    // Connects, logs on and lists the mailbox. False with LastFailure and LastError; the session is then
    // closed. For a refused log-on LastError is the server's own text.
    bool Open(const Pop3Account& account, QList<Pop3Entry>& entries);
    // Fetches message `number` whole; a message larger than `maxBytes` ends with TooLarge (the session
    // stays open).
    bool Retrieve(qint32 number, qint64 maxBytes, QByteArray& message);
    // Marks message `number` for deletion; the server deletes it when the session ends with Close.
    bool Delete(qint32 number);
    // Logs off (QUIT) and closes the connection; nothing when no session is open.
    void Close();
    bool IsOpen() const;

    Pop3Failure LastFailure() const;
    QString LastError() const;

    // From any thread: the call that runs ends at once (Cancelled), and so does every later one.
    void Cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace orvana::pop3

Q_DECLARE_METATYPE(orvana::pop3::Pop3Entry)
