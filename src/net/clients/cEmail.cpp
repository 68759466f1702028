/*
 * Sends an EmailMessage over SMTP through libcurl, and reads or writes it as an Internet message
 * file. SendEmail first checks the object and, unless silent, asks about a server whose last send
 * never finished, using a registry marker it writes before the transfer and deletes afterwards. It
 * then builds the smtp URL, the envelope and the message bytes, and runs the transfer off-thread
 * in a loop driven by net::ServerTls until no plain retry is due. The failure text is chosen in a
 * fixed order: program stop, TLS refusal, TLS or certificate failure, then libcurl's reason.
 */
#include "net/clients/cEmail.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "base/core/AtomicFile.h"
#include "base/core/Clock.h"
#include "base/core/FileSystemServices.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "net/clients/CurlSupport.h"
#include "net/clients/EmailMime.h"
#include "net/clients/ServerTls.h"
#include "net/clients/TlsFailure.h"

#include <QFile>
#include <QSysInfo>

namespace orvana {
namespace {

// The marker lives under the current user, so each user keeps a separate record of an unfinished
// send.
const QString kMarkerKey = QStringLiteral("SOFTWARE\\Corvane\\Utils");
const QString kMarkerName = QStringLiteral("SendingToSMTPServer");

// Errors of the mail transport, numbered as errors of a component are (vbObjectError plus its own code).
constexpr qint32 kTransportErrorBase = qint32(0x80040000u);
// Passed to ReportError where a libcurl allocation fails: the handle, or an entry of the recipient
// list.
constexpr qint32 kOutOfMemory = 7;

// The message bytes and how many of them libcurl has already read. sent is reset before each
// attempt, so a retry sends the message from its start.
struct Upload
{
    QByteArray bytes;
    qsizetype sent = 0;
};

// libcurl's read callback copies at most size*count bytes from where the last call stopped, and
// the 0 returned once every byte has gone ends the upload. For example, 10000 bytes read through a
// 4096-byte buffer arrive as 4096, 4096 and 1808, then 0.
size_t readMessage(char* buffer, size_t size, size_t count, void* source)
{
    auto* upload = static_cast<Upload*>(source);
    const qsizetype chunk = std::min<qsizetype>(qsizetype(size * count), upload->bytes.size() - upload->sent);
    memcpy(buffer, upload->bytes.constData() + upload->sent, size_t(chunk));
    upload->sent += chunk;
    return size_t(chunk);
}

// The name this computer gives in its greeting to the server.
QString greetingName()
{
    const QString name = QSysInfo::machineHostName();
    // A name that is not a plain host name, or that holds a colon, is replaced by "localhost". The
    // same name goes into both the greeting URL and the built message.
    return net::isPlainHost(name) && !name.contains(QLatin1Char(':')) ? name : QStringLiteral("localhost");
}

} // namespace

// message_ is created here and replaced only by LoadFromFile, so Message() has an object to return
// from construction on.
cEmail::cEmail() : message_(std::make_unique<EmailMessage>()) {}

cEmail::~cEmail() = default;

bool cEmail::SendEmail(QString& ReturnFailReason, bool SilentMode)
{
    if (!message_) {
        ReturnFailReason = QStringLiteral("Email not initialised correctly.");
        return false;
    }
    if (MailServer.isEmpty()) {
        ReturnFailReason = QStringLiteral("Mail Server not configured.");
        return false;
    }
    const EmailMessage& message = *message_;
    // A message needs a sender, a recipient and at least one of text, HTML or subject. A message
    // with only a subject passes.
    if (message.From.isEmpty() || message.To.isEmpty() ||
        (message.TextBody.isEmpty() && message.HTMLBody.isEmpty() && message.Subject.isEmpty())) {
        ReturnFailReason = QStringLiteral("Email not configured correctly.");
        return false;
    }

    RegistryServices& registry = RegistryServices::instance();
    if (!SilentMode) {
        const QString marker =
            registry.ReadRegistryString(HKEY_CURRENT_USER, kMarkerKey, kMarkerName, QString());
        // Case is ignored, so a marker written for "MAIL.host" still matches "mail.host".
        if (marker.compare(MailServer, Qt::CaseInsensitive) == 0) {
            const QString question =
                QStringLiteral("The last time an email was being sent via the mail server '") + MailServer +
                QStringLiteral("', it was not successfully sent.") + QStringLiteral("\n\n") +
                QStringLiteral("Are you sure you want to try and use this server again?");
            // No is the default button, so pressing Enter declines the server.
            if (MsgBox(question, vbQuestion | vbYesNo | vbDefaultButton2) != vbYes) {
                ReturnFailReason =
                    QStringLiteral("User decided not to use the previously failed mail server '") +
                    MailServer + QLatin1Char('\'');
                return false;
            }
        }
    }

    // The transport and its settings.
    net::ensureCurl();
    // Before the handle: the handle's connection closes through it.
    const auto cancel = std::make_shared<net::CurlCancel>();
    net::CurlHandle curl(curl_easy_init());
    if (!curl) {
        ReturnFailReason = cvGeneral::ReportError(
            QStringLiteral("sending an email whilst creating a 'CDO Configuration Object'"), kOutOfMemory,
            true);
        return false;
    }
    CURL* h = curl.get();
    const QString host = MailServer.trimmed();
    // A host that is not plain is turned away before any connection is made, reported with
    // libcurl's own text for a host it cannot resolve.
    if (!net::isPlainHost(host)) {
        ReturnFailReason = QString::fromUtf8(curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST));
        return false;
    }
    // The cast reads the 16 bits unsigned, so a stored -1 becomes port 65535; 0 falls back to 25.
    const quint16 port = ServerPort != 0 ? quint16(ServerPort) : quint16(25);
    const QString url = QStringLiteral("smtp://") + net::urlHost(host) + QLatin1Char(':') +
                        QString::number(port) + QLatin1Char('/') + greetingName();
    const CURLcode urlCode = curl_easy_setopt(h, CURLOPT_URL, url.toUtf8().constData());
    if (urlCode != CURLE_OK) {
        ReturnFailReason = cvGeneral::ReportError(
            QStringLiteral("sending an email whilst creating a 'CDO Field Object'"),
            kTransportErrorBase + urlCode, true, QString::fromUtf8(curl_easy_strerror(urlCode)));
        return false;
    }

    // The envelope sender is the first address of Sender, or of From when Sender yields none.
    // Every address in To becomes a recipient.
    QStringList senders = net::mailboxAddresses(message.Sender);
    if (senders.isEmpty())
        senders = net::mailboxAddresses(message.From);
    const QStringList recipients = net::mailboxAddresses(message.To);
    if (senders.isEmpty()) {
        ReturnFailReason =
            QStringLiteral("At least one of the From or Sender fields is required, and neither was found.");
        return false;
    }
    if (recipients.isEmpty()) {
        ReturnFailReason = QStringLiteral("At least one recipient is required, but none were found.");
        return false;
    }
    net::CurlList rcpt;
    for (const QString& to : recipients) {
        // Each recipient is wrapped in angle brackets for RCPT TO, and a failed append is reported
        // as out of memory.
        if (!rcpt.append((QLatin1Char('<') + to + QLatin1Char('>')).toUtf8())) {
            ReturnFailReason = cvGeneral::ReportError(
                QStringLiteral("sending an email whilst creating a 'CDO Field Object'"), kOutOfMemory, true);
            return false;
        }
    }
    const QByteArray from = (QLatin1Char('<') + senders.first() + QLatin1Char('>')).toUtf8();
    const QByteArray user = UserName.toUtf8();
    const QByteArray password = Password.toUtf8();
    // The whole message is built once, stamped with the current clock, before any attempt, so a
    // retry sends the very same bytes.
    Upload upload{net::buildMessage(message, clock().now(), greetingName())};

    // A zero or negative timeout falls back to 15 seconds. The limit for the whole send is four
    // times the timeout, so 15 gives 60 seconds.
    const long seconds = SendTimeout > 0 ? SendTimeout : 15;
    // Needed because the transfer runs on a worker thread: with it, libcurl uses no signals for
    // its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    net::useCertificateAuthorities(h);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, seconds * 4);
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    // Credentials are set only when there is a user name. The same test makes ServerTls treat the
    // connection as one that sends a password.
    if (!UserName.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.bytes.size()));
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    // The conversation runs on a worker while this thread's events go on; a quit of the program ends it.
    cancel->attach(h);

    // The marker stays only if the process ends while the server has the message.
    registry.WriteRegistryString(HKEY_CURRENT_USER, kMarkerKey, kMarkerName, MailServer);
    prompts().setMousePointer(vbHourglass);
    // A login holds the server to the TLS it offered at the first one (see net::ServerTls).
    net::ServerTls tls(QStringLiteral("smtp"), host, port, !UserName.isEmpty());
    CURLcode code = CURLE_OK;
    // Each pass rewinds the upload, clears the error text and sets the TLS level afresh, so
    // nothing left from the refused TLS attempt describes the plain retry.
    do {
        upload.sent = 0;
        errorText[0] = '\0';
        curl_easy_setopt(h, CURLOPT_USE_SSL, tls.curlLevel());
        code = net::performOffThread(h, cancel);
    } while (tls.retryAfter(code));
    const bool sent = code == CURLE_OK;
    // A cancelled transfer is reported as the program's stop even if the error buffer holds text.
    if (!sent && cancel->cancelled()) {
        // Ended by the program's stop, not by the server: whatever curl read into it says nothing.
        ReturnFailReason = QStringLiteral("The program's stop ended the sending of the message");
    } else if (tls.refused(code)) {
        ReturnFailReason = tls.refusal();
        cvGeneral::WriteDebugLog(QStringLiteral("cEmail:SendEmail - ") + ReturnFailReason,
                                 cvGeneral::dbmNormal);
    } else if (const QString tlsFailure = net::tlsFailure(code, errorText); !tlsFailure.isEmpty()) {
        // The station's to put right: said at the normal level, with the library's reason.
        ReturnFailReason = QStringLiteral("The mail server ") + host + QLatin1Char(':') +
                           QString::number(port) + QStringLiteral(" - ") + tlsFailure;
        cvGeneral::WriteDebugLog(QStringLiteral("cEmail:SendEmail - ") + ReturnFailReason,
                                 cvGeneral::dbmNormal);
    } else if (!sent) {
        // Any other failure gives libcurl's reason; a success leaves ReturnFailReason as the
        // caller passed it.
        ReturnFailReason = net::curlFailure(code, errorText);
    }
    // Every path that reached the transfer passes here, so the pointer is restored and the marker
    // removed whether or not the server took the message.
    prompts().setMousePointer(vbDefault);
    registry.DeleteRegistryValue(HKEY_CURRENT_USER, kMarkerKey, kMarkerName);
    return sent;
}

bool cEmail::LoadFromFile(const QString& Filename)
{
    // This check returns before message_ is replaced, so a file of length zero or less leaves the
    // current message in place.
    if (FileSystemServices::instance().GetFileLength(Filename) <= 0)
        return false;
    // From here on a failed open or parse leaves a new, empty message. The parsed result is copied
    // in only once parsing succeeds.
    message_ = std::make_unique<EmailMessage>();
    QFile file(Filename);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    EmailMessage loaded;
    if (!net::parseMessage(file.readAll(), loaded))
        return false;
    *message_ = loaded;
    return true;
}

// The bytes are rebuilt with the current clock and the greeting name, so two saves of one message
// can differ.
bool cEmail::SaveToFile(const QString& Filename)
{
    if (!message_ || Filename.isEmpty())
        return false;
    const FileSystemServices& fs = FileSystemServices::instance();
    const QString folder = fs.GetFolder(Filename);
    // A bare file name has an empty folder, so nothing needs to be created.
    if (!folder.isEmpty() && !fs.CreateFolder(folder))
        return false;
    return writeFileAtomically(Filename, net::buildMessage(*message_, clock().now(), greetingName()));
}

} // namespace orvana
