/*
 * Gives one reading interface over two sources: an SQLite prepared statement, read a row at a time
 * through the library's handle or the driver's query, or PostgreSQL rows already held whole and
 * walked by an index. next() moves to a row and value() reads it. release() runs when a result is
 * destroyed or overwritten, handing a kept statement back to its connection reset and free for
 * reuse. A moved-from result keeps neither source and has ok false, so it reads nothing.
 */
#include "services/newsdb/SqlResult.h"

#include "services/newsdb/PgSession.h"
#include "services/newsdb/SqliteStatement.h"

#include <QSqlField>

#include <sqlite3.h>

namespace orvana::newsdb {

SqlResult::SqlResult(std::shared_ptr<PreparedStatement> statement, bool ok, QString error, SqlFault fault)
    : statement_(std::move(statement)), ok_(ok), error_(std::move(error)), fault_(fault)
{
}

SqlResult::SqlResult(std::shared_ptr<const PgRows> rows, bool ok, QString error, SqlFault fault)
    : rows_(std::move(rows)), ok_(ok), error_(std::move(error)), fault_(fault)
{
}

SqlFault SqlResult::fault() const
{
    // A default result has ok false and fault Passes, so it reports Passes.
    if (ok_)
        return SqlFault::None;
    // A failure made without saying which is not taken for a refusal.
    return fault_ == SqlFault::None ? SqlFault::Fails : fault_;
}

SqlResult::~SqlResult()
{
    release();
}

SqlResult::SqlResult(SqlResult&& other) noexcept
    : statement_(std::move(other.statement_)), rows_(std::move(other.rows_)), row_(other.row_),
      ok_(other.ok_), error_(std::move(other.error_)), fault_(other.fault_)
{
    other.ok_ = false;
}

SqlResult& SqlResult::operator=(SqlResult&& other) noexcept
{
    if (this != &other) {
        // The statement held so far goes back reset before this result takes the other's.
        release();
        statement_ = std::move(other.statement_);
        rows_ = std::move(other.rows_);
        row_ = other.row_;
        ok_ = other.ok_;
        error_ = std::move(other.error_);
        fault_ = other.fault_;
        other.ok_ = false;
    }
    return *this;
}

void SqlResult::release()
{
    rows_.reset();
    if (!statement_)
        return;
    if (statement_->kept) {
        // Back to the connection, reset: an SQLite statement left in the middle of its rows would
        // hold its read snapshot.
        if (statement_->direct)
            resetDirect(*statement_);
        else
            statement_->query.finish();
        // Cleared only after the reset, so the connection never reuses a statement still holding
        // rows.
        statement_->lent = false;
    }
    statement_.reset();
}

bool SqlResult::next()
{
    if (!ok_)
        return false;
    if (rows_) {
        // The index starts at -1. With 3 rows, next() gives 0, 1, 2; at 2 the test 3 >= 3 parks
        // the index at 3, so later next() calls stay false and value() is invalid.
        if (row_ + 1 >= qsizetype(rows_->rows.size())) {
            row_ = qsizetype(rows_->rows.size());
            return false;
        }
        ++row_;
        return true;
    }
    if (!statement_)
        return false;
    PreparedStatement& statement = *statement_;
    if (!statement.direct)
        return statement.query.next();
    // runDirect already stepped to the first row, so the first next() only hands it out. Each
    // later call steps first; a failed step or the end leaves no row waiting.
    if (statement.rowShown) {
        // The row handed out last is done with: the next one, if any.
        statement.rowShown = false;
        QString error;
        QString code;
        if (!stepDirect(statement, error, code))
            return false;
    }
    if (!statement.rowWaiting)
        return false;
    statement.rowWaiting = false;
    statement.rowShown = true;
    return true;
}

QVariant SqlResult::value(int column) const
{
    if (rows_) {
        if (row_ < 0 || row_ >= qsizetype(rows_->rows.size()))
            return {};
        const QVariantList& row = rows_->rows.at(size_t(row_));
        return column >= 0 && column < row.size() ? row.at(column) : QVariant();
    }
    if (!statement_)
        return {};
    // A direct row is readable only while it is shown, that is, between a true next() and the
    // following step.
    if (statement_->direct)
        return statement_->rowShown && column >= 0 && column < statement_->row.size()
                   ? statement_->row.at(column)
                   : QVariant();
    return statement_->query.value(column);
}

QVariant SqlResult::value(const QString& column) const
{
    if (rows_) {
        // An exact match wins; otherwise the first name equal in any letter case.
        const qsizetype index = rows_->names.indexOf(column, 0);
        if (index >= 0)
            return value(int(index));
        for (qsizetype i = 0; i < rows_->names.size(); ++i)
            if (rows_->names.at(i).compare(column, Qt::CaseInsensitive) == 0)
                return value(int(i));
        return {};
    }
    if (!statement_)
        return {};
    const int index = record().indexOf(column);
    return index < 0 ? QVariant() : value(index);
}

QSqlRecord SqlResult::record() const
{
    QSqlRecord record;
    if (rows_) {
        for (qsizetype i = 0; i < rows_->names.size(); ++i)
            record.append(QSqlField(rows_->names.at(i), rows_->types.at(i)));
        return record;
    }
    if (!statement_)
        return record;
    if (!statement_->direct)
        return statement_->query.record();
    // Names come from the statement itself; each field is typed QString whatever the column holds.
    for (int i = 0; i < sqlite3_column_count(statement_->direct); ++i)
        record.append(QSqlField(QString::fromUtf8(sqlite3_column_name(statement_->direct, i)),
                                QMetaType::fromType<QString>()));
    return record;
}

int SqlResult::numRowsAffected() const
{
    if (rows_)
        return rows_->affected;
    if (!statement_)
        return -1;
    // changes stays -1 until a run reaches its end.
    return statement_->direct ? statement_->changes : statement_->query.numRowsAffected();
}

} // namespace orvana::newsdb
