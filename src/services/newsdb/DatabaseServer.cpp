/*
 * Finds, lists and creates News Databases for a parsed connection setting, either as ".sqlite"
 * files in a folder or as databases on a PostgreSQL server reached through its maintenance
 * database. A database counts only when its Properties table carries the news marker (readInfo);
 * on a server the listing is first narrowed to databases whose comment equals that marker. Each
 * public call resets lastError_, and FindDatabase and CountDatabases also reset lastFindMissing_
 * and lastListingFailed_, so a caller can tell a missing database from one that cannot be reached
 * or read. Server connections follow the wait rules of WaitRules_set through openOnServer, and
 * NewsDatabases builds a listing and lets the user pick a name from it.
 */
#include "services/newsdb/DatabaseServer.h"

#include "base/common/DebugLog.h"
#include "base/core/FileModes.h"
#include "base/core/Folders.h"
#include "base/core/PromptService.h"
#include "services/newsdb/Schema.h"
#include "services/newsdb/ServerKnock.h"
#include "services/newsdb/SqlConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using cvGeneral::WriteDebugLog;
using namespace orvana::newsdb;

namespace orvana {

namespace {

// Used both to match files case-insensitively and to strip the suffix from a file name, so
// changing it changes which files are listed.
const QString kSqliteExtension = QStringLiteral(".sqlite");
// The server database opened when no News Database is involved: listing, pinging, creating and
// dropping one.
const QString kMaintenanceDatabase = QStringLiteral("postgres");

// Reads the name and title of an opened database; false when it is not a News Database.
bool readInfo(SqlConnection& connection, QString& name, QString& title)
{
    // Checking for the table first refuses a foreign file or database without running a query that
    // would fail.
    if (!connection.tableExists(QStringLiteral("Properties")))
        return false;
    const QHash<QString, QString> found = schema::properties(
        connection, {QStringLiteral("Marker"), QStringLiteral("DatabaseName"), QStringLiteral("Title")});
    // On false neither `name` nor `title` has been written.
    if (found.value(QStringLiteral("Marker")) != schema::kNewsMarker)
        return false;
    // The name stored inside wins; without one, the caller's name stays as the default.
    name = found.value(QStringLiteral("DatabaseName"), name);
    title = found.value(QStringLiteral("Title"));
    return true;
}

} // namespace

// Only later openOnServer calls see the new rules; connections already open keep what they were
// given.
void DatabaseServer::WaitRules_set(std::function<bool()> keepWaiting, int silenceLimitMs)
{
    keepWaiting_ = std::move(keepWaiting);
    silenceLimitMs_ = silenceLimitMs;
}

std::unique_ptr<SqlConnection> DatabaseServer::openOnServer(const ConnectionSetting& setting,
                                                            const QString& database)
{
    // With neither rule set, the open uses openPostgres's own defaults for its timeout and limits.
    if (!keepWaiting_ && silenceLimitMs_ <= 0)
        return SqlConnection::openPostgres(setting, database, lastError_);
    SessionLimits limits;
    limits.silenceLimitMs = silenceLimitMs_;
    // The keep-waiting test governs the open itself; setting it on the connection afterwards makes
    // its later statements give up too.
    auto connection = SqlConnection::openPostgres(
        setting, database, lastError_, SqlConnection::kOpenConnectTimeoutSeconds, keepWaiting_, &limits);
    if (connection && keepWaiting_)
        connection->setKeepWaiting(keepWaiting_);
    return connection;
}

std::optional<QStringList> DatabaseServer::serverNewsDatabases(const ConnectionSetting& setting)
{
    // lastError_ holds the reason from the failed open, and the listing is marked failed so
    // callers do not report the name as missing.
    auto connection = openOnServer(setting, kMaintenanceDatabase);
    if (!connection) {
        lastListingFailed_ = true;
        return std::nullopt;
    }
    // The comment read by shobj_description is the one CreateDatabase sets to the marker; template
    // databases are excluded and ORDER BY gives the sorted server-side names.
    SqlResult result =
        connection->exec(QStringLiteral("SELECT datname FROM pg_database WHERE NOT datistemplate "
                                        "AND shobj_description(oid, 'pg_database') = ? ORDER BY datname"),
                         {schema::kNewsMarker});
    if (!result.ok()) {
        lastError_ = result.error();
        lastListingFailed_ = true;
        return std::nullopt;
    }
    QStringList names;
    while (result.next())
        names << result.value(0).toString();
    return names;
}

bool DatabaseServer::ServerAnswers(const QString& connectionSetting, const std::atomic<bool>* cancel)
{
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    // Any setting that is not PostgreSQL answers false at once, without touching the network.
    if (setting.engine != SqlEngine::PostgreSQL)
        return false;
    return pingServer(setting.host, setting.port, setting.user, kMaintenanceDatabase, kKnockTimeoutMs,
                      cancel);
}

bool DatabaseServer::IsValidDatabaseName(const QString& name)
{
    return SqlConnection::isValidIdentifier(name);
}

// An empty result for a bad name or location makes the callers' isFile checks fail. Example:
// "News" with an existing "news.sqlite" gives ".../news.sqlite"; with no match it gives
// ".../News.sqlite".
QString DatabaseServer::sqliteFile(const QString& location, const QString& name)
{
    if (!IsValidDatabaseName(name) || location.isEmpty())
        return {};
    const QDir dir(location);
    // An existing file whose name differs only in letter case is the same database.
    const QStringList existing = dir.entryList({QStringLiteral("*") + kSqliteExtension}, QDir::Files);
    for (const QString& file : existing) {
        if (file.compare(name + kSqliteExtension, Qt::CaseInsensitive) == 0)
            return dir.filePath(file);
    }
    return dir.filePath(name + kSqliteExtension);
}

// Example: "/data/Sport.SQLITE" gives "Sport"; a name without the suffix is returned unchanged.
QString DatabaseServer::sqliteName(const QString& file)
{
    const QString fileName = QFileInfo(file).fileName();
    return fileName.endsWith(kSqliteExtension, Qt::CaseInsensitive)
               ? fileName.left(fileName.size() - kSqliteExtension.size())
               : fileName;
}

// Example: stored "SportNews", server "sportnews" gives "SportNews"; stored "Old", server
// "sportnews" gives "sportnews".
QString DatabaseServer::serverDatabaseName(const QString& storedName, const QString& serverName)
{
    return storedName.toLower() == serverName.toLower() ? storedName : serverName.toLower();
}

std::shared_ptr<DatabaseInfo> DatabaseServer::FindDatabase(const QString& location,
                                                           const QString& connectionSetting,
                                                           const QString& name, bool, qint16)
{
    // The last two parameters are ignored; all result flags are reset so a stale one never
    // survives a call.
    lastError_.clear();
    lastFindMissing_ = false;
    lastListingFailed_ = false;
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    if (!setting.isValid()) {
        lastError_ = setting.error;
        return nullptr;
    }
    // An invalid name is reported as missing, not as a database that cannot be opened.
    if (!IsValidDatabaseName(name)) {
        lastError_ = QStringLiteral("Not a valid News Database name: ") + name;
        lastFindMissing_ = true;
        return nullptr;
    }
    auto info = std::make_shared<DatabaseInfo>();
    QString displayName = name;
    QString title;
    if (setting.engine == SqlEngine::SQLite) {
        const QString file = sqliteFile(location, name);
        if (!QFileInfo(file).isFile()) {
            lastError_ = QStringLiteral("No such News Database: ") + name;
            lastFindMissing_ = true;
            return nullptr;
        }
        // Opened read-only so that finding a database never changes its file.
        auto connection = SqlConnection::openSqlite(file, SqlConnection::SqliteMode::ReadOnly, lastError_);
        if (!connection || !readInfo(*connection, displayName, title)) {
            // There, but not to be opened: say why, the folder's rights first (a database in a folder
            // that cannot be written cannot be read either: SQLite needs its shared-memory file).
            const QString problem = LocationProblem(location, connectionSetting);
            // The folder's problem is reported first, then a foreign file, then the open's own
            // reason kept in lastError_.
            if (!problem.isEmpty())
                lastError_ = QStringLiteral("The News Database file '") + file +
                             QStringLiteral("' cannot be opened: ") + problem;
            else if (connection)
                lastError_ = QStringLiteral("Not a News Database: ") + file;
            else
                lastError_ = QStringLiteral("The News Database file '") + file +
                             QStringLiteral("' cannot be opened: ") + lastError_;
            return nullptr;
        }
        // Location is the file itself, so its folder part is the News data folder.
        info->fileName_ = QFileInfo(file).absoluteFilePath();
        info->location_ = info->fileName_;
        // The file name replaces the name read from inside, while the title still comes from
        // inside.
        displayName = sqliteName(file);
    } else {
        const auto names = serverNewsDatabases(setting);
        // Server names are lower-case, hence the lower-cased lookup. A failed listing has already
        // left its reason in lastError_, so the name is then not marked missing.
        if (!names || !names->contains(name.toLower())) {
            if (lastError_.isEmpty()) {
                lastError_ = QStringLiteral("No such News Database: ") + name;
                lastFindMissing_ = true;
            }
            return nullptr;
        }
        auto connection = openOnServer(setting, name.toLower());
        if (!connection || !readInfo(*connection, displayName, title)) {
            if (lastError_.isEmpty())
                lastError_ = QStringLiteral("Not a News Database: ") + name;
            return nullptr;
        }
        info->server_ = setting.server();
        // Joins the location with the name as given, so the folder part is the News data location.
        info->location_ = QDir(location).filePath(name);
        displayName = serverDatabaseName(displayName, name);
    }
    info->name_ = displayName;
    info->title_ = title;
    return info;
}

QString DatabaseServer::LocationProblem(const QString& location, const QString& connectionSetting)
{
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    // Only an SQLite setting has a folder to check; anything else has no problem to report.
    if (!setting.isValid() || setting.engine != SqlEngine::SQLite)
        return {};
    const QFileInfo folder(location);
    if (location.isEmpty() || !folder.exists())
        return QStringLiteral("The News data folder '") + location + QStringLiteral("' does not exist");
    if (!folder.isDir())
        return QStringLiteral("The News data location '") + location + QStringLiteral("' is not a folder");
    // Creating or writing files in a folder needs both write and search rights on it.
    if (::access(QFile::encodeName(location).constData(), W_OK | X_OK) != 0) {
        // errno is copied at once, before building the message can change it.
        const int error = errno;
        return QStringLiteral("The News data folder '") + location + QStringLiteral("' cannot be written (") +
               QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
    }
    return {};
}

QStringList DatabaseServer::DatabaseNames(const QString& location, const QString& connectionSetting)
{
    QString names;
    // The reserved arguments are passed through unused. Zero and -1 both give an empty list, since
    // splitting an empty string would yield one empty name.
    if (CountDatabases(20, location, connectionSetting, names, 2) <= 0)
        return {};
    return names.split(QLatin1Char('|'));
}

qint32 DatabaseServer::CountDatabases(qint32, const QString& location, const QString& connectionSetting,
                                      QString& names, qint32)
{
    lastError_.clear();
    lastListingFailed_ = false;
    names.clear();
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    if (!setting.isValid()) {
        // On an invalid setting the reason goes to both lastError_ and `names`, as the header
        // promises for -1.
        lastError_ = names = setting.error;
        return -1;
    }
    QStringList found;
    if (setting.engine == SqlEngine::SQLite) {
        const QDir dir(location);
        if (location.isEmpty() || !dir.exists()) {
            lastError_ = names = QStringLiteral("The News data location does not exist: ") + location;
            lastListingFailed_ = true;
            return -1;
        }
        for (const QString& file :
             dir.entryList({QStringLiteral("*") + kSqliteExtension}, QDir::Files, QDir::Name)) {
            const QString name = file.left(file.size() - kSqliteExtension.size());
            if (!IsValidDatabaseName(name))
                continue;
            QString reason;
            auto connection =
                SqlConnection::openSqlite(dir.filePath(file), SqlConnection::SqliteMode::ReadOnly, reason);
            QString displayName = name;
            QString title;
            if (connection && readInfo(*connection, displayName, title))
                found << name;
        }
    } else {
        const auto list = serverNewsDatabases(setting);
        if (!list) {
            // serverNewsDatabases has already set lastError_ and lastListingFailed_.
            names = lastError_;
            return -1;
        }
        found = *list;
    }
    // Valid names hold only letters, digits and underscores, so "|" cannot occur inside one.
    names = found.join(QLatin1Char('|'));
    return qint32(found.size());
}

bool DatabaseServer::CreateDatabase(qint32, const QString& location, const QString& connectionSetting,
                                    const QString& name, const QString& title, bool, qint16& status)
{
    lastError_.clear();
    // Starting at csFailed makes every early return without a more specific status report a plain
    // failure.
    status = csFailed;
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    if (!setting.isValid()) {
        lastError_ = setting.error;
        return false;
    }
    if (!IsValidDatabaseName(name)) {
        status = csInvalidName;
        lastError_ = QStringLiteral("Not a valid News Database name: ") + name;
        return false;
    }
    WriteDebugLog(QStringLiteral("Creating News Database '") + name + QStringLiteral("'"),
                  cvGeneral::dbmNormal);
    if (setting.engine == SqlEngine::SQLite) {
        if (location.isEmpty() || !filemodes::makeSharedFolder(location)) {
            lastError_ = QStringLiteral("The News data location cannot be made: ") + location;
            return false;
        }
        const QString file = sqliteFile(location, name);
        // sqliteFile matches case-insensitively, so "News" is refused when "news.sqlite" exists;
        // nothing is touched then.
        if (QFileInfo::exists(file)) {
            status = csExists;
            lastError_ = QStringLiteral("A database of that name exists already: ") + file;
            return false;
        }
        bool made = false;
        {
            auto connection = SqlConnection::openSqlite(file, SqlConnection::SqliteMode::Create, lastError_);
            if (connection) {
                connection->useWriteAheadLog();
                made = schema::createNewsDatabase(*connection, name, title, lastError_);
            }
        }
        if (!made) {
            // Removes the file and its write-ahead-log companions so a failed creation leaves
            // nothing behind to be found later as a foreign or half-made database.
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(file + suffix);
            WriteDebugLog(QStringLiteral("Creating News Database failed: ") + lastError_,
                          cvGeneral::dbmNormal);
            return false;
        }
        status = csCreated;
        return true;
    }

    const QString serverName = name.toLower();
    auto maintenance = openOnServer(setting, kMaintenanceDatabase);
    // lastError_ holds the open's reason; status stays csFailed.
    if (!maintenance)
        return false;
    // Made when a person asks for it: the creation may wait for another program's and take its time.
    maintenance->allowLongStatements();
    // Programs that create at the same moment do it one after the other (the lock goes with the
    // maintenance connection): the second finds the database made.
    if (!maintenance->exec(QStringLiteral("SELECT pg_advisory_lock(?)"), {schema::kCreationLock}).ok()) {
        lastError_ = QStringLiteral("The News Database could not be made: the server refused its lock");
        return false;
    }
    // Checked while holding the lock, so of two programs creating at once the second sees
    // csExists.
    if (maintenance->scalar(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"), {serverName})
            .isValid()) {
        status = csExists;
        lastError_ = QStringLiteral("A database of that name exists already on the server: ") + serverName;
        return false;
    }
    // The name is checked above: letters, digits and underscores only.
    const QString quoted = SqlConnection::quoteIdentifier(serverName);
    SqlResult created = maintenance->exec(QStringLiteral("CREATE DATABASE ") + quoted +
                                          QStringLiteral(" TEMPLATE template0 ENCODING 'UTF8'"));
    if (!created.ok()) {
        lastError_ = created.error();
        return false;
    }
    // The marker comment is what serverNewsDatabases lists by; if it cannot be set, the database
    // is dropped below like any other failure.
    bool made = maintenance
                    ->exec(QStringLiteral("COMMENT ON DATABASE ") + quoted + QStringLiteral(" IS '") +
                           schema::kNewsMarker + QStringLiteral("'"))
                    .ok();
    if (made) {
        // The schema is written through a connection to the new database itself.
        auto connection = openOnServer(setting, serverName);
        if (connection)
            connection->allowLongStatements();
        made = connection && schema::createNewsDatabase(*connection, name, title, lastError_);
    }
    if (!made) {
        // Dropping after any failure past CREATE leaves no unmarked or half-made database on the
        // server.
        maintenance->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoted);
        WriteDebugLog(QStringLiteral("Creating News Database failed: ") + lastError_, cvGeneral::dbmNormal);
        return false;
    }
    status = csCreated;
    return true;
}

namespace {
NewsDatabases::Chooser& installedChooser()
{
    // One chooser for the whole process, made at first use; setChooser replaces it, and an empty
    // one brings back the input box.
    static NewsDatabases::Chooser chooser;
    return chooser;
}
} // namespace

void NewsDatabases::setChooser(Chooser chooser)
{
    installedChooser() = std::move(chooser);
}

QString NewsDatabases::ChooseDatabase(qint32, const QString& location, const QString& connectionSetting, bool,
                                      DatabaseServer* server, const QString& suggestedName)
{
    // When nobody is asked, no listing is made and no server is contacted; ChooseAmong then logs
    // and returns "".
    if (!askingPeople())
        return ChooseAmong({}, suggestedName); // nobody is asked: nothing is listed either
    // Without a server given, the object's own server and its wait rules are used.
    return ChooseAmong(ListForChoice(server ? *server : server_, location, connectionSetting), suggestedName);
}

NewsDatabases::Listing NewsDatabases::ListForChoice(DatabaseServer& server, const QString& location,
                                                    const QString& connectionSetting)
{
    Listing listing;
    listing.names = server.DatabaseNames(location, connectionSetting);
    for (const QString& name : std::as_const(listing.names)) {
        // A name FindDatabase cannot read stays in `names` but gets no entry in `databases`, so
        // the two lists may differ in length.
        if (DatabaseInfoPtr info = server.FindDatabase(location, connectionSetting, name))
            listing.databases.append(info);
    }
    return listing;
}

QString NewsDatabases::ChooseAmong(const Listing& listing, const QString& suggestedName)
{
    if (!askingPeople()) {
        // The program is being stopped: nobody is asked, no dialog opens.
        WriteDebugLog(QStringLiteral("Not asked while stopping: Choose News Database"), cvGeneral::dbmNormal);
        return {};
    }
    const QStringList& names = listing.names;
    if (names.isEmpty())
        return {};
    // The first name is the default; a case-insensitive match of the suggestion replaces it, e.g.
    // names "alpha" and "news" with suggestion "News" suggest "news".
    QString suggestion = names.first();
    for (const QString& name : names) {
        if (name.compare(suggestedName, Qt::CaseInsensitive) == 0)
            suggestion = name;
    }
    QString answer;
    if (installedChooser()) {
        // The chooser sees only readable databases; when none is readable nothing is asked, even
        // though names were listed.
        if (listing.databases.isEmpty())
            return {};
        answer = installedChooser()(listing.databases, suggestion);
    } else {
        const auto typed = prompts().inputBox(QStringLiteral("Choose the News Database to open:\n\n") +
                                                  names.join(QLatin1Char('\n')),
                                              QStringLiteral("Choose News Database"), suggestion);
        // An empty optional means the user cancelled the box.
        if (!typed)
            return {};
        answer = *typed;
    }
    // The answer is trimmed and matched case-insensitively, and the listed spelling is returned:
    // typed " NEWS " gives "news"; anything unlisted gives "".
    for (const QString& name : names) {
        if (name.compare(answer.trimmed(), Qt::CaseInsensitive) == 0)
            return name;
    }
    return {};
}

} // namespace orvana
