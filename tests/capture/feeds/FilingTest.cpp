// Filing tweets and RSS items as stories, on SQLite and PostgreSQL: categories and priorities from
// the subscriptions, the last retrieval, images from the download folder only.
#include "Eventually.h"
#include "IntakeTestSupport.h"

#include "base/common/Parameters.h"
#include "base/core/SystemInformation.h"
#include "model/WaitingStories.h"
#include "net/messages/Messages.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/SqlConnection.h"

#include <QDate>
#include <QScopeGuard>

#include <cstdlib>
#include <ctime>

using namespace orvana;
using namespace orvana::feeds;
using namespace intaketest;

namespace {

class FilingTest : public IntakeTest
{
protected:
    RSSItem item(const QString& url, const QString& title, const QString& createDate,
                 const QString& images = {})
    {
        RSSItem i;
        i.Success = QStringLiteral("-1");
        i.URL = url;
        i.Title = title;
        i.Author = QStringLiteral("Ann {0x22}A{0x22} Writer");
        i.Body = QStringLiteral("<p>Said {0x22}no{0x22}</p>");
        i.CreateDate = createDate;
        i.Hyperlink = QStringLiteral("http://news.example.org/story?id=1");
        i.Images = images;
        return i;
    }

    QDateTime lastRetrieval(const FeedSubscriptionPtr& s)
    {
        return test::getFeedSubscription(db(), s->Reference_get())->LastRetrieval_get();
    }

    // A stand-in of the RSS fetcher that writes the arguments it was given to "<path>.args".
    QString recordingFetcher()
    {
        const QString path = test::homeFolder() + QStringLiteral("/bin/fetcher");
        test::writeFile(QStringLiteral("bin/fetcher"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setRegistry(QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture"), "CaptureRSSAppLocation",
                    path);
        return path + QStringLiteral(".args");
    }
};

} // namespace

TEST_P(FilingTest, RSSItemsTakeTheirFeedsCategoryAndPriority)
{
    subscribe(ftRSS, QStringLiteral("feeds.example.org/news"), 0, 2);
    subscribe(ftRSS, QStringLiteral("https://secure.example.org/feed"), 501, 1);

    RSSItem plain =
        item(QStringLiteral("http://feeds.example.org/news"), QStringLiteral("Council says {0x22}no{0x22}"),
             QStringLiteral("2024-03-01T10:00:00"));
    intake->SaveRSSFeed(plain);
    RSSItem secure = item(QStringLiteral("https://secure.example.org/feed"), QStringLiteral("Secure"),
                          QStringLiteral("2024-03-01T10:00:00"));
    intake->SaveRSSFeed(secure);
    RSSItem unknown = item(QStringLiteral("http://nobody.example.org/x"), QStringLiteral("Stray"),
                           QStringLiteral("not a date"));
    intake->SaveRSSFeed(unknown);
    settle();

    const QList<NewsStoryPtr> filed = stories();
    ASSERT_EQ(filed.size(), 3);
    const NewsStory& s = *filed[0];
    EXPECT_EQ(s.Category_get(), 500); // the feed's category 0
    EXPECT_EQ(s.Priority_get(), 2);
    EXPECT_EQ(s.Title_get(), QStringLiteral("Council says \"no\""));
    EXPECT_EQ(s.Author_get(), QStringLiteral("Ann \"A\" Writer"));
    EXPECT_EQ(s.Body_get(), QStringLiteral("<p>Said \"no\"</p>"));
    EXPECT_EQ(s.WebBody_get(), s.Body_get());
    EXPECT_EQ(s.Hyperlink_get(), QStringLiteral("http://news.example.org/story?id=1"));
    EXPECT_EQ(s.Created_get(), QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    EXPECT_EQ(s.StoryType_get(), 0);
    EXPECT_TRUE(s.FromFeed_get());
    EXPECT_EQ(filed[1]->Category_get(), 501);
    EXPECT_EQ(filed[1]->Priority_get(), 1);
    EXPECT_EQ(filed[2]->Category_get(), 500);
    EXPECT_EQ(filed[2]->Priority_get(), 0);
    EXPECT_TRUE(filed[2]->Created_get().isValid()); // an unreadable date files the item as now

    EXPECT_TRUE(eventLog().contains(QStringLiteral("Saved RSS Item to Story Council says \"no\"")));
    EXPECT_EQ(host.recent.first(), QStringLiteral("http://feeds.example.org/news : Council says \"no\""));
}

// A burst of RSS items and tweets filed together: each item's and each tweet's event line is written
// once, none lost to the filing that writes beside it, and each takes its subscription's category.
TEST_P(FilingTest, EveryItemOfABurstLeavesItsEventLineOnce)
{
    subscribe(ftRSS, QStringLiteral("feeds.example.org/news"), 501, 1);
    subscribe(ftTwitter, QStringLiteral("desk"), 410, 2, QStringLiteral("1"));
    constexpr int kItems = 400;
    constexpr int kTweets = 40;
    for (int i = 1; i <= kItems; ++i) {
        RSSItem burst = item(QStringLiteral("http://feeds.example.org/news"),
                             QStringLiteral("Item %1").arg(i), QStringLiteral("2024-03-01T10:00:00"));
        intake->SaveRSSFeed(burst);
        if (i % (kItems / kTweets) == 0) {
            TweetItem tweet;
            tweet.ScreenName = QStringLiteral("desk");
            tweet.TweetID = QString::number(i);
            tweet.DatePosted = QStringLiteral("2024-03-01T10:00:00");
            tweet.TweetText = QStringLiteral("Tweet %1").arg(i);
            ASSERT_TRUE(intake->SaveTweet(tweet));
        }
    }
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return intake->WaitingTweets() == 0; }, 60000));

    const QList<NewsStoryPtr> filed = stories();
    ASSERT_EQ(filed.size(), kItems + kTweets);
    for (const NewsStoryPtr& story : filed)
        EXPECT_EQ(story->Category_get(), story->Title_get().startsWith(QStringLiteral("Tweet")) ? 410 : 501)
            << story->Title_get().toStdString();
    const QStringList events = eventLog();
    for (int i = 1; i <= kItems; ++i) {
        EXPECT_EQ(events.count(QStringLiteral("Saved RSS Item to Story Item %1").arg(i)), 1) << i;
        if (i % (kItems / kTweets) == 0) {
            EXPECT_EQ(events.count(QStringLiteral("Saved Tweet to Story Tweet %1").arg(i)), 1) << i;
        }
    }
}

// The last retrieval moves only for an item newer than it, whatever form the fetcher gives the feed's
// address in; the next check hands it to the fetcher as /SINCE.
TEST_P(FilingTest, LastRetrievalMovesOnlyForNewerItemsAndIsTheNextSince)
{
    const QString args = recordingFetcher();
    const auto feed = subscribe(ftRSS, QStringLiteral("feeds.example.org/news"), 0, 0, {},
                                QDateTime(QDate(2024, 3, 1), QTime(9, 0)));
    // A row with a blank address (written by another program) is shown and paused for, but nothing is
    // fetched for it.
    ASSERT_TRUE(
        test::connectionOf(db())
            ->exec(QStringLiteral("INSERT INTO \"TwitterRSSFeeds\" (\"FeedType\", \"source\") VALUES (?, ?)"),
                   {qint32(ftRSS), QStringLiteral("   ")})
            .ok());
    runCheck();
    QStringList given = QString::fromUtf8(test::readFile(args)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(given, (QStringList{QStringLiteral("/DEBUG"), QStringLiteral("/HWND=%1").arg(host.window),
                                  QStringLiteral("/MAXIMAGEWIDTH=0"), QStringLiteral("/MAXIMAGEHEIGHT=0"),
                                  QStringLiteral("/URL=feeds.example.org/news"),
                                  QStringLiteral("/SINCE=") +
                                      FormatIntakeDate(QDateTime(QDate(2024, 3, 1), QTime(9, 0)))}));
    EXPECT_TRUE(host.statuses.contains(QStringLiteral("Checking RSS feed http://feeds.example.org/news...")));
    EXPECT_TRUE(host.statuses.contains(QStringLiteral("Checking RSS feed http://   ...")));
    const QStringList logLines = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()))
                                     .remove(QLatin1Char('\r'))
                                     .split(QLatin1Char('\n'));
    EXPECT_TRUE(std::any_of(logLines.cbegin(), logLines.cend(), [](const QString& line) {
        return line.endsWith(QStringLiteral("Querying http://   "));
    }));
    EXPECT_TRUE(host.statuses.last().isEmpty());
    EXPECT_TRUE(host.timerOn);

    const struct
    {
        const char* url;
        const char* date;
        const char* retrievalAfter;
    } steps[] = {
        {"http://feeds.example.org/news", "2024-03-01T10:00:00", "2024-03-01T10:00:00"}, // newest first
        {"http://feeds.example.org/news", "2024-03-01T09:30:00", "2024-03-01T10:00:00"}, // older: filed only
        {"http://feeds.example.org/news", "2024-03-01T10:00:00", "2024-03-01T10:00:00"}, // same time
        {"HTTPS://Feeds.Example.org/news", "2024-03-01T11:00:00", "2024-03-01T11:00:00"},
        {"http://other.example.org/news", "2024-03-01T12:00:00", "2024-03-01T11:00:00"},
        {"http://feeds.example.org/news", "garbled", "2024-03-01T11:00:00"},
    };
    int n = 0;
    for (const auto& step : steps) {
        RSSItem i = item(QString::fromLatin1(step.url), QStringLiteral("Item %1").arg(++n),
                         QString::fromLatin1(step.date));
        intake->SaveRSSFeed(i);
        settle();
        EXPECT_EQ(lastRetrieval(feed), ReadIntakeDate(QString::fromLatin1(step.retrievalAfter))) << n;
    }
    EXPECT_EQ(stories().size(), n);

    runCheck();
    given = QString::fromUtf8(test::readFile(args)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(given.contains(QStringLiteral("/SINCE=") +
                               FormatIntakeDate(QDateTime(QDate(2024, 3, 1), QTime(11, 0)))))
        << given.join(' ').toStdString();
}

// Across the autumn clock change the last retrieval is an instant: an item of the repeated hour's
// second pass is newer than one of its first, the database gives back the instant stored, and the
// next /SINCE names it with its offset.
TEST_P(FilingTest, LastRetrievalKeepsItsOffsetAcrossTheClockChange)
{
    const QByteArray zone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    ::setenv("TZ", "Europe/Helsinki", 1);
    ::tzset();
    const auto restore = qScopeGuard([&] {
        if (hadZone)
            ::setenv("TZ", zone.constData(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    });
    const QString args = recordingFetcher();
    const QDateTime firstPass(QDate(2017, 10, 29), QTime(0, 50), Qt::UTC); // 03:50+03:00
    const auto feed =
        subscribe(ftRSS, QStringLiteral("feeds.example.org/news"), 0, 0, {}, firstPass.toLocalTime());
    EXPECT_EQ(lastRetrieval(feed), firstPass);
    runCheck();
    QStringList given = QString::fromUtf8(test::readFile(args)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(given.contains(QStringLiteral("/SINCE=2017-10-29T03:50:00+03:00")))
        << given.join(' ').toStdString();

    RSSItem later = item(QStringLiteral("http://feeds.example.org/news"), QStringLiteral("Later"),
                         QStringLiteral("2017-10-29T03:05:00+02:00")); // 01:05 UTC
    intake->SaveRSSFeed(later);
    RSSItem earlier = item(QStringLiteral("http://feeds.example.org/news"), QStringLiteral("Earlier"),
                           QStringLiteral("2017-10-29T03:20:00+03:00")); // 00:20 UTC
    intake->SaveRSSFeed(earlier);
    settle();
    EXPECT_EQ(lastRetrieval(feed), QDateTime(QDate(2017, 10, 29), QTime(1, 5), Qt::UTC));

    runCheck();
    given = QString::fromUtf8(test::readFile(args)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(given.contains(QStringLiteral("/SINCE=2017-10-29T03:05:00+02:00")))
        << given.join(' ').toStdString();
    // An older value stored without an offset is still read, as local time.
    ASSERT_TRUE(test::connectionOf(db())
                    ->exec(QStringLiteral("UPDATE \"TwitterRSSFeeds\" SET \"LastRetrieval\" = ? "
                                          "WHERE \"Reference\" = ?"),
                           {QStringLiteral("2017-10-29T02:00:00.000"), feed->Reference_get()})
                    .ok());
    EXPECT_EQ(lastRetrieval(feed), QDateTime(QDate(2017, 10, 28), QTime(23, 0), Qt::UTC));
}

TEST_P(FilingTest, TweetsAreFiledWithTheirPictureFromTheDownloadFolderOnly)
{
    const auto desk = subscribe(ftTwitter, QStringLiteral("NewsDesk"), 0, 3, QStringLiteral("100"));
    const QString picture = temp + QStringLiteral("/PC-TWC1.png");
    test::writeFile(picture.mid(test::homeFolder().size() + 1), "\x89PNG-tweet");
    const QString outside = test::writeFile(QStringLiteral("secret.png"), "secret");
    QFile::link(outside, temp + QStringLiteral("/PC-link.png"));

    const auto send = [this](const QString& id, const QString& image) {
        sendTweet(window->hWnd(), id, QStringLiteral("Say {22}hi{22} ") + id, image);
        settle();
    };
    send(QStringLiteral("101"), picture);
    const QList<NewsStoryPtr> first = stories();
    ASSERT_EQ(first.size(), 1);
    const NewsStory& s = *first[0];
    const QString account = QStringLiteral("https://twitter.com/@newsdesk");
    EXPECT_EQ(s.Category_get(), 400);
    EXPECT_EQ(s.Priority_get(), 3);
    EXPECT_EQ(s.Title_get(), QStringLiteral("Say \"hi\" 101"));
    EXPECT_EQ(s.Body_get(), QStringLiteral("<p>Say \"hi\" 101 </p><p>") + account +
                                QStringLiteral(" </p><p>Posted : 2024-03-01T10:00:00</p>"));
    EXPECT_EQ(s.WebBody_get(), s.Body_get());
    EXPECT_EQ(s.Author_get(), account);
    EXPECT_EQ(s.Hyperlink_get(), account);
    EXPECT_EQ(s.SourceReference_get(), test::twitterSourceReference(db()));
    EXPECT_EQ(s.Created_get(), QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    EXPECT_TRUE(s.FromFeed_get());
    const QList<Attachment> attached = attachments(s.ID_get());
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(attached[0].content, QByteArray("\x89PNG-tweet"));
    EXPECT_FALSE(QFile::exists(picture)); // taken into the database
    EXPECT_EQ(test::getFeedSubscription(db(), desk->Reference_get())->LastStatusID_get(),
              QStringLiteral("101"));
    EXPECT_EQ(host.recent.last(), QStringLiteral("newsdesk: Say \"hi\" 101"));
    const QStringList events = eventLog();
    EXPECT_TRUE(events.contains(QStringLiteral("Saved Tweet to Story Say \"hi\" 101")));
    EXPECT_TRUE(events.contains(QStringLiteral("Added Tweeted Image to Story Say \"hi\" 101")));

    // Files elsewhere are not taken, however the path is written; the tweet is filed all the same.
    const QString crafted = temp + QStringLiteral("/../../../../secret.png");
    int id = 101;
    for (const QString& image :
         {outside, crafted, temp + QStringLiteral("/PC-link.png"), temp, QStringLiteral("secret.png")}) {
        send(QString::number(++id), image);
        const QList<NewsStoryPtr> now = stories();
        ASSERT_EQ(now.size(), id - 100) << image.toStdString();
        EXPECT_TRUE(attachments(now.last()->ID_get()).isEmpty()) << image.toStdString();
    }
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(
        log().contains(QStringLiteral("is not a file of the News data's download folder - not attached")));
    EXPECT_EQ(test::getFeedSubscription(db(), desk->Reference_get())->LastStatusID_get(),
              QString::number(id));
}

// A link at the name of the folder of the waiting tweets' pictures is not followed: the picture waits in
// the download folder and goes into its story from there, and what the link leads to gets nothing.
TEST_P(FilingTest, ATweetsPictureIsNeverMovedThroughALinkAtTheWaitingPicturesFolder)
{
    subscribe(ftTwitter, QStringLiteral("NewsDesk"), 0, 3, QStringLiteral("100"));
    const QString elsewhere = test::homeFolder() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(ctx.CaptureProfileFolder));
    ASSERT_TRUE(QFile::link(elsewhere, ctx.CaptureProfileFolder + QStringLiteral("/WaitingTweets")));
    const QString picture = temp + QStringLiteral("/PC-TWC2.png");
    test::writeFile(picture.mid(test::homeFolder().size() + 1), "\x89PNG-tweet");

    sendTweet(window->hWnd(), QStringLiteral("201"), QStringLiteral("Linked 201"), picture);
    settle();
    const QList<NewsStoryPtr> filed = stories();
    ASSERT_EQ(filed.size(), 1);
    const QList<Attachment> attached = attachments(filed[0]->ID_get());
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(attached[0].content, QByteArray("\x89PNG-tweet"));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(
        log().contains(QStringLiteral("' stays in the download folder while its tweet waits: the folder '") +
                       ctx.CaptureProfileFolder + QStringLiteral("/WaitingTweets' is a symbolic link")));
}

// A tweet's outcome that comes back once the program closes, or once its intake has gone, is left alone:
// nothing follows its filing, the tweet waits in its file, and the next filing finds its story by its key
// and files it no second time.
TEST_P(FilingTest, AnOutcomeAfterTheIntakeClosedLeavesTheTweetWaiting)
{
    const auto desk = subscribe(ftTwitter, QStringLiteral("desk"), 0, 0, QStringLiteral("1"));
    const struct
    {
        const char* id;
        bool intakeGone; // else the program closes
    } cases[] = {{"2", true}, {"3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TweetItem tweet;
        tweet.ScreenName = QStringLiteral("desk");
        tweet.TweetID = QString::fromLatin1(c.id);
        tweet.DatePosted = QStringLiteral("2024-03-01T10:00:00");
        tweet.TweetText = QStringLiteral("Tweet ") + tweet.TweetID;
        const qsizetype shown = host.recent.size();
        const qint64 handed = db().FilingsHanded_get();
        ASSERT_TRUE(intake->SaveTweet(tweet));
        // Its story is handed to the filing once the subscriptions are read; then the intake goes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return db().FilingsHanded_get() > handed; }, 30000));
        if (c.intakeGone)
            intake = std::make_unique<FeedIntake>(ctx, host);
        else
            host.stopping = true;
        settle();
        EXPECT_EQ(stories().size(), c.intakeGone ? 1 : 2);
        EXPECT_EQ(host.recent.size(), shown);
        EXPECT_EQ(test::getFeedSubscription(db(), desk->Reference_get())->LastStatusID_get(),
                  QStringLiteral("1"));

        // The next start.
        host.stopping = false;
        intake = std::make_unique<FeedIntake>(ctx, host);
        EXPECT_EQ(intake->WaitingTweets(), 1);
        intake->NewsDatabaseReachable();
        settle();
        EXPECT_EQ(intake->WaitingTweets(), 0);
        EXPECT_EQ(stories().size(), c.intakeGone ? 1 : 2);
    }
    EXPECT_EQ(log().count(QStringLiteral("was filed before: it is not filed again")), 2);
}

// Images of RSS items are fetched by the download helper into the download folder, whatever their
// addresses hold, and attached when it answers; replies naming other files attach nothing. The feed
// is served from this computer, so its pictures may be too.
TEST_P(FilingTest, RSSImagesArriveThroughTheDownloadHelper)
{
    const QString www = test::homeFolder() + QStringLiteral("/www");
    test::writeFile(QStringLiteral("www/pic.png"), "\x89PNG-rss");
    test::writeFile(QStringLiteral("www/x"), "plain-x");
    StaticWebServer web(www);
    ASSERT_NE(web.port, 0);
    setRegistry(QStringLiteral("Software\\Corvane\\Utils\\Fetchwell v4"), "AppLocation",
                QStringLiteral(ORVANA_BUILD_DIR "/fetchwell"));
    ASSERT_TRUE(startHelper(QStringLiteral("fetchwell"), kFetchwellTitle));

    RSSItem i = item(
        web.url(QStringLiteral("news")), QStringLiteral("Pictures"), QStringLiteral("2024-03-01T10:00:00"),
        web.url(QStringLiteral("pic.png")) + QLatin1Char('|') + web.url(QStringLiteral("a.b/../x")) +
            QStringLiteral("|https://127.0.0.1/skip.png||HTTP://127.0.0.1:1/refused.png|"));
    intake->SaveRSSFeed(i);
    settle();
    const qint32 story = stories().first()->ID_get();
    ASSERT_EVENTUALLY_EQ(attachments(story).size(), 2, 30000);
    QList<Attachment> attached = attachments(story);
    if (attached[0].content != QByteArray("\x89PNG-rss"))
        std::swap(attached[0], attached[1]);
    EXPECT_EQ(attached[0].content, QByteArray("\x89PNG-rss"));
    EXPECT_EQ(attached[1].content, QByteArray("plain-x"));
    const QString computer = SystemInformation::instance().ComputerName_get();
    for (const Attachment& a : attached) {
        const QFileInfo file(a.originalPath);
        EXPECT_EQ(file.absolutePath(), temp) << a.originalPath.toStdString();
        EXPECT_TRUE(file.fileName().startsWith(computer + QLatin1Char('-'))) << a.originalPath.toStdString();
    }
    EXPECT_EQ(QFileInfo(attached[0].originalPath).suffix(), QStringLiteral("png"));
    EXPECT_NE(QFileInfo(attached[1].originalPath).suffix(), QStringLiteral("x"));
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("Unsupported protocol for file https://127.0.0.1/skip.png")));

    // Replies that name a file outside the download folder, a failed download or a missing story.
    const auto reply = [](const QString& storyReference, const QString& destination,
                          const QString& error = {}) {
        QString parameters;
        for (const auto& [k, v] : {std::pair{"Reference", QStringLiteral("3")},
                                   {"StoryReference", storyReference},
                                   {"SourceFileName", QStringLiteral("http://img.example.org/a.png")},
                                   {"DestinationFileName", destination},
                                   {"Error", error}})
            GeneralServices::instance().AppendParameter(parameters, QString::fromLatin1(k), v);
        return parameters;
    };
    const QString outside = test::writeFile(QStringLiteral("secret.txt"), "secret");
    const QString number = QString::number(story);
    intake->AttachRSSImages(reply(number, outside));
    intake->AttachRSSImages(reply(number, temp + QStringLiteral("/../../secret.txt")));
    intake->AttachRSSImages(reply(number, QString(), QStringLiteral("HTTP 404")));
    intake->AttachRSSImages(reply(QString::number(story + 100), attached[0].originalPath));
    settle();
    EXPECT_EQ(attachments(story).size(), 2);
    EXPECT_TRUE(log().contains(QStringLiteral("Story with reference %1 not found.").arg(story + 100)));
    // A reply whose story number is followed by other text attaches to that story.
    const QString late = temp + QStringLiteral("/PC-late.png");
    test::writeFile(late.mid(test::homeFolder().size() + 1), "late");
    intake->AttachRSSImages(reply(number + QStringLiteral("abc"), late));
    settle();
    EXPECT_EQ(attachments(story).size(), 3);
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

// A story that cannot be read back after its save (here a trigger of the database removes it) is not
// used as a story: the tweet's handling goes on with the story as saved and ends normally.
class ReadBackTest : public FilingTest
{
};

TEST_P(ReadBackTest, AStoryThatCannotBeReadBackIsNotUsed)
{
    const auto desk = subscribe(ftTwitter, QStringLiteral("desk"), 0, 0, QStringLiteral("1"));
    ASSERT_TRUE(
        test::connectionOf(db())
            ->exec(QStringLiteral("CREATE TRIGGER \"vanish\" AFTER INSERT ON \"Stories\" BEGIN "
                                  "DELETE FROM \"Stories\" WHERE \"Reference\" = NEW.\"Reference\"; END"))
            .ok());
    const QString picture = temp + QStringLiteral("/PC-vanish.png");
    test::writeFile(picture.mid(test::homeFolder().size() + 1), "png");
    TweetItem tweet;
    tweet.ScreenName = QStringLiteral("desk");
    tweet.TweetID = QStringLiteral("2");
    tweet.DatePosted = QStringLiteral("2024-03-01T10:00:00");
    tweet.TweetText = QStringLiteral("Gone");
    tweet.HasImage = true;
    tweet.ImageFilename = picture;
    intake->SaveTweet(tweet);
    settle();
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("could not be read back"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Finish SaveTweet")));
    EXPECT_EQ(test::getFeedSubscription(db(), desk->Reference_get())->LastStatusID_get(),
              QStringLiteral("2"));
    // Not attached, so kept where it waited.
    EXPECT_TRUE(QFile::exists(ctx.CaptureProfileFolder + QStringLiteral("/WaitingTweets/PC-vanish.png")));
}

// Pushed tweets while another connection holds the News Database's write lock: they wait, however often
// they are tried, and are filed once it goes; a tweet whose values the database refuses (a trigger of
// the station's) is given up after its tries, kept with its key and text in the file of given-up tweets,
// and holds up none behind it.
class BusyDatabaseTest : public FilingTest
{
};

TEST_P(BusyDatabaseTest, ABusyDatabaseGivesNoTweetUpARefusedOneIsKept)
{
    subscribe(ftTwitter, QStringLiteral("desk"), 0, 0, QStringLiteral("1"));
    const auto tweet = [](const QString& id, const QString& text) {
        TweetItem t;
        t.ScreenName = QStringLiteral("desk");
        t.TweetID = id;
        t.DatePosted = QStringLiteral("2024-03-01T10:00:00");
        t.TweetText = text;
        return t;
    };
    QString reason;
    auto holder = newsdb::SqlConnection::openSqlite(test::connectionOf(db())->target(),
                                                    newsdb::SqlConnection::SqliteMode::ReadWrite, reason);
    ASSERT_TRUE(holder) << reason.toStdString();
    ASSERT_TRUE(holder->exec(QStringLiteral("BEGIN IMMEDIATE")).ok());
    TweetItem busy = tweet(QStringLiteral("2"), QStringLiteral("Busy tweet"));
    intake->SaveTweet(busy);
    for (int i = 0; i < model::WaitingStories::kMaxFailures; ++i)
        intake->NewsDatabaseReachable();
    EXPECT_EQ(intake->WaitingTweets(), 1);
    EXPECT_FALSE(log().contains(QStringLiteral("given up")));
    ASSERT_TRUE(holder->exec(QStringLiteral("COMMIT")).ok());
    intake->NewsDatabaseReachable();
    settle();
    EXPECT_EQ(intake->WaitingTweets(), 0);
    ASSERT_EQ(stories().size(), 1);
    EXPECT_EQ(stories()[0]->Title_get(), QStringLiteral("Busy tweet"));

    ASSERT_TRUE(test::connectionOf(db())
                    ->exec(QStringLiteral("CREATE TRIGGER \"refuse\" BEFORE INSERT ON \"Stories\" WHEN "
                                          "NEW.\"Title\" LIKE 'REFUSED%' BEGIN SELECT RAISE(ABORT, 'not "
                                          "here'); END"))
                    .ok());
    TweetItem refused = tweet(QStringLiteral("3"), QStringLiteral("REFUSED tweet"));
    TweetItem behind = tweet(QStringLiteral("4"), QStringLiteral("Behind it"));
    intake->SaveTweet(refused);
    intake->SaveTweet(behind);
    settle();
    for (int i = 1; i < model::WaitingStories::kMaxFailures; ++i) {
        intake->NewsDatabaseReachable();
        settle();
    }
    EXPECT_EQ(intake->WaitingTweets(), 0);
    const QList<NewsStoryPtr> now = stories();
    ASSERT_EQ(now.size(), 2);
    EXPECT_EQ(now.last()->Title_get(), QStringLiteral("Behind it"));
    const QString givenUpFile = ctx.CaptureProfileFolder + QStringLiteral("/GivenUpTweets.") +
                                QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                                QStringLiteral(".DWS");
    EXPECT_EQ(QString(log()).count(QStringLiteral("is given up")), 1);
    EXPECT_TRUE(log().contains(givenUpFile));
    const QList<QByteArray> fields = test::readFile(givenUpFile).trimmed().split('\t');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_TRUE(QByteArray::fromBase64(fields[1]).startsWith("tweet:"));
    EXPECT_TRUE(QByteArray::fromBase64(fields[2]).contains("REFUSED tweet"));
}

INSTANTIATE_TEST_SUITE_P(Engines, BusyDatabaseTest, ::testing::Values(::orvana::test::Engine::SQLite),
                         ::orvana::test::EngineParamName());
ORVANA_FOR_EACH_ENGINE(FilingTest);
INSTANTIATE_TEST_SUITE_P(Engines, ReadBackTest, ::testing::Values(::orvana::test::Engine::SQLite),
                         ::orvana::test::EngineParamName());
