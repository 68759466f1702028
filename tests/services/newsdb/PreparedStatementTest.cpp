// Statements the connection prepares once and runs again: the right rows for every run, a run nested
// inside the reading of the same statement, a failed run, a changed schema, and (SQLite) a result left
// unread that must not keep the connection on an old view of the file.
#include "NewsDatabaseTestBase.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/DatabaseServer.h"

using namespace orvana;
using namespace orvana::newsdb;

namespace {

class PreparedStatementTest : public test::NewsDatabaseTest
{
protected:
    void SetUp() override
    {
        test::NewsDatabaseTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(sql()
                        .exec(QStringLiteral("CREATE TABLE \"Notes\" (\"Number\" INTEGER PRIMARY KEY, "
                                             "\"Text\" TEXT NOT NULL)"))
                        .ok());
    }

    bool addNote(int number, const QString& text)
    {
        return sql()
            .exec(QStringLiteral("INSERT INTO \"Notes\" (\"Number\", \"Text\") VALUES (?, ?)"),
                  {number, text})
            .ok();
    }

    QString noteText(int number)
    {
        return sql()
            .scalar(QStringLiteral("SELECT \"Text\" FROM \"Notes\" WHERE \"Number\" = ?"), {number})
            .toString();
    }
};

TEST_P(PreparedStatementTest, ReusedStatementsGiveTheRowsOfEachRun)
{
    const int keptBefore = sql().keptStatementCount();
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(addNote(i, QStringLiteral("note %1").arg(i)));
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(noteText(i), QStringLiteral("note %1").arg(i));
    // One statement kept for each text, however often it ran.
    EXPECT_EQ(sql().keptStatementCount(), keptBefore + 2);

    // The same statement run again while its rows are being read: each run reads its own rows. (Only on
    // SQLite: a PostgreSQL connection hands its rows over one by one and reads one result at a time.)
    if (GetParam() != test::Engine::SQLite)
        return;
    const QString between = QStringLiteral(
        "SELECT \"Number\" FROM \"Notes\" WHERE \"Number\" BETWEEN ? AND ? ORDER BY \"Number\"");
    SqlResult outer = sql().exec(between, {1, 3});
    QList<int> pairs;
    while (outer.next()) {
        const int n = outer.value(0).toInt();
        SqlResult inner = sql().exec(between, {n + 10, n + 10});
        ASSERT_TRUE(inner.next());
        pairs << n << inner.value(0).toInt();
        EXPECT_FALSE(inner.next());
    }
    EXPECT_EQ(pairs, (QList<int>{1, 11, 2, 12, 3, 13}));
    outer = SqlResult();
    SqlResult again = sql().exec(between, {19, 25});
    QList<int> tail;
    while (again.next())
        tail << again.value(0).toInt();
    EXPECT_EQ(tail, (QList<int>{19, 20}));
}

TEST_P(PreparedStatementTest, AFailedRunAndAChangedSchemaLeaveTheNextRunWorking)
{
    ASSERT_TRUE(addNote(1, QStringLiteral("first")));
    // A second row with the same number is refused; the statement still works for the next one, also
    // inside a transaction that goes on after a savepoint took the failure back.
    EXPECT_FALSE(addNote(1, QStringLiteral("again")));
    EXPECT_TRUE(addNote(2, QStringLiteral("second")));
    {
        SqlTransaction outer(sql());
        ASSERT_TRUE(outer.ok());
        {
            SqlTransaction inner(sql());
            ASSERT_TRUE(inner.ok());
            EXPECT_FALSE(addNote(2, QStringLiteral("twice")));
        }
        EXPECT_TRUE(addNote(3, QStringLiteral("third")));
        EXPECT_TRUE(outer.commit());
    }
    EXPECT_EQ(noteText(3), QStringLiteral("third"));

    // The table made anew with other columns: the statements kept for the old one are not used.
    ASSERT_TRUE(sql().exec(QStringLiteral("DROP TABLE \"Notes\"")).ok());
    ASSERT_TRUE(sql()
                    .exec(QStringLiteral("CREATE TABLE \"Notes\" (\"Text\" TEXT NOT NULL, \"Number\" INTEGER "
                                         "PRIMARY KEY, \"Extra\" INTEGER NOT NULL DEFAULT 7)"))
                    .ok());
    EXPECT_TRUE(addNote(1, QStringLiteral("renewed")));
    EXPECT_EQ(noteText(1), QStringLiteral("renewed"));
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT \"Extra\" FROM \"Notes\" WHERE \"Number\" = ?"), {1}).toInt(), 7);
}

// A statement let go after a change of the schema is let go on the server outside a transaction: not
// inside an aborted one (where the server refuses it) and not forgotten meanwhile, so the server holds
// no statement the session no longer knows.
TEST_P(PreparedStatementTest, StatementsAreLetGoOnTheServerOutsideTransactions)
{
    if (GetParam() != test::Engine::PostgreSQL)
        GTEST_SKIP() << "prepared statements on a server";
    ASSERT_TRUE(addNote(1, QStringLiteral("first")));
    EXPECT_EQ(noteText(1), QStringLiteral("first"));
    ASSERT_TRUE(sql().exec(QStringLiteral("CREATE TABLE \"Other\" (\"Number\" INTEGER)")).ok());
    {
        SqlTransaction transaction(sql());
        ASSERT_TRUE(transaction.ok());
        EXPECT_EQ(sql().exec(QStringLiteral("SELECT 1 / 0")).fault(), SqlFault::Refused);
        EXPECT_FALSE(addNote(2, QStringLiteral("inside an aborted transaction")));
    }
    EXPECT_TRUE(addNote(3, QStringLiteral("after it")));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements")).toInt(),
              sql().keptStatementCount());
}

// Every kind of value the program binds reads back as it went in, on both engines: numbers, texts (an
// empty one is not NULL, a NUL is kept as the replacement character), bytes, dates and NULL; a run that
// changed rows says how many.
TEST_P(PreparedStatementTest, EveryKindOfValueReadsBackAsItWentIn)
{
    const bool sqlite = GetParam() == test::Engine::SQLite;
    ASSERT_TRUE(
        sql()
            .exec(sqlite ? QStringLiteral("CREATE TABLE \"Kinds\" (\"Key\" INTEGER PRIMARY KEY, \"Value\")")
                         : QStringLiteral("CREATE TABLE \"Kinds\" (\"Key\" INTEGER PRIMARY KEY, "
                                          "\"Number\" BIGINT, \"Real\" DOUBLE PRECISION, \"Text\" "
                                          "TEXT, \"Bytes\" BYTEA, \"Flag\" INTEGER)"))
            .ok());
    const QDateTime when(QDate(2026, 3, 29), QTime(3, 5, 7, 250));
    struct Case
    {
        const char* column; // PostgreSQL's column of the value's kind
        QVariant in;
        QVariant out;
    };
    const Case cases[] = {
        {"Number", QVariant(qlonglong(1) << 40), QVariant(qlonglong(1) << 40)},
        {"Number", QVariant(-7), QVariant(-7)},
        {"Real", QVariant(2.5), QVariant(2.5)},
        {"Real", QVariant(0.25f), QVariant(0.25)},
        {"Text", QVariant(QStringLiteral("Größe \u20ac")), QVariant(QStringLiteral("Größe \u20ac"))},
        {"Text", QVariant(QString()), QVariant(QStringLiteral(""))},
        {"Text", QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b")),
         QVariant(QStringLiteral("a\ufffdb"))},
        {"Text", QVariant(when), QVariant(when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))},
        {"Bytes", QVariant(QByteArray("\x00\x01\xff", 3)), QVariant(QByteArray("\x00\x01\xff", 3))},
        {"Flag", QVariant(true), QVariant(1)},
        {"Number", QVariant(), QVariant()},
    };
    int key = 0;
    for (const Case& c : cases) {
        ++key;
        const QString column = sqlite ? QStringLiteral("Value") : QLatin1String(c.column);
        SqlResult insert = sql().exec(QStringLiteral("INSERT INTO \"Kinds\" (\"Key\", \"") + column +
                                          QStringLiteral("\") VALUES (?, ?)"),
                                      {key, c.in});
        ASSERT_TRUE(insert.ok()) << key;
        EXPECT_EQ(insert.numRowsAffected(), 1) << key;
        insert = SqlResult();
        SqlResult row = sql().exec(QStringLiteral("SELECT \"") + column +
                                       QStringLiteral("\" FROM \"Kinds\" WHERE \"Key\" = ?"),
                                   {key});
        ASSERT_TRUE(row.next()) << key;
        const QVariant value = row.value(column.toLower());
        if (!c.out.isValid()) {
            EXPECT_TRUE(value.isNull()) << key;
            continue;
        }
        switch (c.out.typeId()) {
        case QMetaType::QString:
            EXPECT_EQ(value.toString(), c.out.toString()) << key;
            break;
        case QMetaType::QByteArray:
            EXPECT_EQ(value.toByteArray(), c.out.toByteArray()) << key;
            break;
        case QMetaType::Double:
            EXPECT_DOUBLE_EQ(value.toDouble(), c.out.toDouble()) << key;
            break;
        default:
            EXPECT_EQ(value.toLongLong(), c.out.toLongLong()) << key;
            break;
        }
        EXPECT_FALSE(row.next()) << key;
    }
    SqlResult removed = sql().exec(QStringLiteral("DELETE FROM \"Kinds\" WHERE \"Key\" > ?"), {8});
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed.numRowsAffected(), 3);
}

ORVANA_FOR_EACH_ENGINE(PreparedStatementTest);

// A kept statement whose rows were not all read is reset when its result goes: otherwise the
// connection would keep reading the file as it was then, and miss what another connection wrote since.
TEST(PreparedStatementSqlite, AnUnreadResultDoesNotHoldAnOldViewOfTheFile)
{
    const QString location = test::newsDataLocation();
    DatabaseServer server;
    qint16 status = -1;
    ASSERT_TRUE(server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("View"),
                                      QStringLiteral("View"), true, status));
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, location, QStringLiteral("sqlite"), QStringLiteral("View")),
              NewsDatabase::ndbOK);
    SqlConnection& reader = *test::connectionOf(db);
    QString reason;
    auto writer = SqlConnection::openSqlite(DatabaseServer::sqliteFile(location, QStringLiteral("View")),
                                            SqlConnection::SqliteMode::ReadWrite, reason);
    ASSERT_TRUE(writer) << reason.toStdString();

    const QString count = QStringLiteral("SELECT COUNT(*) FROM \"EventLog\" WHERE \"Text\" <> ?");
    const QString texts = QStringLiteral("SELECT \"Text\" FROM \"EventLog\" WHERE \"Text\" <> ?");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(db.LogEvent(QStringLiteral("line %1").arg(i)));
    ASSERT_TRUE(test::settleFiling(db));
    EXPECT_EQ(reader.scalar(count, {QString()}).toInt(), 3);
    // The first of three rows only.
    EXPECT_EQ(reader.scalar(texts, {QString()}).toString(), QStringLiteral("line 0"));

    ASSERT_TRUE(writer
                    ->exec(QStringLiteral("INSERT INTO \"EventLog\" (\"Text\") VALUES (?)"),
                           {QStringLiteral("from elsewhere")})
                    .ok());
    EXPECT_EQ(reader.scalar(count, {QString()}).toInt(), 4);
}

} // namespace
