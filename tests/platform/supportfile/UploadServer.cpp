#include "UploadServer.h"

#include "../../rssfetcher/FeedServer.h"

#include <QDir>
#include <QFile>

namespace supportfiletest {

UploadServer::UploadServer(const QString& folder) : process_(std::make_unique<QProcess>()), folder_(folder)
{
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QDir().mkpath(folder_);
    QString key;
    if (!rssfetcher::test::makeTestCertificate(folder_, certificate_, key))
        return;
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(ORVANA_SOURCE_DIR "/tests/platform/supportfile/upload_server.py"),
                     folder_, certificate_, key});
    if (!process_->waitForStarted(30000))
        return;
    QByteArray line;
    while (!line.contains('\n') && process_->waitForReadyRead(30000))
        line += process_->readAllStandardOutput();
    if (line.startsWith("port "))
        port_ = static_cast<quint16>(line.mid(5).trimmed().toUInt());
}

UploadServer::~UploadServer()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(30000);
    }
}

QString UploadServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:") + QString::number(port_) + QLatin1Char('/') + path;
}

QByteArray UploadServer::received(int n) const
{
    QFile f(folder_ + QStringLiteral("/%1.zip").arg(n));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString UploadServer::headers(int n) const
{
    QFile f(folder_ + QStringLiteral("/%1.headers").arg(n));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int UploadServer::count() const
{
    return int(QDir(folder_).entryList({QStringLiteral("*.zip")}, QDir::Files).size());
}

QByteArray run(const QString& program, const QStringList& args, bool* ok)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    const bool done = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return p.readAllStandardOutput();
}

} // namespace supportfiletest
