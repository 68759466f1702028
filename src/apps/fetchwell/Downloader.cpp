#include "apps/fetchwell/Downloader.h"

#include "base/common/AddressLogin.h"
#include "base/common/OutsideAddress.h"

#include "base/core/AtomicFile.h"
#include "net/clients/CurlSupport.h"
#include "net/clients/FtpListing.h"
#include "net/clients/ServerTls.h"
#include "net/clients/TlsFailure.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <optional>

namespace orvana::fetchwell {

struct FtpSession::State
{
    // Starts the session afresh for `newKey`: the connection and what was learnt of the server go.
    void reset(const QString& newKey)
    {
        curl.reset();
        transfers.reset();
        tls.reset();
        key = newKey;
    }

    QString key; // the server and login the connection belongs to
    net::CurlHandle curl;
    std::optional<net::CurlTransfers> transfers; // with the handle; they keep its connection
    std::optional<net::ServerTls> tls;
};

namespace {

struct Sink
{
    AtomicFile* file = nullptr;
    qint64 written = 0;
    qint64 maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

size_t writeToFile(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const qint64 n = qint64(size * count);
    if (sink->written + n > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;
    }
    if (!sink->file->write(data, n)) {
        sink->writeFailed = true;
        return 0;
    }
    sink->written += n;
    return size_t(n);
}

size_t collectResponse(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
    return size * count;
}

// The time a transfer has: see FetchOptions. Checked by libcurl's progress call, at least once a second
// whether bytes arrive or not.
struct Pace
{
    const std::atomic_bool* abort = nullptr;
    FetchOptions options;
    QElapsedTimer started;
    QString stopped; // why the transfer was ended for its time, once it was
};

int checkProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* pace = static_cast<Pace*>(user);
    if (pace->abort && pace->abort->load())
        return 1;
    const qint64 ms = pace->started.elapsed();
    const FetchOptions& o = pace->options;
    if (o.maxTotalS > 0 && ms > qint64(o.maxTotalS) * 1000) {
        pace->stopped = QStringLiteral("the download took longer than %1 seconds").arg(o.maxTotalS);
        return 1;
    }
    if (o.minBytesPerS > 0 && ms > qint64(o.graceS) * 1000 + qint64(received) * 1000 / o.minBytesPerS) {
        pace->stopped = QStringLiteral("the download was too slow: %1 bytes in %2 seconds (%3 bytes a second "
                                       "are wanted after the first %4 seconds)")
                            .arg(qint64(received))
                            .arg(ms / 1000)
                            .arg(o.minBytesPerS)
                            .arg(o.graceS);
        return 1;
    }
    return 0;
}

// The last-write time of an MLST answer among the server's responses ("250-..." then one line of
// facts, led by a blank, then "250 ..."); empty when there is none.
QString mlstTime(const QByteArray& responses)
{
    for (const QByteArray& raw : responses.split('\n')) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith(' ') || !line.toLower().contains("modify="))
            continue;
        WIN32_FIND_DATA entry;
        if (net::parseMlsdLine(line.mid(1), entry) && entry.ftLastWriteTime.ticks() != 0)
            return FileTimeText(entry.ftLastWriteTime);
    }
    return {};
}

QString transferError(CURLcode rc, const char* buffer, const Sink& sink, const Pace& pace,
                      const FetchOptions& options)
{
    if (rc == CURLE_ABORTED_BY_CALLBACK && !pace.stopped.isEmpty())
        return pace.stopped;
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return QStringLiteral("the file is larger than %1 bytes").arg(options.maxBytes);
    if (sink.writeFailed)
        return QStringLiteral("the destination could not be written: ") + sink.file->errorString();
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        return QStringLiteral("the download was stopped");
    const QString tls = net::tlsFailure(rc, buffer);
    return tls.isEmpty() ? net::curlFailure(rc, buffer) : tls;
}

void setCommonOptions(CURL* h, const FetchOptions& options, char* errorBuffer, Sink* sink, Pace* pace)
{
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(options.connectTimeoutS));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(options.lowSpeedTimeS));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    net::useCertificateAuthorities(h);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, pace);
}

// One download into a save file: the curl handle, the destination and the sink the body is written
// through. The file is only replaced when the whole transfer succeeded.
class FileTransfer
{
public:
    // With `kept`, the transfer goes through that handle, reset first, and `keptTransfers` (and the
    // connection they keep).
    FileTransfer(const QString& destination, qint64 maxBytes, CURL* kept = nullptr,
                 net::CurlTransfers* keptTransfers = nullptr)
        : kept_(kept), keptTransfers_(keptTransfers),
          file_(destination, downloadOptions()), sink_{&file_, 0, maxBytes, false, false}
    {
    }
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    // Makes the handle ready and opens the destination; False with `error` set when either fails.
    bool prepare(QString& error)
    {
        net::ensureCurl();
        if (kept_)
            curl_easy_reset(kept_);
        else
            curl_.reset(curl_easy_init());
        if (!handle() || !file_.open()) {
            error = QStringLiteral("the download could not be prepared");
            return false;
        }
        return true;
    }

    CURL* handle() const { return kept_ ? kept_ : curl_.get(); }
    qint64 written() const { return sink_.written; }
    // What the last transfer of `run` ended with.
    CURLcode code() const { return code_; }

    // Sets the options every download shares, runs the transfer and commits the file; False with
    // `error` set when the transfer or the commit fails (the save file then discards what was written).
    // With `tls`, a login is held to the TLS its server offered at its first login (see net::ServerTls).
    bool run(const FetchOptions& options, const std::atomic_bool* abort, QString& error,
             net::ServerTls* tls = nullptr)
    {
        CURL* h = handle();
        pace_.abort = abort;
        pace_.options = options;
        pace_.started.start();
        setCommonOptions(h, options, errorBuffer_, &sink_, &pace_);
        CURLcode rc = CURLE_OK;
        do {
            errorBuffer_[0] = '\0';
            if (tls)
                curl_easy_setopt(h, CURLOPT_USE_SSL, tls->curlLevel());
            rc = keptTransfers_ ? keptTransfers_->perform(h) : ownTransfers_.perform(h);
        } while (tls && sink_.written == 0 && tls->retryAfter(rc));
        if (tls && tls->refused(rc)) {
            error = tls->refusal();
            return false;
        }
        code_ = rc;
        if (rc != CURLE_OK) {
            error = transferError(rc, errorBuffer_, sink_, pace_, options);
            return false;
        }
        if (!file_.commit()) {
            error = QStringLiteral("the destination could not be written: ") + file_.errorString();
            return false;
        }
        return true;
    }

private:
    CURL* kept_ = nullptr;
    net::CurlTransfers* keptTransfers_ = nullptr;
    net::CurlHandle curl_;
    net::CurlTransfers ownTransfers_;
    static AtomicWriteOptions downloadOptions()
    {
        AtomicWriteOptions options;
        options.durable = false; // a download is fetched again when lost
        return options;
    }

    AtomicFile file_;
    CURLcode code_ = CURLE_OK;
    char errorBuffer_[CURL_ERROR_SIZE] = {0};
    Sink sink_;
    Pace pace_;
};

// Splits "host[:port]" (an IPv6 address in brackets when it has a port).
bool splitHostPort(const QString& text, QString& host, int& port)
{
    host = text;
    port = 21;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portText = rest.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        host = text.section(QLatin1Char(':'), 0, 0);
        portText = text.section(QLatin1Char(':'), 1);
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return false;
    }
    return net::isPlainHost(host);
}

// Where an HTTP transfer may connect: never to a link-local address, and to this computer only when
// the address asked for names it (so that no redirection or name leads a fetch there).
struct PeerRule
{
    bool loopbackAllowed = false;
    QString refused; // the address refused, once the transfer was stopped for it
};

int checkPeer(void* data, char* primaryIp, char*, int, int)
{
    auto* rule = static_cast<PeerRule*>(data);
    const QString ip = QString::fromLatin1(primaryIp ? primaryIp : "");
    if (cvGeneral::IsLinkLocalHost(ip) || (!rule->loopbackAllowed && cvGeneral::IsLoopbackHost(ip))) {
        rule->refused = ip;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

FileResult fetchHttp(const QString& address, const QString& destination, const TransferLogin& login,
                     const FetchOptions& options, const std::atomic_bool* abort)
{
    FileResult result;
    if (!address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        result.error = QStringLiteral("only http and https addresses are fetched over HTTP");
        return result;
    }
    if (net::hasLineBreak(address)) {
        result.error = QStringLiteral("the address holds a line break");
        return result;
    }
    FileTransfer transfer(destination, options.maxBytes);
    if (!transfer.prepare(result.error))
        return result;
    CURL* h = transfer.handle();
    const QByteArray url = address.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "fetchwell/" ORVANA_VERSION);
    // The login goes to the server asked only: libcurl sends it to no server a redirection leads to.
    const QByteArray userBytes = login.user.toUtf8();
    const QByteArray passwordBytes = login.password.toUtf8();
    if (!login.user.isEmpty() || !login.password.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, userBytes.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, passwordBytes.constData());
    }
    PeerRule rule;
    rule.loopbackAllowed = cvGeneral::IsLoopbackAddress(address);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, checkPeer);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &rule);
    if (!transfer.run(options, abort, result.error)) {
        if (!rule.refused.isEmpty())
            result.error =
                QStringLiteral("the server's address ") + rule.refused +
                (cvGeneral::IsLinkLocalHost(rule.refused)
                     ? QStringLiteral(" is link-local and is never fetched")
                     : QStringLiteral(" is this computer, which only an address naming it reaches"));
        return result;
    }
    result.ok = true;
    result.size = transfer.written();
    return result;
}

FileResult fetchFtp(const QString& source, const QString& destination, const TransferLogin& login,
                    const FetchOptions& options, const std::atomic_bool* abort, FtpSession* session,
                    bool wantTime)
{
    FileResult result;
    FtpSource where;
    if (!ParseFtpSource(source, where, result.error))
        return result;
    const QString user = !login.user.isEmpty()   ? login.user
                         : !where.user.isEmpty() ? where.user
                                                 : QStringLiteral("anonymous");
    const QString password = !login.user.isEmpty() ? login.password : where.password;
    if (net::hasLineBreak(user) || net::hasLineBreak(password)) {
        result.error = QStringLiteral("the login holds a line break");
        return result;
    }
    // A kept session serves the same server and login only; another one starts it afresh.
    FtpSession::State* kept = session ? &session->state() : nullptr;
    const QString sessionKey = where.host.toLower() + QLatin1Char(':') + QString::number(where.port) +
                               QLatin1Char('\n') + user + QLatin1Char('\n') + password +
                               (login.passive ? QStringLiteral("\nP") : QStringLiteral("\nA"));
    if (kept && kept->key != sessionKey)
        kept->reset(sessionKey);
    if (kept && (!kept->curl || !kept->transfers)) {
        net::ensureCurl();
        kept->curl.reset(curl_easy_init());
        kept->transfers.emplace();
    }
    FileTransfer transfer(destination, options.maxBytes, kept ? kept->curl.get() : nullptr,
                          kept ? &*kept->transfers : nullptr);
    if (!transfer.prepare(result.error))
        return result;
    CURL* h = transfer.handle();
    // The whole path escaped, '/' included: it reaches the server as one folder change and one name,
    // from the server's root, as the capture program's FTP client addresses files.
    const QByteArray url = (QStringLiteral("ftp://") + net::urlHost(where.host) + QLatin1Char(':') +
                            QString::number(where.port) + QLatin1Char('/') +
                            QString::fromLatin1(QUrl::toPercentEncoding(where.path)))
                               .toUtf8();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    // MLST gives the same last-write time as the folder listing the scans read; a server without it
    // is asked for MDTM instead (the leading '*' lets the transfer go on when MLST is refused). Neither is
    // asked when the time is known already: two round trips a file less.
    net::CurlList quote;
    if (wantTime)
        quote.append(QByteArrayLiteral("*MLST ") + where.path.toUtf8());
    QByteArray responses;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_USERNAME, userBytes.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, passwordBytes.constData());
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    if (!login.passive)
        curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(options.lowSpeedTimeS));
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, long(options.connectTimeoutS) * 1000L);
    if (wantTime) {
        curl_easy_setopt(h, CURLOPT_QUOTE, quote.get());
        curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectResponse);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &responses);
    std::optional<net::ServerTls> ownTls;
    if (kept && !kept->tls)
        kept->tls.emplace(QStringLiteral("ftp"), where.host, where.port, !password.isEmpty());
    else if (!kept)
        ownTls.emplace(QStringLiteral("ftp"), where.host, where.port, !password.isEmpty());
    net::ServerTls& tls = kept ? *kept->tls : *ownTls;
    if (!transfer.run(options, abort, result.error, &tls)) {
        // libcurl gives this code for a "550" answer to RETR alone.
        result.unavailable = transfer.code() == CURLE_REMOTE_FILE_NOT_FOUND;
        // A session that failed for anything but the file itself starts afresh at its next file: a new
        // connection that asks for TLS again.
        if (kept && !result.unavailable)
            kept->reset(QString());
        return result;
    }
    result.ok = true;
    result.size = transfer.written();
    if (!wantTime)
        return result;
    result.lastWriteTime = mlstTime(responses);
    if (result.lastWriteTime.isEmpty()) {
        curl_off_t seconds = -1;
        if (curl_easy_getinfo(h, CURLINFO_FILETIME_T, &seconds) == CURLE_OK && seconds >= 0)
            result.lastWriteTime =
                FileTimeText(FILETIME::fromDateTime(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)));
    }
    return result;
}

} // namespace

FtpSession::FtpSession() : state_(std::make_unique<State>()) {}

FtpSession::~FtpSession() = default;

bool ParseFtpSource(const QString& source, FtpSource& out, QString& error)
{
    out = FtpSource();
    error.clear();
    if (source.isEmpty() || net::hasLineBreak(source)) {
        error = QStringLiteral("no usable FTP file named");
        return false;
    }
    const bool isUrl = source.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive);
    if (!isUrl && source.contains(QLatin1String("://"))) {
        error = QStringLiteral("only ftp addresses are fetched over FTP");
        return false;
    }
    const cvGeneral::AddressLogin login = cvGeneral::SplitAddressLogin(source);
    const QString rest = isUrl ? login.address.mid(6) : source;
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash <= 0 || slash + 1 >= rest.size()) {
        error = QStringLiteral("the FTP source names no server and file");
        return false;
    }
    const QString authority = rest.left(slash);
    QString path = rest.mid(slash);
    if (isUrl) {
        out.user = login.user;
        out.password = login.password;
        const qsizetype query = path.indexOf(QLatin1Char('#'));
        if (query >= 0)
            path = path.left(query);
        path = QUrl::fromPercentEncoding(path.toUtf8());
    }
    if (!splitHostPort(authority, out.host, out.port)) {
        error = QStringLiteral("the FTP server name is not usable");
        return false;
    }
    if (path.size() < 2 || path.endsWith(QLatin1Char('/')) || net::hasLineBreak(path)) {
        error = QStringLiteral("the FTP source names no file");
        return false;
    }
    out.path = path;
    return true;
}

FileResult FetchFile(const QString& type, const QString& source, const QString& destination,
                     const TransferLogin& login, const FetchOptions& options, const std::atomic_bool* abort,
                     FtpSession* session, bool wantTime)
{
    if (type.compare(QLatin1String("HTTP"), Qt::CaseInsensitive) == 0)
        return fetchHttp(source, destination, login, options, abort);
    if (type.compare(QLatin1String("FTP"), Qt::CaseInsensitive) == 0)
        return fetchFtp(source, destination, login, options, abort, session, wantTime);
    FileResult result;
    result.error = QStringLiteral("unknown transfer type '%1'").arg(type);
    return result;
}

QString TransferHost(const FetchRequest& request)
{
    if (request.isFtp()) {
        FtpSource where;
        QString error;
        if (!ParseFtpSource(request.SourceFileName, where, error))
            return {};
        return where.host.toLower() + QLatin1Char(':') + QString::number(where.port);
    }
    const QUrl url(request.SourceFileName);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(https ? 443 : 80));
}

FetchOutcome Fetch(const FetchRequest& request, const QString& destination, const QString& linkedDestination,
                   const FetchOptions& options, const std::atomic_bool* abort, FtpSession* session)
{
    FetchOutcome outcome;
    TransferLogin login;
    login.user = request.Username;
    login.password = request.Password;
    login.passive = request.PassiveMode.trimmed() != QLatin1String("0");

    const FileResult main = FetchFile(request.Type, request.SourceFileName, destination, login, options,
                                      abort, session, request.SourceFileLastWriteTime.isEmpty());
    outcome.ok = main.ok;
    outcome.error = main.error;
    outcome.size = main.size;
    outcome.lastWriteTime = request.isFtp() ? main.lastWriteTime : QString();
    outcome.unavailable = main.unavailable;
    if (!main.ok || !request.hasLinked)
        return outcome;
    if (request.LinkedSourceFileName.isEmpty() || linkedDestination.isEmpty()) {
        outcome.linkedError = QStringLiteral("the linked file has no source or destination");
        return outcome;
    }
    const FileResult linked =
        FetchFile(request.Type, request.LinkedSourceFileName, linkedDestination, login, options, abort,
                  session, request.LinkedSourceFileLastWriteTime.isEmpty());
    outcome.linkedOk = linked.ok;
    outcome.linkedError = linked.error;
    outcome.linkedSize = linked.size;
    outcome.linkedLastWriteTime = request.isFtp() ? linked.lastWriteTime : QString();
    outcome.linkedUnavailable = linked.unavailable;
    return outcome;
}

} // namespace orvana::fetchwell
