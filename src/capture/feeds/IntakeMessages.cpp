#include "capture/feeds/IntakeMessages.h"

#include "base/common/DebugLog.h"
#include "base/common/Parameters.h"
#include "net/messages/Messages.h"

#include <exception>

using namespace cvGeneral;

namespace orvana::feeds {

namespace {

void logLine(const QString& text, LogIndent indent = cvNone)
{
    WriteDebugLog(text, dbmNormal, indent);
}

// Tweet texts and the RSS fields read here carry double quotes as "{22}".
QString decode22(QString text)
{
    return text.replace(QStringLiteral("{22}"), QStringLiteral("\""));
}

} // namespace

QString MessageValue(const QString& text, const QString& key)
{
    return GetParameterValueEx(text, key, QStringLiteral("="), false, QStringLiteral(" "), true);
}

bool ReadTruthValue(const QString& text, bool& value)
{
    value = false;
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return true;
    bool number = false;
    const double n = t.toDouble(&number);
    if (!number)
        return false;
    value = n != 0.0;
    return true;
}

TweetItem GetTweetFromString(const QString& text)
{
    logLine(QStringLiteral("Start GetTweetFromString"), cvIndent);
    TweetItem tweet;
    if (text.trimmed().isEmpty()) {
        logLine(QStringLiteral("Finish GetTweetFromString - no data"), cvOutdent);
        return tweet;
    }
    tweet.ScreenName = MessageValue(text, QStringLiteral("ScreenName"));
    tweet.TweetID = MessageValue(text, QStringLiteral("TweetID"));
    tweet.DatePosted = MessageValue(text, QStringLiteral("DatePosted"));
    const QString hasImage = MessageValue(text, QStringLiteral("HasImage"));
    if (!ReadTruthValue(hasImage, tweet.HasImage))
        logLine(QStringLiteral("HasImage value '") + hasImage + QStringLiteral("' read as False"));
    tweet.ImageFilename = MessageValue(text, QStringLiteral("ImageFilename"));
    tweet.TweetText = decode22(MessageValue(text, QStringLiteral("TweetText")));
    logLine(QStringLiteral("Finish GetTweetFromString"), cvOutdent);
    return tweet;
}

RSSItem GetRSSFromString(const QString& text)
{
    logLine(QStringLiteral("Start GetRSSFromString"), cvIndent);
    RSSItem item;
    if (text.trimmed().isEmpty()) {
        logLine(QStringLiteral("Finish GetRSSFromString - no data"), cvOutdent);
        return item;
    }
    item.Success = MessageValue(text, QStringLiteral("Success"));
    item.Title = decode22(MessageValue(text, QStringLiteral("Title")));
    item.Body = decode22(MessageValue(text, QStringLiteral("Body")));
    item.Description = decode22(MessageValue(text, QStringLiteral("Description")));
    item.CreateDate = MessageValue(text, QStringLiteral("CreateDate"));
    item.Author = decode22(MessageValue(text, QStringLiteral("Author")));
    item.Hyperlink = MessageValue(text, QStringLiteral("Hyperlink"));
    item.URL = MessageValue(text, QStringLiteral("URL"));
    item.Images = MessageValue(text, QStringLiteral("Images"));
    logLine(QStringLiteral("Finish GetRSSFromString"), cvOutdent);
    return item;
}

qint32 CopyDataReceived(const COPYDATASTRUCT* data, IntakeSink& sink)
{
    logLine(QStringLiteral("Start CopyDataReceived"), cvIndent);
    qint32 result = 1;
    bool tweet = false; // a tweet cut short by an error is not known to be on disk: not taken
    try {
        const QString text = data ? ReadCopyDataAnsi(*data) : QString();
        const QString reference = MessageValue(text, QStringLiteral("Reference"));
        if (reference == QLatin1String("2")) {
            RSSItem item = GetRSSFromString(text);
            sink.SaveRSSFeed(item);
        } else if (reference == QLatin1String("3")) {
            sink.AttachRSSImages(text);
        } else if (reference == QLatin1String("1")) {
            const QString dataType = MessageValue(text, QStringLiteral("DataType"));
            if (dataType == QLatin1String("Tweet")) {
                tweet = true;
                TweetItem item = GetTweetFromString(text);
                result = sink.SaveTweet(item) ? 1 : 0;
            } else if (dataType == QLatin1String("ErrorEmail")) {
                sink.SendTwitterCaptureFailureEmail(MessageValue(text, QStringLiteral("EmailBody")));
            }
        }
    } catch (const std::exception& e) {
        result = tweet ? 0 : 1;
        logLine(QStringLiteral("Error in CopyDataReceived - ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        result = tweet ? 0 : 1;
        logLine(QStringLiteral("Error in CopyDataReceived"));
    }
    logLine(QStringLiteral("Finish CopyDataReceived"), cvOutdent);
    return result;
}

} // namespace orvana::feeds
