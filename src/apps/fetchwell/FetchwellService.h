#pragma once

#include "apps/fetchwell/Downloader.h"
#include "apps/fetchwell/FetchRequest.h"
#include "net/windowmessages/WindowMessages.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>

namespace orvana::fetchwell {

// The download helper's window and queue. Its window, titled "Corvane Fetchwell v4", takes download
// requests; each is answered at once (1 when queued, 0 when refused) and fetched later on a worker
// thread, so that neither a sender nor the window waits for a download. Up to kMaxParallel downloads run
// at once, at most one per server (TransferHost): a slow server holds up only the requests of its own
// server, which wait in the order they came, while the others go past. When a request is done, the
// reply goes to the window named by the request's wParam. A refused request (a destination outside the
// capture data's download folders) is answered with a failure reply, without fetching. The FTP files of
// one server go over one kept session (FtpSession), closed after kSessionIdleMs without a request.
//
// Destinations accepted: an absolute path directly inside "<capture data folder>/Temp" of one of this
// user's station profiles (see CheckDestination); nothing else is ever written.
class FetchwellService : public QObject
{
    Q_OBJECT
public:
    explicit FetchwellService(const FetchOptions& options = {}, QObject* parent = nullptr);
    ~FetchwellService() override;

    // The window's handle; 0 when its endpoint could not be made.
    HWND hWnd() const { return window_.hWnd(); }

    // Downloads running at once (each of another server).
    static constexpr int kMaxParallel = 6;

    // An FTP session without a transfer for this long is closed.
    static constexpr int kSessionIdleMs = 30000;

    // Milliseconds a reply may wait for the requesting window to take it before it is dropped.
    int replyTimeoutMs = 30000;

    // Handles one request text from the window `wParam`; returns the message's result.
    qint32 takeRequest(qintptr wParam, const QString& text);

private:
    struct Job
    {
        qintptr replyTo = 0;
        FetchRequest request;
        QString destination;
        QString linkedDestination;
        QString host; // TransferHost, or a key of its own when the address names no server
    };
    struct Reply
    {
        qintptr to = 0;
        QString text;
    };

    struct KeptSession
    {
        std::shared_ptr<FtpSession> session;
        QElapsedTimer idle; // since its last transfer ended
    };

    void startNext();
    void closeIdleSessions();
    void finished(const Job& job, const FetchOutcome& outcome);
    void queueReply(qintptr to, const QString& text);
    void sendReplies();

    FetchOptions options_;
    MessageWindow window_;
    QThreadPool workers_;
    std::atomic_bool aborting_{false};
    QList<Job> pending_;
    QSet<QString> busyHosts_;              // servers a download runs for
    QHash<QString, KeptSession> sessions_; // FTP sessions by server (TransferHost)
    QTimer sessionTimer_;
    quint64 jobs_ = 0; // requests taken so far
    QQueue<Reply> replies_;
    bool sending_ = false;
    bool sendScheduled_ = false;
};

// The program: reads "/DEBUG[=level]" and "/TIMEOUT=<seconds>" (connect and stall time-out, default
// 30) from the command line, opens the window and runs the event loop until the process is ended.
// Returns the process's exit code.
int RunProgram();

} // namespace orvana::fetchwell
