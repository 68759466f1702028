#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "services/newsdb/SqlConnection.h"

#include <functional>
#include <memory>

struct News4Context;

namespace orvana {

class DatabaseServer;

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
class NewsDatabaseOpener
{
public:
    // The interval (ms) of the tries while the server does not answer: from the start of one to the start
    // of the next, a try's wait for a silent server (newsdb::kKnockTimeoutMs, no longer) included.
    static constexpr int kRetryIntervalMs = 5000;
    // While the knock at the server is under way, the answer is looked at again after this (ms).
    static constexpr int kKnockLookIntervalMs = 250;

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
    // so. Always False: the result is the context's database being open.
    bool Open(QString strDatabase, bool PromptForDB);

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
    // A try: knocks at the server on a worker (the timer looks again soon until the answer is in), then
    // opens the database waited for once the server answers. Put off while the host is busy or the News
    // Database housekeeps; nothing once the host stops. Never throws.
    void Retry();

private:
    // Said once (log and standard error), then at the maximum level at every later try. `serverAnswers`:
    // the server answered and `reason` is why the database did not open.
    void waitFor(const QString& name, const QString& reason, bool serverAnswers = false);

    News4Context& ctx_;
    NewsDatabaseOpenerHost& host_;
    QTimer retryTimer_;
    bool waiting_ = false;
    bool waitingForServer_ = false;
    // Counts the waits begun (waitFor), so that an opening tells whether it waits again.
    quint64 waits_ = 0;
    // A change of the open News Database is under way (its chooser or a wait runs the events).
    bool changing_ = false;
    // A person cancelled the wait for the server of the opening under way (see ShowConnecting).
    std::shared_ptr<bool> cancelled_;
    QString waitedFor_;
    QString waitReason_;
    // Where the News Database open now was opened from (the profile's locations at that time), so that
    // a change that fails can open it again; empty before the first open.
    QString openedLocation_;
    QString openedConnection_;
    // After OpenDatabase succeeded: completes the open (the display, the lists, the computer settings,
    // the story templates, the temporary files), tells the host and remembers the database.
    void completeOpen(const QString& location, const QString& connection, const QString& name,
                      NewsDatabaseOpeningDisplay* display);
    // A News Database of `name` was asked for and could not be made: says why in a box. A file in the
    // way that is not a News Database is set aside under another name (kept, never deleted) and the
    // database made anew when the person agrees. True when it was made.
    bool createDatabase(DatabaseServer& server, const QString& location, const QString& connection,
                        const QString& name, QStringList& whyNot);
    // Before an opening on a server: asks on a worker whether the server answers, while the program's
    // events go on (a stop ends the wait), for no longer than an open would wait for it. True when it
    // answers; otherwise the opening waits for it (see Waiting), unless the program stops or a person
    // cancelled the wait, or `mayWait` is False (a change of database, which waits for nothing).
    bool serverAnswersNow(const QString& connection, const QString& name, bool mayWait);

    newsdb::ServerKnock serverKnock_; // whether the server answers, asked on a worker
    QElapsedTimer knockStarted_;      // since the start of the last knock of a try
};

} // namespace orvana
