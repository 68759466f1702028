#pragma once

// The stand-in of the Twitter API v2 (tests/peers/fake_twitter_api.py), run with the system's Python on
// 127.0.0.1, and small calls to its control paths. Shared by the tests of the Twitter capture helper and
// of the intake.
#include "PeerProcess.h"

#include <QByteArray>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QTimer>

class FakeTwitterApi
{
public:
    explicit FakeTwitterApi(const QString& token)
    {
        process_.forwardErrors();
        if (process_.start(QStringLiteral("fake_twitter_api.py"), {token}))
            port = process_.port;
    }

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

    PeerProcess process_;
    QNetworkAccessManager network_;
};
