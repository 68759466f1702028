#pragma once

#include "PeerProcess.h"

#include <QString>
#include <QStringList>

// A static web server on 127.0.0.1 (tests/peers/http_server.py) serving the files of one folder, plainly
// or, given a certificate and its key, over TLS; stopped when the object goes. A few paths answer with
// redirections: /to-feed (to /feed.xml), /loop (to itself) and /to-file (to a file: address); /trickle
// sends one byte every half second for as long as the client listens. With a `login` ("user:password")
// every GET must carry it (HTTP basic authentication).
class StaticWebServer
{
public:
    explicit StaticWebServer(const QString& folder, const QString& certificate = {}, const QString& key = {},
                             const QString& login = {})
        : tls_(!certificate.isEmpty())
    {
        QStringList args{QStringLiteral("--root"),     folder,
                         QStringLiteral("--redirect"), QStringLiteral("/to-feed=/feed.xml"),
                         QStringLiteral("--redirect"), QStringLiteral("/loop=/loop"),
                         QStringLiteral("--redirect"), QStringLiteral("/to-file=file:///etc/passwd"),
                         QStringLiteral("--trickle"),  QStringLiteral("/trickle")};
        if (tls_)
            args << QStringLiteral("--cert") << certificate << QStringLiteral("--key") << key;
        if (!login.isEmpty())
            args << QStringLiteral("--basic-auth") << login;
        process_.forwardErrors();
        if (process_.start(QStringLiteral("http_server.py"), args))
            port = process_.port;
    }

    bool isRunning() const { return port != 0; }
    // "127.0.0.1:<port>/<path>", as an address stored without its scheme.
    QString address(const QString& path) const { return QStringLiteral("127.0.0.1:%1/").arg(port) + path; }
    // "http://127.0.0.1:<port>/<path>" (https over TLS).
    QString url(const QString& path) const
    {
        return (tls_ ? QStringLiteral("https://") : QStringLiteral("http://")) + address(path);
    }

    quint16 port = 0;

private:
    PeerProcess process_;
    bool tls_ = false;
};
