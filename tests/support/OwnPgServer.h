#pragma once

// A PostgreSQL server of one test's own (tests/peers/pg_server.py in a folder below the test's home), for
// the tests that take the server away: restart it, halt it, resume it; and the throw-away server of a
// benchmark. The shared server of the "pg" fixture is never touched.
#include "PeerProcess.h"
#include "TestEnvironment.h"

#include <QString>
#include <QStringList>

namespace orvana::test {

class OwnPgServer
{
public:
    OwnPgServer() : OwnPgServer(homeFolder() + QStringLiteral("/own-pg")) {}
    // A server in `folder` (made, and removed at the end, by the server's script). `durable`: the server
    // syncs its commits to the disk as a station's server does, for the benchmarks that measure commits.
    explicit OwnPgServer(const QString& folder, bool durable = false)
    {
        peer_.forwardErrors();
        QStringList args{folder};
        if (durable)
            args << QStringLiteral("durable");
        if (peer_.start(QStringLiteral("pg_server.py"), args))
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
