// A News Database file that another connection holds locked: a save waits briefly, fails, keeps its story
// and goes through once the lock is gone.
#include "newsdbtest/NewsDbTestSupport.h"

#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;

TEST(LockedDatabase, ASaveWaitsBrieflyFailsAndKeepsItsStoryUntilTheLockIsGone)
{
    const QString location = newsDataLocation();
    DatabaseServer server;
    qint16 status = -1;
    ASSERT_TRUE(server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("Locked"),
                                      QStringLiteral("Locked News"), true, status))
        << server.LastError().toStdString();
    NewsDatabase db;
    ASSERT_EQ(db.OpenDatabase(location, QStringLiteral("sqlite"), QStringLiteral("Locked"), 16),
              NewsDatabase::ndbOK);
    ASSERT_TRUE(db.CompleteOpen());
    const QVariant wait = db.Connection_get()->scalar(QStringLiteral("PRAGMA busy_timeout"));
    EXPECT_GT(wait.toInt(), 0);
    EXPECT_LE(wait.toInt(), 1000);

    // Another connection to the file takes the write lock and holds it.
    QString reason;
    auto holder =
        newsdb::SqlConnection::openSqlite(DatabaseServer::sqliteFile(location, QStringLiteral("Locked")),
                                          newsdb::SqlConnection::SqliteMode::ReadWrite, reason);
    ASSERT_TRUE(holder) << reason.toStdString();
    ASSERT_TRUE(holder->exec(QStringLiteral("BEGIN IMMEDIATE")).ok());

    auto story = db.NewStory();
    story->Title_let(QStringLiteral("Kept while the database is locked"));
    story->Body_let(QStringLiteral("Body of the story that waits for its save."));
    bool ok = true;
    EXPECT_FALSE(db.SaveStory(story, ok) && ok);
    EXPECT_EQ(story->ID_get(), 0);
    EXPECT_EQ(story->Title_get(), QStringLiteral("Kept while the database is locked"));

    ASSERT_TRUE(holder->exec(QStringLiteral("COMMIT")).ok());
    EXPECT_TRUE(db.SaveStory(story, ok) && ok);
    EXPECT_GT(story->ID_get(), 0);
    EXPECT_EQ(db.GetStory(story->ID_get())->Title_get(), QStringLiteral("Kept while the database is locked"));
}
