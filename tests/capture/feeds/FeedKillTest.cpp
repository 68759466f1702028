// An RSS feed whose delivery a kill cut short: a child process runs a check with the real fetcher and is
// killed with SIGKILL once part of the feed is filed; the next check files the rest, every item once.
#include "IntakeTestSupport.h"
#include "newsdbtest/WaitedCalls.h"

#include <QLocale>
#include <QProcess>

#include <csignal>

using namespace orvana;
using namespace orvana::feeds;
using namespace intaketest;

namespace {

const char kChildHome[] = "ORVANA_FEED_CHILD_HOME";
const char kKillAfter[] = "ORVANA_FEED_KILL_AFTER";
const QString kDatabase = QStringLiteral("Feeds");
constexpr int kItems = 300;

// Notes each filed item in the recent-intake list, after its story's commit: this host ends the process
// at the `killAfter`-th.
class KillingHost : public RecordingHost
{
public:
    explicit KillingHost(int killAfter) : killAfter_(killAfter) {}
    void AddToTwitterRSSLog(const QString& text) override
    {
        if (++filed_ == killAfter_)
            ::raise(SIGKILL);
        RecordingHost::AddToTwitterRSSLog(text);
    }

private:
    int killAfter_;
    int filed_ = 0;
};

// The station of a test's home: its SQLite News Database and the intake's window.
struct FeedStation
{
    explicit FeedStation(const QString& home)
    {
        GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
        const QString location = home + QStringLiteral("/NewsData");
        if (!DatabaseServer().FindDatabase(location, QStringLiteral("sqlite"), kDatabase))
            test::createNewsDatabase(location, QStringLiteral("sqlite"), kDatabase, kDatabase);
        ctx.NewsDB = std::make_shared<NewsDatabase>();
        ctx.clsSettings = std::make_shared<cSettings>();
        open = test::openDatabase(*ctx.NewsDB, location, QStringLiteral("sqlite"), kDatabase) ==
                   NewsDatabase::ndbOK &&
               ctx.NewsDB->CompleteOpen();
    }
    ~FeedStation()
    {
        intake.reset();
        if (ctx.NewsDB)
            ctx.NewsDB->CloseDatabase();
    }

    // Starts the intake with `host` on a message window of its own.
    void start(RecordingHost& host)
    {
        host.window = window.hWnd();
        intake = std::make_unique<FeedIntake>(ctx, host);
        intake->stepIntervalMs = 20;
        window.onCopyData = [this](qintptr, const COPYDATASTRUCT& data) {
            return intake->CopyDataReceived(&data);
        };
    }

    // Runs a whole check and waits for it, for the fetcher it started and for the filing of its items.
    void runCheck() { runWholeCheck(*intake, *ctx.NewsDB); }

    // The titles of the stories in the order they were filed.
    QStringList titles() { return storyTitlesInOrder(*ctx.NewsDB); }

    // The feed's last retrieval as an instant in UTC.
    std::string lastRetrieval()
    {
        std::vector<FeedSubscriptionPtr> feeds;
        return test::getFeedSubscriptions(*ctx.NewsDB, ftRSS, feeds) && feeds.size() == 1
                   ? feeds.front()->LastRetrieval_get().toUTC().toString(Qt::ISODate).toStdString()
                   : std::string("none");
    }

    News4Context ctx;
    MessageWindow window{QStringLiteral("Feed kill test window")};
    std::unique_ptr<FeedIntake> intake;
    bool open = false;
};

// The date of item `n` (1 the oldest): two items share each minute, so that a cut may fall between two
// items of one date.
QDateTime itemDate(int n)
{
    return QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC).addSecs(60 * (n / 2));
}

// A feed of kItems items, the newest first as feeds list them.
QByteArray feedXml()
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Big</title>\n";
    for (int n = kItems; n >= 1; --n)
        xml += QStringLiteral("<item><title>Item %1</title><link>http://news.example.org/%1</link>"
                              "<description>Story number %1 of the big feed.</description>"
                              "<pubDate>%2</pubDate></item>\n")
                   .arg(n)
                   .arg(QLocale::c().toString(itemDate(n), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")))
                   .toUtf8();
    return xml + "</channel></rss>\n";
}

} // namespace

// Run by FeedKill.AFeedCutShortByAKillIsFiledWholeAndOnceAtTheNextCheck as a child process on its
// parent's station: checks the feed and is killed once the number of items the parent names is filed.
TEST(FeedKillChild, FilesTheFeedUntilTheKill)
{
    const QString home = qEnvironmentVariable(kChildHome);
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of FeedKill.AFeedCutShortByAKillIsFiledWholeAndOnceAtTheNextCheck";
    qputenv("ORVANA_HOME", QFile::encodeName(home));
    FeedStation station(home);
    ASSERT_TRUE(station.open);
    KillingHost host(qEnvironmentVariableIntValue(kKillAfter));
    station.start(host);
    station.runCheck();
    ADD_FAILURE() << "the feed was filed without the kill";
}

TEST(FeedKill, AFeedCutShortByAKillIsFiledWholeAndOnceAtTheNextCheck)
{
    const QString home = test::homeFolder();
    const QString www = home + QStringLiteral("/www");
    test::writeFile(QStringLiteral("www/feed.xml"), feedXml());
    StaticWebServer web(www);
    ASSERT_NE(web.port, 0);
    RegistryServices::instance().WriteRegistryString(
        HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture"),
        QStringLiteral("CaptureRSSAppLocation"), QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCaptureRSS"));
    {
        FeedStation station(home);
        ASSERT_TRUE(station.open);
        auto feed = FeedSubscription::create();
        feed->FeedType_let(ftRSS);
        feed->Source_let(web.address(QStringLiteral("feed.xml")));
        ASSERT_TRUE(test::saveFeedSubscription(*station.ctx.NewsDB, feed));
    }
    const std::string never = FeedStation(home).lastRetrieval();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildHome), home);
    env.insert(QString::fromLatin1(kKillAfter), QString::number(kItems / 3));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FeedKillChild.*")});
    ASSERT_TRUE(child.waitForFinished(180000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    FeedStation station(home);
    ASSERT_TRUE(station.open);
    // What the kill left: the newest third of the feed filed (and those the filing had committed behind
    // it), and the feed asked for as before.
    ASSERT_GE(station.titles().size(), kItems / 3);
    EXPECT_EQ(station.lastRetrieval(), never);

    RecordingHost host;
    station.start(host);
    station.runCheck();
    QStringList expected;
    for (int n = kItems; n >= 1; --n)
        expected << QStringLiteral("Item %1").arg(n);
    EXPECT_EQ(station.titles().join(QLatin1Char(',')).toStdString(),
              expected.join(QLatin1Char(',')).toStdString());
    EXPECT_EQ(station.lastRetrieval(), itemDate(kItems).toString(Qt::ISODate).toStdString());

    station.runCheck();
    EXPECT_EQ(station.titles().size(), kItems);
}
