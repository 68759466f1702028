// How many stories the real program has filed so far: read from its News Database file (SQLite) from
// outside, while the program runs.
#pragma once

#include <QString>

#include <sqlite3.h>

// The stories the News Database file holds; -1 while it cannot be read.
inline qint64 storyRows(const QString& database)
{
    qint64 rows = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM stories", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}
