/*
 * Builds and upgrades the two kinds of store, News Databases and cart stores, from numbered lists
 * of DDL steps whose placeholders ddl() turns into each engine's types. A store first gets its
 * "Properties" table and a "Marker" row; applySteps then runs the steps from a given version
 * onward and writes the count of steps as "SchemaVersion". openStore reads those two rows to
 * refuse foreign or newer stores, and runs the missing steps either in one transaction on the
 * connection (under a PostgreSQL advisory lock) or through a caller's upgrader. The property
 * helpers read and write single rows or, in one statement, several.
 */
#include "services/newsdb/Schema.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"

#include <QDateTime>

#include <vector>

namespace orvana::newsdb::schema {

namespace {

// A category or priority list: one row per node, the root being number 0 and not stored.
QString lookupTable(const QString& name)
{
    // Item numbers are a plain integer key, not "%ID%": callers and the seeds choose them. A row
    // whose ParentItemNumber is 0 hangs under the unstored root. The text still holds "%REAL%",
    // which applySteps replaces through ddl() like any other step statement.
    return QStringLiteral("CREATE TABLE \"") + name +
           QStringLiteral(
               "\" ("
               "\"ItemNumber\" INTEGER PRIMARY KEY, \"Description\" TEXT NOT NULL DEFAULT '', "
               "\"SortKey\" INTEGER NOT NULL DEFAULT 0, \"ParentItemNumber\" INTEGER NOT NULL DEFAULT 0, "
               "\"EndHours\" INTEGER NOT NULL DEFAULT 0, \"KillHours\" INTEGER NOT NULL DEFAULT 0, "
               "\"AverageDuration\" %REAL% NOT NULL DEFAULT 0, \"AverageLength\" %REAL% NOT NULL DEFAULT 0, "
               "\"BackColour\" INTEGER NOT NULL DEFAULT 16777215, \"ForeColour\" INTEGER NOT NULL DEFAULT 0, "
               "\"UserLong\" INTEGER NOT NULL DEFAULT 0, \"UserString\" TEXT NOT NULL DEFAULT '', "
               "\"IconReference\" TEXT NOT NULL DEFAULT '')");
}

using Step = std::vector<QString>;

// Step n of the list brings a News Database from version n to n + 1.
const std::vector<Step>& newsSteps()
{
    // Built once, on first call. A store records only how many steps it has had, so new steps go
    // at the end: an edited earlier step never reaches stores already past it. The list's length
    // (six entries) is the version newsSchemaVersion reports.
    static const std::vector<Step> steps = {
        {
            QStringLiteral(
                "CREATE TABLE \"Stories\" ("
                "\"Reference\" %ID%, \"SourceReference\" INTEGER NOT NULL DEFAULT 0, "
                "\"Created\" %DATE%, \"StartDate\" %DATE%, \"EndDate\" %DATE%, \"KillDate\" %DATE%, "
                "\"Category\" INTEGER NOT NULL DEFAULT 0, \"Priority\" INTEGER NOT NULL DEFAULT 0, "
                "\"StoryType\" INTEGER NOT NULL DEFAULT 0, \"Flags\" INTEGER NOT NULL DEFAULT 0, "
                "\"Title\" TEXT NOT NULL DEFAULT '', \"Author\" TEXT NOT NULL DEFAULT '', "
                "\"Body\" TEXT NOT NULL DEFAULT '', \"WebBody\" TEXT NOT NULL DEFAULT '', "
                "\"BodyShort\" TEXT NOT NULL DEFAULT '', \"WebTitle\" TEXT NOT NULL DEFAULT '', "
                "\"WebSubTitle\" TEXT NOT NULL DEFAULT '', \"WebBodyShort\" TEXT NOT NULL DEFAULT '', "
                "\"DABBody\" TEXT NOT NULL DEFAULT '', \"Notes\" TEXT NOT NULL DEFAULT '', "
                "\"Guid\" TEXT NOT NULL DEFAULT '', \"Cut\" TEXT NOT NULL DEFAULT '', "
                "\"OutCue\" TEXT NOT NULL DEFAULT '', \"OriginalAudioFile\" TEXT NOT NULL DEFAULT '', "
                "\"ExternalReference\" TEXT NOT NULL DEFAULT '', \"Hyperlink\" TEXT NOT NULL DEFAULT '', "
                "\"HasHighlightWords\" INTEGER NOT NULL DEFAULT 0, "
                "\"CorruptionReason\" TEXT NOT NULL DEFAULT '', \"LastModified\" %DATE%)"),
            QStringLiteral(
                "CREATE INDEX \"StoriesOriginalAudioFile\" ON \"Stories\" (\"OriginalAudioFile\")"),
            QStringLiteral("CREATE INDEX \"StoriesKillDate\" ON \"Stories\" (\"KillDate\")"),
            QStringLiteral("CREATE TABLE \"StoryCarts\" ("
                           "\"StoryReference\" INTEGER NOT NULL REFERENCES \"Stories\" (\"Reference\") ON "
                           "DELETE CASCADE, "
                           "\"Position\" INTEGER NOT NULL, \"CartNumber\" TEXT NOT NULL, "
                           "\"Title\" TEXT NOT NULL DEFAULT '', \"Kind\" INTEGER NOT NULL DEFAULT 1, "
                           "PRIMARY KEY (\"StoryReference\", \"Position\"))"),
            QStringLiteral(
                "CREATE TABLE \"StoryAttachments\" ("
                "\"Reference\" %ID%, "
                "\"StoryReference\" INTEGER NOT NULL REFERENCES \"Stories\" (\"Reference\") ON DELETE "
                "CASCADE, "
                "\"DisplayName\" TEXT NOT NULL DEFAULT '', \"OriginalPath\" TEXT NOT NULL DEFAULT '', "
                "\"Content\" %BLOB%, \"Added\" %DATE%)"),
            QStringLiteral(
                "CREATE INDEX \"StoryAttachmentsStory\" ON \"StoryAttachments\" (\"StoryReference\")"),
            QStringLiteral(
                "CREATE TABLE \"StoryHistory\" ("
                "\"Reference\" %ID%, \"Code\" INTEGER NOT NULL, \"StoryReference\" INTEGER NOT NULL, "
                "\"Time\" %DATE%, \"LoginName\" TEXT NOT NULL DEFAULT '', \"Text\" TEXT NOT NULL DEFAULT "
                "'')"),
            QStringLiteral("CREATE INDEX \"StoryHistoryStory\" ON \"StoryHistory\" (\"StoryReference\")"),
            QStringLiteral("CREATE TABLE \"EventLog\" ("
                           "\"Reference\" %ID%, \"Time\" %DATE%, \"ComputerName\" TEXT NOT NULL DEFAULT '', "
                           "\"LoginName\" TEXT NOT NULL DEFAULT '', \"Text\" TEXT NOT NULL DEFAULT '')"),
            QStringLiteral("CREATE INDEX \"EventLogTime\" ON \"EventLog\" (\"Time\")"),
            lookupTable(QStringLiteral("StoryCategories")),
            lookupTable(QStringLiteral("AudioCategories")),
            lookupTable(QStringLiteral("BulletinCategories")),
            lookupTable(QStringLiteral("Priorities")),
            QStringLiteral("CREATE TABLE \"Icons\" (\"IconKey\" TEXT PRIMARY KEY, \"Picture\" %BLOB%, "
                           "\"SortKey\" INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral(
                "CREATE TABLE \"Sources\" ("
                "\"ItemNumber\" %ID%, \"CaptureNetworkName\" TEXT NOT NULL DEFAULT '', "
                "\"ConfigurationFile\" TEXT NOT NULL DEFAULT '', \"Name\" TEXT NOT NULL DEFAULT '', "
                "\"LastUsed\" %DATE%)"),
            QStringLiteral(
                "CREATE TABLE \"TwitterRSSFeeds\" ("
                "\"Reference\" %ID%, \"FeedType\" INTEGER NOT NULL, \"source\" TEXT NOT NULL, "
                "\"Category\" INTEGER NOT NULL DEFAULT 0, \"Priority\" INTEGER NOT NULL DEFAULT 0, "
                "\"LastStatusID\" TEXT NOT NULL DEFAULT '', \"LastRetrieval\" %DATE%)"),
            QStringLiteral(
                "CREATE TABLE \"Bulletins\" ("
                "\"Reference\" %ID%, \"Category\" INTEGER NOT NULL DEFAULT 0, "
                "\"Title\" TEXT NOT NULL DEFAULT '', \"Body\" TEXT NOT NULL DEFAULT '', \"Created\" %DATE%)"),
            QStringLiteral(
                "CREATE TABLE \"Settings\" (\"Name\" TEXT PRIMARY KEY, \"Value\" TEXT NOT NULL DEFAULT '')"),
            QStringLiteral("CREATE TABLE \"CapturedCarts\" ("
                           "\"Reference\" %ID%, \"CartNumber\" TEXT NOT NULL, \"Time\" %DATE%, "
                           "\"ComputerName\" TEXT NOT NULL DEFAULT '')"),
        },
        {
            // Stories filed by the Twitter and RSS intake are marked as coming from a feed.
            QStringLiteral("ALTER TABLE \"Stories\" ADD COLUMN \"FromFeed\" INTEGER NOT NULL DEFAULT 0"),
        },
        {
            // The processed-item keys of captured stories, stored with each story (see
            // NewsDatabase::SaveCapturedStory).
            QStringLiteral(
                "CREATE TABLE \"CapturedKeys\" ("
                "\"Reference\" %ID%, \"SourceReference\" INTEGER NOT NULL, "
                "\"CaptureKey\" TEXT NOT NULL, \"StoryReference\" INTEGER NOT NULL, \"Time\" %DATE%)"),
            QStringLiteral("CREATE INDEX \"CapturedKeysSource\" ON \"CapturedKeys\" (\"SourceReference\", "
                           "\"Reference\")"),
        },
        {
            // Lookups that must not read every row as a station grows: the stories announcing an
            // imported audio file, found by the announced name as it compares (without quotes, in
            // lower case; the expression is spelled exactly as kAnnouncedAudioKey so that both engines
            // match it to the query), and the history entries past their keeping time.
            QStringLiteral("CREATE INDEX \"StoriesAnnouncedAudio\" ON \"Stories\" ((") +
                QLatin1String(kAnnouncedAudioKey) + QStringLiteral("))"),
            QStringLiteral("CREATE INDEX \"StoryHistoryTime\" ON \"StoryHistory\" (\"Time\")"),
        },
        {
            // The size of an original as it was taken, noted with its key: a file left on its server by
            // a stop between the save and its deletion is deleted later only while it still has it.
            QStringLiteral(
                "ALTER TABLE \"CapturedKeys\" ADD COLUMN \"CaptureSize\" BIGINT NOT NULL DEFAULT -1"),
        },
        {
            // Whether an item was filed before is asked for every item a source or a feed takes: the
            // look-up reads the rows of its key only, not every key its source keeps for the week.
            QStringLiteral("CREATE INDEX \"CapturedKeysKey\" ON \"CapturedKeys\" (\"SourceReference\", (") +
                QLatin1String(kCapturedKeyStart) + QStringLiteral("))"),
        },
    };
    return steps;
}

// The cart store's list, kept by the same rule as newsSteps; openCartStore and
// cartStoreSchemaVersion read it.
const std::vector<Step>& cartSteps()
{
    static const std::vector<Step> steps = {
        {
            QStringLiteral("CREATE TABLE \"Carts\" ("
                           "\"Number\" INTEGER PRIMARY KEY, \"Reference\" TEXT NOT NULL, "
                           "\"Title\" TEXT NOT NULL DEFAULT '', \"Line2\" TEXT NOT NULL DEFAULT '', "
                           "\"Line3\" TEXT NOT NULL DEFAULT '', \"Length\" %REAL% NOT NULL DEFAULT 0, "
                           "\"Kind\" INTEGER NOT NULL DEFAULT 0, \"Category\" INTEGER NOT NULL DEFAULT 0, "
                           "\"BackColour\" INTEGER NOT NULL DEFAULT 16777215, \"ForeColour\" INTEGER NOT "
                           "NULL DEFAULT 0, "
                           "\"StartCue\" %REAL% NOT NULL DEFAULT 0, \"EndCue\" %REAL% NOT NULL DEFAULT 0, "
                           "\"IntroCue\" %REAL% NOT NULL DEFAULT 0, \"FadeCue\" %REAL% NOT NULL DEFAULT 0, "
                           "\"SegueCue\" %REAL% NOT NULL DEFAULT 0, \"AudioFile\" TEXT NOT NULL DEFAULT '', "
                           "\"Created\" %DATE%, \"Modified\" %DATE%)"),
            QStringLiteral("CREATE UNIQUE INDEX \"CartsReference\" ON \"Carts\" (\"Reference\")"),
            QStringLiteral(
                "CREATE TABLE \"Settings\" (\"Name\" TEXT PRIMARY KEY, \"Value\" TEXT NOT NULL DEFAULT '')"),
        },
        {
            // What a captured cart was made from, written in the commit that fills it (see
            // CartStore::ImportCapturedAudio): the processed-item key of the original and its size as
            // it was taken. A cart filled otherwise has none.
            QStringLiteral("ALTER TABLE \"Carts\" ADD COLUMN \"CaptureKey\" TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE \"Carts\" ADD COLUMN \"CaptureSize\" BIGINT NOT NULL DEFAULT -1"),
            QStringLiteral("CREATE INDEX \"CartsCaptureKey\" ON \"Carts\" (\"CaptureKey\")"),
        },
    };
    return steps;
}

// One row of a lookup list written into a fresh News Database; each field fills the column of the
// same meaning in createNewsDatabase's insert, and the parent is always 0, so every seed hangs
// under the root.
struct Seed
{
    const char* table;
    int number;
    const char* description;
    int sortKey;
    const char* icon;
    int killHours;
};

// What a fresh News Database holds, so that the capture defaults find their lists: category 1, the
// intake's categories 400 (tweets) and 500 (RSS items), and three priorities (the last one the default).
const Seed kSeeds[] = {
    {"StoryCategories", 1, "General", 1, "", 0},
    {"StoryCategories", 200, "News", 2, "", 0},
    {"StoryCategories", 400, "Twitter", 3, "Twitter", 240},
    {"StoryCategories", 500, "RSS", 4, "RSS", 240},
    {"AudioCategories", 1, "General", 1, "", 0},
    {"BulletinCategories", 1, "General", 1, "", 0},
    {"Priorities", 1, "Flash", 1, "", 0},
    {"Priorities", 2, "Urgent", 2, "", 0},
    {"Priorities", 3, "Normal", 3, "", 0},
};

// This table exists before any step runs, because applySteps records "SchemaVersion" in it and
// openStore takes its absence to mean a database of another kind. On a database that already has
// it, the CREATE fails and so does this call.
bool createProperties(SqlConnection& connection)
{
    return connection
        .exec(QStringLiteral(
            "CREATE TABLE \"Properties\" (\"Name\" TEXT PRIMARY KEY, \"Value\" TEXT NOT NULL DEFAULT '')"))
        .ok();
}

// Runs steps[from] through the last step, each statement passed through ddl() for the connection's
// engine: from 4 of 6 steps runs steps 4 and 5, then writes "6". It stops at the first failing
// statement with that statement's error in `reason` and undoes nothing itself, so statements
// already run are rolled back only by the caller's transaction. With `from` equal to the count, no
// statement runs and only the version is written again.
bool applySteps(SqlConnection& connection, const std::vector<Step>& steps, int from, QString& reason)
{
    for (int version = from; version < int(steps.size()); ++version) {
        for (const QString& statement : steps[size_t(version)]) {
            SqlResult result = connection.exec(ddl(connection.engine(), statement));
            if (!result.ok()) {
                reason = result.error();
                return false;
            }
        }
    }
    // The version written is the count of steps, not the last index, so a store at version n has
    // had steps 0 to n - 1.
    return setProperty(connection, QStringLiteral("SchemaVersion"), QString::number(steps.size()));
}

// The marker is checked before any step runs, so a database of the other kind or of another
// program is never altered here.
UpgradeResult openStore(SqlConnection& connection, const QString& marker, const std::vector<Step>& steps,
                        QString& reason, const Upgrader& upgrader = {})
{
    // With no Properties table there is no marker to read; this is reported just as a wrong marker
    // is.
    if (!connection.tableExists(QStringLiteral("Properties"))) {
        reason = QStringLiteral("The database is not an ") + marker;
        return UpgradeResult::NotThisKind;
    }
    const QHash<QString, QString> found =
        properties(connection, {QStringLiteral("Marker"), QStringLiteral("SchemaVersion")});
    if (found.value(QStringLiteral("Marker")) != marker) {
        reason = QStringLiteral("The database is not an ") + marker;
        return UpgradeResult::NotThisKind;
    }
    // A missing row counts as version 0 and so receives every step; text that is not a number also
    // reads as 0 through toInt.
    const int version = found.value(QStringLiteral("SchemaVersion"), QStringLiteral("0")).toInt();
    // A version above the step count means steps this program cannot know, so the store is refused
    // rather than written to.
    if (version > int(steps.size())) {
        reason = QStringLiteral(
                     "The database was made by a newer program (schema version %1, this program knows %2)")
                     .arg(version)
                     .arg(steps.size());
        return UpgradeResult::TooNew;
    }
    // Already up to date: no transaction or lock is taken.
    if (version == int(steps.size()))
        return UpgradeResult::Ok;
    if (upgrader) {
        // Done elsewhere; this connection then finds the store up to date.
        if (!upgrader(reason)) {
            if (reason.isEmpty())
                reason = QStringLiteral("The schema upgrade failed");
            return UpgradeResult::Failed;
        }
        // The upgrader works through a connection of its own, so its success is confirmed by
        // reading the version back here; any count other than this program's is a failure even
        // when the upgrader returned True.
        if (property(connection, QStringLiteral("SchemaVersion"), QStringLiteral("0")).toInt() !=
            int(steps.size())) {
            reason = QStringLiteral("The schema upgrade failed");
            return UpgradeResult::Failed;
        }
        return UpgradeResult::Ok;
    }
    cvGeneral::WriteDebugLog(QStringLiteral("Upgrading ") + marker + QStringLiteral(" schema from version ") +
                                 QString::number(version),
                             cvGeneral::dbmNormal);
    // The steps and the new version are written inside this one transaction and committed
    // together.
    SqlTransaction transaction(connection);
    int from = version;
    if (transaction.ok() && connection.engine() == SqlEngine::PostgreSQL) {
        // Stations that start at the same moment upgrade one after the other; the later one finds the
        // steps done.
        connection.exec(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kUpgradeLock});
        // The version is read again once the lock is held, since another station may have finished
        // the upgrade after the first read: both read 4, the first applies steps 4 and 5 and
        // commits 6, the second then reads 6 and only commits. The lock is transaction-scoped, so
        // PostgreSQL releases it at that commit.
        from = property(connection, QStringLiteral("SchemaVersion"), QStringLiteral("0")).toInt();
        if (from >= int(steps.size()))
            return transaction.commit() ? UpgradeResult::Ok : UpgradeResult::Failed;
    }
    // Any of the three failing gives Failed; a reason set by applySteps is kept, and the generic
    // one is used only when none was set, as for a failed begin or commit.
    if (!transaction.ok() || !applySteps(connection, steps, from, reason) || !transaction.commit()) {
        if (reason.isEmpty())
            reason = QStringLiteral("The schema upgrade failed");
        return UpgradeResult::Failed;
    }
    return UpgradeResult::Ok;
}

} // namespace

// The counts of steps, which are also the SchemaVersion values applySteps writes for each kind of
// store.
int newsSchemaVersion()
{
    return int(newsSteps().size());
}
int cartStoreSchemaVersion()
{
    return int(cartSteps().size());
}

// Every occurrence of a placeholder is replaced as plain text, so a statement may use one several
// times: "%REAL%" becomes "DOUBLE PRECISION" on PostgreSQL and "REAL" on any other engine, which
// gets the SQLite spellings throughout.
QString ddl(SqlEngine engine, QString statement)
{
    const bool pg = engine == SqlEngine::PostgreSQL;
    statement.replace(QLatin1String("%ID%"),
                      pg ? QLatin1String("INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                         : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
    statement.replace(QLatin1String("%REAL%"),
                      pg ? QLatin1String("DOUBLE PRECISION") : QLatin1String("REAL"));
    statement.replace(QLatin1String("%BLOB%"), pg ? QLatin1String("BYTEA") : QLatin1String("BLOB"));
    // Dates are TEXT on both engines, so date columns sort and compare as text.
    statement.replace(QLatin1String("%DATE%"), QLatin1String("TEXT"));
    return statement;
}

// Whenever the scalar read yields no valid value, as for a missing row, `defaultValue` is
// returned; a row holding an empty string gives the empty string.
QString property(SqlConnection& connection, const QString& name, const QString& defaultValue)
{
    bool ok = false;
    const QVariant value = connection.scalar(
        QStringLiteral("SELECT \"Value\" FROM \"Properties\" WHERE \"Name\" = ?"), {name}, &ok);
    return value.isValid() ? value.toString() : defaultValue;
}

// One "?" per name, with the names bound in the same order: for {"Marker", "SchemaVersion"} the
// SQL ends in IN (?, ?).
SqlConnection::Statement propertiesStatement(const QStringList& names)
{
    QStringList marks;
    QVariantList values;
    for (const QString& name : names) {
        marks << QStringLiteral("?");
        values << name;
    }
    return {QStringLiteral("SELECT \"Name\", \"Value\" FROM \"Properties\" WHERE \"Name\" IN (") +
                marks.join(QStringLiteral(", ")) + QLatin1Char(')'),
            values};
}

// Reads every row of the result, name from column 0 and value from column 1. Names without a row
// are simply absent, so callers use value() with a default, as openStore does.
QHash<QString, QString> propertiesFrom(SqlResult& rows)
{
    QHash<QString, QString> found;
    while (rows.next())
        found.insert(rows.value(0).toString(), rows.value(1).toString());
    return found;
}

QHash<QString, QString> properties(SqlConnection& connection, const QStringList& names)
{
    const SqlConnection::Statement statement = propertiesStatement(names);
    SqlResult rows = connection.exec(statement.sql, statement.values);
    return propertiesFrom(rows);
}

// Delete then insert replaces any existing row of that name; Name is the primary key, so a bare
// insert would fail on the second set of the same name. Inside a transaction the two statements
// commit together.
bool setProperty(SqlConnection& connection, const QString& name, const QString& value)
{
    if (!connection.exec(QStringLiteral("DELETE FROM \"Properties\" WHERE \"Name\" = ?"), {name}).ok())
        return false;
    return connection
        .exec(QStringLiteral("INSERT INTO \"Properties\" (\"Name\", \"Value\") VALUES (?, ?)"), {name, value})
        .ok();
}

// The order matters: Properties and its rows come first because applySteps writes "SchemaVersion"
// into that table, and the seeds come last because step 0 makes their tables. The steps run from
// 0, so a new database is at the latest version without going through openStore.
bool createNewsDatabase(SqlConnection& connection, const QString& displayName, const QString& title,
                        QString& reason)
{
    SqlTransaction transaction(connection);
    if (!transaction.ok()) {
        reason = QStringLiteral("No transaction could be begun");
        return false;
    }
    if (!createProperties(connection) || !setProperty(connection, QStringLiteral("Marker"), kNewsMarker) ||
        !setProperty(connection, QStringLiteral("DatabaseName"), displayName) ||
        !setProperty(connection, QStringLiteral("Title"), title) ||
        !setProperty(connection, QStringLiteral("Created"), dateValue(orvana::clock().now()).toString()) ||
        !applySteps(connection, newsSteps(), 0, reason)) {
        if (reason.isEmpty())
            reason = QStringLiteral("The tables could not be made");
        return false;
    }
    // Each seed goes in with its chosen number, description, sort key, icon and kill hours under
    // the root; the remaining columns take their defaults from the table's DDL.
    for (const Seed& seed : kSeeds) {
        const QString sql =
            QStringLiteral("INSERT INTO \"") + QLatin1String(seed.table) +
            QStringLiteral("\" (\"ItemNumber\", \"Description\", \"SortKey\", \"ParentItemNumber\", "
                           "\"IconReference\", \"KillHours\") VALUES (?, ?, ?, 0, ?, ?)");
        if (!connection
                 .exec(sql, {seed.number, QString::fromLatin1(seed.description), seed.sortKey,
                             QString::fromLatin1(seed.icon), seed.killHours})
                 .ok()) {
            reason = QStringLiteral("The default lists could not be written");
            return false;
        }
    }
    // Nothing made above is visible to other connections until this commit succeeds.
    if (!transaction.commit()) {
        reason = QStringLiteral("The new database could not be committed");
        return false;
    }
    return true;
}

// The News Database form of openStore, which holds the checks and their order.
UpgradeResult openNewsDatabase(SqlConnection& connection, QString& reason, const Upgrader& upgrader)
{
    return openStore(connection, kNewsMarker, newsSteps(), reason, upgrader);
}

// As createNewsDatabase, but with only the marker and the cart steps: no name, title, creation
// date or seeds, all committed together.
bool createCartStore(SqlConnection& connection, QString& reason)
{
    SqlTransaction transaction(connection);
    if (!transaction.ok() || !createProperties(connection) ||
        !setProperty(connection, QStringLiteral("Marker"), kCartStoreMarker) ||
        !applySteps(connection, cartSteps(), 0, reason) || !transaction.commit()) {
        if (reason.isEmpty())
            reason = QStringLiteral("The cart store tables could not be made");
        return false;
    }
    return true;
}

UpgradeResult openCartStore(SqlConnection& connection, QString& reason, const Upgrader& upgrader)
{
    return openStore(connection, kCartStoreMarker, cartSteps(), reason, upgrader);
}

} // namespace orvana::newsdb::schema
