#include "apps/twittercapture/TwitterApi.h"

#include "base/core/GeneralServices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>

namespace orvana::twittercapture {

namespace {

bool isAsciiWordChar(QChar c)
{
    return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
}

void append(QString& text, const QString& name, const QString& value)
{
    GeneralServices::instance().AppendParameterEx(text, name, value, QStringLiteral("="), 0,
                                                  QStringLiteral(" "));
}

// The message of an "errors" list, or of the problem fields of an answer.
QString apiError(const QJsonObject& root)
{
    const QJsonArray errors = root.value(QLatin1String("errors")).toArray();
    if (!errors.isEmpty()) {
        const QJsonObject first = errors.first().toObject();
        QString text = first.value(QLatin1String("detail")).toString();
        if (text.isEmpty())
            text = first.value(QLatin1String("message")).toString();
        if (text.isEmpty())
            text = first.value(QLatin1String("title")).toString();
        if (!text.isEmpty())
            return text;
    }
    const QString detail = root.value(QLatin1String("detail")).toString();
    return detail.isEmpty() ? root.value(QLatin1String("title")).toString() : detail;
}

bool readObject(const QByteArray& json, QJsonObject& root, QString& error)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("the answer is not a JSON object");
        return false;
    }
    root = document.object();
    return true;
}

} // namespace

QString CleanScreenName(const QString& name)
{
    QString clean = name.trimmed();
    if (clean.startsWith(QLatin1Char('@')))
        clean.remove(0, 1);
    if (clean.isEmpty() || clean.size() > 50 || !std::all_of(clean.begin(), clean.end(), isAsciiWordChar))
        return {};
    return clean;
}

bool IsId(const QString& id)
{
    return !id.isEmpty() && id.size() <= 30 && std::all_of(id.begin(), id.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

bool IsLaterId(const QString& a, const QString& b)
{
    if (b.isEmpty())
        return !a.isEmpty();
    auto stripped = [](const QString& id) {
        qsizetype i = 0;
        while (i < id.size() - 1 && id.at(i) == QLatin1Char('0'))
            ++i;
        return id.mid(i);
    };
    const QString x = stripped(a);
    const QString y = stripped(b);
    if (x.size() != y.size())
        return x.size() > y.size();
    return x > y;
}

QString CheckBaseAddress(const QString& base)
{
    const QUrl url(base.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    QString clean = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean;
}

QUrl UserLookupUrl(const QString& base, const QString& screenName)
{
    return QUrl(base + QStringLiteral("/users/by/username/") + screenName);
}

QUrl UserPostsUrl(const QString& base, const QString& userId, const QString& sinceId, int maxResults,
                  const QString& paginationToken)
{
    QUrl url(base + QStringLiteral("/users/") + userId + QStringLiteral("/tweets"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("max_results"), QString::number(std::clamp(maxResults, 5, 100)));
    if (!sinceId.isEmpty())
        query.addQueryItem(QStringLiteral("since_id"), sinceId);
    if (!paginationToken.isEmpty())
        query.addQueryItem(QStringLiteral("pagination_token"), paginationToken);
    query.addQueryItem(QStringLiteral("tweet.fields"), QStringLiteral("created_at,attachments"));
    query.addQueryItem(QStringLiteral("expansions"), QStringLiteral("attachments.media_keys"));
    query.addQueryItem(QStringLiteral("media.fields"), QStringLiteral("type,url,preview_image_url"));
    url.setQuery(query);
    return url;
}

bool ParseUserLookup(const QByteArray& json, QString& userId, QString& error)
{
    userId.clear();
    QJsonObject root;
    if (!readObject(json, root, error))
        return false;
    const QString id = root.value(QLatin1String("data")).toObject().value(QLatin1String("id")).toString();
    if (!IsId(id)) {
        error = apiError(root);
        if (error.isEmpty())
            error = QStringLiteral("the answer names no user");
        return false;
    }
    userId = id;
    return true;
}

bool ParsePosts(const QByteArray& json, QList<Post>& posts, QString& nextToken, QString& error)
{
    posts.clear();
    nextToken.clear();
    QJsonObject root;
    if (!readObject(json, root, error))
        return false;
    const QJsonValue data = root.value(QLatin1String("data"));
    if (data.isUndefined()) {
        // No posts: the answer then carries only its meta part (result_count 0), or errors.
        if (!root.contains(QLatin1String("meta"))) {
            error = apiError(root);
            if (error.isEmpty())
                error = QStringLiteral("the answer holds no posts and no meta part");
            return false;
        }
        return true;
    }
    if (!data.isArray()) {
        error = QStringLiteral("the posts are not a list");
        return false;
    }
    QHash<QString, QString> mediaUrls;
    for (const QJsonValue& value :
         root.value(QLatin1String("includes")).toObject().value(QLatin1String("media")).toArray()) {
        const QJsonObject media = value.toObject();
        QString url = media.value(QLatin1String("url")).toString();
        if (url.isEmpty())
            url = media.value(QLatin1String("preview_image_url")).toString();
        if (!url.isEmpty())
            mediaUrls.insert(media.value(QLatin1String("media_key")).toString(), url);
    }
    for (const QJsonValue& value : data.toArray()) {
        const QJsonObject object = value.toObject();
        Post post;
        post.id = object.value(QLatin1String("id")).toString();
        if (!IsId(post.id))
            continue;
        post.text = object.value(QLatin1String("text")).toString();
        const QDateTime created =
            QDateTime::fromString(object.value(QLatin1String("created_at")).toString(), Qt::ISODateWithMs);
        post.created = created.isValid() ? created.toLocalTime() : QDateTime();
        for (const QJsonValue& key : object.value(QLatin1String("attachments"))
                                         .toObject()
                                         .value(QLatin1String("media_keys"))
                                         .toArray()) {
            post.imageUrl = mediaUrls.value(key.toString());
            if (!post.imageUrl.isEmpty())
                break;
        }
        posts.append(post);
    }
    nextToken = root.value(QLatin1String("meta")).toObject().value(QLatin1String("next_token")).toString();
    return true;
}

QString TweetMessage(const QString& screenName, const Post& post, const QString& imageFile)
{
    const QDateTime posted = post.created.isValid() ? post.created : QDateTime::currentDateTime();
    QString text;
    append(text, QStringLiteral("Reference"), QStringLiteral("1"));
    append(text, QStringLiteral("DataType"), QStringLiteral("Tweet"));
    append(text, QStringLiteral("ScreenName"), screenName);
    append(text, QStringLiteral("TweetID"), post.id);
    append(text, QStringLiteral("DatePosted"), posted.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    append(text, QStringLiteral("HasImage"),
           imageFile.isEmpty() ? QStringLiteral("False") : QStringLiteral("True"));
    append(text, QStringLiteral("ImageFilename"), imageFile);
    append(text, QStringLiteral("TweetText"),
           QString(post.text).replace(QLatin1Char('"'), QStringLiteral("{22}")));
    return text;
}

QString ErrorEmailMessage(const QString& body)
{
    QString text;
    append(text, QStringLiteral("Reference"), QStringLiteral("1"));
    append(text, QStringLiteral("DataType"), QStringLiteral("ErrorEmail"));
    // A double quote could not stand inside the quoted value; the notice reads as well with a single one.
    append(text, QStringLiteral("EmailBody"), QString(body).replace(QLatin1Char('"'), QLatin1Char('\'')));
    return text;
}

} // namespace orvana::twittercapture
