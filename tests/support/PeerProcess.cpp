#include "PeerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>

namespace {

constexpr int kStartMs = 10000;
constexpr int kAnnounceMs = 180000;
constexpr int kEndMs = 60000;

} // namespace

PeerProcess::~PeerProcess()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // The scripts of tests/peers end when their input closes. Programs that never read their input
    // need SIGTERM instead.
    if (terminate_)
        process_.terminate();
    else
        process_.closeWriteChannel();
    if (!process_.waitForFinished(kEndMs)) {
        process_.kill();
        // The extra wait keeps the QProcess from being destroyed while its child still runs.
        process_.waitForFinished(5000);
    }
}

void PeerProcess::forwardErrors()
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

void PeerProcess::endByTerminate()
{
    terminate_ = true;
}

bool PeerProcess::start(const QString& script, const QStringList& args)
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "ftp_proxy", "FTP_PROXY"})
        qunsetenv(name);
    if (!startProgram(QStringLiteral("/usr/bin/python3"),
                      QStringList{QStringLiteral(ORVANA_SOURCE_DIR "/tests/peers/") + script} + args))
        return false;
    for (;;) {
        const QString line = readLine(kAnnounceMs);
        // An empty line means a timeout or a peer that ended; the reason is left for errors().
        if (line.isEmpty())
            return false;
        // For "CERT /tmp/a/cert.pem", the key is CERT and the value is the path. A line with no
        // space has left(-1) return the whole line and gets an empty value. A repeated key keeps
        // its last value.
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const QByteArray key = line.left(blank).toUtf8();
        const QString value = blank < 0 ? QString() : line.mid(blank + 1).trimmed();
        values_.insert(key, value);
        // PORT ends the announcement; any later output stays for readLine. A port of 0 or one that
        // does not parse counts as failure.
        if (key == "PORT") {
            port = quint16(value.toUInt());
            return port != 0;
        }
    }
}

bool PeerProcess::startProgram(const QString& program, const QStringList& args)
{
    process_.start(program, args);
    return process_.waitForStarted(kStartMs);
}

bool PeerProcess::startPython(const QString& code, const QStringList& args)
{
    return startProgram(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + args);
}

QString PeerProcess::readLine(int waitMs)
{
    while (!process_.canReadLine()) {
        // Each wait can use the full waitMs, so a line arriving in pieces can take longer in
        // total.
        if (waitMs <= 0 || !process_.waitForReadyRead(waitMs))
            break;
    }
    // Without a whole line, whatever partial output is there is returned, such as a last line the
    // peer left without an end.
    QByteArray line = process_.canReadLine() ? process_.readLine() : process_.readAll();
    return QString::fromUtf8(line).trimmed();
}

QString PeerProcess::awaitLine(int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    while (!process_.canReadLine() && process_.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QByteArray line = process_.canReadLine() ? process_.readLine() : process_.readAll();
    return QString::fromUtf8(line).trimmed();
}

void PeerProcess::write(const QByteArray& bytes)
{
    process_.write(bytes);
}

bool PeerProcess::waitForEnd(int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    while (process_.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
}

QString PeerProcess::errors(int waitMs)
{
    // Switched only for this read and then put back, so readLine keeps reading standard output.
    // With forwardErrors nothing is captured here.
    process_.setReadChannel(QProcess::StandardError);
    if (waitMs > 0 && process_.bytesAvailable() == 0)
        process_.waitForReadyRead(waitMs);
    const QByteArray bytes = process_.readAll();
    process_.setReadChannel(QProcess::StandardOutput);
    return QString::fromUtf8(bytes);
}

quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Once the probe closes, nothing listens there,
    // though another process could take the port later.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

bool makeSelfSignedCertificate(const QString& folder, QString& cert, QString& key)
{
    cert = folder + QStringLiteral("/cert.pem");
    key = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // False on a timeout or a failed exit. cert and key hold their paths even then.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

bool makeTestCertificate(const QString& folder, QString& cert, QString& key)
{
    if (!makeSelfSignedCertificate(folder, cert, key))
        return false;
    // Stays set for the rest of the process, so every later transfer of the process uses this file
    // as its CA bundle.
    qputenv("CURL_CA_BUNDLE", cert.toLocal8Bit());
    return true;
}
