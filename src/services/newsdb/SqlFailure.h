#pragma once

#include <QString>

namespace orvana::newsdb {

enum class SqlEngine { None, SQLite, PostgreSQL };

// What the failure of a statement says of the values it carried.
enum class SqlFailure {
    MayClear, // the database could not run it now (busy or locked, a timeout, the connection, the
              // server's resources or disk, a shutdown): the same statement may pass later
    Refused,  // the database refused the values themselves (a data exception, a constraint, a limit of
              // the engine on a value): it will refuse them again
};

// Sorts a failure by the engine's code of it: SQLite's result code (primary or extended), PostgreSQL's
// SQLSTATE. Only the codes of refused values are Refused; any other code, and none, may clear.
SqlFailure classifyFailure(SqlEngine engine, const QString& nativeCode);

// True for a failure that passes by itself, the same statement being likely to pass a moment later: a
// lock or busy wait, a timeout or cancel, the connection or the server's resources, and a failure without
// a code (a connection lost or cut, a wait given up, a connection held by other work). A missing table, a
// statement the database cannot run or refused values do not pass.
bool failurePasses(SqlEngine engine, const QString& nativeCode);

} // namespace orvana::newsdb
