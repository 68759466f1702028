// A News Database whose connection goes away under it: a PostgreSQL server that restarts or stops (a
// server of the test's own), an SQLite file that is no longer where it was (a share that went). The
// connection is reopened by itself, at its pace; while it is down every member fails at once and the
// loss is told once; nothing is written twice or into a file that is no longer the database.
#include "OwnPgServer.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace orvana;
using namespace orvana::newsdb;

namespace {

constexpr int kInterval = 300; // the reopening pace, shortened for the tests

// Records what the database says of its connection (True: up again).
struct States
{
    explicit States(NewsDatabase& db)
    {
        QObject::connect(&db, &NewsDatabase::ConnectionStateChanged,
                         [this](bool connected, const QString&) { seen.push_back(connected); });
    }
    std::vector<bool> seen;
};

// Runs events until `done` holds, for at most a minute.
template <class Condition> void waitFor(const Condition& done)
{
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A story saved through the database's owner; true once it is stored.
bool save(NewsDatabase& db, const QString& title)
{
    auto story = db.NewStory();
    story->Title_let(title);
    story->Body_let(QStringLiteral("Body of ") + title);
    std::optional<bool> saved;
    db.SaveStory(story, nullptr, [&saved](bool ok, SqlFault) { saved = ok; });
    waitFor([&saved] { return saved.has_value(); });
    return saved.value_or(false);
}

int storiesTitled(NewsDatabase& db, const QString& title)
{
    std::optional<int> count;
    db.Ask<int>(
        QStringLiteral("a count"),
        [title](SqlConnection& connection) {
            return connection
                .scalar(QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"Title\" = ?"), {title})
                .toInt();
        },
        -1, nullptr, [&count](int value) { count = value; });
    waitFor([&count] { return count.has_value(); });
    return count.value_or(-1);
}

// Saves until a save succeeds (the connection is reopened at its pace); false when it never did.
bool saveOnceBack(NewsDatabase& db, const QString& title)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (save(db, title))
            return true;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return false;
}

// Makes and opens a News Database on `server`, reopened at kInterval.
void openOnServer(const test::OwnPgServer& server, NewsDatabase& db)
{
    ASSERT_FALSE(server.setting().isEmpty());
    const QString location = test::newsDataLocation();
    const QString name = test::uniqueName(QStringLiteral("News"));
    ASSERT_TRUE(test::createNewsDatabase(location, server.setting(), name, QStringLiteral("Test")));
    ASSERT_EQ(test::openDatabase(db, location, server.setting(), name), NewsDatabase::ndbOK);
    db.Owner_get()->setReopenInterval(kInterval);
}

} // namespace

TEST(ConnectionLoss, ARestartedOrStoppedServerIsReopenedAtItsPace)
{
    test::OwnPgServer server;
    NewsDatabase db;
    ASSERT_NO_FATAL_FAILURE(openOnServer(server, db));
    States states(db);
    ASSERT_TRUE(save(db, QStringLiteral("before")));

    // A restart: the statement that meets it fails and finds the connection lost; the next ones reopen
    // it as soon as the server answers again (at once, unless the machine is busy).
    ASSERT_TRUE(server.run(QStringLiteral("restart")));
    EXPECT_FALSE(save(db, QStringLiteral("lost")));
    EXPECT_FALSE(db.CheckConnection());
    EXPECT_TRUE(db.IsOpen()); // still the open database, waiting for its connection
    EXPECT_TRUE(saveOnceBack(db, QStringLiteral("after restart")));
    EXPECT_TRUE(db.CheckConnection());
    QCoreApplication::processEvents();
    EXPECT_EQ(states.seen, std::vector<bool>({false, true}));

    // A stop: every member fails at once while the server is away, and no try comes before its turn.
    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    EXPECT_FALSE(save(db, QStringLiteral("during stop")));
    EXPECT_FALSE(db.CheckConnection());
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(save(db, QStringLiteral("during stop")));
    // A setting written meanwhile is kept and written once the server is back.
    EXPECT_TRUE(
        db.Settings_get()->Setting_let(QStringLiteral("Capture.ComputerName"), {}, QStringLiteral("x")));
    EXPECT_TRUE(db.IsOpen());
    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    EXPECT_TRUE(saveOnceBack(db, QStringLiteral("after stop")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return test::connectionOf(db)
                       ->scalar(QStringLiteral("SELECT \"Value\" FROM \"Settings\" WHERE \"Name\" = ?"),
                                {QStringLiteral("Capture.ComputerName")})
                       .toString() == QLatin1String("x");
        },
        20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(states.seen, std::vector<bool>({false, true, false, true}));

    for (const char* title : {"before", "after restart", "after stop"})
        EXPECT_EQ(storiesTitled(db, QString::fromLatin1(title)), 1) << title;
    for (const char* title : {"lost", "during stop"})
        EXPECT_EQ(storiesTitled(db, QString::fromLatin1(title)), 0) << title;
}

// A lost connection comes back by itself once its server does, while no statement uses it (a station
// whose only source waits for its next story): the observer hears of it, so the lights and the waiting
// stories need no statement either.
TEST(ConnectionLoss, ALostConnectionComesBackWithoutAStatement)
{
    test::OwnPgServer server;
    NewsDatabase db;
    ASSERT_NO_FATAL_FAILURE(openOnServer(server, db));
    States states(db);

    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    EXPECT_FALSE(save(db, QStringLiteral("during stop"))); // the statement that finds the loss
    // Several tries go by, from the timer alone, while the server is away.
    QDeadlineTimer away(4 * kInterval);
    while (!away.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(db.CheckConnection());
    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    waitFor([&states] { return states.seen.size() >= 2; });
    EXPECT_EQ(states.seen, std::vector<bool>({false, true}));
    EXPECT_TRUE(db.CheckConnection());
    EXPECT_TRUE(save(db, QStringLiteral("after stop")));
}

// The server ends the connection under a statement with values, or under one inside a transaction:
// PostgreSQL's driver then counts the connection as closed. It is lost and reopened like any other,
// never left closed for good (a cart store whose first statement after a restart was a lookup stayed
// closed for the rest of the run, and every cart of that time was refused).
TEST(ConnectionLoss, AConnectionTheServerEndedUnderAnyStatementIsReopened)
{
    test::OwnPgServer server;
    NewsDatabase db;
    ASSERT_NO_FATAL_FAILURE(openOnServer(server, db));
    QString reason;
    const std::unique_ptr<SqlConnection> own = db.ConnectionRecipe_get().open(reason);
    ASSERT_TRUE(own) << reason.toStdString();
    own->setReopenInterval(kInterval);
    std::vector<bool> seen;
    own->setStateObserver([&seen](bool connected, const QString&) { seen.push_back(connected); });
    SqlConnection& connection = *own;
    const QString lookup = QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"Title\" = ?");

    for (const bool inside : {false, true}) {
        SCOPED_TRACE(inside ? "inside a transaction" : "a statement with values");
        auto transaction = inside ? std::make_unique<SqlTransaction>(connection) : nullptr;
        if (transaction) {
            ASSERT_TRUE(transaction->ok());
        }
        ASSERT_TRUE(server.run(QStringLiteral("restart")));
        bool ok = true;
        connection.scalar(lookup, {QStringLiteral("x")}, &ok);
        EXPECT_FALSE(ok);
        if (transaction) {
            EXPECT_FALSE(transaction->commit());
        }
        transaction.reset();
        EXPECT_FALSE(connection.isConnected()); // lost: it is reopened
        EXPECT_TRUE(connection.isOpen());
        QDeadlineTimer deadline(60000);
        bool back = false;
        while (!back && !deadline.hasExpired()) {
            connection.scalar(lookup, {QStringLiteral("x")}, &back);
            QThread::msleep(20);
        }
        EXPECT_TRUE(back);
        EXPECT_TRUE(saveOnceBack(db, inside ? QStringLiteral("after a transaction")
                                            : QStringLiteral("after a statement")));
    }
    EXPECT_EQ(seen, std::vector<bool>({false, true, false, true}));
    for (const char* title : {"after a statement", "after a transaction"})
        EXPECT_EQ(storiesTitled(db, QString::fromLatin1(title)), 1) << title;
}

TEST(ConnectionLoss, AnSQLiteFileThatWentIsNeverWrittenAndIsReopenedWhenBack)
{
    const QString location = test::newsDataLocation();
    const QString name = test::uniqueName(QStringLiteral("News"));
    ASSERT_TRUE(test::createNewsDatabase(location, QStringLiteral("sqlite"), name, QStringLiteral("Test")));
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, location, QStringLiteral("sqlite"), name), NewsDatabase::ndbOK);
    db.Owner_get()->setReopenInterval(kInterval);
    States states(db);
    ASSERT_TRUE(save(db, QStringLiteral("before")));

    // The share goes: the files are no longer where they were (the handle would still reach them).
    const QString file = DatabaseServer::sqliteFile(location, name);
    const QString aside = test::homeFolder() + QStringLiteral("/aside");
    QDir().mkpath(aside);
    const QStringList suffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    for (const QString& suffix : suffixes) {
        if (QFile::exists(file + suffix)) {
            ASSERT_TRUE(QFile::rename(file + suffix, aside + QStringLiteral("/db") + suffix));
        }
    }
    EXPECT_FALSE(save(db, QStringLiteral("while away")));
    EXPECT_FALSE(db.CheckConnection());
    QThread::msleep(kInterval + 50); // a try is due: the file is still away, and is not made anew
    EXPECT_FALSE(db.CheckConnection());
    EXPECT_FALSE(QFile::exists(file));

    for (const QString& suffix : suffixes) {
        if (QFile::exists(aside + QStringLiteral("/db") + suffix)) {
            ASSERT_TRUE(QFile::rename(aside + QStringLiteral("/db") + suffix, file + suffix));
        }
    }
    EXPECT_TRUE(saveOnceBack(db, QStringLiteral("back")));
    QCoreApplication::processEvents();
    EXPECT_EQ(states.seen, std::vector<bool>({false, true}));
    EXPECT_EQ(storiesTitled(db, QStringLiteral("before")), 1);
    EXPECT_EQ(storiesTitled(db, QStringLiteral("back")), 1);
    EXPECT_EQ(storiesTitled(db, QStringLiteral("while away")), 0);
}
