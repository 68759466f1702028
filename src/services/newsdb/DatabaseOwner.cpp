/*
 * Gives one database connection to a dedicated worker thread. Other threads hand over jobs, story
 * filings and kept write statements into a mutex-guarded queue and are answered through post_. The
 * thread takes runs of same-kind items from the queue front, opens or reopens the connection when
 * needed, reports lost and restored states to the state observer, and retries kept writes every
 * kKeptRetryMs. stop() refuses new work and sets a cut time kDrainMs ahead. Queued work keeps
 * running until the queue is empty or the cut passes; any waits still running are then cut short,
 * and what is left is answered as stopped. OwnerSlot keeps the current owner plus the stopped
 * owners still winding down, and joins each one once it has finished.
 */
#include "services/newsdb/DatabaseOwner.h"

#include "base/common/DebugLog.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <limits>
#include <pthread.h>

using cvGeneral::WriteDebugLog;

namespace orvana::newsdb {

namespace {

// A pause between two tries of kept writes that wait for the database.
constexpr int kKeptRetryMs = 1000;

// Monotonic milliseconds, the same scale as cutAtMs_, so wall-clock changes never move the cut.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// clock_ is the time base for the dueMs of delayed steps. The thread starts only on the first
// hand-over.
DatabaseOwner::DatabaseOwner(ConnectionRecipe recipe, Post post, QString name)
    : recipe_(std::move(recipe)), post_(std::move(post)), name_(std::move(name))
{
    clock_.start();
}

DatabaseOwner::~DatabaseOwner()
{
    // Joins the thread before the members go away, because the thread's lambda and the
    // connection's state observer both use `this`.
    stop(true);
}

void DatabaseOwner::setObserver(Observer observer)
{
    const std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void DatabaseOwner::setStateObserver(StateObserver observer)
{
    const std::lock_guard lock(mutex_);
    stateObserver_ = std::move(observer);
}

void DatabaseOwner::start()
{
    // Called with the mutex held.
    if (thread_.joinable() || finished_)
        return;
    // run() uses `this` for the whole life of the thread, which the destructor's join keeps within
    // the object's lifetime.
    thread_ = std::thread([this] {
        const QByteArray threadName = QByteArrayLiteral("orvana-db");
        // The thread name is only a label for debuggers and system tools; it stays under the
        // 16-byte Linux limit.
        pthread_setname_np(pthread_self(), threadName.constData());
        run();
    });
}

bool DatabaseOwner::cutNow() const
{
    // False until stop() stores a cut time; from then on it becomes true once that time is
    // reached, and every wait of the owner checks it.
    return steadyMs() >= cutAtMs_->load();
}

DatabaseOwner::Work DatabaseOwner::Work::ofJob(JobPtr job)
{
    Work work;
    work.kind = Kind::Job;
    work.job = std::move(job);
    return work;
}

DatabaseOwner::Work DatabaseOwner::Work::ofFiling(CapturedFiling filing, FilingDone done)
{
    Work work;
    work.kind = Kind::Filing;
    work.filing = std::move(filing);
    work.done = std::move(done);
    return work;
}

DatabaseOwner::Work DatabaseOwner::Work::ofWrite(QString sql, QVariantList values)
{
    Work work;
    work.kind = Kind::Write;
    work.sql = std::move(sql);
    work.values = std::move(values);
    return work;
}

// All items of one call are appended under a single lock, so they stay together and in order in
// the queue. After a stop, nothing is accepted and false is returned. The notify comes after the
// lock is released.
bool DatabaseOwner::handOver(std::vector<Work> work)
{
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        for (Work& each : work)
            items_.push_back(std::move(each));
        start();
    }
    wake_.notify_all();
    return true;
}

bool DatabaseOwner::submit(JobPtr job)
{
    std::vector<Work> work;
    work.push_back(Work::ofJob(std::move(job)));
    return handOver(std::move(work));
}

bool DatabaseOwner::file(CapturedFiling filing, FilingDone done)
{
    std::vector<Work> work;
    work.push_back(Work::ofFiling(std::move(filing), std::move(done)));
    return handOver(std::move(work));
}

bool DatabaseOwner::keepWrite(const QString& sql, const QVariantList& values)
{
    std::vector<Work> work;
    work.push_back(Work::ofWrite(sql, values));
    return handOver(std::move(work));
}

// Only the first call sets the cut, so repeated stops never push the deadline further out.
void DatabaseOwner::stop(bool wait)
{
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            // What was handed over is finished while that takes little time (a local file, a server that
            // answers); then every wait for the server is cut.
            cutAtMs_->store(steadyMs() + kDrainMs);
        }
    }
    wake_.notify_all();
    if (wait)
        this->wait();
}

void DatabaseOwner::wait()
{
    // Joining its own thread would throw, so a wait made from the owner's thread (for example a
    // destructor run there) just returns.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

// A previous owner is stopped without waiting and parked in ending_, so a slow drain never blocks
// the switch to the new owner.
void OwnerSlot::start(std::unique_ptr<DatabaseOwner> owner)
{
    letGo(false);
    current_ = std::move(owner);
}

// With wait=false, the owner is moved to ending_ and the reset is a no-op. With wait=true, it is
// joined and then destroyed here. In both cases the parked owners that have ended are joined,
// which returns at once, and dropped.
void OwnerSlot::letGo(bool wait)
{
    if (current_) {
        current_->stop(wait);
        if (!wait)
            ending_.push_back(std::move(current_));
        current_.reset();
    }
    std::erase_if(ending_, [](const std::unique_ptr<DatabaseOwner>& ending) {
        if (!ending->ended())
            return false;
        ending->wait();
        return true;
    });
}

// Ends the current owner and then blocks until every parked owner's thread has exited, so no
// thread outlives the slot.
void OwnerSlot::endAll()
{
    letGo(true);
    for (const auto& ending : ending_)
        ending->wait();
    ending_.clear();
}

bool DatabaseOwner::ended() const
{
    const std::lock_guard lock(mutex_);
    // An owner whose thread never started counts as ended, so letGo can drop it without joining.
    return finished_ || !thread_.joinable();
}

qint64 DatabaseOwner::keptWrites() const
{
    return keptCount_.load();
}

void DatabaseOwner::post(Reply reply) const
{
    if (reply && post_)
        post_(std::move(reply));
}

// Sleeps up to `ms`, waking early at the cut time. Returns true only if the whole pause passed
// with no cut. With ms=1000 and the cut 300 ms away, it wakes at 300 ms, sees the cut and returns
// false. A notify from stop() recomputes the wake-up time against the new cut.
bool DatabaseOwner::pause(int ms)
{
    std::unique_lock lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cutNow()) {
        const qint64 cutIn = cutAtMs_->load() - steadyMs();
        const auto wakeAt = std::min(until, std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(std::max<qint64>(1, cutIn)));
        if (wake_.wait_until(lock, wakeAt) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= until)
            return !cutNow();
    }
    return false;
}

void DatabaseOwner::observe(FilingStep step, const std::vector<Item>& batch) const
{
    // The observer is copied under the lock but called without it, so it may call setObserver or
    // hand over work without a deadlock.
    Observer observer;
    {
        const std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (!observer)
        return;
    std::vector<QString> keys;
    keys.reserve(batch.size());
    for (const Item& item : batch)
        keys.push_back(item.filing.captureKey);
    observer(step, keys);
}

void DatabaseOwner::noteLost(const QString& reason)
{
    // The reason is always updated, but the state observer hears only the change from connected to
    // lost, not each failed try.
    lostReason_ = reason;
    if (lost_)
        return;
    lost_ = true;
    StateObserver observer;
    {
        const std::lock_guard lock(mutex_);
        observer = stateObserver_;
    }
    if (observer)
        observer(false, reason);
}

void DatabaseOwner::noteBack()
{
    if (!lost_)
        return;
    lost_ = false;
    lostReason_.clear();
    StateObserver observer;
    {
        const std::lock_guard lock(mutex_);
        observer = stateObserver_;
    }
    if (observer)
        observer(true, {});
}

// The cut is checked first, so no open starts after a stop's deadline. An existing connection
// reconnects through its own logic. Without one, a new open is tried at most once per
// reopenIntervalMs_, counted from the start of the previous try.
bool DatabaseOwner::ensureSession(QString& reason)
{
    if (cutNow()) {
        reason = QStringLiteral("The work was stopped");
        return false;
    }
    if (connection_) {
        connection_->setReopenInterval(reopenIntervalMs_.load());
        if (connection_->ensureConnected()) {
            noteBack();
            return true;
        }
        reason = lostReason_.isEmpty() ? QStringLiteral("The database cannot be reached") : lostReason_;
        return false;
    }
    if (lastOpenTry_.isValid() && lastOpenTry_.elapsed() < reopenIntervalMs_.load()) {
        reason = lostReason_.isEmpty() ? QStringLiteral("The database cannot be reached") : lostReason_;
        return false;
    }
    // The timer starts before the open, so a slow failing open still counts toward the reopen
    // interval.
    lastOpenTry_.start();
    QString why;
    std::unique_ptr<SqlConnection> connection;
    {
        // The open hears the stop's cut, as every other wait of the owner does.
        const SqlConnection::OpenWaitScope cut([cutAt = cutAtMs_] { return steadyMs() < cutAt->load(); });
        connection = opener_ ? opener_(recipe_, why) : recipe_.open(why);
    }
    if (!connection) {
        // Only the first failure after a working state is logged, which keeps the log quiet while
        // the server stays down.
        if (!lost_)
            WriteDebugLog(QStringLiteral("The ") + name_ + QStringLiteral(" cannot be reached: ") + why,
                          cvGeneral::dbmNormal);
        noteLost(why);
        reason = why;
        return false;
    }
    ++opens_;
    connection->setReopenInterval(reopenIntervalMs_.load());
    connection->setKeepWaiting([cutAt = cutAtMs_] { return steadyMs() < cutAt->load(); });
    // A transaction takes the write lock as it begins: the owner's transactions all write.
    if (connection->engine() == SqlEngine::SQLite)
        connection->setWriteTransactions(true);
    // The callback uses `this`; connection_ is reset at the end of run(), before the destructor's
    // join returns.
    connection->setStateObserver([this](bool connected, const QString& lostWhy) {
        if (connected)
            noteBack();
        else
            noteLost(lostWhy);
    });
    connection_ = std::move(connection);
    lastHeard_.start();
    noteBack();
    return true;
}

// Runs when there is no queued work. It tries to open a missing connection, probes a connection
// that has been idle for idleCheckMs_, and retries kept writes at most once per kKeptRetryMs.
void DatabaseOwner::upkeep()
{
    QString reason;
    if (!connection_ || !connection_->isConnected()) {
        // A try to open or reopen, when one is due; the observer hears when it is back.
        ensureSession(reason);
    } else if (!lastHeard_.isValid() || lastHeard_.elapsed() >= idleCheckMs_.load()) {
        connection_->checkAlive(idleCheckLimitMs_.load());
        lastHeard_.start();
    }
    if (!kept_.empty() && (!lastKeptTry_.isValid() || lastKeptTry_.elapsed() >= kKeptRetryMs))
        runWrites({});
}

// Milliseconds until upkeep is due. For example, connected with an idle check of 30000 ms and last
// heard 12000 ms ago gives 18000. Kept writes last tried 400 ms ago lower that to 600.
qint64 DatabaseOwner::upkeepDueInMs() const
{
    const qint64 idleCheckMs = idleCheckMs_.load();
    qint64 due = idleCheckMs;
    if (!connection_ || !connection_->isConnected())
        due = lastOpenTry_.isValid() ? std::max<qint64>(0, reopenIntervalMs_.load() - lastOpenTry_.elapsed())
                                     : 0;
    else if (lastHeard_.isValid())
        due = std::max<qint64>(0, idleCheckMs - lastHeard_.elapsed());
    if (connection_ && !connection_->isConnected())
        due = std::min<qint64>(due, 100); // the connection keeps its own time between tries
    if (!kept_.empty())
        due = std::min<qint64>(
            due, lastKeptTry_.isValid() ? std::max<qint64>(0, kKeptRetryMs - lastKeptTry_.elapsed()) : 0);
    return due;
}

void DatabaseOwner::runJob(Item& item)
{
    // Held by value, so the job outlives `item` while its work and replies run.
    const JobPtr job = item.job;
    if (!job)
        return;
    QString reason;
    // A job without work, or one that finds no session, is answered through its failed handler and
    // never runs. Its reason is what ensureSession gave.
    if (!job->work || !ensureSession(reason)) {
        try {
            post(job->failed ? job->failed(reason) : Reply());
        } catch (...) {
            WriteDebugLog(QStringLiteral("Telling that work on the ") + name_ +
                              QStringLiteral(" could not run failed"),
                          cvGeneral::dbmNormal);
        }
        return;
    }
    Done done;
    // An exception from the work becomes the job's failure reply with no follow-up step, so one
    // bad job never ends the thread.
    try {
        done = job->work(*connection_);
    } catch (...) {
        WriteDebugLog(QStringLiteral("Work on the ") + name_ + QStringLiteral(" failed: ") + job->what,
                      cvGeneral::dbmNormal);
        try {
            done = Done{job->failed ? job->failed(QStringLiteral("The work failed")) : Reply(), nullptr, 0};
        } catch (...) {
        }
    }
    lastHeard_.start();
    // A follow-up step is queued before this job's reply is posted. With a delay, it goes into
    // delayed_, which stays sorted by dueMs; upper_bound places it after steps due at the same
    // time, so those keep their order.
    if (done.next) {
        Item next;
        next.kind = Item::Kind::Job;
        next.job = std::move(done.next);
        const std::lock_guard lock(mutex_);
        if (done.nextAfterMs > 0) {
            next.dueMs = clock_.elapsed() + done.nextAfterMs;
            const auto at = std::upper_bound(delayed_.begin(), delayed_.end(), next.dueMs,
                                             [](qint64 due, const Item& each) { return due < each.dueMs; });
            delayed_.insert(at, std::move(next));
        } else {
            items_.push_back(std::move(next));
        }
    }
    post(std::move(done.reply));
}

void DatabaseOwner::fileBatch(std::vector<Item>& batch)
{
    observe(FilingStep::Taken, batch);
    std::vector<FilingResult> results;
    // Without a session, every item gets the same Lost result and nothing is tried.
    if (QString reason; !ensureSession(reason))
        results.assign(batch.size(), FilingResult::notFiled(SqlFault::Lost, reason));
    if (results.empty()) {
        std::vector<const CapturedFiling*> filings;
        filings.reserve(batch.size());
        for (const Item& item : batch)
            filings.push_back(&item.filing);
        const auto fileNow = [&] {
            return fileCapturedBatch(*connection_, filings, [&] { observe(FilingStep::Written, batch); });
        };
        results = fileNow();
        // A session that this batch found lost (a server that restarted) is opened again at once, and the
        // batch tried once more: what was stored under its key before is not stored twice.
        const auto allWith = [&results](SqlFault fault) {
            return std::all_of(results.begin(), results.end(), [fault](const FilingResult& r) {
                return r.outcome == FilingOutcome::NotFiled && r.fault == fault;
            });
        };
        // The retry after a lost session happens only when every result is Lost, the connection is
        // really down, a pause passes without a cut, and the reconnect succeeds.
        if (allWith(SqlFault::Lost) && !connection_->isConnected() && pause(kRetryPauseMs) &&
            connection_->ensureConnected())
            results = fileNow();
        // A lock another connection holds, or a busy server, is waited for here a while, try after try, so
        // that a story is not handed back unfiled for a moment's lock; a stop ends the tries.
        QElapsedTimer busy;
        busy.start();
        // Retries repeat only while every result is the passing fault, for at most
        // kBusyPatienceMs, with kRetryPauseMs between tries. A cut ends the pause and the loop.
        while (!results.empty() && allWith(SqlFault::Passes) && busy.elapsed() < kBusyPatienceMs &&
               pause(kRetryPauseMs))
            results = fileNow();
        const bool committed = std::any_of(results.begin(), results.end(), [](const FilingResult& r) {
            return r.outcome == FilingOutcome::Filed;
        });
        if (committed)
            observe(FilingStep::Committed, batch);
        ++batches_;
        lastHeard_.start();
    }
    // The items and results go into shared vectors, so the posted callback carries them to the
    // receiving thread without copying each item. Each done callback receives the result at its
    // own index.
    auto handed = std::make_shared<std::vector<Item>>(std::move(batch));
    auto outcomes = std::make_shared<std::vector<FilingResult>>(std::move(results));
    post([handed, outcomes] {
        for (std::size_t i = 0; i < handed->size(); ++i)
            if ((*handed)[i].done)
                (*handed)[i].done((*outcomes)[i]);
    });
}

// Writes one batch and returns true only if all of it succeeded. A single write runs alone,
// without a transaction. On PostgreSQL the batch is one pipeline. Otherwise the batch runs in one
// SQLite transaction.
bool DatabaseOwner::writeBatch(const std::vector<const Item*>& writes, SqlFault& fault, QString& error)
{
    const auto failed = [&](const SqlResult& result) {
        fault = result.fault();
        error = result.error();
        return false;
    };
    if (writes.size() == 1) {
        const SqlResult result = connection_->exec(writes.front()->sql, writes.front()->values);
        return result.ok() || failed(result);
    }
    if (connection_->engine() == SqlEngine::PostgreSQL) {
        // One request, one transaction, one round trip.
        std::vector<SqlConnection::Statement> statements;
        statements.reserve(writes.size());
        for (const Item* write : writes)
            statements.push_back({write->sql, write->values});
        const std::vector<SqlResult> results = connection_->execPipeline(statements);
        for (const SqlResult& result : results)
            if (!result.ok())
                return failed(result);
        return true;
    }
    SqlTransaction transaction(*connection_);
    if (!transaction.ok()) {
        // A begin that gives no fault is treated as passing, so the batch is kept and tried again
        // later.
        fault = transaction.fault() == SqlFault::None ? SqlFault::Passes : transaction.fault();
        error = QStringLiteral("the transaction could not be begun");
        return false;
    }
    for (const Item* write : writes) {
        const SqlResult result = connection_->exec(write->sql, write->values);
        if (!result.ok())
            return failed(result);
    }
    if (transaction.commit())
        return true;
    // A commit that gives no fault is treated as a lost connection, because its outcome is not
    // known.
    fault = transaction.fault() == SqlFault::None ? SqlFault::Lost : transaction.fault();
    error = QStringLiteral("the commit was not confirmed");
    return false;
}

// Appends the new writes to kept_ and drops the oldest beyond kMaxKeptWrites. With a cap of 1000
// and 1003 waiting, the three oldest go. The scope guard publishes the kept count on every return.
void DatabaseOwner::runWrites(std::vector<Item> writes)
{
    for (Item& write : writes)
        kept_.push_back(std::move(write));
    if (qsizetype(kept_.size()) > kMaxKeptWrites) {
        const std::size_t dropped = kept_.size() - std::size_t(kMaxKeptWrites);
        kept_.erase(kept_.begin(), kept_.begin() + qsizetype(dropped));
        WriteDebugLog(QString::number(dropped) + QStringLiteral(" lines waiting for the ") + name_ +
                          QStringLiteral(" were dropped: more than ") + QString::number(kMaxKeptWrites) +
                          QStringLiteral(" waited"),
                      cvGeneral::dbmNormal);
    }
    const auto counted = qScopeGuard([this] { keptCount_.store(qint64(kept_.size())); });
    // The try time is recorded even when the session is missing, so upkeep retries only every
    // kKeptRetryMs.
    lastKeptTry_.start();
    QString reason;
    if (kept_.empty() || !ensureSession(reason))
        return;
    while (!kept_.empty() && !cutNow()) {
        std::vector<const Item*> batch;
        // A batch is taken from the front of kept_, and written lines are erased from the front.
        // The pointers in `batch` are used only before that erase.
        for (std::size_t i = 0; i < kept_.size() && batch.size() < std::size_t(kMaxWriteBatch); ++i)
            batch.push_back(&kept_[i]);
        SqlFault fault = SqlFault::None;
        QString error;
        if (writeBatch(batch, fault, error)) {
            kept_.erase(kept_.begin(), kept_.begin() + qsizetype(batch.size()));
            lastHeard_.start();
            continue;
        }
        // Passing faults, lost sessions and unknown faults leave the whole batch kept, in order,
        // for a later try.
        if (fault == SqlFault::None || faultPasses(fault) || fault == SqlFault::Lost)
            return; // kept, tried again later
        // The database refuses something of the batch for itself: each is written alone, and only what it
        // refuses goes.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            SqlFault own = SqlFault::None;
            QString why;
            // Each line of the refused batch is written alone, always the current front. A success
            // or a refusal removes it; a passing fault stops and keeps the rest.
            if (writeBatch({&kept_.front()}, own, why)) {
                kept_.pop_front();
                continue;
            }
            if (own == SqlFault::None || faultPasses(own) || own == SqlFault::Lost)
                return;
            WriteDebugLog(QStringLiteral("A line the ") + name_ + QStringLiteral(" refuses was dropped: ") +
                              why,
                          cvGeneral::dbmNormal);
            kept_.pop_front();
        }
    }
}

// Answers everything the thread will not run. Queued and delayed filings get a passing NotFiled
// result. Jobs get their failed reply. Queued and kept writes are counted, logged and dropped.
void DatabaseOwner::endLeft()
{
    std::deque<Item> left;
    {
        const std::lock_guard lock(mutex_);
        left.swap(items_);
        for (Item& item : delayed_)
            left.push_back(std::move(item));
        delayed_.clear();
    }
    const QString stopped = QStringLiteral("the work on the database stopped before its turn");
    auto filings = std::make_shared<std::vector<Item>>();
    qint64 writesLeft = qint64(kept_.size());
    std::vector<Reply> replies;
    for (Item& item : left) {
        switch (item.kind) {
        case Item::Kind::Filing:
            filings->push_back(std::move(item));
            break;
        case Item::Kind::Job:
            if (item.job && item.job->failed) {
                try {
                    replies.push_back(item.job->failed(stopped));
                } catch (...) {
                }
            }
            break;
        case Item::Kind::Write:
            ++writesLeft;
            break;
        }
    }
    kept_.clear();
    keptCount_.store(0);
    if (writesLeft > 0)
        WriteDebugLog(QString::number(writesLeft) + QStringLiteral(" lines for the ") + name_ +
                          QStringLiteral(" could not be written before the stop"),
                      cvGeneral::dbmNormal);
    // In the order handed, as far as it matters: the stories' outcomes, then the other replies.
    if (!filings->empty())
        post([filings] {
            const FilingResult result = FilingResult::notFiled(
                SqlFault::Passes, QStringLiteral("the filing stopped before the story's turn"));
            for (const Item& item : *filings)
                if (item.done)
                    item.done(result);
        });
    for (Reply& reply : replies)
        post(std::move(reply));
}

void DatabaseOwner::run()
{
    // Every open of this thread (the first, and a reopening by a statement) gives up once it is cut.
    const SqlConnection::OpenWaitScope opening([cutAt = cutAtMs_] { return steadyMs() < cutAt->load(); });
    {
        QString reason;
        // The first open happens as soon as the thread starts, even before any work arrives.
        ensureSession(reason);
    }
    for (;;) {
        std::vector<Item> taken;
        bool idle = false;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (cutNow())
                    break;
                // Steps whose pause is over join the queue.
                while (!delayed_.empty() && (stopping_ || delayed_.front().dueMs <= clock_.elapsed())) {
                    if (stopping_)
                        break; // no further step once stopped: told below
                    items_.push_back(std::move(delayed_.front()));
                    delayed_.pop_front();
                }
                if (!items_.empty() || stopping_)
                    break;
                // With no work, the thread sleeps until upkeep or the next delayed step is due. A
                // due time of zero breaks out as idle, so upkeep runs at once.
                qint64 waitMs = upkeepDueInMs();
                if (!delayed_.empty())
                    waitMs = std::min(waitMs, std::max<qint64>(0, delayed_.front().dueMs - clock_.elapsed()));
                if (waitMs <= 0) {
                    idle = true;
                    break;
                }
                wake_.wait_for(lock, std::chrono::milliseconds(waitMs));
            }
            // A stop with work still queued does not end the loop; queued work keeps running until
            // the queue is empty or the cut passes.
            if (cutNow() || (stopping_ && items_.empty()))
                break;
            if (!idle && !items_.empty()) {
                const Item::Kind kind = items_.front().kind;
                // Only a run of the front item's kind is taken: up to kMaxBatch filings, up to
                // kMaxWriteBatch writes, or a single job. This keeps the order in which items were
                // handed over.
                const std::size_t most = kind == Item::Kind::Filing  ? std::size_t(kMaxBatch)
                                         : kind == Item::Kind::Write ? std::size_t(kMaxWriteBatch)
                                                                     : 1;
                while (!items_.empty() && items_.front().kind == kind && taken.size() < most) {
                    taken.push_back(std::move(items_.front()));
                    items_.pop_front();
                }
            }
        }
        if (idle || taken.empty()) {
            upkeep();
            continue;
        }
        switch (taken.front().kind) {
        case Item::Kind::Filing:
            fileBatch(taken);
            break;
        case Item::Kind::Write:
            runWrites(std::move(taken));
            break;
        case Item::Kind::Job:
            runJob(taken.front());
            break;
        }
    }
    // endLeft runs after the loop, so every item handed over before the stop gets either its
    // outcome or a stopped answer.
    endLeft();
    // The connection is closed on the thread that opened it.
    connection_.reset();
    const std::lock_guard lock(mutex_);
    // Set last, under the lock, so ended() reports true only after the connection is closed and
    // the leftover work has been answered.
    finished_ = true;
}

// Runs the reply later on `receiver`'s thread through its event queue. An exception from the reply
// is logged with `whose` and goes no further.
void postReply(QObject* receiver, std::function<void()> reply, const QString& whose)
{
    QMetaObject::invokeMethod(
        receiver,
        [reply = std::move(reply), whose] {
            // Each reply is an error boundary.
            try {
                reply();
            } catch (...) {
                WriteDebugLog(QStringLiteral("Handling a reply of ") + whose + QStringLiteral(" failed"),
                              cvGeneral::dbmNormal);
            }
        },
        Qt::QueuedConnection);
}

} // namespace orvana::newsdb
