#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

// The HTTP API the Twitter capture helper reads, in the shape of the Twitter API v2: a user looked up
// by name ("<base>/users/by/username/<name>"), then the user's posts newer than an id
// ("<base>/users/<id>/tweets?since_id=..."), each call with a bearer token. What comes back is read here
// into plain records; the message texts sent to the capture program are built here too.
namespace orvana::twittercapture {

// One post of an account.
struct Post
{
    QString id; // decimal digits
    QString text;
    QDateTime created; // local time; invalid when the API gave none
    QString imageUrl;  // the first attached picture (or a video's preview picture); empty when none
};

// A screen name the API can be asked about: 1 to 50 letters, digits or underscores (ASCII) after an
// optional "@", which is dropped. Empty for anything else.
QString CleanScreenName(const QString& name);
// True for a post or user id: 1 to 30 decimal digits.
bool IsId(const QString& id);
// True when id `a` is later than id `b` (numerically; any id is later than an empty one).
bool IsLaterId(const QString& a, const QString& b);

// The base address as configured, when it is an http or https address with a host; empty otherwise.
QString CheckBaseAddress(const QString& base);
QUrl UserLookupUrl(const QString& base, const QString& screenName);
// The user's posts, newest first: `maxResults` (5 to 100) of them, only those after `sinceId` when one
// is given, continuing at `paginationToken` when one is given; with the creation times and the
// attached media.
QUrl UserPostsUrl(const QString& base, const QString& userId, const QString& sinceId, int maxResults,
                  const QString& paginationToken);

// The user's id from a lookup answer; False with `error` (the API's own message when it gave one).
bool ParseUserLookup(const QByteArray& json, QString& userId, QString& error);
// The posts of one page of the answer (as they stand, newest first) and the token of the next page
// (empty on the last). An answer without posts is an empty page. False with `error` for an answer that
// is not such a page.
bool ParsePosts(const QByteArray& json, QList<Post>& posts, QString& nextToken, QString& error);

// The message that hands a post to the capture program: Reference 1, DataType "Tweet", the screen
// name, the post's id, the time posted ("yyyy-MM-ddTHH:mm:ss", local), whether an image file comes with
// it and its path, and the text with every double quote written as "{22}".
QString TweetMessage(const QString& screenName, const Post& post, const QString& imageFile);
// The failure notice: Reference 1, DataType "ErrorEmail", the notice text as "EmailBody".
QString ErrorEmailMessage(const QString& body);

} // namespace orvana::twittercapture
