#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace rssfetcher::test {

// A static web server on 127.0.0.1 (Python's http.server from the Debian package) serving one folder,
// plainly or over TLS with the given certificate and key. Stopped when the object goes.
class FeedServer
{
public:
    explicit FeedServer(const QString& folder, const QString& certificate = {}, const QString& key = {});
    ~FeedServer();

    bool isRunning() const { return port_ != 0; }
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>/<path>" (https with TLS).
    QString url(const QString& path) const;

private:
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    bool tls_ = false;
};

// Makes a self-signed certificate for 127.0.0.1 with openssl in `folder`; false when openssl fails.
bool makeTestCertificate(const QString& folder, QString& certificate, QString& key);

// The test's data folder copied below the test's home folder, so that tests may add files to it.
QString copyTestData();

} // namespace rssfetcher::test
