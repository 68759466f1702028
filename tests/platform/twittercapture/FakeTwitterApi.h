#pragma once

// The stand-in of the Twitter API v2 (fake_twitter_api.py beside this file), run with the system's
// Python on 127.0.0.1, and small calls to its control paths. Shared by the tests of the Twitter capture
// helper and of the intake.
#include <QByteArray>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

class FakeTwitterApi
{
public:
    explicit FakeTwitterApi(const QString& token)
    {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(ORVANA_SOURCE_DIR "/tests/platform/twittercapture/fake_twitter_api.py"), token});
        if (!process_.waitForStarted(30000))
            return;
        QByteArray line;
        while (!line.contains('\n') && process_.waitForReadyRead(30000))
            line += process_.readAllStandardOutput();
        if (line.startsWith("port "))
            port = quint16(line.mid(5).trimmed().toUInt());
    }
    ~FakeTwitterApi()
    {
        process_.kill();
        process_.waitForFinished(30000);
    }
    FakeTwitterApi(const FakeTwitterApi&) = delete;
    FakeTwitterApi& operator=(const FakeTwitterApi&) = delete;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/2").arg(port); }
    QString media(const QString& name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/media/%2").arg(port).arg(name);
    }

    // Adds a post of "newsdesk" or "other"; `image` is a picture address or empty.
    bool addPost(const QString& user, const QString& id, const QString& text, const QString& createdAt,
                 const QString& image = {})
    {
        QJsonObject post{{QStringLiteral("user"), user},
                         {QStringLiteral("id"), id},
                         {QStringLiteral("text"), text},
                         {QStringLiteral("created_at"), createdAt},
                         {QStringLiteral("image"), image}};
        return !call("/_control/post", QJsonDocument(post).toJson()).isNull();
    }
    bool setDown(bool down)
    {
        return !call("/_control/down", QJsonDocument(QJsonObject{{QStringLiteral("down"), down}}).toJson())
                    .isNull();
    }
    // The API requests so far (path and query), in arrival order.
    QStringList requests()
    {
        QStringList paths;
        for (const QJsonValue& v : QJsonDocument::fromJson(call("/_control/log", {})).array())
            paths << v.toString();
        return paths;
    }

    quint16 port = 0;

private:
    // POSTs `body` (GETs when it is null); the answer, or a null array on failure.
    QByteArray call(const char* path, const QByteArray& body)
    {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = body.isNull() ? network_.get(request) : network_.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray answer = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return answer;
    }

    QProcess process_;
    QNetworkAccessManager network_;
};
