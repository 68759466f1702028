// A PostgreSQL server that hangs (it accepts connections and never answers: an overloaded server, a
// half-dead host behind a balancer), put between the program and the test server by a proxy. The News
// Database and the cart store, both lost against it, are tried again without the program's thread ever
// waiting for the server, and both come back once a server answers behind the proxy again.
#include "PeerProcess.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvana;
using namespace orvana::newsdb;

namespace {

constexpr int kInterval = 500; // the reopening pace, shortened for the test

// Measures the longest time the thread's events were held up while it runs.
class Heartbeat
{
public:
    Heartbeat()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longestMs_ = std::max(longestMs_, since_.restart()); });
        since_.start();
        timer_.start();
    }
    qint64 longestMs() const { return std::max(longestMs_, since_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longestMs_ = 0;
};

void runEvents(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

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
    ASSERT_EQ(db.OpenDatabase(location, setting, name), NewsDatabase::ndbOK);
    CartStore carts;
    QString reason;
    ASSERT_TRUE(carts.Open(setting, location + QStringLiteral("/carts"), reason,
                           test::uniqueName(QStringLiteral("Carts"))))
        << reason.toStdString();
    SqlConnection* news = db.Connection_get();
    SqlConnection* cart = carts.Connection_get();
    news->setReopenInterval(kInterval);
    cart->setReopenInterval(kInterval);
    const auto use = [&] {
        QString found;
        carts.FindEmptyCart(QStringLiteral("1"), QStringLiteral("9"), found);
        return news->exec(QStringLiteral("SELECT COUNT(*) FROM \"Stories\"")).ok();
    };
    ASSERT_TRUE(use());

    // The server hangs: the connections in use go, and every new one is accepted and never answered.
    proxy.write("hang\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
    EXPECT_FALSE(use());
    ASSERT_FALSE(news->isConnected());
    ASSERT_FALSE(cart->isConnected());

    // Several rounds of tries (each waits out the server's silence on a worker) while statements keep
    // coming, as a pass's would: nothing holds the thread beyond a moment.
    {
        Heartbeat heartbeat;
        QTimer pass;
        QObject::connect(&pass, &QTimer::timeout, [&] { use(); });
        pass.start(50);
        runEvents(3 * (SqlConnection::kReopenConnectTimeoutSeconds * 1000 + kInterval));
        EXPECT_LE(heartbeat.longestMs(), 100);
        EXPECT_FALSE(news->isConnected());
        EXPECT_FALSE(cart->isConnected());
    }

    // A server answers behind the proxy again: both come back by themselves.
    proxy.write("forward\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
    QDeadlineTimer deadline(30000);
    while (!(news->isConnected() && cart->isConnected()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(news->isConnected() && cart->isConnected());
    EXPECT_TRUE(use());
}

// The try itself: a server that answers its start-up answers; one that accepts and stays silent, or
// where nothing listens, does not, and a cancel ends the try at once.
TEST(HangingServer, OnlyAServerThatAnswersItsStartUpAnswers)
{
    const QString direct = test::postgresSetting();
    ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    const ConnectionSetting server = ConnectionSetting::parse(direct);
    PeerProcess proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_hang_proxy.py"), {QString::number(server.port)}));
    proxy.write("hang\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));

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
