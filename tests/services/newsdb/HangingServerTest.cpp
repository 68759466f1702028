// A PostgreSQL server that hangs (it accepts connections and never answers: an overloaded server, a
// half-dead host behind a balancer), stalls in the middle, hangs after its start-up or loses a COMMIT
// while its session stays open, put between the program and the test server by a proxy. The News
// Database and the cart store, both lost against it, are tried again by their owners without the window
// thread ever waiting for the server, a stop signal cuts any wait, and both come back once a server
// answers behind the proxy again.
#include "Eventually.h"
#include "Heartbeat.h"
#include "PeerProcess.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/core/TerminationSignal.h"
#include "newsdbtest/WaitedCarts.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <unistd.h>

using namespace orvana;
using namespace orvana::newsdb;
using orvana::test::Heartbeat;

namespace {

constexpr int kInterval = 500; // the reopening pace, shortened for the test

void runEvents(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A News Database on the test server, opened through pg_commit_proxy.py (which can stall, hang after
// the start-up, or hold a COMMIT back).
struct ThroughProxy
{
    bool start()
    {
        direct = test::postgresSetting();
        if (direct.isEmpty())
            return false;
        const ConnectionSetting server = ConnectionSetting::parse(direct);
        if (!proxy.start(QStringLiteral("pg_commit_proxy.py"), {QString::number(server.port)}))
            return false;
        setting = QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(server.user).arg(proxy.port);
        name = test::uniqueName(QStringLiteral("Stall"));
        return test::createNewsDatabase(test::newsDataLocation(), direct, name, QStringLiteral("Stall"));
    }
    // Sends a command and reads its answer.
    QString tell(const char* command)
    {
        proxy.write(QByteArray(command) + '\n');
        return proxy.readLine();
    }
    std::unique_ptr<SqlConnection> open(const QString& through, QString& reason)
    {
        return SqlConnection::openPostgres(ConnectionSetting::parse(through), name.toLower(), reason);
    }

    PeerProcess proxy;
    QString direct;
    QString setting;
    QString name;
};

// The tests of a server behind the proxy: each starts with its own proxy and News Database.
class StalledServer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(peer.start()) << peer.proxy.errors().toStdString(); }

    ThroughProxy peer;
};

bool saveStory(NewsDatabase& db, const QString& title, SqlFault* fault = nullptr)
{
    auto story = db.NewStory();
    story->Title_let(title);
    story->Body_let(QStringLiteral("Sent while the server stalled."));
    bool ok = true;
    return test::saveStory(db, story, ok, fault) && ok && story->ID_get() > 0;
}

int storiesTitled(SqlConnection& connection, const QString& title)
{
    return connection.scalar(QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"Title\" = ?"), {title})
        .toInt();
}

// Sends this process SIGTERM after `ms`, from a thread of its own (the test's thread is then inside a wait).
std::thread terminateAfter(int ms)
{
    return std::thread([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(::getpid(), SIGTERM);
    });
}

} // namespace

// A server that stops answering in the middle (a paused machine, a stalled disk): the story's save fails
// within the deadline as a failure that clears, the window thread is never held, and once the server
// answers again the story is filed, once.
TEST_F(StalledServer, AStalledServerNeverHoldsTheThreadAndTheStoryIsFiledOnceWhenItIsBack)
{
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, test::newsDataLocation(), peer.setting, peer.name), NewsDatabase::ndbOK);
    ASSERT_TRUE(saveStory(db, QStringLiteral("before")));

    ASSERT_EQ(peer.tell("stall"), QStringLiteral("stalled"));
    {
        Heartbeat heartbeat;
        SqlFault fault = SqlFault::None;
        EXPECT_FALSE(saveStory(db, QStringLiteral("during the stall"), &fault));
        EXPECT_TRUE(faultPasses(fault)) << int(fault); // never refused: it waits
        runEvents(200);
        EXPECT_LT(heartbeat.longestMs(), 3000);
    }

    ASSERT_EQ(peer.tell("flow"), QStringLiteral("flowing"));
    QDeadlineTimer deadline(60000);
    bool filed = false;
    while (!filed && !deadline.hasExpired()) {
        filed = saveStory(db, QStringLiteral("during the stall"));
        runEvents(50);
    }
    ASSERT_TRUE(filed);
    SqlConnection& check = *test::connectionOf(db);
    EXPECT_EQ(storiesTitled(check, QStringLiteral("during the stall")), 1);
    EXPECT_EQ(storiesTitled(check, QStringLiteral("before")), 1);
}

// A server (or a pooler) that finishes the start-up and then queues for ever: the reopening waits for it
// on the database's owner, never on the window thread, gives up at its deadline and tries again, and the
// session comes back once the server answers.
TEST_F(StalledServer, AServerThatHangsAfterItsStartUpNeverHoldsTheReopening)
{
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, test::newsDataLocation(), peer.setting, peer.name), NewsDatabase::ndbOK);
    db.Owner_get()->setReopenInterval(kInterval);
    db.Owner_get()->setIdleCheck(200, 1000);

    ASSERT_EQ(peer.tell("startup"), QStringLiteral("startup"));
    ASSERT_EQ(peer.tell("down"), QStringLiteral("down"));
    ASSERT_EVENTUALLY(!db.CheckConnection(), 20000);
    ASSERT_EQ(peer.tell("up"), QStringLiteral("up"));
    {
        Heartbeat heartbeat;
        QTimer pass;
        QObject::connect(&pass, &QTimer::timeout, [&] { db.RefreshSettings(nullptr, {}); });
        pass.start(50);
        runEvents(3000);
        EXPECT_LT(heartbeat.longestMs(), 3000);
        EXPECT_FALSE(db.CheckConnection());
    }
    // An open that meets it gives up with a failure rather than waiting for ever.
    QString reason;
    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(SqlConnection::openPostgres(
        ConnectionSetting::parse(peer.setting + QStringLiteral("?connect_timeout=1")), peer.name.toLower(),
        reason));
    EXPECT_LT(took.elapsed(), 30000);

    ASSERT_EQ(peer.tell("nostartup"), QStringLiteral("flowing"));
    ASSERT_EVENTUALLY(db.CheckConnection(), 60000);
    EXPECT_TRUE(saveStory(db, QStringLiteral("after the hang")));
}

// A stop signal ends a wait in progress at once, also one without a deadline of its own, and an open
// that waits for a silent server.
TEST_F(StalledServer, AStopSignalCutsAWaitInProgress)
{
    QString reason;
    {
        TerminationSignal stop;
        auto connection = peer.open(peer.setting, reason);
        ASSERT_TRUE(connection) << reason.toStdString();
        connection->allowLongStatements(); // only a stop ends its waits
        ASSERT_EQ(peer.tell("stall"), QStringLiteral("stalled"));
        std::thread signal = terminateAfter(300);
        EXPECT_FALSE(connection->exec(QStringLiteral("SELECT 1")).ok());
        signal.join();
        EXPECT_TRUE(TerminationSignal::stopRequested());
        ASSERT_EQ(peer.tell("flow"), QStringLiteral("flowing"));
    }
    {
        TerminationSignal stop;
        ASSERT_EQ(peer.tell("startup"), QStringLiteral("startup"));
        std::thread signal = terminateAfter(300);
        QElapsedTimer took;
        took.start();
        EXPECT_FALSE(SqlConnection::openPostgres(ConnectionSetting::parse(peer.setting), peer.name.toLower(),
                                                 reason, 60));
        signal.join();
        EXPECT_LT(took.elapsed(), 30000); // not the 60 s the open would wait
        ASSERT_EQ(peer.tell("nostartup"), QStringLiteral("flowing"));
    }
}

// A stop signal that came while nothing waited: the program's last saves after it still reach a server
// that answers (each test runs in a process of its own, whose watch has seen no stop before).
TEST_F(StalledServer, SavesAfterAStopSignalReachAServerThatAnswers)
{
    QString reason;
    TerminationSignal stop;
    auto connection = peer.open(peer.setting, reason);
    ASSERT_TRUE(connection) << reason.toStdString();
    ASSERT_TRUE(connection->exec(QStringLiteral("SELECT 1")).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // nothing waits for a while
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(TerminationSignal::stopRequested());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A statement that lasts a moment: long enough for the watch to look at it, well inside the time a
    // wait after a stop has.
    EXPECT_TRUE(connection->exec(QStringLiteral("SELECT pg_sleep(0.02)")).ok());
    EXPECT_TRUE(connection->exec(QStringLiteral("SELECT 3")).ok());
}

// A connection let go while its server stalls (the program ends): the driver's farewell to each of its
// prepared statements waits no longer than a statement would.
TEST_F(StalledServer, AConnectionLetGoWhileItsServerStallsDoesNotWaitForIt)
{
    QString reason;
    auto connection = peer.open(peer.setting, reason);
    ASSERT_TRUE(connection) << reason.toStdString();
    ASSERT_TRUE(connection
                    ->exec(QStringLiteral("SELECT COUNT(*) FROM \"Settings\" WHERE \"Name\" = ?"),
                           {QStringLiteral("x")})
                    .ok()); // kept, prepared on the server
    ASSERT_EQ(peer.tell("stall"), QStringLiteral("stalled"));
    QElapsedTimer took;
    took.start();
    connection.reset();
    EXPECT_LT(took.elapsed(), 10000); // it used to wait for ever
    ASSERT_EQ(peer.tell("flow"), QStringLiteral("flowing"));
}

// A COMMIT lost on the way while the server keeps the session open, inside its transaction and holding
// the new row's lock: the row waits (a lock wait fails as a failure that clears) and is made once the
// server has ended that session, with nobody ending it by hand.
TEST_F(StalledServer, ASessionLeftInsideItsTransactionEndsAndTheRowIsMadeOnce)
{
    QString reason;
    auto direct = peer.open(peer.direct, reason);
    ASSERT_TRUE(direct) << reason.toStdString();
    ASSERT_TRUE(direct->exec(QStringLiteral("CREATE TABLE \"heldrows\" (\"id\" INTEGER PRIMARY KEY)")).ok());
    auto connection = peer.open(peer.setting, reason);
    ASSERT_TRUE(connection) << reason.toStdString();
    connection->setReopenInterval(kInterval);

    ASSERT_EQ(peer.tell("hold"), QStringLiteral("armed"));
    const QString insert = QStringLiteral("INSERT INTO \"heldrows\" (\"id\") VALUES (?)");
    {
        SqlTransaction transaction(*connection);
        ASSERT_TRUE(transaction.ok());
        ASSERT_TRUE(connection->exec(insert, {1}).ok());
        EXPECT_FALSE(transaction.commit());
    }
    EXPECT_EQ(peer.proxy.readLine(), QStringLiteral("held"));

    QDeadlineTimer deadline(90000);
    bool made = false;
    while (!made && !deadline.hasExpired()) {
        const SqlResult result = connection->exec(insert, {1});
        made = result.ok();
        if (!made) {
            EXPECT_TRUE(faultPasses(result.fault())) << int(result.fault()); // waited, never refused
        }
        runEvents(200);
    }
    EXPECT_TRUE(made);
    EXPECT_EQ(direct->scalar(QStringLiteral("SELECT COUNT(*) FROM \"heldrows\"")).toInt(), 1);
}

TEST(HangingServer, TheReopeningNeverHoldsTheThreadAndBothConnectionsComeBack)
{
    const QString direct = test::postgresSetting();
    ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    const ConnectionSetting server = ConnectionSetting::parse(direct);
    PeerProcess proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_hang_proxy.py"), {QString::number(server.port)}))
        << proxy.errors().toStdString();
    const QString setting = QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(server.user).arg(proxy.port);

    const QString location = test::newsDataLocation();
    const QString name = test::uniqueName(QStringLiteral("News"));
    ASSERT_TRUE(test::createNewsDatabase(location, direct, name, QStringLiteral("Test")));
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, location, setting, name), NewsDatabase::ndbOK);
    CartStore carts;
    QString reason;
    ASSERT_TRUE(test::openCarts(carts, setting, location + QStringLiteral("/carts"), reason,
                                test::uniqueName(QStringLiteral("Carts"))))
        << reason.toStdString();
    for (DatabaseOwner* owner : {db.Owner_get(), carts.Owner_get()}) {
        owner->setReopenInterval(kInterval);
        owner->setIdleCheck(200, 1000);
    }
    // Work handed to both owners, as a pass's would be.
    const auto use = [&] {
        db.RefreshSettings(nullptr, {});
        carts.RefreshSettings(nullptr, {});
    };
    ASSERT_TRUE(db.CheckConnection() && carts.Reachable_get());

    // The server hangs: the connections in use go, and every new one is accepted and never answered.
    proxy.write("hang\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
    ASSERT_EVENTUALLY(!db.CheckConnection() && !carts.Reachable_get(), 20000);

    // Several rounds of tries (each waits out the server's silence on its owner) while work keeps
    // coming: nothing holds the window thread beyond a moment.
    {
        Heartbeat heartbeat;
        QTimer pass;
        QObject::connect(&pass, &QTimer::timeout, [&] { use(); });
        pass.start(50);
        runEvents(3 * (SqlConnection::kReopenConnectTimeoutSeconds * 1000 + kInterval));
        EXPECT_LE(heartbeat.longestMs(), 100);
        EXPECT_FALSE(db.CheckConnection());
        EXPECT_FALSE(carts.Reachable_get());
    }

    // A server answers behind the proxy again: both come back by themselves.
    proxy.write("forward\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
    ASSERT_EVENTUALLY(db.CheckConnection() && carts.Reachable_get(), 60000);
    EXPECT_TRUE(saveStory(db, QStringLiteral("after the hang")));
}

// The shared test server, and pg_hang_proxy.py in front of it told to hang: it accepts connections and
// never answers.
namespace {
void startHangingProxy(PeerProcess& proxy, ConnectionSetting& server)
{
    const QString direct = test::postgresSetting();
    ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    server = ConnectionSetting::parse(direct);
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_hang_proxy.py"), {QString::number(server.port)}));
    proxy.write("hang\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
}
} // namespace

// The try itself: a server that answers its start-up answers; one that accepts and stays silent, or
// where nothing listens, does not, and a cancel ends the try at once.
TEST(HangingServer, OnlyAServerThatAnswersItsStartUpAnswers)
{
    PeerProcess proxy;
    ConnectionSetting server;
    ASSERT_NO_FATAL_FAILURE(startHangingProxy(proxy, server));

    EXPECT_TRUE(SqlConnection::serverAnswers(server.host, server.port, server.user,
                                             QStringLiteral("postgres"), 5000));
    // A database that is not there is refused with a reason: the server answered.
    EXPECT_TRUE(SqlConnection::serverAnswers(server.host, server.port, server.user,
                                             QStringLiteral("no_such_database_here"), 5000));
    EXPECT_FALSE(SqlConnection::serverAnswers(QStringLiteral("127.0.0.1"), proxy.port, server.user,
                                              QStringLiteral("postgres"), 300));
    EXPECT_FALSE(SqlConnection::serverAnswers(QStringLiteral("127.0.0.1"), closedPort(), server.user,
                                              QStringLiteral("postgres"), 300));

    const std::atomic<bool> cancelled{true};
    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(SqlConnection::serverAnswers(QStringLiteral("127.0.0.1"), proxy.port, server.user,
                                              QStringLiteral("postgres"), 10000, &cancelled));
    EXPECT_LT(took.elapsed(), 1000);
}

// A server found silent by a whole try is taken as silent, without being asked, by the tries that come
// within that time again (the start-up asks one server for the cart store and then for the News
// Database), until a try finds it answering.
TEST(HangingServer, ASilentServerIsNotAskedTwiceInARow)
{
    PeerProcess proxy;
    ConnectionSetting server;
    ASSERT_NO_FATAL_FAILURE(startHangingProxy(proxy, server));
    const auto answers = [&] {
        return SqlConnection::serverAnswers(QStringLiteral("127.0.0.1"), proxy.port, server.user,
                                            QStringLiteral("postgres"), 4000);
    };
    EXPECT_FALSE(answers());
    proxy.write("forward\n"); // new connections reach the server again
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
    EXPECT_FALSE(answers()); // taken as silent: not asked

    ServerKnock knock;
    knock.start(QStringLiteral("127.0.0.1"), proxy.port, server.user, QStringLiteral("postgres"), 4000);
    EXPECT_EQ(knock.take(10000), ServerKnock::Answer::Answers);
    EXPECT_TRUE(answers());
}
