// The News Database's stories, their carts, attachments and keys: the statements and the calls that run
// them.
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsDatabaseParts.h"
#include "services/newsdb/Schema.h"
#include "services/newsdb/StoryStatements.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

using cvGeneral::WriteDebugLog;
using namespace orvana::newsdb;
using orvana::newsdb::parts::computerName;
using orvana::newsdb::parts::quoted;

namespace orvana {

namespace {

// How one column of "Stories" is read from and written to a story object.
struct StoryColumn
{
    // The column's name as "Stories" holds it; the statements quote it, and the place of this
    // column in storyColumns() is its place in every statement and value list built here.
    const char* name;
    // Gives the value bound for this column from the story: dates through dateValue, integers as
    // qint32, the two flags as 1 or 0.
    std::function<QVariant(const NewsStory&)> get;
    // Writes a read value back into the story; readStory calls it column by column in the same
    // order as the SELECT names them.
    std::function<void(NewsStory&, const QVariant&)> set;
};

// A text column: the story's Name_get() bound as it is, read back with toString().
#define TEXT_COLUMN(Name)                                                                                    \
    StoryColumn                                                                                              \
    {                                                                                                        \
#Name, [](const NewsStory&                                                                           \
                      s) { return QVariant(s.Name##_get()); }, [](NewsStory & s,                             \
                                                                  const QVariant&                            \
                                                                      v) { s.Name##_let(v.toString()); }     \
    }
// A date column: written through dateValue() and read back through readDate().
#define DATE_COLUMN(Name)                                                                                    \
    StoryColumn                                                                                              \
    {                                                                                                        \
#Name, [](const NewsStory&                                                                           \
                      s) { return dateValue(s.Name##_get()); }, [](NewsStory & s,                            \
                                                                   const QVariant&                           \
                                                                       v) { s.Name##_let(readDate(v)); }     \
    }
// An integer column: always bound as qint32 whatever the field's type, and read back with toInt()
// and cast to Type (qint16 for Category and Priority).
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

// The 27 columns of "Stories" in one order. savedColumnNames(), storyValues() and readStory() all
// walk this list, so a column added or moved here changes the statements and their values
// together.
const std::vector<StoryColumn>& storyColumns()
{
    // Built once, on the first call; a function-local static is initialised once even when several
    // threads call first. Any non-zero value read for the two flags counts as true.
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

// The history entry and the event line.
const QString kInsertHistorySql = QStringLiteral(
    "INSERT INTO \"StoryHistory\" (\"Code\", \"StoryReference\", \"Time\", \"LoginName\", \"Text\") "
    "VALUES (?, ?, ?, ?, ?)");
// Bound in the order time, computer, login, text, the order eventRow() builds.
const QString kInsertEventSql = QStringLiteral(
    "INSERT INTO \"EventLog\" (\"Time\", \"ComputerName\", \"LoginName\", \"Text\") VALUES (?, ?, ?, ?)");

// The reasons a text is judged corrupted, in the order found.
void judgeText(const QString& what, const QString& text, QStringList& reasons)
{
    // Flags rather than one reason per character: each kind of fault is named once however many
    // characters have it.
    bool replacement = false;
    bool control = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // U+FFFD is the character a decoder puts where it met bytes it could not decode. Tab, line
        // feed, carriage return and form feed are the only characters below 0x20 allowed; DEL
        // (0x7F) counts as a control character too.
        if (u == 0xFFFD)
            replacement = true;
        else if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f') || u == 0x7F)
            control = true;
    }
    // Within one text the reasons come in a fixed order: undecodable characters first, then
    // control characters.
    if (replacement)
        reasons << what + QStringLiteral(" contains characters that could not be decoded");
    if (control)
        reasons << what + QStringLiteral(" contains control characters");
}

} // namespace

// Empty when both texts pass. A title holding a NUL and a body holding U+FFFD give "Title contains
// control characters; Body contains characters that could not be decoded".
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
    // The 27 story columns, then "CorruptionReason" and "LastModified": 29 names, the count
    // storyValueCount() gives and the values storyValues() builds.
    QStringList names;
    for (const StoryColumn& column : storyColumns())
        names << quoted(column.name);
    names << QStringLiteral("\"CorruptionReason\"") << QStringLiteral("\"LastModified\"");
    return names;
}

// One "?" per saved column, in the order of savedColumnNames(); built once and kept for the
// program's life.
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

// True when the statement ran; else its fault becomes the fault of the work it belongs to, unless an
// earlier statement of that work failed first.
bool ran(const SqlResult& result, SqlFault& fault)
{
    // Keeps only the first fault of a piece of work: a later statement that fails does not
    // overwrite it.
    if (!result.ok() && fault == SqlFault::None)
        fault = result.fault();
    return result.ok();
}

// The same for a transaction's BEGIN or COMMIT.
bool ran(bool done, const SqlTransaction& transaction, SqlFault& fault)
{
    // A BEGIN or COMMIT gives no result to read, so its fault is taken from the transaction.
    if (!done && fault == SqlFault::None)
        fault = transaction.fault();
    return done;
}

// The same 29 columns as "SET ... = ?", then the story's Reference: 30 values, the story's own
// followed by its number.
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

// Takes the story's values for a save. The story itself is changed: a Created date not set becomes
// `now`, so the stored row and the object agree. The last value is the time of the save, which the
// filing code takes as the list's last element.
QVariantList NewsDatabase::storyValues(NewsStory& s, const QDateTime& now, QString& reason)
{
    reason = JudgeCorruption(s.Title_get(), s.Body_get());
    if (!isDateSet(s.Created_get()))
        s.Created_let(now);
    QVariantList values;
    // Room for the columns and the two trailing values; the reserve only spares reallocations.
    values.reserve(qsizetype(storyColumns().size()) + 16);
    for (const StoryColumn& column : storyColumns())
        values << column.get(s);
    values << reason << dateValue(now);
    return values;
}

// The story's carts in list order. The list counts from 1; an item that is null is left out, so
// the positions written later have no gaps.
std::vector<CapturedFiling::Cart> NewsDatabase::cartRows(const NewsStory& s)
{
    std::vector<CapturedFiling::Cart> rows;
    const CartList& carts = s.Carts_get();
    for (qint32 i = 1; i <= carts.Count_get(); ++i)
        if (const CartPtr cart = carts.Item(i))
            rows.push_back({cart->Number_get().trimmed(), cart->Title_get(), carts.Kind(i)});
    return rows;
}

// `id` 0 means a new story: it is inserted and `id` receives its number. Any other `id` updates
// that story's row and replaces its carts. `values` is taken by value because an update appends
// the number to it.
bool NewsDatabase::writeStoryRow(SqlConnection& connection, QVariantList values, qint64& id,
                                 const std::vector<CapturedFiling::Cart>& carts, SqlFault& fault)
{
    if (id == 0) {
        // A new story has no carts stored yet.
        SqlResult inserted =
            connection.exec(insertStorySql() + QStringLiteral(" RETURNING \"Reference\""), values);
        // An insert that reports success yet returns no row is counted as failed, with Fails when
        // no statement gave a fault.
        if (!ran(inserted, fault) || !inserted.next()) {
            if (fault == SqlFault::None)
                fault = SqlFault::Fails;
            return false;
        }
        id = inserted.value(0).toLongLong();
    } else {
        values << id;
        SqlResult updated = connection.exec(updateStorySql(), values);
        // Exactly one row must change; none means no story has that number.
        if (!ran(updated, fault) || updated.numRowsAffected() != 1) {
            WriteDebugLog(QStringLiteral("SaveStory: story ") + QString::number(id) +
                              QStringLiteral(" is not stored"),
                          cvGeneral::dbmNormal);
            if (fault == SqlFault::None)
                fault = SqlFault::Fails; // no such story: it would not be there on another try either
            return false;
        }
        // The old carts are deleted and every cart is inserted again, so the stored list always
        // matches the one handed in.
        if (!ran(connection.exec(QStringLiteral("DELETE FROM \"StoryCarts\" WHERE \"StoryReference\" = ?"),
                                 {id}),
                 fault))
            return false;
    }
    // Positions start at 1 in the order of `carts`; readStory reads the carts back ordered by
    // position.
    qint32 position = 0;
    for (const CapturedFiling::Cart& cart : carts) {
        if (!ran(connection.exec(newsdb::statements::insertStoryCart(),
                                 {id, ++position, cart.number, cart.title, cart.kind}),
                 fault))
            return false;
    }
    return true;
}

// Run once a save or filing is confirmed: the object takes its stored number and the corruption
// reason, and a story judged corrupted is noted in the log.
void NewsDatabase::storyWritten(NewsStory& s, qint64 id, const QString& reason)
{
    s.id_ = qint32(id);
    s.corruptionReason_ = reason;
    if (!reason.isEmpty())
        WriteDebugLog(QStringLiteral("Story ") + QString::number(id) + QStringLiteral(" judged corrupted: ") +
                          reason,
                      cvGeneral::dbmNormal);
}

// A null story still goes through Ask, with work that returns a default Saved (not ok, fault
// Fails), so the reply comes back by the same path as for any other save.
void NewsDatabase::SaveStory(const NewsStoryPtr& story, QObject* context, Answer<bool, SqlFault> reply)
{
    struct Saved
    {
        bool ok = false;
        SqlFault fault = SqlFault::Fails;
        qint64 id = 0;
    };
    if (!story) {
        Ask<Saved>(
            QStringLiteral("a story's save"), [](SqlConnection&) { return Saved(); }, Saved(), context,
            [reply](const Saved& saved) { reply(saved.ok, saved.fault); });
        return;
    }
    // The story's values are taken now, on this thread; the story gets its number once it is stored.
    QString reason;
    // The values, number and carts are copied here, on the caller's thread, and the work lambda
    // captures those copies rather than the story object.
    const QVariantList values = storyValues(*story, orvana::clock().now(), reason);
    const qint64 id = story->id_;
    const std::vector<CapturedFiling::Cart> carts = cartRows(*story);
    // The Saved handed to Ask besides the work: not ok, with a fault that passes.
    Saved failed;
    failed.fault = SqlFault::Passes;
    Ask<Saved>(
        QStringLiteral("a story's save"),
        [values, id, carts](SqlConnection& connection) {
            Saved saved;
            saved.id = id;
            SqlFault own = SqlFault::None;
            SqlTransaction transaction(connection);
            // The steps short-circuit: a BEGIN that fails skips the write and the commit, and a
            // failed write skips the commit.
            saved.ok = ran(transaction.ok(), transaction, own) &&
                       writeStoryRow(connection, values, saved.id, carts, own) &&
                       ran(transaction.commit(), transaction, own);
            // A success reports None. A failure with no fault noted (a COMMIT that failed while
            // the transaction gave none) is reported as Fails.
            saved.fault = saved.ok || own != SqlFault::None ? own : SqlFault::Fails;
            return saved;
        },
        failed, context,
        [this, story, reason, reply](const Saved& saved) {
            // The object gets its number only once the commit succeeded; a failed save leaves its
            // id as it was.
            if (saved.ok)
                storyWritten(*story, saved.id, reason);
            if (reply)
                reply(saved.ok, saved.fault);
        });
}

namespace {

// Bound as source, key, story number, time of the save, size, the order the filing code gives
// them.
const QString kInsertCapturedKeySql =
    QStringLiteral("INSERT INTO \"CapturedKeys\" (\"SourceReference\", \"CaptureKey\", \"StoryReference\", "
                   "\"Time\", \"CaptureSize\") VALUES (?, ?, ?, ?, ?)");

} // namespace

namespace newsdb::statements {

// The text of insertStorySql(); the filing code appends its own RETURNING clause to it.
const QString& insertStory()
{
    return insertStorySql();
}

// "INSERT ... SELECT ?, ..." with no FROM, so that a caller can append a WHERE clause that decides
// whether the row is inserted at all; it takes the same 29 values as the plain insert.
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

// 27 columns plus the corruption reason and the time of the save: 29.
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

// Matches the source and the start of the key: schema::kCapturedKeyStart is an expression on
// "CaptureKey", and the same expression with "?" in place of the column is applied to the bound
// key. The whole key is compared by capturedStoryNumber; newest rows come first.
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

// The number of the newest story filed under `key` for the source: 0 when none is, -1 when the
// look-up failed, with `fault` and `error` set where they are given. `size` becomes -1 unless a
// story is found. An empty key returns 0 without a query.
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
        // Rows whose start matches but whose whole key differs are passed over; the first one that
        // matches in full is the newest.
        if (rows.value(2).toString() != key)
            continue;
        if (size)
            *size = rows.value(1).toLongLong();
        return rows.value(0).toInt();
    }
    return 0;
}

} // namespace newsdb::statements

// Code, time, login, text; the entry's own time when it is set, else `now`. The filing code
// inserts the story's number as the second value.
QVariantList NewsDatabase::historyRow(const CaptureEntries& entries, const QVariant& now)
{
    return {entries.historyCode, isDateSet(entries.historyTime) ? dateValue(entries.historyTime) : now,
            entries.loginName, entries.historyText};
}

// The event line's time is always `now`; the text is the corruption text when the story was judged
// corrupted.
QVariantList NewsDatabase::eventRow(const CaptureEntries& entries, const QVariant& now,
                                    const QString& corruption) const
{
    return {now, computerName(), currentUser_,
            corruption.isEmpty() ? entries.eventText : entries.corruptEventText};
}

// With entries: the story's commit also holds its history entry and event line.
void NewsDatabase::FileCapturedStory(const NewsStoryPtr& story, qint32 sourceReference,
                                     const QString& captureKey, const CaptureEntries& entries,
                                     qint64 captureSize, FilingDone done)
{
    fileCaptured(story, sourceReference, captureKey, &entries, captureSize, std::move(done));
}

// Without entries: only the story, its carts and its key are filed.
void NewsDatabase::FileCapturedStory(const NewsStoryPtr& story, qint32 sourceReference,
                                     const QString& captureKey, qint64 captureSize, FilingDone done)
{
    fileCaptured(story, sourceReference, captureKey, nullptr, captureSize, std::move(done));
}

// Every filing handed counts once in filingsHanded_, and `done` is wrapped so that filingsDone_
// counts once too, on every path, the refused one included, before the caller's own `done` runs.
void NewsDatabase::fileCaptured(const NewsStoryPtr& story, qint32 sourceReference, const QString& captureKey,
                                const CaptureEntries* entries, qint64 captureSize, FilingDone done)
{
    ++filingsHanded_;
    done = [this, done = std::move(done)](const FilingResult& result) {
        ++filingsDone_;
        done(result);
    };
    // A filing that cannot start is answered NotFiled with a fault that passes, through post()
    // rather than by a call made here.
    if (!story || !IsOpen() || !owner_) {
        FilingResult result;
        result.fault = SqlFault::Passes;
        result.error = QStringLiteral("the News Database is not open");
        post([done, result] { done(result); });
        return;
    }
    CapturedFiling filing;
    const QDateTime at = orvana::clock().now();
    const QVariant now = dateValue(at);
    QString reason;
    // As in SaveStory, the rows are taken from the story on this thread; the story's Created is
    // set here when it was not.
    filing.storyValues = storyValues(*story, at, reason);
    filing.sourceReference = sourceReference;
    filing.captureKey = captureKey;
    filing.captureSize = captureSize;
    filing.carts = cartRows(*story);
    if (entries) {
        filing.withEntries = true;
        // One `now` serves as the history entry's time (when it has none of its own), the event
        // line's time and the time of the save.
        filing.historyValues = historyRow(*entries, now);
        filing.eventValues = eventRow(*entries, now, reason);
    }
    handWork(DatabaseOwner::Work::ofFiling(std::move(filing),
                                           [this, story, reason, done](const FilingResult& result) {
                                               // Only Filed updates the object: an OnRecord result
                                               // names the story stored before, and this object
                                               // keeps its own number.
                                               if (result.outcome == FilingOutcome::Filed)
                                                   storyWritten(*story, result.storyNumber, reason);
                                               done(result);
                                           }));
}

// Every key of the source in the order stored. Returns whether the query succeeded.
bool NewsDatabase::capturedKeys(SqlConnection& connection, qint32 sourceReference, QStringList& keys)
{
    keys.clear();
    SqlResult rows = connection.exec(QStringLiteral("SELECT \"CaptureKey\" FROM \"CapturedKeys\" WHERE "
                                                    "\"SourceReference\" = ? ORDER BY \"Reference\""),
                                     {sourceReference});
    while (rows.next())
        keys << rows.value(0).toString();
    return rows.ok();
}

// Keys({}, false) is handed to Ask besides the work: no keys, marked as not read.
void NewsDatabase::CapturedKeys(qint32 sourceReference, QObject* context, Answer<QStringList, bool> reply)
{
    using Keys = std::pair<QStringList, bool>;
    Ask<Keys>(
        QStringLiteral("the keys of a source"),
        [sourceReference](SqlConnection& connection) {
            Keys keys;
            keys.second = capturedKeys(connection, sourceReference, keys.first);
            return keys;
        },
        Keys({}, false), context, [reply](const Keys& keys) { reply(keys.first, keys.second); });
}

// The work starts from (0, -1): no story, no size. (-1, -1) is handed to Ask besides the work.
void NewsDatabase::CapturedStoryNumber(qint32 sourceReference, const QString& captureKey, QObject* context,
                                       Answer<qint32, qint64> reply)
{
    using Found = std::pair<qint32, qint64>;
    Ask<Found>(
        QStringLiteral("a key's story"),
        [sourceReference, captureKey](SqlConnection& connection) {
            Found found(0, -1);
            found.first =
                statements::capturedStoryNumber(connection, sourceReference, captureKey, &found.second);
            return found;
        },
        Found(-1, -1), context, [reply](const Found& found) { reply(found.first, found.second); });
}

namespace {

const QString kForgetKeysSql =
    QStringLiteral("DELETE FROM \"CapturedKeys\" WHERE \"SourceReference\" = ? AND \"Time\" < ?");

} // namespace

// Deletes the keys of one source noted before `before`. A story whose key is gone can no longer be
// told apart as filed before, so a later filing of it stores it again.
void NewsDatabase::ForgetCapturedKeys(qint32 sourceReference, const QDateTime& before, QObject* context,
                                      Answer<bool> reply)
{
    const QVariantList values{sourceReference, dateValue(before)};
    Ask<bool>(
        QStringLiteral("forgetting old keys"),
        [values](SqlConnection& connection) { return connection.exec(kForgetKeysSql, values).ok(); }, false,
        context,
        [reply](bool ok) {
            // `reply` may be empty; nothing is called then.
            if (reply)
                reply(ok);
        });
}

// A number of 0 or less returns null without a query. The columns are read in storyColumns()
// order, then the corruption reason; the time of the save is not read. A missing row or a failed
// query also gives null.
NewsStoryPtr NewsDatabase::readStory(SqlConnection& connection, qint32 number)
{
    if (number <= 0)
        return nullptr;
    QStringList names;
    for (const StoryColumn& column : storyColumns())
        names << quoted(column.name);
    SqlResult row =
        connection.exec(QStringLiteral("SELECT ") + names.join(QStringLiteral(", ")) +
                            QStringLiteral(", \"CorruptionReason\" FROM \"Stories\" WHERE \"Reference\" = ?"),
                        {number});
    if (!row.next())
        return nullptr;
    auto story = std::make_shared<NewsStory>();
    int index = 0;
    for (const StoryColumn& column : storyColumns())
        column.set(*story, row.value(index++));
    story->corruptionReason_ = row.value(index).toString();
    story->id_ = number;
    // The first result is let go before the next statement runs on the same connection.
    row = SqlResult();

    // Carts in their stored position order, each added with its kind; a cart query that fails
    // leaves the story without carts.
    SqlResult carts =
        connection.exec(QStringLiteral("SELECT \"CartNumber\", \"Title\", \"Kind\" FROM \"StoryCarts\" "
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

void NewsDatabase::GetStory(qint32 number, QObject* context, Answer<NewsStoryPtr> reply)
{
    Ask<NewsStoryPtr>(
        QStringLiteral("a story's read"),
        [number](SqlConnection& connection) { return readStory(connection, number); }, nullptr, context,
        std::move(reply));
}

// Reads the whole file into memory and stores it as one row. `fault` stays None when the file
// could not be opened or read, so the caller can tell a file problem from a database one. The
// display name falls back to the file's name; the path is stored in absolute form.
bool NewsDatabase::attachFile(SqlConnection& connection, qint32 storyNumber, const QString& path,
                              const QString& displayName, SqlFault& fault)
{
    fault = SqlFault::None;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        WriteDebugLog(QStringLiteral("AttachFile: cannot read ") + path, cvGeneral::dbmNormal);
        return false;
    }
    const QByteArray content = file.readAll();
    // A read error after a successful open also returns false with no fault.
    if (file.error() != QFileDevice::NoError)
        return false;
    const QString name = displayName.isEmpty() ? QFileInfo(path).fileName() : displayName;
    const SqlResult inserted = connection.exec(
        QStringLiteral("INSERT INTO \"StoryAttachments\" (\"StoryReference\", \"DisplayName\", "
                       "\"OriginalPath\", \"Content\", \"Added\") VALUES (?, ?, ?, ?, ?)"),
        {storyNumber, name, QFileInfo(path).absoluteFilePath(), content, orvana::clock().now()});
    if (!inserted.ok())
        fault = inserted.fault();
    return inserted.ok();
}

void NewsDatabase::AttachFile(qint32 storyNumber, const QString& path, const QString& displayName,
                              QObject* context, Answer<bool, SqlFault> reply)
{
    using Attached = std::pair<bool, SqlFault>;
    Ask<Attached>(
        QStringLiteral("a story's attachment"),
        [storyNumber, path, displayName](SqlConnection& connection) {
            // A number of 0 or less is answered false with no fault, and nothing is run.
            Attached attached(false, SqlFault::None);
            if (storyNumber > 0)
                attached.first = attachFile(connection, storyNumber, path, displayName, attached.second);
            return attached;
        },
        Attached(false, SqlFault::Passes), context,
        [reply](const Attached& attached) { reply(attached.first, attached.second); });
}

// The number of attachments the story has, or -1 when the count could not be read.
qint32 NewsDatabase::attachmentCount(SqlConnection& connection, qint32 storyNumber)
{
    SqlResult rows = connection.exec(
        QStringLiteral("SELECT COUNT(*) FROM \"StoryAttachments\" WHERE \"StoryReference\" = ?"),
        {storyNumber});
    if (!rows.ok() || !rows.next())
        return -1;
    return rows.value(0).toInt();
}

void NewsDatabase::AttachmentCount(qint32 storyNumber, QObject* context, Answer<qint32> reply)
{
    // -1 is handed to Ask besides the work, the same value as a count that failed.
    Ask<qint32>(
        QStringLiteral("a story's attachments"),
        [storyNumber](SqlConnection& connection) { return attachmentCount(connection, storyNumber); }, -1,
        context, std::move(reply));
}

} // namespace orvana
