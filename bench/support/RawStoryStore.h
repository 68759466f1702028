// The floor of the story benchmarks: what filing a story costs with nothing of this program in the way.
// The same rows a captured story gives (the story, its processed-item key, its history entry and its
// event line) go into a News Database of the same schema through the database's own client library,
// the statements prepared once and each story in one commit, synced to the disk as the program's are:
// SQLite in write-ahead-log mode with synchronous FULL, PostgreSQL on a server with fsync on.
#pragma once

#include "services/newsdb/DatabaseServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>
#ifdef ORVANA_BENCH_LIBPQ
#include <libpq-fe.h>
#endif

#include <array>
#include <vector>

// What one story writes.
struct RawStory
{
    QByteArray title;
    QByteArray author;
    QByteArray body;
    QByteArray reference; // where it came from
    QByteArray key;       // its processed-item key
    QByteArray time;      // the time texts of the rows ("yyyy-MM-ddTHH:mm:ss.zzz")

    static QByteArray now()
    {
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8();
    }
};

namespace rawstore {

// The statements, in the engines' two ways of writing a placeholder.
inline const char* storySql(bool dollars)
{
    return dollars
               ? "INSERT INTO stories (sourcereference, created, category, priority, flags, title, author, "
                 "body, externalreference, corruptionreason, lastmodified) VALUES ($1, $2, 1, 3, 512, $3, "
                 "$4, $5, $6, '', $2) RETURNING reference"
               : "INSERT INTO stories (sourcereference, created, category, priority, flags, title, author, "
                 "body, externalreference, corruptionreason, lastmodified) VALUES (?1, ?2, 1, 3, 512, ?3, "
                 "?4, ?5, ?6, '', ?2) RETURNING reference";
}
inline const char* keySql(bool dollars)
{
    return dollars
               ? "INSERT INTO capturedkeys (sourcereference, capturekey, storyreference, time) VALUES ($1, "
                 "$2, $3, $4)"
               : "INSERT INTO capturedkeys (sourcereference, capturekey, storyreference, time) VALUES (?1, "
                 "?2, ?3, ?4)";
}
inline const char* historySql(bool dollars)
{
    return dollars
               ? "INSERT INTO storyhistory (code, storyreference, time, loginname, text) VALUES (41, $1, $2, "
                 "'desk', 'Captured from Wire')"
               : "INSERT INTO storyhistory (code, storyreference, time, loginname, text) VALUES (41, ?1, ?2, "
                 "'desk', 'Captured from Wire')";
}
inline const char* eventSql(bool dollars)
{
    return dollars
               ? "INSERT INTO eventlog (time, computername, loginname, text) VALUES ($1, 'BENCH', 'desk', $2)"
               : "INSERT INTO eventlog (time, computername, loginname, text) VALUES (?1, 'BENCH', 'desk', "
                 "?2)";
}

} // namespace rawstore

// A News Database file written through the SQLite library itself.
class RawSqliteStore
{
public:
    ~RawSqliteStore()
    {
        for (sqlite3_stmt* statement : statements_)
            sqlite3_finalize(statement);
        if (db_)
            sqlite3_close(db_);
    }

    bool open(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return false;
        if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        const char* sql[] = {"BEGIN",
                             "COMMIT",
                             rawstore::storySql(false),
                             rawstore::keySql(false),
                             rawstore::historySql(false),
                             rawstore::eventSql(false)};
        for (size_t i = 0; i < statements_.size(); ++i)
            if (sqlite3_prepare_v2(db_, sql[i], -1, &statements_[i], nullptr) != SQLITE_OK)
                return false;
        return true;
    }

    // One story in one commit; False when a step failed.
    bool save(const RawStory& s) { return run(statements_[0]) && write(s) && run(statements_[1]); }

    // Several stories in one commit.
    bool saveAll(const std::vector<RawStory>& stories)
    {
        if (!run(statements_[0]))
            return false;
        for (const RawStory& s : stories)
            if (!write(s))
                return false;
        return run(statements_[1]);
    }

private:
    // The rows of one story inside the transaction; rolled back when a step failed.
    bool write(const RawStory& s)
    {
        sqlite3_stmt* story = statements_[2];
        bindText(story, 2, s.time);
        sqlite3_bind_int(story, 1, 1);
        bindText(story, 3, s.title);
        bindText(story, 4, s.author);
        bindText(story, 5, s.body);
        bindText(story, 6, s.reference);
        if (sqlite3_step(story) != SQLITE_ROW)
            return rollback(story);
        const sqlite3_int64 id = sqlite3_column_int64(story, 0);
        sqlite3_reset(story);
        sqlite3_stmt* key = statements_[3];
        sqlite3_bind_int(key, 1, 1);
        bindText(key, 2, s.key);
        sqlite3_bind_int64(key, 3, id);
        bindText(key, 4, s.time);
        sqlite3_stmt* history = statements_[4];
        sqlite3_bind_int64(history, 1, id);
        bindText(history, 2, s.time);
        sqlite3_stmt* event = statements_[5];
        bindText(event, 1, s.time);
        const QByteArray line = "Saved Story " + s.title;
        bindText(event, 2, line);
        if (!run(key) || !run(history) || !run(event))
            return rollback(nullptr);
        return true;
    }

    static void bindText(sqlite3_stmt* statement, int index, const QByteArray& text)
    {
        sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    static bool run(sqlite3_stmt* statement)
    {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        return rc == SQLITE_DONE;
    }
    bool rollback(sqlite3_stmt* pending)
    {
        if (pending)
            sqlite3_reset(pending);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

    sqlite3* db_ = nullptr;
    std::array<sqlite3_stmt*, 6> statements_{};
};

// The SQLite floor: `count` stories filed through RawSqliteStore into a temporary News Database "Floor",
// one commit each (`perCommit` to a commit when given); `make(n, story)` fills story n (its time included)
// and answers False, with `error` set, when it cannot. Answers the stories per second of the filing (making
// the stories included); 0 with `error` set when the database could not be made or a story could not be made
// or saved.
template <typename Make> double sqliteFloorRate(qint64 count, QString& error, Make make, int perCommit = 1)
{
    QTemporaryDir folder;
    orvana::DatabaseServer server;
    qint16 status = -1;
    RawSqliteStore store;
    if (!server.CreateDatabase(20, folder.path(), QStringLiteral("sqlite"), QStringLiteral("Floor"),
                               QStringLiteral("Floor"), true, status) ||
        !store.open(orvana::DatabaseServer::sqliteFile(folder.path(), QStringLiteral("Floor")))) {
        error = QStringLiteral("the floor database could not be made");
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<RawStory> batch;
    for (qint64 n = 0; n < count; ++n) {
        RawStory story;
        if (!make(n, story))
            return 0;
        batch.push_back(std::move(story));
        if (qsizetype(batch.size()) < perCommit && n < count - 1)
            continue;
        if (!store.saveAll(batch)) {
            error = QStringLiteral("the floor could not save its story");
            return 0;
        }
        batch.clear();
    }
    return double(count) / (double(clock.nsecsElapsed()) / 1e9);
}

#ifdef ORVANA_BENCH_LIBPQ
// A News Database on a PostgreSQL server written through libpq itself.
class RawPostgresStore
{
public:
    ~RawPostgresStore()
    {
        if (conn_)
            PQfinish(conn_);
    }

    // `host`, `port`, `user` of the server; `database` is made by the caller with the News schema.
    bool open(const QString& host, int port, const QString& user, const QString& database)
    {
        const QByteArray info = QStringLiteral("host=%1 port=%2 user=%3 dbname=%4")
                                    .arg(host)
                                    .arg(port)
                                    .arg(user, database.toLower())
                                    .toUtf8();
        conn_ = PQconnectdb(info.constData());
        if (PQstatus(conn_) != CONNECTION_OK)
            return false;
        const char* names[] = {"story", "key", "history", "event"};
        const char* sql[] = {rawstore::storySql(true), rawstore::keySql(true), rawstore::historySql(true),
                             rawstore::eventSql(true)};
        for (int i = 0; i < 4; ++i) {
            PGresult* r = PQprepare(conn_, names[i], sql[i], 0, nullptr);
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
            if (!ok)
                return false;
        }
        return true;
    }

    bool save(const RawStory& s)
    {
        if (!command("BEGIN"))
            return false;
        const QByteArray source = "1";
        const char* storyValues[] = {source.constData(),   s.time.constData(), s.title.constData(),
                                     s.author.constData(), s.body.constData(), s.reference.constData()};
        PGresult* r = PQexecPrepared(conn_, "story", 6, storyValues, nullptr, nullptr, 0);
        const bool stored = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        const QByteArray id = stored ? QByteArray(PQgetvalue(r, 0, 0)) : QByteArray();
        PQclear(r);
        const QByteArray line = "Saved Story " + s.title;
        const char* keyValues[] = {source.constData(), s.key.constData(), id.constData(), s.time.constData()};
        const char* historyValues[] = {id.constData(), s.time.constData()};
        const char* eventValues[] = {s.time.constData(), line.constData()};
        if (!stored || !prepared("key", 4, keyValues) || !prepared("history", 2, historyValues) ||
            !prepared("event", 2, eventValues)) {
            command("ROLLBACK");
            return false;
        }
        return command("COMMIT");
    }

private:
    bool command(const char* sql)
    {
        PGresult* r = PQexec(conn_, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    }
    bool prepared(const char* name, int count, const char* const* values)
    {
        PGresult* r = PQexecPrepared(conn_, name, count, values, nullptr, nullptr, 0);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    }

    PGconn* conn_ = nullptr;
};
#endif
