// The intake with the real helper programs: the RSS fetcher against a feed on a local web server, the
// Twitter capture helper against the stand-in API, the download helper for the pictures.
#include "Eventually.h"
#include "FakeTwitterApi.h"
#include "IntakeTestSupport.h"

#include "base/core/Folders.h"
#include "base/secrets/Secrets.h"
#include "newsdbtest/LongWorkSupport.h"
#include "newsdbtest/WaitedCalls.h"

#include <QFileInfo>

using namespace orvana;
using namespace orvana::feeds;
using namespace intaketest;

namespace {

const QString kCaptureKey = QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture");
const QString kTwitterKey = QStringLiteral("Software\\Corvane\\Utils\\TwitterCapture v2");

QByteArray feedXml(const QString& pictureUrl)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/">
  <channel>
    <title>Station feed</title>
    <item>
      <title>Newest "item"</title>
      <link>http://news.example.org/3</link>
      <description>Third</description>
      <pubDate>Sun, 03 Mar 2024 10:00:00 GMT</pubDate>
      <media:thumbnail url="%1" width="80" height="60"/>
    </item>
    <item>
      <title>Middle item</title>
      <link>http://news.example.org/2</link>
      <description>Second</description>
      <pubDate>Sat, 02 Mar 2024 10:00:00 GMT</pubDate>
    </item>
    <item>
      <title>Oldest item</title>
      <link>http://news.example.org/1</link>
      <description>First</description>
      <pubDate>Fri, 01 Mar 2024 10:00:00 GMT</pubDate>
    </item>
  </channel>
</rss>
)")
        .arg(pictureUrl)
        .toUtf8();
}

class EndToEndTest : public IntakeTest
{
};

class TwitterEndToEndTest : public IntakeTest
{
};

} // namespace

// Three items filed in the feed's category with the picture, the last retrieval at the newest item,
// and a second check that files nothing again.
TEST_P(EndToEndTest, RSSFeedFiledOnceThroughTheFetcher)
{
    const QString www = test::homeFolder() + QStringLiteral("/www");
    test::writeFile(QStringLiteral("www/pic.jpg"), "\xFF\xD8-thumbnail");
    StaticWebServer web(www);
    ASSERT_NE(web.port, 0);
    test::writeFile(QStringLiteral("www/feed.xml"), feedXml(web.url(QStringLiteral("pic.jpg"))));
    setRegistry(kCaptureKey, "CaptureRSSAppLocation",
                QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCaptureRSS"));
    ASSERT_TRUE(startHelper(QStringLiteral("fetchwell"), kFetchwellTitle));
    const auto feed = subscribe(ftRSS, web.address(QStringLiteral("feed.xml")), 0, 0);

    runCheck();
    QList<NewsStoryPtr> filed = stories();
    ASSERT_EQ(filed.size(), 3) << log().toStdString();
    QStringList titles;
    for (const auto& s : filed) {
        titles << s->Title_get();
        EXPECT_EQ(s->Category_get(), 500);
        EXPECT_TRUE(s->FromFeed_get());
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Newest \"item\""), QStringLiteral("Middle item"),
                                   QStringLiteral("Oldest item")}));
    EXPECT_EQ(filed[0]->Created_get(), QDateTime(QDate(2024, 3, 3), QTime(10, 0), Qt::UTC).toLocalTime());
    const QDateTime newest = filed[0]->Created_get();
    EXPECT_EQ(test::getFeedSubscription(db(), feed->Reference_get())->LastRetrieval_get(), newest);
    ASSERT_EVENTUALLY_EQ(attachments(filed[0]->ID_get()).size(), 1, 30000);
    EXPECT_EQ(attachments(filed[0]->ID_get()).first().content, QByteArray("\xFF\xD8-thumbnail"));
    EXPECT_EQ(host.recent.size(), 3);

    runCheck();
    EXPECT_EQ(stories().size(), 3);
    EXPECT_EQ(test::getFeedSubscription(db(), feed->Reference_get())->LastRetrieval_get(), newest);
}

// A feed whose address holds a login, however it is written: the fetcher gets it on its input and the
// server with it, and the fetcher's command line and environment, the items, their keys, the logs, the
// status texts and the intake's recent list hold the address without it.
TEST_P(EndToEndTest, AFeedsLoginReachesItsServerAndNothingElse)
{
    const QString www = test::homeFolder() + QStringLiteral("/www");
    test::writeFile(QStringLiteral("www/feed.xml"), feedXml(QString()));
    // The fetcher is started through a script that notes its command line and environment.
    const QString noted = test::homeFolder() + QStringLiteral("/fetcher-started.txt");
    const QString script = test::writeFile(
        QStringLiteral("fetcher.sh"),
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\nenv >> '%1'\nexec '%2' \"$@\"\n")
            .arg(noted, QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCaptureRSS"))
            .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    setRegistry(kCaptureKey, "CaptureRSSAppLocation", script);

    const struct
    {
        const char* written; // in front of the feed's address
        const char* serverLogin;
        std::vector<QByteArray> secrets;
    } cases[] = {
        {"feeduser:Feed%20Pw@", "feeduser:Feed Pw", {"Feed Pw", "Feed%20Pw", "feeduser"}},
        {"feeduser:Sp ace\"Quo@", "feeduser:Sp ace\"Quo", {"ace\"Quo", "Sp ace", "feeduser"}},
        {"u4:Pw/TOK04?x#y@", "u4:Pw/TOK04?x#y", {"Pw/TOK04", "TOK04"}},
        {"TOKEN0424@", "TOKEN0424:", {"TOKEN0424"}},
    };
    qsizetype filed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        StaticWebServer web(www, {}, {}, QString::fromUtf8(c.serverLogin));
        ASSERT_NE(web.port, 0);
        const auto feed =
            subscribe(ftRSS, QString::fromUtf8(c.written) + web.address(QStringLiteral("feed.xml")), 0, 0);

        runCheck();
        filed += 3;
        ASSERT_EQ(stories().size(), filed) << log().toStdString();
        EXPECT_TRUE(test::getFeedSubscription(db(), feed->Reference_get())->LastRetrieval_get().isValid());
        ASSERT_TRUE(test::deleteFeedSubscription(db(), feed->Reference_get()));

        QStringList kept;
        auto rows = test::connectionOf(db())->exec(QStringLiteral(
            "SELECT \"CaptureKey\" FROM \"CapturedKeys\" UNION ALL SELECT \"ExternalReference\" || "
            "\"Author\" || \"Hyperlink\" || \"Guid\" || \"Notes\" FROM \"Stories\" UNION ALL SELECT \"Text\" "
            "FROM \"EventLog\""));
        while (rows.next())
            kept << rows.value(0).toString();
        kept << host.recent << host.statuses;
        const QByteArray started = test::readFile(noted);
        EXPECT_TRUE(started.contains("/LOGININPUT"));
        for (const QByteArray& secret : c.secrets) {
            SCOPED_TRACE(secret.toStdString());
            EXPECT_EQ(kept.filter(QString::fromUtf8(secret)).size(), 0)
                << kept.join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(started.contains(secret)) << started.toStdString();
            const QStringList logs =
                test::filesHolding(orvana::folders::debugFolderDefault(), secret) +
                test::filesHolding(QFileInfo(cvGeneral::CurrentLogFile()).absolutePath(), secret);
            EXPECT_TRUE(logs.isEmpty()) << logs.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// An item that cannot be filed in the middle of a delivery (the News Database is held by another
// session) keeps the feed's last retrieval where it was, although a newer item of the delivery was
// filed: the next check asks for the items again and files the rest, each once.
TEST_P(EndToEndTest, AnItemNotFiledKeepsTheLastRetrievalForTheNextCheck)
{
    const QString www = test::homeFolder() + QStringLiteral("/www");
    StaticWebServer web(www);
    ASSERT_NE(web.port, 0);
    test::writeFile(QStringLiteral("www/feed.xml"), feedXml(QString()));
    setRegistry(kCaptureKey, "CaptureRSSAppLocation",
                QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCaptureRSS"));
    const QDateTime before(QDate(2024, 2, 1), QTime(10, 0));
    const auto feed = subscribe(ftRSS, web.address(QStringLiteral("feed.xml")), 0, 0, {}, before);

    // The newest item is filed; then another session holds the stories for the rest of the delivery.
    std::unique_ptr<test::TableLock> lock;
    window->onCopyData = [&](qintptr, const COPYDATASTRUCT& data) {
        const qint32 result = intake->CopyDataReceived(&data);
        if (!lock)
            settle();
        if (!lock && !stories().isEmpty())
            lock = std::make_unique<test::TableLock>(db().ConnectionRecipe_get(), QStringLiteral("Stories"));
        return result;
    };
    runCheck();
    ASSERT_TRUE(lock && lock->held());
    lock->release();
    ASSERT_EQ(stories().size(), 1);
    EXPECT_EQ(test::getFeedSubscription(db(), feed->Reference_get())
                  ->LastRetrieval_get()
                  .toUTC()
                  .toString(Qt::ISODate)
                  .toStdString(),
              before.toUTC().toString(Qt::ISODate).toStdString());
    EXPECT_TRUE(log().contains(QStringLiteral("could not be filed - its last retrieval stays")));

    runCheck();
    QStringList titles;
    for (const auto& s : stories())
        titles << s->Title_get();
    EXPECT_EQ(titles.join(QLatin1Char(',')).toStdString(), "Newest \"item\",Middle item,Oldest item");
    EXPECT_TRUE(log().contains(QStringLiteral("was filed before as story")));
    EXPECT_EQ(test::getFeedSubscription(db(), feed->Reference_get())->LastRetrieval_get(),
              QDateTime(QDate(2024, 3, 3), QTime(10, 0), Qt::UTC).toLocalTime());
}

// Missing helper programs are logged and shown in the status bar, never in a box, and the check goes
// on; a check asked for while one runs follows it; "/disabletwitterrss" leaves the timer off.
TEST_P(EndToEndTest, MissingHelpersAreReportedWithoutStoppingTheCheck)
{
    const QString empty = test::homeFolder() + QStringLiteral("/nothing");
    QDir().mkpath(empty);
    setRegistry(kTwitterKey, "AppLocation", empty);
    setRegistry(kCaptureKey, "CaptureRSSAppLocation", empty + QStringLiteral("/OrvanaNewsCaptureRSS"));
    for (const char* name : {"alpha", "bravo", "charlie"})
        subscribe(ftTwitter, QString::fromLatin1(name), 0, 0);
    subscribe(ftRSS, QStringLiteral("a.example.org/feed"), 0, 0);
    GeneralServices::instance().CommandLine_let(QStringLiteral("/Profile=Station /DISABLETWITTERRSS"));

    QSignalSpy finished(intake.get(), &FeedIntake::checkFinished);
    intake->CheckTwitter();
    EXPECT_TRUE(intake->CheckRunning()); // the check goes on from the event loop
    EXPECT_FALSE(host.timerOn);
    intake->CheckTwitter(); // asked again meanwhile: runs once the first has ended
    ASSERT_EVENTUALLY_EQ(finished.count(), 2, 30000);
    EXPECT_FALSE(intake->CheckRunning());

    EXPECT_TRUE(test::prompts().shown.isEmpty());
    EXPECT_TRUE(
        host.statuses.contains(QStringLiteral("The Corvane Twitter Capture Application could not be found "
                                              "in: '") +
                               empty + QStringLiteral("/twittercapture'")));
    EXPECT_TRUE(
        host.statuses.contains(QStringLiteral("The RSS Capture Application could not be found in: '") +
                               empty + QStringLiteral("/OrvanaNewsCaptureRSS'")));
    // The last problem stays in the status bar after the check.
    EXPECT_EQ(host.statuses.last(), QStringLiteral("The RSS Capture Application could not be found in: '") +
                                        empty + QStringLiteral("/OrvanaNewsCaptureRSS'"));
    const QString text = log();
    EXPECT_EQ(text.count(QStringLiteral("Start CheckTwitter")), 2);
    EXPECT_EQ(text.count(QStringLiteral("Querying Twitter for @alpha")), 2);
    EXPECT_EQ(text.count(QStringLiteral("Twitter Capture application was not found at ")), 6);
    EXPECT_EQ(text.count(QStringLiteral("RSS Capture application was not found at ")), 2);
    EXPECT_EQ(text.count(QStringLiteral("Finish CheckRSSFeeds")), 2);
    EXPECT_FALSE(host.timerOn); // switched off by the command line
}

// The Twitter capture helper, run as a program, against the stand-in API: the subscription's newer
// posts filed once with the picture and the last id recorded; a failing API reported by e-mail; after
// "ClearAll" the account is no longer fetched.
TEST_P(TwitterEndToEndTest, TweetsFiledOnceAndClearAllStopsTheAccount)
{
    const QString token = QStringLiteral("e2e-token");
    FakeTwitterApi api(token);
    ASSERT_NE(api.port, 0);
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("100"),
                            QStringLiteral("Already filed"), QStringLiteral("2024-03-01T08:00:00.000Z")));
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("101"),
                            QStringLiteral("First \"news\""), QStringLiteral("2024-03-01T09:00:00.000Z")));
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("102"), QStringLiteral("With picture"),
                            QStringLiteral("2024-03-01T10:00:00.000Z"), api.media(QStringLiteral("p.png"))));
    ASSERT_TRUE(api.addPost(QStringLiteral("other"), QStringLiteral("201"), QStringLiteral("Other account"),
                            QStringLiteral("2024-03-01T10:00:00.000Z")));
    setRegistry(kTwitterKey, "ApiBaseAddress", api.base());
    setRegistry(kTwitterKey, "BearerToken", token); // written in clear, as by hand
    RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE, kTwitterKey,
                                                   QStringLiteral("PollIntervalSeconds"), 1);
    RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE, kTwitterKey,
                                                   QStringLiteral("FailuresBeforeNotice"), 2);
    RegistryServices::instance().WriteRegistryString(HKEY_CURRENT_USER, kCaptureKey,
                                                     QStringLiteral("LastProfile"), kProfile);
    ASSERT_TRUE(startHelper(QStringLiteral("twittercapture"), kTwitterCaptureTitle));
    const QString stored = RegistryServices::instance().ReadRegistryString(HKEY_LOCAL_MACHINE, kTwitterKey,
                                                                           QStringLiteral("BearerToken"));
    EXPECT_TRUE(secrets::isProtected(stored)); // the helper keeps it protected from its start on
    EXPECT_EQ(secrets::reveal(stored), token);
    ctx.clsSettings->EmailNotificationsEnabled = true;
    ctx.clsSettings->EmailNotifyTo = QStringLiteral("desk@example.org");
    const auto desk = subscribe(ftTwitter, QStringLiteral("@NewsDesk"), 0, 2, QStringLiteral("100"));

    runCheck();
    ASSERT_EVENTUALLY_EQ(stories().size(), 2, 30000);
    settle();
    QList<NewsStoryPtr> filed = stories();
    EXPECT_EQ(filed[0]->Title_get(), QStringLiteral("First \"news\""));
    EXPECT_EQ(filed[1]->Title_get(), QStringLiteral("With picture"));
    for (const auto& s : filed) {
        EXPECT_EQ(s->Category_get(), 400);
        EXPECT_EQ(s->Priority_get(), 2);
    }
    ASSERT_EQ(attachments(filed[1]->ID_get()).size(), 1);
    EXPECT_EQ(attachments(filed[1]->ID_get()).first().content, QByteArray("\x89PNG\r\n\x1a\n-picture-p.png"));
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty()); // the picture went into the database
    EXPECT_EQ(test::getFeedSubscription(db(), desk->Reference_get())->LastStatusID_get(),
              QStringLiteral("102"));

    // Later polls and checks file nothing twice.
    const auto newsdeskPolls = [&api] {
        return api.requests().filter(QStringLiteral("/2/users/11/tweets")).size();
    };
    const qsizetype polled = newsdeskPolls();
    runCheck();
    ASSERT_EVENTUALLY(newsdeskPolls() >= polled + 2, 30000);
    EXPECT_EQ(stories().size(), 2);

    // A failing API: one notice, routed to the failure e-mail.
    ASSERT_TRUE(api.setDown(true));
    ASSERT_EVENTUALLY_EQ(host.failureEmails.size(), 1, 30000);
    EXPECT_TRUE(host.failureEmails.first().contains(QStringLiteral("@NewsDesk")));
    ASSERT_TRUE(api.setDown(false));

    // After ClearAll the account is not fetched any more; another one added afterwards is.
    intake->ClearTwitterFeeds();
    const qsizetype cleared = api.requests().size();
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("103"), QStringLiteral("Not wanted"),
                            QStringLiteral("2024-03-01T11:00:00.000Z")));
    intake->RequestTwitterFeedAdd(QStringLiteral("other"), QStringLiteral("200"));
    ASSERT_EVENTUALLY_EQ(stories().size(), 3, 30000);
    EXPECT_EQ(stories().last()->Title_get(), QStringLiteral("Other account"));
    ASSERT_EVENTUALLY(api.requests().mid(cleared).filter(QStringLiteral("/2/users/22/tweets")).size() >= 3,
                      30000);
    // At most a request already on its way when the subscriptions were cleared.
    EXPECT_LE(api.requests().mid(cleared).filter(QStringLiteral("/2/users/11/")).size(), 1);
    EXPECT_EQ(stories().size(), 3);
}

// A station started with /Profile=<name> that is not the profile last started: the helper saves the
// pictures where this station takes them from, and the log names the account with one "@". A picture
// address on a link-local host is not fetched; the post is filed without it.
TEST_P(TwitterEndToEndTest, TweetPicturesFollowTheRunningProfile)
{
    const QString token = QStringLiteral("e2e-token");
    FakeTwitterApi api(token);
    ASSERT_NE(api.port, 0);
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("100"), QStringLiteral("Filed before"),
                            QStringLiteral("2024-03-01T08:00:00.000Z")));
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("101"), QStringLiteral("With picture"),
                            QStringLiteral("2024-03-01T10:00:00.000Z"), api.media(QStringLiteral("p.png"))));
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("102"),
                            QStringLiteral("Metadata picture"), QStringLiteral("2024-03-01T11:00:00.000Z"),
                            QStringLiteral("http://169.254.169.254/latest/meta-data/p.png")));
    setRegistry(kTwitterKey, "ApiBaseAddress", api.base());
    setRegistry(kTwitterKey, "BearerToken", token);
    // The profile last started is another one, which has no folders at all.
    RegistryServices::instance().WriteRegistryString(
        HKEY_CURRENT_USER, kCaptureKey, QStringLiteral("LastProfile"), QStringLiteral("Elsewhere"));
    ASSERT_TRUE(startHelper(QStringLiteral("twittercapture"), kTwitterCaptureTitle));
    subscribe(ftTwitter, QStringLiteral("@NewsDesk"), 0, 2, QStringLiteral("100"));

    runCheck();
    ASSERT_EVENTUALLY_EQ(stories().size(), 2, 30000);
    settle();
    const QList<NewsStoryPtr> filed = stories();
    EXPECT_EQ(filed[0]->Title_get(), QStringLiteral("With picture"));
    ASSERT_EQ(attachments(filed[0]->ID_get()).size(), 1);
    EXPECT_EQ(attachments(filed[0]->ID_get()).first().content, QByteArray("\x89PNG\r\n\x1a\n-picture-p.png"));
    EXPECT_EQ(filed[1]->Title_get(), QStringLiteral("Metadata picture"));
    EXPECT_TRUE(attachments(filed[1]->ID_get()).isEmpty());
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("Querying Twitter for @NewsDesk"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("@@")));
}

ORVANA_FOR_EACH_ENGINE(EndToEndTest);
INSTANTIATE_TEST_SUITE_P(Engines, TwitterEndToEndTest, ::testing::Values(::orvana::test::Engine::SQLite),
                         ::orvana::test::EngineParamName());
