// The PostgreSQL server of a benchmark: the one named by ORVANA_BENCH_PG ("postgresql://user@host:port/",
// the user allowed to create databases), or else a throw-away server of its own started with the tests'
// fixture script in its durable form (fsync on, as a station's server runs) and stopped at the end.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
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
        if (!folder_->isValid() || !script(QStringLiteral("start"))) {
            error_ = QStringLiteral("no PostgreSQL server could be started (set ORVANA_BENCH_PG)");
            return;
        }
        QFile connection(folder_->filePath(QStringLiteral("pg/connection")));
        if (connection.open(QIODevice::ReadOnly))
            setting_ = QString::fromUtf8(connection.readAll()).trimmed();
        started_ = true;
    }
    ~BenchPostgresServer()
    {
        if (started_)
            script(QStringLiteral("stop"));
    }
    BenchPostgresServer(const BenchPostgresServer&) = delete;
    BenchPostgresServer& operator=(const BenchPostgresServer&) = delete;

    // The connection setting; empty when there is no server (error() says why).
    const QString& setting() const { return setting_; }
    const QString& error() const { return error_; }

private:
    bool script(const QString& action)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("bash"),
                      {QStringLiteral(ORVANA_SOURCE_DIR "/tests/peers/pg-fixture"), action,
                       folder_->filePath(QStringLiteral("pg")), QStringLiteral("durable")});
        return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    std::unique_ptr<QTemporaryDir> folder_;
    QString setting_;
    QString error_;
    bool started_ = false;
};
