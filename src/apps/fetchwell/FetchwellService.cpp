/*
 * Runs the download helper behind its message window. A copy-data text is parsed and its
 * destinations are checked against the capture Temp folders; an accepted request waits in pending_
 * until startNext hands it to the thread pool, with at most one job per server. finished then runs
 * back on the service's thread: it queues the reply, frees the server, restarts that server's FTP
 * session idle clock and starts the next job. Replies are always sent later from the event loop by
 * sendReplies. RunProgram reads the command line, builds the service and runs the event loop until
 * quit.
 */
#include "apps/fetchwell/FetchwellService.h"

#include "base/common/DebugLog.h"
#include "base/common/Parameters.h"
#include "base/core/CommandLine.h"
#include "base/core/GeneralServices.h"
#include "base/core/TerminationSignal.h"
#include "net/messages/Messages.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <csignal>

#include <curl/curl.h>

namespace orvana::fetchwell {

using cvGeneral::WriteDebugLog;

FetchwellService::FetchwellService(const FetchOptions& options, QObject* parent)
    : QObject(parent), options_(options), window_(QString::fromLatin1(kWindowTitle))
{
    curl_global_init(CURL_GLOBAL_DEFAULT); // before the worker thread uses libcurl
    window_.onCopyData = [this](qintptr wParam, const COPYDATASTRUCT& data) -> qint32 {
        // Only the two text kinds of copy-data are read; any other kind, like a text that is not a
        // request, gets 0.
        if (data.dwData != cvGeneral::cdtTextWithNul && data.dwData != cvGeneral::cdtAnsiText)
            return 0;
        return takeRequest(wParam, cvGeneral::ReadCopyDataText(data));
    };
    workers_.setMaxThreadCount(kMaxParallel);
    workers_.setObjectName(QStringLiteral("fetchwell downloads"));
    // Checking at a third of the idle limit closes a session between 30 and 40 s after its last
    // transfer (30000 / 3 = 10000 ms between checks).
    sessionTimer_.setInterval(kSessionIdleMs / 3);
    connect(&sessionTimer_, &QTimer::timeout, this, &FetchwellService::closeIdleSessions);
}

FetchwellService::~FetchwellService()
{
    // Running Fetch calls read this flag through the pointer they were given, so they can stop
    // early; waitForDone keeps the service alive while any worker still uses it.
    aborting_ = true;
    workers_.waitForDone();
}

qint32 FetchwellService::takeRequest(qintptr wParam, const QString& text)
{
    WriteDebugLog(QStringLiteral("Request from window ") + QString::number(wParam) + QStringLiteral(": ") +
                  MaskPassword(text));
    Job job;
    job.replyTo = wParam;
    // Parsing comes first, so a text that is no request is logged as such; neither case is
    // answered.
    if (!ParseRequest(text, job.request)) {
        WriteDebugLog(QStringLiteral("Ignored: not a download request"));
        return 0;
    }
    // Without a positive window handle no reply could ever be delivered, so nothing is fetched.
    if (wParam <= 0) {
        WriteDebugLog(QStringLiteral("Ignored: no window to answer"));
        return 0;
    }
    const QStringList allowed = CaptureTempFolders();
    QString reason;
    job.destination = CheckDestination(job.request.DestinationFileName, allowed, reason);
    if (!job.destination.isEmpty() && job.request.hasLinked) {
        QString linkedReason;
        job.linkedDestination =
            CheckDestination(job.request.LinkedDestinationFileName, allowed, linkedReason);
        // A refused linked destination, or one equal to the main destination, refuses the whole
        // request: clearing destination sends it down the refusal branch, e.g. with the reason
        // "linked file: the same destination as the file".
        if (job.linkedDestination.isEmpty() || job.linkedDestination == job.destination) {
            job.destination.clear();
            reason =
                QStringLiteral("linked file: ") +
                (linkedReason.isEmpty() ? QStringLiteral("the same destination as the file") : linkedReason);
        }
    }
    if (job.destination.isEmpty()) {
        WriteDebugLog(QStringLiteral("Refused: ") + reason);
        FetchOutcome refused;
        refused.error = QStringLiteral("refused: ") + reason;
        // The refusal is still answered with a failure reply, while the message itself returns 0.
        queueReply(wParam, BuildReply(job.request, refused));
        return 0;
    }
    // Only accepted requests are counted; a request naming no server gets a key of its own such as
    // "#7", so it never waits behind another.
    ++jobs_;
    job.host = TransferHost(job.request);
    if (job.host.isEmpty())
        job.host = QStringLiteral("#") + QString::number(jobs_); // fails on its own, holds up nothing
    pending_.append(job);
    startNext();
    return 1;
}

void FetchwellService::startNext()
{
    // The oldest request of each server that has no download running, while a worker is free.
    for (qsizetype i = 0; i < pending_.size() && busyHosts_.size() < kMaxParallel;) {
        if (busyHosts_.contains(pending_.at(i).host)) {
            ++i;
            continue;
        }
        const Job job = pending_.takeAt(i);
        busyHosts_.insert(job.host);
        WriteDebugLog(QStringLiteral("Fetching ") + job.request.Type + QLatin1Char(' ') +
                      job.request.SourceFileName + QStringLiteral(" to ") + job.destination);
        // Copies go into the worker's lambda, so the worker reads nothing of the service but the
        // abort flag.
        const FetchOptions options = options_;
        const std::atomic_bool* abort = &aborting_;
        FetchwellService* service = this; // outlives the worker's call: the destructor waits for it
        // One download of a server runs at a time: its session serves that one alone meanwhile.
        std::shared_ptr<FtpSession> session;
        if (job.request.isFtp()) {
            // operator[] creates the server's entry on first use; the shared pointer keeps the
            // session alive for the worker.
            KeptSession& kept = sessions_[job.host];
            if (!kept.session)
                kept.session = std::make_shared<FtpSession>();
            session = kept.session;
        }
        workers_.start([service, job, options, abort, session]() {
            const FetchOutcome outcome =
                Fetch(job.request, job.destination, job.linkedDestination, options, abort, session.get());
            // Delivered on the service's thread; dropped by Qt when the service is gone by then.
            QMetaObject::invokeMethod(
                service, [service, job, outcome]() { service->finished(job, outcome); },
                Qt::QueuedConnection);
        });
    }
}

void FetchwellService::finished(const Job& job, const FetchOutcome& outcome)
{
    if (outcome.ok)
        WriteDebugLog(QStringLiteral("Fetched ") + QString::number(outcome.size) +
                      QStringLiteral(" bytes of ") + job.request.SourceFileName);
    else
        WriteDebugLog(QStringLiteral("Failed to fetch ") + job.request.SourceFileName + QStringLiteral(": ") +
                      outcome.error);
    // A linked file's failure is logged only when the main file arrived.
    if (outcome.ok && job.request.hasLinked && !outcome.linkedOk)
        WriteDebugLog(QStringLiteral("Failed to fetch linked file ") + job.request.LinkedSourceFileName +
                      QStringLiteral(": ") + outcome.linkedError);
    queueReply(job.replyTo, BuildReply(job.request, outcome));
    // The server is freed before startNext, so that server's next waiting request can start at
    // once.
    busyHosts_.remove(job.host);
    if (const auto kept = sessions_.find(job.host); kept != sessions_.end()) {
        kept->idle.start();
        if (!sessionTimer_.isActive())
            sessionTimer_.start();
    }
    startNext();
}

void FetchwellService::closeIdleSessions()
{
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // Sessions of busy servers are kept, and so is an entry whose idle clock was never
        // started.
        if (!busyHosts_.contains(it.key()) && it->idle.isValid() && it->idle.hasExpired(kSessionIdleMs))
            it = sessions_.erase(it);
        else
            ++it;
    }
    // The timer stops with no sessions left; finished starts it again.
    if (sessions_.isEmpty())
        sessionTimer_.stop();
}

void FetchwellService::queueReply(qintptr to, const QString& text)
{
    replies_.enqueue({to, text});
    // One scheduled send serves every reply queued before it runs.
    if (sendScheduled_)
        return;
    sendScheduled_ = true;
    // Sent from the event loop, never inside the handler of the request that caused it.
    QTimer::singleShot(0, this, [this]() {
        sendScheduled_ = false;
        sendReplies();
    });
}

void FetchwellService::sendReplies()
{
    // Guards against a nested call while a send waits; the running loop also takes replies queued
    // meanwhile.
    if (sending_)
        return; // the running loop below takes the new replies too
    sending_ = true;
    while (!replies_.isEmpty()) {
        const Reply reply = replies_.dequeue();
        // As every message of the system: type 3, the text in UTF-8 and a NUL. Requests that arrive
        // meanwhile are still taken: the wait serves this process's own window.
        if (!cvGeneral::SendCopyDataTextTimeout(HWND(reply.to), reply.text, window_.hWnd(), replyTimeoutMs))
            WriteDebugLog(QStringLiteral("Reply not delivered to window ") + QString::number(reply.to));
        else
            WriteDebugLog(QStringLiteral("Reply sent: ") + reply.text, cvGeneral::dbmMax);
    }
    sending_ = false;
}

int RunProgram()
{
    const QString commandLine = windowsCommandLine();
    GeneralServices::instance().CommandLine_let(commandLine);
    cvGeneral::InitialiseDebugMode(commandLine);
    WriteDebugLog(QStringLiteral("Starting fetchwell ") + commandLine, cvGeneral::dbmNormal,
                  cvGeneral::cvIndent);

    FetchOptions options;
    const QString timeout = cvGeneral::GetParameterValue(commandLine, QStringLiteral("/TIMEOUT"));
    bool ok = false;
    // Both time-outs take the value, e.g. "/TIMEOUT=60" gives 60 and 60; a non-number, zero or a
    // negative value keeps the defaults.
    const int seconds = timeout.toInt(&ok);
    if (ok && seconds > 0) {
        options.connectTimeoutS = seconds;
        options.lowSpeedTimeS = seconds;
    }

    FetchwellService service(options);
    // A handle of 0 means no window could be made, so the program exits with 1.
    if (service.hWnd() == 0) {
        WriteDebugLog(QStringLiteral("Exit fetchwell - the window could not be opened"), cvGeneral::dbmNormal,
                      cvGeneral::cvOutdent);
        return 1;
    }

    // SIGTERM and SIGINT end the event loop, so that the window's endpoint is removed on the way out.
    TerminationSignal stop({SIGTERM, SIGINT});
    QObject::connect(&stop, &TerminationSignal::terminationRequested, qApp, &QCoreApplication::quit);
    WriteDebugLog(QStringLiteral("Window ") + QString::number(service.hWnd()) + QStringLiteral(" open as '") +
                  QString::fromLatin1(kWindowTitle) + QLatin1Char('\''));
    // Returns once quit is called, for example by SIGTERM or SIGINT.
    const int code = QCoreApplication::exec();
    WriteDebugLog(QStringLiteral("Finish fetchwell"), cvGeneral::dbmNormal, cvGeneral::cvOutdent);
    return code;
}

} // namespace orvana::fetchwell
