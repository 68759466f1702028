#pragma once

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
    SqlResult(std::shared_ptr<PreparedStatement> statement, bool ok, QString error);
    SqlResult(std::shared_ptr<const PgRows> rows, bool ok, QString error);
    ~SqlResult();
    SqlResult(SqlResult&& other) noexcept;
    SqlResult& operator=(SqlResult&& other) noexcept;
    SqlResult(const SqlResult&) = delete;
    SqlResult& operator=(const SqlResult&) = delete;

    bool ok() const { return ok_; }
    const QString& error() const { return error_; }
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
};

} // namespace orvana::newsdb
