// The News Database's housekeeping and the upkeep of its logs: long work, run in short steps on the
// database's session between other work (stories are filed between two steps), each step one statement
// or one short transaction.
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/StoryStatements.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/SystemInformation.h"

#include <QElapsedTimer>

#include <algorithm>

using cvGeneral::WriteDebugLog;
using namespace orvana::newsdb;

namespace orvana {

namespace {

// Expired stories are removed this many at a time, each batch with its history, carts and attachments
// in one transaction; old log lines this many at a time. A statement stays short however much is due,
// so that a lock it takes is held briefly and a stop is heard between two of them.
constexpr int kStoryBatch = 500;
constexpr int kLogBatch = 5000;

const QString kExpiredStories = QStringLiteral(
    "SELECT \"Reference\" FROM \"Stories\" WHERE \"Category\" = ? AND \"KillDate\" IS NOT NULL AND "
    "\"KillDate\" < ? AND \"Reference\" <= ?");

// The logs' statistics from a bounded sample, so that the upkeep costs about the same however long the
// logs grow: SQLite reads about kAnalysisRows rows of each index and estimates the rest; PostgreSQL
// samples 300 times the statistics target in rows. Both tables are analysed in one transaction.
bool analyseLogs(SqlConnection& connection, StepFailure& failure)
{
    constexpr int kAnalysisRows = 1000;
    constexpr int kStatisticsTarget = 10;
    if (connection.engine() == SqlEngine::SQLite &&
        !passed(connection.exec(QStringLiteral("PRAGMA analysis_limit = %1").arg(kAnalysisRows)), failure))
        return false;
    SqlTransaction transaction(connection);
    if (!passed(transaction.ok(), transaction, failure))
        return false;
    if (connection.engine() == SqlEngine::PostgreSQL &&
        !passed(connection.exec(
                    QStringLiteral("SET LOCAL default_statistics_target = %1").arg(kStatisticsTarget)),
                failure))
        return false;
    for (const char* table : {"EventLog", "StoryHistory"}) {
        if (!passed(connection.exec(QStringLiteral("ANALYZE \"") + QLatin1String(table) + QLatin1Char('"')),
                    failure))
            return false;
    }
    return passed(transaction.commit(), transaction, failure);
}

// Work in steps on the owner's session. Each turn runs the step at hand; a step that fails for a reason
// that passes by itself (a lock, a busy file or server, a connection that went) is tried again after a
// pause that doubles up to kLongestRetryPauseMs, for at most kPatienceMs, while the session does other
// work between the tries. A step that fails otherwise, or the patience's end, or a cancel, ends the work.
class SteppedWork : public std::enable_shared_from_this<SteppedWork>
{
public:
    // One step: True when it passed (and the work moved on), else `failure` says why.
    using Step = std::function<bool(SqlConnection& connection, StepFailure& failure)>;
    // What the client hears: between two steps (may be empty) and at the end.
    using Between = std::function<DatabaseOwner::Reply()>;
    using End = std::function<DatabaseOwner::Reply(bool ok, const QString& reason)>;

    SteppedWork(QString what, std::shared_ptr<WorkCancel> cancel, End end)
        : what_(std::move(what)), cancel_(std::move(cancel)), end_(std::move(end))
    {
    }
    virtual ~SteppedWork() = default;

    // The job of the next turn.
    DatabaseOwner::JobPtr job()
    {
        auto job = std::make_shared<DatabaseOwner::Job>();
        job->what = what_;
        std::weak_ptr<SteppedWork> self = weak_from_this();
        auto held = shared_from_this();
        job->work = [held](SqlConnection& connection) { return held->turn(connection); };
        job->failed = [held](const QString& reason) { return held->end_(false, reason); };
        return job;
    }

protected:
    // The step at hand, or null once the work is done.
    virtual Step current() = 0;
    // What to tell after a step passed (may be empty).
    virtual DatabaseOwner::Reply afterStep() { return {}; }

private:
    DatabaseOwner::Done turn(SqlConnection& connection)
    {
        DatabaseOwner::Done done;
        if (cancel_->cancelled()) {
            done.reply = end_(false, QStringLiteral("The work was stopped"));
            return done;
        }
        Step step = current();
        if (!step) {
            done.reply = end_(true, {});
            return done;
        }
        StepFailure failure;
        if (step(connection, failure)) {
            pauseMs_ = kRetryPauseMs;
            patience_.invalidate();
            done.reply = afterStep();
            done.next = job();
            return done;
        }
        const bool passes = !connection.isConnected() || failure.fault == SqlFault::None ||
                            faultPasses(failure.fault) || failure.fault == SqlFault::Lost;
        if (!patience_.isValid())
            patience_.start();
        if (!passes || patience_.elapsed() >= kPatienceMs) {
            done.reply =
                end_(false, failure.error.isEmpty() ? QStringLiteral("The work on the database failed")
                                                    : failure.error);
            return done;
        }
        if (!waitLogged_) {
            WriteDebugLog(
                what_ + QStringLiteral(" waits for the database (a lock, a busy file or the connection) "
                                       "and is tried again"),
                cvGeneral::dbmNormal);
            waitLogged_ = true;
        }
        done.next = job();
        done.nextAfterMs = pauseMs_;
        pauseMs_ = std::min(pauseMs_ * 2, kLongestRetryPauseMs);
        return done;
    }

    QString what_;
    std::shared_ptr<WorkCancel> cancel_;
    End end_;
    QElapsedTimer patience_;
    int pauseMs_ = kRetryPauseMs;
    bool waitLogged_ = false;
};

// The logs' upkeep: one step.
class LogUpkeep : public SteppedWork
{
public:
    using SteppedWork::SteppedWork;

protected:
    Step current() override
    {
        if (done_)
            return {};
        return [this](SqlConnection& connection, StepFailure& failure) {
            done_ = analyseLogs(connection, failure);
            return done_;
        };
    }

private:
    bool done_ = false;
};

// The housekeeping's steps: the categories with expired stories, then for each category its expired
// stories batch by batch (a read, then their removal with their history, carts and attachments), then
// the old lines of the event log and the story history, batch by batch.
class HousekeepingRun : public SteppedWork
{
public:
    HousekeepingRun(QString what, std::shared_ptr<WorkCancel> cancel, End end, QDateTime now, qint32 logDays,
                    std::function<DatabaseOwner::Reply(qint16 category)> categoryStarted)
        : SteppedWork(std::move(what), std::move(cancel), std::move(end)), now_(std::move(now)),
          logDays_(logDays), categoryStarted_(std::move(categoryStarted))
    {
    }

protected:
    Step current() override
    {
        switch (phase_) {
        case Phase::List:
            return [this](SqlConnection& connection, StepFailure& failure) {
                SqlResult rows = connection.exec(
                    QStringLiteral("SELECT \"Category\" FROM \"Stories\" WHERE \"KillDate\" IS NOT NULL AND "
                                   "\"KillDate\" < ? GROUP BY \"Category\" ORDER BY \"Category\""),
                    {now_});
                categories_.clear();
                while (rows.ok() && rows.next())
                    categories_ << qint16(rows.value(0).toInt());
                if (!passed(rows, failure))
                    return false;
                category_ = -1;
                nextCategory();
                return true;
            };
        case Phase::Read:
            return [this](SqlConnection& connection, StepFailure& failure) {
                SqlResult rows = connection.exec(
                    QStringLiteral(
                        "SELECT \"Reference\" FROM \"Stories\" WHERE \"Category\" = ? AND "
                        "\"KillDate\" IS NOT NULL AND \"KillDate\" < ? ORDER BY \"Reference\" LIMIT %1")
                        .arg(kStoryBatch),
                    {categories_.at(category_), now_});
                if (!passed(rows, failure))
                    return false;
                found_ = 0;
                while (rows.next()) {
                    last_ = rows.value(0).toLongLong();
                    ++found_;
                }
                if (found_ == 0)
                    nextCategory();
                else
                    phase_ = Phase::Remove;
                return true;
            };
        case Phase::Remove:
            return [this](SqlConnection& connection, StepFailure& failure) {
                const QVariantList values{categories_.at(category_), now_, last_};
                SqlTransaction transaction(connection);
                if (!passed(transaction.ok(), transaction, failure))
                    return false;
                for (const char* table : {"StoryHistory", "StoryCarts", "StoryAttachments"}) {
                    if (!passed(connection.exec(QStringLiteral("DELETE FROM \"") + QLatin1String(table) +
                                                    QStringLiteral("\" WHERE \"StoryReference\" IN (") +
                                                    kExpiredStories + QStringLiteral(")"),
                                                values),
                                failure))
                        return false;
                }
                if (!passed(
                        connection.exec(QStringLiteral("DELETE FROM \"Stories\" WHERE \"Reference\" IN (") +
                                            kExpiredStories + QStringLiteral(")"),
                                        values),
                        failure) ||
                    !passed(transaction.commit(), transaction, failure))
                    return false;
                if (found_ < kStoryBatch)
                    nextCategory();
                else
                    phase_ = Phase::Read;
                return true;
            };
        case Phase::EventLog:
        case Phase::History:
            return [this](SqlConnection& connection, StepFailure& failure) {
                const char* table = phase_ == Phase::EventLog ? "EventLog" : "StoryHistory";
                SqlResult result = connection.exec(
                    QStringLiteral(
                        "DELETE FROM \"%1\" WHERE \"Reference\" IN (SELECT \"Reference\" FROM \"%1\" "
                        "WHERE \"Time\" < ? LIMIT %2)")
                        .arg(QLatin1String(table))
                        .arg(kLogBatch),
                    {now_.addDays(-logDays_)});
                if (!passed(result, failure))
                    return false;
                if (result.numRowsAffected() < kLogBatch)
                    phase_ = phase_ == Phase::EventLog ? Phase::History : Phase::Done;
                return true;
            };
        case Phase::Done:
            break;
        }
        return {};
    }

    DatabaseOwner::Reply afterStep() override
    {
        if (!announce_)
            return {};
        announce_ = false;
        return categoryStarted_(categories_.at(category_));
    }

private:
    enum class Phase { List, Read, Remove, EventLog, History, Done };
    void nextCategory()
    {
        ++category_;
        if (category_ < categories_.size()) {
            phase_ = Phase::Read;
            announce_ = true;
        } else {
            phase_ = logDays_ > 0 ? Phase::EventLog : Phase::Done;
        }
    }

    QDateTime now_;
    qint32 logDays_ = 0;
    std::function<DatabaseOwner::Reply(qint16)> categoryStarted_;
    Phase phase_ = Phase::List;
    QList<qint16> categories_;
    qsizetype category_ = -1;
    qint64 last_ = 0;
    int found_ = 0;
    bool announce_ = false;
};

} // namespace

bool NewsDatabase::IndexLogs(QObject* context, Answer<bool> done)
{
    // Not beside a housekeeping run, nor twice at once.
    if (!IsOpen() || houseKeepingRunning_ || indexingLogs_)
        return false;
    indexingLogs_ = true;
    houseKeepingCancel_ = std::make_shared<WorkCancel>();
    QPointer<NewsDatabase> self(this);
    QPointer<QObject> watched(context);
    const bool watch = context != nullptr;
    auto run = std::make_shared<LogUpkeep>(
        QStringLiteral("NewsDatabase:IndexLogs"), houseKeepingCancel_,
        [self, watched, watch, done](bool ok, const QString& reason) -> DatabaseOwner::Reply {
            if (!ok)
                WriteDebugLog(QStringLiteral("NewsDatabase:IndexLogs failed - ") + reason,
                              cvGeneral::dbmNormal);
            return [self, watched, watch, done, ok] {
                if (self)
                    self->indexingLogs_ = false;
                if ((!watch || watched) && done)
                    done(ok);
            };
        });
    hand(run->job());
    return true;
}

bool NewsDatabase::PerformHousekeeping(QObject* context, Answer<bool> done)
{
    if (!IsOpen())
        return false;
    if (houseKeepingRunning_) {
        WriteDebugLog(QStringLiteral("NewsDatabase:PerformHousekeeping refused - already running"),
                      cvGeneral::dbmNormal);
        return false;
    }
    houseKeepingRunning_ = true;
    houseKeepingCancel_ = std::make_shared<WorkCancel>();
    WriteDebugLog(QStringLiteral("Start NewsDatabase:PerformHousekeeping"), cvGeneral::dbmNormal,
                  cvGeneral::cvIndent);
    emit HouseKeepingStarted();
    // What the run needs from this thread is read before it starts.
    const QDateTime now = orvana::clock().now();
    const qint32 days = settings_.HousekeepingLogDays_get();
    const QVariantList finishedLine{now, SystemInformation::instance().ComputerName_get(), currentUser_,
                                    QStringLiteral("House keeping finished")};
    QPointer<NewsDatabase> self(this);
    QPointer<QObject> watched(context);
    const bool watch = context != nullptr;
    auto run = std::make_shared<HousekeepingRun>(
        QStringLiteral("NewsDatabase:PerformHousekeeping"), houseKeepingCancel_,
        [self, watched, watch, done, finishedLine](bool ok, const QString& reason) -> DatabaseOwner::Reply {
            if (!ok)
                WriteDebugLog(QStringLiteral("NewsDatabase:PerformHousekeeping - ") + reason,
                              cvGeneral::dbmNormal);
            return [self, watched, watch, done, ok, finishedLine] {
                if (self) {
                    if (ok)
                        self->handWrite(statements::insertEvent(), finishedLine);
                    emit self->HouseKeepingFinished(); // still running for its handlers
                    if (!self)
                        return;
                    self->houseKeepingRunning_ = false;
                    WriteDebugLog(QStringLiteral("Finish NewsDatabase:PerformHousekeeping - ") +
                                      (ok ? QStringLiteral("OK") : QStringLiteral("failed")),
                                  cvGeneral::dbmNormal, cvGeneral::cvOutdent);
                }
                if ((!watch || watched) && done)
                    done(ok);
            };
        },
        now, days,
        [self](qint16 category) -> DatabaseOwner::Reply {
            return [self, category] {
                if (self)
                    emit self->HouseKeepingCategory(1, category, QStringLiteral("Removing expired stories"));
            };
        });
    hand(run->job());
    return true;
}

} // namespace orvana
