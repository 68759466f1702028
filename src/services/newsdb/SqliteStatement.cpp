#include "services/newsdb/SqliteStatement.h"

#include "base/common/JoinedMessages.h"
#include "services/newsdb/SqlValues.h"

#include <QDate>
#include <QSqlDriver>
#include <QTime>

#include <sqlite3.h>

namespace orvana::newsdb {

PreparedStatement::~PreparedStatement()
{
    if (direct)
        sqlite3_finalize(direct);
}

// The driver's texts of a failed SQLite statement: the library's message, then what failed, each its own
// sentence.
QString directError(sqlite3* db, const char* what)
{
    return cvGeneral::JoinMessages({QString::fromUtf8(sqlite3_errmsg(db)), QLatin1String(what)});
}

namespace {

// True for a value (as bindable() leaves it: no null text, no date and time, no Boolean) that the driver
// binds as NULL.
bool boundAsNull(const QVariant& value)
{
    if (value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return static_cast<const QByteArray*>(value.constData())->isNull();
    case QMetaType::QDate:
        return static_cast<const QDate*>(value.constData())->isNull();
    case QMetaType::QTime:
        return !static_cast<const QTime*>(value.constData())->isValid();
    default:
        return false;
    }
}

int bindText(sqlite3_stmt* statement, int index, const QString& text)
{
    return sqlite3_bind_text16(statement, index, text.utf16(), int(text.size() * qsizetype(sizeof(QChar))),
                               SQLITE_TRANSIENT);
}

// Binds one value (1-based index) by its type, as the driver does.
int bindDirect(sqlite3_stmt* statement, int index, const QVariant& value)
{
    if (boundAsNull(value))
        return sqlite3_bind_null(statement, index);
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const auto* bytes = static_cast<const QByteArray*>(value.constData());
        return sqlite3_bind_blob(statement, index, bytes->constData(), int(bytes->size()), SQLITE_TRANSIENT);
    }
    case QMetaType::Int:
        return sqlite3_bind_int(statement, index, value.toInt());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::QTime:
        return bindText(statement, index, value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    case QMetaType::QString:
        return bindText(statement, index, *static_cast<const QString*>(value.constData()));
    default:
        return bindText(statement, index, value.toString());
    }
}

// The current row of a direct statement, typed as the driver types it.
void readDirectRow(sqlite3_stmt* statement, QVariantList& row)
{
    const int count = sqlite3_column_count(statement);
    row.resize(count);
    for (int i = 0; i < count; ++i) {
        switch (sqlite3_column_type(statement, i)) {
        case SQLITE_BLOB:
            row[i] = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, i)),
                                sqlite3_column_bytes(statement, i));
            break;
        case SQLITE_INTEGER:
            row[i] = qlonglong(sqlite3_column_int64(statement, i));
            break;
        case SQLITE_FLOAT:
            row[i] = sqlite3_column_double(statement, i);
            break;
        case SQLITE_NULL:
            row[i] = QVariant(QMetaType::fromType<QString>());
            break;
        default: {
            const auto* text = static_cast<const QChar*>(sqlite3_column_text16(statement, i));
            row[i] = QString(text, sqlite3_column_bytes16(statement, i) / qsizetype(sizeof(QChar)));
            break;
        }
        }
    }
}

} // namespace

// One step of a direct statement: a row is read into the statement, or the run ended. False with
// `error` and `code` when the step failed (the statement is then reset).
bool stepDirect(PreparedStatement& statement, QString& error, QString& code)
{
    const int result = sqlite3_step(statement.direct);
    if (result == SQLITE_ROW) {
        readDirectRow(statement.direct, statement.row);
        statement.rowWaiting = true;
        return true;
    }
    statement.rowWaiting = false;
    if (result == SQLITE_DONE) {
        statement.changes = sqlite3_changes(sqlite3_db_handle(statement.direct));
        return true;
    }
    const int reset = sqlite3_reset(statement.direct);
    code = QString::number(result == SQLITE_ERROR ? reset : result);
    error = directError(sqlite3_db_handle(statement.direct), "Unable to fetch row");
    return false;
}

// Binds the values afresh and runs the statement to its first row (or its end).
bool runDirect(PreparedStatement& statement, const QVariantList& values, QString& error, QString& code)
{
    sqlite3_stmt* direct = statement.direct;
    sqlite3_reset(direct);
    sqlite3_clear_bindings(direct);
    statement.row.clear();
    statement.rowWaiting = statement.rowShown = false;
    statement.changes = -1;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const int result = bindDirect(direct, int(i + 1), bindable(values.at(i)));
        if (result != SQLITE_OK) {
            code = QString::number(result);
            error = directError(sqlite3_db_handle(direct), "Unable to bind parameters");
            return false;
        }
    }
    return stepDirect(statement, error, code);
}

// The library handle of an open SQLite connection; null for another driver. The driver and this
// program use the same (the system's) SQLite library.
sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

void resetDirect(PreparedStatement& statement)
{
    sqlite3_reset(statement.direct);
    statement.row.clear();
    statement.rowWaiting = statement.rowShown = false;
}

} // namespace orvana::newsdb
