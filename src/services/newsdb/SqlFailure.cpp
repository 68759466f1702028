#include "services/newsdb/SqlFailure.h"

#include <QStringList>

namespace orvana::newsdb {

SqlFailure classifyFailure(SqlEngine engine, const QString& nativeCode)
{
    if (engine == SqlEngine::SQLite) {
        bool ok = false;
        const int code = nativeCode.toInt(&ok) & 0xff;
        // SQLITE_TOOBIG, SQLITE_CONSTRAINT (a trigger's RAISE among them), SQLITE_MISMATCH, SQLITE_RANGE.
        // Busy, locked, I/O, a full disk, a file that cannot be opened or read, a changed schema: may
        // clear.
        return ok && (code == 18 || code == 19 || code == 20 || code == 25) ? SqlFailure::Refused
                                                                            : SqlFailure::MayClear;
    }
    if (engine == SqlEngine::PostgreSQL) {
        // Classes 22 (data exception), 23 (integrity constraint), 44 (with check option) and 54 (a limit
        // of the server on a value) refuse the values; 08 (connection), 40 (serialization, deadlock),
        // 53 (resources, a full disk), 55P03 (lock not available), 57 (a statement or lock timeout, a
        // shutdown), 58 (system error) and the rest may clear.
        const QString sqlState = nativeCode.trimmed().toUpper();
        static const QStringList refusedClasses = {QStringLiteral("22"), QStringLiteral("23"),
                                                   QStringLiteral("44"), QStringLiteral("54")};
        return sqlState.size() == 5 && refusedClasses.contains(sqlState.left(2)) ? SqlFailure::Refused
                                                                                 : SqlFailure::MayClear;
    }
    return SqlFailure::MayClear;
}

bool failurePasses(SqlEngine engine, const QString& nativeCode)
{
    const QString code = nativeCode.trimmed().toUpper();
    if (code.isEmpty())
        return true;
    if (engine == SqlEngine::SQLite) {
        bool ok = false;
        const int primary = code.toInt(&ok) & 0xff;
        // SQLITE_BUSY, SQLITE_LOCKED, SQLITE_IOERR, SQLITE_FULL, SQLITE_CANTOPEN, SQLITE_PROTOCOL,
        // SQLITE_SCHEMA (changed under the statement).
        return ok && (primary == 5 || primary == 6 || primary == 10 || primary == 13 || primary == 14 ||
                      primary == 15 || primary == 17);
    }
    // 08 connection, 40 serialization or deadlock, 53 resources, 57 a cancel, timeout or shutdown, 58 the
    // server's system, 55P03 a lock not available, 55006 an object in use.
    static const QStringList passingClasses = {QStringLiteral("08"), QStringLiteral("40"),
                                               QStringLiteral("53"), QStringLiteral("57"),
                                               QStringLiteral("58")};
    return passingClasses.contains(code.left(2)) || code == QLatin1String("55P03") ||
           code == QLatin1String("55006");
}

SqlFault faultOf(SqlEngine engine, const QString& nativeCode)
{
    if (classifyFailure(engine, nativeCode) == SqlFailure::Refused)
        return SqlFault::Refused;
    return failurePasses(engine, nativeCode) ? SqlFault::Passes : SqlFault::Fails;
}

} // namespace orvana::newsdb
