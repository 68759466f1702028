#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

namespace orvana::newsdb {

// A prepared statement of an SQLite connection. A statement with values runs through the library's own
// handle (`direct`): the driver's generic binding and row handling cost more than the statement itself
// for the small rows of this program. Values are bound and rows read as the driver does, so a caller
// sees the same values either way. Statements without values go through the driver (`query`).
struct PreparedStatement
{
    PreparedStatement() = default;
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    QSqlQuery query;
    sqlite3_stmt* direct = nullptr; // SQLite: the statement itself; finalized before its connection closes
    QString text;                   // as prepared: identifiers folded
    qsizetype valueCount = 0;
    bool kept = false; // the connection keeps it for the next run of its text
    bool lent = false; // a result is reading it
    // Direct statements: the row read by the last step, whether a row waits to be handed out by next(),
    // and the rows changed by the run.
    QVariantList row;
    bool rowWaiting = false;
    bool rowShown = false;
    int changes = -1;
};

// The library's message of a failed statement on `db`, then what failed.
QString directError(sqlite3* db, const char* what);
// One step of a direct statement: a row is read into the statement, or the run ended. False with
// `error` and `code` when the step failed (the statement is then reset).
bool stepDirect(PreparedStatement& statement, QString& error, QString& code);
// Binds the values afresh and runs the statement to its first row (or its end).
bool runDirect(PreparedStatement& statement, const QVariantList& values, QString& error, QString& code);
// Resets a direct statement that a result has let go, so that it holds no read snapshot.
void resetDirect(PreparedStatement& statement);
// The library handle of an open SQLite connection; null for another driver. The driver and this
// program use the same (the system's) SQLite library.
sqlite3* sqliteHandle(const QSqlDatabase& db);

} // namespace orvana::newsdb
