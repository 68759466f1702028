#include "UploadServer.h"

#include <QDir>
#include <QFile>

namespace supportfiletest {

UploadServer::UploadServer(const QString& folder) : folder_(folder)
{
    QDir().mkpath(folder_);
    QString key;
    if (!makeSelfSignedCertificate(folder_, certificate_, key))
        return;
    process_.forwardErrors();
    if (process_.start(QStringLiteral("upload_server.py"), {folder_, certificate_, key}))
        port_ = process_.port;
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
