#include "services/newsdb/CartStore.h"

#include "base/common/DebugLog.h"
#include "base/core/AtomicFile.h"
#include "base/core/Clock.h"
#include "base/core/FileModes.h"
#include "base/core/Folders.h"
#include "base/core/SystemInformation.h"
#include "services/audio/AudioProbe.h"
#include "services/newsdb/Crc32.h"
#include "services/newsdb/Schema.h"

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

const QString kCartColumns = QStringLiteral(
    "\"Number\", \"Reference\", \"Title\", \"Line2\", \"Line3\", \"Length\", \"Kind\", \"Category\", "
    "\"BackColour\", \"ForeColour\", \"StartCue\", \"EndCue\", \"IntroCue\", \"FadeCue\", \"SegueCue\", "
    "\"AudioFile\"");

QString newReference()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The extension an imported file keeps in the store: letters and digits only, else "audio".
QString storeExtension(const QString& path)
{
    static const QRegularExpression safe(QStringLiteral("^[a-z0-9]{1,8}$"));
    const QString suffix = QFileInfo(path).suffix().toLower();
    return safe.match(suffix).hasMatch() ? suffix : QStringLiteral("audio");
}

// A ZIP archive of stored (uncompressed) entries.
class ZipWriter
{
public:
    void add(const QString& name, const QByteArray& data)
    {
        const QByteArray fileName = name.toUtf8();
        const quint32 crc = crc32(data);
        const quint32 offset = quint32(out_.size());
        QByteArray local;
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, 0x0800); // names in UTF-8
        put16(local, 0);      // stored
        put16(local, 0);
        put16(local, 0x21); // 1980-01-01
        put32(local, crc);
        put32(local, quint32(data.size()));
        put32(local, quint32(data.size()));
        put16(local, quint16(fileName.size()));
        put16(local, 0);
        out_ += local + fileName + data;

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

    QByteArray finish()
    {
        const quint32 centralOffset = quint32(out_.size());
        QByteArray end;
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
    quint16 entries_ = 0;
};

} // namespace

CartStore::CartStore() = default;
CartStore::~CartStore() = default;

bool CartStore::Open(const QString& connectionSetting, const QString& location, QString& reason,
                     const QString& databaseName)
{
    Close();
    location_ = location;
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    if (!setting.isValid()) {
        reason = setting.error;
        return false;
    }
    if (location.isEmpty() || !filemodes::makeSharedFolder(location)) {
        reason = QStringLiteral("The cart store folder cannot be made: ") + location;
        return false;
    }
    if (!SqlConnection::isValidIdentifier(databaseName)) {
        reason = QStringLiteral("Not a valid cart store name: ") + databaseName;
        return false;
    }
    std::unique_ptr<SqlConnection> maintenance; // holds the making's lock until the store is ready
    std::unique_ptr<SqlConnection> connection;
    bool fresh = false;
    ConnectionRecipe recipe;
    recipe.engine = setting.engine;
    recipe.setting = setting;
    recipe.database = databaseName.toLower();
    if (setting.engine == SqlEngine::SQLite) {
        const QString file = QDir(location).filePath(databaseName + QStringLiteral(".sqlite"));
        recipe.sqliteFile = file;
        fresh = !QFileInfo::exists(file);
        connection = SqlConnection::openSqlite(file, SqlConnection::SqliteMode::Create, reason);
    } else {
        const QString serverName = databaseName.toLower();
        // A server that accepts connections and never answers would hold the program's thread for
        // the whole connect timeout: it is asked on a worker first.
        if (!SqlConnection::serverAnswersMeanwhile(setting, QStringLiteral("postgres"))) {
            reason = QStringLiteral("The server ") + setting.server() + QStringLiteral(" does not answer");
            return false;
        }
        maintenance = SqlConnection::openPostgres(setting, QStringLiteral("postgres"), reason);
        if (!maintenance)
            return false;
        maintenance->allowLongStatements(); // waits for another program's making, then makes
        // Programs that start at the same moment make the store one after the other: the first makes
        // it (with its tables), the others find it made. The lock goes with the maintenance connection.
        if (!maintenance->exec(QStringLiteral("SELECT pg_advisory_lock(?)"), {schema::kCreationLock}).ok()) {
            reason = QStringLiteral("The cart store could not be made: the server refused its lock");
            return false;
        }
        if (!maintenance->scalar(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"), {serverName})
                 .isValid()) {
            const QString quoted = SqlConnection::quoteIdentifier(serverName);
            SqlResult created = maintenance->exec(QStringLiteral("CREATE DATABASE ") + quoted +
                                                  QStringLiteral(" TEMPLATE template0 ENCODING 'UTF8'"));
            if (!created.ok()) {
                reason = created.error();
                return false;
            }
            maintenance->exec(QStringLiteral("COMMENT ON DATABASE ") + quoted + QStringLiteral(" IS '") +
                              schema::kCartStoreMarker + QStringLiteral("'"));
            fresh = true;
        }
        connection = SqlConnection::openPostgres(setting, serverName, reason);
    }
    if (!connection)
        return false;
    if (fresh && !schema::createCartStore(*connection, reason))
        return false;
    // An upgrade's steps run on a worker with a connection of their own: they may wait for the tables.
    if (schema::openCartStore(*connection, reason,
                              schema::upgraderOnWorker(recipe, &schema::openCartStore)) !=
        schema::UpgradeResult::Ok)
        return false;
    connection->useWriteAheadLog();
    connection_ = std::move(connection);
    recipe_ = recipe;
    // Audio files of imports that a stop or a lost reply left unsettled are settled now.
    readUnsettled();
    settleUnknownCommits();
    return true;
}

void CartStore::Close()
{
    connection_.reset();
    recipe_ = ConnectionRecipe();
    // Another store may be opened next: the files kept for this one's lookups stay as they are.
    unsettled_.clear();
}

bool CartStore::IsOpen() const
{
    return connection_ && connection_->isOpen();
}

SqlConnection* CartStore::Connection_get() const
{
    return IsOpen() ? connection_.get() : nullptr;
}

bool CartStore::SetSetting(const QString& name, const QString& value)
{
    if (!IsOpen())
        return false;
    // One statement that inserts or replaces: programs that write the same setting at the same moment
    // never collide on the key, and the last write wins.
    return connection_
        ->exec(QStringLiteral("INSERT INTO \"Settings\" (\"Name\", \"Value\") VALUES (?, ?) "
                              "ON CONFLICT (\"Name\") DO UPDATE SET \"Value\" = excluded.\"Value\""),
               {name, value})
        .ok();
}

QString CartStore::GetSetting(const QString& name, const QString& defaultValue) const
{
    if (!IsOpen())
        return defaultValue;
    const QVariant value =
        connection_->scalar(QStringLiteral("SELECT \"Value\" FROM \"Settings\" WHERE \"Name\" = ?"), {name});
    return value.isValid() ? value.toString() : defaultValue;
}

std::shared_ptr<CartStoreInfo> CartStore::Info_get() const
{
    if (!IsOpen())
        return nullptr;
    auto info = std::make_shared<CartStoreInfo>();
    info->highest_ = GetSetting(QLatin1String(kHighestCartNumber), QStringLiteral("99999")).trimmed();
    info->postProcessAllowed_ =
        GetSetting(QLatin1String(kPostProcessAllowed), QStringLiteral("1")).toInt() != 0;
    info->postProcessRecordings_ =
        GetSetting(QLatin1String(kPostProcessRecordings), QStringLiteral("0")).toInt() != 0;
    return info;
}

qint32 CartStore::HighestCartNumber() const
{
    return GetSetting(QLatin1String(kHighestCartNumber), QStringLiteral("99999")).toInt();
}

bool CartStore::IsCartNumber(qint32 number, qint32 highest)
{
    return number >= 1 && number <= 999999999 && number <= highest;
}

qint32 CartStore::cartNumber(const QString& text) const
{
    // One to nine ASCII digits.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 9 ||
        !std::all_of(trimmed.cbegin(), trimmed.cend(),
                     [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return 0;
    const qint32 number = trimmed.toInt();
    return IsCartNumber(number, HighestCartNumber()) ? number : 0;
}

bool CartStore::IsValidCartNumber(const QString& text, bool& valid) const
{
    valid = IsOpen() && cartNumber(text) > 0;
    return valid;
}

QString CartStore::audioFileName(qint32 number, const QString& stored) const
{
    if (!stored.isEmpty() && folders::isSafeName(stored))
        return QDir(location_).filePath(stored);
    return QDir(location_).filePath(QString::number(number) + QStringLiteral(".wav"));
}

QString CartStore::GetCartFileName(const QString& number, qint32) const
{
    const qint32 n = cartNumber(number);
    if (!IsOpen() || n <= 0)
        return {};
    const QVariant stored =
        connection_->scalar(QStringLiteral("SELECT \"AudioFile\" FROM \"Carts\" WHERE \"Number\" = ?"), {n});
    return audioFileName(n, stored.toString());
}

CartPtr CartStore::readCart(qint32 number)
{
    SqlResult row = connection_->exec(QStringLiteral("SELECT ") + kCartColumns +
                                          QStringLiteral(" FROM \"Carts\" WHERE \"Number\" = ?"),
                                      {number});
    if (!row.next())
        return nullptr;
    return cartFromRow(row);
}

QList<CartPtr> CartStore::ListCarts(qint32 first, qint32 last, qint32 limit)
{
    QList<CartPtr> carts;
    if (!IsOpen() || last < first)
        return carts;
    QString sql =
        QStringLiteral("SELECT ") + kCartColumns +
        QStringLiteral(" FROM \"Carts\" WHERE \"Number\" >= ? AND \"Number\" <= ? ORDER BY \"Number\"");
    QVariantList values{first, last};
    if (limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << limit;
    }
    SqlResult rows = connection_->exec(sql, values);
    while (rows.next())
        carts.append(cartFromRow(rows));
    return carts;
}

CartPtr CartStore::FirstCart(qint32 first, qint32 last,
                             const std::function<bool(const QString& title, const QString& line3)>& matches)
{
    if (!IsOpen() || last < first)
        return nullptr;
    qint32 found = 0;
    {
        SqlResult rows =
            connection_->exec(QStringLiteral("SELECT \"Number\", \"Title\", \"Line3\" FROM "
                                             "\"Carts\" WHERE \"Number\" >= ? AND \"Number\" <= ? "
                                             "ORDER BY \"Number\""),
                              {first, last});
        while (found == 0 && rows.next())
            if (matches(rows.value(1).toString(), rows.value(2).toString()))
                found = rows.value(0).toInt();
    }
    return found > 0 ? readCart(found) : nullptr;
}

CartPtr CartStore::cartFromRow(const SqlResult& row)
{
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

QString CartStore::ChangeStamp()
{
    if (!IsOpen())
        return {};
    SqlResult row = connection_->exec(
        QStringLiteral("SELECT COUNT(*), MAX(\"Modified\"), SUM(\"Number\") FROM \"Carts\""));
    if (!row.next())
        return {};
    return QString::number(writes_) + QLatin1Char('|') + row.value(0).toString() + QLatin1Char('|') +
           row.value(1).toString() + QLatin1Char('|') + row.value(2).toString();
}

CartPtr CartStore::GetCart(const QString& number, qint32, bool& found, CartPtr& cart)
{
    const qint32 n = cartNumber(number);
    cart = IsOpen() && n > 0 ? readCart(n) : nullptr;
    found = cart != nullptr;
    return cart;
}

CartPtr CartStore::GetCart(const QString& number, qint32 mode)
{
    bool found = false;
    CartPtr cart;
    return GetCart(number, mode, found, cart);
}

CartPtr CartStore::cartByReference(const QString& reference)
{
    if (!IsOpen())
        return nullptr;
    const QVariant number = connection_->scalar(
        QStringLiteral("SELECT \"Number\" FROM \"Carts\" WHERE \"Reference\" = ?"), {reference});
    return number.isValid() ? readCart(number.toInt()) : nullptr;
}

bool CartStore::FindEmptyCart(const QString& from, const QString& to, QString& result)
{
    result.clear();
    const qint32 first = cartNumber(from);
    const qint32 last = cartNumber(to);
    if (!IsOpen() || first <= 0 || last < first)
        return false;
    SqlResult used =
        connection_->exec(QStringLiteral("SELECT \"Number\" FROM \"Carts\" WHERE \"Number\" >= ? AND "
                                         "\"Number\" <= ? ORDER BY \"Number\""),
                          {first, last});
    if (!used.ok())
        return false;
    qint32 candidate = first;
    while (used.next()) {
        if (used.value(0).toInt() != candidate)
            break;
        ++candidate;
    }
    if (candidate > last)
        return false;
    result = QString::number(candidate);
    return true;
}

bool CartStore::DeleteCart(const QString& number, qint32 mode, bool& ok)
{
    ok = false;
    const qint32 n = cartNumber(number);
    if (!IsOpen() || n <= 0)
        return false;
    const CartPtr cart = readCart(n);
    if (!cart)
        return false;
    const float length = cart->Length_get();
    if (mode == cdmReuse && length < 0.0f) {
        WriteDebugLog(QStringLiteral("DeleteCart: cart ") + QString::number(n) +
                          QStringLiteral(" is protected"),
                      cvGeneral::dbmMax);
        return false;
    }
    if (mode == cdmPlaceholder && length != 0.0f)
        return false;
    if (mode != cdmReuse && mode != cdmPlaceholder)
        return false;
    const QString file = GetCartFileName(number);
    SqlResult deleted = connection_->exec(QStringLiteral("DELETE FROM \"Carts\" WHERE \"Number\" = ?"), {n});
    if (!deleted.ok() || deleted.numRowsAffected() != 1)
        return false;
    ++writes_;
    removeDeletedAudio(file);
    ok = true;
    return true;
}

void CartStore::removeDeletedAudio(const QString& file)
{
    if (QFileInfo::exists(file) && !QFile::remove(file))
        WriteDebugLog(QStringLiteral("DeleteCart: the audio file could not be removed: ") + file,
                      cvGeneral::dbmNormal);
}

bool CartStore::CartsInRange(qint32 first, qint32 last, QList<RangeCart>& carts)
{
    carts.clear();
    if (!IsOpen())
        return false;
    if (last < first)
        return true;
    SqlResult rows = connection_->exec(
        QStringLiteral("SELECT \"Number\", \"Title\", \"Length\" FROM \"Carts\" WHERE \"Number\" >= ? AND "
                       "\"Number\" <= ? ORDER BY \"Number\""),
        {first, last});
    if (!rows.ok())
        return false;
    while (rows.next())
        carts.append({rows.value(0).toInt(), rows.value(1).toString(), rows.value(2).toFloat()});
    return true;
}

QList<qint32> CartStore::DeleteCarts(const QList<qint32>& numbers, qint32 mode)
{
    QList<qint32> deleted;
    if (!IsOpen() || (mode != cdmReuse && mode != cdmPlaceholder))
        return deleted;
    // The same rule as DeleteCart: a protected cart is never erased, a placeholder is an empty one.
    const QString allowed =
        mode == cdmReuse ? QStringLiteral("\"Length\" >= 0") : QStringLiteral("\"Length\" = 0");
    // Bounded lists keep each statement within what both engines bind.
    constexpr qsizetype kPerStatement = 500;
    for (qsizetype from = 0; from < numbers.size(); from += kPerStatement) {
        const QList<qint32> part = numbers.mid(from, kPerStatement);
        QStringList marks;
        QVariantList values;
        for (const qint32 n : part) {
            marks << QStringLiteral("?");
            values << n;
        }
        SqlResult rows = connection_->exec(
            QStringLiteral("DELETE FROM \"Carts\" WHERE \"Number\" IN (") + marks.join(QStringLiteral(", ")) +
                QStringLiteral(") AND ") + allowed + QStringLiteral(" RETURNING \"Number\", \"AudioFile\""),
            values);
        if (!rows.ok())
            break;
        while (rows.next()) {
            const qint32 n = rows.value(0).toInt();
            ++writes_;
            removeDeletedAudio(audioFileName(n, rows.value(1).toString()));
            deleted.append(n);
        }
    }
    std::sort(deleted.begin(), deleted.end());
    return deleted;
}

bool CartStore::SaveCart(const QString& number, CartPtr& cart, qint32, qint32, qint32, bool&, qint32& result)
{
    result = -1;
    const qint32 n = cartNumber(number);
    if (!IsOpen() || n <= 0 || !cart)
        return false;
    const QString reference = newReference();
    QString audioFile =
        connection_->scalar(QStringLiteral("SELECT \"AudioFile\" FROM \"Carts\" WHERE \"Number\" = ?"), {n})
            .toString();
    // A cart whose audio was written under its default name (a recording) names that file, as an
    // imported cart names its own.
    if (audioFile.isEmpty()) {
        const QString byDefault = audioFileName(n, QString());
        if (QFileInfo(byDefault).isFile())
            audioFile = QFileInfo(byDefault).fileName();
    }
    const Cart& c = *cart;
    SqlTransaction transaction(*connection_);
    const bool stored =
        transaction.ok() &&
        connection_->exec(QStringLiteral("DELETE FROM \"Carts\" WHERE \"Number\" = ?"), {n}).ok() &&
        connection_
            ->exec(
                QStringLiteral("INSERT INTO \"Carts\" (") + kCartColumns +
                    QStringLiteral(
                        ", \"Created\", \"Modified\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                        "?, ?, ?)"),
                {n, reference, c.Title_get(), c.Line2_get(), c.Line3_get(), double(c.Length_get()),
                 c.Kind_get(), c.Category_get(), c.BackColour_get(), c.ForeColour_get(),
                 double(c.StartCue_get()), double(c.EndCue_get()), double(c.IntroCue_get()),
                 double(c.FadeCue_get()), double(c.SegueCue_get()), audioFile, orvana::clock().now(),
                 orvana::clock().now()})
            .ok() &&
        transaction.commit();
    if (!stored)
        return false;
    cart->Number_let(QString::number(n));
    cart->reference_ = reference;
    ++writes_;
    result = 0;
    return true;
}

bool CartStore::UpdateCart(const QString& number, CartPtr& cart, bool, qint32, qint32& result)
{
    result = -1;
    const qint32 n = cartNumber(number);
    if (!IsOpen() || n <= 0 || !cart)
        return false;
    SqlResult updated = connection_->exec(
        QStringLiteral("UPDATE \"Carts\" SET \"Title\" = ?, \"Kind\" = ?, \"Category\" = ?, \"Modified\" = ? "
                       "WHERE \"Number\" = ?"),
        {cart->Title_get(), cart->Kind_get(), cart->Category_get(), orvana::clock().now(), n});
    if (!updated.ok() || updated.numRowsAffected() != 1)
        return false;
    ++writes_;
    result = 0;
    return true;
}

bool CartStore::setLength(const QString& number, float seconds)
{
    const qint32 n = cartNumber(number);
    if (!IsOpen() || n <= 0)
        return false;
    SqlResult updated = connection_->exec(
        QStringLiteral("UPDATE \"Carts\" SET \"Length\" = ?, \"Modified\" = ? WHERE \"Number\" = ?"),
        {double(seconds), orvana::clock().now(), n});
    if (!updated.ok() || updated.numRowsAffected() != 1)
        return false;
    ++writes_;
    return true;
}

bool CartStore::ImportAudioFile(qintptr, const QString& number, const QString& path, qint32, bool,
                                bool* cancelled, qint32, bool, bool*)
{
    if (cancelled)
        *cancelled = false;
    return importAudio(cartNumber(number), path, nullptr);
}

bool CartStore::ImportCapturedAudio(const QString& number, const QString& path, const CapturedAudio& what)
{
    return importAudio(cartNumber(number), path, &what);
}

bool CartStore::importAudio(qint32 n, const QString& path, const CapturedAudio* what)
{
    if (!IsOpen() || n <= 0)
        return false;
    settleUnknownCommits();
    double seconds = 0.0;
    QString reason;
    if (!audio::probeAudioLength(path, seconds, reason)) {
        WriteDebugLog(QStringLiteral("ImportAudioFile: ") + reason, cvGeneral::dbmNormal);
        return false;
    }
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // The audio file the cart holds now ("" for a new cart). The new audio never goes over it: a commit
    // that fails leaves the cart whole with the audio it had, and only the new file is to be removed.
    QString previous;
    {
        SqlResult held = connection_->exec(
            QStringLiteral("SELECT \"AudioFile\" FROM \"Carts\" WHERE \"Number\" = ?"), {n});
        if (!held.ok())
            return false;
        if (held.next())
            previous = audioFileName(n, held.value(0).toString());
    }
    const QString extension = storeExtension(path);
    QString fileName = QString::number(n) + QLatin1Char('.') + extension;
    if (QDir(location_).filePath(fileName) == previous)
        fileName = QString::number(n) + QStringLiteral("-1.") + extension;
    const QString target = QDir(location_).filePath(fileName);
    // Noted on disk before the file is written (its temporary file too, which is named after it): whatever
    // stops the import from here on (a kill, a lost reply), the next start settles the file by what the
    // cart names and removes what the write left.
    unsettled_.insert(target, {n, previous});
    if (!writeUnsettled()) {
        unsettled_.remove(target);
        return false;
    }
    const auto settled = [&](bool keep) {
        if (!keep && QFileInfo::exists(target) && !QFile::remove(target))
            WriteDebugLog(
                QStringLiteral("ImportAudioFile: the audio file no cart names could not be removed: ") +
                    target,
                cvGeneral::dbmNormal);
        unsettled_.remove(target);
        writeUnsettled();
    };
    {
        // The playout program reads the audio: shared with the group of a group folder (see filemodes).
        AtomicWriteOptions options;
        options.newFileMode = filemodes::sharedFileMode(location_);
        options.temporaryPath = temporaryAudioFile(target);
        AtomicFile copy(target, options);
        if (!copy.open()) {
            settled(false);
            return false;
        }
        bool read = true;
        while (read && !source.atEnd()) {
            const QByteArray block = source.read(1 << 20);
            if (block.isEmpty() && source.error() != QFileDevice::NoError)
                read = false;
            else if (!copy.write(block))
                break;
        }
        if (!read || !copy.commit()) {
            if (read)
                WriteDebugLog(QStringLiteral("ImportAudioFile: ") + copy.errorString(), cvGeneral::dbmNormal);
            copy.cancel();
            settled(false);
            return false;
        }
    }
    // A cart filled with other audio no longer holds what an earlier capture made of it.
    const QString captureKey = what ? what->captureKey : QString();
    const qint64 captureSize = what ? what->captureSize : -1;
    const QDateTime now = orvana::clock().now();
    SqlTransaction transaction(*connection_);
    bool stored = transaction.ok();
    if (stored && !previous.isEmpty()) {
        QString columns =
            QStringLiteral("\"Length\" = ?, \"AudioFile\" = ?, \"CaptureKey\" = ?, \"CaptureSize\" = ?");
        QVariantList values{seconds, fileName, captureKey, captureSize};
        // A cart filled again keeps the time it was written: it does not pass the carts filled since.
        if (!what || !what->refill) {
            columns += QStringLiteral(", \"Modified\" = ?");
            values << now;
        }
        if (what) {
            columns += QStringLiteral(", \"Title\" = ?, \"Kind\" = ?, \"Category\" = ?");
            values << what->title << what->kind << what->category;
        }
        values << n;
        stored = connection_
                     ->exec(QStringLiteral("UPDATE \"Carts\" SET ") + columns +
                                QStringLiteral(" WHERE \"Number\" = ?"),
                            values)
                     .ok();
    } else if (stored) {
        stored =
            connection_
                ->exec(QStringLiteral("INSERT INTO \"Carts\" (\"Number\", \"Reference\", \"Title\", "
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
    stored = stored && transaction.commit();
    if (!stored) {
        if (commitSent && !connection_->isConnected()) {
            // The connection went during COMMIT: the server may have committed the cart naming this
            // file. It stays noted; the next key lookup (or the next start) settles it.
            WriteDebugLog(QStringLiteral("ImportAudioFile: the connection went while cart ") +
                              QString::number(n) +
                              QStringLiteral(" was committed; its new audio file is kept until the cart "
                                             "store tells whether the cart names it: ") +
                              target,
                          cvGeneral::dbmNormal);
            return false;
        }
        settled(false);
        return false;
    }
    ++writes_;
    if (!previous.isEmpty() && previous != target && QFileInfo::exists(previous))
        QFile::remove(previous);
    settled(true);
    return true;
}

QString CartStore::unsettledRecord() const
{
    QString computer = SystemInformation::instance().ComputerName_get();
    if (!folders::isSafeName(computer))
        computer = QStringLiteral("station");
    return QDir(location_).filePath(QStringLiteral(".unsettled-") + computer);
}

QString CartStore::temporaryAudioFile(const QString& audioFile) const
{
    const QFileInfo audio(audioFile);
    return audio.absolutePath() + QStringLiteral("/.") + audio.fileName() + QLatin1Char('.') +
           QFileInfo(unsettledRecord()).fileName().mid(1);
}

QString CartStore::temporaryRecord() const
{
    return unsettledRecord() + QStringLiteral(".new");
}

bool CartStore::writeUnsettled()
{
    const QString record = unsettledRecord();
    if (unsettled_.isEmpty())
        return !QFileInfo::exists(record) || QFile::remove(record);
    QByteArray text;
    for (auto it = unsettled_.cbegin(); it != unsettled_.cend(); ++it)
        text += QByteArray::number(it->number) + '\t' + QFileInfo(it.key()).fileName().toUtf8() + '\t' +
                (it->replaced.isEmpty() ? QByteArray() : QFileInfo(it->replaced).fileName().toUtf8()) + '\n';
    QString reason;
    AtomicWriteOptions options;
    options.temporaryPath = temporaryRecord();
    if (writeFileAtomically(record, text, &reason, options))
        return true;
    WriteDebugLog(
        QStringLiteral("The record of audio files whose cart is not settled could not be written: ") + reason,
        cvGeneral::dbmNormal);
    return false;
}

void CartStore::readUnsettled()
{
    // A write of the record cut short by a kill left its temporary file; the record itself is whole.
    if (QFileInfo::exists(temporaryRecord()) && !QFile::remove(temporaryRecord()))
        WriteDebugLog(QStringLiteral("The temporary file could not be removed: ") + temporaryRecord(),
                      cvGeneral::dbmNormal);
    QFile record(unsettledRecord());
    if (!record.open(QIODevice::ReadOnly))
        return;
    // Only plain names of this folder: the record never leads the clean-up anywhere else.
    for (const QByteArray& line : record.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        bool ok = false;
        const qint32 number = fields.size() == 3 ? fields[0].toInt(&ok) : 0;
        const QString file = fields.size() == 3 ? QString::fromUtf8(fields[1]) : QString();
        const QString replaced = fields.size() == 3 ? QString::fromUtf8(fields[2]) : QString();
        if (!ok || number <= 0 || !folders::isSafeName(file) ||
            (!replaced.isEmpty() && !folders::isSafeName(replaced)))
            continue;
        unsettled_.insert(QDir(location_).filePath(file),
                          {number, replaced.isEmpty() ? QString() : QDir(location_).filePath(replaced)});
    }
}

void CartStore::settleUnknownCommits()
{
    if (unsettled_.isEmpty() || !IsOpen())
        return;
    const qsizetype before = unsettled_.size();
    for (auto it = unsettled_.begin(); it != unsettled_.end();) {
        const QString& file = it.key();
        const qint32 n = it->number;
        SqlResult row = connection_->exec(
            QStringLiteral("SELECT \"AudioFile\" FROM \"Carts\" WHERE \"Number\" = ?"), {n});
        if (!row.ok()) {
            ++it; // asked again at the next lookup
            continue;
        }
        const QString current = row.next() ? audioFileName(n, row.value(0).toString()) : QString();
        // A kill while the audio was written left its temporary file: never a cart's audio.
        if (const QString temporary = temporaryAudioFile(file);
            QFileInfo::exists(temporary) && !QFile::remove(temporary))
            WriteDebugLog(QStringLiteral("The temporary file could not be removed: ") + temporary,
                          cvGeneral::dbmNormal);
        if (current == file) {
            // Committed: the file is the cart's audio, and the one it replaced is no cart's now.
            WriteDebugLog(QStringLiteral("Cart ") + QString::number(n) +
                              QStringLiteral(" was committed although its commit was not confirmed; it "
                                             "keeps its audio file ") +
                              file,
                          cvGeneral::dbmNormal);
            if (!it->replaced.isEmpty() && it->replaced != file && QFileInfo::exists(it->replaced) &&
                !QFile::remove(it->replaced))
                WriteDebugLog(QStringLiteral("The replaced audio file could not be removed: ") + it->replaced,
                              cvGeneral::dbmNormal);
        } else {
            WriteDebugLog(
                QStringLiteral("Cart ") + QString::number(n) +
                    QStringLiteral(" was not committed; the audio file no cart names is removed: ") + file,
                cvGeneral::dbmNormal);
            if (QFileInfo::exists(file) && !QFile::remove(file))
                WriteDebugLog(QStringLiteral("The audio file could not be removed: ") + file,
                              cvGeneral::dbmNormal);
        }
        it = unsettled_.erase(it);
    }
    if (unsettled_.size() != before)
        writeUnsettled();
}

qint32 CartStore::CapturedCart(const QString& captureKey, qint32 first, qint32 last, qint64* captureSize,
                               bool* audioPresent)
{
    if (captureSize)
        *captureSize = -1;
    if (audioPresent)
        *audioPresent = false;
    if (captureKey.isEmpty() || last < first)
        return 0;
    if (!IsOpen())
        return kLookupFailed;
    settleUnknownCommits();
    SqlResult rows = connection_->exec(
        QStringLiteral(
            "SELECT \"Number\", \"CaptureSize\", \"AudioFile\" FROM \"Carts\" WHERE "
            "\"CaptureKey\" = ? AND \"Number\" >= ? AND \"Number\" <= ? ORDER BY \"Modified\" DESC"),
        {captureKey, first, last});
    if (!rows.ok())
        return kLookupFailed;
    if (!rows.next())
        return 0;
    const qint32 number = rows.value(0).toInt();
    if (captureSize)
        *captureSize = rows.value(1).toLongLong();
    if (audioPresent) {
        const QFileInfo audio(audioFileName(number, rows.value(2).toString()));
        *audioPresent = audio.isFile() && audio.size() > 0;
    }
    return number;
}

bool CartStore::WrittenAfter(qint32 number, qint32 other)
{
    if (!IsOpen())
        return false;
    const auto modified = [this](qint32 n) {
        return connection_->scalar(QStringLiteral("SELECT \"Modified\" FROM \"Carts\" WHERE \"Number\" = ?"),
                                   {n});
    };
    const QVariant mine = modified(number);
    const QVariant theirs = modified(other);
    if (!mine.isValid())
        return false;
    return !theirs.isValid() || readDate(mine) > readDate(theirs);
}

QString CartStore::FirstCartNumber(qint32)
{
    if (!IsOpen())
        return {};
    const QVariant first = connection_->scalar(QStringLiteral("SELECT MIN(\"Number\") FROM \"Carts\""));
    return first.isNull() ? QString() : QString::number(first.toInt());
}

QString CartStore::LastCartNumber(qint32)
{
    if (!IsOpen())
        return {};
    const QVariant last = connection_->scalar(QStringLiteral("SELECT MAX(\"Number\") FROM \"Carts\""));
    return last.isNull() ? QString() : QString::number(last.toInt());
}

QString CartStore::NextCartNumber(const QString& number)
{
    const qint32 n = cartNumber(number);
    if (!IsOpen() || n <= 0)
        return {};
    const QVariant next = connection_->scalar(
        QStringLiteral("SELECT MIN(\"Number\") FROM \"Carts\" WHERE \"Number\" > ?"), {n});
    return next.isNull() ? QString() : QString::number(next.toInt());
}

bool CartStore::ExportCartToFile(qintptr, const QString& number, const QString& destination, QObject*, qint32,
                                 QString& errorText, bool, bool)
{
    errorText.clear();
    const CartPtr cart = GetCart(number);
    if (!cart) {
        errorText = QStringLiteral("Cart ") + number.trimmed() + QStringLiteral(" could not be read");
        return false;
    }
    QString info;
    info += QStringLiteral("[Cart]\nNumber=") + cart->Number_get() + QStringLiteral("\nTitle=") +
            cart->Title_get() + QStringLiteral("\nLine2=") + cart->Line2_get() + QStringLiteral("\nLine3=") +
            cart->Line3_get() + QStringLiteral("\nLength=") + QString::number(double(cart->Length_get())) +
            QStringLiteral("\nKind=") + QString::number(cart->Kind_get()) + QStringLiteral("\nCategory=") +
            QString::number(cart->Category_get()) + QStringLiteral("\n");
    ZipWriter zip;
    zip.add(QStringLiteral("cart.ini"), info.toUtf8());
    const QString audio = GetCartFileName(number);
    QFile audioFile(audio);
    if (audioFile.exists()) {
        if (!audioFile.open(QIODevice::ReadOnly) || audioFile.size() > 0x7FFFFFFF) {
            errorText = QStringLiteral("The cart's audio file cannot be read: ") + audio;
            return false;
        }
        zip.add(QFileInfo(audio).fileName(), audioFile.readAll());
    }
    if (!writeFileAtomically(destination, zip.finish())) {
        errorText = QStringLiteral("The transport file cannot be written: ") + destination;
        return false;
    }
    return true;
}

bool RecordingPostProcessor::Process(const QString& cartReference, QString&, bool&, qint32& result)
{
    result = -1;
    const CartPtr cart = store_ ? store_->cartByReference(cartReference) : nullptr;
    if (!cart)
        return false;
    double seconds = 0.0;
    QString reason;
    if (!audio::probeAudioLength(store_->GetCartFileName(cart->Number_get()), seconds, reason)) {
        WriteDebugLog(QStringLiteral("RecordingPostProcessor: ") + reason, cvGeneral::dbmNormal);
        result = -2;
        return false;
    }
    if (!store_->setLength(cart->Number_get(), float(seconds)))
        return false;
    result = 0;
    return true;
}

} // namespace orvana
