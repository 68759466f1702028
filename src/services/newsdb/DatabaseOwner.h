#pragma once

#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/StoryFiling.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One thread owns the session of one database: it alone opens, uses, reopens and closes it, and every call
// of the program on that database is a job handed to it. Jobs run one after another in the order handed;
// what a job leaves for its client (its reply) is handed back through Post in the same order, so the client's
// thread never waits for the server and never runs a statement.
//
// Three kinds of work share the queue:
// - jobs (a read, a write, one step of long work): run with the session, or told why they cannot run;
// - captured stories: those that wait one behind another are filed together, several to a commit (see
//   fileCapturedBatch), and each story's own outcome is handed back;
// - kept writes (event lines, history entries): a row that must not be lost. Writes that wait one behind
//   another go in one transaction. One that cannot be written now (the database cannot be reached, a lock,
//   a busy server) is kept, with those behind it in their order, and tried again until it is written; only
//   a row the database refuses for itself is dropped, with a log line.
//
// While the session is up and idle, it is asked every kIdleCheckMs whether its server still answers
// (PostgreSQL) or whether its file is still there (SQLite); a lost session is reopened every
// kReopenIntervalMs, with the same limits as its first open, whether or not work waits. The observer hears
// of each loss and return. A stop reaches every wait, opens and reopens included.
namespace orvana::newsdb {

class DatabaseOwner
{
public:
    // Hands a reply to the client's thread, queued (never runs it at once).
    using Post = std::function<void(std::function<void()>)>;
    using Reply = std::function<void()>;
    struct Job;
    using JobPtr = std::shared_ptr<Job>;
    // What a job that ran leaves: the reply for its client (may be empty) and, for work in steps, the next
    // step, queued behind what was handed meanwhile, not before `nextAfterMs`.
    struct Done
    {
        Reply reply;
        JobPtr next;
        int nextAfterMs = 0;
    };
    struct Job
    {
        QString what; // for the log
        // Runs on the owner's thread with the session.
        std::function<Done(SqlConnection&)> work;
        // Runs on the owner's thread instead when the job cannot run: no session can be had now, or the
        // owner stopped before its turn. Gives the reply that tells the client so (may be empty).
        std::function<Reply(const QString& reason)> failed;
    };
    using FilingDone = std::function<void(const FilingResult&)>;
    using Observer = std::function<void(FilingStep step, const std::vector<QString>& keys)>;
    // Called on the owner's thread when the session is lost (False, with the reason) or back (True).
    using StateObserver = std::function<void(bool connected, const QString& reason)>;

    static constexpr int kMaxBatch = 64;
    // Kept writes that wait together go in one transaction, up to this many.
    static constexpr int kMaxWriteBatch = 256;
    // At most this many kept writes wait while the database cannot take them; past that the oldest goes,
    // with a log line (the program's own lines, never the news: a story waits on disk, not here).
    static constexpr int kMaxKeptWrites = 100000;
    // How long a batch that meets a lock or a busy server is tried again before its stories are handed
    // back unfiled.
    static constexpr int kBusyPatienceMs = 10000;
    // How long a stop lets the owner finish what was handed over.
    static constexpr int kDrainMs = 1000;
    // An idle session's server is asked after this long without work, and given this long to answer: the
    // lights tell within about ten seconds that it went.
    static constexpr int kIdleCheckMs = 5000;
    static constexpr int kIdleCheckLimitMs = 5000;
    static constexpr int kReopenIntervalMs = SqlConnection::kReopenIntervalMs;

    // `name` names the log lines ("News Database", "cart store"). The thread begins with the first work
    // handed over and opens the session from `recipe` at once.
    DatabaseOwner(ConnectionRecipe recipe, Post post, QString name);
    // Stops (see stop) and waits for the thread.
    ~DatabaseOwner();
    DatabaseOwner(const DatabaseOwner&) = delete;
    DatabaseOwner& operator=(const DatabaseOwner&) = delete;

    // Set before the first work.
    void setObserver(Observer observer);
    void setStateObserver(StateObserver observer);
    // Opens the session in place of the recipe alone, on the owner's thread (for a database that is made at
    // its first open): null with the reason when it cannot be had now. Set before the first work.
    using Opener =
        std::function<std::unique_ptr<SqlConnection>(const ConnectionRecipe& recipe, QString& reason)>;
    void setOpener(Opener opener) { opener_ = std::move(opener); }
    // The pause between two tries to reopen a lost session, and the idle check (tests shorten them).
    void setReopenInterval(int ms) { reopenIntervalMs_ = ms; }
    void setIdleCheck(int afterMs, int limitMs)
    {
        idleCheckMs_ = afterMs;
        idleCheckLimitMs_ = limitMs;
    }

    // One piece of work as it is handed over: a job, a captured story, or a kept write.
    struct Work
    {
        enum class Kind { Job, Filing, Write } kind = Kind::Job;
        JobPtr job;
        CapturedFiling filing;
        FilingDone done;
        QString sql;
        QVariantList values;
        qint64 dueMs = 0; // a step that waits for its pause (the owner's)

        static Work ofJob(JobPtr job);
        static Work ofFiling(CapturedFiling filing, FilingDone done);
        static Work ofWrite(QString sql, QVariantList values);
    };
    // Hands work over, in order, all at once (so that the owner sees together what came together); False
    // once the owner was stopped (nothing of it then runs, and no reply comes).
    bool handOver(std::vector<Work> work);
    bool submit(JobPtr job);
    bool file(CapturedFiling filing, FilingDone done);
    bool keepWrite(const QString& sql, const QVariantList& values);

    // Takes nothing new; finishes what was handed over for at most kDrainMs, then cuts a wait for the server
    // and ends the thread. Work left is told it cannot run (stories: NotFiled); kept writes left are logged.
    // With `wait` False this returns at once and the thread ends by itself (call wait() later, or let the
    // destructor do it).
    void stop(bool wait = true);
    // Waits for the thread after stop(False).
    void wait();
    // True once the thread has ended (or never began).
    bool ended() const;

    // For measurements and tests: batches filed so far, and sessions opened so far.
    qint64 batches() const { return batches_.load(); }
    qint64 opens() const { return opens_.load(); }
    // Kept writes waiting now.
    qint64 keptWrites() const;

private:
    using Item = Work;
    void start();
    void run();
    // Opens the session when none is open and a try is due. False with the reason when none is open.
    bool ensureSession(QString& reason);
    void noteLost(const QString& reason);
    void noteBack();
    // While idle: the check of an idle session, or the try to reopen a lost one.
    void upkeep();
    void runJob(Item& item);
    void fileBatch(std::vector<Item>& batch);
    // Runs the kept writes (`writes`, then what was kept before them); False when some wait on.
    void runWrites(std::vector<Item> writes);
    bool writeBatch(const std::vector<const Item*>& writes, SqlFault& fault, QString& error);
    void observe(FilingStep step, const std::vector<Item>& batch) const;
    void post(Reply reply) const;
    // Waits `ms` unless the owner is cut meanwhile; False when it was.
    bool pause(int ms);
    // True once a stop's time to finish is over: every wait for the server is cut.
    bool cutNow() const;
    // How long until the next check of the session, try to reopen it or try of kept writes.
    qint64 upkeepDueInMs() const;
    // Ends what is left once the thread stops.
    void endLeft();

    ConnectionRecipe recipe_;
    Post post_;
    QString name_;
    Observer observer_;
    StateObserver stateObserver_;
    Opener opener_;
    std::atomic<int> reopenIntervalMs_{kReopenIntervalMs};
    std::atomic<int> idleCheckMs_{kIdleCheckMs};
    std::atomic<int> idleCheckLimitMs_{kIdleCheckLimitMs};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> items_;
    std::deque<Item> delayed_; // steps waiting for their pause, in the order they are due
    bool stopping_ = false;
    bool finished_ = false;
    // When every wait is cut (the owner's steady clock, ms): never until a stop sets it.
    std::shared_ptr<std::atomic<qint64>> cutAtMs_ =
        std::make_shared<std::atomic<qint64>>(std::numeric_limits<qint64>::max());
    std::thread thread_;
    QElapsedTimer clock_; // the owner's time, for steps' pauses

    // Owned by the thread.
    std::unique_ptr<SqlConnection> connection_;
    std::deque<Item> kept_;
    QElapsedTimer lastOpenTry_;
    QElapsedTimer lastHeard_;
    QElapsedTimer lastKeptTry_;
    bool lost_ = false;
    QString lostReason_;
    std::atomic<qint64> keptCount_{0};
    std::atomic<qint64> batches_{0};
    std::atomic<qint64> opens_{0};
};

// The owner of a session that an object opens, closes and opens again: the current owner, and the owners
// let go that may still be finishing what they were handed. Their threads hand their replies to the object
// that holds this, so it ends them all (endAll) before it goes.
class OwnerSlot
{
public:
    DatabaseOwner* get() const { return current_.get(); }
    DatabaseOwner* operator->() const { return current_.get(); }
    explicit operator bool() const { return current_ != nullptr; }
    // Takes `owner` as the current one; the one before is let go first.
    void start(std::unique_ptr<DatabaseOwner> owner);
    // Stops the current owner and waits for it (`wait`), or keeps it while it finishes; owners that ended
    // meanwhile are let go.
    void letGo(bool wait);
    // Lets the current owner go and waits for every owner.
    void endAll();

private:
    std::unique_ptr<DatabaseOwner> current_;
    std::vector<std::unique_ptr<DatabaseOwner>> ending_;
};

// A job for an owner whose `work` result is handed to `reply` on the caller's thread, or `whenNot` when it
// cannot run (no database open, none reachable now, closed first). A reply whose `context` is gone by then
// is dropped; a null context keeps no watch.
template <class R>
DatabaseOwner::JobPtr answeredJob(const QString& what, std::function<R(SqlConnection&)> work, R whenNot,
                                  QObject* context, std::function<void(R)> reply)
{
    auto job = std::make_shared<DatabaseOwner::Job>();
    job->what = what;
    QPointer<QObject> watched(context);
    const bool watch = context != nullptr;
    auto answer = std::make_shared<std::function<void(R)>>(std::move(reply));
    job->work = [work = std::move(work), answer, watched, watch](SqlConnection& connection) {
        R result = work(connection);
        DatabaseOwner::Done done;
        done.reply = [answer, watched, watch, result = std::move(result)] {
            if ((!watch || watched) && *answer)
                (*answer)(result);
        };
        return done;
    };
    job->failed = [answer, watched, watch, whenNot](const QString&) -> DatabaseOwner::Reply {
        return [answer, watched, watch, whenNot] {
            if ((!watch || watched) && *answer)
                (*answer)(whenNot);
        };
    };
    return job;
}

// Runs `reply` on `receiver`'s thread at a later turn of its events, as an error boundary: a reply that
// fails is logged as one of `whose` ("the News Database", "the cart store").
void postReply(QObject* receiver, std::function<void()> reply, const QString& whose);

} // namespace orvana::newsdb
