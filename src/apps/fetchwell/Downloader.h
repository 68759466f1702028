#pragma once

#include "apps/fetchwell/FetchRequest.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

// Fetching files through libcurl: web addresses over HTTP and HTTPS, files on FTP servers over FTP
// (with TLS when the server offers it; a login with a password to a server that offered TLS at its first
// login is not sent without it, see net::ServerTls). Safe to call from a worker thread; it logs nothing
// itself.
namespace orvana::fetchwell {

// Limits of one transfer. A server that does not answer within the connect time, or sends nothing for
// the low-speed time, fails the transfer; so does a file larger than `maxBytes`. However it trickles, a
// transfer has `graceS` seconds and one more second for every `minBytesPerS` bytes it received (it must
// keep up that rate on average once the grace is over, so a large file has the time its size needs), and
// never more than `maxTotalS` seconds in all. 0 turns the rate or the ceiling off.
struct FetchOptions
{
    int connectTimeoutS = 30;
    int lowSpeedTimeS = 30;
    qint64 maxBytes = qint64(1) << 30; // 1 GiB
    long maxRedirects = 5;
    int graceS = 30;
    qint64 minBytesPerS = 1024;
    int maxTotalS = 15 * 60;
};

// The login of a transfer. FTP: an empty user name means the address's own, else "anonymous". HTTP: a
// user name or password is sent to the server asked (basic or digest, as it asks), never to a server a
// redirection leads to.
struct TransferLogin
{
    QString user;
    QString password;
    bool passive = true;
};

// The FTP connection of one server and login, kept from one transfer to the next: libcurl keeps the
// logged-in connection with the session's handle (see net::CurlTransfers), and what the server offers of TLS
// is remembered (see net::ServerTls), so that the files of a pass go over one session, a few round trips
// each, and a server that does not offer TLS is not asked for it again before each file. Used by one transfer
// at a time.
class FtpSession
{
public:
    FtpSession();
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// The result of fetching one file.
struct FileResult
{
    bool ok = false;
    QString error;
    qint64 size = 0;
    QString lastWriteTime; // FTP only: "high$low" of the remote file, empty when the server gave none
    // FTP only: the server answered the file's retrieval with "550" (file unavailable: a folder, a file
    // that is not there or may not be read), an answer about the file itself rather than the connection.
    bool unavailable = false;
};

// An FTP source as requests name it: "ftp://[user[:password]@]host[:port]/path" (the path
// percent-decoded) or "host[:port]/path" (the path as it stands). False, with `error`, for anything
// else: no host, a host that is not a plain name or address, a bad port, no path, line breaks.
struct FtpSource
{
    QString host;
    int port = 21;
    QString path; // absolute, beginning with "/"
    QString user;
    QString password;
};
bool ParseFtpSource(const QString& source, FtpSource& out, QString& error);

// Fetches `source` ("HTTP": an http or https address; "FTP": see ParseFtpSource) into `destination`,
// which is written whole or not at all (a temporary file beside it, then renamed). HTTP answers of 400
// and above, redirections to other schemes, certificates that do not verify and any other scheme fail;
// `error` then says why, with the library's reason (a TLS or certificate failure as net::tlsFailure).
// `abort`, when set by another thread, ends a transfer early.
// An FTP transfer goes over `session` when one is given (the connection it holds when it is of the same
// server and login, else a new one that it keeps); without one, over a connection of its own. Without
// `wantTime` (the caller knows the file's time from its listing) the FTP server is not asked for it.
FileResult FetchFile(const QString& type, const QString& source, const QString& destination,
                     const TransferLogin& login, const FetchOptions& options,
                     const std::atomic_bool* abort = nullptr, FtpSession* session = nullptr,
                     bool wantTime = true);

// The server a request fetches from, as "host:port" in lower case (the scheme's port when the address
// names none); empty when the address cannot be read. Transfers of one server wait for one another.
QString TransferHost(const FetchRequest& request);

// Runs a whole request whose destinations were checked: the main file, then, only when it arrived,
// the linked file (FTP files over `session`, when given).
FetchOutcome Fetch(const FetchRequest& request, const QString& destination, const QString& linkedDestination,
                   const FetchOptions& options, const std::atomic_bool* abort = nullptr,
                   FtpSession* session = nullptr);

} // namespace orvana::fetchwell
