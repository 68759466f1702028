// The story rows of a News Database file (SQLite) as the benchmarks watch them, read through the SQLite
// library itself so that watching costs the program little.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <sqlite3.h>

// How many stories there are and the save times of the first and the last one (ms since the epoch);
// a count of -1 when the file cannot be read yet.
struct StoryRows
{
    qint64 count = -1;
    qint64 firstMs = 0;
    qint64 lastMs = 0;
};

// The stories of the file, those whose title is LIKE `titleLike` when it is given.
inline StoryRows readStoryRows(const QString& file, const QByteArray& titleLike = {})
{
    StoryRows rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    const char* sql = titleLike.isEmpty()
                          ? "SELECT COUNT(*), MIN(lastmodified), MAX(lastmodified) FROM stories"
                          : "SELECT COUNT(*), MIN(lastmodified), MAX(lastmodified) FROM stories "
                            "WHERE title LIKE ?1";
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 1000) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        (titleLike.isEmpty() || sqlite3_bind_text(statement, 1, titleLike.constData(), int(titleLike.size()),
                                                  SQLITE_STATIC) == SQLITE_OK) &&
        sqlite3_step(statement) == SQLITE_ROW) {
        rows.count = sqlite3_column_int64(statement, 0);
        const auto ms = [&](int column) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            return text ? QDateTime::fromString(QString::fromUtf8(text),
                                                QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                              .toMSecsSinceEpoch()
                        : 0;
        };
        rows.firstMs = ms(1);
        rows.lastMs = ms(2);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The stories the News Database file holds; -1 while it cannot be read.
inline qint64 storyRows(const QString& database)
{
    return readStoryRows(database).count;
}
