// Tweets pushed while the News Database's server (one of the test's own) is stopped: they wait in the
// intake's file, outlive a restart of the intake, and are filed once each when the server is back, also
// when the Twitter capture program sends one again. A tweet that the disk cannot take then is not taken.
#include "FullDisk.h"
#include "IntakeTestSupport.h"
#include "OwnPgServer.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/SqlConnection.h"

#include <QDeadlineTimer>

using namespace orvana;
using namespace orvana::feeds;
using namespace intaketest;

namespace {

class TweetOutage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
        ASSERT_FALSE(server.setting().isEmpty());
        const QString location = test::newsDataLocation();
        ASSERT_TRUE(test::createNewsDatabase(location, server.setting(), QStringLiteral("Tweets"),
                                             QStringLiteral("Tweets")));
        ctx.NewsDB = std::make_shared<NewsDatabase>();
        ASSERT_EQ(test::openDatabase(*ctx.NewsDB, location, server.setting(), QStringLiteral("Tweets")),
                  NewsDatabase::ndbOK);
        ASSERT_TRUE(ctx.NewsDB->CompleteOpen());
        QDir().mkpath(PlayoutProfile::profileFolder(kProfile) + QStringLiteral("/NewsData/Temp"));
        ctx.PlaySysGeneral = std::make_shared<PlayoutProfile>();
        ASSERT_TRUE(ctx.PlaySysGeneral->LoadProfile(kProfile, 0xFFFF, true, true));
        temp = ctx.DownloadFolder();
        ASSERT_FALSE(temp.isEmpty());
        ctx.CaptureProfileFolder = test::homeFolder() + QStringLiteral("/capture");
        ctx.clsSettings = std::make_shared<cSettings>();
        window = std::make_unique<MessageWindow>(QStringLiteral("Intake test window"));
        host.window = window->hWnd();
        start();
        // As the main window does: the reconnect reaches the intake.
        QObject::connect(ctx.NewsDB.get(), &NewsDatabase::ConnectionStateChanged, [this](bool connected) {
            if (connected && intake)
                intake->NewsDatabaseReachable();
        });
    }
    void TearDown() override
    {
        intake.reset();
        window.reset();
        if (ctx.NewsDB)
            ctx.NewsDB->CloseDatabase();
    }

    // The intake as a (re)started program makes it.
    void start()
    {
        intake = std::make_unique<FeedIntake>(ctx, host);
        window->onCopyData = [this](qintptr, const COPYDATASTRUCT& data) {
            return intake->CopyDataReceived(&data);
        };
    }

    void send(const QString& id, const QString& image = {})
    {
        sendTweet(window->hWnd(), id, QStringLiteral("Tweet ") + id, image);
    }

    // The attachments' contents, in the order they were added.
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

    QString log() const { return QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile())); }

    // Waits until no tweet waits, and until the test's own connection (which it reads the rows through)
    // reads again after the server's restart.
    bool waitUntilNoneWaits()
    {
        const auto reads = [this] {
            bool ok = false;
            test::connectionOf(*ctx.NewsDB)->scalar(QStringLiteral("SELECT 1"), {}, &ok);
            return ok;
        };
        QDeadlineTimer deadline(60000);
        while ((intake->WaitingTweets() > 0 || !reads()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // What follows a filed tweet (its picture's attachment, the removal of its waiting files) too.
        return intake->WaitingTweets() == 0 && test::settleFiling(*ctx.NewsDB);
    }

    // The titles filed, in order; empty while the server is away.
    QStringList titles() { return storyTitlesInOrder(*ctx.NewsDB); }

    test::OwnPgServer server;
    News4Context ctx;
    RecordingHost host;
    std::unique_ptr<MessageWindow> window;
    std::unique_ptr<FeedIntake> intake;
    QString temp;
};

} // namespace

TEST_F(TweetOutage, TweetsPushedWhileTheServerIsStoppedWaitAndAreFiledOnce)
{
    auto desk = FeedSubscription::create();
    desk->FeedType_let(ftTwitter);
    desk->Source_let(QStringLiteral("newsdesk"));
    desk->LastStatusID_let(QStringLiteral("100"));
    ASSERT_TRUE(test::saveFeedSubscription(*ctx.NewsDB, desk));
    send(QStringLiteral("101"));
    ASSERT_TRUE(settleIntake(*ctx.NewsDB));
    ASSERT_EQ(titles(), QStringList{QStringLiteral("Tweet 101")});

    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    const QString picture = temp + QStringLiteral("/PC-TWC2.png");
    test::writeFile(picture.mid(test::homeFolder().size() + 1), "\x89PNG-tweet-102");
    send(QStringLiteral("102"), picture);
    send(QStringLiteral("103"));
    EXPECT_EQ(intake->WaitingTweets(), 2);
    // The download folder is emptied when a database opens: the picture waits elsewhere.
    EXPECT_FALSE(QFile::exists(picture));

    // The program stops and starts again while the server is away; the helper sends 103 again, and 102
    // with a fresh copy of its picture, which is not kept beside the one that waits.
    start();
    EXPECT_EQ(intake->WaitingTweets(), 2);
    send(QStringLiteral("103"));
    const QString fresh = temp + QStringLiteral("/PC-TWC3.png");
    test::writeFile(fresh.mid(test::homeFolder().size() + 1), "\x89PNG-tweet-102");
    send(QStringLiteral("102"), fresh);
    EXPECT_EQ(intake->WaitingTweets(), 2);
    EXPECT_FALSE(QFile::exists(fresh));

    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    ASSERT_TRUE(waitUntilNoneWaits());
    EXPECT_EQ(titles(), (QStringList{"Tweet 101", "Tweet 102", "Tweet 103"}));
    EXPECT_EQ(test::getFeedSubscription(*ctx.NewsDB, desk->Reference_get())->LastStatusID_get(),
              QStringLiteral("103"));
    const auto rows = [&] {
        auto r =
            test::connectionOf(*ctx.NewsDB)
                ->exec(QStringLiteral("SELECT \"Content\" FROM \"StoryAttachments\" ORDER BY \"Reference\""));
        QList<QByteArray> out;
        while (r.next())
            out << r.value(0).toByteArray();
        return out;
    }();
    EXPECT_EQ(rows, QList<QByteArray>{QByteArray("\x89PNG-tweet-102")});
    EXPECT_TRUE(QDir(ctx.CaptureProfileFolder + QStringLiteral("/WaitingTweets")).isEmpty());

    // Sent again once filed (the subscription asked from an older id): recognised by its id.
    send(QStringLiteral("102"));
    ASSERT_TRUE(settleIntake(*ctx.NewsDB));
    EXPECT_EQ(titles().size(), 3);
    EXPECT_EQ(intake->WaitingTweets(), 0);
}

// While neither the News Database nor the disk can take a tweet, the Twitter capture program is told
// that it was not taken and gets its picture back, and the intake holds nothing of it; sent again once
// the disk has room, it is taken, and filed once with its picture when the server is back.
TEST_F(TweetOutage, ATweetTheDiskCannotTakeIsNotTakenUntilItHasRoom)
{
    auto desk = FeedSubscription::create();
    desk->FeedType_let(ftTwitter);
    desk->Source_let(QStringLiteral("newsdesk"));
    desk->LastStatusID_let(QStringLiteral("100"));
    ASSERT_TRUE(test::saveFeedSubscription(*ctx.NewsDB, desk));
    test::FullDisk disk(ctx.CaptureProfileFolder);
    // A disk mounted for the test is seen by the thread that mounted it and the threads it starts after:
    // the database's owner, which reads the tweet's picture, is started again.
    const QString location = test::newsDataLocation();
    ctx.NewsDB->CloseDatabase();
    ASSERT_EQ(test::openDatabase(*ctx.NewsDB, location, server.setting(), QStringLiteral("Tweets")),
              NewsDatabase::ndbOK);
    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    disk.fill();

    const QString picture = temp + QStringLiteral("/PC-TWC7.png");
    test::writeFile(picture.mid(test::homeFolder().size() + 1), "\x89PNG-tweet-102");
    const QString text = QStringLiteral("Tweet 102");
    EXPECT_EQ(pushTweet(window->hWnd(), QStringLiteral("102"), text, picture), 0);
    EXPECT_EQ(intake->WaitingTweets(), 0);
    EXPECT_EQ(test::readFile(picture), QByteArray("\x89PNG-tweet-102"));
    // Offered again on the full disk: still not taken.
    EXPECT_EQ(pushTweet(window->hWnd(), QStringLiteral("102"), text, picture), 0);
    EXPECT_TRUE(QFile::exists(picture));

    disk.release();
    EXPECT_EQ(pushTweet(window->hWnd(), QStringLiteral("102"), text, picture), 1);
    EXPECT_EQ(intake->WaitingTweets(), 1);
    EXPECT_FALSE(QFile::exists(picture));

    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    ASSERT_TRUE(waitUntilNoneWaits());
    EXPECT_EQ(titles(), QStringList{text});
    EXPECT_EQ(attachments(), QList<QByteArray>{QByteArray("\x89PNG-tweet-102")});
    EXPECT_TRUE(QDir(ctx.CaptureProfileFolder + QStringLiteral("/WaitingTweets")).isEmpty());
    EXPECT_TRUE(log().contains(QStringLiteral("Tweet 102 not taken: it could not be kept on disk")));
}
