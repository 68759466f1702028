// The PostgreSQL server of a benchmark: the one named by ORVANA_BENCH_PG ("postgresql://user@host:port/",
// the user allowed to create databases), or else a throw-away server of its own started by the tests' peer
// script in its durable form (fsync on, as a station's server runs) and stopped at the end.
#pragma once

#include "OwnPgServer.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

class BenchPostgresServer
{
public:
    BenchPostgresServer()
    {
        setting_ = qEnvironmentVariable("ORVANA_BENCH_PG");
        if (!setting_.isEmpty())
            return;
        folder_ = std::make_unique<QTemporaryDir>();
        if (folder_->isValid()) {
            server_ =
                std::make_unique<orvana::test::OwnPgServer>(folder_->filePath(QStringLiteral("pg")), true);
            setting_ = server_->setting();
        }
        if (setting_.isEmpty())
            error_ = QStringLiteral("no PostgreSQL server could be started (set ORVANA_BENCH_PG)");
    }
    BenchPostgresServer(const BenchPostgresServer&) = delete;
    BenchPostgresServer& operator=(const BenchPostgresServer&) = delete;

    // The connection setting; empty when there is no server (error() says why).
    const QString& setting() const { return setting_; }
    const QString& error() const { return error_; }

private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<orvana::test::OwnPgServer> server_; // ends before its folder goes
    QString setting_;
    QString error_;
};
