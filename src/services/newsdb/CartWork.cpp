/*
 * Keeps the cart store: a table of numbered carts in SQLite or PostgreSQL, plus the audio files
 * the carts name in the shelf's folder. Each CartWork method takes an open SqlConnection and
 * usually the CartShelf, whose fields carry state between calls: made (the store exists), highest
 * (read from the settings), writes (bumped on every successful change and folded into changeStamp)
 * and unsettled (imports whose commit outcome is not known). The expected order is open, then
 * check, then reads and writes; check reloads the on-disk record of unsettled imports and settles
 * it first. An import writes its audio file, notes it on disk and only then commits the row, so a
 * failed or cut-off commit can be settled later. An export packs a cart's fields and audio into an
 * uncompressed ZIP.
 */
#include "services/newsdb/CartShelf.h"

#include "base/common/DebugLog.h"
#include "base/core/AtomicFile.h"
#include "base/core/FileModes.h"
#include "base/core/Folders.h"
#include "base/core/TerminationSignal.h"
#include "services/audio/AudioProbe.h"
#include "services/newsdb/Crc32.h"
#include "services/newsdb/Schema.h"
#include "services/newsdb/SqlValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <QtEndian>

#include <algorithm>

using cvGeneral::WriteDebugLog;
using namespace orvana::newsdb;

namespace orvana {

namespace {

// The column order that cartFromRow reads by position (0 to 14) and that saveCart binds as its
// first sixteen values, so this list and those indices must change together.
const QString kCartColumns = QStringLiteral(
    "\"Number\", \"Reference\", \"Title\", \"Line2\", \"Line3\", \"Length\", \"Kind\", \"Category\", "
    "\"BackColour\", \"ForeColour\", \"StartCue\", \"EndCue\", \"IntroCue\", \"FadeCue\", \"SegueCue\", "
    "\"AudioFile\"");

QString newReference()
{
    // Uppercase UUID text without braces (36 characters with hyphens), used as the Reference of a
    // cart that an import inserts.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The extension an imported file keeps in the store: letters and digits only, else "audio".
QString storeExtension(const QString& path)
{
    static const QRegularExpression safe(QStringLiteral("^[a-z0-9]{1,8}$"));
    // The suffix is lowercased before the match, so "Song.MP3" keeps "mp3" and "a.tar.gz" keeps
    // "gz". A name with no dot gives "audio", as does a suffix longer than eight characters or
    // with other characters, such as "wav~".
    const QString suffix = QFileInfo(path).suffix().toLower();
    return safe.match(suffix).hasMatch() ? suffix : QStringLiteral("audio");
}

// "?, ?, ..., ?" for `count` values.
QString placeholders(qsizetype count)
{
    QString text;
    // Count 3 gives "?, ?, ?"; count 0 gives an empty string.
    for (qsizetype i = 0; i < count; ++i)
        text += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    return text;
}

// A ZIP archive of stored (uncompressed) entries.
class ZipWriter
{
public:
    // Appends a local header, the name and the raw bytes to out_, and builds the matching
    // central-directory record in central_. offset is where this entry's local header starts, and
    // the central record points back to it. Sizes and offset are cast to 32 bits and the name
    // length to 16 bits, so entries and the archive must stay within those bounds.
    void add(const QString& name, const QByteArray& data)
    {
        const QByteArray fileName = name.toUtf8();
        const quint32 crc = crc32(data);
        const quint32 offset = quint32(out_.size());
        QByteArray local;
        // Local file header signature, then version needed to extract (2.0).
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, 0x0800); // names in UTF-8
        put16(local, 0);      // stored
        put16(local, 0);
        put16(local, 0x21); // 1980-01-01
        put32(local, crc);
        // Compressed and uncompressed sizes are the same because the data is stored as it is.
        put32(local, quint32(data.size()));
        put32(local, quint32(data.size()));
        put16(local, quint16(fileName.size()));
        put16(local, 0);
        out_ += local + fileName + data;

        // Central directory record: the local header's fields, plus version made by, comment
        // length, disk number, and internal and external attributes (all zero), then the local
        // header's offset.
        put32(central_, 0x02014b50);
        put16(central_, 20);
        put16(central_, 20);
        put16(central_, 0x0800);
        put16(central_, 0);
        put16(central_, 0);
        put16(central_, 0x21);
        put32(central_, crc);
        put32(central_, quint32(data.size()));
        put32(central_, quint32(data.size()));
        put16(central_, quint16(fileName.size()));
        put16(central_, 0);
        put16(central_, 0);
        put16(central_, 0);
        put16(central_, 0);
        put32(central_, 0);
        put32(central_, offset);
        central_ += fileName;
        ++entries_;
    }

    // Lays out the local entries, then the central directory, then the end record. centralOffset
    // is the total size of the entries so far: two entries of 50 and 80 bytes put the directory at
    // offset 130.
    QByteArray finish()
    {
        const quint32 centralOffset = quint32(out_.size());
        QByteArray end;
        // End of central directory: disk numbers zero, the entry count for this disk and in total,
        // the directory's size and offset, and an empty comment.
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, entries_);
        put16(end, entries_);
        put32(end, quint32(central_.size()));
        put32(end, centralOffset);
        put16(end, 0);
        return out_ + central_ + end;
    }

private:
    // ZIP fields are little-endian, so values are converted whatever the host's byte order.
    static void put16(QByteArray& to, quint16 value)
    {
        const quint16 le = qToLittleEndian(value);
        to.append(reinterpret_cast<const char*>(&le), 2);
    }
    static void put32(QByteArray& to, quint32 value)
    {
        const quint32 le = qToLittleEndian(value);
        to.append(reinterpret_cast<const char*>(&le), 4);
    }
    QByteArray out_;
    QByteArray central_;
    // Counts add calls; it is written twice into the end record.
    quint16 entries_ = 0;
};

} // namespace

// ---- the shelf ----

qint32 CartShelf::cartNumber(const QString& text, qint32 highest)
{
    // One to nine ASCII digits.
    const QString trimmed = text.trimmed();
    // Nine digits cap the value at 999999999, which fits qint32, so toInt cannot overflow. A sign,
    // an inner space or a letter gives 0. For example, " 042 " trims to "042" and parses to 42,
    // which is then checked against highest.
    if (trimmed.isEmpty() || trimmed.size() > 9 ||
        !std::all_of(trimmed.cbegin(), trimmed.cend(),
                     [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return 0;
    const qint32 number = trimmed.toInt();
    // 0 means "not a cart number", both for bad text and for a value that isCartNumber rejects.
    return isCartNumber(number, highest) ? number : 0;
}

// Uses the stored name when it is non-empty and folders::isSafeName accepts it. Otherwise it falls
// back to "<number>.wav" in location: number 17 with an empty or rejected name gives
// location/17.wav.
QString CartShelf::audioFileName(const QString& location, qint32 number, const QString& stored)
{
    if (!stored.isEmpty() && folders::isSafeName(stored))
        return QDir(location).filePath(stored);
    return QDir(location).filePath(QString::number(number) + QStringLiteral(".wav"));
}

// ---- opening ----

std::unique_ptr<SqlConnection> CartWork::open(CartShelf& shelf, const ConnectionRecipe& recipe,
                                              QString& reason)
{
    // Once this shelf has made or found the store, later opens skip every creation step and just
    // open the connection per recipe.
    if (shelf.made)
        return recipe.open(reason);
    // fresh marks a store that this call created, whose tables must still be made.
    bool fresh = false;
    std::unique_ptr<SqlConnection> connection;
    std::unique_ptr<SqlConnection> maintenance; // holds the making's lock until the store is ready
    if (recipe.engine == SqlEngine::SQLite) {
        // A SQLite store is fresh when its file does not exist before it is opened in Create mode.
        fresh = !QFileInfo::exists(recipe.sqliteFile);
        connection = SqlConnection::openSqlite(recipe.sqliteFile, SqlConnection::SqliteMode::Create, reason,
                                               &recipe.limits);
    } else {
        // On PostgreSQL the database itself may be missing, so a connection to the postgres
        // maintenance database checks for it and creates it.
        maintenance = SqlConnection::openPostgres(shelf.setting, QStringLiteral("postgres"), reason,
                                                  SqlConnection::kReopenConnectTimeoutSeconds);
        if (!maintenance)
            return nullptr;
        maintenance->allowLongStatements(); // waits for another program's making, then makes
        // Programs that start at the same moment make the store one after the other: the first makes
        // it (with its tables), the others find it made. The lock goes with the maintenance connection.
        if (!maintenance->exec(QStringLiteral("SELECT pg_advisory_lock(?)"), {schema::kCreationLock}).ok()) {
            reason = QStringLiteral("The cart store could not be made: the server refused its lock");
            return nullptr;
        }
        // ok separates a failed query from an empty result. When no row comes back, exists stays
        // invalid, meaning the database is missing.
        bool ok = false;
        const QVariant exists = maintenance->scalar(
            QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"), {recipe.database}, &ok);
        if (!ok) {
            reason = QStringLiteral("The cart store's server could not be asked for its databases");
            return nullptr;
        }
        if (!exists.isValid()) {
            // An identifier cannot be bound as a parameter, so the name is quoted into the
            // statement text.
            const QString quoted = SqlConnection::quoteIdentifier(recipe.database);
            SqlResult created = maintenance->exec(QStringLiteral("CREATE DATABASE ") + quoted +
                                                  QStringLiteral(" TEMPLATE template0 ENCODING 'UTF8'"));
            if (!created.ok()) {
                reason = created.error();
                return nullptr;
            }
            // Tags the new database with schema::kCartStoreMarker as its comment.
            maintenance->exec(QStringLiteral("COMMENT ON DATABASE ") + quoted + QStringLiteral(" IS '") +
                              schema::kCartStoreMarker + QStringLiteral("'"));
            fresh = true;
        }
        // Opened while maintenance still holds the advisory lock, so a program starting in
        // parallel waits until createCartStore below has run. The lock goes when maintenance is
        // destroyed on return.
        connection = recipe.open(reason);
    }
    if (!connection)
        return nullptr;
    // Tables are made only for a store this call created. An existing store is left to check and
    // openCartStore.
    if (fresh && !schema::createCartStore(*connection, reason))
        return nullptr;
    // The write-ahead log is switched on only for SQLite, on every first open of the shelf.
    if (recipe.engine == SqlEngine::SQLite)
        connection->useWriteAheadLog();
    // Set only after every step succeeded, so a failed open is tried in full next time.
    shelf.made = true;
    return connection;
}

bool CartWork::check(SqlConnection& connection, CartShelf& shelf, QHash<QString, QString>& settings,
                     QString& reason)
{
    // Any result other than Ok stops here, before the settings or files are touched.
    if (schema::openCartStore(connection, reason) != schema::UpgradeResult::Ok)
        return false;
    bool ok = false;
    // readSettings also refreshes shelf.highest from the stored value.
    settings = readSettings(connection, shelf, ok);
    if (!ok) {
        reason = QStringLiteral("The cart store's settings could not be read");
        return false;
    }
    // Audio files of imports that a stop or a lost reply left unsettled are settled now.
    readUnsettled(shelf);
    // readUnsettled must fill shelf.unsettled from disk before settleUnknownCommits asks the store
    // about each entry.
    settleUnknownCommits(connection, shelf);
    return true;
}

// ---- settings ----

QHash<QString, QString> CartWork::readSettings(SqlConnection& connection, CartShelf& shelf, bool& ok)
{
    QHash<QString, QString> settings;
    SqlResult rows = connection.exec(QStringLiteral("SELECT \"Name\", \"Value\" FROM \"Settings\""));
    ok = rows.ok();
    // Rows are collected even when ok is false; the caller treats the map as unusable then.
    while (rows.next())
        settings.insert(rows.value(0).toString(), rows.value(1).toString());
    // highest changes only on a successful read. A missing setting gives 99999 and non-numeric
    // text gives 0 through toInt.
    if (ok)
        shelf.highest = settings.value(QLatin1String(CartStore::kHighestCartNumber), QStringLiteral("99999"))
                            .trimmed()
                            .toInt();
    return settings;
}

bool CartWork::writeSetting(SqlConnection& connection, CartShelf& shelf, const QString& name,
                            const QString& value)
{
    // One statement that inserts or replaces: programs that write the same setting at the same moment
    // never collide on the key, and the last write wins.
    const bool written =
        connection
            .exec(QStringLiteral("INSERT INTO \"Settings\" (\"Name\", \"Value\") VALUES (?, ?) "
                                 "ON CONFLICT (\"Name\") DO UPDATE SET \"Value\" = excluded.\"Value\""),
                  {name, value})
            .ok();
    // Keeps shelf.highest in step with the stored value, parsed the same way as in readSettings.
    if (written && name == QLatin1String(CartStore::kHighestCartNumber))
        shelf.highest = value.trimmed().toInt();
    return written;
}

// ---- reading carts ----

CartPtr CartWork::cartFromRow(const SqlResult& row)
{
    // Reads the columns by position in kCartColumns order. Number is kept as text, and a NULL or
    // unconvertible numeric column becomes 0 through QVariant's conversions.
    auto cart = Cart::create();
    cart->Number_let(row.value(0).toString());
    cart->reference_ = row.value(1).toString();
    cart->Title_let(row.value(2).toString());
    cart->line2_ = row.value(3).toString();
    cart->line3_ = row.value(4).toString();
    cart->Length_let(row.value(5).toFloat());
    cart->Kind_let(qint16(row.value(6).toInt()));
    cart->Category_let(qint16(row.value(7).toInt()));
    cart->BackColour_let(row.value(8).toInt());
    cart->ForeColour_let(row.value(9).toInt());
    cart->startCue_ = row.value(10).toFloat();
    cart->endCue_ = row.value(11).toFloat();
    cart->introCue_ = row.value(12).toFloat();
    cart->fadeCue_ = row.value(13).toFloat();
    cart->segueCue_ = row.value(14).toFloat();
    return cart;
}

CartPtr CartWork::cartWhere(SqlConnection& connection, const QString& condition, const QVariant& value)
{
    // condition is spliced into the SQL text and must hold exactly one ? for value. Only the first
    // matching row is used.
    SqlResult row = connection.exec(QStringLiteral("SELECT ") + kCartColumns +
                                        QStringLiteral(" FROM \"Carts\" WHERE ") + condition,
                                    {value});
    if (!row.next())
        return nullptr;
    return cartFromRow(row);
}

CartPtr CartWork::readCart(SqlConnection& connection, qint32 number)
{
    return cartWhere(connection, QStringLiteral("\"Number\" = ?"), number);
}

CartPtr CartWork::cartByReference(SqlConnection& connection, const QString& reference)
{
    return cartWhere(connection, QStringLiteral("\"Reference\" = ?"), reference);
}

QString CartWork::storedAudioFile(SqlConnection& connection, qint32 number, bool& ok)
{
    // ok tells only whether the query ran. A missing cart returns an empty name with ok true, the
    // same as a cart that stores no name.
    SqlResult row =
        connection.exec(QStringLiteral("SELECT \"AudioFile\" FROM \"Carts\" WHERE \"Number\" = ?"), {number});
    ok = row.ok();
    return row.next() ? row.value(0).toString() : QString();
}

QString CartWork::cartFileName(SqlConnection& connection, const CartShelf& shelf, qint32 number)
{
    // Empty for a non-positive number or a failed query. Otherwise the result is audioFileName's
    // path, which for a missing cart or an empty stored name is the default <number>.wav.
    if (number <= 0)
        return {};
    bool ok = false;
    const QString stored = storedAudioFile(connection, number, ok);
    return ok ? shelf.audioFileName(number, stored) : QString();
}

QString CartWork::findEmpty(SqlConnection& connection, qint32 first, qint32 last)
{
    if (first <= 0 || last < first)
        return {};
    SqlResult used =
        connection.exec(QStringLiteral("SELECT \"Number\" FROM \"Carts\" WHERE \"Number\" >= ? AND "
                                       "\"Number\" <= ? ORDER BY \"Number\""),
                        {first, last});
    if (!used.ok())
        return {};
    // Walks the used numbers in order while they run on from first without a gap; the first gap is
    // the answer. With first 10, last 15 and used 10, 11, 13, candidate goes 10, 11, 12, then 13
    // differs and "12" is returned. If 10 to 15 are all used, candidate reaches 16, which is past
    // last, and the result is empty.
    qint32 candidate = first;
    while (used.next()) {
        if (used.value(0).toInt() != candidate)
            break;
        ++candidate;
    }
    return candidate > last ? QString() : QString::number(candidate);
}

QList<CartPtr> CartWork::listCarts(SqlConnection& connection, qint32 first, qint32 last, qint32 limit,
                                   bool& ok)
{
    QList<CartPtr> carts;
    // An inverted range returns an empty list with ok false.
    ok = false;
    if (last < first)
        return carts;
    QString sql =
        QStringLiteral("SELECT ") + kCartColumns +
        QStringLiteral(" FROM \"Carts\" WHERE \"Number\" >= ? AND \"Number\" <= ? ORDER BY \"Number\"");
    QVariantList values{first, last};
    // A limit of 0 or below means no LIMIT clause.
    if (limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << limit;
    }
    SqlResult rows = connection.exec(sql, values);
    ok = rows.ok();
    while (rows.next())
        carts.append(cartFromRow(rows));
    return carts;
}

CartPtr CartWork::firstCart(SqlConnection& connection, qint32 first, qint32 last,
                            const CartStore::CartMatch& matches)
{
    if (last < first || !matches)
        return nullptr;
    qint32 found = 0;
    {
        SqlResult rows = connection.exec(QStringLiteral("SELECT \"Number\", \"Title\", \"Line3\" FROM "
                                                        "\"Carts\" WHERE \"Number\" >= ? AND \"Number\" <= ? "
                                                        "ORDER BY \"Number\""),
                                         {first, last});
        while (found == 0 && rows.next())
            if (matches(rows.value(1).toString(), rows.value(2).toString()))
                found = rows.value(0).toInt();
    }
    // found stays 0 when nothing matches, so no cart is read.
    return found > 0 ? readCart(connection, found) : nullptr;
}

QString CartWork::changeStamp(SqlConnection& connection, const CartShelf& shelf)
{
    SqlResult row =
        connection.exec(QStringLiteral("SELECT COUNT(*), MAX(\"Modified\"), SUM(\"Number\") FROM \"Carts\""));
    if (!row.next())
        return {};
    // A fingerprint made of this shelf's write count, then the row count, the latest Modified and
    // the sum of numbers, joined by '|'. Comparing two stamps shows whether this program wrote, or
    // whether the count, latest modification or set of numbers moved. The stamp is empty when the
    // query gives no row.
    return QString::number(shelf.writes) + QLatin1Char('|') + row.value(0).toString() + QLatin1Char('|') +
           row.value(1).toString() + QLatin1Char('|') + row.value(2).toString();
}

QString CartWork::numberOf(SqlConnection& connection, const QString& sql, const QVariantList& values)
{
    const QVariant number = connection.scalar(sql, values);
    // Empty for a NULL result or no row; otherwise the integer as text, so a non-numeric value
    // becomes "0".
    return number.isNull() || !number.isValid() ? QString() : QString::number(number.toInt());
}

bool CartWork::writtenAfter(SqlConnection& connection, qint32 number, qint32 other)
{
    SqlResult rows = connection.exec(
        QStringLiteral("SELECT \"Number\", \"Modified\" FROM \"Carts\" WHERE \"Number\" IN (?, ?)"),
        {number, other});
    // Each stays invalid when its number has no row. When number equals other, both take the same
    // row.
    QVariant mine;
    QVariant theirs;
    while (rows.next()) {
        const qint32 n = rows.value(0).toInt();
        if (n == number)
            mine = rows.value(1);
        if (n == other)
            theirs = rows.value(1);
    }
    if (!mine.isValid() || mine.isNull())
        return false;
    // True only when number has a Modified value and other has none or an older one (compared
    // through readDate). Equal times give false.
    return !theirs.isValid() || theirs.isNull() || readDate(mine) > readDate(theirs);
}

// ---- writing carts ----

void CartWork::removeAudioFiles(const CartShelf& shelf, const QStringList& files)
{
    // Missing files are skipped. A failed removal is only logged, because the rows are already
    // gone by the time this runs.
    for (const QString& file : files)
        if (QFileInfo::exists(file) && !QFile::remove(file))
            WriteDebugLog(QStringLiteral("DeleteCart: the audio file could not be removed: ") + file,
                          cvGeneral::dbmNormal);
    (void)shelf;
}

bool CartWork::deleteCart(SqlConnection& connection, CartShelf& shelf, qint32 number, qint32 mode)
{
    if (number <= 0)
        return false;
    // The cart is read first to check its length against the mode. A negative length protects it
    // from a reuse delete, a placeholder delete only takes a cart of length 0, and any other mode
    // deletes nothing.
    const CartPtr cart = readCart(connection, number);
    if (!cart)
        return false;
    const float length = cart->Length_get();
    if (mode == CartStore::cdmReuse && length < 0.0f) {
        WriteDebugLog(QStringLiteral("DeleteCart: cart ") + QString::number(number) +
                          QStringLiteral(" is protected"),
                      cvGeneral::dbmMax);
        return false;
    }
    if (mode == CartStore::cdmPlaceholder && length != 0.0f)
        return false;
    if (mode != CartStore::cdmReuse && mode != CartStore::cdmPlaceholder)
        return false;
    // The path is resolved before the row goes, because the stored name cannot be read afterwards.
    const QString file = cartFileName(connection, shelf, number);
    SqlResult deleted =
        connection.exec(QStringLiteral("DELETE FROM \"Carts\" WHERE \"Number\" = ?"), {number});
    // Exactly one row must go. A row removed by another program between the read and here gives 0
    // rows and false.
    if (!deleted.ok() || deleted.numRowsAffected() != 1)
        return false;
    ++shelf.writes;
    // The file is removed only after the row, so a failed delete never leaves a cart without its
    // audio.
    removeAudioFiles(shelf, {file});
    return true;
}

bool CartWork::saveCart(SqlConnection& connection, CartShelf& shelf, qint32 number, const Cart& c,
                        const QString& reference, const QDateTime& now)
{
    if (number <= 0)
        return false;
    // The record keeps naming the audio file its cart held; a cart whose audio was written under its
    // default name (a recording) names that file, as an imported cart names its own.
    const QString byDefault = shelf.audioFileName(number, QString());
    // Only the bare file name, and only when <number>.wav exists as a file; otherwise empty.
    const QString defaultFile = QFileInfo(byDefault).isFile() ? QFileInfo(byDefault).fileName() : QString();
    // One statement: the record is written whole as a new one (a new reference, nothing of what it was
    // made from), whatever stood under the number.
    const bool stored =
        connection
            .exec(
                QStringLiteral("INSERT INTO \"Carts\" (") + kCartColumns +
                    QStringLiteral(", \"Created\", \"Modified\", \"CaptureKey\", \"CaptureSize\") VALUES (") +
                    placeholders(20) +
                    QStringLiteral(
                        ") ON CONFLICT (\"Number\") DO UPDATE SET \"Reference\" = excluded.\"Reference\", "
                        "\"Title\" = excluded.\"Title\", \"Line2\" = excluded.\"Line2\", "
                        "\"Line3\" = excluded.\"Line3\", \"Length\" = excluded.\"Length\", "
                        "\"Kind\" = excluded.\"Kind\", \"Category\" = excluded.\"Category\", "
                        "\"BackColour\" = excluded.\"BackColour\", "
                        "\"ForeColour\" = excluded.\"ForeColour\", "
                        "\"StartCue\" = excluded.\"StartCue\", \"EndCue\" = excluded.\"EndCue\", "
                        "\"IntroCue\" = excluded.\"IntroCue\", \"FadeCue\" = excluded.\"FadeCue\", "
                        "\"SegueCue\" = excluded.\"SegueCue\", "
                        "\"AudioFile\" = CASE WHEN \"Carts\".\"AudioFile\" <> '' THEN "
                        "\"Carts\".\"AudioFile\" ELSE excluded.\"AudioFile\" END, "
                        "\"Created\" = excluded.\"Created\", \"Modified\" = excluded.\"Modified\", "
                        "\"CaptureKey\" = excluded.\"CaptureKey\", "
                        "\"CaptureSize\" = excluded.\"CaptureSize\""),
                {number,
                 reference,
                 c.Title_get(),
                 c.Line2_get(),
                 c.Line3_get(),
                 double(c.Length_get()),
                 c.Kind_get(),
                 c.Category_get(),
                 c.BackColour_get(),
                 c.ForeColour_get(),
                 double(c.StartCue_get()),
                 double(c.EndCue_get()),
                 double(c.IntroCue_get()),
                 double(c.FadeCue_get()),
                 double(c.SegueCue_get()),
                 defaultFile,
                 now,
                 now,
                 QString(),
                 qint64(-1)})
            .ok();
    // writes counts only statements that succeeded.
    if (stored)
        ++shelf.writes;
    return stored;
}

bool CartWork::updateCart(SqlConnection& connection, CartShelf& shelf, qint32 number, const QString& title,
                          qint16 kind, qint16 category, const QDateTime& now)
{
    if (number <= 0)
        return false;
    // Changes only title, kind, category and Modified. A missing number affects no rows and
    // returns false without counting a write.
    SqlResult updated = connection.exec(
        QStringLiteral("UPDATE \"Carts\" SET \"Title\" = ?, \"Kind\" = ?, \"Category\" = ?, \"Modified\" = ? "
                       "WHERE \"Number\" = ?"),
        {title, kind, category, now, number});
    if (!updated.ok() || updated.numRowsAffected() != 1)
        return false;
    ++shelf.writes;
    return true;
}

bool CartWork::setLength(SqlConnection& connection, CartShelf& shelf, qint32 number, float seconds,
                         const QDateTime& now)
{
    if (number <= 0)
        return false;
    // Changes Length and Modified, with the same one-row rule as updateCart.
    SqlResult updated = connection.exec(
        QStringLiteral("UPDATE \"Carts\" SET \"Length\" = ?, \"Modified\" = ? WHERE \"Number\" = ?"),
        {double(seconds), now, number});
    if (!updated.ok() || updated.numRowsAffected() != 1)
        return false;
    ++shelf.writes;
    return true;
}

CartPtr CartWork::importAudio(SqlConnection& connection, CartShelf& shelf, qint32 n, const QString& path,
                              const CartStore::CapturedAudio* what, const QDateTime& now)
{
    if (n <= 0)
        return nullptr;
    // Earlier unknown commits are settled first, so their notes are resolved before this import
    // adds its own.
    settleUnknownCommits(connection, shelf);
    double seconds = 0.0;
    QString reason;
    // The length is probed before anything is written, so a file the probe cannot read stops the
    // import with nothing changed.
    if (!audio::probeAudioLength(path, seconds, reason)) {
        WriteDebugLog(QStringLiteral("ImportAudioFile: ") + reason, cvGeneral::dbmNormal);
        return nullptr;
    }
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return nullptr;
    // The audio file the cart holds now ("" for a new cart). The new audio never goes over it: a commit
    // that fails leaves the cart whole with the audio it had, and only the new file is to be removed.
    QString previous;
    {
        SqlResult held =
            connection.exec(QStringLiteral("SELECT \"AudioFile\" FROM \"Carts\" WHERE \"Number\" = ?"), {n});
        if (!held.ok())
            return nullptr;
        // previous is the full path of the cart's current audio as audioFileName resolves it,
        // including the default <n>.wav when the stored name is empty. It stays empty only when no
        // cart has number n.
        if (held.next())
            previous = shelf.audioFileName(n, held.value(0).toString());
    }
    const QString extension = storeExtension(path);
    QString fileName = QString::number(n) + QLatin1Char('.') + extension;
    // When the new name equals the held one, "-1" keeps them apart: cart 7 holding 7.mp3 and
    // importing an mp3 writes 7-1.mp3, and a further mp3 import then writes 7.mp3 again.
    if (QDir(shelf.location).filePath(fileName) == previous)
        fileName = QString::number(n) + QStringLiteral("-1.") + extension;
    const QString target = QDir(shelf.location).filePath(fileName);
    // Noted on disk before the file is written (its temporary file too, which is named after it): whatever
    // stops the import from here on (a kill, a lost reply), the next start settles the file by what the
    // cart names and removes what the write left.
    shelf.unsettled.insert(target, {n, previous});
    // If the note cannot be saved, the import stops before any file exists, since a kill could
    // otherwise leave a file that nothing records.
    if (!writeUnsettled(shelf)) {
        shelf.unsettled.remove(target);
        return nullptr;
    }
    // settled(false) removes the new file if present; both forms then drop the note and rewrite
    // the record on disk.
    const auto settled = [&](bool keep) {
        if (!keep && QFileInfo::exists(target) && !QFile::remove(target))
            WriteDebugLog(
                QStringLiteral("ImportAudioFile: the audio file no cart names could not be removed: ") +
                    target,
                cvGeneral::dbmNormal);
        shelf.unsettled.remove(target);
        writeUnsettled(shelf);
    };
    {
        // The playout program reads the audio: shared with the group of a group folder (see filemodes).
        AtomicWriteOptions options;
        options.newFileMode = filemodes::sharedFileMode(shelf.location);
        // The temporary name is derived from target and this computer, so settleUnknownCommits can
        // find and remove it after a kill.
        options.temporaryPath = temporaryAudioFile(shelf, target);
        AtomicFile copy(target, options);
        if (!copy.open()) {
            settled(false);
            return nullptr;
        }
        bool read = true;
        bool written = true;
        bool stopped = false;
        // Copies in blocks of 1 MiB until end of file, a read error, a failed write or a stop
        // request.
        while (read && written && !source.atEnd()) {
            // A stop ends a long copy: the original stays where it is and is taken again after the start.
            if (TerminationSignal::stopRequested()) {
                stopped = true;
                break;
            }
            const QByteArray block = source.read(1 << 20);
            // Only an empty block together with a device error counts as a read failure.
            if (block.isEmpty() && source.error() != QFileDevice::NoError)
                read = false;
            else if (!copy.write(block))
                written = false;
        }
        if (!read || stopped || !copy.commit()) {
            // Only write or commit failures log the AtomicFile's error text; a read error or a
            // stop does not.
            if (read && !stopped)
                WriteDebugLog(QStringLiteral("ImportAudioFile: ") + copy.errorString(), cvGeneral::dbmNormal);
            copy.cancel();
            settled(false);
            return nullptr;
        }
    }
    // A cart filled with other audio no longer holds what an earlier capture made of it.
    const QString captureKey = what ? what->captureKey : QString();
    // A plain import gets an empty key and size -1, which clears the cart's capture link.
    const qint64 captureSize = what ? what->captureSize : -1;
    SqlTransaction transaction(connection);
    bool stored = transaction.ok();
    // A non-empty previous means the cart row exists, so it is updated in place. Otherwise a new
    // row is inserted.
    if (stored && !previous.isEmpty()) {
        QString columns =
            QStringLiteral("\"Length\" = ?, \"AudioFile\" = ?, \"CaptureKey\" = ?, \"CaptureSize\" = ?");
        QVariantList values{seconds, fileName, captureKey, captureSize};
        // A cart filled again keeps the time it was written: it does not pass the carts filled since.
        if (!what || !what->refill) {
            columns += QStringLiteral(", \"Modified\" = ?");
            values << now;
        }
        // A capture also sets title, kind and category; a plain import leaves them as they are.
        if (what) {
            columns += QStringLiteral(", \"Title\" = ?, \"Kind\" = ?, \"Category\" = ?");
            values << what->title << what->kind << what->category;
        }
        values << n;
        stored = connection
                     .exec(QStringLiteral("UPDATE \"Carts\" SET ") + columns +
                               QStringLiteral(" WHERE \"Number\" = ?"),
                           values)
                     .ok();
    } else if (stored) {
        // A new cart gets a fresh reference and takes its title from the capture or from the
        // source file's base name; Created and Modified are both now.
        stored =
            connection
                .exec(QStringLiteral("INSERT INTO \"Carts\" (\"Number\", \"Reference\", \"Title\", "
                                     "\"Kind\", \"Category\", \"Length\", \"AudioFile\", \"Created\", "
                                     "\"Modified\", \"CaptureKey\", \"CaptureSize\") VALUES (?, ?, ?, ?, "
                                     "?, ?, ?, ?, ?, ?, ?)"),
                      {n, newReference(), what ? what->title : QFileInfo(path).completeBaseName(),
                       what ? what->kind : qint16(0), what ? what->category : qint16(0), seconds, fileName,
                       now, now, captureKey, captureSize})
                .ok();
    }
    // Every statement was taken: only the commit is left, and only its outcome may be unknown.
    const bool commitSent = stored;
    // The transaction commits only if every statement before it succeeded.
    stored = stored && transaction.commit();
    // A failure before COMMIT, or a COMMIT refused on a live connection, leaves the cart as it
    // was, so the new file is removed and its note dropped.
    if (!stored) {
        if (commitSent && !connection.isConnected()) {
            // The connection went during COMMIT: the server may have committed the cart naming this
            // file. It stays noted; the next key lookup (or the next start) settles it.
            WriteDebugLog(QStringLiteral("ImportAudioFile: the connection went while cart ") +
                              QString::number(n) +
                              QStringLiteral(" was committed; its new audio file is kept until the cart "
                                             "store tells whether the cart names it: ") +
                              target,
                          cvGeneral::dbmNormal);
            return nullptr;
        }
        settled(false);
        return nullptr;
    }
    ++shelf.writes;
    // After a confirmed commit the old audio belongs to no cart. It is removed unless it is the
    // target itself.
    if (!previous.isEmpty() && previous != target && QFileInfo::exists(previous))
        QFile::remove(previous);
    settled(true);
    // The cart as stored: its length is what its file plays.
    if (CartPtr cart = readCart(connection, n))
        return cart;
    // Built from what is known when the read-back fails, so a committed import still returns a
    // cart.
    auto cart = Cart::create();
    cart->Number_let(QString::number(n));
    cart->Title_let(what ? what->title : QFileInfo(path).completeBaseName());
    cart->Length_let(float(seconds));
    return cart;
}

// ---- the unsettled imports ----

QString CartWork::unsettledRecord(const CartShelf& shelf)
{
    // One record per computer in the audio folder: computer "STUDIO1" gives
    // location/.unsettled-STUDIO1. An unsafe computer name falls back to "station".
    const QString computer = folders::isSafeName(shelf.computer) ? shelf.computer : QStringLiteral("station");
    return QDir(shelf.location).filePath(QStringLiteral(".unsettled-") + computer);
}

QString CartWork::temporaryAudioFile(const CartShelf& shelf, const QString& audioFile)
{
    const QFileInfo audio(audioFile);
    // A hidden name beside the audio: for /a/7.mp3 and computer S it is /a/.7.mp3.unsettled-S,
    // because mid(1) drops the record name's leading dot. Tying it to the computer keeps leftovers
    // from different computers apart.
    return audio.absolutePath() + QStringLiteral("/.") + audio.fileName() + QLatin1Char('.') +
           QFileInfo(unsettledRecord(shelf)).fileName().mid(1);
}

QString CartWork::temporaryRecord(const CartShelf& shelf)
{
    // The atomic write of the record goes through this file.
    return unsettledRecord(shelf) + QStringLiteral(".new");
}

bool CartWork::writeUnsettled(CartShelf& shelf)
{
    const QString record = unsettledRecord(shelf);
    // An empty set removes the record. This counts as success when the record is absent or its
    // removal works.
    if (shelf.unsettled.isEmpty())
        return !QFileInfo::exists(record) || QFile::remove(record);
    QByteArray text;
    // One line per file: number, file name and replaced file name (empty for a new cart),
    // separated by tabs, as in "7\t7-1.mp3\t7.mp3\n". Only bare names are stored, since every file
    // lives in location.
    for (auto it = shelf.unsettled.cbegin(); it != shelf.unsettled.cend(); ++it)
        text += QByteArray::number(it->number) + '\t' + QFileInfo(it.key()).fileName().toUtf8() + '\t' +
                (it->replaced.isEmpty() ? QByteArray() : QFileInfo(it->replaced).fileName().toUtf8()) + '\n';
    QString reason;
    AtomicWriteOptions options;
    options.temporaryPath = temporaryRecord(shelf);
    // Written atomically, so a kill leaves either the old record or the new one.
    if (writeFileAtomically(record, text, &reason, options))
        return true;
    WriteDebugLog(
        QStringLiteral("The record of audio files whose cart is not settled could not be written: ") + reason,
        cvGeneral::dbmNormal);
    return false;
}

void CartWork::readUnsettled(CartShelf& shelf)
{
    // A write of the record cut short by a kill left its temporary file; the record itself is whole.
    if (QFileInfo::exists(temporaryRecord(shelf)) && !QFile::remove(temporaryRecord(shelf)))
        WriteDebugLog(QStringLiteral("The temporary file could not be removed: ") + temporaryRecord(shelf),
                      cvGeneral::dbmNormal);
    QFile record(unsettledRecord(shelf));
    // No record means nothing is unsettled, which is not an error.
    if (!record.open(QIODevice::ReadOnly))
        return;
    // Only plain names of this folder: the record never leads the clean-up anywhere else.
    for (const QByteArray& line : record.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        bool ok = false;
        // A line without exactly three fields, such as the empty one after the final newline,
        // leaves ok false and is skipped.
        const qint32 number = fields.size() == 3 ? fields[0].toInt(&ok) : 0;
        const QString file = fields.size() == 3 ? QString::fromUtf8(fields[1]) : QString();
        const QString replaced = fields.size() == 3 ? QString::fromUtf8(fields[2]) : QString();
        if (!ok || number <= 0 || !folders::isSafeName(file) ||
            (!replaced.isEmpty() && !folders::isSafeName(replaced)))
            continue;
        // Entries are added to those already held; an entry for the same file replaces the earlier
        // one.
        shelf.unsettled.insert(
            QDir(shelf.location).filePath(file),
            {number, replaced.isEmpty() ? QString() : QDir(shelf.location).filePath(replaced)});
    }
}

void CartWork::settleUnknownCommits(SqlConnection& connection, CartShelf& shelf)
{
    if (shelf.unsettled.isEmpty())
        return;
    // Kept so the record is rewritten only when this pass dropped something.
    const qsizetype before = shelf.unsettled.size();
    for (auto it = shelf.unsettled.begin(); it != shelf.unsettled.end();) {
        const QString& file = it.key();
        const qint32 n = it->number;
        SqlResult row =
            connection.exec(QStringLiteral("SELECT \"AudioFile\" FROM \"Carts\" WHERE \"Number\" = ?"), {n});
        if (!row.ok()) {
            ++it; // asked again at the next lookup
            continue;
        }
        // current is empty when the cart no longer exists, which counts as not committed.
        const QString current = row.next() ? shelf.audioFileName(n, row.value(0).toString()) : QString();
        // A kill while the audio was written left its temporary file: never a cart's audio.
        if (const QString temporary = temporaryAudioFile(shelf, file);
            QFileInfo::exists(temporary) && !QFile::remove(temporary))
            WriteDebugLog(QStringLiteral("The temporary file could not be removed: ") + temporary,
                          cvGeneral::dbmNormal);
        // The commit went through exactly when the cart now names this file.
        if (current == file) {
            // Committed: the file is the cart's audio, and the one it replaced is no cart's now.
            WriteDebugLog(QStringLiteral("Cart ") + QString::number(n) +
                              QStringLiteral(" was committed although its commit was not confirmed; it "
                                             "keeps its audio file ") +
                              file,
                          cvGeneral::dbmNormal);
            // The replaced file is removed only when it differs from the file that is kept.
            if (!it->replaced.isEmpty() && it->replaced != file && QFileInfo::exists(it->replaced) &&
                !QFile::remove(it->replaced))
                WriteDebugLog(QStringLiteral("The replaced audio file could not be removed: ") + it->replaced,
                              cvGeneral::dbmNormal);
        } else {
            // Not committed: only the new file is removed, so a cart that still names its old
            // audio keeps it.
            WriteDebugLog(
                QStringLiteral("Cart ") + QString::number(n) +
                    QStringLiteral(" was not committed; the audio file no cart names is removed: ") + file,
                cvGeneral::dbmNormal);
            if (QFileInfo::exists(file) && !QFile::remove(file))
                WriteDebugLog(QStringLiteral("The audio file could not be removed: ") + file,
                              cvGeneral::dbmNormal);
        }
        // Every entry that could be checked is dropped, whether its file was kept or removed.
        it = shelf.unsettled.erase(it);
    }
    // A pass in which every query failed drops nothing and touches no file.
    if (shelf.unsettled.size() != before)
        writeUnsettled(shelf);
}

CartStore::CapturedCartFound CartWork::capturedCart(SqlConnection& connection, CartShelf& shelf,
                                                    const QString& captureKey, qint32 first, qint32 last)
{
    CartStore::CapturedCartFound found;
    // An empty key or an inverted range returns the default-constructed result without querying.
    if (captureKey.isEmpty() || last < first)
        return found;
    settleUnknownCommits(connection, shelf);
    // The most recently modified match comes first, and only that row is used.
    SqlResult rows = connection.exec(
        QStringLiteral(
            "SELECT \"Number\", \"CaptureSize\", \"AudioFile\" FROM \"Carts\" WHERE "
            "\"CaptureKey\" = ? AND \"Number\" >= ? AND \"Number\" <= ? ORDER BY \"Modified\" DESC"),
        {captureKey, first, last});
    if (!rows.ok()) {
        // kLookupFailed lets the caller tell a failed query from "no such cart", which keeps the
        // default number.
        found.number = CartStore::kLookupFailed;
        return found;
    }
    if (!rows.next())
        return found;
    found.number = rows.value(0).toInt();
    found.captureSize = rows.value(1).toLongLong();
    const QFileInfo audio(shelf.audioFileName(found.number, rows.value(2).toString()));
    // A missing or zero-length file counts as absent, so the caller can tell a cart whose capture
    // lost its audio.
    found.audioPresent = audio.isFile() && audio.size() > 0;
    return found;
}

// ---- a range of carts ----

bool CartWork::cartsInRange(SqlConnection& connection, qint32 first, qint32 last,
                            QList<CartStore::RangeCart>& carts)
{
    // Cleared first. An inverted range gives an empty list and true; a failed query gives false.
    carts.clear();
    if (last < first)
        return true;
    SqlResult rows = connection.exec(
        QStringLiteral("SELECT \"Number\", \"Title\", \"Length\" FROM \"Carts\" WHERE \"Number\" >= ? AND "
                       "\"Number\" <= ? ORDER BY \"Number\""),
        {first, last});
    if (!rows.ok())
        return false;
    while (rows.next())
        carts.append({rows.value(0).toInt(), rows.value(1).toString(), rows.value(2).toFloat()});
    return true;
}

QList<qint32> CartWork::deleteCarts(SqlConnection& connection, CartShelf& shelf, const QList<qint32>& numbers,
                                    qint32 mode)
{
    QList<qint32> deleted;
    if (mode != CartStore::cdmReuse && mode != CartStore::cdmPlaceholder)
        return deleted;
    // The same rule as DeleteCart: a protected cart is never erased, a placeholder is an empty one.
    const QString allowed =
        mode == CartStore::cdmReuse ? QStringLiteral("\"Length\" >= 0") : QStringLiteral("\"Length\" = 0");
    // Bounded lists keep each statement within what both engines bind.
    constexpr qsizetype kPerStatement = 500;
    QStringList files;
    // Batches of 500, so 1200 numbers run three statements of 500, 500 and 200. A failed batch
    // stops the rest, but carts deleted by earlier batches stay deleted and their files are still
    // removed.
    for (qsizetype from = 0; from < numbers.size(); from += kPerStatement) {
        QVariantList values;
        for (const qint32 n : numbers.mid(from, kPerStatement))
            values << n;
        // RETURNING lists only the rows actually removed, so numbers that are missing or blocked
        // by the length rule are left out, and each file path comes from its own row.
        SqlResult rows = connection.exec(QStringLiteral("DELETE FROM \"Carts\" WHERE \"Number\" IN (") +
                                             placeholders(values.size()) + QStringLiteral(") AND ") +
                                             allowed + QStringLiteral(" RETURNING \"Number\", \"AudioFile\""),
                                         values);
        if (!rows.ok())
            break;
        while (rows.next()) {
            const qint32 n = rows.value(0).toInt();
            // One write is counted per deleted cart, not per statement.
            ++shelf.writes;
            files << shelf.audioFileName(n, rows.value(1).toString());
            deleted.append(n);
        }
    }
    // Files are removed only after every statement, once their rows are gone.
    removeAudioFiles(shelf, files);
    // SQL does not fix the order of RETURNING rows, so the result is sorted.
    std::sort(deleted.begin(), deleted.end());
    return deleted;
}

// ---- export and post-processing ----

bool CartWork::exportCart(SqlConnection& connection, const CartShelf& shelf, qint32 number,
                          const QString& destination, QString& errorText)
{
    const CartPtr cart = number > 0 ? readCart(connection, number) : nullptr;
    if (!cart) {
        errorText = QStringLiteral("Cart ") + QString::number(number) + QStringLiteral(" could not be read");
        return false;
    }
    QString info;
    // cart.ini holds the number, title, lines, length, kind and category as key=value lines under
    // [Cart]; cues and colours are not included.
    info += QStringLiteral("[Cart]\nNumber=") + cart->Number_get() + QStringLiteral("\nTitle=") +
            cart->Title_get() + QStringLiteral("\nLine2=") + cart->Line2_get() + QStringLiteral("\nLine3=") +
            cart->Line3_get() + QStringLiteral("\nLength=") + QString::number(double(cart->Length_get())) +
            QStringLiteral("\nKind=") + QString::number(cart->Kind_get()) + QStringLiteral("\nCategory=") +
            QString::number(cart->Category_get()) + QStringLiteral("\n");
    ZipWriter zip;
    zip.add(QStringLiteral("cart.ini"), info.toUtf8());
    // The audio is optional: a cart with no file on disk exports with cart.ini only.
    const QString audio = cartFileName(connection, shelf, number);
    QFile audioFile(audio);
    if (!audio.isEmpty() && audioFile.exists()) {
        // Files over 2147483647 bytes are refused before the whole file is read into memory.
        if (!audioFile.open(QIODevice::ReadOnly) || audioFile.size() > 0x7FFFFFFF) {
            errorText = QStringLiteral("The cart's audio file cannot be read: ") + audio;
            return false;
        }
        zip.add(QFileInfo(audio).fileName(), audioFile.readAll());
    }
    // The archive is built wholly in memory and written to the destination in one atomic write.
    if (!writeFileAtomically(destination, zip.finish())) {
        errorText = QStringLiteral("The transport file cannot be written: ") + destination;
        return false;
    }
    return true;
}

qint32 CartWork::measureAgain(SqlConnection& connection, CartShelf& shelf, const QString& reference,
                              const QDateTime& now)
{
    // Returns -1 when no cart has this reference or the length write fails, -2 when the audio
    // cannot be probed, and 0 on success.
    const CartPtr cart = cartByReference(connection, reference);
    if (!cart)
        return -1;
    // Number is held as text on the cart and parsed back here.
    const qint32 number = cart->Number_get().toInt();
    double seconds = 0.0;
    QString reason;
    // The file is found the same way as any cart's audio, and the new length is written with
    // Modified set to now.
    if (!audio::probeAudioLength(cartFileName(connection, shelf, number), seconds, reason)) {
        WriteDebugLog(QStringLiteral("RecordingPostProcessor: ") + reason, cvGeneral::dbmNormal);
        return -2;
    }
    return setLength(connection, shelf, number, float(seconds), now) ? 0 : -1;
}

} // namespace orvana
