#pragma once

#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/SqlFailure.h"

#include <QElapsedTimer>
#include <QString>
#include <QVariantList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Captured stories are filed by a queue per News Database connection, on a thread of its own with a
// session of its own: a source hands over a whole story with what its commit must hold (its key, its
// history entry, its event line) and goes on; the queue files the stories in the order they came, from
// every source, several to a commit when several wait, and hands each story's own outcome back to the
// thread that owns the queue. What follows a story (deleting its original, moving a journal's mark,
// showing it) is the caller's, once the outcome says Filed: until then the original stays where it came
// from, so that a kill at any step files each story once (the key in the story's commit tells at the next
// try that it was filed, see FilingOutcome::OnRecord).
//
// On SQLite a batch is one transaction and one sync; each story has a savepoint of its own, so that a
// story the database refuses is taken out and the others are filed. On PostgreSQL a batch goes as few
// statements as its size allows (one per power of two, each its own commit and round trip); a statement
// the database refuses is filed again story by story in a transaction with a savepoint per story.
namespace orvana::newsdb {

// A captured story as it goes to be filed: its rows, taken whole from the story when it was handed over.
struct CapturedFiling
{
    qint32 sourceReference = 0;
    QString captureKey; // "" notes no key: such a story cannot be known as filed before
    qint64 captureSize = -1;
    QVariantList storyValues; // the story's columns, its corruption reason and the time of the save
    struct Cart
    {
        QString number;
        QString title;
        qint32 kind = 0;
    };
    std::vector<Cart> carts;
    bool withEntries = false;
    QVariantList historyValues; // code, time, login, text (the story's number is added)
    QVariantList eventValues;   // time, computer, user, text
};

enum class FilingOutcome {
    Filed,    // stored, in a commit that the database confirmed
    OnRecord, // not stored now: a story of its key was stored before (a try whose reply was lost, a kill)
    Refused,  // the database refused it by its own statement: nothing of it is stored
    NotFiled, // not stored for a reason that passes (a lock, a busy or lost server, a stop): it waits
};

struct FilingResult
{
    FilingOutcome outcome = FilingOutcome::NotFiled;
    qint32 storyNumber = 0; // Filed and OnRecord: the story's number
    SqlFault fault = SqlFault::None;
    QString error; // the database's words for a story not filed
    bool historyWritten = false;
    bool eventWritten = false;
};

// The steps of a batch, for a look from outside (a test that stops the program at each).
enum class FilingStep {
    Taken,     // the batch was taken from the queue
    Written,   // its rows are written, not yet committed (on PostgreSQL: on their way, in the statement that
               // commits them)
    Committed, // its commit was confirmed; the outcomes are not handed back yet
};

class FilingQueue
{
public:
    static constexpr int kMaxBatch = 64;
    // While the queue's connection cannot be opened, each try waits this long after the last.
    static constexpr int kOpenRetryMs = 1000;
    // SQLite: how long a statement of the queue waits for a lock another connection holds.
    static constexpr int kSqliteBusyWaitMs = 1000;
    // How long a batch that meets a lock or a busy server is tried again before its stories are handed
    // back unfiled.
    static constexpr int kBusyPatienceMs = 10000;
    // How long a stop lets the queue file what it holds.
    static constexpr int kDrainMs = 1000;

    using Done = std::function<void(const FilingResult&)>;
    // Hands the outcomes of a batch, in their order, to the thread that owns the queue.
    using Deliver = std::function<void(std::function<void()> outcomes)>;
    using Observer = std::function<void(FilingStep step, const std::vector<QString>& keys)>;

    FilingQueue(ConnectionRecipe recipe, Deliver deliver);
    // Stops the queue (see stop).
    ~FilingQueue();
    FilingQueue(const FilingQueue&) = delete;
    FilingQueue& operator=(const FilingQueue&) = delete;

    // Queues a story; `done` gets its outcome through Deliver. False once the queue was stopped (`done`
    // is then never called).
    bool enqueue(CapturedFiling filing, Done done);
    // Takes nothing new; files what was handed over for at most kDrainMs, then cuts a wait for the server
    // and ends the thread; the stories left get NotFiled. Called on the owner's thread.
    void stop();
    // Runs `work` on the queue's thread with the queue's connection (no session of its own), in turn
    // with the batches: after the stories handed over before it. Waits for it, so it is called from a
    // worker (runOnWorker), never from the owner's thread. `cancel` asked to end drops work not yet begun;
    // work that runs is given `cancel` and hears it there, and a stop of the queue cancels it too. False
    // with `reason` when the work failed or was dropped, or the database cannot be reached.
    bool runChore(const std::function<bool(SqlConnection&)>& work, WorkCancel& cancel, QString& reason);
    // Set before the first story: called on the queue's thread at each step of a batch.
    void setObserver(Observer observer) { observer_ = std::move(observer); }
    // Batches and commits so far (for measurements).
    qint64 batches() const { return batches_.load(); }

private:
    struct Entry
    {
        CapturedFiling filing;
        Done done;
    };
    struct Chore
    {
        std::function<bool(SqlConnection&)> work;
        WorkCancel* cancel = nullptr;
        qint64 after = 0; // it runs once this many stories were taken
        bool begun = false;
        bool done = false;
        bool ok = false;
        QString reason;
    };
    void run();
    // Opens the queue's connection when it is not open and a try is due; False with the reason (the
    // open's, or that the database cannot be reached until the next try is due) when it is not open then.
    bool openIfDue(std::unique_ptr<SqlConnection>& connection, QString& reason);
    std::vector<FilingResult> fileBatch(SqlConnection& connection, const std::vector<Entry>& batch);
    void observe(FilingStep step, const std::vector<Entry>& batch) const;
    // Waits `ms` unless the queue is stopped meanwhile; False when it was.
    bool pause(int ms);

    ConnectionRecipe recipe_;
    Deliver deliver_;
    Observer observer_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> entries_;
    std::deque<std::shared_ptr<Chore>> chores_;
    std::shared_ptr<Chore> runningChore_;
    qint64 enqueued_ = 0; // stories handed over so far
    qint64 taken_ = 0;    // stories taken into batches so far
    QElapsedTimer lastOpen_;
    bool stopping_ = false;
    bool finished_ = false; // the thread has ended its loop
    std::shared_ptr<std::atomic<bool>> cut_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<qint64> batches_{0};
    std::thread thread_;
};

// Files `filings` on `connection` as one batch (see FilingQueue): one outcome per filing, in order.
// `written` is called once the rows are written and before the commit.
std::vector<FilingResult> fileCapturedBatch(SqlConnection& connection,
                                            const std::vector<const CapturedFiling*>& filings,
                                            const std::function<void()>& written = {});

} // namespace orvana::newsdb
