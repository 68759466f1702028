#pragma once

// A PostgreSQL server of one test's own (tests/peers/pg_server.py in a folder below the test's home), for
// the tests that take the server away: restart it, halt it, resume it. The shared server of the "pg"
// fixture is never touched.
#include "PeerProcess.h"
#include "TestEnvironment.h"

#include <QString>

namespace orvana::test {

class OwnPgServer
{
public:
    OwnPgServer()
    {
        peer_.forwardErrors();
        if (peer_.start(QStringLiteral("pg_server.py"), {homeFolder() + QStringLiteral("/own-pg")}))
            setting_ = peer_.value("CONNECTION");
    }
    OwnPgServer(const OwnPgServer&) = delete;
    OwnPgServer& operator=(const OwnPgServer&) = delete;

    // The connection setting ("postgresql://user@127.0.0.1:port/"); empty when the server did not start.
    const QString& setting() const { return setting_; }
    // "restart" (pg_ctl restart -m fast), "halt" (stopped, its cluster kept) or "resume" (started again
    // on the same port). True when it was done.
    bool run(const QString& action)
    {
        peer_.write(action.toUtf8() + '\n');
        return peer_.readLine(180000) == QLatin1String("ok");
    }

private:
    PeerProcess peer_;
    QString setting_;
};

} // namespace orvana::test
