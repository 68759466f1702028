#pragma once

// A PostgreSQL server of one test's own (tests/peers/pg-fixture in a folder below the test's home), for
// the tests that take the server away: restart it, halt it, resume it. The shared server of the "pg"
// fixture is never touched.
#include "TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvana::test {

class OwnPgServer
{
public:
    OwnPgServer() : dir_(homeFolder() + QStringLiteral("/own-pg"))
    {
        QFile file(dir_ + QStringLiteral("/connection"));
        if (run(QStringLiteral("start")) && file.open(QIODevice::ReadOnly))
            setting_ = QString::fromUtf8(file.readAll()).trimmed();
    }
    ~OwnPgServer() { run(QStringLiteral("stop")); }
    OwnPgServer(const OwnPgServer&) = delete;
    OwnPgServer& operator=(const OwnPgServer&) = delete;

    // The connection setting ("postgresql://user@127.0.0.1:port/"); empty when the server did not start.
    const QString& setting() const { return setting_; }
    // "restart" (pg_ctl restart -m fast), "halt" (stopped, its cluster kept) or "resume" (started again
    // on the same port). True when it was done.
    bool run(const QString& action)
    {
        QProcess fixture;
        fixture.setProcessChannelMode(QProcess::ForwardedChannels);
        fixture.start(QStringLiteral("bash"),
                      {QStringLiteral(ORVANA_SOURCE_DIR "/tests/peers/pg-fixture"), action, dir_});
        return fixture.waitForFinished(180000) && fixture.exitStatus() == QProcess::NormalExit &&
               fixture.exitCode() == 0;
    }

private:
    QString dir_;
    QString setting_;
};

} // namespace orvana::test
