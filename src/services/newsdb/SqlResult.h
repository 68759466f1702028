#pragma once

#include "services/newsdb/SqlFailure.h"

#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <memory>

namespace orvana::newsdb {

struct PreparedStatement;
struct PgRows;

// One result of a statement. An SQLite result holds its statement while rows are read (a statement the
// connection keeps for reuse is handed back, reset, when the result goes): destroy it before its
// connection. A PostgreSQL result holds its rows, read whole with the statement.
class SqlResult
{
public:
    SqlResult() = default;
    // A failed result (`ok` False) carries its own fault; a result that ran has none.
    SqlResult(std::shared_ptr<PreparedStatement> statement, bool ok, QString error,
              SqlFault fault = SqlFault::None);
    SqlResult(std::shared_ptr<const PgRows> rows, bool ok, QString error, SqlFault fault = SqlFault::None);
    ~SqlResult();
    SqlResult(SqlResult&& other) noexcept;
    SqlResult& operator=(SqlResult&& other) noexcept;
    SqlResult(const SqlResult&) = delete;
    SqlResult& operator=(const SqlResult&) = delete;

    bool ok() const { return ok_; }
    const QString& error() const { return error_; }
    // What became of this statement alone: None when it ran; for a failure, whether the database refused
    // its values, the failure passes by itself, the connection was lost, or it fails for good. A default
    // (never run) result passes.
    SqlFault fault() const;
    bool next();
    QVariant value(int column) const;
    // Column by name, any letter case; an invalid value for an unknown column.
    QVariant value(const QString& column) const;
    QSqlRecord record() const;
    int numRowsAffected() const;

private:
    void release();

    std::shared_ptr<PreparedStatement> statement_;
    std::shared_ptr<const PgRows> rows_;
    qsizetype row_ = -1;
    bool ok_ = false;
    QString error_;
    SqlFault fault_ = SqlFault::Passes;
};

} // namespace orvana::newsdb
