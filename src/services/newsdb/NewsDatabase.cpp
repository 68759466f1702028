#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/StoryStatements.h"

#include "base/common/AddressLogin.h"
#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/SystemInformation.h"
#include "base/core/WorkerWait.h"
#include "services/newsdb/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <cstdlib>

using cvGeneral::WriteDebugLog;
using namespace orvana::newsdb;

namespace orvana {

namespace {

std::function<bool(NewsDatabase&)>& settingsDialog()
{
    static std::function<bool(NewsDatabase&)> dialog;
    return dialog;
}

// How one column of "Stories" is read from and written to a story object.
struct StoryColumn
{
    const char* name;
    std::function<QVariant(const NewsStory&)> get;
    std::function<void(NewsStory&, const QVariant&)> set;
};

#define TEXT_COLUMN(Name)                                                                                    \
    StoryColumn                                                                                              \
    {                                                                                                        \
#Name, [](const NewsStory&                                                                           \
                      s) { return QVariant(s.Name##_get()); }, [](NewsStory & s,                             \
                                                                  const QVariant&                            \
                                                                      v) { s.Name##_let(v.toString()); }     \
    }
#define DATE_COLUMN(Name)                                                                                    \
    StoryColumn                                                                                              \
    {                                                                                                        \
#Name, [](const NewsStory&                                                                           \
                      s) { return dateValue(s.Name##_get()); }, [](NewsStory & s,                            \
                                                                   const QVariant&                           \
                                                                       v) { s.Name##_let(readDate(v)); }     \
    }
#define INT_COLUMN(Name, Type)                                                                                \
    StoryColumn                                                                                               \
    {                                                                                                         \
#Name,                                                                                                \
            [](const NewsStory&                                                                               \
                   s) { return QVariant(qint32(s.Name##_get())); },                                           \
                                                                 [](NewsStory & s,                            \
                                                                    const QVariant&                           \
                                                                        v) { s.Name##_let(Type(v.toInt())); } \
    }

const std::vector<StoryColumn>& storyColumns()
{
    static const std::vector<StoryColumn> columns = {
        INT_COLUMN(SourceReference, qint32),
        DATE_COLUMN(Created),
        DATE_COLUMN(StartDate),
        DATE_COLUMN(EndDate),
        DATE_COLUMN(KillDate),
        INT_COLUMN(Category, qint16),
        INT_COLUMN(Priority, qint16),
        INT_COLUMN(StoryType, qint32),
        INT_COLUMN(Flags, qint32),
        TEXT_COLUMN(Title),
        TEXT_COLUMN(Author),
        TEXT_COLUMN(Body),
        TEXT_COLUMN(WebBody),
        TEXT_COLUMN(BodyShort),
        TEXT_COLUMN(WebTitle),
        TEXT_COLUMN(WebSubTitle),
        TEXT_COLUMN(WebBodyShort),
        TEXT_COLUMN(DABBody),
        TEXT_COLUMN(Notes),
        TEXT_COLUMN(Guid),
        TEXT_COLUMN(Cut),
        TEXT_COLUMN(OutCue),
        TEXT_COLUMN(OriginalAudioFile),
        TEXT_COLUMN(ExternalReference),
        TEXT_COLUMN(Hyperlink),
        StoryColumn{"HasHighlightWords",
                    [](const NewsStory& s) { return QVariant(s.HasHighlightWords_get() ? 1 : 0); },
                    [](NewsStory& s, const QVariant& v) { s.HasHighlightWords_let(v.toInt() != 0); }},
        StoryColumn{"FromFeed", [](const NewsStory& s) { return QVariant(s.FromFeed_get() ? 1 : 0); },
                    [](NewsStory& s, const QVariant& v) { s.FromFeed_let(v.toInt() != 0); }},
    };
    return columns;
}

#undef TEXT_COLUMN
#undef DATE_COLUMN
#undef INT_COLUMN

QString computerName()
{
    return SystemInformation::instance().ComputerName_get();
}

QString quoted(const char* name)
{
    return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"');
}

// The history entry and the event line.
const QString kInsertHistorySql = QStringLiteral(
    "INSERT INTO \"StoryHistory\" (\"Code\", \"StoryReference\", \"Time\", \"LoginName\", \"Text\") "
    "VALUES (?, ?, ?, ?, ?)");
const QString kInsertEventSql = QStringLiteral(
    "INSERT INTO \"EventLog\" (\"Time\", \"ComputerName\", \"LoginName\", \"Text\") VALUES (?, ?, ?, ?)");

// The reasons a text is judged corrupted, in the order found.
void judgeText(const QString& what, const QString& text, QStringList& reasons)
{
    bool replacement = false;
    bool control = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0xFFFD)
            replacement = true;
        else if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f') || u == 0x7F)
            control = true;
    }
    if (replacement)
        reasons << what + QStringLiteral(" contains characters that could not be decoded");
    if (control)
        reasons << what + QStringLiteral(" contains control characters");
}

} // namespace

NewsDatabase::NewsDatabase(QObject* parent) : QObject(parent), settings_(this) {}

NewsDatabase::~NewsDatabase()
{
    // The queue's thread hands outcomes to this object: it ends first.
    endFiling();
}

QString NewsDatabase::OpenResultText(qint32 result)
{
    switch (result) {
    case ndbOK:
        return QStringLiteral("The News Database is open");
    case ndbNoConnectionSetting:
        return QStringLiteral("No valid SQL connection is configured");
    case ndbInvalidName:
        return QStringLiteral("The News Database name is not valid");
    case ndbNotFound:
        return QStringLiteral("The News Database could not be found");
    case ndbConnectFailed:
        return QStringLiteral("The News Database could not be reached");
    case ndbNotNewsDatabase:
        return QStringLiteral("The database is not a News Database");
    case ndbTooNew:
        return QStringLiteral("The News Database was made by a newer program");
    case ndbUpgradeFailed:
        return QStringLiteral("The News Database could not be brought up to date");
    case ndbHouseKeepingRunning:
        return QStringLiteral("The News Database is busy with its house keeping");
    default:
        return QStringLiteral("Unknown result ") + QString::number(result);
    }
}

qint32 NewsDatabase::OpenDatabase(const QString& location, const QString& connectionSetting,
                                  const QString& name, qint32)
{
    WriteDebugLog(QStringLiteral("Start NewsDatabase:OpenDatabase '") + name + QStringLiteral("'"),
                  cvGeneral::dbmNormal, cvGeneral::cvIndent);
    auto finish = [&](qint32 result) {
        WriteDebugLog(QStringLiteral("Finish NewsDatabase:OpenDatabase - ") + OpenResultText(result),
                      cvGeneral::dbmNormal, cvGeneral::cvOutdent);
        return result;
    };
    if (houseKeepingRunning_)
        return finish(ndbHouseKeepingRunning);
    CloseDatabase();
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    if (!setting.isValid())
        return finish(ndbNoConnectionSetting);
    if (!DatabaseServer::IsValidDatabaseName(name))
        return finish(ndbInvalidName);

    DatabaseServer server;
    QString reason;
    auto info = std::make_shared<DatabaseInfo>();
    std::unique_ptr<SqlConnection> connection;
    ConnectionRecipe recipe;
    if (setting.engine == SqlEngine::SQLite) {
        const QString file = DatabaseServer::sqliteFile(location, name);
        if (!QFileInfo(file).isFile())
            return finish(ndbNotFound);
        connection = SqlConnection::openSqlite(file, SqlConnection::SqliteMode::ReadWrite, reason);
        info->fileName_ = QFileInfo(file).absoluteFilePath();
        info->location_ = info->fileName_;
        recipe.engine = SqlEngine::SQLite;
        recipe.sqliteFile = info->fileName_;
    } else {
        connection = SqlConnection::openPostgres(setting, name.toLower(), reason);
        if (!connection) {
            // Tell a missing database from a server that cannot be reached.
            QString names;
            const qint32 count = server.CountDatabases(20, location, connectionSetting, names, 2);
            return finish(count >= 0 ? ndbNotFound : ndbConnectFailed);
        }
        info->server_ = setting.server();
        recipe.engine = SqlEngine::PostgreSQL;
        recipe.setting = setting;
        recipe.database = name.toLower();
        info->location_ = QDir(location).filePath(name);
    }
    if (!connection)
        return finish(ndbConnectFailed);

    // An upgrade's steps run on a worker with a connection of their own: they may wait for the tables.
    switch (schema::openNewsDatabase(*connection, reason,
                                     schema::upgraderOnWorker(recipe, &schema::openNewsDatabase))) {
    case schema::UpgradeResult::Ok:
        break;
    case schema::UpgradeResult::NotThisKind:
        return finish(ndbNotNewsDatabase);
    case schema::UpgradeResult::TooNew:
        return finish(ndbTooNew);
    case schema::UpgradeResult::Failed:
        WriteDebugLog(reason, cvGeneral::dbmNormal);
        return finish(ndbUpgradeFailed);
    }
    connection->useWriteAheadLog();
    const QString storedName = schema::property(*connection, QStringLiteral("DatabaseName"), name);
    info->name_ = info->fileName_.isEmpty() ? DatabaseServer::serverDatabaseName(storedName, name)
                                            : DatabaseServer::sqliteName(info->fileName_);
    info->title_ = schema::property(*connection, QStringLiteral("Title"));
    connection_ = std::move(connection);
    // Queued: a handler may close this database, which must not happen inside a statement.
    connection_->setStateObserver([this](bool connected, const QString& why) {
        QMetaObject::invokeMethod(
            this, [this, connected, why] { emit ConnectionStateChanged(connected, why); },
            Qt::QueuedConnection);
    });
    info_ = info;
    recipe_ = recipe;
    return finish(ndbOK);
}

bool NewsDatabase::CompleteOpen()
{
    if (!IsOpen())
        return false;
    return RefreshCategories();
}

void NewsDatabase::CloseDatabase()
{
    if (houseKeepingRunning_) {
        WriteDebugLog(QStringLiteral("NewsDatabase:CloseDatabase refused while house keeping runs"),
                      cvGeneral::dbmNormal);
        return;
    }
    if (!connection_)
        return;
    // Stories still waiting for their turn stay where they came from (their outcome says so).
    endFiling();
    connection_.reset();
    settings_.forgetKept();
    info_.reset();
    recipe_ = ConnectionRecipe();
    storyCategories_.reset();
    audioCategories_.reset();
    bulletinCategories_.reset();
    priorities_.reset();
    icons_.clear();
}

bool NewsDatabase::IsOpen() const
{
    return connection_ && connection_->isOpen();
}

bool NewsDatabase::CheckConnection()
{
    return IsOpen() && connection_->ensureConnected();
}

SqlConnection* NewsDatabase::Connection_get() const
{
    return IsOpen() ? connection_.get() : nullptr;
}

bool NewsDatabase::IsSqlServer_get() const
{
    return IsOpen() && connection_->engine() == SqlEngine::PostgreSQL;
}

bool NewsDatabase::LogEvent(const QString& text, bool& ok)
{
    ok = IsOpen() &&
         connection_->exec(kInsertEventSql, {orvana::clock().now(), computerName(), currentUser_, text}).ok();
    return ok;
}

bool NewsDatabase::LogEvent(const QString& text)
{
    bool ok = false;
    return LogEvent(text, ok);
}

namespace {

// Expired stories are removed this many at a time, each batch with its history, carts and attachments
// in one transaction; old log lines this many at a time. A statement stays short however much is due,
// so that a lock it takes is held briefly and a stop is heard between two of them.
constexpr int kStoryBatch = 500;
constexpr int kLogBatch = 5000;

const QString kExpiredStories = QStringLiteral(
    "SELECT \"Reference\" FROM \"Stories\" WHERE \"Category\" = ? AND \"KillDate\" IS NOT NULL AND "
    "\"KillDate\" < ? AND \"Reference\" <= ?");

// Removes the expired stories of one category, batch by batch, each read and each removal a step of its
// own.
bool removeExpiredStoriesOf(const OnSession& onSession, const WorkCancel& cancel, qint16 category,
                            const QDateTime& now)
{
    for (;;) {
        if (cancel.cancelled())
            return false;
        // The batch: the oldest expired stories of the category up to the last reference read.
        qint64 last = 0;
        int found = 0;
        const bool read = onSession([&](SqlConnection& connection, StepFailure& failure) {
            SqlResult rows = connection.exec(
                QStringLiteral(
                    "SELECT \"Reference\" FROM \"Stories\" WHERE \"Category\" = ? AND "
                    "\"KillDate\" IS NOT NULL AND \"KillDate\" < ? ORDER BY \"Reference\" LIMIT %1")
                    .arg(kStoryBatch),
                {category, now});
            if (!passed(rows, failure))
                return false;
            found = 0;
            while (rows.next()) {
                last = rows.value(0).toLongLong();
                ++found;
            }
            return true;
        });
        if (!read)
            return false;
        if (found == 0)
            return true;
        const QVariantList values{category, now, last};
        const bool removed = onSession([&](SqlConnection& connection, StepFailure& failure) {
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
            return passed(connection.exec(QStringLiteral("DELETE FROM \"Stories\" WHERE \"Reference\" IN (") +
                                              kExpiredStories + QStringLiteral(")"),
                                          values),
                          failure) &&
                   passed(transaction.commit(), transaction, failure);
        });
        if (!removed)
            return false;
        if (found < kStoryBatch)
            return true;
    }
}

// Removes the lines of a log written before `limit`, batch by batch, each batch a step of its own.
bool removeOldLines(const OnSession& onSession, const char* table, const QDateTime& limit)
{
    const QString sql = QStringLiteral("DELETE FROM \"%1\" WHERE \"Reference\" IN (SELECT \"Reference\" FROM "
                                       "\"%1\" WHERE \"Time\" < ? LIMIT %2)")
                            .arg(QLatin1String(table))
                            .arg(kLogBatch);
    for (;;) {
        int removed = 0;
        if (!onSession([&](SqlConnection& connection, StepFailure& failure) {
                SqlResult result = connection.exec(sql, {limit});
                removed = result.numRowsAffected();
                return passed(result, failure);
            }))
            return false;
        if (removed < kLogBatch)
            return true;
    }
}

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
        if (!passed(connection.exec(QStringLiteral("ANALYZE ") + quoted(table)), failure))
            return false;
    }
    return passed(transaction.commit(), transaction, failure);
}

} // namespace

bool NewsDatabase::runOnFilingSession(const QString& what, const std::function<bool(const OnSession&)>& work)
{
    // The filing queue's session, between its batches: long work opens no session of its own, and the
    // stories go on being filed between its steps. Held here: the database may be closed while it runs.
    FilingQueue_get();
    const std::shared_ptr<FilingQueue> queue = filing_;
    if (!queue)
        return false;
    bool ok = false;
    QString reason;
    // Each try is one turn of the session; the pauses between tries are this worker's, so stories are
    // filed meanwhile. A queue that stopped (the database closes) ends the work.
    const OnSession onSession = [&](const SessionStep& step) {
        return retryWhileBusy(houseKeepingCancel_, [&](StepFailure& failure, bool& connected) {
            bool done = false;
            const auto turn = [&](SqlConnection& connection) {
                done = step(connection, failure);
                connected = connection.isConnected();
                return true;
            };
            if (!queue->runChore(turn, houseKeepingCancel_, reason))
                houseKeepingCancel_.cancel();
            return done;
        });
    };
    const bool ended = runOnWorker([&] { ok = work(onSession) && !houseKeepingCancel_.cancelled(); },
                                   [this] { houseKeepingCancel_.cancel(); });
    if (ended && ok)
        return true;
    if (reason.isEmpty())
        reason = !ended || houseKeepingCancel_.cancelled()
                     ? QStringLiteral("The work was stopped")
                     : QStringLiteral("The work on the database failed");
    WriteDebugLog(what + QStringLiteral(" - ") + reason, cvGeneral::dbmNormal);
    return false;
}

bool NewsDatabase::IndexLogs()
{
    // Not beside a housekeeping run, nor twice at once (the wait below lets a later tick run).
    if (!IsOpen() || houseKeepingRunning_ || indexingLogs_)
        return false;
    indexingLogs_ = true;
    const auto clear = qScopeGuard([this] { indexingLogs_ = false; });
    houseKeepingCancel_.reset();
    return runOnFilingSession(QStringLiteral("NewsDatabase:IndexLogs failed"),
                              [this](const OnSession& onSession) {
                                  return onSession([](SqlConnection& connection, StepFailure& failure) {
                                      return analyseLogs(connection, failure);
                                  });
                              });
}

bool NewsDatabase::PerformHousekeeping()
{
    if (!IsOpen())
        return false;
    if (houseKeepingRunning_) {
        WriteDebugLog(QStringLiteral("NewsDatabase:PerformHousekeeping refused - already running"),
                      cvGeneral::dbmNormal);
        return false;
    }
    houseKeepingRunning_ = true;
    const auto clear = qScopeGuard([this] { houseKeepingRunning_ = false; });
    houseKeepingCancel_.reset();

    WriteDebugLog(QStringLiteral("Start NewsDatabase:PerformHousekeeping"), cvGeneral::dbmNormal,
                  cvGeneral::cvIndent);
    emit HouseKeepingStarted();
    // What the run needs from this thread is read before it starts.
    const QDateTime now = orvana::clock().now();
    const qint32 days = settings_.HousekeepingLogDays_get();
    const QVariantList finishedLine{now, computerName(), currentUser_,
                                    QStringLiteral("House keeping finished")};
    // The events reach this thread in the order raised, while it waits for the run.
    const auto categoryStarted = [this](qint16 category) {
        const QString action = QStringLiteral("Removing expired stories");
        if (QThread::currentThread() == thread())
            emit HouseKeepingCategory(1, category, action);
        else
            QMetaObject::invokeMethod(
                this, [this, category, action] { emit HouseKeepingCategory(1, category, action); },
                Qt::QueuedConnection);
    };
    const bool ok =
        IsOpen() &&
        runOnFilingSession(
            QStringLiteral("NewsDatabase:PerformHousekeeping"), [&](const OnSession& onSession) {
                const WorkCancel& cancel = houseKeepingCancel_;
                QList<qint16> categories;
                const bool listed = onSession([&](SqlConnection& connection, StepFailure& failure) {
                    SqlResult rows = connection.exec(
                        QStringLiteral(
                            "SELECT \"Category\" FROM \"Stories\" WHERE \"KillDate\" IS NOT "
                            "NULL AND \"KillDate\" < ? GROUP BY \"Category\" ORDER BY \"Category\""),
                        {now});
                    categories.clear();
                    while (rows.ok() && rows.next())
                        categories << qint16(rows.value(0).toInt());
                    return passed(rows, failure);
                });
                if (!listed)
                    return false;
                bool done = true;
                for (const qint16 category : std::as_const(categories)) {
                    categoryStarted(category);
                    done = removeExpiredStoriesOf(onSession, cancel, category, now) && done;
                    if (cancel.cancelled())
                        return false;
                }
                if (done && days > 0) {
                    const QDateTime limit = now.addDays(-days);
                    done = removeOldLines(onSession, "EventLog", limit) &&
                           removeOldLines(onSession, "StoryHistory", limit);
                }
                if (done)
                    onSession([&](SqlConnection& connection, StepFailure&) {
                        connection.exec(kInsertEventSql, finishedLine); // tried once
                        return true;
                    });
                return done;
            });
    emit HouseKeepingFinished();
    WriteDebugLog(QStringLiteral("Finish NewsDatabase:PerformHousekeeping - ") +
                      (ok ? QStringLiteral("OK") : QStringLiteral("failed")),
                  cvGeneral::dbmNormal, cvGeneral::cvOutdent);
    return ok;
}

NewsLookupListPtr NewsDatabase::loadList(const QString& table, const QString& rootName)
{
    SqlResult rows = connection_->exec(
        QStringLiteral(
            "SELECT \"ItemNumber\", \"Description\", \"SortKey\", \"ParentItemNumber\", \"EndHours\", "
            "\"KillHours\", \"AverageDuration\", \"BackColour\", \"ForeColour\", \"UserLong\", "
            "\"UserString\", \"IconReference\" FROM ") +
        SqlConnection::quoteIdentifier(table) + QStringLiteral(" ORDER BY \"SortKey\", \"ItemNumber\""));
    if (!rows.ok())
        return nullptr;
    auto root = NewsLookupList::create();
    root->Description_let(rootName);
    QHash<qint32, std::vector<NewsLookupListPtr>> byParent;
    while (rows.next()) {
        auto node = NewsLookupList::create();
        node->ItemNumber_let(qint16(rows.value(0).toInt()));
        node->Description_let(rows.value(1).toString());
        node->SortKey_let(qint16(rows.value(2).toInt()));
        node->ParentItemNumber_let(qint16(rows.value(3).toInt()));
        node->EndHours_let(rows.value(4).toInt());
        node->KillHours_let(rows.value(5).toInt());
        node->AverageDuration_let(rows.value(6).toFloat());
        node->BackColour_let(rows.value(7).toInt());
        node->ForeColour_let(rows.value(8).toInt());
        node->UserLong_let(rows.value(9).toInt());
        node->UserString_let(rows.value(10).toString());
        node->IconReference_let(rows.value(11).toString());
        if (node->ItemNumber_get() == 0) {
            // The root's own row, when a table carries one, names the tree.
            root->Description_let(node->Description_get());
            continue;
        }
        byParent[node->ParentItemNumber_get()].push_back(node);
    }
    // Hang the rows under their parents level by level from the root; rows whose parent is not in the
    // tree (and rows in a loop) stay out.
    std::vector<NewsLookupListPtr> level{root};
    while (!level.empty()) {
        std::vector<NewsLookupListPtr> next;
        for (const auto& parent : level) {
            for (auto child : byParent.take(parent->ItemNumber_get())) {
                if (parent->AddChild(child))
                    next.push_back(child);
            }
        }
        level = std::move(next);
    }
    return root;
}

bool NewsDatabase::loadIcons()
{
    icons_.clear();
    SqlResult rows = connection_->exec(
        QStringLiteral("SELECT \"IconKey\", \"Picture\" FROM \"Icons\" ORDER BY \"SortKey\", \"IconKey\""));
    while (rows.next())
        icons_.push_back(std::make_shared<NewsIcon>(rows.value(0).toString(), rows.value(1).toByteArray()));
    return rows.ok();
}

bool NewsDatabase::RefreshCategories()
{
    if (!IsOpen())
        return false;
    storyCategories_ = loadList(QStringLiteral("StoryCategories"), QStringLiteral("Story Categories"));
    audioCategories_ = loadList(QStringLiteral("AudioCategories"), QStringLiteral("Audio Categories"));
    bulletinCategories_ =
        loadList(QStringLiteral("BulletinCategories"), QStringLiteral("Bulletin Categories"));
    priorities_ = loadList(QStringLiteral("Priorities"), QStringLiteral("Priorities"));
    const bool iconsOk = loadIcons();
    return storyCategories_ && audioCategories_ && bulletinCategories_ && priorities_ && iconsOk;
}

std::shared_ptr<NewsIcon> NewsDatabase::Icon(qint32 index) const
{
    if (index < 1 || index > IconCount_get())
        return nullptr;
    return icons_[size_t(index - 1)];
}

bool NewsDatabase::ShowSettingsDialog()
{
    if (!IsOpen() || !settingsDialog())
        return false;
    return settingsDialog()(*this);
}

void NewsDatabase::setSettingsDialog(std::function<bool(NewsDatabase&)> dialog)
{
    settingsDialog() = std::move(dialog);
}

NewsStoryPtr NewsDatabase::NewStory()
{
    return std::make_shared<NewsStory>();
}

QString NewsDatabase::JudgeCorruption(const QString& title, const QString& body)
{
    QStringList reasons;
    judgeText(QStringLiteral("Title"), title, reasons);
    judgeText(QStringLiteral("Body"), body, reasons);
    return reasons.join(QStringLiteral("; "));
}

namespace {

// The statements of a story save, written once: the story's columns, then its corruption reason and
// the time of the save.
QStringList savedColumnNames()
{
    QStringList names;
    for (const StoryColumn& column : storyColumns())
        names << quoted(column.name);
    names << QStringLiteral("\"CorruptionReason\"") << QStringLiteral("\"LastModified\"");
    return names;
}

const QString& insertStorySql()
{
    static const QString sql = [] {
        const QStringList names = savedColumnNames();
        QStringList marks;
        for (qsizetype i = 0; i < names.size(); ++i)
            marks << QStringLiteral("?");
        return QStringLiteral("INSERT INTO \"Stories\" (") + names.join(QStringLiteral(", ")) +
               QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
    }();
    return sql;
}

// The words of the first failure of the captured-story save in hand on this thread (see
// SaveCapturedStory): a save sets it for its length, so that a save run inside its waits keeps its own.
thread_local QString* tSaveError = nullptr;

// True when the statement ran; else its fault becomes the fault of the work it belongs to, unless an
// earlier statement of that work failed first.
bool ran(const SqlResult& result, SqlFault& fault)
{
    if (!result.ok() && fault == SqlFault::None) {
        fault = result.fault();
        if (tSaveError)
            *tSaveError = result.error();
    }
    return result.ok();
}

// The same for a transaction's BEGIN or COMMIT.
bool ran(bool done, const SqlTransaction& transaction, SqlFault& fault)
{
    if (!done && fault == SqlFault::None) {
        fault = transaction.fault();
        if (tSaveError)
            *tSaveError = QStringLiteral("the transaction could not be begun or committed");
    }
    return done;
}

const QString& updateStorySql()
{
    static const QString sql = [] {
        QStringList sets;
        for (const QString& name : savedColumnNames())
            sets << name + QStringLiteral(" = ?");
        return QStringLiteral("UPDATE \"Stories\" SET ") + sets.join(QStringLiteral(", ")) +
               QStringLiteral(" WHERE \"Reference\" = ?");
    }();
    return sql;
}

} // namespace

QVariantList NewsDatabase::storyValues(NewsStory& s, const QDateTime& now, QString& reason)
{
    reason = JudgeCorruption(s.Title_get(), s.Body_get());
    if (!isDateSet(s.Created_get()))
        s.Created_let(now);
    QVariantList values;
    values.reserve(qsizetype(storyColumns().size()) + 16);
    for (const StoryColumn& column : storyColumns())
        values << column.get(s);
    values << reason << dateValue(now);
    return values;
}

bool NewsDatabase::writeStory(NewsStory& s, const QDateTime& now, qint64& id, QString& reason,
                              SqlFault& fault)
{
    QVariantList values = storyValues(s, now, reason);
    id = s.id_;
    if (id == 0) {
        // A new story has no carts stored yet.
        SqlResult inserted =
            connection_->exec(insertStorySql() + QStringLiteral(" RETURNING \"Reference\""), values);
        if (!ran(inserted, fault) || !inserted.next()) {
            if (fault == SqlFault::None)
                fault = SqlFault::Fails;
            return false;
        }
        id = inserted.value(0).toLongLong();
    } else {
        values << id;
        SqlResult updated = connection_->exec(updateStorySql(), values);
        if (!ran(updated, fault) || updated.numRowsAffected() != 1) {
            WriteDebugLog(QStringLiteral("SaveStory: story ") + QString::number(id) +
                              QStringLiteral(" is not stored"),
                          cvGeneral::dbmNormal);
            if (fault == SqlFault::None)
                fault = SqlFault::Fails; // no such story: it would not be there on another try either
            return false;
        }
        if (!ran(connection_->exec(QStringLiteral("DELETE FROM \"StoryCarts\" WHERE \"StoryReference\" = ?"),
                                   {id}),
                 fault))
            return false;
    }
    const CartList& carts = s.Carts_get();
    for (qint32 i = 1; i <= carts.Count_get(); ++i) {
        const CartPtr cart = carts.Item(i);
        if (!ran(connection_->exec(newsdb::statements::insertStoryCart(),
                                   {id, i, cart->Number_get().trimmed(), cart->Title_get(), carts.Kind(i)}),
                 fault))
            return false;
    }
    return true;
}

void NewsDatabase::storyWritten(NewsStory& s, qint64 id, const QString& reason)
{
    s.id_ = qint32(id);
    s.corruptionReason_ = reason;
    if (!reason.isEmpty())
        WriteDebugLog(QStringLiteral("Story ") + QString::number(id) + QStringLiteral(" judged corrupted: ") +
                          reason,
                      cvGeneral::dbmNormal);
}

bool NewsDatabase::SaveStory(const NewsStoryPtr& story, bool& ok, SqlFault* fault)
{
    ok = false;
    SqlFault own = SqlFault::None;
    const auto tell = qScopeGuard([&] {
        if (fault)
            *fault = ok || own != SqlFault::None ? own : SqlFault::Fails;
    });
    if (!IsOpen() || !story)
        return false;
    SqlTransaction transaction(*connection_);
    if (!ran(transaction.ok(), transaction, own))
        return false;
    qint64 id = 0;
    QString reason;
    if (!writeStory(*story, orvana::clock().now(), id, reason, own) ||
        !ran(transaction.commit(), transaction, own))
        return false;
    storyWritten(*story, id, reason);
    ok = true;
    return true;
}

bool NewsDatabase::SaveStory(const NewsStoryPtr& story)
{
    bool ok = false;
    return SaveStory(story, ok);
}

namespace {

const QString kInsertCapturedKeySql =
    QStringLiteral("INSERT INTO \"CapturedKeys\" (\"SourceReference\", \"CaptureKey\", \"StoryReference\", "
                   "\"Time\", \"CaptureSize\") VALUES (?, ?, ?, ?, ?)");

// A new captured story, its key, its history entry and its event line in one statement (PostgreSQL): the
// rows that need the story's number take it from the story's own insert. Values: the story's, then the
// key's without the story (source, key, time, size), the history entry's without it (code, time, login,
// text), and the event line's.
const QString& insertCapturedStorySql()
{
    static const QString sql =
        QStringLiteral("WITH \"s\" AS (") + insertStorySql() +
        QStringLiteral(" RETURNING \"Reference\"), "
                       "\"k\" AS (INSERT INTO \"CapturedKeys\" (\"SourceReference\", \"CaptureKey\", "
                       "\"StoryReference\", \"Time\", \"CaptureSize\") VALUES (?, ?, (SELECT \"Reference\" "
                       "FROM \"s\"), ?, ?)), "
                       "\"h\" AS (INSERT INTO \"StoryHistory\" (\"Code\", \"StoryReference\", \"Time\", "
                       "\"LoginName\", \"Text\") VALUES (?, (SELECT \"Reference\" FROM \"s\"), ?, ?, ?)), "
                       "\"e\" AS (") +
        kInsertEventSql + QStringLiteral(") SELECT \"Reference\" FROM \"s\"");
    return sql;
}

} // namespace

namespace newsdb::statements {

const QString& insertStory()
{
    return insertStorySql();
}

const QString& insertStorySelect()
{
    static const QString sql = [] {
        QStringList marks;
        for (qsizetype i = 0; i < storyValueCount(); ++i)
            marks << QStringLiteral("?");
        return QStringLiteral("INSERT INTO \"Stories\" (") + savedColumnNames().join(QStringLiteral(", ")) +
               QStringLiteral(") SELECT ") + marks.join(QStringLiteral(", "));
    }();
    return sql;
}

qsizetype storyValueCount()
{
    return qsizetype(storyColumns().size()) + 2;
}

const QString& insertCapturedKey()
{
    return kInsertCapturedKeySql;
}

const QString& insertHistory()
{
    return kInsertHistorySql;
}

const QString& insertEvent()
{
    return kInsertEventSql;
}

const QString& insertStoryCart()
{
    static const QString sql =
        QStringLiteral("INSERT INTO \"StoryCarts\" (\"StoryReference\", \"Position\", \"CartNumber\", "
                       "\"Title\", \"Kind\") VALUES (?, ?, ?, ?, ?)");
    return sql;
}

const QString& capturedKeyLookUp()
{
    // A condition on the whole key too would keep SQLite from the index.
    static const QString sql =
        QStringLiteral("SELECT \"StoryReference\", \"CaptureSize\", \"CaptureKey\" FROM \"CapturedKeys\" "
                       "WHERE \"SourceReference\" = ? AND ") +
        QLatin1String(schema::kCapturedKeyStart) + QStringLiteral(" = ") +
        QString::fromLatin1(schema::kCapturedKeyStart)
            .replace(QStringLiteral("\"CaptureKey\""), QStringLiteral("?")) +
        QStringLiteral(" ORDER BY \"Reference\" DESC");
    return sql;
}

qint32 capturedStoryNumber(SqlConnection& connection, qint32 sourceReference, const QString& key,
                           qint64* size, SqlFault* fault, QString* error)
{
    if (size)
        *size = -1;
    if (key.isEmpty())
        return 0;
    SqlResult rows = connection.exec(capturedKeyLookUp(), {sourceReference, key});
    if (!rows.ok()) {
        if (fault)
            *fault = rows.fault();
        if (error)
            *error = rows.error();
        return -1;
    }
    // The newest whose whole key is this one counts.
    while (rows.next()) {
        if (rows.value(2).toString() != key)
            continue;
        if (size)
            *size = rows.value(1).toLongLong();
        return rows.value(0).toInt();
    }
    return 0;
}

} // namespace newsdb::statements

QVariantList NewsDatabase::historyRow(const CaptureEntries& entries, const QVariant& now)
{
    return {entries.historyCode, isDateSet(entries.historyTime) ? dateValue(entries.historyTime) : now,
            entries.loginName, entries.historyText};
}

QVariantList NewsDatabase::eventRow(const CaptureEntries& entries, const QVariant& now,
                                    const QString& corruption) const
{
    return {now, computerName(), currentUser_,
            corruption.isEmpty() ? entries.eventText : entries.corruptEventText};
}

bool NewsDatabase::SaveCapturedStory(const NewsStoryPtr& story, qint32 sourceReference,
                                     const QString& captureKey, bool& ok, CaptureEntries* entries,
                                     qint64 captureSize, SqlFault* fault)
{
    ok = false;
    // The save's fault is told by its own statements alone, and so are its words.
    SqlFault own = SqlFault::None;
    QString error;
    QString* const outerError = tSaveError;
    tSaveError = &error;
    const auto tell = qScopeGuard([&] {
        tSaveError = outerError;
        if (fault)
            *fault = ok || own != SqlFault::None ? own : SqlFault::Fails;
        lastSaveError_ = ok ? QString() : error;
    });
    if (!IsOpen() || !story)
        return false;
    if (captureKey.isEmpty() && !entries)
        return SaveStory(story, ok, &own);
    if (entries) {
        entries->historyWritten = false;
        entries->eventWritten = false;
    }
    // One time for every row of the save.
    const QDateTime now = orvana::clock().now();
    const QVariant nowValue = dateValue(now);
    qint64 id = 0;
    QString reason;
    const auto historyValues = [&] { return historyRow(*entries, nowValue); };
    const auto withStory = [](QVariantList values, qint64 number) {
        values.insert(1, number);
        return values;
    };
    const auto eventValues = [&] { return eventRow(*entries, nowValue, reason); };
    bool saved = false;
    if (connection_->engine() == SqlEngine::PostgreSQL && entries && !captureKey.isEmpty() &&
        story->id_ == 0 && story->Carts_get().Count_get() == 0) {
        QVariantList values = storyValues(*story, now, reason);
        values << sourceReference << captureKey << nowValue << captureSize;
        values << historyValues() << eventValues();
        SqlResult inserted = connection_->exec(insertCapturedStorySql(), values);
        saved = ran(inserted, own) && inserted.next();
        id = saved ? inserted.value(0).toLongLong() : 0;
    } else {
        SqlTransaction transaction(*connection_);
        if (!ran(transaction.ok(), transaction, own))
            return false;
        if (!writeStory(*story, now, id, reason, own))
            return false;
        if (!captureKey.isEmpty() &&
            !ran(connection_->exec(kInsertCapturedKeySql,
                                   {sourceReference, captureKey, id, nowValue, captureSize}),
                 own))
            return false;
        saved =
            (!entries || (ran(connection_->exec(kInsertHistorySql, withStory(historyValues(), id)), own) &&
                          ran(connection_->exec(kInsertEventSql, eventValues()), own))) &&
            ran(transaction.commit(), transaction, own);
    }
    if (saved) {
        storyWritten(*story, id, reason);
        if (entries) {
            entries->historyWritten = true;
            entries->eventWritten = true;
        }
        ok = true;
        return true;
    }
    // A failure that passes by itself (a lock, a busy or lost server, a stop) leaves the story waiting
    // whole. Only when the database cannot write one of them at all (refused values, a missing table) is
    // the story stored with its key alone, and the history entry and the event line tried on their own:
    // the story is not held back for them.
    if (!entries || own == SqlFault::None || faultPasses(own))
        return false;
    bool alone = false;
    // From here the story's fault is that of the save without the two.
    if (!SaveCapturedStory(story, sourceReference, captureKey, alone, nullptr, captureSize, &own) || !alone)
        return false;
    bool written = false;
    AddStoryHistory(entries->historyCode, story->ID_get(), entries->historyTime, entries->loginName,
                    entries->historyText, written);
    entries->historyWritten = written;
    LogEvent(story->CorruptionReason_get().isEmpty() ? entries->eventText : entries->corruptEventText,
             written);
    entries->eventWritten = written;
    ok = true;
    return true;
}

newsdb::FilingQueue* NewsDatabase::FilingQueue_get()
{
    if (!IsOpen())
        return nullptr;
    if (!filing_)
        filing_ = std::make_shared<FilingQueue>(
            recipe_, [this](std::function<void()> outcomes) { postFiled(std::move(outcomes)); });
    return filing_.get();
}

void NewsDatabase::endFiling()
{
    // Stopped, not only let go: the minute's upkeep may hold the queue a moment longer.
    if (filing_)
        filing_->stop();
    filing_.reset();
}

void NewsDatabase::postFiled(std::function<void()> outcomes)
{
    QMetaObject::invokeMethod(
        this, [this, outcomes = std::move(outcomes)]() mutable { deliverFiled(std::move(outcomes)); },
        Qt::QueuedConnection);
}

void NewsDatabase::deliverFiled(std::function<void()> outcomes)
{
    // What follows a filing (deleting an original, a journal's mark, asking for audio) may use the
    // database: it does not start above a statement that waits for its server, and runs once that has
    // returned. Other waits (a peer's transfer, a box) do not hold it.
    afterServerWaits(this, [outcomes = std::move(outcomes)] {
        try {
            outcomes();
        } catch (...) {
            WriteDebugLog(QStringLiteral("Handling the outcome of a filing failed"), cvGeneral::dbmNormal);
        }
    });
}

void NewsDatabase::FileCapturedStory(const NewsStoryPtr& story, qint32 sourceReference,
                                     const QString& captureKey, const CaptureEntries& entries,
                                     qint64 captureSize, FilingDone done)
{
    fileCaptured(story, sourceReference, captureKey, &entries, captureSize, std::move(done));
}

void NewsDatabase::FileCapturedStory(const NewsStoryPtr& story, qint32 sourceReference,
                                     const QString& captureKey, qint64 captureSize, FilingDone done)
{
    fileCaptured(story, sourceReference, captureKey, nullptr, captureSize, std::move(done));
}

void NewsDatabase::fileCaptured(const NewsStoryPtr& story, qint32 sourceReference, const QString& captureKey,
                                const CaptureEntries* entries, qint64 captureSize, FilingDone done)
{
    ++filingsHanded_;
    done = [this, done = std::move(done)](const FilingResult& result) {
        ++filingsDone_;
        done(result);
    };
    const auto notFiled = [this, done](const QString& why) {
        FilingResult result;
        result.fault = SqlFault::Passes;
        result.error = why;
        postFiled([done, result] { done(result); });
    };
    FilingQueue* const queue = story ? FilingQueue_get() : nullptr;
    if (!queue) {
        notFiled(QStringLiteral("the News Database is not open"));
        return;
    }
    CapturedFiling filing;
    const QDateTime at = orvana::clock().now();
    const QVariant now = dateValue(at);
    QString reason;
    filing.storyValues = storyValues(*story, at, reason);
    filing.sourceReference = sourceReference;
    filing.captureKey = captureKey;
    filing.captureSize = captureSize;
    const CartList& carts = story->Carts_get();
    for (qint32 i = 1; i <= carts.Count_get(); ++i)
        if (const CartPtr cart = carts.Item(i))
            filing.carts.push_back({cart->Number_get().trimmed(), cart->Title_get(), carts.Kind(i)});
    if (entries) {
        filing.withEntries = true;
        filing.historyValues = historyRow(*entries, now);
        filing.eventValues = eventRow(*entries, now, reason);
    }
    const bool taken =
        queue->enqueue(std::move(filing), [this, story, reason, done](const FilingResult& result) {
            if (result.outcome == FilingOutcome::Filed)
                storyWritten(*story, result.storyNumber, reason);
            lastSaveError_ =
                result.outcome == FilingOutcome::Refused || result.outcome == FilingOutcome::NotFiled
                    ? result.error
                    : QString();
            done(result);
        });
    if (!taken)
        notFiled(QStringLiteral("the filing has stopped"));
}

QStringList NewsDatabase::CapturedKeys(qint32 sourceReference)
{
    QStringList keys;
    if (!IsOpen())
        return keys;
    SqlResult rows = connection_->exec(QStringLiteral("SELECT \"CaptureKey\" FROM \"CapturedKeys\" WHERE "
                                                      "\"SourceReference\" = ? ORDER BY \"Reference\""),
                                       {sourceReference});
    while (rows.next())
        keys << rows.value(0).toString();
    return keys;
}

qint32 NewsDatabase::CapturedStoryNumber(qint32 sourceReference, const QString& captureKey,
                                         qint64* captureSize)
{
    if (captureSize)
        *captureSize = -1;
    if (captureKey.isEmpty())
        return 0;
    if (!IsOpen())
        return -1;
    return statements::capturedStoryNumber(*connection_, sourceReference, captureKey, captureSize);
}

bool NewsDatabase::ForgetCapturedKeys(qint32 sourceReference, const QDateTime& before)
{
    return IsOpen() &&
           connection_
               ->exec(QStringLiteral(
                          "DELETE FROM \"CapturedKeys\" WHERE \"SourceReference\" = ? AND \"Time\" < ?"),
                      {sourceReference, dateValue(before)})
               .ok();
}

NewsStoryPtr NewsDatabase::GetStory(qint32 number)
{
    if (!IsOpen() || number <= 0)
        return nullptr;
    QStringList names;
    for (const StoryColumn& column : storyColumns())
        names << quoted(column.name);
    SqlResult row = connection_->exec(
        QStringLiteral("SELECT ") + names.join(QStringLiteral(", ")) +
            QStringLiteral(", \"CorruptionReason\" FROM \"Stories\" WHERE \"Reference\" = ?"),
        {number});
    if (!row.next())
        return nullptr;
    auto story = NewStory();
    int index = 0;
    for (const StoryColumn& column : storyColumns())
        column.set(*story, row.value(index++));
    story->corruptionReason_ = row.value(index).toString();
    story->id_ = number;
    row = SqlResult();

    SqlResult carts =
        connection_->exec(QStringLiteral("SELECT \"CartNumber\", \"Title\", \"Kind\" FROM \"StoryCarts\" "
                                         "WHERE \"StoryReference\" = ? ORDER BY \"Position\""),
                          {number});
    while (carts.next()) {
        auto cart = Cart::create();
        cart->Number_let(carts.value(0).toString());
        cart->Title_let(carts.value(1).toString());
        story->Carts_get().Add(cart, carts.value(2).toInt());
    }
    return story;
}

bool NewsDatabase::AttachFile(const NewsStoryPtr& story, const QString& path, const QString& displayName,
                              bool& ok, newsdb::SqlFault* fault)
{
    ok = false;
    if (fault)
        *fault = newsdb::SqlFault::None;
    if (!IsOpen() || !story || story->ID_get() <= 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        WriteDebugLog(QStringLiteral("AttachFile: cannot read ") + path, cvGeneral::dbmNormal);
        return false;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    const QString name = displayName.isEmpty() ? QFileInfo(path).fileName() : displayName;
    const SqlResult inserted = connection_->exec(
        QStringLiteral("INSERT INTO \"StoryAttachments\" (\"StoryReference\", \"DisplayName\", "
                       "\"OriginalPath\", \"Content\", \"Added\") VALUES (?, ?, ?, ?, ?)"),
        {story->ID_get(), name, QFileInfo(path).absoluteFilePath(), content, orvana::clock().now()});
    ok = inserted.ok();
    if (fault && !ok)
        *fault = inserted.fault();
    return ok;
}

bool NewsDatabase::AttachFile(const NewsStoryPtr& story, const QString& path, const QString& displayName)
{
    bool ok = false;
    return AttachFile(story, path, displayName, ok);
}

qint32 NewsDatabase::AttachmentCount(qint32 storyNumber)
{
    if (!IsOpen())
        return -1;
    SqlResult rows = connection_->exec(
        QStringLiteral("SELECT COUNT(*) FROM \"StoryAttachments\" WHERE \"StoryReference\" = ?"),
        {storyNumber});
    if (!rows.ok() || !rows.next())
        return -1;
    return rows.value(0).toInt();
}

bool NewsDatabase::AddStoryHistory(qint32 code, qint32 storyNumber, const QDateTime& time,
                                   const QString& loginName, const QString& text, bool& ok)
{
    ok = IsOpen() &&
         connection_
             ->exec(kInsertHistorySql,
                    {code, storyNumber, isDateSet(time) ? time : orvana::clock().now(), loginName, text})
             .ok();
    return ok;
}

void NewsDatabase::NotifyCartCaptured(const QString& cartNumber)
{
    if (!IsOpen())
        return;
    connection_->exec(
        QStringLiteral("INSERT INTO \"CapturedCarts\" (\"CartNumber\", \"Time\", \"ComputerName\") "
                       "VALUES (?, ?, ?)"),
        {cartNumber.trimmed(), orvana::clock().now(), computerName()});
}

QString NewsDatabase::subscriptionName(qint32 feedType, const QString& name)
{
    QString result = name.trimmed();
    if (feedType == ftTwitter) {
        result.remove(QLatin1Char('@'));
    } else if (result.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        result = result.mid(7);
    }
    return result;
}

QString NewsDatabase::FeedSourceKey(qint32 feedType, const QString& name)
{
    QString key = subscriptionName(feedType, name);
    if (feedType != ftTwitter && key.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        key = key.mid(8);
    // A login written inside a feed's address is no part of the feed's key (nor of its items' keys).
    if (feedType != ftTwitter)
        key = cvGeneral::SplitAddressLogin(key.trimmed(), true).address;
    return key.trimmed().toLower();
}

namespace {

// A feed's last retrieval keeps its offset from UTC ("yyyy-MM-ddTHH:mm:ss.zzz+hh:mm"), so that a time in
// an hour the autumn clock change repeats is read back as the same instant; readDate reads this form,
// and an older value without an offset as local time. Null for a date that is not set.
QVariant retrievalValue(const QDateTime& value)
{
    if (!isDateSet(value))
        return QVariant();
    const int offset =
        QDateTime::fromMSecsSinceEpoch(value.toMSecsSinceEpoch(), Qt::LocalTime).offsetFromUtc();
    QString text = value.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const int minutes = std::abs(offset) / 60;
    text +=
        (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) + QStringLiteral("%1:%2")
                                                                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                                                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text;
}

FeedSubscriptionPtr readSubscription(const SqlResult& row)
{
    auto subscription = FeedSubscription::create();
    subscription->Reference_let(row.value(0).toInt());
    subscription->FeedType_let(row.value(1).toInt());
    subscription->Source_let(row.value(2).toString());
    subscription->Category_let(row.value(3).toInt());
    subscription->Priority_let(row.value(4).toInt());
    subscription->LastStatusID_let(row.value(5).toString());
    subscription->LastRetrieval_let(readDate(row.value(6)));
    return subscription;
}

const QString kSubscriptionColumns = QStringLiteral(
    "SELECT \"Reference\", \"FeedType\", \"source\", \"Category\", \"Priority\", \"LastStatusID\", "
    "\"LastRetrieval\" FROM \"TwitterRSSFeeds\" ");

} // namespace

FeedSubscriptionPtr NewsDatabase::GetFeedSubscription(qint32 reference)
{
    if (!IsOpen())
        return nullptr;
    SqlResult row =
        connection_->exec(kSubscriptionColumns + QStringLiteral("WHERE \"Reference\" = ?"), {reference});
    if (!row.next())
        return nullptr;
    return readSubscription(row);
}

bool NewsDatabase::GetFeedSubscriptions(qint32 feedType, std::vector<FeedSubscriptionPtr>& subscriptions,
                                        QString* error)
{
    subscriptions.clear();
    if (!IsOpen()) {
        if (error)
            *error = QStringLiteral("No News Database is open");
        return false;
    }
    SqlResult rows = connection_->exec(
        kSubscriptionColumns +
            QStringLiteral("WHERE \"FeedType\" = ? ORDER BY LOWER(\"source\"), \"source\", \"Reference\""),
        {feedType});
    if (!rows.ok()) {
        if (error)
            *error = rows.error();
        return false;
    }
    while (rows.next())
        subscriptions.push_back(readSubscription(rows));
    return true;
}

std::vector<FeedSubscriptionPtr> NewsDatabase::matchingSubscriptions(qint32 feedType, const QString& name)
{
    std::vector<FeedSubscriptionPtr> all;
    std::vector<FeedSubscriptionPtr> matches;
    const QString key = FeedSourceKey(feedType, name);
    if (key.isEmpty() || !IsOpen())
        return matches;
    SqlResult rows = connection_->exec(
        kSubscriptionColumns + QStringLiteral("WHERE \"FeedType\" = ? ORDER BY \"Reference\""), {feedType});
    while (rows.next()) {
        FeedSubscriptionPtr subscription = readSubscription(rows);
        if (FeedSourceKey(feedType, subscription->Source_get()) == key)
            matches.push_back(std::move(subscription));
    }
    return matches;
}

bool NewsDatabase::SaveFeedSubscription(const FeedSubscriptionPtr& subscription)
{
    if (!IsOpen() || !subscription || subscription->Source_get().trimmed().isEmpty())
        return false;
    const FeedSubscription& s = *subscription;
    QVariantList values{s.FeedType_get(),     subscriptionName(s.FeedType_get(), s.Source_get()),
                        s.Category_get(),     s.Priority_get(),
                        s.LastStatusID_get(), retrievalValue(s.LastRetrieval_get())};
    if (s.Reference_get() == 0) {
        qint64 reference = 0;
        if (!connection_->insert(
                QStringLiteral(
                    "INSERT INTO \"TwitterRSSFeeds\" (\"FeedType\", \"source\", \"Category\", "
                    "\"Priority\", \"LastStatusID\", \"LastRetrieval\") VALUES (?, ?, ?, ?, ?, ?)"),
                values, QStringLiteral("Reference"), reference))
            return false;
        subscription->Reference_let(qint32(reference));
        return true;
    }
    values << s.Reference_get();
    SqlResult updated =
        connection_->exec(QStringLiteral("UPDATE \"TwitterRSSFeeds\" SET \"FeedType\" = ?, \"source\" = ?, "
                                         "\"Category\" = ?, \"Priority\" = ?, \"LastStatusID\" = ?, "
                                         "\"LastRetrieval\" = ? WHERE \"Reference\" = ?"),
                          values);
    return updated.ok() && updated.numRowsAffected() == 1;
}

bool NewsDatabase::DeleteFeedSubscription(qint32 reference)
{
    if (!IsOpen())
        return false;
    SqlResult deleted = connection_->exec(
        QStringLiteral("DELETE FROM \"TwitterRSSFeeds\" WHERE \"Reference\" = ?"), {reference});
    return deleted.ok() && deleted.numRowsAffected() > 0;
}

bool NewsDatabase::isSubscribed(qint32 feedType, qint32 reference, const QString& name)
{
    for (const FeedSubscriptionPtr& subscription : matchingSubscriptions(feedType, name))
        if (subscription->Reference_get() != reference)
            return true;
    return false;
}

bool NewsDatabase::IsTwitterUserSubscribed(qint32 reference, const QString& screenName)
{
    return isSubscribed(ftTwitter, reference, screenName);
}

bool NewsDatabase::IsRSSFeedSubscribed(qint32 reference, const QString& address)
{
    return isSubscribed(ftRSS, reference, address);
}

FeedSubscriptionPtr NewsDatabase::FindFeedSubscription(qint32 feedType, const QString& name)
{
    const std::vector<FeedSubscriptionPtr> matches = matchingSubscriptions(feedType, name);
    return matches.empty() ? nullptr : matches.front();
}

qint32 NewsDatabase::GetTwitterFeedCategory(const QString& screenName)
{
    const FeedSubscriptionPtr subscription = FindFeedSubscription(ftTwitter, screenName);
    return subscription ? subscription->Category_get() : 0;
}

qint32 NewsDatabase::GetRSSFeedCategory(const QString& address)
{
    const FeedSubscriptionPtr subscription = FindFeedSubscription(ftRSS, address);
    return subscription ? subscription->Category_get() : 0;
}

qint32 NewsDatabase::GetTwitterFeedPriority(const QString& screenName)
{
    const FeedSubscriptionPtr subscription = FindFeedSubscription(ftTwitter, screenName);
    return subscription ? subscription->Priority_get() : 0;
}

qint32 NewsDatabase::GetRSSFeedPriority(const QString& address)
{
    const FeedSubscriptionPtr subscription = FindFeedSubscription(ftRSS, address);
    return subscription ? subscription->Priority_get() : 0;
}

bool NewsDatabase::UpdateFeedLastItem(const QString& source, const QString& lastItemId,
                                      const QDateTime& lastRetrieval, qint32 feedType)
{
    const std::vector<FeedSubscriptionPtr> matches = matchingSubscriptions(feedType, source);
    if (matches.empty())
        return false;
    SqlTransaction transaction(*connection_);
    if (!transaction.ok())
        return false;
    for (const FeedSubscriptionPtr& subscription : matches) {
        SqlResult updated = connection_->exec(
            QStringLiteral("UPDATE \"TwitterRSSFeeds\" SET \"LastStatusID\" = ?, \"LastRetrieval\" = ? "
                           "WHERE \"Reference\" = ?"),
            {lastItemId, retrievalValue(lastRetrieval), subscription->Reference_get()});
        if (!updated.ok())
            return false;
    }
    return transaction.commit();
}

qint32 NewsDatabase::TwitterSourceReference_get()
{
    return intakeSourceReference(QStringLiteral("Twitter"));
}

qint32 NewsDatabase::RSSSourceReference_get()
{
    return intakeSourceReference(QStringLiteral("RSS"));
}

qint32 NewsDatabase::intakeSourceReference(const QString& configuration)
{
    if (!IsOpen())
        return 0;
    const QString computer = computerName();
    const QVariant existing =
        connection_->scalar(QStringLiteral("SELECT \"ItemNumber\" FROM \"Sources\" WHERE "
                                           "\"CaptureNetworkName\" = ? AND \"ConfigurationFile\" = ? "
                                           "ORDER BY \"ItemNumber\""),
                            {computer, configuration});
    if (existing.isValid())
        return existing.toInt();
    qint64 number = 0;
    if (!connection_->insert(
            QStringLiteral("INSERT INTO \"Sources\" (\"CaptureNetworkName\", \"ConfigurationFile\", "
                           "\"Name\", \"LastUsed\") VALUES (?, ?, ?, ?)"),
            {computer, configuration, configuration, orvana::clock().now()}, QStringLiteral("ItemNumber"),
            number))
        return 0;
    return qint32(number);
}

qint32 NewsDatabase::RegisterSource(const QString& computerName, const QString& configurationFile,
                                    const QString& name)
{
    if (!IsOpen())
        return 0;
    const QString file = configurationFile.right(250);
    SqlTransaction transaction(*connection_);
    if (!transaction.ok())
        return 0;
    bool found = false;
    const QVariant existing =
        connection_->scalar(QStringLiteral("SELECT \"ItemNumber\" FROM \"Sources\" WHERE "
                                           "\"CaptureNetworkName\" = ? AND \"ConfigurationFile\" = ? "
                                           "ORDER BY \"ItemNumber\""),
                            {computerName, file}, &found);
    qint64 number = existing.isValid() ? existing.toLongLong() : 0;
    if (number == 0 &&
        !connection_->insert(QStringLiteral("INSERT INTO \"Sources\" (\"CaptureNetworkName\", "
                                            "\"ConfigurationFile\", \"Name\") VALUES (?, ?, ?)"),
                             {computerName, file, name}, QStringLiteral("ItemNumber"), number))
        return 0;
    if (!connection_
             ->exec(QStringLiteral("UPDATE \"Sources\" SET \"LastUsed\" = ? WHERE \"ItemNumber\" = ?"),
                    {orvana::clock().now(), number})
             .ok() ||
        !transaction.commit())
        return 0;
    return qint32(number);
}

bool NewsDatabase::GetDatabaseSize(const QString& name, qint16& dataMegabytes, qint16& logMegabytes,
                                   qint16& dataGigabytes, qint16& logGigabytes)
{
    return IsOpen() &&
           DatabaseSize(*connection_, name, dataMegabytes, logMegabytes, dataGigabytes, logGigabytes);
}

bool NewsDatabase::DatabaseSize(SqlConnection& connection, const QString& name, qint16& dataMegabytes,
                                qint16& logMegabytes, qint16& dataGigabytes, qint16& logGigabytes)
{
    qint64 dataBytes = 0;
    qint64 logBytes = 0;
    if (connection.engine() == SqlEngine::PostgreSQL) {
        bool ok = false;
        const QVariant size = connection.scalar(QStringLiteral("SELECT pg_database_size(?)"),
                                                {name.isEmpty() ? connection.target() : name.toLower()}, &ok);
        if (!ok || !size.isValid())
            return false;
        dataBytes = size.toLongLong();
    } else {
        const QFileInfo file(connection.target());
        if (!file.isFile())
            return false;
        dataBytes = file.size();
        logBytes = QFileInfo(connection.target() + QStringLiteral("-wal")).size();
    }
    constexpr qint64 mb = 1024 * 1024;
    dataGigabytes = qint16(dataBytes / (1024 * mb));
    dataMegabytes = qint16((dataBytes % (1024 * mb)) / mb);
    logGigabytes = qint16(logBytes / (1024 * mb));
    logMegabytes = qint16((logBytes % (1024 * mb)) / mb);
    return true;
}

} // namespace orvana
