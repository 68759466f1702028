/*
 * Sends a package file to the support service as one HTTPS POST with libcurl and turns the result
 * into an UploadOutcome. readBody streams the body from the file, keepAnswer keeps the service's
 * answer, and noteProgress records the percent sent; all three share one Transfer. The calling
 * thread reports that percent to the caller's progress function, and a false answer from it stops
 * the transfer. Stop, connection failure, read failure, other libcurl errors and the HTTP status
 * are checked in that order.
 */
#include "services/supportfile/SupportUpload.h"

#include "net/clients/CurlSupport.h"
#include "net/clients/ServerTls.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>

namespace orvana::supportfile {

namespace {

// What the transfer's thread and the waiting thread share. The worker writes the percent sent and
// reads the cancel; the waiting thread reports the percent and asks for the stop.
struct Transfer
{
    // The open package file, read only by readBody.
    QFile* file = nullptr;
    net::CurlCancel* cancel = nullptr;
    // Atomic because it is written during the transfer and read by the waiting thread.
    std::atomic<int> percent{0};
    bool stopped = false; // the waiting thread's own
    // Set by readBody, so that a read error is reported as such rather than as libcurl's abort
    // code.
    bool readFailed = false;
    // The start of the service's answer, at most 64 KiB.
    QByteArray answer;
};

size_t readBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const qint64 n = t->file->read(buffer, qint64(size * count));
    if (n < 0) {
        t->readFailed = true;
        // Tells libcurl to end the transfer with an abort error.
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

size_t keepAnswer(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Only the first 64 KiB are kept, but the full count is returned, because returning less would
    // make libcurl fail the transfer.
    if (t->answer.size() < 64 * 1024)
        t->answer.append(data, qsizetype(qMin<size_t>(n, size_t(64 * 1024 - t->answer.size()))));
    return n;
}

int noteProgress(void* user, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow)
{
    auto* t = static_cast<Transfer*>(user);
    // For example, 5 MiB sent of 20 MiB gives 25. Until the total is known, the percent is 0.
    t->percent.store(upTotal > 0 ? int(upNow * 100 / upTotal) : 0);
    // Its result decides whether libcurl goes on: non-zero aborts the transfer.
    return net::CurlCancel::progress(t->cancel, 0, 0, 0, 0);
}

// A header value made safe to send: percent-encoded, so that no line break or other control
// character reaches the request.
QByteArray headerValue(const QString& text)
{
    // The text is trimmed, then every byte except letters, digits, -._~ and the listed characters
    // is encoded: "Jo Doe <jo@x>" becomes "Jo Doe %3Cjo@x%3E", and a line break becomes %0A.
    return QUrl::toPercentEncoding(text.trimmed(), " @.+[]");
}

} // namespace

UploadOutcome uploadPackage(const UploadRequest& request, const std::function<bool(float)>& progress)
{
    UploadOutcome outcome;
    QFile file(request.packagePath);
    // Opened first, so a missing package fails before libcurl is touched.
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.error = QStringLiteral("the Support File could not be read");
        return outcome;
    }
    net::ensureCurl();
    // Before the handle: the handle's connection closes through it.
    const auto cancel = std::make_shared<net::CurlCancel>();
    net::CurlHandle curl(curl_easy_init());
    if (!curl) {
        outcome.error = QStringLiteral("the upload could not be prepared");
        return outcome;
    }
    CURL* h = curl.get();
    cancel->attach(h, false);
    Transfer transfer;
    transfer.file = &file;
    transfer.cancel = cancel.get();

    net::CurlList headers;
    const QString fileName = QFileInfo(request.packagePath).fileName();
    // The empty "Expect:" header stops libcurl from waiting for a 100 Continue before it sends the
    // body.
    if (!headers.append("Content-Type: application/zip") ||
        !headers.append("Content-Disposition: attachment; filename=\"" + headerValue(fileName) + '"') ||
        !headers.append("X-Product: " + headerValue(request.product)) ||
        !headers.append("X-Support-ID: " + headerValue(request.supportId)) ||
        !headers.append("X-Sender-Email: " + headerValue(request.senderEmail)) ||
        !headers.append("X-Sender-Name: " + headerValue(request.senderName)) || !headers.append("Expect:")) {
        outcome.error = QStringLiteral("the upload could not be prepared");
        return outcome;
    }

    // libcurl fills this with a detailed message, which is preferred over curl_easy_strerror when
    // not empty.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const QByteArray address = request.address.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTPS));
#endif
    // Redirects are not followed, so with the protocol limit above, the package goes only to the
    // given https address.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // No signals are used, because the transfer runs on another thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // The transfer gives up when less than 1 byte per second moves for 60 seconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    net::useCertificateAuthorities(h);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body length is fixed from the file size up front, and readBody then streams that many
    // bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(file.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepAnswer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, noteProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    // The transfer runs on a worker; this thread reports its progress before it starts, every tenth of a
    // second while it runs (so that a Stop is seen) and once more at its end, and lets its events run in
    // between.
    int reported = 0;
    // Returns false once the caller asks to stop, and records that in transfer.stopped.
    const auto report = [&transfer, &progress, &reported] {
        reported = transfer.percent.load();
        if (!progress || progress(float(reported)))
            return true;
        transfer.stopped = true;
        return false;
    };
    // If the first report already stops, nothing is sent and the code counts as aborted.
    const CURLcode rc = report() ? net::performOffThread(h, cancel, report) : CURLE_ABORTED_BY_CALLBACK;
    if (!transfer.stopped && !cancel->cancelled() && transfer.percent.load() != reported)
        report(); // the transfer has ended: a Stop now changes nothing
    // A Stop wins over every error, so a stopped upload is never reported as failed.
    if (transfer.stopped || cancel->cancelled()) {
        outcome.kind = UploadOutcome::Stopped;
        return outcome;
    }
    if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
        rc == CURLE_COULDNT_CONNECT) {
        outcome.kind = UploadOutcome::NoConnection;
        outcome.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        return outcome;
    }
    // Checked before the generic case, because the aborted read itself yields a libcurl error
    // code.
    if (transfer.readFailed) {
        outcome.error = QStringLiteral("the Support File could not be read");
        return outcome;
    }
    if (rc != CURLE_OK) {
        outcome.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        return outcome;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Any 2xx is success, and 403 and 422 have their own kinds. Every other status is an error
    // that names it.
    if (status >= 200 && status < 300)
        outcome.kind = UploadOutcome::Uploaded;
    else if (status == 403)
        outcome.kind = UploadOutcome::Blocked;
    else if (status == 422)
        outcome.kind = UploadOutcome::InvalidEmail;
    else
        outcome.error = QStringLiteral("the support service answered with status ") + QString::number(status);
    return outcome;
}

} // namespace orvana::supportfile
