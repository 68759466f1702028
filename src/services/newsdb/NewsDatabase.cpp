/*
 * Keeps one database owner, which runs the session on its own thread, and sends it all database
 * work, with every answer posted back to this object's thread. Work handed during one turn of the
 * event loop is collected in handed_ and passed on in a single flush. If no owner takes it, each
 * job, filing or write is failed or dropped there. OpenDatabase starts a new owner and hands one
 * job that checks the schema and reads the properties, lists and settings together. Its answer
 * counts only while ownerSerial_ still names that owner. CloseDatabase lets the owner go and
 * clears the cached lists, icons and info.
 */
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsDatabaseParts.h"
#include "services/newsdb/StoryStatements.h"

#include "base/common/AddressLogin.h"
#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/SystemInformation.h"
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

// A function-local static, so one installed dialog serves every NewsDatabase; it stays empty until
// setSettingsDialog installs one.
std::function<bool(NewsDatabase&)>& settingsDialog()
{
    static std::function<bool(NewsDatabase&)> dialog;
    return dialog;
}

} // namespace

// The timer only starts after a successful open and is stopped by CloseDatabase, so no refresh is
// asked for while closed.
NewsDatabase::NewsDatabase(QObject* parent) : QObject(parent), settings_(this)
{
    // The settings kept here are read again now and then, so that a change made at another station applies.
    settingsTimer_.setInterval(int(NewsDatabaseSettings::kStoryFontKeepSeconds * 1000));
    connect(&settingsTimer_, &QTimer::timeout, this, [this] {
        // A failure is swallowed here so that nothing throws out of Qt's timer signal.
        try {
            refreshSettings();
        } catch (...) {
        }
    });
}

NewsDatabase::~NewsDatabase()
{
    // The owners' threads hand their replies to this object: they end first.
    endOwner(true);
    owner_.endAll();
}

void NewsDatabase::post(std::function<void()> reply)
{
    newsdb::postReply(this, std::move(reply), QStringLiteral("the News Database"));
}

void NewsDatabase::startOwner(const ConnectionRecipe& recipe)
{
    // Letting the old owner go first flushes what was handed to it; raising the serial afterwards
    // makes an earlier open's answer see a different serial and be refused.
    endOwner(false);
    ++ownerSerial_;
    QPointer<NewsDatabase> self(this);
    owner_.start(std::make_unique<DatabaseOwner>(
        recipe,
        [self](std::function<void()> reply) {
            // Called on the owner's thread; this object outlives every owner (see the destructor).
            if (self)
                self->post(std::move(reply));
        },
        QStringLiteral("News Database")));
    // The owner tells when the session is lost and when it is back (also while no work waits): the state
    // is kept here for CheckConnection and told to whoever listens, on this thread.
    connected_ = true;
    // The raw pointer is only compared, never dereferenced, so a state report from an owner
    // replaced since then is dropped on this thread.
    DatabaseOwner* const owner = owner_.get();
    owner_->setStateObserver([self, owner](bool connected, const QString& reason) {
        if (self)
            self->post([self, owner, connected, reason] {
                // Only the owner of the open database speaks for it.
                if (!self || self->owner_.get() != owner)
                    return;
                self->connected_ = connected;
                emit self->ConnectionStateChanged(connected, reason);
            });
    });
}

void NewsDatabase::endOwner(bool wait)
{
    // Flushing first sends the work handed this turn to the owner being let go, or fails it,
    // instead of leaving it in handed_ for the next owner.
    flushHanded();
    owner_.letGo(wait);
}

void NewsDatabase::handWork(DatabaseOwner::Work work)
{
    handed_.push_back(std::move(work));
    // Only the first work of a turn queues a flush; later ones just append. For example, three
    // stories handed in one turn reach handOver as one vector of three.
    if (flushDue_)
        return;
    flushDue_ = true;
    // What is handed during this turn of the event loop reaches the owner together.
    QMetaObject::invokeMethod(
        this,
        [this] {
            try {
                flushHanded();
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

void NewsDatabase::flushHanded()
{
    // Cleared first, so that after a direct call (FinishFiling) the queued flush finds handed_
    // empty and returns, and new work queues a fresh flush.
    flushDue_ = false;
    if (handed_.empty())
        return;
    std::vector<DatabaseOwner::Work> work = std::exchange(handed_, {});
    // A false handOver means the owner no longer takes work. Jobs without a failed handler and
    // plain writes then fall through and are dropped silently.
    if (owner_ && owner_->handOver(std::move(work)))
        return;
    // No database open (or it is being closed): each is told so.
    const QString reason = QStringLiteral("the News Database is not open");
    // Shared, because the posted std::function has to be copyable while the Work items can only be
    // moved.
    auto stories = std::make_shared<std::vector<DatabaseOwner::Work>>();
    for (DatabaseOwner::Work& each : work) {
        if (each.kind == DatabaseOwner::Work::Kind::Filing) {
            stories->push_back(std::move(each));
        } else if (each.kind == DatabaseOwner::Work::Kind::Job && each.job && each.job->failed) {
            if (DatabaseOwner::Reply reply = each.job->failed(reason))
                post(std::move(reply));
        }
    }
    if (!stories->empty())
        post([stories, reason] {
            // Every story in this flush gets the same Passes result, in the order handed, from one
            // posted reply.
            FilingResult result;
            result.fault = SqlFault::Passes;
            result.error = reason;
            for (const DatabaseOwner::Work& each : *stories)
                if (each.done)
                    each.done(result);
        });
}

void NewsDatabase::hand(DatabaseOwner::JobPtr job)
{
    handWork(DatabaseOwner::Work::ofJob(std::move(job)));
}

void NewsDatabase::handWrite(const QString& sql, const QVariantList& values)
{
    // Without an owner a write would be dropped anyway, so the copying below is skipped.
    if (!owner_)
        return;
    // The row's texts go over as copies of their own: a text the caller keeps (a setting's value in the
    // snapshot) is then never shared with the owner's thread, whichever of the two lets go of it last.
    QVariantList own;
    own.reserve(values.size());
    for (const QVariant& value : values) {
        // A non-empty QString, for example "abc", is rebuilt from its characters into a new
        // string. Other types and empty strings go through as they are.
        const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString();
        own.append(text.isEmpty() ? value : QVariant(QString(text.constData(), text.size())));
    }
    handWork(DatabaseOwner::Work::ofWrite(sql, own));
}

void NewsDatabase::WhenDone(QObject* context, std::function<void()> reply)
{
    // The job returns true at once. Because the owner works in the order handed, its reply follows
    // all work handed before it. whenNot makes the reply come even when no database can run it.
    Ask<bool>(
        QStringLiteral("a look whether the work before is done"), [](SqlConnection&) { return true; }, false,
        context,
        [reply = std::move(reply)](bool) {
            if (reply)
                reply();
        });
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
        // For example, 7 gives "Unknown result 7".
        return QStringLiteral("Unknown result ") + QString::number(result);
    }
}

bool NewsDatabase::CompleteOpen()
{
    // The open read them on the owner's thread.
    return IsOpen() && listsRead_;
}

void NewsDatabase::OpenDatabase(const QString& location, const QString& connectionSetting,
                                const QString& name, QObject* context, Answer<qint32> done)
{
    WriteDebugLog(QStringLiteral("Start NewsDatabase:OpenDatabase '") + name + QStringLiteral("'"),
                  cvGeneral::dbmNormal, cvGeneral::cvIndent);
    // A null context means always deliver. A context that was given and later destroyed leaves
    // watched null, so done is skipped.
    QPointer<QObject> watched(context);
    const bool watch = context != nullptr;
    const auto finish = [watched, watch, done](qint32 result) {
        WriteDebugLog(QStringLiteral("Finish NewsDatabase:OpenDatabase - ") + OpenResultText(result),
                      cvGeneral::dbmNormal, cvGeneral::cvOutdent);
        if ((!watch || watched) && done)
            done(result);
    };
    // Early results are posted, so done never runs inside the call to OpenDatabase.
    const auto finishLater = [this, finish](qint32 result) { post([finish, result] { finish(result); }); };
    // Checked before CloseDatabase, which would itself refuse while house keeping runs and leave
    // the old database open.
    if (houseKeepingRunning_)
        return finishLater(ndbHouseKeepingRunning);
    // Closing comes before the checks, so a bad setting or name still leaves no database open.
    CloseDatabase();
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    if (!setting.isValid())
        return finishLater(ndbNoConnectionSetting);
    if (!DatabaseServer::IsValidDatabaseName(name))
        return finishLater(ndbInvalidName);

    auto info = std::make_shared<DatabaseInfo>();
    ConnectionRecipe recipe;
    // A file database gets an absolute path as its location. A server database is addressed by its
    // lower-cased name, with location/name as the location.
    if (setting.engine == SqlEngine::SQLite) {
        const QString file = DatabaseServer::sqliteFile(location, name);
        info->fileName_ = QFileInfo(file).absoluteFilePath();
        info->location_ = info->fileName_;
        recipe.engine = SqlEngine::SQLite;
        recipe.sqliteFile = info->fileName_;
    } else {
        info->server_ = setting.server();
        recipe.engine = SqlEngine::PostgreSQL;
        recipe.setting = setting;
        recipe.database = name.toLower();
        info->location_ = QDir(location).filePath(name);
    }
    startOwner(recipe);
    // The open's answer counts only while this owner is the database's: a close (or another open) that
    // came meanwhile let it go.
    const quint64 serial = ownerSerial_;
    struct Opened
    {
        // Stays ndbConnectFailed only if a path never sets it; both work and failed overwrite it.
        qint32 result = ndbConnectFailed;
        QString storedName;
        QString title;
        Lists lists;
        QHash<QString, QString> settings;
    };
    auto job = std::make_shared<DatabaseOwner::Job>();
    job->what = QStringLiteral("the opening of the News Database");
    const QString sqliteFile = recipe.sqliteFile;
    QPointer<NewsDatabase> self(this);
    const auto answer = [self, info, recipe, name, finish, serial](const Opened& opened) {
        if (!self)
            return;
        // Another open or a close came in between: even a successful open answers
        // ndbConnectFailed, and this object's state is left alone.
        if (self->ownerSerial_ != serial || !self->owner_) {
            finish(ndbConnectFailed);
            return;
        }
        if (opened.result != ndbOK) {
            // A failed open lets its owner go; info_ stays unset, so IsOpen stays false.
            self->endOwner(false);
            finish(opened.result);
            return;
        }
        info->name_ = info->fileName_.isEmpty() ? DatabaseServer::serverDatabaseName(opened.storedName, name)
                                                : DatabaseServer::sqliteName(info->fileName_);
        info->title_ = opened.title;
        // info_ is set only here, so IsOpen becomes true only after a successful answer with a
        // matching serial.
        self->info_ = info;
        self->recipe_ = recipe;
        self->takeLists(opened.lists);
        self->listsRead_ = opened.lists.ok;
        self->settings_.take(opened.settings);
        self->settingsTimer_.start();
        finish(ndbOK);
    };
    // Runs on the owner's thread and must only use its captured copies and the connection.
    job->work = [sqliteFile, name, answer](SqlConnection& connection) {
        Opened opened;
        opened.result = openSchema(connection);
        if (opened.result == ndbOK) {
            // What the open reads goes as one request: the name and title, the lists, the settings.
            std::vector<SqlConnection::Statement> reads{
                schema::propertiesStatement({QStringLiteral("DatabaseName"), QStringLiteral("Title")})};
            const std::vector<SqlConnection::Statement> lists = listStatements();
            reads.insert(reads.end(), lists.begin(), lists.end());
            reads.push_back(NewsDatabaseSettings::readAllStatement());
            // The results come in the order of reads: the properties first, the five list reads
            // from index 1 on, and the settings last.
            std::vector<SqlResult> results = parts::readTogether(connection, reads);
            const QHash<QString, QString> properties = schema::propertiesFrom(results.front());
            // A database without a stored DatabaseName property falls back to the name asked for.
            opened.storedName = properties.value(QStringLiteral("DatabaseName"), name);
            opened.title = properties.value(QStringLiteral("Title"));
            opened.lists = listsFrom(results, 1);
            opened.settings = NewsDatabaseSettings::readAllFrom(results.back());
        }
        DatabaseOwner::Done outcome;
        outcome.reply = [answer, opened] { answer(opened); };
        return outcome;
    };
    // Called when the job cannot run. An empty sqliteFile tells notOpenedResult the database is on
    // a server.
    job->failed = [sqliteFile, answer](const QString& reason) -> DatabaseOwner::Reply {
        Opened opened;
        opened.result = notOpenedResult(sqliteFile, reason);
        WriteDebugLog(QStringLiteral("The News Database cannot be opened: ") + reason, cvGeneral::dbmNormal);
        return [answer, opened] { answer(opened); };
    };
    hand(std::move(job));
}

void NewsDatabase::refreshSettings()
{
    RefreshSettings(this, {});
}

void NewsDatabase::RefreshSettings(QObject* context, Answer<bool> reply)
{
    // Taken before the read is handed, so it counts only the writes handed ahead of this read.
    const quint64 handedAt = settings_.writes();
    QPointer<NewsDatabase> self(this);
    using Read = std::pair<bool, QHash<QString, QString>>;
    Ask<Read>(
        QStringLiteral("the settings"),
        [](SqlConnection& connection) {
            bool ok = false;
            QHash<QString, QString> values = NewsDatabaseSettings::readAll(connection, &ok);
            return Read(ok, values);
        },
        Read(false, {}), context,
        [self, handedAt, reply](const Read& read) {
            // Values are taken only from a read that succeeded. The reply still gets the outcome
            // when this object is gone.
            if (self && read.first)
                self->settings_.take(read.second, handedAt);
            if (reply)
                reply(read.first);
        });
}

void NewsDatabase::CloseDatabase()
{
    if (houseKeepingRunning_) {
        WriteDebugLog(QStringLiteral("NewsDatabase:CloseDatabase refused while house keeping runs"),
                      cvGeneral::dbmNormal);
        return;
    }
    // Nothing open and no owner pending: there is nothing to let go or clear.
    if (!info_ && !owner_)
        return;
    // What was handed over is finished while that takes a moment; stories still waiting for their turn
    // after that stay where they came from (their outcome says so). The window does not wait for it, nor
    // for an open still under way (its answer then says the database was not opened).
    endOwner(false);
    settingsTimer_.stop();
    // The cached lists, icons and settings belong to the closed database; clearing them keeps
    // readers from seeing its data after a later open.
    listsRead_ = false;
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
    return info_ != nullptr;
}

bool NewsDatabase::CheckConnection()
{
    // connected_ is only meaningful while an owner exists; startOwner resets it to true for each
    // new owner.
    return IsOpen() && owner_ && connected_;
}

bool NewsDatabase::IsSqlServer_get() const
{
    return IsOpen() && recipe_.engine == SqlEngine::PostgreSQL;
}

SqlConnection::Statement NewsDatabase::listStatement(const QString& table)
{
    // The column order here must match the indexes 0 to 11 read in listFrom. Ordering by SortKey,
    // then ItemNumber, keeps siblings in that order as they are appended.
    return {QStringLiteral(
                "SELECT \"ItemNumber\", \"Description\", \"SortKey\", \"ParentItemNumber\", \"EndHours\", "
                "\"KillHours\", \"AverageDuration\", \"BackColour\", \"ForeColour\", \"UserLong\", "
                "\"UserString\", \"IconReference\" FROM ") +
                SqlConnection::quoteIdentifier(table) +
                QStringLiteral(" ORDER BY \"SortKey\", \"ItemNumber\""),
            {}};
}

NewsLookupListPtr NewsDatabase::listFrom(SqlResult& rows, const QString& rootName)
{
    // A failed read gives null, which later makes Lists.ok false.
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
        // A row numbered 0 only renames the root; it never becomes a child.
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
                // A child that AddChild refuses is not descended into, so its own children stay
                // out.
                if (parent->AddChild(child))
                    next.push_back(child);
            }
        }
        level = std::move(next);
    }
    return root;
}

std::vector<SqlConnection::Statement> NewsDatabase::listStatements()
{
    // The order is fixed: listsFrom reads the four trees at first to first+3 and the icons at
    // first+4, listStatementCount in all.
    return {
        listStatement(QStringLiteral("StoryCategories")),
        listStatement(QStringLiteral("AudioCategories")),
        listStatement(QStringLiteral("BulletinCategories")),
        listStatement(QStringLiteral("Priorities")),
        {QStringLiteral("SELECT \"IconKey\", \"Picture\" FROM \"Icons\" ORDER BY \"SortKey\", \"IconKey\""),
         {}}};
}

NewsDatabase::Lists NewsDatabase::listsFrom(std::vector<SqlResult>& results, std::size_t first)
{
    Lists lists;
    lists.storyCategories = listFrom(results[first], QStringLiteral("Story Categories"));
    lists.audioCategories = listFrom(results[first + 1], QStringLiteral("Audio Categories"));
    lists.bulletinCategories = listFrom(results[first + 2], QStringLiteral("Bulletin Categories"));
    lists.priorities = listFrom(results[first + 3], QStringLiteral("Priorities"));
    SqlResult& rows = results[first + 4];
    // Icons read before a failure are kept, but rows.ok then makes the lists count as not read.
    while (rows.next())
        lists.icons.push_back(
            std::make_shared<NewsIcon>(rows.value(0).toString(), rows.value(1).toByteArray()));
    lists.ok = lists.storyCategories && lists.audioCategories && lists.bulletinCategories &&
               lists.priorities && rows.ok();
    return lists;
}

NewsDatabase::Lists NewsDatabase::readLists(SqlConnection& connection)
{
    std::vector<SqlResult> results = parts::readTogether(connection, listStatements());
    return listsFrom(results, 0);
}

// Replaces every list, nulls included; RefreshCategories calls it only for lists that read
// successfully.
bool NewsDatabase::takeLists(const Lists& lists)
{
    storyCategories_ = lists.storyCategories;
    audioCategories_ = lists.audioCategories;
    bulletinCategories_ = lists.bulletinCategories;
    priorities_ = lists.priorities;
    icons_ = lists.icons;
    return lists.ok;
}

void NewsDatabase::RefreshCategories(QObject* context, Answer<bool> reply)
{
    QPointer<NewsDatabase> self(this);
    Ask<Lists>(
        QStringLiteral("the lists and icons"),
        [](SqlConnection& connection) { return readLists(connection); }, Lists(), context,
        [self, reply](const Lists& lists) {
            bool ok = false;
            if (self && lists.ok)
                ok = self->takeLists(lists);
            if (reply)
                reply(ok);
        });
}

std::shared_ptr<NewsIcon> NewsDatabase::Icon(qint32 index) const
{
    // Positions count from 1: index 1 gives icons_[0], and IconCount gives the last one.
    if (index < 1 || index > IconCount_get())
        return nullptr;
    return icons_[size_t(index - 1)];
}

bool NewsDatabase::ShowSettingsDialog()
{
    // Without an open database, or without an installed dialog, nothing is shown.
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
    // The story is only made here; it gets its number when SaveStory stores it.
    return std::make_shared<NewsStory>();
}

} // namespace orvana
