#pragma once

// For the tests of work that may run long on a database: a second session that holds a table locked
// (as another station or an administrator would) and a heartbeat on the window thread that notes its
// longest stall.
#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/SqlConnection.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace orvana::test {

// Holds `table` of the database locked from a session of its own until release() (or its end):
// PostgreSQL takes LOCK TABLE ... IN ACCESS EXCLUSIVE MODE, so that nobody reads or writes it; an
// SQLite file's write lock is taken by a change in the file, so that nobody else writes it (readers go
// on beside a writer there).
class TableLock
{
public:
    TableLock(const newsdb::ConnectionRecipe& database, const QString& table)
    {
        QString reason;
        session_ = database.open(reason);
        if (!session_) {
            ADD_FAILURE() << "no second session: " << reason.toStdString();
            return;
        }
        transaction_ = std::make_unique<newsdb::SqlTransaction>(*session_);
        // SQLite's write lock is the whole file's, taken by the session's first change.
        const bool server = database.engine == newsdb::SqlEngine::PostgreSQL;
        const QString take = server ? QStringLiteral("LOCK TABLE \"%1\" IN ACCESS EXCLUSIVE MODE").arg(table)
                                    : QStringLiteral("CREATE TABLE \"lockholder\" (\"x\" INTEGER)");
        held_ = transaction_->ok() && session_->exec(take).ok();
        EXPECT_TRUE(held_) << "the lock was not taken";
    }
    ~TableLock() { release(); }
    bool held() const { return held_; }
    // Lets go `ms` from now, from this thread's events; released() tells when it did.
    void releaseAfter(int ms)
    {
        QTimer::singleShot(ms, &context_, [this] {
            release();
            released_ = true;
        });
    }
    bool released() const { return released_; }
    void release()
    {
        if (transaction_)
            transaction_->rollback();
        transaction_.reset();
        session_.reset();
        held_ = false;
    }

private:
    std::unique_ptr<newsdb::SqlConnection> session_;
    std::unique_ptr<newsdb::SqlTransaction> transaction_;
    bool held_ = false;
    bool released_ = false;
    QObject context_;
};

// Ticks on the window thread while it lives and notes the longest time between two ticks.
class Heartbeat
{
public:
    Heartbeat()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, sinceLast_.restart());
            ++ticks_;
        });
        sinceLast_.start();
        timer_.start();
    }
    qint64 longestStallMs() const { return std::max(longest_, sinceLast_.elapsed()); }
    int ticks() const { return ticks_; }

private:
    QTimer timer_;
    QElapsedTimer sinceLast_;
    qint64 longest_ = 0;
    int ticks_ = 0;
};

} // namespace orvana::test
