#include "services/newsdb/PgSession.h"
#include "services/newsdb/PgResult.h"

#include "base/common/DebugLog.h"
#include "base/core/TerminationSignal.h"

#include <QDate>
#include <QDateTime>
#include <QScopeGuard>
#include <QTime>

#include <libpq-fe.h>

#include <exception>
#include <optional>

namespace orvana::newsdb {

namespace {

// Once a stop signal came, a wait (one in progress, or one of the program's last saves) has this long.
constexpr int kAfterStopMs = 250;

// PostgreSQL's type numbers of the results read into typed values.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kDateOid = 1082;
constexpr Oid kTimeOid = 1083;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;
constexpr Oid kNumericOid = 1700;

using Result = PgResultPtr;

// The longest text of a server's notice that goes into the log (its one line).
constexpr qsizetype kNoticeChars = 400;

// SQLSTATE of a prepared statement's name the server does not know.
const QLatin1String kUnknownStatementName("26000");

void noticeToLog(void*, const PGresult* notice)
{
    // A receiver of the library: nothing may leave it as an exception.
    try {
        const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (!severity)
            severity = PQresultErrorField(notice, PG_DIAG_SEVERITY);
        const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
        QString text = libraryText(primary ? primary : PQresultErrorMessage(notice)).simplified();
        if (text.size() > kNoticeChars)
            text = text.left(kNoticeChars) + QStringLiteral("…");
        const char* code = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
        cvGeneral::WriteDebugLog(
            QStringLiteral("The database server says ") +
                QString::fromLatin1(severity ? severity : "NOTICE") +
                (code ? QStringLiteral(" (") + QString::fromLatin1(code) + QStringLiteral(")") : QString()) +
                QStringLiteral(": ") + text,
            cvGeneral::dbmNormal);
    } catch (...) {
    }
}

QMetaType typeOf(Oid oid)
{
    switch (oid) {
    case kBoolOid:
        return QMetaType::fromType<bool>();
    case kByteaOid:
        return QMetaType::fromType<QByteArray>();
    case kInt8Oid:
        return QMetaType::fromType<qlonglong>();
    case kInt2Oid:
    case kInt4Oid:
        return QMetaType::fromType<int>();
    case kOidOid:
        return QMetaType::fromType<uint>();
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
        return QMetaType::fromType<double>();
    case kDateOid:
        return QMetaType::fromType<QDate>();
    case kTimeOid:
        return QMetaType::fromType<QTime>();
    case kTimestampOid:
    case kTimestampTzOid:
        return QMetaType::fromType<QDateTime>();
    default:
        return QMetaType::fromType<QString>();
    }
}

QVariant valueOf(const PGresult* result, int row, int column, QMetaType type)
{
    if (PQgetisnull(result, row, column))
        return QVariant(type);
    const char* text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    switch (type.id()) {
    case QMetaType::Bool:
        return QVariant(text[0] == 't');
    case QMetaType::QByteArray: {
        size_t size = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
        if (!bytes)
            return QVariant(type);
        QByteArray value(reinterpret_cast<const char*>(bytes), qsizetype(size));
        PQfreemem(bytes);
        return value;
    }
    case QMetaType::LongLong:
        return QByteArray::fromRawData(text, length).toLongLong();
    case QMetaType::Int:
        return QByteArray::fromRawData(text, length).toInt();
    case QMetaType::UInt:
        return QByteArray::fromRawData(text, length).toUInt();
    case QMetaType::Double:
        return QByteArray::fromRawData(text, length).toDouble();
    case QMetaType::QDate:
        return QDate::fromString(QString::fromLatin1(text, length), Qt::ISODate);
    case QMetaType::QTime:
        return QTime::fromString(QString::fromLatin1(text, length), Qt::ISODateWithMs);
    case QMetaType::QDateTime: {
        QString value = QString::fromLatin1(text, length);
        value.replace(QLatin1Char(' '), QLatin1Char('T'));
        return QDateTime::fromString(value, Qt::ISODateWithMs);
    }
    default:
        return QString::fromUtf8(text, length);
    }
}

std::shared_ptr<PgRows> readRows(const PGresult* result)
{
    auto rows = std::make_shared<PgRows>();
    const int columns = PQnfields(result);
    for (int column = 0; column < columns; ++column) {
        rows->names << QString::fromUtf8(PQfname(result, column));
        rows->types << typeOf(PQftype(result, column));
    }
    const int count = PQntuples(result);
    rows->rows.reserve(size_t(count));
    for (int row = 0; row < count; ++row) {
        QVariantList values;
        values.reserve(columns);
        for (int column = 0; column < columns; ++column)
            values << valueOf(result, row, column, rows->types.at(column));
        rows->rows.push_back(std::move(values));
    }
    bool ok = false;
    const int affected = QByteArray(PQcmdTuples(const_cast<PGresult*>(result))).toInt(&ok);
    rows->affected = ok ? affected : (PQresultStatus(result) == PGRES_TUPLES_OK ? count : -1);
    return rows;
}

// The values of a statement as the client library takes them: text (the server reads each as the type
// it inferred for its place), bytes in binary form.
struct Parameters
{
    explicit Parameters(const QVariantList& values)
    {
        const qsizetype count = values.size();
        data.resize(size_t(count));
        pointers.resize(size_t(count), nullptr);
        lengths.resize(size_t(count), 0);
        formats.resize(size_t(count), 0);
        for (qsizetype i = 0; i < count; ++i) {
            const QVariant& value = values.at(i);
            QByteArray& bytes = data[size_t(i)];
            if (value.isNull())
                continue;
            switch (value.typeId()) {
            case QMetaType::QByteArray:
                bytes = value.toByteArray();
                formats[size_t(i)] = 1;
                break;
            case QMetaType::Double:
                bytes = QByteArray::number(value.toDouble(), 'g', 17);
                break;
            case QMetaType::QDate:
                bytes = value.toDate().toString(Qt::ISODate).toLatin1();
                break;
            case QMetaType::QTime:
                bytes = value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1();
                break;
            default:
                bytes = value.toString().toUtf8();
                break;
            }
            if (bytes.isNull())
                bytes = QByteArray("", 0);
            pointers[size_t(i)] = bytes.constData();
            lengths[size_t(i)] = int(bytes.size());
        }
    }

    std::vector<QByteArray> data;
    std::vector<const char*> pointers;
    std::vector<int> lengths;
    std::vector<int> formats;
};

} // namespace

void logServerNotices(pg_conn* connection)
{
    if (connection)
        PQsetNoticeReceiver(connection, noticeToLog, nullptr);
}

QString numberedPlaceholders(const QString& sql, int* count)
{
    QString out;
    out.reserve(sql.size() + 16);
    enum { Plain, Literal, Identifier, Comment } state = Plain;
    int number = 0;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        switch (state) {
        case Plain:
            if (c == QLatin1Char('?')) {
                out += QLatin1Char('$') + QString::number(++number);
                continue;
            }
            if (c == QLatin1Char('\''))
                state = Literal;
            else if (c == QLatin1Char('"'))
                state = Identifier;
            else if (c == QLatin1Char('-') && i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char('-'))
                state = Comment;
            break;
        case Literal:
            if (c == QLatin1Char('\''))
                state = Plain;
            break;
        case Identifier:
            if (c == QLatin1Char('"'))
                state = Plain;
            break;
        case Comment:
            if (c == QLatin1Char('\n'))
                state = Plain;
            break;
        }
        out += c;
    }
    if (count)
        *count = number;
    return out;
}

PgSession::PgSession(pg_conn* connection) : connection_(connection)
{
    if (connection_) {
        PQsetnonblocking(connection_, 1);
        logServerNotices(connection_);
    }
}

PgSession::~PgSession()
{
    close();
}

void PgSession::close()
{
    if (connection_)
        PQfinish(connection_);
    connection_ = nullptr;
    prepared_.clear();
    toDeallocate_.clear();
}

void PgSession::forgetStatements()
{
    for (const QByteArray& name : std::as_const(prepared_))
        toDeallocate_ << name;
    prepared_.clear();
}

PgReply PgSession::brokenReply(const QString& reason)
{
    PgReply reply;
    reply.broken = true;
    reply.error = reason.isEmpty() ? QStringLiteral("The connection to the server is closed") : reason;
    close();
    return reply;
}

PgReply PgSession::replyOf(const pg_result* result) const
{
    PgReply reply;
    if (!result) {
        reply.error = QStringLiteral("The server gave no result");
        return reply;
    }
    switch (PQresultStatus(result)) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
        reply.ok = true;
        reply.rows = readRows(result);
        break;
    case PGRES_PIPELINE_ABORTED:
        reply.error = QStringLiteral("The statement was not run: the one before it in its request failed");
        break;
    default:
        reply.error = libraryText(PQresultErrorMessage(result));
        reply.sqlState = QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        if (reply.error.isEmpty())
            reply.error = libraryText(PQerrorMessage(connection_));
        break;
    }
    reply.broken = !connection_ || PQstatus(connection_) == CONNECTION_BAD;
    return reply;
}

bool PgSession::consume()
{
    return PQconsumeInput(connection_) == 1;
}

bool PgSession::await(int syncs, const PgWaitRules& rules, const std::function<void(pg_result*)>& take,
                      QString& why)
{
    // An exception inside the wait leaves the request half read: the session goes with it.
    const auto cut = qScopeGuard([this, exceptions = std::uncaught_exceptions()] {
        if (std::uncaught_exceptions() > exceptions)
            close();
    });
    QElapsedTimer sinceStop; // a stop gives the wait a moment (a healthy server answers within it)
    QElapsedTimer sinceHeard;
    sinceHeard.start();
    int syncsSeen = 0;
    for (;;) {
        const int flushed = PQflush(connection_);
        if (flushed < 0) {
            why = libraryText(PQerrorMessage(connection_));
            return false;
        }
        bool done = false;
        int endsInARow = 0;
        while (!done && !PQisBusy(connection_)) {
            PGresult* result = PQgetResult(connection_);
            if (!result) {
                // The end of one statement's results; of the whole request when it is a plain one.
                if (syncs == 0)
                    done = true;
                else if (++endsInARow > 1)
                    break;
                continue;
            }
            endsInARow = 0;
            const bool end = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
            take(result);
            if (end && ++syncsSeen == syncs)
                done = true;
        }
        if (done && flushed == 0)
            return true;
        if (PQstatus(connection_) == CONNECTION_BAD) {
            why = libraryText(PQerrorMessage(connection_));
            return false;
        }
        // While the request is still being sent, the server's replies (or notices) may fill the way back
        // and hold the sending: both are watched, and what came in is read before the next flush.
        bool readable = false;
        if (flushed == 1) {
            const SocketReady ready = waitOnSocketEither(PQsocket(connection_), kWaitSliceMs);
            readable = ready.read;
            if (ready.read || ready.write)
                sinceHeard.start();
        } else if (waitOnSocket(PQsocket(connection_), false, kWaitSliceMs)) {
            readable = true;
            sinceHeard.start();
        }
        if (readable && !consume()) {
            why = libraryText(PQerrorMessage(connection_));
            return false;
        }
        if (TerminationSignal::stopRequested() && !sinceStop.isValid())
            sinceStop.start();
        if (sinceStop.isValid() && sinceStop.elapsed() > kAfterStopMs) {
            why = QStringLiteral("The program is being stopped: the wait for the server is cut");
            return false;
        }
        if (rules.keepWaiting && !rules.keepWaiting()) {
            why = QStringLiteral("The wait for the server was given up");
            return false;
        }
        if (rules.silenceLimitMs > 0 && sinceHeard.elapsed() > rules.silenceLimitMs) {
            why = QStringLiteral("The server passed nothing for %1 s; the connection is dropped")
                      .arg(rules.silenceLimitMs / 1000.0);
            return false;
        }
    }
}

PgReply PgSession::run(const QString& sql, const QVariantList& values, const PgWaitRules& rules)
{
    if (!connection_)
        return brokenReply({});
    if (!values.isEmpty())
        return runPrepared(sql, values, rules);
    if (PQsendQuery(connection_, sql.toUtf8().constData()) != 1)
        return brokenReply(libraryText(PQerrorMessage(connection_)));
    Result failure;
    Result last;
    QString why;
    const bool answered = await(
        0, rules,
        [&](pg_result* taken) {
            Result result(taken);
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
                if (!failure)
                    failure = std::move(result);
            } else {
                last = std::move(result);
            }
        },
        why);
    if (!answered)
        return brokenReply(why);
    return replyOf(failure ? failure.get() : last.get());
}

PgReply PgSession::runPrepared(const QString& sql, const QVariantList& values, const PgWaitRules& rules)
{
    std::vector<PgReply> replies = runParts({{sql, values}}, rules);
    return replies.empty() ? brokenReply({}) : std::move(replies.front());
}

std::vector<PgReply> PgSession::runPipeline(const std::vector<PgPart>& parts, const PgWaitRules& rules)
{
    if (!connection_)
        return std::vector<PgReply>(parts.size(), brokenReply({}));
    if (parts.empty())
        return {};
    return runParts(parts, rules);
}

std::vector<PgReply> PgSession::runParts(const std::vector<PgPart>& parts, const PgWaitRules& rules)
{
    const auto allBroken = [this, &parts](const QString& why) {
        return std::vector<PgReply>(parts.size(), brokenReply(why));
    };
    // Each part by the name it is kept under, or a new name and its text to be prepared first.
    struct Sent
    {
        QByteArray name;
        QByteArray text; // empty: prepared before
        const QString* sql = nullptr;
    };
    std::vector<Sent> sent;
    sent.reserve(parts.size());
    QHash<QString, QByteArray> preparedHere; // a text that comes twice is prepared once
    for (const PgPart& part : parts) {
        Sent each;
        each.sql = &part.sql;
        if (const auto known = prepared_.constFind(part.sql); known != prepared_.constEnd()) {
            each.name = *known;
        } else if (const auto here = preparedHere.constFind(part.sql); here != preparedHere.constEnd()) {
            each.name = *here;
        } else {
            int count = 0;
            each.text = numberedPlaceholders(part.sql, &count).toUtf8();
            if (count != part.values.size()) {
                PgReply reply;
                reply.error = QStringLiteral("Parameter count mismatch");
                reply.sqlState = QStringLiteral("07001"); // the program's own mistake: it does not pass
                return std::vector<PgReply>(parts.size(), reply);
            }
            each.name = QByteArray("orvana_") + QByteArray::number(++nextName_);
            preparedHere.insert(part.sql, each.name);
        }
        sent.push_back(std::move(each));
    }
    if (PQenterPipelineMode(connection_) != 1)
        return allBroken(libraryText(PQerrorMessage(connection_)));
    int syncs = 0;
    bool ok = true;
    // Statements are let go only outside a transaction, where DEALLOCATE cannot meet an aborted one (which
    // refuses it, and the statement would stay on the server). The names wait for a later request until then.
    QList<QByteArray> deallocating;
    if (PQtransactionStatus(connection_) == PQTRANS_IDLE)
        deallocating = std::exchange(toDeallocate_, {});
    for (const QByteArray& old : std::as_const(deallocating)) {
        const QByteArray deallocate = "DEALLOCATE \"" + old + '"';
        ok = ok &&
             PQsendQueryParams(connection_, deallocate.constData(), 0, nullptr, nullptr, nullptr, nullptr,
                               0) == 1 &&
             PQpipelineSync(connection_) == 1;
        ++syncs;
    }
    // A statement's first run prepares it in the same round trip; the parts end in one sync, so that they
    // are one transaction unless they hold their own.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Sent& each = sent[i];
        const Parameters parameters(parts[i].values);
        if (!each.text.isEmpty())
            ok = ok && PQsendPrepare(connection_, each.name.constData(), each.text.constData(),
                                     int(parts[i].values.size()), nullptr) == 1;
        ok = ok && PQsendQueryPrepared(connection_, each.name.constData(), int(parts[i].values.size()),
                                       parameters.pointers.data(), parameters.lengths.data(),
                                       parameters.formats.data(), 0) == 1;
    }
    ok = ok && PQpipelineSync(connection_) == 1;
    ++syncs;
    if (!ok)
        return allBroken(libraryText(PQerrorMessage(connection_)));
    // The results of the last part of the pipeline (the statements') are kept apart.
    std::vector<Result> own;
    int ends = 0;
    QString why;
    const bool answered = await(
        syncs, rules,
        [&](pg_result* taken) {
            Result result(taken);
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_PIPELINE_SYNC) {
                ++ends;
            } else if (ends == syncs - 1) {
                own.push_back(std::move(result));
            } else if (status == PGRES_FATAL_ERROR && ends < deallocating.size() &&
                       QLatin1String(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) !=
                           kUnknownStatementName) {
                toDeallocate_ << deallocating.at(ends); // still held by the server: let go later
            }
        },
        why);
    if (!answered)
        return allBroken(why);
    // Every result was read, so the session leaves the pipeline; one that cannot is in a state the program
    // did not put it in and is not used any more. What the statements did is still told as it was.
    const bool stuck = PQexitPipelineMode(connection_) != 1;
    if (stuck)
        cvGeneral::WriteDebugLog(QStringLiteral("The session could not leave its pipeline: ") +
                                     libraryText(PQerrorMessage(connection_)),
                                 cvGeneral::dbmNormal);
    std::vector<PgReply> replies;
    replies.reserve(parts.size());
    std::size_t at = 0;
    // The first failure of the pipeline is what the parts after it were aborted for.
    std::optional<PgReply> failure;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Sent& each = sent[i];
        const bool preparing = !each.text.isEmpty();
        const pg_result* prepare = nullptr;
        if (preparing)
            prepare = at < own.size() ? own[at++].get() : nullptr;
        const pg_result* run = at < own.size() ? own[at++].get() : nullptr;
        PgReply reply;
        if (preparing && (!prepare || PQresultStatus(prepare) != PGRES_COMMAND_OK))
            reply = replyOf(prepare); // the server refused to prepare it (or the pipeline was aborted)
        else
            reply = replyOf(run);
        if (!reply.ok && run && PQresultStatus(run) == PGRES_PIPELINE_ABORTED && failure) {
            reply.error = failure->error;
            reply.sqlState = failure->sqlState;
        } else if (!reply.ok && !failure) {
            failure = reply;
        }
        const bool preparedOk = preparing && prepare && PQresultStatus(prepare) == PGRES_COMMAND_OK;
        if (preparing && preparedHere.value(*each.sql) == each.name) {
            // Kept once its preparation went through, even when its run failed for the data.
            preparedHere.remove(*each.sql);
            if (preparedOk && reply.ok) {
                if (prepared_.size() >= kMaxKeptStatements)
                    forgetStatements();
                prepared_.insert(*each.sql, each.name);
            } else if (preparedOk) {
                toDeallocate_ << each.name;
            }
        } else if (!preparing && !reply.ok && run && PQresultStatus(run) != PGRES_PIPELINE_ABORTED &&
                   prepared_.value(*each.sql) == each.name) {
            // Prepared again on its next run, in case the failure left it unusable (a changed table).
            prepared_.remove(*each.sql);
            toDeallocate_ << each.name;
        }
        if (stuck) {
            reply.broken = true;
            if (reply.error.isEmpty())
                reply.error = QStringLiteral("The session could not leave its pipeline");
        }
        replies.push_back(std::move(reply));
    }
    if (stuck)
        close();
    return replies;
}

} // namespace orvana::newsdb
