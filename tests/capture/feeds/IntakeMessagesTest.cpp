// The messages that reach the main window, told apart and read, and the texts the intake writes for
// the helper programs.
#include "TestEnvironment.h"

#include "base/common/Parameters.h"
#include "base/common/TextBounds.h"
#include "base/core/CommandLine.h"
#include "base/core/TextCodec.h"
#include "capture/feeds/IntakeMessages.h"
#include "capture/feeds/IntakeRules.h"
#include "net/messages/Messages.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::feeds;

namespace {

struct RecordingSink : IntakeSink
{
    bool SaveTweet(TweetItem& tweet) override
    {
        tweets << tweet;
        return takesTweets;
    }
    void SaveRSSFeed(RSSItem& item) override { items << item; }
    void AttachRSSImages(const QString& reply) override { replies << reply; }
    void SendTwitterCaptureFailureEmail(const QString& body) override { emails << body; }

    QString kind() const
    {
        const int n = int(tweets.size() + items.size() + replies.size() + emails.size());
        if (n != 1)
            return n == 0 ? QStringLiteral("none") : QStringLiteral("several");
        return !tweets.isEmpty()    ? QStringLiteral("tweet")
               : !items.isEmpty()   ? QStringLiteral("rss")
               : !replies.isEmpty() ? QStringLiteral("image")
                                    : QStringLiteral("email");
    }

    bool takesTweets = true; // false: a tweet is answered as not put on disk
    QList<TweetItem> tweets;
    QList<RSSItem> items;
    QStringList replies;
    QStringList emails;
};

// Delivers the text as the transport hands it to the window: type 4 (ANSI, whole) or type 3 (cut at
// its first NUL).
RecordingSink deliver(const QString& text, quint32 type = cvGeneral::cdtAnsiText, bool takesTweets = true,
                      qint32* result = nullptr)
{
    QByteArray bytes = encodeAnsi(text);
    if (type == cvGeneral::cdtTextWithNul)
        bytes.append('\0').append("Reference=2 Title=after-the-nul");
    COPYDATASTRUCT data;
    data.dwData = type;
    data.cbData = quint32(bytes.size());
    data.lpData = bytes.constData();
    RecordingSink sink;
    sink.takesTweets = takesTweets;
    const qint32 answer = CopyDataReceived(&data, sink);
    if (result)
        *result = answer;
    return sink;
}

QString switchValue(const QString& commandLine, const char* name)
{
    return cvGeneral::GetParameterValueEx(commandLine, QString::fromLatin1(name), QStringLiteral("="), false,
                                          QStringLiteral(" "), true);
}

} // namespace

TEST(IntakeMessages, TheReferenceAndDataTypeChooseWhereAMessageGoes)
{
    const struct
    {
        const char* text;
        const char* kind;
    } cases[] = {
        {"Reference=2 Title=x", "rss"},
        {"reference=2 TITLE=x", "rss"},
        {"Reference=02 Title=x", "none"},
        {"Reference=\"2\" Title=x", "rss"},
        {"Reference=2.0", "none"},
        {"Reference=1 DataType=Tweet ScreenName=a", "tweet"},
        {"REFERENCE=1 datatype=Tweet", "tweet"},
        {"Reference=1 DataType=tweet", "none"},
        {"Reference=1 DataType=TWEET", "none"},
        {"Reference=1 DataType=ErrorEmail EmailBody=\"API down\"", "email"},
        {"Reference=1", "none"},
        {"Reference=3 StoryReference=12", "image"},
        {"StoryReference=3 SourceFileName=x", "none"},
        {"Title=\"a Reference=2\" Body=x", "none"},
        {"Reference=4", "none"},
        {"", "none"},
        {"   ", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deliver(QString::fromLatin1(c.text)).kind(), QString::fromLatin1(c.kind)) << c.text;

    // The failure notice's body goes on unchanged; a reply goes whole.
    EXPECT_EQ(
        deliver(QStringLiteral("Reference=1 DataType=ErrorEmail EmailBody=\"API {0x22}down{0x22}\"")).emails,
        QStringList{QStringLiteral("API {0x22}down{0x22}")});
    EXPECT_EQ(deliver(QStringLiteral("Reference=3 StoryReference=12abc")).replies,
              QStringList{QStringLiteral("Reference=3 StoryReference=12abc")});

    // Type 3 is cut at its NUL; other types and a missing record carry no text.
    const RecordingSink cut = deliver(QStringLiteral("Reference=2 Title=before"), cvGeneral::cdtTextWithNul);
    ASSERT_EQ(cut.items.size(), 1);
    EXPECT_EQ(cut.items[0].Title, QStringLiteral("before"));
    EXPECT_EQ(deliver(QStringLiteral("Reference=2"), 7).kind(), QStringLiteral("none"));
    RecordingSink none;
    EXPECT_EQ(CopyDataReceived(nullptr, none), 1);
    EXPECT_EQ(none.kind(), QStringLiteral("none"));

    // The answer tells the sender of a tweet whether it was taken; every other message is taken.
    for (const bool takes : {true, false})
        for (const char* text : {"Reference=1 DataType=Tweet TweetID=5", "Reference=2 Title=x",
                                 "Reference=1 DataType=ErrorEmail EmailBody=x", "Reference=9"}) {
            qint32 answer = -1;
            deliver(QString::fromLatin1(text), cvGeneral::cdtAnsiText, takes, &answer);
            const bool tweet = QByteArray(text).contains("DataType=Tweet");
            EXPECT_EQ(answer, tweet && !takes ? 0 : 1) << text << takes;
        }
}

TEST(IntakeMessages, TweetsAreReadKeyByKey)
{
    const RecordingSink sink =
        deliver(QStringLiteral("Reference=1 DataType=Tweet ScreenName=NewsDesk TweetID=1790000000000000002 "
                               "DatePosted=2024-03-01T10:00:00 "
                               "HasImage=True ImageFilename=\"/data/News Data/Temp/PC-ONC1.png\" "
                               "TweetText=\"Say {22}hi{22} to {0x22}all{0x22} URL=x ScreenName=forged\""));
    ASSERT_EQ(sink.tweets.size(), 1);
    const TweetItem& t = sink.tweets[0];
    EXPECT_EQ(t.ScreenName, QStringLiteral("NewsDesk"));
    EXPECT_EQ(t.TweetID, QStringLiteral("1790000000000000002"));
    EXPECT_EQ(t.DatePosted, QStringLiteral("2024-03-01T10:00:00"));
    EXPECT_TRUE(t.HasImage);
    EXPECT_EQ(t.ImageFilename, QStringLiteral("/data/News Data/Temp/PC-ONC1.png"));
    EXPECT_EQ(t.TweetText, QStringLiteral("Say \"hi\" to {0x22}all{0x22} URL=x ScreenName=forged"));

    const struct
    {
        const char* text;
        bool readable;
        bool value;
    } truth[] = {{"True", true, true}, {"true", true, true}, {"FALSE", true, false}, {"0", true, false},
                 {"-1", true, true},   {"2", true, true},    {" 1 ", true, true},    {"yes", false, false},
                 {"", false, false},   {"1x", false, false}};
    for (const auto& c : truth) {
        bool value = !c.value;
        EXPECT_EQ(ReadTruthValue(QString::fromLatin1(c.text), value), c.readable) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // A message without the key reads as no image.
    EXPECT_FALSE(GetTweetFromString(QStringLiteral("Reference=1 DataType=Tweet")).HasImage);
    EXPECT_TRUE(GetTweetFromString(QStringLiteral("  ")).ScreenName.isEmpty());
}

TEST(IntakeMessages, RSSItemsAreReadKeyByKey)
{
    // As the RSS fetcher writes them: quoted values with blanks, quotes as "{0x22}", keys in its order.
    const RecordingSink sink = deliver(
        QStringLiteral("Reference=2 Success=-1 CreateDate=2024-03-01T10:00:00 Title=\"Council says "
                       "{0x22}no{0x22} {22}today{22}\" "
                       "Author=\"Ann Writer\" Body=\"<p>Vote held URL=x Reference=9</p>\" Description=\"\" "
                       "Hyperlink=http://news.example.org/story?id=1 URL=http://news.example.org/feed.xml "
                       "Images=http://img.example.org/a.jpg|http://img.example.org/b.jpg|"));
    ASSERT_EQ(sink.items.size(), 1);
    const RSSItem& i = sink.items[0];
    EXPECT_EQ(i.Success, QStringLiteral("-1"));
    EXPECT_EQ(i.CreateDate, QStringLiteral("2024-03-01T10:00:00"));
    EXPECT_EQ(i.Title, QStringLiteral("Council says {0x22}no{0x22} \"today\""));
    EXPECT_EQ(i.Author, QStringLiteral("Ann Writer"));
    EXPECT_EQ(i.Body, QStringLiteral("<p>Vote held URL=x Reference=9</p>"));
    EXPECT_TRUE(i.Description.isEmpty());
    EXPECT_EQ(i.Hyperlink, QStringLiteral("http://news.example.org/story?id=1"));
    EXPECT_EQ(i.URL, QStringLiteral("http://news.example.org/feed.xml"));
    EXPECT_EQ(i.Images, QStringLiteral("http://img.example.org/a.jpg|http://img.example.org/b.jpg|"));
}

// The fetcher reads its switches from its command line joined into one text; whatever a stored feed
// address holds, it stays inside its own switch.
TEST(IntakeRules, FetcherArgumentsCannotGainSwitches)
{
    const QString crafted = QStringLiteral("evil.example/feed\" /SINCE=2099-01-01T00:00:00 /HWND=1 \"x\ty");
    const QStringList arguments =
        RssFetcherArguments(true, 4242, 120, 0, crafted, QStringLiteral("2024-03-01T10:00:00"), 0);
    EXPECT_EQ(arguments.first(), QStringLiteral("/DEBUG"));
    const QString commandLine = windowsCommandLine(arguments);
    EXPECT_EQ(switchValue(commandLine, "/HWND"), QStringLiteral("4242"));
    EXPECT_EQ(switchValue(commandLine, "/SINCE"), QStringLiteral("2024-03-01T10:00:00"));
    EXPECT_EQ(switchValue(commandLine, "/MAXIMAGEWIDTH"), QStringLiteral("120"));
    EXPECT_EQ(switchValue(commandLine, "/URL"),
              QStringLiteral("evil.example/feed%22%20/SINCE=2099-01-01T00:00:00%20/HWND=1%20%22x%09y"));
    EXPECT_TRUE(switchValue(commandLine, "/DELAYMS").isEmpty());

    // Nothing retrieved yet: an empty /SINCE; a delay is handed on.
    const QString empty =
        windowsCommandLine(RssFetcherArguments(false, 1, 0, 0, QStringLiteral("a.example/f"), {}, 250));
    EXPECT_FALSE(empty.contains(QStringLiteral("/DEBUG")));
    EXPECT_TRUE(switchValue(empty, "/SINCE").isEmpty());
    EXPECT_EQ(switchValue(empty, "/URL"), QStringLiteral("a.example/f"));
    EXPECT_EQ(switchValue(empty, "/DELAYMS"), QStringLiteral("250"));

    EXPECT_FALSE(empty.contains(QStringLiteral("/LOGININPUT")));
    EXPECT_TRUE(FetcherLoginInput(QStringLiteral("a.example/f")).isEmpty());

    // A login written inside the address goes on the fetcher's input, never on its command line.
    for (const QString& source : {QStringLiteral("feeduser:Feed%20Pw@feeds.example/rss"),
                                  QStringLiteral("http://feeduser:Feed%20Pw@feeds.example/rss")}) {
        SCOPED_TRACE(source.toStdString());
        const QString line = windowsCommandLine(RssFetcherArguments(false, 1, 0, 0, source, {}, 0));
        EXPECT_FALSE(line.contains(QStringLiteral("Feed"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("feeduser")));
        EXPECT_TRUE(switchValue(line, "/URL").endsWith(QStringLiteral("feeds.example/rss")));
        EXPECT_TRUE(line.contains(QStringLiteral("/LOGININPUT")));
        EXPECT_EQ(FetcherLoginInput(source), QByteArray("feeduser:Feed%20Pw\n"));
    }

    EXPECT_EQ(PollTwitterArguments(false, QStringLiteral("desk"), 7, {}),
              (QStringList{QStringLiteral("/SCREENNAME=@desk"), QStringLiteral("/NOTIFYHWND=7"),
                           QStringLiteral("/LATEST")}));
    EXPECT_EQ(PollTwitterArguments(true, QStringLiteral("@desk"), 7, QStringLiteral("99")).last(),
              QStringLiteral("/AFTERID=99"));
}

TEST(IntakeRules, CommandsToTheTwitterCaptureProgram)
{
    const QString add = AddFeedCommand(77, QStringLiteral("NewsDesk"), QString(), QString());
    EXPECT_EQ(add, QStringLiteral(" Action=AddFeed NotifyHWND=77 ScreenName=NewsDesk LastTweetID="));
    const QString withAddress = AddFeedCommand(77, QStringLiteral("NewsDesk"), QStringLiteral("12"),
                                               QStringLiteral("desk@example.org"));
    EXPECT_EQ(MessageValue(withAddress, QStringLiteral("LastTweetID")), QStringLiteral("12"));
    EXPECT_EQ(MessageValue(withAddress, QStringLiteral("FailureEmailAddress")),
              QStringLiteral("desk@example.org"));
    EXPECT_EQ(RemoveFeedCommand(77, QStringLiteral("a b"), QStringLiteral("12")),
              QStringLiteral(" Action=RemoveFeed NotifyHWND=77 ScreenName=\"a b\" LastTweetID=12"));
    EXPECT_EQ(ClearAllCommand(77), QStringLiteral(" Action=ClearAll NotifyHWND=77"));

    const QString request =
        ImageRequest(QStringLiteral("HTTP"), 12, QStringLiteral("http://i.example/a b.jpg"),
                     QStringLiteral("/t/PC-X.jpg"));
    EXPECT_TRUE(request.startsWith(QStringLiteral("GET ")));
    EXPECT_EQ(MessageValue(request, QStringLiteral("Reference")), QStringLiteral("3"));
    EXPECT_EQ(MessageValue(request, QStringLiteral("StoryReference")), QStringLiteral("12"));
    EXPECT_EQ(MessageValue(request, QStringLiteral("SourceFileName")),
              QStringLiteral("http://i.example/a b.jpg"));
}

TEST(IntakeRules, DatesAndTheRecentIntakeLine)
{
    const QDateTime local(QDate(2024, 3, 1), QTime(10, 0, 5));
    EXPECT_TRUE(FormatIntakeDate(local).startsWith(QStringLiteral("2024-03-01T10:00:05")));
    EXPECT_EQ(ReadIntakeDate(FormatIntakeDate(local)), local);
    EXPECT_EQ(ReadIntakeDate(QStringLiteral("2024-03-01T10:00:05")), local);
    EXPECT_EQ(ReadIntakeDate(QStringLiteral(" 2024-03-01 10:00:05 ")), local);
    EXPECT_EQ(ReadIntakeDate(QStringLiteral("2024-03-01T10:00:05Z")),
              QDateTime(QDate(2024, 3, 1), QTime(10, 0, 5), Qt::UTC).toLocalTime());
    for (const char* bad : {"", "01/03/2024 10:00", "yesterday", "2024-13-01T00:00:00"})
        EXPECT_FALSE(ReadIntakeDate(QString::fromLatin1(bad)).isValid()) << bad;

    EXPECT_EQ(RecentIntakeLine(local, QStringLiteral("desk: hi")),
              QLocale::system().dayName(5, QLocale::ShortFormat) + QStringLiteral(" 10:00:05 desk: hi"));
    EXPECT_TRUE(TwitterRssDisabled(QStringLiteral("/Profile=x /DisableTwitterRSS")));
    EXPECT_FALSE(TwitterRssDisabled(QStringLiteral("/Profile=x")));
}

// A helper's message with one huge field (an 8 MB title, name or address) gives an item whose one-line
// fields are cut to their bound with a mark, an image address too long to be one dropped, the rest read
// as sent; the window's list shows a row's worth of it.
TEST(IntakeMessages, HugeOneLineFieldsAreBoundedWhereTheyEnter)
{
    const QString huge(8 * 1024 * 1024, QLatin1Char('x'));
    const QString bounded =
        QString(cvGeneral::kLineFieldChars - 1, QLatin1Char('x')) + QChar(cvGeneral::kCutMark);
    const QString item = QStringLiteral("Reference=2 Success=-1 CreateDate=2024-03-01T10:00:00 Title=T "
                                        "Author=A Body=B Hyperlink=http://h/1 URL=http://f/feed "
                                        "Images=http://i/a.jpg|");
    const struct
    {
        const char* key;
        QString RSSItem::*field;
    } rssFields[] = {{"Title", &RSSItem::Title},           {"Author", &RSSItem::Author},
                     {"Hyperlink", &RSSItem::Hyperlink},   {"URL", &RSSItem::URL},
                     {"CreateDate", &RSSItem::CreateDate}, {"Success", &RSSItem::Success}};
    for (const auto& f : rssFields) {
        SCOPED_TRACE(f.key);
        const QString key = QString::fromLatin1(f.key);
        const RecordingSink sink =
            deliver(QStringLiteral("Reference=2 ") + key + QLatin1Char('=') + huge + QLatin1Char(' ') + item);
        ASSERT_EQ(sink.items.size(), 1);
        const RSSItem& read = sink.items[0];
        EXPECT_EQ(read.*f.field, bounded); // the first of a key counts: the huge one comes first
        EXPECT_EQ(read.Body, QStringLiteral("B"));
        EXPECT_EQ(read.Images, QStringLiteral("http://i/a.jpg|"));
    }
    const RecordingSink images =
        deliver(QStringLiteral("Reference=2 Title=T Images=http://i/a.jpg|http://i/") + huge +
                QStringLiteral("|http://i/b.jpg|"));
    ASSERT_EQ(images.items.size(), 1);
    EXPECT_EQ(images.items[0].Images, QStringLiteral("http://i/a.jpg|http://i/b.jpg|"));

    const RecordingSink tweet = deliver(QStringLiteral("Reference=1 DataType=Tweet ScreenName=") + huge +
                                        QStringLiteral(" TweetID=7 TweetText=\"") + huge + QLatin1Char('"'));
    ASSERT_EQ(tweet.tweets.size(), 1);
    EXPECT_EQ(tweet.tweets[0].ScreenName, bounded);
    EXPECT_EQ(tweet.tweets[0].TweetText, bounded);
    EXPECT_EQ(tweet.tweets[0].TweetID, QStringLiteral("7"));

    const QString line = RecentIntakeLine(QDateTime(QDate(2024, 3, 1), QTime(10, 0)), huge);
    EXPECT_LE(line.size(), 32 + cvGeneral::kShownLineChars);
    EXPECT_TRUE(line.endsWith(QChar(cvGeneral::kCutMark)));
}
