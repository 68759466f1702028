/*
 * Reads a POP3 mailbox through one libcurl handle that stays open between calls. ParsePop3Server
 * turns the configured server into host, port and TLS mode. Open logs on and builds the message
 * list from the UIDL and LIST answers, and Retrieve and Delete then run further transfers on the
 * same handle until Close. Impl holds the shared state: the handle, the buffer a transfer writes
 * into with its limit, the last failure and the server's last refusal. Its debug callback watches
 * the conversation for progress codes and server lines, and failed turns a libcurl code into a
 * Pop3Failure with readable text.
 */
#include "net/pop3/Pop3Session.h"

#include "net/clients/CurlSupport.h"
#include "net/clients/ServerTls.h"
#include "net/clients/TlsFailure.h"

#include <QHash>
#include <QUrl>

#include <curl/curl.h>

namespace orvana::pop3 {

namespace {

// The mailbox listing is bounded too: a million messages fit in far less.
constexpr qint64 kMaxListingBytes = 64ll * 1024 * 1024;

// Accepts only ASCII letters, digits and ".-:_", and never an empty host. The ":" lets through an
// IPv6 address, which QUrl gives without its brackets.
bool plainHostCharacters(const QString& host)
{
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '.' || u == '-' || u == ':' || u == '_';
        if (!ok)
            return false;
    }
    return !host.isEmpty();
}

} // namespace

QString Pop3Address::url() const
{
    // ImplicitTls speaks TLS from the start under pop3s. StartTls and TlsWhenOffered both connect
    // as pop3 and differ only in the CURLOPT_USE_SSL that Open sets.
    const QString scheme =
        security == Security::ImplicitTls ? QStringLiteral("pop3s") : QStringLiteral("pop3");
    return scheme + QStringLiteral("://") + net::urlHost(host) + QLatin1Char(':') + QString::number(port);
}

bool ParsePop3Server(const QString& server, Pop3Address& address, QString& error)
{
    QString rest = server.trimmed();
    if (rest.isEmpty()) {
        error = QStringLiteral("no e-mail server is set");
        return false;
    }
    Pop3Address result;
    quint16 defaultPort = 110;
    if (rest.startsWith(QLatin1String("pop3s://"), Qt::CaseInsensitive)) {
        result.security = Pop3Address::Security::ImplicitTls;
        defaultPort = 995;
        rest = rest.mid(8);
    } else if (rest.startsWith(QLatin1String("pop3://"), Qt::CaseInsensitive)) {
        result.security = Pop3Address::Security::TlsWhenOffered;
        rest = rest.mid(7);
    } else if (rest.contains(QLatin1String("://"))) {
        error = QStringLiteral("the e-mail server '") + server +
                QStringLiteral("' names a scheme other than pop3:// or pop3s://");
        return false;
    }
    // One trailing "/" is allowed; any other "/" left below means a path and is refused.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    // QUrl in strict mode splits host and port. The checks that follow refuse user info, a query,
    // a fragment, unusual host characters and a zero port: "host:0" fails, while "host" gets the
    // default port.
    const QUrl url(QStringLiteral("pop3://") + rest, QUrl::StrictMode);
    const QString host = url.host(QUrl::FullyEncoded);
    if (!url.isValid() || rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('@')) ||
        rest.contains(QLatin1Char('?')) || rest.contains(QLatin1Char('#')) || !plainHostCharacters(host) ||
        url.port(defaultPort) <= 0) {
        error = QStringLiteral("the e-mail server '") + server + QStringLiteral("' is not a server name");
        return false;
    }
    result.host = host;
    result.port = quint16(url.port(defaultPort));
    if (result.security == Pop3Address::Security::StartTls && result.port == 995)
        result.security = Pop3Address::Security::ImplicitTls; // the port of POP3 over TLS
    address = result;
    return true;
}

struct Pop3Session::Impl
{
    // Non-null exactly while a session is open; IsOpen, Retrieve and Delete all test it.
    CURL* handle = nullptr;
    Pop3Address address;
    // These point at the public callbacks of Pop3Session, set in its constructor, so callbacks
    // assigned later are still the ones called.
    std::function<void(qint32)>* onState = nullptr;
    std::function<void(const QString&, const QString&)>* onServerLine = nullptr;

    Pop3Failure failure = Pop3Failure::None;
    QString error;
    // libcurl writes its own failure text here. perform clears the buffer before each transfer, so
    // an old message is never reported.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // What a transfer writes into, and how much it may.
    QByteArray* sink = nullptr;
    qint64 sinkLimit = 0;
    bool sinkOverflow = false;

    // Open resets this, so the first server line of each session reports state 12 exactly once.
    bool greeted = false;
    QString lastRefusal; // the text of the server's last "-ERR" line

    // Cancel, from any thread: the transfer ends at its next progress call, and the sockets are shut down
    // at once so that no wait on the network goes on.
    net::CurlCancel cancel;

    void state(qint32 code)
    {
        if (onState && *onState)
            (*onState)(code);
    }

    bool fail(Pop3Failure kind, const QString& text)
    {
        failure = kind;
        error = text;
        return false;
    }

    void closeHandle()
    {
        if (handle) {
            curl_easy_cleanup(handle); // logs off (QUIT) when the connection is still there
            handle = nullptr;
        }
    }

    static size_t write(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t bytes = size * count;
        if (!self->sink)
            return bytes;
        // A chunk that would pass the limit is refused whole. With 900 of 1000 bytes held, a
        // 200-byte chunk sets sinkOverflow and returns 0. libcurl turns that into
        // CURLE_WRITE_ERROR, and failed turns it into TooLarge.
        if (self->sink->size() + qint64(bytes) > self->sinkLimit) {
            self->sinkOverflow = true;
            return 0; // ends the transfer
        }
        self->sink->append(data, qsizetype(bytes));
        return bytes;
    }

    // The conversation as it passes: server lines in full, commands by their first word only (the
    // log-on lines carry the password).
    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        if (type == CURLINFO_HEADER_IN) {
            // libcurl hands server answers over as header data, possibly several lines at once, so
            // each line is handled on its own.
            const QList<QByteArray> lines = QByteArray(data, qsizetype(size)).split('\n');
            for (const QByteArray& raw : lines) {
                const QByteArray line = raw.trimmed();
                if (line.isEmpty())
                    continue;
                if (!self->greeted) {
                    self->greeted = true;
                    self->state(12);
                }
                const qsizetype blank = line.indexOf(' ');
                const QByteArray status = blank < 0 ? line : line.left(blank);
                const QString text = blank < 0 ? QString() : QString::fromUtf8(line.mid(blank + 1)).trimmed();
                // The refusal is kept for failed, which shows it for a denied log-on instead of
                // libcurl's generic text.
                if (status == "-ERR")
                    self->lastRefusal = text;
                if (self->onServerLine && *self->onServerLine && (status == "+OK" || status == "-ERR"))
                    (*self->onServerLine)(QString::fromLatin1(status), text);
            }
        } else if (type == CURLINFO_HEADER_OUT) {
            // Only the first 8 bytes are read, enough for the command word, so the rest of a
            // log-on line is never copied.
            QByteArray word = QByteArray(data, qsizetype(std::min<size_t>(size, 8)));
            const qsizetype end = word.indexOf(' ') >= 0 ? word.indexOf(' ') : word.indexOf('\r');
            if (end >= 0)
                word = word.left(end);
            word = word.toUpper();
            if (word == "CAPA" || word == "STLS")
                self->state(21);
            else if (word == "AUTH" || word == "USER" || word == "APOP")
                self->state(22);
            else if (word == "UIDL") {
                self->state(29);
                self->state(31);
            }
        }
        return 0;
    }

    // One transfer on the session's connection: `path` after the server ("" lists, a number fetches),
    // `command` in place of the default one.
    CURLcode perform(const QString& path, const char* command, bool noBody, QByteArray* into, qint64 limit)
    {
        // libcurl picks the command from the path: an empty path lists and a number retrieves that
        // message. A custom request replaces the default. All three options stay set on the
        // handle, so each call sets them anew.
        const QByteArray url = (address.url() + QLatin1Char('/') + path).toUtf8();
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, command);
        curl_easy_setopt(handle, CURLOPT_NOBODY, noBody ? 1L : 0L);
        sink = into;
        sinkLimit = limit;
        sinkOverflow = false;
        errorBuffer[0] = '\0';
        // A cancel that arrives before the transfer starts ends it here, with the code a
        // progress-callback abort gives.
        const CURLcode code = cancel.cancelled() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(handle);
        sink = nullptr;
        return code;
    }

    // Sets the failure of a transfer that did not succeed; always False.
    bool failed(CURLcode code)
    {
        const QString detail = errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed()
                                              : QString::fromUtf8(curl_easy_strerror(code));
        // Cancellation is tested first. A cancelled transfer ends with whatever code the socket
        // shutdown caused, which would otherwise read as a connection or protocol failure.
        if (cancel.cancelled())
            return fail(Pop3Failure::Cancelled, QStringLiteral("the check was cancelled"));
        if (const QString tls = net::tlsFailure(code, errorBuffer); !tls.isEmpty())
            return fail(Pop3Failure::Tls, tls);
        switch (code) {
        case CURLE_LOGIN_DENIED:
            return fail(Pop3Failure::Login, lastRefusal.isEmpty() ? detail : lastRefusal);
        case CURLE_USE_SSL_FAILED: {
            // The server as it is to be written to be reached without TLS: the same host and port.
            Pop3Address plain = address;
            plain.security = Pop3Address::Security::TlsWhenOffered;
            return fail(Pop3Failure::Tls, QStringLiteral("the server does not offer TLS (STLS); set the "
                                                         "server as ") +
                                              plain.url() +
                                              QStringLiteral(" to let the password go without it"));
        }
        case CURLE_WRITE_ERROR:
            // write refuses data only on overflow, so any other write error counts as a protocol
            // failure.
            if (sinkOverflow)
                return fail(Pop3Failure::TooLarge, QStringLiteral("the message is larger than allowed"));
            return fail(Pop3Failure::Protocol, detail);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return fail(Pop3Failure::Connect, detail);
        default:
            return fail(Pop3Failure::Protocol, detail);
        }
    }
};

Pop3Session::Pop3Session() : d(std::make_unique<Impl>())
{
    d->onState = &onState;
    d->onServerLine = &onServerLine;
}

Pop3Session::~Pop3Session()
{
    Close();
}

bool Pop3Session::IsOpen() const
{
    return d->handle != nullptr;
}

Pop3Failure Pop3Session::LastFailure() const
{
    return d->failure;
}

QString Pop3Session::LastError() const
{
    return d->error;
}

void Pop3Session::Cancel()
{
    d->cancel.cancel();
}

bool Pop3Session::Open(const Pop3Account& account, QList<Pop3Entry>& entries)
{
    // Any earlier session is closed and all of its state cleared, so no failure or refusal carries
    // over.
    Close();
    entries.clear();
    d->failure = Pop3Failure::None;
    d->error.clear();
    d->greeted = false;
    d->lastRefusal.clear();
    if (d->cancel.cancelled())
        return d->fail(Pop3Failure::Cancelled, QStringLiteral("the check was cancelled"));
    QString reason;
    if (!ParsePop3Server(account.Server, d->address, reason))
        return d->fail(Pop3Failure::Address, reason);
    if (account.UserName.isEmpty())
        return d->fail(Pop3Failure::Login, QStringLiteral("no user name is set"));
    // A line break would end the command line early and let the rest be read as a further command.
    if (net::hasLineBreak(account.UserName) || net::hasLineBreak(account.Password))
        return d->fail(Pop3Failure::Login, QStringLiteral("the user name or password holds a line break"));

    net::ensureCurl();
    d->handle = curl_easy_init();
    if (!d->handle)
        return d->fail(Pop3Failure::Protocol, QStringLiteral("no connection could be prepared"));
    CURL* h = d->handle;
    const QByteArray user = account.UserName.toUtf8();
    const QByteArray password = account.Password.toUtf8();
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData()); // copied by libcurl
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    switch (d->address.security) {
    case Pop3Address::Security::StartTls:
        curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        break;
    case Pop3Address::Security::TlsWhenOffered:
        curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
        break;
    case Pop3Address::Security::ImplicitTls:
        break;
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    net::useCertificateAuthorities(h);
    // Timeouts below one second are raised to one, so 0 becomes 1.
    const long connectSeconds = std::max<qint32>(1, account.ConnectTimeoutSeconds);
    const long answerSeconds = std::max<qint32>(1, account.AnswerTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, answerSeconds);
    // A transfer that moves less than 1 byte per second for answerSeconds is aborted, so a stalled
    // server cannot hold the check.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, answerSeconds);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which a program with other
    // threads needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, d->errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, d.get());
    d->cancel.attach(h);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Impl::debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, d.get());
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L); // feeds the debug function only

    d->state(11);
    QByteArray uidls;
    // UIDL runs first, then the default command on an empty path (LIST) for the sizes. Both use
    // the same handle, so libcurl can reuse the connection and log-on.
    CURLcode code = d->perform(QString(), "UIDL", false, &uidls, kMaxListingBytes);
    if (code != CURLE_OK) {
        d->failed(code);
        // A failed listing closes the handle, so IsOpen is false and Retrieve refuses to run.
        d->closeHandle();
        return false;
    }
    QByteArray sizes;
    code = d->perform(QString(), nullptr, false, &sizes, kMaxListingBytes);
    if (code != CURLE_OK) {
        d->failed(code);
        d->closeHandle();
        return false;
    }

    QHash<qint32, qint64> sizeOf;
    // Each LIST line is "<number> <size>"; a line with fewer fields, such as an empty one, is
    // skipped.
    for (const QByteArray& line : sizes.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2)
            sizeOf.insert(parts[0].toInt(), parts[1].toLongLong());
    }
    for (const QByteArray& line : uidls.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        bool ok = false;
        Pop3Entry entry;
        entry.Number = parts[0].toInt(&ok);
        // An entry needs a positive number and an id of 1 to 70 characters, the POP3 limit. "3
        // abc" with LIST line "3 1200" gives number 3, id "abc" and size 1200. A number that LIST
        // did not give gets size 0.
        if (!ok || entry.Number <= 0 || parts[1].isEmpty() || parts[1].size() > 70)
            continue;
        entry.UIDL = QString::fromLatin1(parts[1]);
        entry.Size = sizeOf.value(entry.Number, 0);
        entries.append(entry);
    }
    return true;
}

bool Pop3Session::Retrieve(qint32 number, qint64 maxBytes, QByteArray& message)
{
    message.clear();
    d->failure = Pop3Failure::None;
    d->error.clear();
    if (!d->handle)
        return d->fail(Pop3Failure::Protocol, QStringLiteral("no session is open"));
    d->state(41);
    // maxBytes bounds the message through write; past it the transfer ends and the failure is
    // TooLarge.
    const CURLcode code = d->perform(QString::number(number), nullptr, false, &message, maxBytes);
    if (code == CURLE_OK)
        return true;
    // A partial message is dropped, so message is empty whenever false is returned.
    message.clear();
    return d->failed(code);
}

bool Pop3Session::Delete(qint32 number)
{
    d->failure = Pop3Failure::None;
    d->error.clear();
    if (!d->handle)
        return d->fail(Pop3Failure::Protocol, QStringLiteral("no session is open"));
    // NOBODY tells libcurl that DELE brings no message body. failed always returns false, so any
    // error code makes this return false.
    const CURLcode code = d->perform(QString::number(number), "DELE", true, nullptr, 0);
    return code == CURLE_OK || d->failed(code);
}

void Pop3Session::Close()
{
    if (!d->handle)
        return;
    // POP3 applies deletions only when the session ends with QUIT, which the cleanup sends, so
    // messages marked by Delete leave the server here.
    d->state(251);
    d->closeHandle();
}

} // namespace orvana::pop3
