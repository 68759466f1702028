/*
 * Turns the key=value texts that helper programs send by WM_COPYDATA into tweet and RSS records
 * and passes them to an IntakeSink. CopyDataReceived reads the text, picks the handler by the
 * "Reference" and "DataType" values, and maps the outcome to the result its sender sees. The
 * record builders bound one-line fields, turn "{22}" back into quotes and filter image addresses.
 * Every exception stays inside CopyDataReceived.
 */
#include "capture/feeds/IntakeMessages.h"

#include "base/common/DebugLog.h"
#include "base/common/Parameters.h"
#include "base/common/TextBounds.h"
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
    // Replaces every occurrence.
    return text.replace(QStringLiteral("{22}"), QStringLiteral("\""));
}

// The value of a one-line field of a message (a title, a name, a date, an address), bounded as it is
// taken in.
QString lineValue(const QString& text, const QString& key)
{
    return BoundedLine(MessageValue(text, key));
}

// The image addresses of an RSS item ("address|address|"), without any address too long to be one.
QString imageAddresses(const QString& images)
{
    // A whole list no longer than the limit cannot hold an address longer than it, so it is
    // returned as it is.
    if (images.size() <= kLineFieldChars)
        return images;
    QString kept;
    // Empty pieces are skipped, so "a||b" over the limit comes back as "a|b|": each kept address
    // gets exactly one trailing bar.
    for (const QStringView address : QStringView(images).split(QLatin1Char('|'), Qt::SkipEmptyParts))
        if (address.size() <= kLineFieldChars) {
            kept += address;
            kept += QLatin1Char('|');
        }
    return kept;
}

} // namespace

QString MessageValue(const QString& text, const QString& key)
{
    return GetParameterValueEx(text, key, QStringLiteral("="), false, QStringLiteral(" "), true);
}

bool ReadTruthValue(const QString& text, bool& value)
{
    // Cleared first, so each false return leaves `value` false.
    value = false;
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return true;
    bool number = false;
    // After trimming, " 1 " gives true, "0.0" gives false, "2" gives true; "yes" is not a number
    // and fails.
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
    // A blank text yields the default record, with HasImage false and every text empty.
    if (text.trimmed().isEmpty()) {
        logLine(QStringLiteral("Finish GetTweetFromString - no data"), cvOutdent);
        return tweet;
    }
    tweet.ScreenName = lineValue(text, QStringLiteral("ScreenName"));
    tweet.TweetID = lineValue(text, QStringLiteral("TweetID"));
    tweet.DatePosted = lineValue(text, QStringLiteral("DatePosted"));
    const QString hasImage = MessageValue(text, QStringLiteral("HasImage"));
    // An unreadable HasImage does not reject the tweet; it is kept with HasImage false.
    if (!ReadTruthValue(hasImage, tweet.HasImage))
        logLine(QStringLiteral("HasImage value '") + hasImage + QStringLiteral("' read as False"));
    tweet.ImageFilename = lineValue(text, QStringLiteral("ImageFilename"));
    // The text is bounded before decoding, so the limit applies to its encoded form.
    tweet.TweetText = decode22(lineValue(text, QStringLiteral("TweetText")));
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
    item.Success = lineValue(text, QStringLiteral("Success"));
    item.Title = decode22(lineValue(text, QStringLiteral("Title")));
    // Body and Description are taken without a line bound, as they may be long.
    item.Body = decode22(MessageValue(text, QStringLiteral("Body")));
    item.Description = decode22(MessageValue(text, QStringLiteral("Description")));
    item.CreateDate = lineValue(text, QStringLiteral("CreateDate"));
    item.Author = decode22(lineValue(text, QStringLiteral("Author")));
    item.Hyperlink = lineValue(text, QStringLiteral("Hyperlink"));
    item.URL = lineValue(text, QStringLiteral("URL"));
    item.Images = imageAddresses(MessageValue(text, QStringLiteral("Images")));
    logLine(QStringLiteral("Finish GetRSSFromString"), cvOutdent);
    return item;
}

qint32 CopyDataReceived(const COPYDATASTRUCT* data, IntakeSink& sink)
{
    logLine(QStringLiteral("Start CopyDataReceived"), cvIndent);
    // Starts at 1: RSS items, image replies, error notices and unrecognised messages all answer 1.
    qint32 result = 1;
    bool tweet = false; // a tweet cut short by an error is not known to be on disk: not taken
    try {
        // A null record gives an empty text, whose Reference is empty, so nothing is dispatched.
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
                // Set before parsing, so an exception thrown while reading or saving the tweet
                // answers 0 and the sender keeps it.
                tweet = true;
                TweetItem item = GetTweetFromString(text);
                // A tweet the sink did not put on disk answers 0 so the sender sends it again.
                result = sink.SaveTweet(item) ? 1 : 0;
            } else if (dataType == QLatin1String("ErrorEmail")) {
                sink.SendTwitterCaptureFailureEmail(MessageValue(text, QStringLiteral("EmailBody")));
            }
        }
    } catch (const std::exception& e) {
        // An exception from a non-tweet message still answers 1, so its sender does not retry.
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
