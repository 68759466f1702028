#include "capture/opendatabase/NewsDatabaseOpener.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/DateTimeServices.h"
#include "base/core/FileModes.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "base/core/SystemInformation.h"
#include "base/core/WorkerWait.h"
#include "capture/context/News4_API.h"
#include "capture/opendatabase/SetAside.h"
#include "capture/opendatabase/TemporaryFiles.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

#include <cstdio>

using namespace cvGeneral;

namespace orvana {

namespace {

const QString kNewsKey = QStringLiteral("Software\\Corvane\\Orvana News v4");
// The database a try to reach the server logs on to: the one every server has, which the listing of
// the News Databases reads too.
const QString kKnockDatabase = QStringLiteral("postgres");

void logLine(const QString& text, LogIndent indent = cvNone, qint32 level = dbmNormal)
{
    WriteDebugLog(text, level, indent);
}

// True for a connection setting that names a database server (rather than database files).
bool onDatabaseServer(const QString& connectionSetting)
{
    return newsdb::ConnectionSetting::parse(connectionSetting).engine == newsdb::SqlEngine::PostgreSQL;
}

// Files of a folder whose names end in ".htm" or ".html" (as "*.htm" matches on the original system).
bool holdsHtmFiles(const QString& folder)
{
    return !QDir(folder)
                .entryList({QStringLiteral("*.htm"), QStringLiteral("*.html")}, QDir::Files)
                .isEmpty();
}

} // namespace

NewsDatabaseOpener::NewsDatabaseOpener(News4Context& context, NewsDatabaseOpenerHost& host)
    : ctx_(context), host_(host)
{
    retryTimer_.setObjectName(QStringLiteral("tmrOpenDatabase"));
    retryTimer_.setInterval(kRetryIntervalMs);
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, [this] { Retry(); });
}

NewsDatabaseOpener::~NewsDatabaseOpener()
{
    retryTimer_.stop();
}

bool NewsDatabaseOpener::Open(QString strDatabase, bool PromptForDB)
{
    logLine(QStringLiteral("Start OpenNewsDatabase Database:'") + strDatabase + QStringLiteral("', ") +
                (PromptForDB ? QStringLiteral("Prompt") : QStringLiteral("NoPrompt")),
            cvIndent);
    if (!ctx_.NewsDB || !ctx_.PlaySysGeneral) {
        logLine(QStringLiteral("Exit OpenNewsDatabase as not initialised"), cvOutdent);
        return false;
    }
    if (changing_) {
        // The chooser or a wait of a change runs the program's events: a second opening waits its turn.
        logLine(QStringLiteral("Exit OpenNewsDatabase as a change of News Database is under way"), cvOutdent);
        return false;
    }
    NewsDatabase& db = *ctx_.NewsDB;
    // Why no News Database is open when the opening ends without one, sentence by sentence.
    QStringList whyNot;
    // A try of a wait that ends without a database and without waiting again (nobody chose one, the
    // database turned out not to be a News Database) ends the wait: the window then says why.
    const quint64 waitsBefore = waits_;
    const auto notOpened = [&] {
        if (db.IsOpen() || host_.OpeningStopped())
            return;
        if (waiting_ && waits_ == waitsBefore) {
            waiting_ = false;
            retryTimer_.stop();
        }
        if (waiting_)
            return;
        if (whyNot.isEmpty())
            whyNot << QStringLiteral("No News Database was opened");
        for (QString& sentence : whyNot)
            if (!sentence.endsWith(QLatin1Char('.')))
                sentence += QLatin1Char('.');
        host_.NewsDatabaseNotOpened(whyNot.join(QLatin1Char(' ')));
    };
    const auto user = ctx_.CVDirectory ? ctx_.CVDirectory->CurrentUser_get() : nullptr;
    db.CurrentUser_set(user ? user->LoginName_get() : QString());

    // A change of News Database: the one open stays open, and its sources go on, until another has been
    // chosen and opened.
    const std::shared_ptr<DatabaseInfo> openInfo = db.IsOpen() ? db.DatabaseInfo_get() : nullptr;
    const bool changing = openInfo != nullptr;
    const QString previous = changing ? openInfo->DatabaseName_get() : QString();
    const QString previousTitle = changing ? openInfo->Title_get() : QString();
    changing_ = changing;
    const auto changeMark = qScopeGuard([this] { changing_ = false; });
    // The change ends with the open database kept; `why` is said in a box (empty: the person chose
    // nothing, or a box said why already).
    const auto keep = [&](const QString& why) {
        logLine(QStringLiteral("The News Database '") + previous + QStringLiteral("' stays open") +
                (why.isEmpty() ? QString() : QStringLiteral(" - ") + why));
        if (!why.isEmpty())
            MsgBox(why + QStringLiteral("\n\nThe News Database '") + previous +
                       QStringLiteral("' stays open."),
                   vbExclamation);
        host_.NewsDatabaseKept(previousTitle);
    };
    if (!changing) {
        db.CloseDatabase();
        host_.NewsDatabaseClosed();
    }

    const QString connection = ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kSqlConnectionLocation);
    const QString location = ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kNewsDataLocation);
    if (connection.isEmpty()) {
        MsgBox(QStringLiteral("Orvana News needs a connection for its News Database: 'sqlite' for the "
                              "embedded database or the address of a PostgreSQL server, set in 'Orvana File "
                              "Locations'\n\nPlease contact Corvane for more information"),
               vbCritical);
        logLine(QStringLiteral("Exit frmMain:OpenNewsDatabase - Jet/Access not supported"), cvOutdent,
                dbmMax);
        if (changing) {
            keep(QString());
            return false;
        }
        whyNot << QStringLiteral("No News Database connection is set");
        notOpened();
        return false;
    }

    logLine(QStringLiteral("Create Databases Object"));
    NewsDatabases databases;
    DatabaseServer& server = databases.DatabaseServer_get();
    auto& fs = FileSystemServices::instance();
    auto& reg = RegistryServices::instance();

    if (!strDatabase.isEmpty() && strDatabase.endsWith(QLatin1String(".mdb"), Qt::CaseInsensitive))
        strDatabase = fs.RemoveExtension(strDatabase);
    const QString remembered = strDatabase;
    // Every open of this opening waits for the server on a worker while the window runs, and ends when
    // a person cancels the wait or the program stops.
    const auto cancelled = std::make_shared<bool>(false);
    cancelled_ = cancelled;
    const newsdb::SqlConnection::OpenWaitScope openWait(
        [this, cancelled] { return !*cancelled && !host_.OpeningStopped(); });
    // The server was not waited for any more because a person cancelled: the opening ends without a
    // database, and so does a wait for the server from before (nothing is tried again).
    const auto endCancelled = [&] {
        logLine(QStringLiteral("The wait for the News Database's server is cancelled"));
        whyNot << QStringLiteral("The wait for the database server was cancelled");
        if (waiting_) {
            waiting_ = false;
            retryTimer_.stop();
        }
    };
    // The server does not answer: the opening waits for it, unless the wait was cancelled. A change
    // waits for nothing: the database that is open stays open.
    const auto waitForServer = [&](const QString& name, const QString& reason) {
        if (changing)
            keep(*cancelled ? QString() : QStringLiteral("The database server cannot be reached: ") + reason);
        else if (*cancelled)
            endCancelled();
        else
            waitFor(name, reason);
    };
    if (onDatabaseServer(connection)) {
        const QString where = newsdb::ConnectionSetting::parse(connection).server();
        host_.ShowConnecting(strDatabase, where, [cancelled] { *cancelled = true; });
        if (!serverAnswersNow(connection, strDatabase, !changing)) {
            if (changing)
                keep(*cancelled ? QString()
                                : QStringLiteral("The database server ") + where +
                                      QStringLiteral(" cannot be reached"));
            else if (*cancelled)
                endCancelled();
            else
                whyNot << QStringLiteral("The database server cannot be reached");
            logLine(QStringLiteral("Exit OpenNewsDatabase as the server cannot be reached"), cvOutdent);
            notOpened();
            return false;
        }
        if (!changing && db.IsOpen()) {
            // The program's events ran while the server was asked: another opening came first.
            logLine(QStringLiteral("Exit OpenNewsDatabase as another opening ran meanwhile"), cvOutdent);
            return false;
        }
    }
    if (!strDatabase.isEmpty()) {
        logLine(QStringLiteral("Check Database Exists"));
        bool found = server.FindDatabase(location, connection, strDatabase, true, 0) != nullptr;
        if (!found && !server.LastFindMissing() && onDatabaseServer(connection)) {
            // The server does not answer (restarting, stopped, the network down): nobody is asked,
            // the database is opened once the server is back.
            const QString reason = server.LastError();
            QString names;
            if (server.CountDatabases(20, location, connection, names, 2) < 0) {
                waitForServer(strDatabase, reason);
                logLine(QStringLiteral("Exit OpenNewsDatabase as the server cannot be reached"), cvOutdent);
                notOpened();
                return false;
            }
            found = server.FindDatabase(location, connection, strDatabase, true, 0) != nullptr; // back now
        }
        if (!found && !server.LastFindMissing()) {
            // There, but it cannot be opened (a read-only folder, no rights, a damaged file): say why;
            // nothing is offered that could not work in such a folder.
            logLine(QStringLiteral("Database cannot be opened - ") + server.LastError());
            MsgBox(QStringLiteral("The News Database '") + strDatabase +
                       QStringLiteral("' cannot be opened.\n\n") + server.LastError(),
                   vbCritical);
            whyNot << QStringLiteral("The News Database '") + strDatabase +
                          QStringLiteral("' cannot be opened: ") + server.LastError();
            if (!PromptForDB || !DatabaseServer::LocationProblem(location, connection).isEmpty()) {
                logLine(QStringLiteral("Exit OpenNewsDatabase as cannot be opened"), cvOutdent);
                if (changing)
                    keep(QString());
                notOpened();
                return false;
            }
            strDatabase.clear();
        } else if (server.LastFindMissing()) {
            logLine(QStringLiteral("Database is missing"));
            whyNot << QStringLiteral("The News Database '") + strDatabase + QStringLiteral("' is not there");
            if (PromptForDB) {
                strDatabase.clear();
            } else {
                logLine(QStringLiteral("Exit OpenNewsDatabase as cannot be found"), cvOutdent);
                if (changing)
                    keep(QString());
                notOpened();
                return false;
            }
        }
    }

    if (strDatabase.isEmpty()) {
        logLine(QStringLiteral("Get Number Databases in '") + location + QStringLiteral("'"));
        QString names;
        const qint32 count = server.CountDatabases(20, location, connection, names, 2);
        const QString locationProblem = DatabaseServer::LocationProblem(location, connection);
        if (count < 0) {
            logLine(QStringLiteral("The News Databases cannot be listed - ") + server.LastError());
            whyNot << QStringLiteral("The News Databases cannot be listed: ") + server.LastError();
        }
        if (count < 0 && onDatabaseServer(connection)) {
            waitForServer(QString(), server.LastError());
            logLine(QStringLiteral("Exit OpenNewsDatabase as the server cannot be reached"), cvOutdent);
            notOpened();
            return false;
        }
        if (count < 0 && changing) {
            keep(QStringLiteral("The News Databases cannot be listed: ") + server.LastError());
            logLine(QStringLiteral("Exit OpenNewsDatabase as the databases cannot be listed"), cvOutdent);
            return false;
        }
        if (count == 0 && !locationProblem.isEmpty()) {
            // No database can be made where nothing can be written: say why instead of offering one.
            logLine(QStringLiteral("No Databases, and none can be created - ") + locationProblem);
            MsgBox(QStringLiteral("No News Database can be opened or created.\n\n") + locationProblem,
                   vbCritical);
            whyNot << QStringLiteral("No News Database can be opened or created: ") + locationProblem;
        } else if (count == 0) {
            logLine(QStringLiteral("No Databases, prompt for auto-create"));
            if (MsgBox(QStringLiteral("Do you want a new News Database to be automatically created for you?"),
                       vbYesNo | vbQuestion) == vbYes) {
                logLine(QStringLiteral("Call to Validate new DB 'News4'"));
                if (createDatabase(server, location, connection, QStringLiteral("OrvanaNews4"), whyNot))
                    strDatabase = QStringLiteral("OrvanaNews4");
            } else {
                whyNot << QStringLiteral("No new News Database was created");
            }
        }
        if (strDatabase.isEmpty() && count > 1 && !somebodyAnswers()) {
            const QString reason =
                (remembered.isEmpty() ? QStringLiteral("No News Database is remembered")
                                      : QStringLiteral("The remembered News Database '") + remembered +
                                            QStringLiteral("' is not there")) +
                QStringLiteral(" and ") + QString::number(count) + QStringLiteral(" News Databases are (") +
                names.split(QLatin1Char('|'), Qt::SkipEmptyParts).join(QStringLiteral(", ")) +
                QStringLiteral("): nobody is there to choose one - start the program once with its window "
                               "and choose it");
            logLine(QStringLiteral("No database chosen - ") + reason);
            // A station that has a News Database open goes on with it.
            if (!changing)
                host_.NewsDatabaseNotChosen(reason);
        } else if (strDatabase.isEmpty() && count > 0) {
            logLine(QStringLiteral("Displaying Choose Database Dialog"));
            // The chooser starts on the database that is open (a change: Enter keeps it), else on the
            // user's last one.
            const QString suggestion = changing ? previous
                                                : reg.ReadRegistryString(HKEY_CURRENT_USER, ctx_.ProfileKey(),
                                                                         QStringLiteral("LastV4Database"));
            strDatabase = databases.ChooseDatabase(20, location, connection, true, nullptr, suggestion);
            if (strDatabase.isEmpty())
                whyNot << QStringLiteral("No News Database was chosen");
        }
        if (strDatabase.isEmpty()) {
            logLine(QStringLiteral("No database selected so jump to end of function"));
            if (changing)
                keep(QString());
        }
    }

    if (!strDatabase.isEmpty() && changing) {
        // The chosen database is opened once on a connection of its own (and brought up to date) before
        // the one that is open is closed: what does not open leaves the station as it was.
        logLine(QStringLiteral("Trying the chosen News Database '") + strDatabase +
                QStringLiteral("' before the open one is closed"));
        NewsDatabase trial;
        const qint32 tried = trial.OpenDatabase(location, connection, strDatabase, 16);
        trial.CloseDatabase();
        QString refusal;
        if (tried != 0)
            refusal = openFailure(strDatabase, tried);
        else
            refusal = host_.NewsDatabaseBusy();
        if (refusal.isEmpty()) {
            db.CloseDatabase();
            if (db.IsOpen())
                refusal = QStringLiteral("The News Database '") + previous +
                          QStringLiteral("' cannot be closed now");
        }
        if (!refusal.isEmpty()) {
            keep(refusal);
            logLine(QStringLiteral("Finish OpenNewsDatabase DB:'") + strDatabase + QStringLiteral("'"),
                    cvOutdent);
            return false;
        }
        host_.NewsDatabaseClosed();
    }

    if (!strDatabase.isEmpty()) {
        logLine(QStringLiteral("Loading Splash"));
        const std::unique_ptr<NewsDatabaseOpeningDisplay> display = host_.ShowOpening();

        logLine(QStringLiteral("Prevalidate database"));
        if (display) {
            display->Step(QStringLiteral("Validating the Database"));
            display->Step(QStringLiteral("Opening the Database"));
        }
        const qint32 result = db.OpenDatabase(location, connection, strDatabase, 16);
        if (result == 0) {
            completeOpen(location, connection, strDatabase, display.get());
        } else if (result == NewsDatabase::ndbConnectFailed && onDatabaseServer(connection) && !changing) {
            // The server went between finding the database and opening it.
            waitForServer(strDatabase, NewsDatabase::OpenResultText(result));
        } else if (!changing && !*cancelled && openMayClear(result)) {
            // A lock another station or an administrator holds, its housekeeping: tried again until it
            // opens, the window saying why meanwhile.
            logLine(QStringLiteral("Database not opened - ") + NewsDatabase::OpenResultText(result));
            waitFor(strDatabase, openFailure(strDatabase, result), true);
        } else {
            logLine(QStringLiteral("Database not opened - ") + NewsDatabase::OpenResultText(result));
            const QString failed = openFailure(strDatabase, result);
            whyNot << failed;
            if (changing) {
                // The one that was open before is opened again, from where it was opened.
                const QString againLocation = openedLocation_.isEmpty() ? location : openedLocation_;
                const QString againConnection = openedConnection_.isEmpty() ? connection : openedConnection_;
                logLine(QStringLiteral("Opening the News Database '") + previous + QStringLiteral("' again"));
                const qint32 again = db.OpenDatabase(againLocation, againConnection, previous, 16);
                if (again == 0) {
                    completeOpen(againLocation, againConnection, previous, display.get());
                    MsgBox(failed + QStringLiteral("\n\nThe News Database '") + previous +
                               QStringLiteral("' was opened again."),
                           vbExclamation);
                } else {
                    const QString lost = QStringLiteral("The News Database '") + previous +
                                         QStringLiteral("' could not be opened again: ") +
                                         NewsDatabase::OpenResultText(again);
                    logLine(lost);
                    whyNot << lost;
                    MsgBox(failed + QStringLiteral("\n\n") + lost, vbCritical);
                }
            }
        }
        // The display stays up a moment before it goes.
        DateTimeServices::instance().Wait(0.1);
        if (display)
            display->Finished();
    }
    logLine(QStringLiteral("Finish OpenNewsDatabase DB:'") + strDatabase + QStringLiteral("'"), cvOutdent);
    notOpened();
    return false;
}

void NewsDatabaseOpener::completeOpen(const QString& location, const QString& connection, const QString& name,
                                      NewsDatabaseOpeningDisplay* display)
{
    NewsDatabase& db = *ctx_.NewsDB;
    auto& fs = FileSystemServices::instance();
    auto& reg = RegistryServices::instance();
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
    if (waited && ctx_.PlaySysAudio && !ctx_.PlaySysAudio->IsOpen()) {
        // A cart store on a server that did not answer at start-up is opened with the News
        // Database.
        QString reason;
        if (!ctx_.PlaySysAudio->Open(
                connection, ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kCartAudioLocation), reason))
            logLine(QStringLiteral("The cart store is not open - ") + reason);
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
    const QString dbTemplates =
        fs.GetFolder(info ? info->Location_get() : location) + QStringLiteral("/HTMLDocs");
    filemodes::makeSharedFolder(dbTemplates); // read by the station's other programs
    // The template offer and the clean-up ignore every failure.
    const QString programTemplates = folders::resourceFolder() + QStringLiteral("/HTMLDocs");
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
    News4Rules::deleteTemporaryFiles(location + QStringLiteral("/Temp"), computer);

    host_.NewsDatabaseOpened(info ? info->Title_get() : QString());
    reg.WriteRegistryString(HKEY_LOCAL_MACHINE, ctx_.ProfileKey(), QStringLiteral("Lastv4Database"),
                            info ? info->DatabaseName_get() : name);
}

bool NewsDatabaseOpener::createDatabase(DatabaseServer& server, const QString& location,
                                        const QString& connection, const QString& name, QStringList& whyNot)
{
    const QString title = QStringLiteral("Orvana v4 News Database");
    qint16 status = -1;
    server.CreateDatabase(20, location, connection, name, title, true, status);
    if (status == DatabaseServer::csExists && !onDatabaseServer(connection) && somebodyAnswers()) {
        // A file of that name that is no News Database (a damaged one) is in the way: it is kept under
        // another name, never deleted, when the person agrees.
        const QString file = DatabaseServer::sqliteFile(location, name);
        const QString setAside = setAsideName(file, clock().now());
        if (MsgBox(QStringLiteral("A new News Database cannot be created: the file '") + file +
                       QStringLiteral("' is in the way and cannot be opened.\n\nDo you want that file set "
                                      "aside as '") +
                       QFileInfo(setAside).fileName() +
                       QStringLiteral("' (it is kept in the same folder, not deleted) and a new News "
                                      "Database created?"),
                   vbYesNo | vbQuestion | vbDefaultButton2) != vbYes) {
            logLine(QStringLiteral("Database not created - the file in the way was left as it is"));
            whyNot << QStringLiteral("No new News Database was created: the file '") + file +
                          QStringLiteral("' is in the way");
            return false;
        }
        QString reason;
        if (!setAsideFile(file, setAside, reason)) {
            logLine(QStringLiteral("Database not created - the file in the way cannot be set aside: ") +
                    reason);
            MsgBox(QStringLiteral("The file '") + file + QStringLiteral("' cannot be set aside.\n\n") +
                       reason,
                   vbCritical);
            whyNot << QStringLiteral("The file '") + file + QStringLiteral("' cannot be set aside: ") +
                          reason;
            return false;
        }
        logLine(QStringLiteral("The file in the way was set aside as '") + setAside + QStringLiteral("'"));
        server.CreateDatabase(20, location, connection, name, title, true, status);
    }
    if (status == 0)
        return true;
    logLine(QStringLiteral("Database not created - ") + server.LastError());
    MsgBox(QStringLiteral("The new News Database '") + name + QStringLiteral("' cannot be created.\n\n") +
               server.LastError(),
           vbCritical);
    whyNot << QStringLiteral("The new News Database '") + name + QStringLiteral("' cannot be created: ") +
                  server.LastError();
    return false;
}

QString NewsDatabaseOpener::openFailure(const QString& name, qint32 result)
{
    return QStringLiteral("The News Database '") + name + QStringLiteral("' could not be opened: ") +
           NewsDatabase::OpenResultText(result);
}

bool NewsDatabaseOpener::openMayClear(qint32 result)
{
    return result == NewsDatabase::ndbUpgradeFailed || result == NewsDatabase::ndbHouseKeepingRunning;
}

void NewsDatabaseOpener::waitFor(const QString& name, const QString& reason, bool serverAnswers)
{
    const QString text =
        serverAnswers ? reason + QStringLiteral("; it is tried again every 5 seconds")
                      : QStringLiteral("The News Database ") +
                            (name.isEmpty() ? QString() : QLatin1Char('\'') + name + QStringLiteral("' ")) +
                            QStringLiteral("cannot be reached - ") + reason +
                            QStringLiteral("; it is tried again every 5 seconds");
    if (!waiting_) {
        logLine(text);
        // An unattended start has nobody looking at the window: the reason goes to standard error too.
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(programTitle()), qUtf8Printable(text));
        std::fflush(stderr);
    } else {
        logLine(text, cvNone, dbmMax);
    }
    waiting_ = true;
    ++waits_;
    waitingForServer_ = !serverAnswers;
    waitedFor_ = name;
    waitReason_ = reason;
    host_.WaitingChanged(true);
    if (!host_.OpeningStopped())
        retryTimer_.start(kRetryIntervalMs);
}

bool NewsDatabaseOpener::serverAnswersNow(const QString& connection, const QString& name, bool mayWait)
{
    const auto setting = newsdb::ConnectionSetting::parse(connection);
    const std::shared_ptr<bool> cancelled = cancelled_;
    const bool answers =
        newsdb::SqlConnection::serverAnswersMeanwhile(setting, kKnockDatabase, [this, cancelled] {
            return !host_.OpeningStopped() && !(cancelled && *cancelled);
        });
    if (answers || (cancelled && *cancelled))
        return answers;
    if (host_.OpeningStopped() || !askingPeople()) {
        logLine(
            QStringLiteral("The opening of the News Database is stopped while its server did not answer"));
        return false;
    }
    if (!mayWait)
        return false;
    waitFor(name, QStringLiteral("the server ") + setting.server() +
                      QStringLiteral(" cannot be reached (it refuses the connection or does not answer)"));
    return false;
}

void NewsDatabaseOpener::Retry()
{
    try {
        if (!waiting_ || host_.OpeningStopped())
            return;
        // An opening inside a wait would stack its statements on the work that waits: it comes after.
        if (putOffInsideWait(&retryTimer_, "tmrOpenDatabase", [this] { Retry(); }))
            return;
        if (host_.OpeningPutOff() || (ctx_.NewsDB && ctx_.NewsDB->HouseKeepingRunning_get())) {
            retryTimer_.start(kRetryIntervalMs);
            return;
        }
        // The server is knocked at on a worker first: one that does not answer at all would hold the
        // program for the whole connect timeout of every step of the opening.
        const auto setting = newsdb::ConnectionSetting::parse(
            ctx_.PlaySysGeneral ? ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kSqlConnectionLocation)
                                : QString());
        if (setting.engine == newsdb::SqlEngine::PostgreSQL) {
            if (!serverKnock_.running()) {
                knockStarted_.start();
                serverKnock_.start(setting.host, setting.port, setting.user, kKnockDatabase,
                                   newsdb::kKnockTimeoutMs);
                retryTimer_.start(kKnockLookIntervalMs); // the answer is looked at soon
                return;
            }
            const newsdb::ServerKnock::Answer answer = serverKnock_.take();
            if (answer == newsdb::ServerKnock::Answer::Waiting) {
                retryTimer_.start(kKnockLookIntervalMs); // looked at again soon
                return;
            }
            retryTimer_.setInterval(kRetryIntervalMs);
            if (answer != newsdb::ServerKnock::Answer::Answers) {
                logLine(QStringLiteral("The News Database's server does not answer yet"), cvNone, dbmMax);
                // The next try comes an interval after this one began: the wait for a silent server is
                // part of the interval, not added to it.
                retryTimer_.start(int(std::max<qint64>(0, kRetryIntervalMs - knockStarted_.elapsed())));
                return;
            }
        }
        Open(waitedFor_, true);
        if (!ctx_.NewsDB || !ctx_.NewsDB->IsOpen())
            return; // waits again, or was given up (then the log said why)
        host_.NewsDatabaseReopened();
    } catch (...) {
        logLine(QStringLiteral("tmrOpenDatabase error ignored"));
    }
}

} // namespace orvana
