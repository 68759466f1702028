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

    // Starts tests/peers/<script> with `args`; false (see errors()) when it does not come up.
    bool start(const QString& script, const QStringList& args)
    {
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

    QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }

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
