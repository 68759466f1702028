#pragma once

#include "base/core/FileSearch.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <memory>

namespace orvana {

// Error codes an FTP operation leaves in cFTP::LastError, and the flags of its transfers, with the
// values the program has always used for them.
namespace wininet {

enum FtpErrorCode : qint32 {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_INTERNET_TIMEOUT = 12002,
    ERROR_INTERNET_EXTENDED_ERROR = 12003, // the server refused the command
    ERROR_INTERNET_INTERNAL_ERROR = 12004,
    ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
    ERROR_INTERNET_OPERATION_CANCELLED = 12017, // Disconnect, the object's end or the program's close
    ERROR_INTERNET_LOGIN_FAILURE = 12015,
    ERROR_INTERNET_CANNOT_CONNECT = 12029,
    ERROR_INTERNET_CONNECTION_ABORTED = 12030,
    ERROR_INTERNET_CONNECTION_RESET = 12031,
    ERROR_FTP_TRANSFER_IN_PROGRESS = 12110, // a call made while another one of the object waits
    ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157,
};

// Transfer types and cache flags of the FTP operations; a member combines them with a bitwise Or.
enum FtpTransferFlag : qint32 {
    FTP_TRANSFER_TYPE_UNKNOWN = 0x0,
    FTP_TRANSFER_TYPE_ASCII = 0x1,
    FTP_TRANSFER_TYPE_BINARY = 0x2,
    INTERNET_FLAG_PASSIVE = 0x08000000,
    INTERNET_FLAG_RELOAD = static_cast<qint32>(0x80000000u), // listings are never cached anyway
};

} // namespace wininet

// A small FTP client. One object holds one control connection to one server: `Connect` logs in,
// the other members work on that connection, `Disconnect` (also on destruction) closes it. The
// current remote folder is kept by the object; "/" is the server's root, and a relative name is
// taken from the current folder.
//
// No member raises an error or shows a message: a failure gives False and leaves an error code in
// `LastError` and the reason in `LastErrorText`. Only Connect, DownloadFile and Disconnect write to the
// diagnostic log, at the detail level (Connect's refusals, TLS and certificate failures and logins
// without TLS at the normal level), and never the password. A server
// that stops answering fails the operation after `TimeoutSeconds` instead of blocking the program.
//
// Every exchange with the server runs on a worker thread while the calling thread waits with its events
// running, so other sources, timers and windows go on meanwhile. A member called from such an event while
// another one waits fails with ERROR_FTP_TRANSFER_IN_PROGRESS; Disconnect and the destructor called then
// end the waiting member at once (False, ERROR_INTERNET_OPERATION_CANCELLED), as does the program's quit.
//
// Names in a listing come from the server: a listing holds only plain names of the folder listed (no
// "/", backslash, "..", control character); a caller that makes a local file name of one still checks
// it first (folders::isSafeName, folders::confinedPath).
class cFTP
{
public:
    cFTP();
    ~cFTP();
    cFTP(const cFTP&) = delete;
    cFTP& operator=(const cFTP&) = delete;

    // Seconds to wait for the connection, for each answer of the server and for a stalled transfer.
    int TimeoutSeconds = 30;
    // True: Connect logs in only over TLS, whatever the server did before (a source's FTPRequireTLS).
    bool RequireTLS = false;

    // Logs in to the server. Explicit TLS is used when the server offers it; a login with a password
    // to a server that offered TLS before, or with RequireTLS, is not sent without TLS (see
    // net::ServerTls): False with ERROR_INTERNET_SECURITY_CHANNEL_ERROR then, as for a certificate that
    // does not verify or TLS that cannot be set up; these are logged at the normal level with their
    // reason (LastErrorText). A login with a password sent without TLS is logged as such at the normal
    // level. False when the address is empty, the server cannot be reached or the login is refused.
    bool Connect(const QString& ServerAddress, qint16 Port = 21, const QString& UserName = {},
                 const QString& Password = {}, bool PassiveMode = false);

    // Lists the remote folder `Path` (a search name: a folder, or a folder and a name with the
    // wildcards '*' and '?') afresh into the object. False, with an empty listing, when not
    // connected, when the folder is missing or when it holds no entry.
    bool List(const QString& Path);
    qint32 ListCount() const;
    // A copy of one entry of the listing; an all-zero record outside it.
    WIN32_FIND_DATA Item(qint32 index) const;
    // What the server tells of the identity of one entry of the listing (its MLSD "unique" fact: the same
    // for two names of one folder or file); empty when it tells nothing.
    QByteArray itemUnique(qint32 index) const;
    // The names the last listing gave that are not plain names of its folder (net::isPlainEntryName):
    // they are left out of it.
    QStringList refusedNames() const { return refused_; }
    // The "unique" fact of a remote folder, asked with MLST on a server that knows it; empty otherwise
    // and when the server gives none.
    QByteArray folderUnique(const QString& path);

    bool DeleteFile(const QString& Filename, const QString& Path = {});
    bool DeleteDirectory(const QString& Path);
    bool CreateDirectory(const QString& Path);
    // The current remote folder into `DirectoryOut` when it fits in `BufLen` characters (with room for
    // a terminator); `BufLen` becomes its length, or the length needed when it does not fit.
    bool GetRemoteDirectory(QString& DirectoryOut, qint32& BufLen);
    bool SetRemoteDirectory(const QString& Directory);
    bool UploadFile(const QString& LocalFilePath, const QString& RemoteFilename, qint32 TransferType,
                    qint32 Caching);
    // Fetches a remote file into `LocalFilePath` (written whole or not at all). `LocalFileFlags` are
    // file attributes; read-only (1) makes the local file read-only.
    bool DownloadFile(const QString& RemoteFilename, const QVariant& LocalFilePath, bool FailIfExists,
                      qint32 LocalFileFlags, qint32 TransferType, qint32 Caching);
    // The size of a remote file (its low 32 bits).
    bool GetRemoteFileSize(const QString& RemoteFilename, qint32& FileSizeOut, qint32 TransferType,
                           qint32 Caching);
    // Closes the connection. Always False.
    bool Disconnect();

    qint32 LastError() const { return lastError_; }
    // Why the last failure happened, in words: the library's reason for a failed exchange with the server
    // (for TLS and certificate failures see net::tlsFailure), or why a login was not sent; empty when
    // LastError is 0 or nothing more is known.
    QString LastErrorText() const { return lastErrorText_; }

private:
    struct Session;
    // What outlives the object for the member that waits on a transfer: whether the object is still
    // there, and the session whose transfer runs.
    struct Flight
    {
        bool alive = true;
        std::shared_ptr<Session> session;
    };
    enum class Ran { Finished, Cancelled, Gone };

    // Runs the transfer prepared on the session's handle off this thread and gives its result (a
    // CURLcode) in `code`.
    // Cancelled (LastError set, the connection dropped) when it was cancelled meanwhile; Gone when the
    // object was destroyed meanwhile: the caller then returns at once and touches nothing of it.
    Ran perform(const std::shared_ptr<Session>& session, int& code);
    // False, with ERROR_FTP_TRANSFER_IN_PROGRESS, while a member waits on a transfer.
    bool idle();

    void setError(qint32 code, const QString& text = {});
    // Records the failure of a transfer of `session` with the CURLcode `code` (0: none).
    void failedWith(const Session& session, int code);
    bool connected() const;
    QString resolve(const QString& path) const;
    bool changeDirectory(const QString& directory);
    // Sends "<verb> <absolute path>" on its own; `responses` (when given) gets the server's answer.
    bool runCommand(const QString& verb, const QString& remotePath, QByteArray* responses = nullptr);
    bool listFolder(const QString& folder, bool mlsd, QByteArray& body, long& reply);

    std::shared_ptr<Session> session_;
    std::shared_ptr<Flight> flight_ = std::make_shared<Flight>();
    qint32 lastError_ = 0;
    QString lastErrorText_;
    QList<WIN32_FIND_DATA> listing_;
    QList<QByteArray> uniques_;
    QStringList refused_;
};

} // namespace orvana
