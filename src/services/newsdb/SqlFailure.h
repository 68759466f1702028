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

// What became of one statement (or one transaction's BEGIN or COMMIT), told by its own result alone:
// never by what other work on the same connection met meanwhile.
enum class SqlFault {
    None,    // it ran
    Refused, // the database refused its values (see SqlFailure::Refused): it will refuse them again
    Passes,  // it could not run now (a lock, a timeout, a serialization failure, a busy server): the
             // same statement is likely to pass a moment later
    Lost,    // the connection was lost or cut while it ran, or before: it passes once the connection is back
    Fails,   // anything else that will not pass by itself (a missing table, a statement the database
             // cannot run)
};

// The fault of a failure by the engine's code of it (see classifyFailure and failurePasses); a failure
// without a code passes.
SqlFault faultOf(SqlEngine engine, const QString& nativeCode);

// True for the faults after which the same work is tried again later (Passes, Lost).
inline bool faultPasses(SqlFault fault)
{
    return fault == SqlFault::Passes || fault == SqlFault::Lost;
}

} // namespace orvana::newsdb
