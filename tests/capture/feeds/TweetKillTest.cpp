// A tweet whose filing a kill cut off between its story's commit and the attachment of its picture: a
// child process files it and is killed with SIGKILL there; the next start attaches the picture that
// waits for it, once, and files no second story.
#include "IntakeTestSupport.h"
#include "newsdbtest/WaitedCalls.h"

#include <QProcess>

#include <csignal>

using namespace orvana;
using namespace orvana::feeds;
using namespace intaketest;

namespace {

const char kChildHome[] = "ORVANA_TWEET_CHILD_HOME";
const QString kDatabase = QStringLiteral("Tweets");

// The intake notes a filed tweet in the recent-intake list after its story's commit and before its
// picture: this host ends the process there.
class KillingHost : public RecordingHost
{
public:
    void AddToTwitterRSSLog(const QString&) override { ::raise(SIGKILL); }
};

// The station of a test's home as the capture program opens it: its SQLite News Database, its profile
// with the download folder, and the capture profile's folder where tweets wait.
struct TweetStation
{
    explicit TweetStation(const QString& home)
    {
        GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
        const QString location = home + QStringLiteral("/NewsData");
        if (!DatabaseServer().FindDatabase(location, QStringLiteral("sqlite"), kDatabase))
            test::createNewsDatabase(location, QStringLiteral("sqlite"), kDatabase, kDatabase);
        ctx.NewsDB = std::make_shared<NewsDatabase>();
        if (test::openDatabase(*ctx.NewsDB, location, QStringLiteral("sqlite"), kDatabase) !=
                NewsDatabase::ndbOK ||
            !ctx.NewsDB->CompleteOpen())
            return;
        QDir().mkpath(PlayoutProfile::profileFolder(kProfile) + QStringLiteral("/NewsData/Temp"));
        ctx.PlaySysGeneral = std::make_shared<PlayoutProfile>();
        if (!ctx.PlaySysGeneral->LoadProfile(kProfile, 0xFFFF, true, true))
            return;
        ctx.CaptureProfileFolder = home + QStringLiteral("/capture");
        ctx.clsSettings = std::make_shared<cSettings>();
        open = !ctx.DownloadFolder().isEmpty();
    }
    ~TweetStation()
    {
        if (ctx.NewsDB)
            ctx.NewsDB->CloseDatabase();
    }

    TweetItem tweet(const QString& picture) const
    {
        TweetItem t;
        t.ScreenName = QStringLiteral("newsdesk");
        t.TweetID = QStringLiteral("102");
        t.DatePosted = QStringLiteral("2024-03-01T10:00:00");
        t.HasImage = true;
        t.ImageFilename = picture;
        t.TweetText = QStringLiteral("Tweet 102");
        return t;
    }
    QString picture(const QString& name, const QByteArray& content) const
    {
        const QString path = ctx.DownloadFolder() + QLatin1Char('/') + name;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() ? path : QString();
    }
    int stories()
    {
        auto rows = test::connectionOf(*ctx.NewsDB)->exec(QStringLiteral("SELECT COUNT(*) FROM \"Stories\""));
        return rows.next() ? rows.value(0).toInt() : -1;
    }
    QList<QByteArray> attachments()
    {
        auto rows =
            test::connectionOf(*ctx.NewsDB)
                ->exec(QStringLiteral("SELECT \"Content\" FROM \"StoryAttachments\" ORDER BY \"Reference\""));
        QList<QByteArray> out;
        while (rows.next())
            out << rows.value(0).toByteArray();
        return out;
    }
    QStringList waitingPictures() const
    {
        return QDir(ctx.CaptureProfileFolder + QStringLiteral("/WaitingTweets")).entryList(QDir::Files);
    }

    News4Context ctx;
    bool open = false;
};

} // namespace

// Run by TweetKill.APictureAKillKeptFromItsStoryIsAttachedAtTheNextStart as a child process on its
// parent's station: files the tweet and is killed after its story's commit.
TEST(TweetKillChild, FilesTheTweetUntilTheKill)
{
    const QString home = qEnvironmentVariable(kChildHome);
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of TweetKill.APictureAKillKeptFromItsStoryIsAttachedAtTheNextStart";
    qputenv("ORVANA_HOME", QFile::encodeName(home));
    TweetStation station(home);
    ASSERT_TRUE(station.open);
    KillingHost host;
    FeedIntake intake(station.ctx, host);
    TweetItem tweet = station.tweet(station.ctx.DownloadFolder() + QStringLiteral("/PC-TWK1.png"));
    intake.SaveTweet(tweet);
    settleIntake(*station.ctx.NewsDB);
    ADD_FAILURE() << "the tweet was filed without the kill";
}

TEST(TweetKill, APictureAKillKeptFromItsStoryIsAttachedAtTheNextStart)
{
    const QString home = test::homeFolder();
    {
        TweetStation station(home);
        ASSERT_TRUE(station.open);
        auto desk = FeedSubscription::create();
        desk->FeedType_let(ftTwitter);
        desk->Source_let(QStringLiteral("newsdesk"));
        desk->LastStatusID_let(QStringLiteral("100"));
        ASSERT_TRUE(test::saveFeedSubscription(*station.ctx.NewsDB, desk));
        ASSERT_FALSE(station.picture(QStringLiteral("PC-TWK1.png"), "\x89PNG-tweet-102").isEmpty());
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildHome), home);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TweetKillChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    TweetStation station(home);
    ASSERT_TRUE(station.open);
    // What the kill left: the story without its picture, the tweet and its picture waiting.
    ASSERT_EQ(station.stories(), 1);
    ASSERT_TRUE(station.attachments().isEmpty());
    ASSERT_EQ(station.waitingPictures().size(), 1);

    RecordingHost host;
    FeedIntake intake(station.ctx, host);
    EXPECT_EQ(intake.WaitingTweets(), 1);
    intake.NewsDatabaseReachable();
    EXPECT_TRUE(settleIntake(*station.ctx.NewsDB));
    EXPECT_EQ(intake.WaitingTweets(), 0);
    EXPECT_EQ(station.stories(), 1);
    EXPECT_EQ(station.attachments(), QList<QByteArray>{QByteArray("\x89PNG-tweet-102")});
    EXPECT_TRUE(station.waitingPictures().isEmpty());

    // The subscription still names the tweet before: the Twitter capture program sends it again with a
    // fresh copy of its picture. It is taken, and the story keeps its one picture.
    const QString fresh = station.picture(QStringLiteral("PC-TWK2.png"), "\x89PNG-tweet-102");
    TweetItem again = station.tweet(fresh);
    EXPECT_TRUE(intake.SaveTweet(again));
    EXPECT_TRUE(settleIntake(*station.ctx.NewsDB));
    EXPECT_EQ(station.stories(), 1);
    EXPECT_EQ(station.attachments().size(), 1);
    EXPECT_TRUE(station.waitingPictures().isEmpty());
    EXPECT_FALSE(QFile::exists(fresh));
}
