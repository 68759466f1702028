// A server named by a host name whose name server answers slowly: the name is looked up on a worker,
// never on the program's thread, once; its addresses serve every later open (the News Database, the cart
// store, a reconnection) until an open with them fails, after which the name is looked up afresh. The
// slow name server is a small library preloaded into a child run of this program (SlowNameShim.c), which
// writes down every look-up of the name and the thread that made it.
#include "PeerProcess.h"
#include "SlowNameShim.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "newsdbtest/WaitedCarts.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

using namespace orvana;
using namespace orvana::newsdb;

namespace {

using orvana::test::kSlowName;
constexpr int kSlowNameMs = 1500;

// The threads (by id) that looked the name up, one per look-up, in order.
QStringList lookUps()
{
    QFile file(qEnvironmentVariable("ORVANA_SLOW_NAME_LOG"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void runEventsUntil(const std::function<bool()>& done, int ms = 30000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

TEST(SlowName, IsLookedUpOffTheThreadOnceAndAfreshAfterAFailedOpen)
{
    if (!test::kSlowNameShimUsable)
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    ASSERT_FALSE(test::postgresSetting().isEmpty()) << "the fixture 'pg' did not run";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ORVANA_SLOW_NAME_SHIM));
    env.insert(QStringLiteral("ORVANA_SLOW_NAME"), kSlowName);
    env.insert(QStringLiteral("ORVANA_SLOW_NAME_MS"), QString::number(kSlowNameMs));
    env.insert(QStringLiteral("ORVANA_SLOW_NAME_LOG"), test::homeFolder() + QStringLiteral("/lookups"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SlowNameChild.*")});
    ASSERT_TRUE(child.waitForStarted(30000));
    const bool ended = child.waitForFinished(240000);
    const QString output = QString::fromUtf8(child.readAll());
    if (!ended)
        child.kill();
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
}

// Run by SlowName.IsLookedUpOffTheThreadOnceAndAfreshAfterAFailedOpen with the slow name server loaded.
TEST(SlowNameChild, OpensThroughASlowNameServer)
{
    if (qEnvironmentVariableIsEmpty("ORVANA_SLOW_NAME_LOG"))
        GTEST_SKIP() << "run as a child of SlowName.IsLookedUpOffTheThreadOnceAndAfreshAfterAFailedOpen";
    const QString direct = test::postgresSetting();
    ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    const ConnectionSetting server = ConnectionSetting::parse(direct);
    PeerProcess proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_commit_proxy.py"), {QString::number(server.port)}))
        << proxy.errors().toStdString();
    const QString location = test::newsDataLocation();
    const QString name = test::uniqueName(QStringLiteral("SlowName"));
    ASSERT_TRUE(test::createNewsDatabase(location, direct, name, QStringLiteral("Slow name")));
    ASSERT_TRUE(lookUps().isEmpty()); // the server's own setting names it by its address
    const QString setting =
        QStringLiteral("postgresql://%1@%2:%3/").arg(server.user, kSlowName).arg(proxy.port);
    const QString windowThread = QString::number(::syscall(SYS_gettid));

    // The first open waits for the name, looked up on a worker.
    QString reason;
    std::unique_ptr<SqlConnection> first =
        SqlConnection::openPostgres(ConnectionSetting::parse(setting), name.toLower(), reason);
    ASSERT_TRUE(first) << reason.toStdString();
    ASSERT_EQ(lookUps().size(), 1);
    EXPECT_NE(lookUps().constFirst(), windowThread);

    // Later opens (the News Database's, the cart store's, a reconnection) use the addresses kept.
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, location, setting, name), NewsDatabase::ndbOK);
    CartStore carts;
    ASSERT_TRUE(test::openCarts(carts, setting, location + QStringLiteral("/carts"), reason,
                                test::uniqueName(QStringLiteral("SlowCarts"))))
        << reason.toStdString();
    SqlConnection* news = test::connectionOf(db);
    news->setReopenInterval(200);
    const qint64 backend = news->scalar(QStringLiteral("SELECT pg_backend_pid()")).toLongLong();
    ASSERT_GT(backend, 0);
    ASSERT_TRUE(first->exec(QStringLiteral("SELECT pg_terminate_backend(?)"), {backend}).ok());
    runEventsUntil([&] { return !news->exec(QStringLiteral("SELECT 1")).ok(); });
    runEventsUntil([&] { return news->exec(QStringLiteral("SELECT 1")).ok(); });
    ASSERT_TRUE(news->isConnected());
    EXPECT_EQ(lookUps().size(), 1);

    // An open that fails with the kept addresses (the server went, or moved) makes the next open look
    // the name up afresh, again on a worker. (The connections go first: their reconnections would
    // look the name up on their own meanwhile.)
    carts.Close();
    db.CloseDatabase();
    first.reset();
    proxy.write("down\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("down"));
    EXPECT_FALSE(SqlConnection::openPostgres(ConnectionSetting::parse(setting), name.toLower(), reason));
    EXPECT_EQ(lookUps().size(), 1);
    proxy.write("up\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("up"));
    EXPECT_TRUE(SqlConnection::openPostgres(ConnectionSetting::parse(setting), name.toLower(), reason))
        << reason.toStdString();
    ASSERT_EQ(lookUps().size(), 2);
    EXPECT_NE(lookUps().constLast(), windowThread);
}
