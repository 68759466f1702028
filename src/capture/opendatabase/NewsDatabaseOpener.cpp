/*
 * Opens the News Database in steps that never block the program's events. Open starts a Run and,
 * when the connection names a database server, first checks on another thread whether that server
 * answers. The opening then goes through find, choose and counted, chosen, tryChosen (only for a
 * change of database), openChosen, opened and completeOpen. Each slow step goes through ask or
 * openNews, and an answer is taken only while run_ is still that run and its step counter has not
 * moved, so a cancel, a Stop or a later step silently drops older answers. A failure while no
 * database is open can turn into a wait, held in waiting_, waits_ and retryTimer_, which Retry and
 * retryKnocked drive until Open succeeds again. end clears run_, closes the opening display and
 * posts the caller's done callback, while notOpened tells the host why nothing opened unless a
 * wait has taken over.
 */
#include "capture/opendatabase/NewsDatabaseOpener.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/DetachedWork.h"
#include "base/core/FileModes.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "base/core/SystemInformation.h"
#include "capture/context/News4_API.h"
#include "capture/opendatabase/SetAside.h"
#include "capture/opendatabase/TemporaryFiles.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/ConnectionSetting.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <atomic>

#include <cstdio>

using namespace cvGeneral;

namespace orvana {

namespace {

// Machine-wide registry key under which completeOpen records that the story-template copy was
// offered, so the offer is made once per machine.
const QString kNewsKey = QStringLiteral("Software\\Corvane\\Orvana News v4");

// Defaults to no indent change and the normal level, and passes the arguments on in
// WriteDebugLog's own order (text, level, indent).
void logLine(const QString& text, LogIndent indent = cvNone, qint32 level = dbmNormal)
{
    WriteDebugLog(text, level, indent);
}

// True for a connection setting that names a database server (rather than database files).
bool onDatabaseServer(const QString& connectionSetting)
{
    // Only a setting whose parsed engine is PostgreSQL counts as a server; any other engine is
    // treated as database files, which are never knocked on or waited for.
    return newsdb::ConnectionSetting::parse(connectionSetting).engine == newsdb::SqlEngine::PostgreSQL;
}

// Files of a folder whose names end in ".htm" or ".html" (as "*.htm" matches on the original system).
bool holdsHtmFiles(const QString& folder)
{
    // QDir::Files leaves folders out of the match; a missing or unreadable folder lists nothing
    // and so counts as holding no templates.
    return !QDir(folder)
                .entryList({QStringLiteral("*.htm"), QStringLiteral("*.html")}, QDir::Files)
                .isEmpty();
}

} // namespace

// One opening under way: what it was asked, what it found so far, and what waits on its next answer.
struct NewsDatabaseOpener::Run
{
    QString name;       // the database to open: asked for, then found, chosen or made
    QString remembered; // the name asked for
    // When false, a database that is missing or cannot be opened ends the run instead of falling
    // back to the chooser.
    bool promptForDB = false;
    bool changing = false; // a News Database was open when the opening began
    QString previous;      // a change: the name and title of the database that was open
    QString previousTitle;
    // The News Data location from the playout profile; it is copied into each worker lambda so no
    // thread touches the Run itself.
    QString location;
    // The SQL connection setting from the playout profile; onServer is derived from it once in
    // Open.
    QString connection;
    // Decides whether the server is knocked on first and whether an unreachable server turns into
    // a wait rather than a plain failure.
    bool onServer = false;
    // Why no News Database is open when the opening ends without one, sentence by sentence.
    QStringList whyNot;
    // The waits begun before the opening (a try of a wait that ends otherwise ends the wait).
    quint64 waitsBefore = 0;
    // A person cancelled the wait for the server (see ShowConnecting).
    bool cancelled = false;
    // Set once the run gives up (a cancel, a stop): the work on other threads waits no longer.
    std::shared_ptr<std::atomic<bool>> giveUp = std::make_shared<std::atomic<bool>>(false);
    // The opening window from ShowOpening; it may be null, and finish or end call Finished on it
    // before dropping it.
    std::unique_ptr<NewsDatabaseOpeningDisplay> display;
    // The caller's callback; end takes it out of the Run, so it is posted at most once, after the
    // current call stack returns.
    std::function<void()> done;
    // What a cancel does to the step that waits for the server now; empty when none waits.
    std::function<void()> whenCancelled;
    // The News Database's open is under way on its owner.
    bool opening = false;
    // Counts the steps begun: an answer to a step that is not the last one begun is dropped.
    quint64 step = 0;
};

// answers_ is the context object for every detached answer and timer of the opener, so answers
// still queued when the opener is destroyed are not delivered to it.
NewsDatabaseOpener::NewsDatabaseOpener(News4Context& context, NewsDatabaseOpenerHost& host)
    : ctx_(context), host_(host), answers_(std::make_unique<QObject>())
{
    retryTimer_.setObjectName(QStringLiteral("tmrOpenDatabase"));
    // The timer is single-shot: each wait or retry restarts it explicitly, so nothing retries
    // unless a step asks for it.
    retryTimer_.setInterval(kRetryIntervalMs);
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, [this] { Retry(); });
}

// Stopping the timer keeps Retry from firing into a half-destroyed opener, and giveUp tells work
// still running on other threads to stop waiting for the server.
NewsDatabaseOpener::~NewsDatabaseOpener()
{
    retryTimer_.stop();
    if (run_)
        run_->giveUp->store(true);
}

// Every path returns false; the outcome reaches the caller only through the host's callbacks and
// the done callback, which end posts once the run is over.
bool NewsDatabaseOpener::Open(QString strDatabase, bool PromptForDB, std::function<void()> done)
{
    logLine(QStringLiteral("Start OpenNewsDatabase Database:'") + strDatabase + QStringLiteral("', ") +
                (PromptForDB ? QStringLiteral("Prompt") : QStringLiteral("NoPrompt")),
            cvIndent);
    // A Run is made even for the early exits, so that end can still post done to the caller.
    const auto run = std::make_shared<Run>();
    run->done = std::move(done);
    if (!ctx_.NewsDB || !ctx_.PlaySysGeneral) {
        logLine(QStringLiteral("Exit OpenNewsDatabase as not initialised"), cvOutdent);
        end(run);
        return false;
    }
    // Only one opening runs at a time: run_ is set until end clears it, and a refused second call
    // still gets its done callback.
    if (run_) {
        // The opening under way runs the program's events while it waits: a second one waits its turn.
        logLine(QStringLiteral("Exit OpenNewsDatabase as an opening of the News Database is under way"),
                cvOutdent);
        end(run);
        return false;
    }
    // run_ is set before anything that can run events (a message box, the connecting window), so
    // re-entrant calls see an opening under way.
    run_ = run;
    try {
        NewsDatabase& db = *ctx_.NewsDB;
        run->promptForDB = PromptForDB;
        // notOpened compares waits_ with this snapshot to tell whether this run began a new wait
        // or only tried an older one.
        run->waitsBefore = waits_;
        const auto user = ctx_.CVDirectory ? ctx_.CVDirectory->CurrentUser_get() : nullptr;
        // With no directory service or no current user, an empty login name is set.
        db.CurrentUser_set(user ? user->LoginName_get() : QString());

        // A change of News Database: the one open stays open, and its sources go on, until another has
        // been chosen and opened.
        const std::shared_ptr<DatabaseInfo> openInfo = db.IsOpen() ? db.DatabaseInfo_get() : nullptr;
        // A change keeps the open database and only records its name and title; keep and the
        // reopen in opened depend on them.
        run->changing = openInfo != nullptr;
        if (run->changing) {
            run->previous = openInfo->DatabaseName_get();
            run->previousTitle = openInfo->Title_get();
        } else {
            // With nothing open, the database is closed anyway and the host is told, so the host
            // starts from the closed state.
            db.CloseDatabase();
            host_.NewsDatabaseClosed();
        }

        run->connection = ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kSqlConnectionLocation);
        run->location = ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kNewsDataLocation);
        // No connection setting: a change keeps the open database without further message,
        // otherwise the reason is reported to the host before the run ends.
        if (run->connection.isEmpty()) {
            MsgBox(QStringLiteral("Orvana News needs a connection for its News Database: 'sqlite' for the "
                                  "embedded database or the address of a PostgreSQL server, set in 'Orvana "
                                  "File Locations'\n\nPlease contact Corvane for more information"),
                   vbCritical);
            logLine(QStringLiteral("Exit frmMain:OpenNewsDatabase - Jet/Access not supported"), cvOutdent,
                    dbmMax);
            if (run->changing) {
                keep(run, QString());
            } else {
                run->whyNot << QStringLiteral("No News Database connection is set");
                notOpened(run);
            }
            end(run);
            return false;
        }

        logLine(QStringLiteral("Create Databases Object"));
        // A name ending in ".mdb" in any letter case is passed through RemoveExtension before it
        // is used or remembered.
        if (!strDatabase.isEmpty() && strDatabase.endsWith(QLatin1String(".mdb"), Qt::CaseInsensitive))
            strDatabase = FileSystemServices::instance().RemoveExtension(strDatabase);
        run->name = strDatabase;
        run->remembered = strDatabase;
        run->onServer = onDatabaseServer(run->connection);
        // Database files need no server check, so the run goes straight to find, which carries on
        // asynchronously.
        if (!run->onServer) {
            find(run);
            return false;
        }
        // Every wait of this opening for the server ends when a person cancels it.
        const std::weak_ptr<Run> weak = run;
        // The cancel callback holds only a weak pointer, so the window cannot keep a finished Run
        // alive, and it acts only for the current run and only once.
        host_.ShowConnecting(run->name, newsdb::ConnectionSetting::parse(run->connection).server(),
                             [this, weak] {
                                 const RunPtr cancelled = weak.lock();
                                 if (!cancelled || run_ != cancelled || cancelled->cancelled)
                                     return;
                                 cancelled->cancelled = true;
                                 cancelled->giveUp->store(true);
                                 if (auto whenCancelled = std::exchange(cancelled->whenCancelled, {})) {
                                     // Bumping the step means the pending answer of the cancelled
                                     // step fails ask's step check when it arrives and is dropped.
                                     ++cancelled->step; // the answer of the step is not waited for
                                     try {
                                         whenCancelled();
                                     } catch (...) {
                                         logLine(QStringLiteral("OpenNewsDatabase error ignored"));
                                         end(cancelled);
                                     }
                                 }
                             });
        // ShowConnecting may run events in which the run was stopped or ended; in that case
        // nothing more is started.
        if (run_ != run)
            return false;
        const QString connection = run->connection;
        const std::shared_ptr<std::atomic<bool>> giveUp = run->giveUp;
        // The knock ignores keepWaiting and passes giveUp straight to ServerAnswers, so a cancel
        // or Stop ends the wait for a silent server.
        ask<bool>(
            run,
            [connection, giveUp](const std::function<bool()>&) {
                return DatabaseServer::ServerAnswers(connection, giveUp.get());
            },
            [this, run](bool answers) { knocked(run, answers); }, [this, run] { serverWaitCancelled(run); });
    } catch (...) {
        logLine(QStringLiteral("OpenNewsDatabase error ignored"));
        end(run);
    }
    return false;
}

// If the run was already cancelled, the cancel handler runs at once, synchronously, instead of
// starting work that nobody would wait for.
template <class R>
void NewsDatabaseOpener::ask(const RunPtr& run,
                             std::function<R(const std::function<bool()>& keepWaiting)> work,
                             std::function<void(R)> then, std::function<void()> cancelled)
{
    if (run->cancelled) {
        cancelled();
        return;
    }
    // The step number taken here is what the answer is later checked against; any later ++step (a
    // cancel, Stop, finish or the next step) makes this answer stale.
    const quint64 step = ++run->step;
    run->whenCancelled = std::move(cancelled);
    const std::shared_ptr<std::atomic<bool>> giveUp = run->giveUp;
    startDetached<R>(
        answers_.get(),
        [work = std::move(work), giveUp](const std::atomic<bool>& stop) {
            const std::atomic<bool>* ending = &stop;
            // The work keeps waiting only while neither the run's giveUp nor the detached task's
            // own stop flag is set.
            return work([giveUp, ending] { return !giveUp->load() && !ending->load(); });
        },
        [this, run, step, then = std::move(then)](R result) {
            // The answer is dropped when run_ is no longer this run or the step counter moved on,
            // so a late answer never drives a run that ended or moved on.
            if (run_ != run || run->step != step)
                return; // the opening ended, or its wait was cancelled, meanwhile
            // The cancel handler is cleared before then runs, so a cancel during then (for example
            // while a message box is open) does not re-run the handler of a step that already
            // answered.
            run->whenCancelled = nullptr;
            try {
                then(std::move(result));
            } catch (...) {
                logLine(QStringLiteral("OpenNewsDatabase error ignored"));
                end(run);
            }
        });
}

// Works like ask, but uses the News Database's own asynchronous open; a run that is already
// cancelled gets ndbConnectFailed at once without opening anything.
void NewsDatabaseOpener::openNews(const RunPtr& run, const QString& location, const QString& connection,
                                  const QString& name, std::function<void(qint32)> then)
{
    if (run->cancelled) {
        then(NewsDatabase::ndbConnectFailed);
        return;
    }
    const quint64 step = ++run->step;
    run->opening = true;
    // A cancel closes the database, clears opening, and reports ndbConnectFailed through the same
    // then, so opened decides what a cancelled open leads to.
    run->whenCancelled = [this, run, then] {
        // The open goes on its owner until the owner ends by itself; the database stays closed.
        run->opening = false;
        if (ctx_.NewsDB)
            ctx_.NewsDB->CloseDatabase();
        then(NewsDatabase::ndbConnectFailed);
    };
    // The owner's answer is taken only if the run and step are unchanged; otherwise the cancel
    // handler has already reported for it.
    ctx_.NewsDB->OpenDatabase(location, connection, name, answers_.get(),
                              [this, run, step, then](qint32 result) {
                                  if (run_ != run || run->step != step)
                                      return;
                                  run->opening = false;
                                  run->whenCancelled = nullptr;
                                  try {
                                      then(result);
                                  } catch (...) {
                                      logLine(QStringLiteral("OpenNewsDatabase error ignored"));
                                      end(run);
                                  }
                              });
}

// Ends the current run for the program's stop: later answers are dropped, an open in progress is
// closed, and only the done callback is posted, without any not-opened report.
void NewsDatabaseOpener::Stop()
{
    const RunPtr run = run_;
    if (!run)
        return;
    run->giveUp->store(true);
    ++run->step; // no answer is taken from now on
    // A non-empty cancel handler on a server run means a step is still waiting for the server's
    // answer.
    if (run->whenCancelled && run->onServer)
        logLine(
            QStringLiteral("The opening of the News Database is stopped while its server did not answer"));
    run->whenCancelled = nullptr;
    if (run->opening && ctx_.NewsDB)
        ctx_.NewsDB->CloseDatabase(); // its owner ends by itself
    run->opening = false;
    logLine(QStringLiteral("Exit OpenNewsDatabase as the program stops"), cvOutdent);
    end(run);
}

// With an answering server, find takes over. Otherwise a change keeps the open database with a
// message, while an opening with nothing open starts a wait unless the program is stopping or
// nobody is there to be asked.
void NewsDatabaseOpener::knocked(const RunPtr& run, bool answers)
{
    if (answers) {
        find(run);
        return;
    }
    const QString where = newsdb::ConnectionSetting::parse(run->connection).server();
    const bool stopped = host_.OpeningStopped() || !askingPeople();
    if (stopped)
        logLine(
            QStringLiteral("The opening of the News Database is stopped while its server did not answer"));
    if (run->changing) {
        keep(run, QStringLiteral("The database server ") + where + QStringLiteral(" cannot be reached"));
    } else {
        if (!stopped)
            waitFor(run->name, QStringLiteral("the server ") + where +
                                   QStringLiteral(" cannot be reached (it refuses the connection or does not "
                                                  "answer)"));
        run->whyNot << QStringLiteral("The database server cannot be reached");
    }
    logLine(QStringLiteral("Exit OpenNewsDatabase as the server cannot be reached"), cvOutdent);
    // notOpened stays silent when waitFor has just begun a new wait, since waits_ then differs
    // from waitsBefore; the wait's window explains the failure instead.
    notOpened(run);
    end(run);
}

// An empty name skips the lookup and goes straight to the chooser.
void NewsDatabaseOpener::find(const RunPtr& run)
{
    if (run->name.isEmpty()) {
        choose(run);
        return;
    }
    logLine(QStringLiteral("Check Database Exists"));
    // Filled on the worker thread and handed back whole, so the main thread reads nothing from the
    // DatabaseServer.
    struct Found
    {
        bool found = false;
        bool missing = false;
        bool unreachable = false;
        QString error;
        QString unreachableReason;
        QString locationProblem;
    };
    const QString location = run->location;
    const QString connection = run->connection;
    const QString name = run->name;
    const bool onServer = run->onServer;
    ask<Found>(
        run,
        [location, connection, name, onServer](const std::function<bool()>& keepWaiting) {
            Found f;
            DatabaseServer server;
            // The server's waits end as soon as keepWaiting turns false or the server is silent
            // for kServerSilenceMs.
            server.WaitRules_set(keepWaiting, kServerSilenceMs);
            // Three outcomes: found; missing (the lookup says the database is not there); or
            // neither, meaning it is there but could not be opened, or the lookup itself failed.
            f.found = server.FindDatabase(location, connection, name, true, 0) != nullptr;
            f.missing = server.LastFindMissing();
            f.error = server.LastError();
            // Only on a server is "neither" checked further: a listing that fails marks the server
            // unreachable, and a listing that succeeds means the server is back, so the lookup is
            // repeated.
            if (!f.found && !f.missing && onServer) {
                // The server does not answer (restarting, stopped, the network down): nobody is asked, the
                // database is opened once the server is back. One that did not pass the list of its
                // databases is not waited for again.
                f.unreachableReason = f.error;
                QString names;
                if (server.LastListingFailed() ||
                    server.CountDatabases(20, location, connection, names, 2) < 0) {
                    f.unreachable = true;
                } else {
                    f.found = server.FindDatabase(location, connection, name, true, 0) != nullptr; // back now
                    f.missing = server.LastFindMissing();
                    f.error = server.LastError();
                }
            }
            // Computed on the worker thread for every result, because it decides whether the
            // chooser may be offered after a failure.
            f.locationProblem = DatabaseServer::LocationProblem(location, connection);
            return f;
        },
        [this, run](Found f) {
            // waitForServer keeps, ends cancelled or begins a wait, and notOpened then reports
            // only if no new wait took over.
            if (f.unreachable) {
                waitForServer(run, run->name, f.unreachableReason);
                logLine(QStringLiteral("Exit OpenNewsDatabase as the server cannot be reached"), cvOutdent);
                notOpened(run);
                end(run);
                return;
            }
            if (!f.found && !f.missing) {
                // There, but it cannot be opened (a read-only folder, no rights, a damaged file): say why;
                // nothing is offered that could not work in such a folder.
                logLine(QStringLiteral("Database cannot be opened - ") + f.error);
                MsgBox(QStringLiteral("The News Database '") + run->name +
                           QStringLiteral("' cannot be opened.\n\n") + f.error,
                       vbCritical);
                // MsgBox runs events, during which the run may have been stopped; a run that is no
                // longer current must not go on.
                if (run_ != run)
                    return;
                run->whyNot << QStringLiteral("The News Database '") + run->name +
                                   QStringLiteral("' cannot be opened: ") + f.error;
                // The chooser is offered only when prompting is allowed and the location has no
                // problem; otherwise the run ends without a database.
                if (!run->promptForDB || !f.locationProblem.isEmpty()) {
                    endWithout(run, QStringLiteral("Exit OpenNewsDatabase as cannot be opened"));
                    return;
                }
                // Clearing the name sends the run to choose below.
                run->name.clear();
            } else if (f.missing) {
                logLine(QStringLiteral("Database is missing"));
                run->whyNot << QStringLiteral("The News Database '") + run->name +
                                   QStringLiteral("' is not there");
                // Without prompting, a missing database ends the run; with prompting, the name is
                // cleared and the chooser is offered.
                if (!run->promptForDB) {
                    endWithout(run, QStringLiteral("Exit OpenNewsDatabase as cannot be found"));
                    return;
                }
                run->name.clear();
            }
            // A found database keeps its name and goes to chosen; a cleared name goes to the
            // chooser.
            if (run->name.isEmpty())
                choose(run);
            else
                chosen(run);
        },
        [this, run] { serverWaitCancelled(run); });
}

// Counts the databases at the location on a worker thread; counted then decides between waiting,
// keeping, creating, choosing or ending.
void NewsDatabaseOpener::choose(const RunPtr& run)
{
    logLine(QStringLiteral("Get Number Databases in '") + run->location + QStringLiteral("'"));
    struct Count
    {
        // -1 stands for a listing that failed; counted treats any negative count that way.
        qint32 count = -1;
        QString names;
        QString error;
        QString locationProblem;
    };
    const QString location = run->location;
    const QString connection = run->connection;
    ask<Count>(
        run,
        [location, connection](const std::function<bool()>& keepWaiting) {
            Count c;
            DatabaseServer server;
            server.WaitRules_set(keepWaiting, kServerSilenceMs);
            c.count = server.CountDatabases(20, location, connection, c.names, 2);
            c.error = server.LastError();
            c.locationProblem = DatabaseServer::LocationProblem(location, connection);
            return c;
        },
        [this, run](Count c) { counted(run, c.count, c.names, c.error, c.locationProblem); },
        [this, run] { serverWaitCancelled(run); });
}

// Reached only with an empty run name. Any case that does not return below falls through to
// chosen, which with that empty name ends the run through finish and notOpened.
void NewsDatabaseOpener::counted(const RunPtr& run, qint32 count, const QString& names, const QString& error,
                                 const QString& locationProblem)
{
    if (count < 0) {
        logLine(QStringLiteral("The News Databases cannot be listed - ") + error);
        run->whyNot << QStringLiteral("The News Databases cannot be listed: ") + error;
    }
    // On a server a failed listing means the server went away, so it becomes a wait, or a keep or
    // cancel through waitForServer.
    if (count < 0 && run->onServer) {
        waitForServer(run, QString(), error);
        logLine(QStringLiteral("Exit OpenNewsDatabase as the server cannot be reached"), cvOutdent);
        notOpened(run);
        end(run);
        return;
    }
    // A failed listing for database files ends a change by keeping the open database; for a first
    // opening it falls through to end without one.
    if (count < 0 && run->changing) {
        keep(run, QStringLiteral("The News Databases cannot be listed: ") + error);
        logLine(QStringLiteral("Exit OpenNewsDatabase as the databases cannot be listed"), cvOutdent);
        end(run);
        return;
    }
    // count 0 with a location problem: the reason is shown and recorded, and the run ends through
    // chosen with an empty name.
    if (count == 0 && !locationProblem.isEmpty()) {
        // No database can be made where nothing can be written: say why instead of offering one.
        logLine(QStringLiteral("No Databases, and none can be created - ") + locationProblem);
        MsgBox(QStringLiteral("No News Database can be opened or created.\n\n") + locationProblem,
               vbCritical);
        if (run_ != run)
            return;
        run->whyNot << QStringLiteral("No News Database can be opened or created: ") + locationProblem;
    } else if (count == 0) {
        logLine(QStringLiteral("No Databases, prompt for auto-create"));
        const bool wanted =
            MsgBox(QStringLiteral("Do you want a new News Database to be automatically created for you?"),
                   vbYesNo | vbQuestion) == vbYes;
        // The run may have ended while the question was open.
        if (run_ != run)
            return;
        if (wanted) {
            logLine(QStringLiteral("Call to Validate new DB 'News4'"));
            const QString name = QStringLiteral("OrvanaNews4");
            // The new database gets a fixed name; if it cannot be made, chosen gets an empty name
            // and ends the run.
            createDatabase(run, name, false, [this, run, name](bool made) {
                if (made)
                    run->name = name;
                chosen(run);
            });
            return;
        }
        run->whyNot << QStringLiteral("No new News Database was created");
    }
    // Several databases and nobody to answer a chooser: the reason names the count and the
    // databases. For example, names "A|B|" with count 2 gives "... and 2 News Databases are (A,
    // B): ...", since empty pieces are skipped.
    if (count > 1 && !somebodyAnswers()) {
        const QString reason =
            (run->remembered.isEmpty() ? QStringLiteral("No News Database is remembered")
                                       : QStringLiteral("The remembered News Database '") + run->remembered +
                                             QStringLiteral("' is not there")) +
            QStringLiteral(" and ") + QString::number(count) + QStringLiteral(" News Databases are (") +
            names.split(QLatin1Char('|'), Qt::SkipEmptyParts).join(QStringLiteral(", ")) +
            QStringLiteral("): nobody is there to choose one - start the program once with its window "
                           "and choose it");
        logLine(QStringLiteral("No database chosen - ") + reason);
        // A station that has a News Database open goes on with it.
        if (!run->changing)
            host_.NewsDatabaseNotChosen(reason);
    } else if (count > 0) {
        logLine(QStringLiteral("Displaying Choose Database Dialog"));
        // The chooser starts on the database that is open (a change: Enter keeps it), else on the user's
        // last one.
        const QString suggestion =
            run->changing ? run->previous
                          : RegistryServices::instance().ReadRegistryString(
                                HKEY_CURRENT_USER, ctx_.ProfileKey(), QStringLiteral("LastV4Database"));
        const QString location = run->location;
        const QString connection = run->connection;
        // The listing is made on a worker thread; ChooseAmong then runs on the main thread with
        // the suggestion preselected.
        ask<NewsDatabases::Listing>(
            run,
            [location, connection](const std::function<bool()>& keepWaiting) {
                DatabaseServer server;
                server.WaitRules_set(keepWaiting, kServerSilenceMs);
                return NewsDatabases::ListForChoice(server, location, connection);
            },
            [this, run, suggestion](NewsDatabases::Listing listing) {
                const QString choice = NewsDatabases::ChooseAmong(listing, suggestion);
                // The chooser runs events, so the run may have been stopped while it was open.
                if (run_ != run)
                    return; // the program stopped while the chooser was open
                run->name = choice;
                if (run->name.isEmpty())
                    run->whyNot << QStringLiteral("No News Database was chosen");
                chosen(run);
            },
            [this, run] { serverWaitCancelled(run); });
        return;
    }
    // Also reached when count is negative for files, zero, or several with nobody to ask; in each
    // case the name is still empty.
    chosen(run);
}

// Decides the last stage: with no name, a change keeps the open database silently and the run
// finishes; a change goes through tryChosen first; a first opening goes straight to openChosen.
void NewsDatabaseOpener::chosen(const RunPtr& run)
{
    if (run->name.isEmpty()) {
        logLine(QStringLiteral("No database selected so jump to end of function"));
        if (run->changing)
            keep(run, QString());
        finish(run);
        return;
    }
    if (run->changing)
        tryChosen(run);
    else
        openChosen(run);
}

void NewsDatabaseOpener::tryChosen(const RunPtr& run)
{
    // The chosen database is opened once on a connection of its own (and brought up to date) before the
    // one that is open is closed: what does not open leaves the station as it was.
    logLine(QStringLiteral("Trying the chosen News Database '") + run->name +
            QStringLiteral("' before the open one is closed"));
    const QString location = run->location;
    const QString connection = run->connection;
    const QString name = run->name;
    ask<qint32>(
        run,
        [location, connection, name](const std::function<bool()>& keepWaiting) {
            // TryOpening's result is handled as 0 for success; any other value is turned into the
            // failure text by openFailure.
            return NewsDatabase::TryOpening(location, connection, name, keepWaiting, kServerSilenceMs);
        },
        [this, run](qint32 tried) {
            NewsDatabase& db = *ctx_.NewsDB;
            // A successful try can still be refused by the host (NewsDatabaseBusy returns a
            // non-empty reason), and the open database is only closed when both have passed.
            QString refusal = tried != 0 ? openFailure(run->name, tried) : host_.NewsDatabaseBusy();
            if (refusal.isEmpty()) {
                db.CloseDatabase();
                // If the open database is still open after CloseDatabase, the change is refused,
                // so two databases are never open at once.
                if (db.IsOpen())
                    refusal = QStringLiteral("The News Database '") + run->previous +
                              QStringLiteral("' cannot be closed now");
            }
            // A refusal keeps the open database and ends the run without notOpened, because a
            // database is still open.
            if (!refusal.isEmpty()) {
                keep(run, refusal);
                logLine(QStringLiteral("Finish OpenNewsDatabase DB:'") + run->name + QStringLiteral("'"),
                        cvOutdent);
                end(run);
                return;
            }
            host_.NewsDatabaseClosed();
            // The host's callback may have ended the run.
            if (run_ == run)
                openChosen(run);
        },
        [this, run] { serverWaitCancelled(run); });
}

// Shows the opening display and starts the actual open; opened receives the result code.
void NewsDatabaseOpener::openChosen(const RunPtr& run)
{
    logLine(QStringLiteral("Loading Splash"));
    run->display = host_.ShowOpening();
    // ShowOpening may run events in which the run ended; the display is still released later by
    // end.
    if (run_ != run)
        return;
    logLine(QStringLiteral("Prevalidate database"));
    if (run->display) {
        run->display->Step(QStringLiteral("Validating the Database"));
        run->display->Step(QStringLiteral("Opening the Database"));
    }
    openNews(run, run->location, run->connection, run->name,
             [this, run](qint32 result) { opened(run, result); });
}

// Result 0 completes the open. A connect failure on a server with nothing open turns into a wait
// for the server. An upgrade failure or running housekeeping turns into a retried wait with
// nothing open and no cancel. Every other result is a failure, after which a change reopens the
// previous database.
void NewsDatabaseOpener::opened(const RunPtr& run, qint32 result)
{
    if (result == 0) {
        completeOpen(run->location, run->connection, run->name, run->display.get());
    } else if (result == NewsDatabase::ndbConnectFailed && run->onServer && !run->changing) {
        // The server went between finding the database and opening it.
        waitForServer(run, run->name, NewsDatabase::OpenResultText(result));
    } else if (!run->changing && !run->cancelled && openMayClear(result)) {
        // A lock another station or an administrator holds, its housekeeping: tried again until it opens,
        // the window saying why meanwhile.
        logLine(QStringLiteral("Database not opened - ") + NewsDatabase::OpenResultText(result));
        // serverAnswers true gives the wait text that names the failure itself rather than an
        // unreachable server.
        waitFor(run->name, openFailure(run->name, result), true);
    } else {
        logLine(QStringLiteral("Database not opened - ") + NewsDatabase::OpenResultText(result));
        const QString failed = openFailure(run->name, result);
        run->whyNot << failed;
        if (run->changing) {
            // The one that was open before is opened again, from where it was opened.
            const QString location = openedLocation_.isEmpty() ? run->location : openedLocation_;
            const QString connection = openedConnection_.isEmpty() ? run->connection : openedConnection_;
            logLine(QStringLiteral("Opening the News Database '") + run->previous +
                    QStringLiteral("' again"));
            openNews(run, location, connection, run->previous,
                     [this, run, location, connection, failed](qint32 again) {
                         // When the reopen works, the failure is still shown, together with the
                         // note that the previous database is open again.
                         if (again == 0) {
                             completeOpen(location, connection, run->previous, run->display.get());
                             if (run_ != run)
                                 return;
                             MsgBox(failed + QStringLiteral("\n\nThe News Database '") + run->previous +
                                        QStringLiteral("' was opened again."),
                                    vbExclamation);
                         } else {
                             const QString lost = QStringLiteral("The News Database '") + run->previous +
                                                  QStringLiteral("' could not be opened again: ") +
                                                  NewsDatabase::OpenResultText(again);
                             logLine(lost);
                             run->whyNot << lost;
                             MsgBox(failed + QStringLiteral("\n\n") + lost, vbCritical);
                         }
                         // finish then calls notOpened, which reports whyNot only when the reopen
                         // failed too, since otherwise a database is open.
                         finish(run);
                     });
            return;
        }
    }
    finish(run);
}

// Creates a database on a worker thread and calls then with true only when the status is 0; every
// failure is shown, recorded in whyNot, and reported as false.
void NewsDatabaseOpener::createDatabase(const RunPtr& run, const QString& name, bool setAsideAsked,
                                        std::function<void(bool)> then)
{
    struct Made
    {
        // -1 is kept when CreateDatabase leaves the status unset, and it counts as a failure.
        qint16 status = -1;
        QString error;
    };
    const QString location = run->location;
    const QString connection = run->connection;
    ask<Made>(
        run,
        [location, connection, name](const std::function<bool()>& keepWaiting) {
            Made made;
            DatabaseServer server;
            server.WaitRules_set(keepWaiting, kServerSilenceMs);
            server.CreateDatabase(20, location, connection, name, QStringLiteral("Orvana v4 News Database"),
                                  true, made.status);
            made.error = server.LastError();
            return made;
        },
        [this, run, name, setAsideAsked, then](Made made) {
            // The set-aside offer is made only for database files, only on the first try
            // (setAsideAsked), and only when somebody can answer.
            if (made.status == DatabaseServer::csExists && !run->onServer && !setAsideAsked &&
                somebodyAnswers()) {
                // A file of that name that is no News Database (a damaged one) is in the way: it is kept
                // under another name, never deleted, when the person agrees.
                const QString file = DatabaseServer::sqliteFile(run->location, name);
                // The set-aside name is derived from the file and the current time of clock().
                const QString setAside = setAsideName(file, clock().now());
                const bool agreed =
                    MsgBox(
                        QStringLiteral("A new News Database cannot be created: the file '") + file +
                            QStringLiteral("' is in the way and cannot be opened.\n\nDo you want that file "
                                           "set aside as '") +
                            QFileInfo(setAside).fileName() +
                            QStringLiteral("' (it is kept in the same folder, not deleted) and a new News "
                                           "Database created?"),
                        vbYesNo | vbQuestion | vbDefaultButton2) == vbYes;
                if (run_ != run)
                    return;
                if (!agreed) {
                    logLine(QStringLiteral("Database not created - the file in the way was left as it is"));
                    run->whyNot << QStringLiteral("No new News Database was created: the file '") + file +
                                       QStringLiteral("' is in the way");
                    then(false);
                    return;
                }
                QString reason;
                // setAsideFile fills reason when it fails; the file is then left where it was and
                // creation is not tried again.
                if (!setAsideFile(file, setAside, reason)) {
                    logLine(
                        QStringLiteral("Database not created - the file in the way cannot be set aside: ") +
                        reason);
                    MsgBox(QStringLiteral("The file '") + file +
                               QStringLiteral("' cannot be set aside.\n\n") + reason,
                           vbCritical);
                    if (run_ != run)
                        return;
                    run->whyNot << QStringLiteral("The file '") + file +
                                       QStringLiteral("' cannot be set aside: ") + reason;
                    then(false);
                    return;
                }
                logLine(QStringLiteral("The file in the way was set aside as '") + setAside +
                        QStringLiteral("'"));
                // A second try with setAsideAsked true cannot offer again, so a second csExists is
                // reported as an ordinary failure.
                createDatabase(run, name, true, then);
                return;
            }
            if (made.status == 0) {
                then(true);
                return;
            }
            logLine(QStringLiteral("Database not created - ") + made.error);
            MsgBox(QStringLiteral("The new News Database '") + name +
                       QStringLiteral("' cannot be created.\n\n") + made.error,
                   vbCritical);
            if (run_ != run)
                return;
            run->whyNot << QStringLiteral("The new News Database '") + name +
                               QStringLiteral("' cannot be created: ") + made.error;
            then(false);
        },
        [this, run] { serverWaitCancelled(run); });
}

// Ends a run that opens nothing: a change keeps the open database without a message, and notOpened
// reports unless a wait took over.
void NewsDatabaseOpener::endWithout(const RunPtr& run, const QString& exitLine)
{
    logLine(exitLine, cvOutdent);
    if (run->changing)
        keep(run, QString());
    notOpened(run);
    end(run);
}

// Runs when a person cancels a step that waits for the server: a change keeps its database
// silently, otherwise the cancel is recorded and any running wait is ended.
void NewsDatabaseOpener::serverWaitCancelled(const RunPtr& run)
{
    if (run->changing)
        keep(run, QString());
    else
        endCancelled(run);
    logLine(QStringLiteral("Exit OpenNewsDatabase as the server cannot be reached"), cvOutdent);
    notOpened(run);
    end(run);
}

// The three outcomes for an unreachable server: a change keeps its database (silently after a
// cancel), a cancelled first opening ends its wait, and any other first opening begins or
// continues waiting.
void NewsDatabaseOpener::waitForServer(const RunPtr& run, const QString& name, const QString& reason)
{
    if (run->changing)
        keep(run,
             run->cancelled ? QString() : QStringLiteral("The database server cannot be reached: ") + reason);
    else if (run->cancelled)
        endCancelled(run);
    else
        waitFor(name, reason);
}

// Ending a running wait here makes the following notOpened report the cancel rather than stay
// silent for the wait.
void NewsDatabaseOpener::endCancelled(const RunPtr& run)
{
    logLine(QStringLiteral("The wait for the News Database's server is cancelled"));
    run->whyNot << QStringLiteral("The wait for the database server was cancelled");
    if (waiting_) {
        waiting_ = false;
        retryTimer_.stop();
    }
}

// The message box appears only with a reason; the host is told in every case that the previous
// database, by its title, stays open.
void NewsDatabaseOpener::keep(const RunPtr& run, const QString& why)
{
    logLine(QStringLiteral("The News Database '") + run->previous + QStringLiteral("' stays open") +
            (why.isEmpty() ? QString() : QStringLiteral(" - ") + why));
    if (!why.isEmpty())
        MsgBox(why + QStringLiteral("\n\nThe News Database '") + run->previous +
                   QStringLiteral("' stays open."),
               vbExclamation);
    host_.NewsDatabaseKept(run->previousTitle);
}

// Reports only for the current run, with a News Database object that is not open, and while the
// program is not stopping.
void NewsDatabaseOpener::notOpened(const RunPtr& run)
{
    if (run_ != run || !ctx_.NewsDB || ctx_.NewsDB->IsOpen() || host_.OpeningStopped())
        return;
    // A try of a wait that ends without a database and without waiting again (nobody chose one, the
    // database turned out not to be a News Database) ends the wait: the window then says why.
    if (waiting_ && waits_ == run->waitsBefore) {
        waiting_ = false;
        retryTimer_.stop();
    }
    if (waiting_)
        return;
    QStringList whyNot = run->whyNot;
    if (whyNot.isEmpty())
        whyNot << QStringLiteral("No News Database was opened");
    // Each sentence gets a final full stop and they are joined by spaces. For example, "The
    // database server cannot be reached" becomes "The database server cannot be reached." before
    // it reaches the host.
    for (QString& sentence : whyNot)
        if (!sentence.endsWith(QLatin1Char('.')))
            sentence += QLatin1Char('.');
    host_.NewsDatabaseNotOpened(whyNot.join(QLatin1Char(' ')));
}

// Ends a run that reached its last stage; with a display, the end is put off for 100 ms so the
// display can show its last state.
void NewsDatabaseOpener::finish(const RunPtr& run)
{
    if (run_ != run)
        return;
    const auto last = [this, run] {
        logLine(QStringLiteral("Finish OpenNewsDatabase DB:'") + run->name + QStringLiteral("'"), cvOutdent);
        notOpened(run);
        end(run);
    };
    if (!run->display) {
        last();
        return;
    }
    // The display stays up a moment before it goes.
    const quint64 step = ++run->step;
    QTimer::singleShot(100, answers_.get(), [this, run, step, last] {
        if (run_ != run || run->step != step)
            return;
        if (run->display)
            run->display->Finished();
        run->display.reset();
        last();
    });
}

// Safe for a run that is not current: run_ is cleared only if it is that run, and done is taken
// out, so a second call posts nothing.
void NewsDatabaseOpener::end(const RunPtr& run)
{
    if (run_ == run)
        run_.reset();
    run->whenCancelled = nullptr;
    if (run->display) {
        run->display->Finished();
        run->display.reset();
    }
    if (std::function<void()> done = std::exchange(run->done, {}))
        QTimer::singleShot(0, answers_.get(), [done] {
            try {
                done();
            } catch (...) {
                logLine(QStringLiteral("OpenNewsDatabase error ignored"));
            }
        });
}

// Starts or continues the wait. Without serverAnswers and with name "Evening" and reason "x", the
// text is "The News Database 'Evening' cannot be reached - x; it is tried again every 5 seconds";
// an empty name leaves out the quoted part.
void NewsDatabaseOpener::waitFor(const QString& name, const QString& reason, bool serverAnswers)
{
    const QString text =
        serverAnswers ? reason + QStringLiteral("; it is tried again every 5 seconds")
                      : QStringLiteral("The News Database ") +
                            (name.isEmpty() ? QString() : QLatin1Char('\'') + name + QStringLiteral("' ")) +
                            QStringLiteral("cannot be reached - ") + reason +
                            QStringLiteral("; it is tried again every 5 seconds");
    // Only the first text of a wait is logged at the normal level and printed to standard error;
    // texts of later tries go to the log at dbmMax.
    if (!waiting_) {
        logLine(text);
        // An unattended start has nobody looking at the window: the reason goes to standard error too.
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(programTitle()), qUtf8Printable(text));
        std::fflush(stderr);
    } else {
        logLine(text, cvNone, dbmMax);
    }
    waiting_ = true;
    // Counted on every call, so notOpened can tell a new wait from the continuation of an older
    // one.
    ++waits_;
    waitingForServer_ = !serverAnswers;
    waitedFor_ = name;
    waitReason_ = reason;
    host_.WaitingChanged(true);
    // The timer is not started while the program is stopping, so no retry follows.
    if (!host_.OpeningStopped())
        retryTimer_.start(kRetryIntervalMs);
}

// Runs on each timer shot. It returns without retrying when there is no wait, when the program is
// stopping, or while a knock is still out; a knock that is still out restarts the timer itself
// when it answers.
void NewsDatabaseOpener::Retry()
{
    try {
        if (!waiting_ || host_.OpeningStopped() || knocking_)
            return;
        // An opening under way, the host putting the retry off, or running housekeeping only
        // postpones the retry by one interval.
        if (run_ || host_.OpeningPutOff() || (ctx_.NewsDB && ctx_.NewsDB->HouseKeepingRunning_get())) {
            retryTimer_.start(kRetryIntervalMs);
            return;
        }
        // The server is asked on a thread of its own first: one that does not answer at all would hold
        // every step of the opening for the whole connect timeout.
        const QString connection =
            ctx_.PlaySysGeneral ? ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kSqlConnectionLocation)
                                : QString();
        // Database files have no server to knock on, so the retry counts as answered and goes
        // straight to Open.
        if (!onDatabaseServer(connection)) {
            retryKnocked(true);
            return;
        }
        knocking_ = true;
        knockStarted_.start();
        // The knock uses only the detached task's own stop flag, since no Run exists while a wait
        // is retried.
        startDetached<bool>(
            answers_.get(),
            [connection](const std::atomic<bool>& stop) {
                return DatabaseServer::ServerAnswers(connection, &stop);
            },
            [this](bool answers) {
                knocking_ = false;
                retryKnocked(answers);
            });
    } catch (...) {
        logLine(QStringLiteral("tmrOpenDatabase error ignored"));
    }
}

// Acts only while the wait still stands and the program is not stopping; an opening that began
// meanwhile postpones the retry.
void NewsDatabaseOpener::retryKnocked(bool answers)
{
    try {
        if (!waiting_ || host_.OpeningStopped())
            return;
        if (run_) {
            retryTimer_.start(kRetryIntervalMs);
            return;
        }
        if (!answers) {
            logLine(QStringLiteral("The News Database's server does not answer yet"), cvNone, dbmMax);
            // The next try comes an interval after this one began: the wait for a silent server is part
            // of the interval, not added to it.
            retryTimer_.start(int(std::max<qint64>(0, kRetryIntervalMs - knockStarted_.elapsed())));
            return;
        }
        // The retry opens the database it waited for, with prompting allowed, and the host hears
        // of a reopen only if a database is open when the run ends.
        Open(waitedFor_, true, [this] {
            if (ctx_.NewsDB && ctx_.NewsDB->IsOpen())
                host_.NewsDatabaseReopened();
        });
    } catch (...) {
        logLine(QStringLiteral("tmrOpenDatabase error ignored"));
    }
}

// Finishes a successful open: it records where the database was opened for a later reopen, ends
// any wait, opens a cart store that missed start-up, completes the database, writes this
// computer's settings, makes the templates folder and offers the templates once, clears this
// computer's temporary files, and tells the host.
void NewsDatabaseOpener::completeOpen(const QString& location, const QString& connection, const QString& name,
                                      NewsDatabaseOpeningDisplay* display)
{
    NewsDatabase& db = *ctx_.NewsDB;
    auto& fs = FileSystemServices::instance();
    auto& reg = RegistryServices::instance();
    // opened uses these values to reopen this database if a later change of database fails.
    openedLocation_ = location;
    openedConnection_ = connection;
    const bool waited = waiting_;
    if (waited) {
        waiting_ = false;
        retryTimer_.stop();
        host_.WaitingChanged(false);
        logLine(QStringLiteral("The News Database '") + name +
                QStringLiteral("' can be reached: it is open"));
    }
    // Only after a wait is the cart store opened here, and only if it is neither open nor already
    // opening; a failure is only logged.
    if (waited && ctx_.PlaySysAudio && !ctx_.PlaySysAudio->IsOpen() && !ctx_.PlaySysAudio->IsOpening()) {
        // A cart store on a server that did not answer at start-up is opened with the News
        // Database (one still opening is opened by its owner once its server answers).
        ctx_.PlaySysAudio->Open(connection,
                                ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kCartAudioLocation),
                                answers_.get(), [](bool opened, const QString& reason) {
                                    if (!opened)
                                        logLine(QStringLiteral("The cart store is not open - ") + reason);
                                });
    }
    if (display)
        display->Opened();
    db.CompleteOpen();
    const QString computer = SystemInformation::instance().ComputerName_get();
    NewsDatabaseSettings* settings = db.Settings_get();
    settings->Setting_let(QStringLiteral("Capture.ComputerName"), QString(), computer);
    settings->Setting_let(QStringLiteral("Audio.CaptureRangeStart"), QStringLiteral("0"),
                          QStringLiteral("0"));
    settings->Setting_let(QStringLiteral("Audio.CaptureRangeEnd"), QStringLiteral("0"), QStringLiteral("0"));
    const auto info = db.DatabaseInfo_get();
    // The templates folder sits beside the database's own location when its info is known,
    // otherwise beside the run's location.
    const QString dbTemplates =
        fs.GetFolder(info ? info->Location_get() : location) + QStringLiteral("/HTMLDocs");
    filemodes::makeSharedFolder(dbTemplates); // read by the station's other programs
    // The template offer and the clean-up ignore every failure.
    const QString programTemplates = folders::resourceFolder() + QStringLiteral("/HTMLDocs");
    // The copy is offered only when the database's folder holds no .htm or .html file, the
    // program's templates folder is not empty, and the machine flag is still 0; the flag is set to
    // -1 whatever the answer.
    if (!holdsHtmFiles(dbTemplates) && !QDir(programTemplates).entryList(QDir::Files).isEmpty() &&
        reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, kNewsKey, QStringLiteral("PromptedtoCopyHTMLTemplates"),
                             0) == 0) {
        if (MsgBox(QStringLiteral("Do you want the story templates (HTML files) copied into the News "
                                  "Database's folder (") +
                       dbTemplates + QStringLiteral(")?"),
                   vbYesNo | vbQuestion) == vbYes)
            fs.CopyFilesWithProgress(programTemplates + QStringLiteral("/*.*"), dbTemplates,
                                     QStringLiteral("Copying Story Templates"));
        reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, kNewsKey, QStringLiteral("PromptedtoCopyHTMLTemplates"),
                              -1);
    }
    // Temporary files are removed only for this computer's name, under the run's location rather
    // than the database's.
    News4Rules::deleteTemporaryFiles(location + QStringLiteral("/Temp"), computer);

    host_.NewsDatabaseOpened(info ? info->Title_get() : QString());
    // The database's own name is preferred over the name asked for when its info is available.
    reg.WriteRegistryString(HKEY_LOCAL_MACHINE, ctx_.ProfileKey(), QStringLiteral("Lastv4Database"),
                            info ? info->DatabaseName_get() : name);
}

// Builds the failure sentence shown and recorded for a result code, using OpenResultText for the
// cause.
QString NewsDatabaseOpener::openFailure(const QString& name, qint32 result)
{
    return QStringLiteral("The News Database '") + name + QStringLiteral("' could not be opened: ") +
           NewsDatabase::OpenResultText(result);
}

// The two results treated as passing, which opened turns into a retried wait rather than a
// failure.
bool NewsDatabaseOpener::openMayClear(qint32 result)
{
    return result == NewsDatabase::ndbUpgradeFailed || result == NewsDatabase::ndbHouseKeepingRunning;
}

} // namespace orvana
