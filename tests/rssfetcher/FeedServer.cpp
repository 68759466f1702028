#include "FeedServer.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace rssfetcher::test {

FeedServer::FeedServer(const QString& folder, const QString& certificate, const QString& key)
    : process_(std::make_unique<QProcess>()), tls_(!certificate.isEmpty())
{
    // The tests reach their servers directly, whatever proxy the machine names.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QStringList args{QStringLiteral(ORVANA_SOURCE_DIR "/tests/rssfetcher/feed_server.py"), folder};
    if (tls_)
        args << certificate << key;
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral("/usr/bin/python3"), args);
    if (!process_->waitForStarted(30000))
        return;
    QByteArray line;
    while (!line.contains('\n') && process_->waitForReadyRead(30000))
        line += process_->readAllStandardOutput();
    if (line.startsWith("port "))
        port_ = static_cast<quint16>(line.mid(5).trimmed().toUInt());
}

FeedServer::~FeedServer()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(30000);
    }
}

QString FeedServer::url(const QString& path) const
{
    return (tls_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(port_) + QLatin1Char('/') + path;
}

bool makeTestCertificate(const QString& folder, QString& certificate, QString& key)
{
    certificate = folder + QStringLiteral("/cert.pem");
    key = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), certificate, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0 && QFile::exists(certificate);
}

QString copyTestData()
{
    const QString target = orvana::test::homeFolder() + QStringLiteral("/www");
    QDir().mkpath(target);
    const QDir source(QStringLiteral(ORVANA_TEST_DATA));
    for (const QString& name : source.entryList(QDir::Files))
        QFile::copy(source.filePath(name), target + QLatin1Char('/') + name);
    return target;
}

} // namespace rssfetcher::test
