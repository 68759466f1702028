#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

struct News4Context;

namespace orvana {

// The display of one opening of a News Database (the splash window in a program with windows). It is
// made when a chosen database is about to be opened and finished once the opening is over.
class NewsDatabaseOpeningDisplay
{
public:
    virtual ~NewsDatabaseOpeningDisplay() = default;
    // The step of the opening that runs now.
    virtual void Step(const QString& action) = 0;
    // The database is open (its settings and templates follow).
    virtual void Opened() = 0;
    // The opening is over, opened or not.
    virtual void Finished() = 0;
};

// What the opening asks of the program around it. Every member has a default that does nothing, so a
// program without windows only answers what it needs.
class NewsDatabaseOpenerHost
{
public:
    virtual ~NewsDatabaseOpenerHost() = default;
    // The open News Database was closed before another is opened: whatever needs one is switched off.
    virtual void NewsDatabaseClosed() {}
    // The opening waits for the database's server (`where`) to open `name`; the window says so and
    // offers `cancel`, which ends the wait (the opening then ends without a database).
    virtual void ShowConnecting(const QString& name, const QString& where, std::function<void()> cancel)
    {
        (void)name;
        (void)where;
        (void)cancel;
    }
    // A chosen News Database is about to be opened: its display, or null for none.
    virtual std::unique_ptr<NewsDatabaseOpeningDisplay> ShowOpening() { return nullptr; }
    // The News Database is open and set up (computer settings written, templates offered, temporary
    // files cleared): the program loads what works on it. `title` is the database's title.
    virtual void NewsDatabaseOpened(const QString& title) { (void)title; }
    // The database's server does not answer and the opening waits (True), or the wait ended with the
    // database open (False). Said at every try that still waits.
    virtual void WaitingChanged(bool waiting) { (void)waiting; }
    // A database waited for was opened by a later try (after NewsDatabaseOpened).
    virtual void NewsDatabaseReopened() {}
    // True once the program closes or is being stopped: nothing is tried again from then on.
    virtual bool OpeningStopped() const { return false; }
    // True while the program is busy (still starting, loading its sources): a try is put off.
    virtual bool OpeningPutOff() const { return false; }
    // Several News Databases are there, none is remembered (or the remembered one is gone) and nobody
    // is there to choose (somebodyAnswers): none is opened, and `reason` says why. Taking one of them
    // would file the station's news into a database nobody chose.
    virtual void NewsDatabaseNotChosen(const QString& reason) { (void)reason; }
    // The opening is over and no News Database is open (not waiting for a server): `reason` says why in
    // words a person reads (what could not be opened and why, or that none was chosen or created).
    virtual void NewsDatabaseNotOpened(const QString& reason) { (void)reason; }
    // A change of News Database ended without a change (none chosen, or the one chosen could not be
    // opened): the News Database titled `title` that was open stays open and nothing of it was closed.
    virtual void NewsDatabaseKept(const QString& title) { (void)title; }
    // Why the open News Database cannot be closed now (its housekeeping runs, a source is filing into
    // it); empty when it can. Asked just before a change closes it.
    virtual QString NewsDatabaseBusy() const { return {}; }
};

// Finds, creates or lets the user choose the News Database of the capture program, opens it and sets it
// up (computer settings, story templates, temporary files), and waits for a database server that does
// not answer, trying again every 5 seconds without asking anyone. People are asked only through the
// prompt service and the chooser and settings dialogs installed in the News Database library; what the
// program shows is left to its host.
//
// Nothing here waits for a server on the program's thread: whether the server answers, the finding,
// counting, listing and making of databases run on threads of their own (startDetached) and the open on
// the database's owner; each step goes on in the answer of the one before.
class NewsDatabaseOpener
{
public:
    // The interval (ms) of the tries while the server does not answer: from the start of one to the start
    // of the next, a try's wait for a silent server (newsdb::kKnockTimeoutMs, no longer) included.
    static constexpr int kRetryIntervalMs = 5000;
    // A server that passes nothing for this long while a step of the opening waits for it is taken as
    // one that cannot be reached (as an open that waits this long for its start-up).
    static constexpr int kServerSilenceMs = 10000;

    NewsDatabaseOpener(News4Context& context, NewsDatabaseOpenerHost& host);
    ~NewsDatabaseOpener();
    NewsDatabaseOpener(const NewsDatabaseOpener&) = delete;
    NewsDatabaseOpener& operator=(const NewsDatabaseOpener&) = delete;

    // Opens `strDatabase` (the name remembered; ".mdb" is dropped), closing the open News Database
    // first. A name that is missing or cannot be opened goes to the chooser when `PromptForDB` is set;
    // with no name the user chooses, or is offered a new database when there is none. A server that does
    // not answer is waited for (see Waiting), unless a person cancels the wait (see ShowConnecting): the
    // opening then ends without a database, and a wait from before ends with it. So is a database that
    // does not open for a reason that may clear (openMayClear). A try of a wait that ends otherwise
    // without a database (nobody chose one, it is no News Database) ends the wait, and the host is told
    // why (NewsDatabaseNotOpened).
    //
    // With a News Database open (a change of database), it stays open, and its sources go on, until
    // another has been chosen and opened once on a connection of its own: a chooser cancelled, nothing
    // to choose, a server that does not answer or a database that does not open leave it as it was
    // (NewsDatabaseKept), with a box that says why unless the person cancelled. Only then is it closed
    // and the chosen one opened; should that still fail, the one before is opened again, and a box says
    // so.
    //
    // Returns at once, always False: the opening goes on as the server, the person and the database
    // answer, on this thread. `done` (may be empty) runs once it is over (a database open, none, or a wait
    // for the server begun), never inside this call. An opening asked for while another is under way is
    // over at once, with nothing done.
    bool Open(QString strDatabase, bool PromptForDB, std::function<void()> done = {});
    // True while an opening is under way (or a try's look at the server).
    bool Opening() const { return run_ != nullptr || knocking_; }
    // The program stops: an opening under way ends at once without a database, its display goes, and
    // nothing it waited for is waited for any more (its `done` still runs, later).
    void Stop();

    // True while the opening waits: for the News Database's server to answer, or for a database that
    // could not be opened for a reason that may clear (a lock another station or an administrator holds
    // while it is brought up to date, its housekeeping) to open. It is tried every 5 seconds.
    bool Waiting() const { return waiting_; }
    // True while the wait is for the server; False while the server answers and the database is tried.
    bool WaitingForServer() const { return waiting_ && waitingForServer_; }
    // The name of the News Database waited for; empty: the chooser once the server answers.
    QString WaitedFor() const { return waitedFor_; }
    // Why the opening waits (what the server answered, that it cannot be reached, or, while the server
    // answers, the whole sentence of why the database could not be opened).
    QString WaitReason() const { return waitReason_; }
    // "The News Database '<name>' could not be opened: " and why (NewsDatabase::OpenResultText).
    static QString openFailure(const QString& name, qint32 result);
    // True for an OpenDatabase result that a later try may not meet again.
    static bool openMayClear(qint32 result);

    // The timer of the tries ("tmrOpenDatabase"): single-shot, started while the opening waits.
    QTimer* RetryTimer() { return &retryTimer_; }
    // A try: asks on a thread of its own whether the server answers, then opens the database waited for
    // once it does. Put off while the host is busy, the News Database housekeeps or an opening is under
    // way; nothing once the host stops. Never throws.
    void Retry();

private:
    struct Run;
    using RunPtr = std::shared_ptr<Run>;

    // Said once (log and standard error), then at the maximum level at every later try. `serverAnswers`:
    // the server answered and `reason` is why the database did not open.
    void waitFor(const QString& name, const QString& reason, bool serverAnswers = false);

    // The steps of an opening, each in the answer of the one before.
    void knocked(const RunPtr& run, bool answers);
    void find(const RunPtr& run);
    void choose(const RunPtr& run);
    void counted(const RunPtr& run, qint32 count, const QString& names, const QString& error,
                 const QString& locationProblem);
    void chosen(const RunPtr& run);
    void tryChosen(const RunPtr& run);
    void openChosen(const RunPtr& run);
    void opened(const RunPtr& run, qint32 result);
    // A News Database of `name` was asked for and could not be made: says why in a box. A file in the
    // way that is not a News Database is set aside under another name (kept, never deleted) and the
    // database made anew when the person agrees. `then` gets whether it was made.
    void createDatabase(const RunPtr& run, const QString& name, bool setAsideAsked,
                        std::function<void(bool)> then);
    // After OpenDatabase succeeded: completes the open (the display, the lists, the computer settings,
    // the story templates, the temporary files), tells the host and remembers the database.
    void completeOpen(const QString& location, const QString& connection, const QString& name,
                      NewsDatabaseOpeningDisplay* display);

    // Runs `work` on a thread of its own and `then` with its result here, unless the run ended or its wait
    // was cancelled meanwhile; `work` hears `keepWaiting` (False once the run gives up or the program
    // ends). A wait cancelled by a person (see ShowConnecting) or a run found cancelled already goes on
    // with `cancelled` instead.
    template <class R>
    void ask(const RunPtr& run, std::function<R(const std::function<bool()>& keepWaiting)> work,
             std::function<void(R)> then, std::function<void()> cancelled);
    // Opens the News Database on its owner; `then` gets the result. A cancel lets the open go (the
    // database stays closed) and answers ndbConnectFailed at once.
    void openNews(const RunPtr& run, const QString& location, const QString& connection, const QString& name,
                  std::function<void(qint32)> then);
    // The opening ends without a database for the reason `exitLine` logs (a change keeps the open one,
    // saying nothing more).
    void endWithout(const RunPtr& run, const QString& exitLine);
    // The wait for the server was cancelled by a person while a step waited for it.
    void serverWaitCancelled(const RunPtr& run);
    // The server does not answer: the opening waits for it, unless the wait was cancelled. A change waits
    // for nothing: the database that is open stays open.
    void waitForServer(const RunPtr& run, const QString& name, const QString& reason);
    // The server was not waited for any more because a person cancelled: the opening ends without a
    // database, and so does a wait for the server from before (nothing is tried again).
    void endCancelled(const RunPtr& run);
    // The change ends with the open database kept; `why` is said in a box (empty: the person chose
    // nothing, or a box said why already).
    void keep(const RunPtr& run, const QString& why);
    // Tells the host why no database is open when the opening ends without one (not while it waits).
    void notOpened(const RunPtr& run);
    // The end of the opening's steps: logs "Finish OpenNewsDatabase", the display goes a moment later,
    // then the opening is over.
    void finish(const RunPtr& run);
    // The opening is over: `run` is forgotten and its `done` runs (later, on this thread).
    void end(const RunPtr& run);
    // A try's answer of whether the server answers.
    void retryKnocked(bool answers);

    News4Context& ctx_;
    NewsDatabaseOpenerHost& host_;
    QTimer retryTimer_;
    bool waiting_ = false;
    bool waitingForServer_ = false;
    // Counts the waits begun (waitFor), so that an opening tells whether it waits again.
    quint64 waits_ = 0;
    QString waitedFor_;
    QString waitReason_;
    // Where the News Database open now was opened from (the profile's locations at that time), so that
    // a change that fails can open it again; empty before the first open.
    QString openedLocation_;
    QString openedConnection_;
    // The opening under way; null when none is.
    RunPtr run_;
    // A try's look at the server is under way, begun at knockStarted_.
    bool knocking_ = false;
    QElapsedTimer knockStarted_;
    // The context of every answer: answers that come after this object went are dropped.
    std::unique_ptr<QObject> answers_;
};

} // namespace orvana
