#pragma once

#include "net/windowmessages/WindowMessages.h"

#include <QString>
#include <QtGlobal>

// The messages that the helper programs send to the capture program's main window: tweets and failure
// notices from the Twitter capture program, RSS items from the RSS fetcher and image replies from the
// download helper. Each is message text (blank-separated key=value pairs) told apart by its
// "Reference" value.
namespace orvana::feeds {

// The value of the "Reference" key of a message to the main window.
enum MessageReference : qint32 { mrTwitter = 1, mrRSSItem = 2, mrDownloadedImage = 3 };

// A tweet as the Twitter capture program sends it.
struct TweetItem
{
    QString ScreenName;
    QString TweetID;
    QString DatePosted;
    bool HasImage = false;
    QString ImageFilename; // a file the Twitter capture program saved on this computer
    QString TweetText;     // with every "{22}" turned back into a double quote
};

// An RSS item as the RSS fetcher sends it; every field is text.
struct RSSItem
{
    QString Success;
    QString Title;       // "{22}" turned back into double quotes ("{0x22}" is decoded when filing)
    QString Body;        // the same
    QString Description; // the same; nothing files it
    QString CreateDate;  // "yyyy-MM-ddTHH:mm:ss", local time
    QString Author;      // the same as Title
    QString Hyperlink;
    QString URL;    // the feed's address as the fetcher loaded it ("http://" put in front)
    QString Images; // image addresses, each followed by "|"
};

// Where the messages go once they are read.
class IntakeSink
{
public:
    virtual ~IntakeSink() = default;
    // True once the tweet is on disk (kept to be filed, or filed): only then may its sender forget it.
    virtual bool SaveTweet(TweetItem& tweet) = 0;
    virtual void SaveRSSFeed(RSSItem& item) = 0;
    // The whole text of a download helper's reply.
    virtual void AttachRSSImages(const QString& reply) = 0;
    // The failure notice of the Twitter capture program, its "EmailBody" value unchanged.
    virtual void SendTwitterCaptureFailureEmail(const QString& body) = 0;
};

// The value of `key` in a message: the key is found without regard to letter case, only where an item
// begins (never inside a quoted value, nor as the end of a longer key such as "StoryReference" for
// "Reference"); the value runs to the next blank or, when it begins with a double quote, to the next
// double quote. An absent key gives an empty text.
QString MessageValue(const QString& text, const QString& key);

// A truth value as the messages write it: "True" or "False" in any letter case, or a number (0 false,
// any other true). False when the text is none of these (`value` is then false).
bool ReadTruthValue(const QString& text, bool& value);

// The records of a tweet message and of an RSS item message; empty records for a text of blanks. Every
// field but an item's body and description is one line: each is cut to cvGeneral::kLineFieldChars (a
// tweet's text too, which is its story's title), and an image address longer than that is dropped.
TweetItem GetTweetFromString(const QString& text);
RSSItem GetRSSFromString(const QString& text);

// Handles one message that reached the main window: reads its text (type 3 or 4; anything else, or no
// record, gives no text and nothing happens) and hands it to the sink by its "Reference": "1" with
// "DataType" "Tweet" or "ErrorEmail", "2", "3", compared exactly ("02", "tweet" are ignored). Never
// lets an exception out. Returns the message's result for its sender: 0 for a tweet that was not
// taken (it is not on disk: the sender keeps it and sends it again), 1 for every other message.
qint32 CopyDataReceived(const COPYDATASTRUCT* data, IntakeSink& sink);

} // namespace orvana::feeds
