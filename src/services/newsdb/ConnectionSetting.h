#pragma once

#include "services/newsdb/SqlFailure.h"

#include <QList>
#include <QString>

#include <utility>

namespace orvana::newsdb {

// The profile's SQL connection setting: "sqlite" (the default of a fresh profile) or
// "postgresql://user@host:port/", optionally followed by connection parameters
// ("?sslmode=require&application_name=studio"). Anything else, a parameter the program does not know
// among it, is not valid and `error` says why.
struct ConnectionSetting
{
    SqlEngine engine = SqlEngine::None;
    QString user;
    QString host;
    int port = 5432;
    // The parameters passed to the server's client library as the setting gives them, by name:
    // `sslmode` (prefer when not given), `sslrootcert`, `connect_timeout`, `application_name`.
    QList<std::pair<QString, QString>> parameters;
    QString error;

    bool isValid() const { return engine != SqlEngine::None; }
    // "host:port" of a server, empty for SQLite.
    QString server() const;
    // The value of a parameter, empty when not given.
    QString parameter(const QString& name) const;
    // The setting written out again in its plain form ("postgresql://user@host:port/?sslmode=require").
    QString address() const;
    static ConnectionSetting parse(const QString& setting);
};

} // namespace orvana::newsdb
