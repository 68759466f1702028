/*
 * Runs an FTP client over one libcurl easy handle held in a shared Session, with the caller
 * waiting while each transfer runs off-thread. Connect logs in with a FEAT command under
 * ServerTls's retry rule, learns whether the server lists with MLSD and which folder the login
 * entered, and installs the session only after that succeeds. Every later member resets the handle
 * with Session::prepare, sets its own options and calls perform. perform records the running
 * session in the shared Flight, so that Disconnect can cancel it and a waiting member can tell
 * whether the object was destroyed. Paths are resolved against the session's remembered folder,
 * and errors are kept as the wininet ERROR_ codes with libcurl's text.
 */
#include "net/clients/cFTP.h"

#include "base/common/DebugLog.h"
#include "base/core/AtomicFile.h"
#include "base/core/Clock.h"
#include "base/core/WorkerWait.h"
#include "net/clients/CurlSupport.h"
#include "net/clients/FtpListing.h"
#include "net/clients/ServerTls.h"
#include "net/clients/TlsFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

using namespace cvGeneral;

namespace orvana {
using namespace wininet;

namespace {

// A hostile server must not be able to fill the memory with an endless listing.
constexpr qsizetype kMaxListingBytes = 64 * 1024 * 1024;
// Reply text kept for one operation stops growing past this size, but appendResponse still reports
// every chunk as taken, so the operation goes on.
constexpr qsizetype kMaxResponseBytes = 256 * 1024;

// Returning 0 once the body would pass the limit makes libcurl end the transfer with a write
// error, so an oversized listing fails instead of growing.
size_t appendListing(char* data, size_t size, size_t count, void* target)
{
    auto* body = static_cast<QByteArray*>(target);
    const size_t bytes = size * count;
    if (body->size() + qsizetype(bytes) > kMaxListingBytes)
        return 0;
    body->append(data, qsizetype(bytes));
    return bytes;
}

size_t appendResponse(char* data, size_t size, size_t count, void* target)
{
    auto* text = static_cast<QByteArray*>(target);
    const size_t bytes = size * count;
    // The size is checked before the append, so the kept text can pass the limit by less than one
    // chunk. At 256 KiB minus 1 byte, a further 4 KiB chunk is still added.
    if (text->size() < kMaxResponseBytes)
        text->append(data, qsizetype(bytes));
    return bytes;
}

size_t writeToFile(char* data, size_t size, size_t count, void* target)
{
    auto* file = static_cast<AtomicFile*>(target);
    const qint64 bytes = qint64(size * count);
    // A failed write returns 0, which libcurl treats as a write error; errorCodeOf then maps it to
    // ERROR_WRITE_FAULT.
    return file->write(data, bytes) ? size_t(bytes) : 0;
}

size_t readFromFile(char* buffer, size_t size, size_t count, void* source)
{
    auto* file = static_cast<QFile*>(source);
    const qint64 got = file->read(buffer, qint64(size * count));
    // A read error aborts the upload through CURL_READFUNC_ABORT, while end of file returns 0 and
    // ends it normally.
    return got < 0 ? CURL_READFUNC_ABORT : size_t(got);
}

// The error code an FTP caller has always seen for what went wrong.
qint32 errorCodeOf(CURLcode code)
{
    // CURLE_USE_SSL_FAILED is not listed here, so it reads as ERROR_INTERNET_EXTENDED_ERROR unless
    // Connect replaces it with ServerTls's refusal.
    switch (code) {
    case CURLE_OK:
        return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_LOGIN_DENIED:
        return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WRITE_ERROR:
        return ERROR_WRITE_FAULT;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_READ_FAULT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_INTERNAL_ERROR;
    default:
        // The server answered with a refusal (missing file or folder, no permission, unknown command).
        return ERROR_INTERNET_EXTENDED_ERROR;
    }
}

bool hasWildcard(const QString& name)
{
    // Only * and ? mark a name as a search pattern.
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

} // namespace

// Held through shared_ptr, so a member waiting on a transfer keeps its session alive even if
// Disconnect or Connect drops session_ meanwhile.
struct cFTP::Session
{
    // Before the transfers and the handle: the connections close through it.
    std::shared_ptr<net::CurlCancel> cancel = std::make_shared<net::CurlCancel>();
    // The transfers of the handle, and the logged-in connection they keep between them.
    net::CurlTransfers transfers;
    net::CurlHandle curl;
    QString base; // "ftp://host:port/"
    QByteArray user;
    QByteArray password;
    // When false, prepare asks for active mode with FTPPORT "-".
    bool passive = false;
    long tlsLevel = CURLUSESSL_TRY; // what the login asks of TLS (see net::ServerTls)
    bool mlsd = true;               // the server lists with MLSD; cleared when it turns out not to
    QString directory = QStringLiteral("/");
    // The reply text of the current operation, collected by appendResponse and cleared in prepare.
    // Connect reads FEAT's answer from it and folderUnique reads MLST's.
    QByteArray responses;
    // A value of 0 or less falls back to 30 in prepare.
    int timeoutSeconds = 30;
    char errorText[CURL_ERROR_SIZE] = {}; // libcurl's reason for the last failure

    // Resets the handle for one operation on `url`; the live connection stays in `transfers`.
    void prepare(const QString& url)
    {
        CURL* h = curl.get();
        // The reset clears every option of the previous operation, such as a custom request,
        // NOBODY, upload or callbacks, while libcurl keeps its live connection. Each member
        // therefore starts from the options set below.
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, url.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        cancel->attach(h);
        if (!user.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        }
        // tlsLevel is fixed by Connect, so every later operation on the kept session asks for TLS
        // as the login did.
        curl_easy_setopt(h, CURLOPT_USE_SSL, tlsLevel);
        net::useCertificateAuthorities(h);
        // libcurl then changes folder with one CWD of the whole decoded path, which is why
        // folderUrl and fileUrl escape every slash.
        curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
        if (!passive)
            curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
        const long seconds = timeoutSeconds > 0 ? timeoutSeconds : 30;
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds);
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
        curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, seconds * 1000L);
        // With a limit of 1 byte per second kept up over the timeout, a transfer that stalls
        // completely for that many seconds is ended.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, appendResponse);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &responses);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        // Cleared last, so nothing from the previous operation is read as this one's.
        responses.clear();
        errorText[0] = '\0';
    }

    QString folderUrl(const QString& absolute) const
    {
        QString path = absolute;
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        // Every '/' is escaped too: the whole path then goes to the server in one change of folder,
        // and nothing in it is read as a URL's own structure.
        return base + QString::fromLatin1(QUrl::toPercentEncoding(path));
    }

    QString fileUrl(const QString& absolute) const
    {
        // The same escaping without the added slash, so the last part names a file: "/pub/x.txt"
        // becomes base plus %2Fpub%2Fx.txt.
        return base + QString::fromLatin1(QUrl::toPercentEncoding(absolute));
    }

    // The last FTP reply code libcurl saw, or 0 when it reports none.
    long lastReply() const
    {
        long reply = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply);
        return reply;
    }
};

cFTP::cFTP() = default;

// Disconnect cancels any transfer in flight. Marking the flight dead then tells the member that
// was waiting on it, once its wait returns, that the object is gone and none of its members may be
// touched.
cFTP::~cFTP()
{
    Disconnect();
    flight_->alive = false;
}

// Runs the prepared handle on a worker thread and sorts the outcome. Gone means the object was
// destroyed during the wait; Cancelled means the transfer was cancelled, with the error set;
// otherwise the result is Finished, with libcurl's code left in `code`.
cFTP::Ran cFTP::perform(const std::shared_ptr<Session>& session, int& code)
{
    // The local copy keeps the flight alive past this object's destruction, so alive can still be
    // read afterwards.
    const std::shared_ptr<Flight> flight = flight_;
    // Published so that idle() reports the object busy and Disconnect can cancel this very
    // transfer.
    flight->session = session;
    code = net::performOffThread(session->curl.get(), session->cancel, {}, &session->transfers);
    // Checked before any member is used, because the destructor may have run during the wait.
    if (!flight->alive)
        return Ran::Gone;
    flight->session.reset();
    if (!session->cancel->cancelled())
        return Ran::Finished;
    // Ended from outside: its connection is of no more use.
    if (session_ == session)
        session_.reset();
    setError(ERROR_INTERNET_OPERATION_CANCELLED);
    return Ran::Cancelled;
}

void cFTP::setError(qint32 code, const QString& text)
{
    lastError_ = code;
    // Code 0 clears the text, so a success never keeps an old reason.
    lastErrorText_ = code == 0 ? QString() : text;
}

void cFTP::failedWith(const Session& session, int code)
{
    // Also called with CURLE_OK by runCommand and UploadFile. tlsFailure is then empty and
    // errorCodeOf gives ERROR_SUCCESS, so setError clears both the code and the text.
    const QString tls = net::tlsFailure(code, session.errorText);
    setError(tls.isEmpty() ? errorCodeOf(CURLcode(code)) : ERROR_INTERNET_SECURITY_CHANNEL_ERROR,
             tls.isEmpty() ? net::curlFailure(code, session.errorText) : tls);
}

bool cFTP::idle()
{
    // False while another member of this object waits on a transfer, so the handle in use is not
    // reset under it.
    if (!flight_->session)
        return true;
    setError(ERROR_FTP_TRANSFER_IN_PROGRESS);
    return false;
}

bool cFTP::connected() const
{
    return session_ && session_->curl;
}

QString cFTP::resolve(const QString& path) const
{
    // A relative path is joined to the session's folder and . and .. are folded as text, with ..
    // at the root staying at the root. With folder /pub, "../a/./b" gives /a/b, and "/x/../.."
    // gives "/". Without a session, paths are taken from the root.
    const QString start = path.startsWith(QLatin1Char('/')) || !session_ ? QString() : session_->directory;
    QStringList parts;
    for (const QString& part :
         (start + QLatin1Char('/') + path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool cFTP::Connect(const QString& ServerAddress, qint16 Port, const QString& UserName,
                   const QString& Password, bool PassiveMode)
{
    WriteDebugLog(QStringLiteral("Start cFTP:Connect ") + ServerAddress, dbmMax, cvIndent);
    if (!idle()) {
        WriteDebugLog(QStringLiteral("Exit cFTP:Connect - No Session Handle"), dbmMax, cvOutdent);
        return false;
    }
    setError(0);
    if (ServerAddress.isEmpty()) {
        WriteDebugLog(QStringLiteral("Exit cFTP:Connect - No Server Address"), dbmMax, cvOutdent);
        return false;
    }

    // A connection held from an earlier call is let go rather than leaked.
    session_.reset();
    net::ensureCurl();
    // The session is built apart and moved into session_ only after a good login, so a failed
    // Connect leaves no session at all.
    auto session = std::make_shared<Session>();
    session->curl.reset(curl_easy_init());
    if (!session->curl) {
        setError(ERROR_INTERNET_INTERNAL_ERROR);
        WriteDebugLog(QStringLiteral("Exit cFTP:Connect - No Internet Handle"), dbmMax, cvOutdent);
        return false;
    }

    const QString host = ServerAddress.trimmed();
    // A line break in the user name or password could end the FTP command early, so both are
    // turned away.
    if (!net::isPlainHost(host) || net::hasLineBreak(UserName) || net::hasLineBreak(Password)) {
        // A host that is not plain reads as unresolvable; a bad user name or password reads as an
        // invalid parameter.
        setError(net::isPlainHost(host) ? ERROR_INVALID_PARAMETER : ERROR_INTERNET_NAME_NOT_RESOLVED);
        WriteDebugLog(QStringLiteral("Exit cFTP:Connect - No Session Handle"), dbmMax, cvOutdent);
        return false;
    }
    // The port's 16 bits are read unsigned, so ports above 32767 work too; 0 means the FTP port.
    const quint16 port = Port != 0 ? quint16(Port) : quint16(21);
    session->base = QStringLiteral("ftp://") + net::urlHost(host) + QLatin1Char(':') + QString::number(port) +
                    QLatin1Char('/');
    session->user = UserName.toUtf8();
    session->password = Password.toUtf8();
    session->passive = PassiveMode;
    session->timeoutSeconds = TimeoutSeconds;

    // Log in now, and ask what the server offers: an "MLST" feature means it lists with MLSD. A login
    // with a password holds the server to the TLS it offered at the first one.
    net::ServerTls tls(QStringLiteral("ftp"), host, port, !Password.isEmpty(), RequireTLS);
    net::CurlList commands;
    // The leading '*' tells libcurl to go on even when the server rejects FEAT, so a server
    // without FEAT still connects.
    commands.append("*FEAT");
    CURLcode code = CURLE_OK;
    do {
        session->tlsLevel = tls.curlLevel();
        session->prepare(session->base);
        // NOBODY on the base URL only logs in and runs the quote command; nothing is transferred.
        curl_easy_setopt(session->curl.get(), CURLOPT_NOBODY, 1L);
        curl_easy_setopt(session->curl.get(), CURLOPT_QUOTE, commands.get());
        int result = CURLE_OK;
        const Ran ran = perform(session, result);
        // A cancelled or destroyed object ends Connect at once, without a retry or any further use
        // of this object.
        if (ran != Ran::Finished) {
            WriteDebugLog(QStringLiteral("Exit cFTP:Connect - No Session Handle"), dbmMax, cvOutdent);
            return false;
        }
        code = CURLcode(result);
    } while (tls.retryAfter(code));
    if (code != CURLE_OK) {
        // failedWith sets libcurl's code and text first, and a TLS refusal then replaces both.
        failedWith(*session, code);
        // A refusal for TLS or the server's certificate is the station's to put right: said at the
        // normal level, with the library's reason (the refusal names the server itself).
        if (tls.refused(code)) {
            setError(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, tls.refusal());
            WriteDebugLog(QStringLiteral("cFTP:Connect - ") + lastErrorText_, dbmNormal);
        } else if (lastError_ == ERROR_INTERNET_SECURITY_CHANNEL_ERROR) {
            WriteDebugLog(QStringLiteral("cFTP:Connect - ") + host + QLatin1Char(':') +
                              QString::number(port) + QStringLiteral(" - ") + lastErrorText_,
                          dbmNormal);
        }
        WriteDebugLog(QStringLiteral("Exit cFTP:Connect - No Session Handle"), dbmMax, cvOutdent);
        return false;
    }
    // FEAT lists its features on lines that begin with a space, and MLSD is assumed only when such
    // a line starts with MLST, as in " MLST type*;size*;".
    session->mlsd = false;
    for (const QByteArray& line : session->responses.split('\n')) {
        if (line.startsWith(' ') && line.trimmed().toUpper().startsWith("MLST"))
            session->mlsd = true;
    }
    const char* entryPath = nullptr;
    // libcurl reports the folder the login landed in; only an absolute one replaces the default
    // "/".
    if (curl_easy_getinfo(session->curl.get(), CURLINFO_FTP_ENTRY_PATH, &entryPath) == CURLE_OK &&
        entryPath && *entryPath == '/')
        session->directory = QString::fromUtf8(entryPath);
    session_ = std::move(session);

    setError(0);
    WriteDebugLog(QStringLiteral("Finish cFTP:Connect"), dbmMax, cvOutdent);
    return true;
}

// Runs one LIST, or MLSD, of an absolute folder into body. reply gets the server's last code even
// on failure, so List can recognise an unknown MLSD. On a cancel or destruction it returns false
// and leaves reply untouched.
bool cFTP::listFolder(const QString& folder, bool mlsd, QByteArray& body, long& reply)
{
    body.clear();
    // The local copy keeps the session alive through the wait, even if session_ is dropped
    // meanwhile.
    const std::shared_ptr<Session> session = session_;
    session->prepare(session->folderUrl(folder));
    CURL* h = session->curl.get();
    // Without a custom request, libcurl sends its default LIST for a folder URL.
    if (mlsd)
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MLSD");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendListing);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    int result = CURLE_OK;
    if (perform(session, result) != Ran::Finished)
        return false;
    const CURLcode code = CURLcode(result);
    reply = session->lastReply();
    if (code != CURLE_OK) {
        failedWith(*session, code);
        return false;
    }
    return true;
}

bool cFTP::List(const QString& Path)
{
    if (!idle())
        return false;
    // Cleared before anything else can fail, so a failed List never leaves an older listing
    // readable.
    listing_.clear();
    uniques_.clear();
    refused_.clear();
    if (!connected())
        return false;
    setError(0);
    if (net::hasLineBreak(Path)) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }

    // A search name may end in a name with wildcards; the server lists the folder, the pattern filters.
    QString folder = Path;
    QString pattern;
    const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
    const QString last = Path.mid(slash + 1);
    if (hasWildcard(last)) {
        pattern = last;
        folder = Path.left(slash + 1);
    }
    const QString absolute = resolve(folder);

    QByteArray body;
    long reply = 0;
    const std::shared_ptr<Flight> flight = flight_;
    const std::shared_ptr<Session> session = session_;
    bool mlsd = session->mlsd;
    bool ok = listFolder(absolute, mlsd, body, reply);
    if (!flight->alive || session_ != session)
        return false; // destroyed or disconnected meanwhile
    // 500, 502 and 504 are the FTP replies for an unknown or unimplemented command, so only they
    // switch to LIST, and the switch holds for the rest of the session.
    if (!ok && mlsd && (reply == 500 || reply == 502 || reply == 504)) {
        // The server does not know MLSD after all: list as servers without it do from now on.
        session->mlsd = mlsd = false;
        ok = listFolder(absolute, false, body, reply);
        if (!flight->alive)
            return false;
    }
    if (!ok)
        return false;

    // A listing may be long (a hostile server's up to its limit): it is read off this thread too, with
    // the object busy meanwhile.
    net::FtpListing parsed;
    const QDateTime now = clock().now();
    // The object counts as busy while the listing is parsed off-thread, so idle() turns other
    // calls away.
    flight->session = session;
    runOnWorker(
        [&] {
            parsed = net::parseListing(body, mlsd, now);
            // "*" and "*.*" mean every entry, so no filter is built. Matching ignores case, so
            // "*.TXT" keeps a.txt.
            if (!pattern.isEmpty() && pattern != QLatin1String("*.*") && pattern != QLatin1String("*")) {
                const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                               QRegularExpression::CaseInsensitiveOption);
                net::FtpListing matching;
                matching.refused = parsed.refused;
                for (qsizetype i = 0; i < parsed.entries.size(); ++i) {
                    if (!match.match(parsed.entries.at(i).cFileName).hasMatch())
                        continue;
                    matching.entries.append(parsed.entries.at(i));
                    // uniques runs parallel to entries, index for index, so both are filtered
                    // together.
                    matching.uniques.append(parsed.uniques.at(i));
                }
                parsed = std::move(matching);
            }
        },
        {});
    if (!flight->alive)
        return false;
    flight->session.reset();
    // A cancel that arrives while the listing is being parsed still fails the call, even though
    // the listing was read in full.
    if (session->cancel->cancelled()) {
        setError(ERROR_INTERNET_OPERATION_CANCELLED);
        return false;
    }
    // As a search that has run to its end.
    setError(ERROR_NO_MORE_FILES);
    refused_ = std::move(parsed.refused);
    // An empty result returns false with ERROR_NO_MORE_FILES, like a search that found nothing.
    if (parsed.entries.isEmpty())
        return false;
    listing_ = std::move(parsed.entries);
    uniques_ = std::move(parsed.uniques);
    return true;
}

qint32 cFTP::ListCount() const
{
    return qint32(listing_.size());
}

WIN32_FIND_DATA cFTP::Item(qint32 index) const
{
    // An index out of range gives a zeroed record instead of failing.
    if (index < 0 || index >= listing_.size())
        return WIN32_FIND_DATA{};
    return listing_.at(index);
}

QByteArray cFTP::itemUnique(qint32 index) const
{
    // Empty for an index out of range.
    return index >= 0 && index < uniques_.size() ? uniques_.at(index) : QByteArray();
}

QByteArray cFTP::folderUnique(const QString& path)
{
    // Empty when busy, when not connected, or on a server without MLSD, and also when no line of
    // facts comes back.
    if (!idle() || !connected() || !session_->mlsd)
        return {};
    QByteArray responses;
    if (!runCommand(QStringLiteral("MLST"), path, &responses))
        return {};
    // "250-Listing ...", then the facts of the folder on a line of their own that begins with a blank.
    for (const QByteArray& line : responses.split('\n')) {
        if (line.startsWith(' '))
            return net::mlsdFact(line.trimmed(), "unique");
    }
    return {};
}

bool cFTP::changeDirectory(const QString& directory)
{
    // The folder's existence is tested with a NOBODY request on its URL, and only then is it
    // recorded as the session's folder. The server's own current folder is never relied on.
    if (net::hasLineBreak(directory)) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const QString absolute = resolve(directory);
    const std::shared_ptr<Session> session = session_;
    session->prepare(session->folderUrl(absolute));
    curl_easy_setopt(session->curl.get(), CURLOPT_NOBODY, 1L);
    int result = CURLE_OK;
    if (perform(session, result) != Ran::Finished)
        return false;
    const CURLcode code = CURLcode(result);
    if (code != CURLE_OK) {
        failedWith(*session, code);
        return false;
    }
    session->directory = absolute;
    setError(0);
    return true;
}

// Runs one command as a quote after login on the base URL, with no transfer. The whole reply text
// can be handed back for MLST.
bool cFTP::runCommand(const QString& verb, const QString& remotePath, QByteArray* responses)
{
    if (!connected()) {
        setError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (net::hasLineBreak(remotePath)) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The command names its file by the whole path, so the server's own current folder never matters.
    const std::shared_ptr<Session> session = session_;
    session->prepare(session->base);
    net::CurlList commands;
    // For example, DELE of "a.txt" with the session in /pub sends "DELE /pub/a.txt".
    if (!commands.append((verb + QLatin1Char(' ') + resolve(remotePath)).toUtf8())) {
        setError(ERROR_INTERNET_INTERNAL_ERROR);
        return false;
    }
    curl_easy_setopt(session->curl.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(session->curl.get(), CURLOPT_QUOTE, commands.get());
    int result = CURLE_OK;
    if (perform(session, result) != Ran::Finished)
        return false;
    const CURLcode code = CURLcode(result);
    // Called on success too, which clears the error.
    failedWith(*session, code);
    if (responses)
        *responses = session->responses;
    return code == CURLE_OK;
}

bool cFTP::SetRemoteDirectory(const QString& Directory)
{
    if (!idle() || !connected())
        return false;
    return changeDirectory(Directory);
}

bool cFTP::DeleteFile(const QString& Filename, const QString& Path)
{
    if (!idle())
        return false;
    // With a Path, the session first moves to the root, and then to Path only when Path holds a
    // slash. A Path without a slash leaves Filename resolved from the root.
    if (!Path.isEmpty()) {
        if (!SetRemoteDirectory(QStringLiteral("/")))
            return false;
        if (Path.contains(QLatin1Char('/')) && !SetRemoteDirectory(Path))
            return false;
    }
    if (Filename.isEmpty()) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return runCommand(QStringLiteral("DELE"), Filename);
}

bool cFTP::DeleteDirectory(const QString& Path)
{
    if (!idle())
        return false;
    // Moves to the root, then to the parent part of Path, and removes the last part relative to
    // it: "/a/b" moves to "/a/" and sends RMD /a/b. A trailing slash leaves no name, so the call
    // fails with ERROR_INVALID_PARAMETER after the folder has already changed.
    if (!SetRemoteDirectory(QStringLiteral("/")))
        return false;
    const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0 && !SetRemoteDirectory(Path.left(slash + 1)))
        return false;
    const QString name = Path.mid(slash + 1);
    if (name.isEmpty()) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return runCommand(QStringLiteral("RMD"), name);
}

bool cFTP::CreateDirectory(const QString& Path)
{
    if (!idle())
        return false;
    if (Path.isEmpty()) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The path is resolved against the session's folder, so a relative name is created inside it.
    return runCommand(QStringLiteral("MKD"), Path);
}

bool cFTP::GetRemoteDirectory(QString& DirectoryOut, qint32& BufLen)
{
    if (!connected()) {
        setError(ERROR_INVALID_HANDLE);
        return false;
    }
    const QString& directory = session_->directory;
    // The buffer must be longer than the text, to leave room for a terminator; otherwise BufLen
    // receives the length plus 1. A folder "/pub" needs BufLen of 5 or more, and on success BufLen
    // becomes 4.
    if (BufLen <= directory.size()) {
        BufLen = qint32(directory.size() + 1);
        setError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    DirectoryOut = directory;
    BufLen = qint32(directory.size());
    setError(0);
    return true;
}

bool cFTP::UploadFile(const QString& LocalFilePath, const QString& RemoteFilename, qint32 TransferType,
                      qint32 Caching)
{
    if (!idle() || !connected())
        return false;
    const qint32 flags = TransferType | Caching;
    // A trailing slash would name a folder instead of a file.
    if (RemoteFilename.isEmpty() || RemoteFilename.endsWith(QLatin1Char('/')) ||
        net::hasLineBreak(RemoteFilename)) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    QFile local(LocalFilePath);
    if (!QFileInfo(LocalFilePath).isFile() || !local.open(QIODevice::ReadOnly)) {
        // An existing path that is not a readable file, such as a folder, reads as access denied;
        // a missing one reads as not found.
        setError(QFileInfo::exists(LocalFilePath) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return false;
    }
    const std::shared_ptr<Session> session = session_;
    session->prepare(session->fileUrl(resolve(RemoteFilename)));
    CURL* h = session->curl.get();
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readFromFile);
    curl_easy_setopt(h, CURLOPT_READDATA, &local);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(local.size()));
    // Only the low two bits carry the transfer type. ASCII asks libcurl for a text-mode transfer;
    // any other type is binary.
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, long((flags & 0x3) == FTP_TRANSFER_TYPE_ASCII));
    int result = CURLE_OK;
    if (perform(session, result) != Ran::Finished)
        return false;
    const CURLcode code = CURLcode(result);
    failedWith(*session, code);
    return code == CURLE_OK;
}

bool cFTP::DownloadFile(const QString& RemoteFilename, const QVariant& LocalFilePath, bool FailIfExists,
                        qint32 LocalFileFlags, qint32 TransferType, qint32 Caching)
{
    WriteDebugLog(QStringLiteral("Start cFTP:DownloadFile"), dbmMax, cvIndent);
    if (!idle() || !session_) {
        WriteDebugLog(QStringLiteral("Exit cFTP:DownloadFile - No Session Handle"), dbmMax, cvOutdent);
        return false;
    }
    if (!session_->curl) {
        WriteDebugLog(QStringLiteral("Exit cFTP:DownloadFile - No Internet Handle"), dbmMax, cvOutdent);
        return false;
    }
    WriteDebugLog(QStringLiteral("SetRemoteDirectory to '/'"), dbmMax);
    // Unlike the other members, this one moves the session to the root and then to the remote
    // file's folder, so the session stays in that folder after the call.
    if (!SetRemoteDirectory(QStringLiteral("/"))) {
        WriteDebugLog(QStringLiteral("Exit cFTP:DownloadFile - Failed to set Remote Directory"), dbmMax,
                      cvOutdent);
        return false;
    }
    const qsizetype slash = RemoteFilename.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const QString folder = RemoteFilename.left(slash + 1);
        WriteDebugLog(QStringLiteral("SetRemoteDirectory to '") + folder + QLatin1Char('\''), dbmMax);
        if (!SetRemoteDirectory(folder)) {
            WriteDebugLog(QStringLiteral("Exit cFTP:DownloadFile - Failed to Set Remote Directory"), dbmMax,
                          cvOutdent);
            return false;
        }
    }
    const QString name = RemoteFilename.mid(slash + 1);
    const QString localPath = LocalFilePath.toString();
    const qint32 flags = TransferType | Caching;

    bool result = false;
    if (name.isEmpty() || localPath.isEmpty() || net::hasLineBreak(name)) {
        setError(ERROR_INVALID_PARAMETER);
    } else if (FailIfExists && QFileInfo::exists(localPath)) {
        setError(ERROR_FILE_EXISTS);
    } else {
        // The file appears only when the whole of it has arrived.
        AtomicWriteOptions options;
        options.durable = false; // a download is fetched again when lost
        AtomicFile local(localPath, options);
        if (!local.open()) {
            // A missing parent folder reads as path not found; an existing folder that cannot be
            // written reads as access denied.
            setError(QFileInfo(QFileInfo(localPath).absolutePath()).isDir() ? ERROR_ACCESS_DENIED
                                                                            : ERROR_PATH_NOT_FOUND);
        } else {
            const std::shared_ptr<Session> session = session_;
            session->prepare(session->fileUrl(resolve(name)));
            CURL* h = session->curl.get();
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeToFile);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &local);
            curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, long((flags & 0x3) == FTP_TRANSFER_TYPE_ASCII));
            int rc = CURLE_OK;
            const Ran ran = perform(session, rc);
            const CURLcode code = CURLcode(rc);
            // The object no longer exists, so only the local file and the log are touched before
            // returning.
            if (ran == Ran::Gone) {
                local.cancel();
                WriteDebugLog(QStringLiteral("FTPGetFile Result: False"), dbmMax);
                WriteDebugLog(QStringLiteral("Finish cFTP:DownloadFile"), dbmMax, cvOutdent);
                return false;
            }
            if (ran == Ran::Cancelled) {
                local.cancel(); // LastError says why
            } else if (code != CURLE_OK) {
                local.cancel();
                failedWith(*session, code);
            } else if (!local.commit()) {
                setError(ERROR_WRITE_FAULT);
            } else {
                result = true;
                // Only the read-only attribute is applied, by removing every write permission once
                // the file is in place.
                if (LocalFileFlags & FILE_ATTRIBUTE_READONLY) {
                    QFile::setPermissions(localPath, QFile::permissions(localPath) &
                                                         ~(QFile::WriteOwner | QFile::WriteUser |
                                                           QFile::WriteGroup | QFile::WriteOther));
                }
            }
        }
    }
    WriteDebugLog(QStringLiteral("FTPGetFile Result: ") +
                      (result ? QStringLiteral("True") : QStringLiteral("False")),
                  dbmMax);
    // Each failure path has already set its own error, so only a success clears it here.
    if (result)
        setError(0);
    WriteDebugLog(QStringLiteral("Finish cFTP:DownloadFile"), dbmMax, cvOutdent);
    return result;
}

bool cFTP::GetRemoteFileSize(const QString& RemoteFilename, qint32& FileSizeOut, qint32 TransferType,
                             qint32 Caching)
{
    if (!idle() || !connected())
        return false;
    const qint32 flags = TransferType | Caching;
    if (RemoteFilename.isEmpty() || net::hasLineBreak(RemoteFilename)) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::shared_ptr<Session> session = session_;
    session->prepare(session->fileUrl(resolve(RemoteFilename)));
    CURL* h = session->curl.get();
    // NOBODY on a file URL makes libcurl ask for the size without downloading the file, and a size
    // of -1 means the server gave none.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, long((flags & 0x3) == FTP_TRANSFER_TYPE_ASCII));
    int result = CURLE_OK;
    if (perform(session, result) != Ran::Finished)
        return false;
    const CURLcode code = CURLcode(result);
    curl_off_t size = -1;
    if (code != CURLE_OK) {
        failedWith(*session, code);
        return false;
    }
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0) {
        setError(ERROR_INTERNET_EXTENDED_ERROR);
        return false;
    }
    // Only the low 32 bits are kept, read as signed: 3,000,000,000 bytes gives -1,294,967,296, and
    // 5,368,709,120 bytes gives 1,073,741,824.
    FileSizeOut = static_cast<qint32>(static_cast<quint32>(quint64(size) & 0xFFFFFFFFu));
    setError(0);
    return true;
}

bool cFTP::Disconnect()
{
    // Cancels a transfer that another member is waiting on, so that member sees Cancelled, then
    // drops the session. The call returns false in every case.
    WriteDebugLog(QStringLiteral("Start cFTP:Disconnect"), dbmMax, cvIndent);
    // A member waiting on a transfer ends at once.
    if (flight_->session)
        flight_->session->cancel->cancel();
    session_.reset();
    setError(0);
    WriteDebugLog(QStringLiteral("Finish cFTP:Disconnect"), dbmMax, cvOutdent);
    return false;
}

} // namespace orvana
