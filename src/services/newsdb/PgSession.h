#pragma once

#include "services/newsdb/PgWait.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

// The program's own client of a PostgreSQL server, on the server's client library (libpq) used without
// blocking: a request is sent, and its reply awaited on the socket (see PgWait.h), the thread sleeping
// meanwhile. A session belongs to the thread that made it and is never used from another: nothing of it
// crosses threads but the look-up of a server's name, which holds only its own copies.
namespace orvana::newsdb {

// The rows of a result, read whole with the statement (reading them waits for nothing).
struct PgRows
{
    QStringList names;
    QList<QMetaType> types;
    std::vector<QVariantList> rows;
    int affected = -1; // rows an INSERT, UPDATE or DELETE changed
};

// One statement of a pipeline: its text ("?" placeholders) and values.
struct PgPart
{
    QString sql;
    QVariantList values;
};

// How one request to the server ended.
struct PgReply
{
    bool ok = false;
    QString error;
    QString sqlState;    // the SQLSTATE of a failure the server reported; empty for one on the way
    bool broken = false; // the connection cannot be used any more (closed by the server, cut, gone)
    std::shared_ptr<PgRows> rows;
};

class PgSession
{
public:
    // Takes over an open connection (see PgConnect::take).
    explicit PgSession(pg_conn* connection);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    bool isOpen() const { return connection_ != nullptr; }

    // Runs one statement ("?" placeholders, bound in order to `values`) and reads its whole result. A
    // statement with values is prepared on the server under a name of its own the first time (in the same
    // round trip as its first run) and run by that name after; one without values is sent as it stands
    // (several statements in one text included). The reply tells what the server said; a wait that the
    // rules end closes the connection (`broken`).
    PgReply run(const QString& sql, const QVariantList& values, const PgWaitRules& rules);

    // Runs the statements (each with values) as one pipeline, in one round trip, and reads every result:
    // one reply per part, in order. The parts are one transaction (unless they begin and commit their own):
    // once one fails, those after it are not run, and their replies carry its failure. A statement not
    // prepared yet is prepared in the same round trip.
    std::vector<PgReply> runPipeline(const std::vector<PgPart>& parts, const PgWaitRules& rules);

    // The statements prepared under names of their own (at most kMaxKeptStatements).
    static constexpr int kMaxKeptStatements = 64;
    int keptStatementCount() const { return int(prepared_.size()); }
    // After a change of the schema: the named statements are forgotten (and let go on the server with the
    // next request).
    void forgetStatements();

    // Closes the connection at once (the server hears of it when it reads again).
    void close();

private:
    // Reads the replies of what was sent until the request is answered: for a plain request (`syncs`
    // 0) until its last result, for a pipeline until its `syncs` ends. Every result goes to `take`
    // (which owns it), the ends of a pipeline among them. False with `why` when the wait was ended (the
    // connection is then closed by the caller) or the connection broke.
    bool await(int syncs, const PgWaitRules& rules, const std::function<void(pg_result*)>& take,
               QString& why);
    // Reads what the socket holds without waiting; False when the connection broke.
    bool consume();
    PgReply brokenReply(const QString& reason);
    PgReply replyOf(const pg_result* result) const;
    PgReply runPrepared(const QString& sql, const QVariantList& values, const PgWaitRules& rules);
    std::vector<PgReply> runParts(const std::vector<PgPart>& parts, const PgWaitRules& rules);

    pg_conn* connection_ = nullptr;
    QHash<QString, QByteArray> prepared_; // by the statement's text as given: its name on the server
    QList<QByteArray> toDeallocate_;      // named statements to let go with the next request
    quint64 nextName_ = 0;
};

// Turns "?" placeholders outside quotes into PostgreSQL's $1, $2, ...; `count` gets their number.
QString numberedPlaceholders(const QString& sql, int* count = nullptr);

} // namespace orvana::newsdb
