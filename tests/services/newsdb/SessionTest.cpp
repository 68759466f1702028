// What every PostgreSQL session of the program is: the connection setting's parameters passed on (an
// SSL mode the server cannot give is never met without SSL), and the limits each session sets at its
// start (a lock another session holds is a failure that can clear; the story waits).
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/common/DebugLog.h"
#include "base/common/TlsReasons.h"
#include "base/core/GeneralServices.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::newsdb;

namespace {

std::unique_ptr<SqlConnection> open(const QString& setting, QString& reason)
{
    return SqlConnection::openPostgres(ConnectionSetting::parse(setting), QStringLiteral("postgres"), reason);
}

} // namespace

// The test server runs without SSL.
TEST(PostgresSession, AnSslModeTheServerCannotGiveNeverConnectsWithoutSsl)
{
    const QString direct = test::postgresSetting();
    ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    QString reason;
    for (const char* mode : {"require", "verify-ca", "verify-full"}) {
        EXPECT_FALSE(open(direct + QStringLiteral("?sslmode=") + QLatin1String(mode), reason)) << mode;
        EXPECT_TRUE(reason.contains(QLatin1String("SSL"))) << reason.toStdString();
        // Worded as every client of the station words a failure of TLS or of the server's certificate.
        EXPECT_TRUE(tls::isTlsFailure(reason)) << reason.toStdString();
    }

    // The default (prefer) and an explicit disable connect, without SSL, and the other parameters
    // reach the session.
    auto plain = open(direct, reason);
    ASSERT_TRUE(plain) << reason.toStdString();
    EXPECT_FALSE(
        plain->scalar(QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")).toBool());
    auto named = open(
        direct + QStringLiteral("?sslmode=disable&application_name=Studio%20B&connect_timeout=4"), reason);
    ASSERT_TRUE(named) << reason.toStdString();
    EXPECT_EQ(named->scalar(QStringLiteral("SHOW application_name")).toString(), QStringLiteral("Studio B"));

    // A parameter the program does not know is refused before anything is sent.
    EXPECT_FALSE(open(direct + QStringLiteral("?sslmode=require&gssencmode=disable"), reason));
    EXPECT_TRUE(reason.contains(QLatin1String("gssencmode"))) << reason.toStdString();
}

TEST(PostgresSession, EverySessionSetsItsLimitsAndALockWaitIsAFailureThatClears)
{
    const QString setting = test::postgresSetting();
    ASSERT_FALSE(setting.isEmpty()) << "the fixture 'pg' did not run";
    const QString location = test::newsDataLocation();
    const QString name = test::uniqueName(QStringLiteral("Locked"));
    ASSERT_TRUE(test::createNewsDatabase(location, setting, name, QStringLiteral("Locked")));
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, location, setting, name), NewsDatabase::ndbOK);
    SqlConnection* connection = test::connectionOf(db);
    EXPECT_EQ(connection->scalar(QStringLiteral("SHOW lock_timeout")).toString(), QStringLiteral("500ms"));
    EXPECT_EQ(connection->scalar(QStringLiteral("SHOW statement_timeout")).toString(),
              QStringLiteral("1min"));
    // A statement whose connection was cut is ended by the server soon after (servers from version 14).
    if (connection->scalar(QStringLiteral("SHOW server_version_num")).toInt() >= 140000) {
        EXPECT_EQ(connection->scalar(QStringLiteral("SHOW client_connection_check_interval")).toString(),
                  QStringLiteral("1s"));
    }
    EXPECT_EQ(connection->scalar(QStringLiteral("SHOW idle_in_transaction_session_timeout")).toString(),
              QStringLiteral("30s"));

    // Another session (an administrator's, another station's upgrade) holds the table.
    QString reason;
    auto holder = SqlConnection::openPostgres(ConnectionSetting::parse(setting), name.toLower(), reason);
    ASSERT_TRUE(holder) << reason.toStdString();
    ASSERT_TRUE(holder->exec(QStringLiteral("BEGIN")).ok());
    ASSERT_TRUE(holder->exec(QStringLiteral("LOCK TABLE \"Stories\" IN ACCESS EXCLUSIVE MODE")).ok());

    auto story = db.NewStory();
    story->Title_let(QStringLiteral("Waits for the lock"));
    story->Body_let(QStringLiteral("Filed once the other session lets the table go."));
    bool ok = true;
    SqlFault fault = SqlFault::None;
    EXPECT_FALSE(test::saveStory(db, story, ok, &fault) && ok);
    EXPECT_EQ(story->ID_get(), 0);
    EXPECT_EQ(fault, SqlFault::Passes); // the lock can clear: nothing refused
    EXPECT_TRUE(connection->isConnected());

    ASSERT_TRUE(holder->exec(QStringLiteral("COMMIT")).ok());
    QCoreApplication::processEvents(); // a server too busy is asked again once the events have run
    EXPECT_TRUE(test::saveStory(db, story, ok) && ok);
    ASSERT_GT(story->ID_get(), 0);
    EXPECT_EQ(test::getStory(db, story->ID_get())->Title_get(), QStringLiteral("Waits for the lock"));
}

// A warning or notice of the server goes to the program's log, one line, its length bounded (never to
// the standard error, where nobody reads it).
TEST(PostgresSession, TheServersWarningsGoToTheLogOneBoundedLineEach)
{
    const QString setting = test::postgresSetting();
    ASSERT_FALSE(setting.isEmpty()) << "the fixture 'pg' did not run";
    const QString folder = QDir::tempPath() + QStringLiteral("/notices-log");
    ASSERT_TRUE(QDir().mkpath(folder));
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmMax);
    GeneralServices::instance().DebugPath_let(folder);
    QString reason;
    auto connection = open(setting, reason);
    ASSERT_TRUE(connection) << reason.toStdString();
    const QString longWord = QString(2000, QLatin1Char('w'));
    ASSERT_TRUE(
        connection
            ->exec(QStringLiteral("DO $$ BEGIN RAISE WARNING 'a warning of the server'; RAISE WARNING "
                                  "'%1'; END $$")
                       .arg(longWord))
            .ok());
    GeneralServices::instance().DebugLevel_let(0);
    QFile log(cvGeneral::CurrentLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    const auto lineWith = [&lines](const QString& text) {
        for (const QString& line : lines)
            if (line.contains(text))
                return line;
        return QString();
    };
    EXPECT_TRUE(
        lineWith(QStringLiteral("The database server says WARNING (01000): a warning of the server")).size() >
        0);
    const QString bounded = lineWith(QStringLiteral("wwww"));
    ASSERT_FALSE(bounded.isEmpty());
    EXPECT_LT(bounded.size(), 600);
}
