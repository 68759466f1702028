#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvana::newsdb {

// Whether a server takes a login (a profile's File Locations, the setup wizard's Test): logs in to the
// database `database` of the server a PostgreSQL connection setting names and lets go again, giving up
// after `timeoutSeconds`, or at once when `keepWaiting` (when given) returns False or the program stops.
// True when the login was made; else `reason` says why (the server's words, or that the setting names no
// server). Blocking: for a thread of its own (see startDetached).
bool TryServerLogin(const QString& connectionSetting, const QString& database, qint32 timeoutSeconds,
                    const std::function<bool()>& keepWaiting, QString& reason);

} // namespace orvana::newsdb
