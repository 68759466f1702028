#pragma once

// The FTP server (pyftpdlib) and the real download helper for the capture tests.
#include "PeerProcess.h"

#include "TestEnvironment.h"

#include "capture/scanning/FileCompletionCheck.h"
#include "net/windowmessages/WindowMessages.h"

#include <QDir>
#include <QStringList>
#include <QTest>

namespace capturetest {

inline const QString kFtpUser = QStringLiteral("capture");
inline const QString kFtpPassword = QStringLiteral("s3cret pass");

// An FTP server on 127.0.0.1 serving `root` to `user`; `options` are switches of
// tests/peers/ftp_server.py.
struct FtpServer
{
    explicit FtpServer(const QString& root, const QString& password = kFtpPassword,
                       const QStringList& options = {}, const QString& user = kFtpUser)
    {
        QDir().mkpath(root);
        up = peer.start(QStringLiteral("ftp_server.py"),
                        QStringList{QStringLiteral("--root"), root, QStringLiteral("--user"), user,
                                    QStringLiteral("--password"), password} +
                            options);
        host = QStringLiteral("127.0.0.1:%1").arg(peer.port);
    }
    PeerProcess peer;
    bool up = false;
    QString host;
};

// The program's clock for the length of a test, starting at the real time and moved by the test: an FTP
// file is taken once two listings the settling time apart gave the same size and time.
struct UploadClock
{
    UploadClock() : clock(QDateTime::currentDateTime()) { orvana::setClock(&clock); }
    ~UploadClock() { orvana::setClock(nullptr); }
    UploadClock(const UploadClock&) = delete;
    UploadClock& operator=(const UploadClock&) = delete;
    // Moves the clock past the settling time of an upload.
    void settle() { clock.advance(sourcescan::RemoteCompletionCheck::kSettleMs + 1000); }
    orvana::test::FakeClock clock;
};

// The real download helper, for the length of a test; `more` are further switches (/DEBUG=MAX, say).
struct Fetchwell
{
    explicit Fetchwell(const QStringList& more = {})
    {
        program.forwardErrors();
        program.endByTerminate();
        started = program.startProgram(QStringLiteral(ORVANA_BUILD_DIR "/fetchwell"),
                                       QStringList{QStringLiteral("/TIMEOUT=5")} + more);
    }
    bool ready()
    {
        return started &&
               QTest::qWaitFor([] { return orvana::FindWindow(QStringLiteral("Corvane Fetchwell v4")) != 0; },
                               30000);
    }
    PeerProcess program;
    bool started = false;
};

} // namespace capturetest
