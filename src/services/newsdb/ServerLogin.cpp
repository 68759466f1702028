/*
 * Checks a login by parsing the connection setting and, for a PostgreSQL one, opening a session
 * through openPostgres whose returned connection is destroyed at once; any other setting fails
 * without a connection try.
 */
#include "services/newsdb/ServerLogin.h"

#include "services/newsdb/ConnectionSetting.h"
#include "services/newsdb/SqlConnection.h"

namespace orvana::newsdb {

bool TryServerLogin(const QString& connectionSetting, const QString& database, qint32 timeoutSeconds,
                    const std::function<bool()>& keepWaiting, QString& reason)
{
    reason.clear();
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    if (setting.engine != SqlEngine::PostgreSQL) {
        // A valid setting of another engine gets a fixed reason; an unparsable one passes its
        // parse error on.
        reason = setting.isValid() ? QStringLiteral("The setting names no PostgreSQL server") : setting.error;
        return false;
    }
    // The session is closed again here, on the thread that opened it.
    return SqlConnection::openPostgres(setting, database, reason, timeoutSeconds, keepWaiting) != nullptr;
}

} // namespace orvana::newsdb
