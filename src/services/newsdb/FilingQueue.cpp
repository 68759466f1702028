#include "services/newsdb/FilingQueue.h"

#include "base/common/DebugLog.h"
#include "services/newsdb/Schema.h"
#include "services/newsdb/StoryStatements.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <algorithm>

namespace orvana::newsdb {

namespace {

FilingResult notFiled(SqlFault fault, const QString& error)
{
    FilingResult result;
    result.outcome = FilingOutcome::NotFiled;
    result.fault = fault == SqlFault::None ? SqlFault::Passes : fault;
    result.error = error;
    return result;
}

// A fault that keeps a story waiting rather than refusing it.
bool keepsWaiting(SqlFault fault)
{
    return fault == SqlFault::None || faultPasses(fault);
}

// The number of the story noted under the filing's key: 0 when none is, -1 when the look-up failed.
qint32 storyOnRecord(SqlConnection& connection, const CapturedFiling& filing, SqlFault& fault, QString& error)
{
    return statements::capturedStoryNumber(connection, filing.sourceReference, filing.captureKey, nullptr,
                                           &fault, &error);
}

QVariant saveTime(const CapturedFiling& filing)
{
    return filing.storyValues.isEmpty() ? QVariant() : filing.storyValues.constLast();
}

QVariantList historyRow(const CapturedFiling& filing, qint64 story)
{
    QVariantList values = filing.historyValues;
    values.insert(std::min<qsizetype>(1, values.size()), story);
    return values;
}

// One story, inside a transaction, under a savepoint of its own: all of it is stored or nothing.
FilingResult fileOne(SqlConnection& connection, const CapturedFiling& filing, bool withEntries)
{
    SqlFault fault = SqlFault::None;
    QString error;
    const auto ran = [&](const SqlResult& result) {
        if (!result.ok() && fault == SqlFault::None) {
            fault = result.fault();
            error = result.error();
        }
        return result.ok();
    };
    SqlTransaction point(connection);
    if (!point.ok())
        return notFiled(point.fault(), QStringLiteral("the transaction could not be begun"));
    const qint32 prior = storyOnRecord(connection, filing, fault, error);
    if (prior < 0)
        return notFiled(fault, error);
    FilingResult result;
    if (prior > 0) {
        point.commit();
        result.outcome = FilingOutcome::OnRecord;
        result.storyNumber = prior;
        return result;
    }
    qint64 id = 0;
    bool ok = false;
    {
        SqlResult inserted = connection.exec(
            statements::insertStory() + QStringLiteral(" RETURNING \"Reference\""), filing.storyValues);
        ok = ran(inserted) && inserted.next();
        if (ok)
            id = inserted.value(0).toLongLong();
    }
    qint32 position = 0;
    for (const CapturedFiling::Cart& cart : filing.carts)
        ok = ok && ran(connection.exec(statements::insertStoryCart(),
                                       {id, ++position, cart.number, cart.title, cart.kind}));
    if (!filing.captureKey.isEmpty())
        ok = ok && ran(connection.exec(statements::insertCapturedKey(),
                                       {filing.sourceReference, filing.captureKey, id, saveTime(filing),
                                        filing.captureSize}));
    if (withEntries)
        ok = ok && ran(connection.exec(statements::insertHistory(), historyRow(filing, id))) &&
             ran(connection.exec(statements::insertEvent(), filing.eventValues));
    if (ok && point.commit()) {
        result.outcome = FilingOutcome::Filed;
        result.storyNumber = qint32(id);
        result.historyWritten = withEntries;
        result.eventWritten = withEntries;
        return result;
    }
    if (ok && fault == SqlFault::None) {
        fault = point.fault();
        error = QStringLiteral("the savepoint could not be released");
    }
    point.rollback();
    if (keepsWaiting(fault))
        return notFiled(fault, error);
    if (withEntries) {
        // The database cannot write the history entry or the event line at all (refused values, a
        // missing table): the story is not held back for them; they are tried on their own.
        result = fileOne(connection, filing, false);
        if (result.outcome != FilingOutcome::Filed)
            return result;
        const auto alone = [&connection](const QString& sql, const QVariantList& values) {
            SqlTransaction own(connection);
            return own.ok() && connection.exec(sql, values).ok() && own.commit();
        };
        result.historyWritten = alone(statements::insertHistory(), historyRow(filing, result.storyNumber));
        result.eventWritten = alone(statements::insertEvent(), filing.eventValues);
        return result;
    }
    result.outcome = FilingOutcome::Refused;
    result.fault = fault == SqlFault::None ? SqlFault::Fails : fault;
    result.error = error;
    return result;
}

// The filings in one transaction: a story the database refuses is taken out, the others are filed; a
// failure that passes leaves them all waiting.
std::vector<FilingResult> fileInTransaction(SqlConnection& connection,
                                            const std::vector<const CapturedFiling*>& filings,
                                            const std::function<void()>& written)
{
    std::vector<FilingResult> results(filings.size());
    const auto allWait = [&](SqlFault fault, const QString& error) {
        for (FilingResult& result : results)
            if (result.outcome != FilingOutcome::Refused && result.outcome != FilingOutcome::OnRecord)
                result = notFiled(fault, error);
        return results;
    };
    SqlTransaction transaction(connection);
    if (!transaction.ok())
        return allWait(transaction.fault(), QStringLiteral("the transaction could not be begun"));
    for (std::size_t i = 0; i < filings.size(); ++i) {
        results[i] = fileOne(connection, *filings[i], filings[i]->withEntries);
        if (results[i].outcome == FilingOutcome::NotFiled) {
            const FilingResult failed = results[i];
            for (FilingResult& result : results)
                result = notFiled(failed.fault, failed.error);
            return results;
        }
    }
    if (written)
        written();
    if (!transaction.commit())
        return allWait(transaction.fault() == SqlFault::None ? SqlFault::Lost : transaction.fault(),
                       QStringLiteral("the commit was not confirmed"));
    return results;
}

// PostgreSQL: `count` new stories, each with its key, history entry and event line, in one statement: a
// story whose key is on record already is not stored again, and the statement tells which it was. Values
// per story: its row, then source, key, key (the condition), source, key, time, size (its key's row),
// code, time, login, text (its history entry), time, computer, login, text (its event line), source, key
// (the story on record). Rows of the result: position, the new story's number, the one on record.
const QString& batchStatement(int count)
{
    static thread_local QHash<int, QString> made;
    auto found = made.constFind(count);
    if (found != made.constEnd())
        return *found;
    const QString keyStart = QLatin1String(schema::kCapturedKeyStart);
    const QString keyStartOfValue = QString::fromLatin1(schema::kCapturedKeyStart)
                                        .replace(QStringLiteral("\"CaptureKey\""), QStringLiteral("?"));
    const QString keyMatch = QStringLiteral("\"SourceReference\" = ? AND ") + keyStart +
                             QStringLiteral(" = ") + keyStartOfValue +
                             QStringLiteral(" AND \"CaptureKey\" = ?");
    QStringList parts;
    QStringList rows;
    for (int i = 1; i <= count; ++i) {
        const QString n = QString::number(i);
        const QString s = QStringLiteral("\"s") + n + QLatin1Char('"');
        parts << s + QStringLiteral(" AS (") + statements::insertStorySelect() +
                     QStringLiteral(" WHERE NOT EXISTS (SELECT 1 FROM \"CapturedKeys\" WHERE ") + keyMatch +
                     QStringLiteral(") RETURNING \"Reference\")");
        parts << QStringLiteral("\"k") + n +
                     QStringLiteral(
                         "\" AS (INSERT INTO \"CapturedKeys\" (\"SourceReference\", \"CaptureKey\", "
                         "\"StoryReference\", \"Time\", \"CaptureSize\") SELECT ?, ?, \"Reference\", ?, ? "
                         "FROM ") +
                     s + QLatin1Char(')');
        parts << QStringLiteral("\"h") + n +
                     QStringLiteral(
                         "\" AS (INSERT INTO \"StoryHistory\" (\"Code\", \"StoryReference\", \"Time\", "
                         "\"LoginName\", \"Text\") SELECT ?, \"Reference\", ?, ?, ? FROM ") +
                     s + QLatin1Char(')');
        parts << QStringLiteral("\"e") + n +
                     QStringLiteral(
                         "\" AS (INSERT INTO \"EventLog\" (\"Time\", \"ComputerName\", \"LoginName\", "
                         "\"Text\") SELECT ?, ?, ?, ? FROM ") +
                     s + QLatin1Char(')');
        rows << QStringLiteral("SELECT ") + n + QStringLiteral(", (SELECT \"Reference\" FROM ") + s +
                    QStringLiteral("), (SELECT \"StoryReference\" FROM \"CapturedKeys\" WHERE ") + keyMatch +
                    QStringLiteral(" ORDER BY \"Reference\" DESC LIMIT 1)");
    }
    return *made.insert(count, QStringLiteral("WITH ") + parts.join(QStringLiteral(", ")) + QLatin1Char(' ') +
                                   rows.join(QStringLiteral(" UNION ALL ")));
}

bool fitsOneStatement(const CapturedFiling& filing)
{
    return filing.withEntries && !filing.captureKey.isEmpty() && filing.carts.empty() &&
           filing.storyValues.size() == statements::storyValueCount() && filing.historyValues.size() == 4 &&
           filing.eventValues.size() == 4;
}

// PostgreSQL: the filings as one statement (see batchStatement); empty when the statement failed for a
// reason of the stories (the caller then files them one by one), else one outcome each.
std::vector<FilingResult> fileAsOneStatement(SqlConnection& connection,
                                             const std::vector<const CapturedFiling*>& filings, bool& refused)
{
    refused = false;
    QVariantList values;
    for (const CapturedFiling* filing : filings) {
        const QVariant time = saveTime(*filing);
        values << filing->storyValues;
        values << filing->sourceReference << filing->captureKey << filing->captureKey;
        values << filing->sourceReference << filing->captureKey << time << filing->captureSize;
        values << filing->historyValues;
        values << filing->eventValues;
    }
    for (const CapturedFiling* filing : filings)
        values << filing->sourceReference << filing->captureKey << filing->captureKey;
    SqlResult rows = connection.exec(batchStatement(int(filings.size())), values);
    std::vector<FilingResult> results(filings.size());
    if (!rows.ok()) {
        if (!keepsWaiting(rows.fault())) {
            refused = true;
            return {};
        }
        for (FilingResult& result : results)
            result = notFiled(rows.fault(), rows.error());
        return results;
    }
    std::vector<bool> told(filings.size(), false);
    while (rows.next()) {
        const qsizetype at = rows.value(0).toLongLong() - 1;
        if (at < 0 || at >= qsizetype(results.size()))
            continue;
        FilingResult& result = results[std::size_t(at)];
        told[std::size_t(at)] = true;
        const qint32 made = rows.value(1).toInt();
        if (made > 0) {
            result.outcome = FilingOutcome::Filed;
            result.storyNumber = made;
            result.historyWritten = true;
            result.eventWritten = true;
        } else {
            result.outcome = FilingOutcome::OnRecord;
            result.storyNumber = rows.value(2).toInt();
        }
    }
    for (std::size_t i = 0; i < results.size(); ++i)
        if (!told[i])
            results[i] =
                notFiled(SqlFault::Lost, QStringLiteral("the database did not say what became of it"));
    return results;
}

} // namespace

std::vector<FilingResult> fileCapturedBatch(SqlConnection& connection,
                                            const std::vector<const CapturedFiling*>& filings,
                                            const std::function<void()>& written)
{
    if (connection.engine() != SqlEngine::PostgreSQL)
        return fileInTransaction(connection, filings, written);
    // On a server every statement is a round trip: the batch goes in as few as its size allows, a power of
    // two each (so that the statements made for it stay few), in order; once one is not filed, neither is
    // what follows it.
    std::vector<FilingResult> results;
    results.reserve(filings.size());
    std::size_t at = 0;
    while (at < filings.size()) {
        std::size_t size = 1;
        while (size * 2 <= filings.size() - at && size * 2 <= std::size_t(FilingQueue::kMaxBatch))
            size *= 2;
        const std::vector<const CapturedFiling*> part(filings.begin() + qsizetype(at),
                                                      filings.begin() + qsizetype(at + size));
        std::vector<FilingResult> outcomes;
        // One statement does not see its own rows: a key that comes twice in it is filed in turn.
        QSet<QString> keys;
        const bool oneStatement = std::all_of(part.begin(), part.end(), [&keys](const CapturedFiling* f) {
            if (!fitsOneStatement(*f) || keys.contains(f->captureKey))
                return false;
            keys.insert(f->captureKey);
            return true;
        });
        if (oneStatement) {
            bool refused = false;
            // The rows and their commit are one statement: they are on their way from here.
            if (written)
                written();
            outcomes = fileAsOneStatement(connection, part, refused);
            if (refused)
                outcomes = fileInTransaction(connection, part, {});
        } else {
            outcomes = fileInTransaction(connection, part, written);
        }
        const bool waits = std::any_of(outcomes.begin(), outcomes.end(), [](const FilingResult& r) {
            return r.outcome == FilingOutcome::NotFiled;
        });
        results.insert(results.end(), outcomes.begin(), outcomes.end());
        at += size;
        if (waits) {
            const FilingResult last =
                *std::find_if(outcomes.begin(), outcomes.end(),
                              [](const FilingResult& r) { return r.outcome == FilingOutcome::NotFiled; });
            for (; at < filings.size(); ++at)
                results.push_back(notFiled(last.fault, last.error));
        }
    }
    return results;
}

// ---- the queue ----

FilingQueue::FilingQueue(ConnectionRecipe recipe, Deliver deliver)
    : recipe_(std::move(recipe)), deliver_(std::move(deliver))
{
}

FilingQueue::~FilingQueue()
{
    stop();
}

bool FilingQueue::enqueue(CapturedFiling filing, Done done)
{
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        entries_.push_back({std::move(filing), std::move(done)});
        ++enqueued_;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
    return true;
}

void FilingQueue::stop()
{
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        // What was handed over before is filed while that takes little time (a local file, a server that
        // answers); then a wait for the server is cut, and what is left stays where it came from.
        if (thread_.joinable())
            wake_.wait_for(lock, std::chrono::milliseconds(kDrainMs), [this] { return finished_; });
    }
    {
        // Work of the owner's that runs on the queue's session hears the stop; what has not begun is not.
        const std::lock_guard lock(mutex_);
        if (runningChore_)
            runningChore_->cancel->cancel();
        chores_.clear();
    }
    cut_->store(true);
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    std::deque<Entry> left;
    {
        const std::lock_guard lock(mutex_);
        left.swap(entries_);
    }
    if (left.empty() || !deliver_)
        return;
    auto shared = std::make_shared<std::deque<Entry>>(std::move(left));
    deliver_([shared] {
        const FilingResult result =
            notFiled(SqlFault::Passes, QStringLiteral("the filing stopped before the story's turn"));
        for (const Entry& entry : *shared)
            if (entry.done)
                entry.done(result);
    });
}

bool FilingQueue::pause(int ms)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void FilingQueue::observe(FilingStep step, const std::vector<Entry>& batch) const
{
    if (!observer_)
        return;
    std::vector<QString> keys;
    keys.reserve(batch.size());
    for (const Entry& entry : batch)
        keys.push_back(entry.filing.captureKey);
    observer_(step, keys);
}

bool FilingQueue::openIfDue(std::unique_ptr<SqlConnection>& connection, QString& reason)
{
    if (connection)
        return true;
    if (lastOpen_.isValid() && lastOpen_.elapsed() < kOpenRetryMs) {
        reason = QStringLiteral("the News Database cannot be reached");
        return false;
    }
    lastOpen_.start();
    connection = recipe_.open(reason);
    if (!connection) {
        cvGeneral::WriteDebugLog(QStringLiteral("The filing cannot reach the News Database: ") + reason,
                                 cvGeneral::dbmNormal);
        return false;
    }
    // The queue's thread has no timer of the window thread: its statements reopen the connection once
    // its time has come; a stop or a close cuts every wait.
    connection->setReopenInterval(kRetryPauseMs);
    connection->setKeepWaiting([cut = cut_] { return !cut->load(); });
    // On its own thread a lock another program holds (a backup) is waited for longer than the window
    // thread's statements may, within what a stop allows.
    if (connection->engine() == SqlEngine::SQLite) {
        connection->exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(kSqliteBusyWaitMs));
        connection->setWriteTransactions(true);
    }
    return true;
}

bool FilingQueue::runChore(const std::function<bool(SqlConnection&)>& work, WorkCancel& cancel,
                           QString& reason)
{
    auto chore = std::make_shared<Chore>();
    chore->work = work;
    chore->cancel = &cancel;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            reason = QStringLiteral("The work was stopped");
            return false;
        }
        chore->after = enqueued_;
        chores_.push_back(chore);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        wake_.notify_all();
        // Looked at now and then for `cancel`: work not yet begun is dropped; work that runs hears it.
        while (!chore->done && !(finished_ && !chore->begun)) {
            if (cancel.cancelled() && !chore->begun) {
                std::erase(chores_, chore);
                reason = QStringLiteral("The work was stopped");
                return false;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    if (!chore->done) {
        reason = QStringLiteral("The work was stopped");
        return false;
    }
    reason = chore->reason;
    return chore->ok;
}

void FilingQueue::run()
{
    // Every open of this thread (the first, and a reopening by a statement) gives up once the queue stops.
    const SqlConnection::OpenWaitScope opening([cut = cut_] { return !cut->load(); });
    std::unique_ptr<SqlConnection> connection;
    for (;;) {
        std::vector<Entry> batch;
        std::shared_ptr<Chore> chore;
        {
            std::unique_lock lock(mutex_);
            const auto choreDue = [this] { return !chores_.empty() && chores_.front()->after <= taken_; };
            wake_.wait(lock, [&] { return stopping_ || !entries_.empty() || choreDue(); });
            if (cut_->load() || (entries_.empty() && (stopping_ || !choreDue())))
                break; // once stopped, what waits is still filed until the wait for the server is cut
            if (choreDue()) {
                chore = chores_.front();
                chores_.pop_front();
                chore->begun = true;
                runningChore_ = chore;
            } else {
                while (!entries_.empty() && batch.size() < std::size_t(kMaxBatch)) {
                    batch.push_back(std::move(entries_.front()));
                    entries_.pop_front();
                    ++taken_;
                }
            }
        }
        if (chore) {
            // Work of the owner's between two batches, on this session.
            bool ok = false;
            QString reason;
            if (openIfDue(connection, reason)) {
                ok = chore->work(*connection) && !chore->cancel->cancelled();
                if (!ok)
                    reason = chore->cancel->cancelled() ? QStringLiteral("The work was stopped")
                                                        : QStringLiteral("The work on the database failed");
            }
            {
                const std::lock_guard lock(mutex_);
                chore->ok = ok;
                chore->reason = reason;
                chore->done = true;
                runningChore_.reset();
            }
            wake_.notify_all();
            continue;
        }
        observe(FilingStep::Taken, batch);
        std::vector<FilingResult> results;
        if (QString reason; !openIfDue(connection, reason))
            results.assign(batch.size(), notFiled(SqlFault::Lost, reason));
        if (results.empty()) {
            std::vector<const CapturedFiling*> filings;
            filings.reserve(batch.size());
            for (const Entry& entry : batch)
                filings.push_back(&entry.filing);
            const auto fileNow = [&] {
                return fileCapturedBatch(*connection, filings, [&] { observe(FilingStep::Written, batch); });
            };
            results = fileNow();
            // A connection that this batch found lost (a server that restarted) is opened again once its
            // time has come, and the batch tried once more: what it was stored under its key before is
            // not stored twice.
            const bool lost = std::all_of(results.begin(), results.end(), [](const FilingResult& r) {
                return r.outcome == FilingOutcome::NotFiled && r.fault == SqlFault::Lost;
            });
            if (lost && !connection->isConnected() && pause(kRetryPauseMs) && connection->ensureConnected())
                results = fileNow();
            // A lock another connection holds, or a busy server, is waited for here a while, try after try,
            // so that a story is not handed back unfiled for a moment's lock; a stop ends the tries.
            QElapsedTimer busy;
            busy.start();
            const auto waitsForLock = [&results] {
                return std::all_of(results.begin(), results.end(), [](const FilingResult& r) {
                    return r.outcome == FilingOutcome::NotFiled && r.fault == SqlFault::Passes;
                });
            };
            while (!results.empty() && waitsForLock() && busy.elapsed() < kBusyPatienceMs &&
                   pause(kRetryPauseMs))
                results = fileNow();
            const bool committed = std::any_of(results.begin(), results.end(), [](const FilingResult& r) {
                return r.outcome == FilingOutcome::Filed;
            });
            if (committed)
                observe(FilingStep::Committed, batch);
            ++batches_;
        }
        auto handed = std::make_shared<std::vector<Entry>>(std::move(batch));
        auto outcomes = std::make_shared<std::vector<FilingResult>>(std::move(results));
        if (deliver_)
            deliver_([handed, outcomes] {
                for (std::size_t i = 0; i < handed->size(); ++i)
                    if ((*handed)[i].done)
                        (*handed)[i].done((*outcomes)[i]);
            });
        // A database that cannot be reached is not asked again at once by the next batch.
        if (!connection)
            pause(50);
    }
    // The connection is closed on the thread that opened it.
    connection.reset();
    const std::lock_guard lock(mutex_);
    finished_ = true;
    wake_.notify_all();
}

} // namespace orvana::newsdb
