#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>

// A test server from tests/peers, run with the system's Python on 127.0.0.1. It announces its port
// on its first line ("PORT <n>") and ends when its standard input is closed.
class PeerProcess
{
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Lets what the server writes to its standard error through to the test's own (before start; errors()
    // then has nothing).
    void forwardErrors() { process_.setProcessChannelMode(QProcess::ForwardedErrorChannel); }

    // Starts tests/peers/<script> with `args`; false (see errors()) when it does not come up. The tests
    // reach their servers directly, whatever proxy the machine names.
    bool start(const QString& script, const QStringList& args)
    {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "ftp_proxy", "FTP_PROXY"})
            qunsetenv(name);
        process_.setProgram(QStringLiteral("/usr/bin/python3"));
        process_.setArguments(QStringList{QStringLiteral(ORVANA_SOURCE_DIR "/tests/peers/") + script} + args);
        process_.start();
        if (!process_.waitForStarted(10000))
            return false;
        QByteArray out;
        while (!out.contains('\n')) {
            if (!process_.waitForReadyRead(30000))
                return false;
            out += process_.readAllStandardOutput();
        }
        const QByteArray line = out.left(out.indexOf('\n')).trimmed();
        if (!line.startsWith("PORT "))
            return false;
        port = quint16(line.mid(5).toUInt());
        return port != 0;
    }

    // What the server wrote to its standard error so far; waits up to `waitMs` for more when none.
    QString errors(int waitMs = 0)
    {
        process_.setReadChannel(QProcess::StandardError);
        if (waitMs > 0 && process_.bytesAvailable() == 0)
            process_.waitForReadyRead(waitMs);
        const QByteArray bytes = process_.readAll();
        process_.setReadChannel(QProcess::StandardOutput);
        return QString::fromUtf8(bytes);
    }

    quint16 port = 0;

private:
    QProcess process_;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A self-signed certificate for 127.0.0.1 made by openssl in `folder` ("cert.pem" and "key.pem"). False
// when openssl could not make it.
inline bool makeSelfSignedCertificate(const QString& folder, QString& cert, QString& key)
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
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

// The same, trusted by the program's transfers of this process (CURL_CA_BUNDLE).
inline bool makeTestCertificate(const QString& folder, QString& cert, QString& key)
{
    if (!makeSelfSignedCertificate(folder, cert, key))
        return false;
    qputenv("CURL_CA_BUNDLE", cert.toLocal8Bit());
    return true;
}
