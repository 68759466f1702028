// Finding, counting, creating, choosing and opening News Databases on both engines.
#include "ScriptedPrompts.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QFile>

#include <algorithm>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;

namespace {

// Each test runs once per engine, given as the parameter. SetUp fills the connection setting and
// data location that the calls below pass on, so tests share only that location and the server.
class DatabaseServerTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        ORVANA_REQUIRE_ENGINE(GetParam());
        setting = settingFor(GetParam());
        location = newsDataLocation();
    }

    // A database that is not a News Database: an SQLite file or a server database without the marker.
    void makeForeignDatabase(const QString& foreign)
    {
        QString reason;
        // On SQLite the foreign database is a file in the data location holding one unrelated
        // table. The junk.sqlite file written beside it is no database at all, so counting and
        // finding must pass over both.
        if (GetParam() == Engine::SQLite) {
            auto c = newsdb::SqlConnection::openSqlite(location + QStringLiteral("/") + foreign +
                                                           QStringLiteral(".sqlite"),
                                                       newsdb::SqlConnection::SqliteMode::Create, reason);
            ASSERT_TRUE(c);
            ASSERT_TRUE(c->exec(QStringLiteral("CREATE TABLE \"Other\" (\"A\" INTEGER)")).ok());
            QFile junk(location + QStringLiteral("/junk.sqlite"));
            ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
            junk.write("not a database at all");
        } else {
            // On PostgreSQL it is a plain database made through the maintenance database
            // "postgres", so it lacks a News Database's marker.
            auto c = newsdb::SqlConnection::openPostgres(newsdb::ConnectionSetting::parse(setting),
                                                         QStringLiteral("postgres"), reason);
            ASSERT_TRUE(c) << reason.toStdString();
            // Making a database waits for the template while other tests make theirs, as the program's own
            // creation does.
            c->allowLongStatements();
            const newsdb::SqlResult made =
                c->exec(QStringLiteral("CREATE DATABASE \"") + foreign + QStringLiteral("\""));
            ASSERT_TRUE(made.ok()) << made.error().toStdString();
        }
    }

    QString setting;
    QString location;
};

TEST_P(DatabaseServerTest, CountsOnlyNewsDatabasesAndCreatesOnce)
{
    const QString news = uniqueName(QStringLiteral("Counted"));
    const QString foreign = uniqueName(QStringLiteral("foreign"));
    makeForeignDatabase(foreign);

    DatabaseServer server;
    QString names;
    // The names come back in one string joined by '|'. A count below zero fails the test with that
    // string printed.
    const qint32 before = server.CountDatabases(20, location, setting, names, 2);
    ASSERT_GE(before, 0) << names.toStdString();
    // The foreign database must never be counted, even when its name is matched without regard to
    // case.
    EXPECT_FALSE(names.split('|').contains(foreign, Qt::CaseInsensitive));

    qint16 status = -1;
    ASSERT_TRUE(
        server.CreateDatabase(20, location, setting, news, QStringLiteral("Counted News"), true, status))
        << server.LastError().toStdString();
    // A create of a new name reports csCreated through the status out-parameter as well as
    // returning true.
    EXPECT_EQ(status, DatabaseServer::csCreated);
    const qint32 after = server.CountDatabases(20, location, setting, names, 2);
    // Other tests make databases on the shared server at the same time: count exactly on a file location.
    if (GetParam() == Engine::SQLite)
        EXPECT_EQ(after, before + 1);
    else
        EXPECT_GE(after, 1);
    // The count and the list agree: with three News Databases, names reads "A|B|C" and splits into
    // three parts.
    EXPECT_EQ(after, names.split('|').size());
    EXPECT_TRUE(names.split('|').contains(news, Qt::CaseInsensitive));
    EXPECT_FALSE(names.split('|').contains(foreign, Qt::CaseInsensitive));

    // A second create of the same name fails with csExists, and the first title stays, as the
    // title check below shows.
    EXPECT_FALSE(server.CreateDatabase(20, location, setting, news, QStringLiteral("Again"), true, status));
    EXPECT_EQ(status, DatabaseServer::csExists);

    const auto info = server.FindDatabase(location, setting, news, true, 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->DatabaseName_get(), news);
    EXPECT_EQ(info->Title_get(), QStringLiteral("Counted News"));
    // Each engine fills only its own place: an SQLite database has a file name and no server, and
    // a PostgreSQL one has a server and no file name.
    EXPECT_EQ(info->Server_get().isEmpty(), GetParam() == Engine::SQLite);
    EXPECT_EQ(info->FileName_get().isEmpty(), GetParam() == Engine::PostgreSQL);

    // Finding looks only for News Databases, so the foreign one is treated like a missing name.
    EXPECT_FALSE(server.FindDatabase(location, setting, foreign, true, 0));
    EXPECT_FALSE(server.FindDatabase(location, setting, uniqueName(QStringLiteral("Missing")), true, 0));
}

TEST_P(DatabaseServerTest, RefusesNamesThatCouldChangeTheStatement)
{
    DatabaseServer server;
    // Names holding quotes, statement separators, path steps or spaces, names with a leading
    // digit, and the empty name are each refused by create, find and open alike, with
    // csInvalidName or ndbInvalidName.
    for (const QString& bad :
         {QStringLiteral("x\"; DROP DATABASE postgres; --"), QStringLiteral("../escape"), QStringLiteral(""),
          QStringLiteral("9starts_with_digit"), QStringLiteral("with space")}) {
        qint16 status = -1;
        EXPECT_FALSE(server.CreateDatabase(20, location, setting, bad, QStringLiteral("t"), true, status));
        EXPECT_EQ(status, DatabaseServer::csInvalidName) << bad.toStdString();
        EXPECT_FALSE(server.FindDatabase(location, setting, bad, true, 0));
        NewsDatabase db;
        EXPECT_EQ(test::openDatabase(db, location, setting, bad), NewsDatabase::ndbInvalidName);
    }
}

TEST_P(DatabaseServerTest, OpenTellsWhyItFailed)
{
    NewsDatabase db;
    // Open gives a distinct code for each cause. A missing name gives ndbNotFound, and an empty
    // connection setting gives ndbNoConnectionSetting even for an ordinary name.
    EXPECT_EQ(test::openDatabase(db, location, setting, uniqueName(QStringLiteral("Missing"))),
              NewsDatabase::ndbNotFound);
    EXPECT_EQ(test::openDatabase(db, location, QString(), QStringLiteral("OrvanaNews4")),
              NewsDatabase::ndbNoConnectionSetting);
    // A failed open leaves nothing behind: the database is not open, and it has no info and no
    // connection.
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.DatabaseInfo_get(), nullptr);
    EXPECT_EQ(test::connectionOf(db), nullptr);
    // On SQLite the foreign file holds no News Database marker, so opening it gives
    // ndbNotNewsDatabase.
    if (GetParam() == Engine::SQLite) {
        const QString foreign = uniqueName(QStringLiteral("foreign"));
        makeForeignDatabase(foreign);
        EXPECT_EQ(test::openDatabase(db, location, setting, foreign), NewsDatabase::ndbNotNewsDatabase);
    }
}

TEST_P(DatabaseServerTest, OpensWithInfoAndCloses)
{
    const QString news = uniqueName(QStringLiteral("Opened"));
    DatabaseServer server;
    qint16 status = -1;
    ASSERT_TRUE(server.CreateDatabase(20, location, setting, news, QStringLiteral("Orvana v4 News Database"),
                                      true, status));

    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, location, setting, news), NewsDatabase::ndbOK);
    // Opening takes two steps: openDatabase must return ndbOK, and CompleteOpen must then succeed
    // before the info is read.
    ASSERT_TRUE(db.CompleteOpen());
    EXPECT_EQ(db.IsSqlServer_get(), GetParam() == Engine::PostgreSQL);
    const auto info = db.DatabaseInfo_get();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Title_get(), QStringLiteral("Orvana v4 News Database"));
    EXPECT_EQ(info->DatabaseName_get(), news);
    // The templates folder is beside the database: the folder part of the location is the data location.
    EXPECT_EQ(QFileInfo(info->Location_get()).absolutePath(), QFileInfo(location).absoluteFilePath());

    // A freshly created database is small, so its size fits in megabytes and shows 0 gigabytes.
    const NewsDatabase::Size size = test::getDatabaseSize(db, news);
    EXPECT_TRUE(size.ok);
    EXPECT_GE(size.dataMegabytes, 0);
    EXPECT_EQ(size.dataGigabytes, 0);

    db.CloseDatabase();
    EXPECT_FALSE(db.IsOpen());
    db.CloseDatabase(); // closing twice is harmless
}

TEST_P(DatabaseServerTest, ChooserOffersTheNewsDatabases)
{
    const QString first = uniqueName(QStringLiteral("Choice"));
    DatabaseServer server;
    qint16 status = -1;
    ASSERT_TRUE(server.CreateDatabase(20, location, setting, first, QStringLiteral("t"), true, status));

    // With no chooser installed, ChooseDatabase asks through the scripted input prompts, offering
    // the last argument as the suggestion.
    NewsDatabases databases;
    // The suggestion is offered as the default answer.
    EXPECT_EQ(databases.ChooseDatabase(20, location, setting, true, nullptr, first).toLower(),
              first.toLower());
    // The last input prompt shown must mention the suggested name.
    EXPECT_TRUE(orvana::test::prompts().inputPrompts.last().contains(first, Qt::CaseInsensitive));
    // A name that is no News Database, and a cancelled box, choose nothing.
    orvana::test::prompts().type(QStringLiteral("NoSuchDatabase"));
    EXPECT_EQ(databases.ChooseDatabase(20, location, setting, true, nullptr, first), QString());
    orvana::test::prompts().type(std::nullopt);
    EXPECT_EQ(databases.ChooseDatabase(20, location, setting, true, nullptr, first), QString());

    // An installed chooser is given the News Databases with their titles and the suggestion; its
    // answer counts only when it names one of them.
    QList<DatabaseInfoPtr> offered;
    QString suggested;
    // The upper-cased answer shows that the chooser's answer is matched to a database name without
    // regard to case.
    QString answer = first.toUpper();
    // The chooser is static and shared by every NewsDatabases. It is cleared with an empty
    // function before the test ends, since this lambda captures locals of this test.
    NewsDatabases::setChooser([&](const QList<DatabaseInfoPtr>& list, const QString& suggestion) {
        offered = list;
        suggested = suggestion;
        return answer;
    });
    EXPECT_EQ(databases.ChooseDatabase(20, location, setting, true, nullptr, first).toLower(),
              first.toLower());
    answer = QStringLiteral("NoSuchDatabase");
    EXPECT_EQ(databases.ChooseDatabase(20, location, setting, true, nullptr, first), QString());
    NewsDatabases::setChooser({});
    // The captured list and suggestion are those of the last call, the one answered with
    // NoSuchDatabase.
    EXPECT_EQ(suggested.toLower(), first.toLower());
    // The offered list is searched case-insensitively for the created database, whose title must
    // come with it.
    const auto chosen = std::find_if(offered.begin(), offered.end(), [&](const DatabaseInfoPtr& info) {
        return info->DatabaseName_get().compare(first, Qt::CaseInsensitive) == 0;
    });
    ASSERT_NE(chosen, offered.end());
    EXPECT_EQ((*chosen)->Title_get(), QStringLiteral("t"));
}

// Instantiates the suite once for each engine.
ORVANA_FOR_EACH_ENGINE(DatabaseServerTest);

} // namespace
