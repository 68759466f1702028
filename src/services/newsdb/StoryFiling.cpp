#include "services/newsdb/StoryFiling.h"

#include "base/common/DebugLog.h"
#include "services/newsdb/Schema.h"
#include "services/newsdb/StoryStatements.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <algorithm>

namespace orvana::newsdb {

namespace {

// A fault that keeps a story waiting rather than refusing it.
bool keepsWaiting(SqlFault fault)
{
    return fault == SqlFault::None || faultPasses(fault);
}

// The number of the story noted under the filing's key: 0 when none is, -1 when the look-up failed.
qint32 storyOnRecord(SqlConnection& connection, const CapturedFiling& filing, SqlFault& fault, QString& error)
{
    return statements::capturedStoryNumber(connection, filing.sourceReference, filing.captureKey, nullptr,
                                           &fault, &error);
}

QVariant saveTime(const CapturedFiling& filing)
{
    return filing.storyValues.isEmpty() ? QVariant() : filing.storyValues.constLast();
}

QVariantList historyRow(const CapturedFiling& filing, qint64 story)
{
    QVariantList values = filing.historyValues;
    values.insert(std::min<qsizetype>(1, values.size()), story);
    return values;
}

// One story, inside a transaction, under a savepoint of its own: all of it is stored or nothing.
FilingResult fileOne(SqlConnection& connection, const CapturedFiling& filing, bool withEntries)
{
    SqlFault fault = SqlFault::None;
    QString error;
    const auto ran = [&](const SqlResult& result) {
        if (!result.ok() && fault == SqlFault::None) {
            fault = result.fault();
            error = result.error();
        }
        return result.ok();
    };
    SqlTransaction point(connection);
    if (!point.ok())
        return FilingResult::notFiled(point.fault(), QStringLiteral("the transaction could not be begun"));
    const qint32 prior = storyOnRecord(connection, filing, fault, error);
    if (prior < 0)
        return FilingResult::notFiled(fault, error);
    FilingResult result;
    if (prior > 0) {
        point.commit();
        result.outcome = FilingOutcome::OnRecord;
        result.storyNumber = prior;
        return result;
    }
    qint64 id = 0;
    bool ok = false;
    {
        SqlResult inserted = connection.exec(
            statements::insertStory() + QStringLiteral(" RETURNING \"Reference\""), filing.storyValues);
        ok = ran(inserted) && inserted.next();
        if (ok)
            id = inserted.value(0).toLongLong();
    }
    qint32 position = 0;
    for (const CapturedFiling::Cart& cart : filing.carts)
        ok = ok && ran(connection.exec(statements::insertStoryCart(),
                                       {id, ++position, cart.number, cart.title, cart.kind}));
    if (!filing.captureKey.isEmpty())
        ok = ok && ran(connection.exec(statements::insertCapturedKey(),
                                       {filing.sourceReference, filing.captureKey, id, saveTime(filing),
                                        filing.captureSize}));
    if (withEntries)
        ok = ok && ran(connection.exec(statements::insertHistory(), historyRow(filing, id))) &&
             ran(connection.exec(statements::insertEvent(), filing.eventValues));
    if (ok && point.commit()) {
        result.outcome = FilingOutcome::Filed;
        result.storyNumber = qint32(id);
        result.historyWritten = withEntries;
        result.eventWritten = withEntries;
        return result;
    }
    if (ok && fault == SqlFault::None) {
        fault = point.fault();
        error = QStringLiteral("the savepoint could not be released");
    }
    point.rollback();
    if (keepsWaiting(fault))
        return FilingResult::notFiled(fault, error);
    if (withEntries) {
        // The database cannot write the history entry or the event line at all (refused values, a
        // missing table): the story is not held back for them; they are tried on their own.
        result = fileOne(connection, filing, false);
        if (result.outcome != FilingOutcome::Filed)
            return result;
        const auto alone = [&connection](const QString& sql, const QVariantList& values) {
            SqlTransaction own(connection);
            return own.ok() && connection.exec(sql, values).ok() && own.commit();
        };
        result.historyWritten = alone(statements::insertHistory(), historyRow(filing, result.storyNumber));
        result.eventWritten = alone(statements::insertEvent(), filing.eventValues);
        return result;
    }
    result.outcome = FilingOutcome::Refused;
    result.fault = fault == SqlFault::None ? SqlFault::Fails : fault;
    result.error = error;
    return result;
}

// The filings in one transaction: a story the database refuses is taken out, the others are filed; a
// failure that passes leaves them all waiting.
std::vector<FilingResult> fileInTransaction(SqlConnection& connection,
                                            const std::vector<const CapturedFiling*>& filings,
                                            const std::function<void()>& written)
{
    std::vector<FilingResult> results(filings.size());
    const auto allWait = [&](SqlFault fault, const QString& error) {
        for (FilingResult& result : results)
            if (result.outcome != FilingOutcome::Refused && result.outcome != FilingOutcome::OnRecord)
                result = FilingResult::notFiled(fault, error);
        return results;
    };
    SqlTransaction transaction(connection);
    if (!transaction.ok())
        return allWait(transaction.fault(), QStringLiteral("the transaction could not be begun"));
    for (std::size_t i = 0; i < filings.size(); ++i) {
        results[i] = fileOne(connection, *filings[i], filings[i]->withEntries);
        if (results[i].outcome == FilingOutcome::NotFiled) {
            const FilingResult failed = results[i];
            for (FilingResult& result : results)
                result = FilingResult::notFiled(failed.fault, failed.error);
            return results;
        }
    }
    if (written)
        written();
    if (!transaction.commit())
        return allWait(transaction.fault() == SqlFault::None ? SqlFault::Lost : transaction.fault(),
                       QStringLiteral("the commit was not confirmed"));
    return results;
}

// PostgreSQL: `count` new stories, each with its key, history entry and event line, in one statement: a
// story whose key is on record already is not stored again, and the statement tells which it was. Values
// per story: its row, then source, key, key (the condition), source, key, time, size (its key's row),
// code, time, login, text (its history entry), time, computer, login, text (its event line), source, key
// (the story on record). Rows of the result: position, the new story's number, the one on record.
const QString& batchStatement(int count)
{
    static thread_local QHash<int, QString> made;
    auto found = made.constFind(count);
    if (found != made.constEnd())
        return *found;
    const QString keyStart = QLatin1String(schema::kCapturedKeyStart);
    const QString keyStartOfValue = QString::fromLatin1(schema::kCapturedKeyStart)
                                        .replace(QStringLiteral("\"CaptureKey\""), QStringLiteral("?"));
    const QString keyMatch = QStringLiteral("\"SourceReference\" = ? AND ") + keyStart +
                             QStringLiteral(" = ") + keyStartOfValue +
                             QStringLiteral(" AND \"CaptureKey\" = ?");
    QStringList parts;
    QStringList rows;
    for (int i = 1; i <= count; ++i) {
        const QString n = QString::number(i);
        const QString s = QStringLiteral("\"s") + n + QLatin1Char('"');
        parts << s + QStringLiteral(" AS (") + statements::insertStorySelect() +
                     QStringLiteral(" WHERE NOT EXISTS (SELECT 1 FROM \"CapturedKeys\" WHERE ") + keyMatch +
                     QStringLiteral(") RETURNING \"Reference\")");
        parts << QStringLiteral("\"k") + n +
                     QStringLiteral(
                         "\" AS (INSERT INTO \"CapturedKeys\" (\"SourceReference\", \"CaptureKey\", "
                         "\"StoryReference\", \"Time\", \"CaptureSize\") SELECT ?, ?, \"Reference\", ?, ? "
                         "FROM ") +
                     s + QLatin1Char(')');
        parts << QStringLiteral("\"h") + n +
                     QStringLiteral(
                         "\" AS (INSERT INTO \"StoryHistory\" (\"Code\", \"StoryReference\", \"Time\", "
                         "\"LoginName\", \"Text\") SELECT ?, \"Reference\", ?, ?, ? FROM ") +
                     s + QLatin1Char(')');
        parts << QStringLiteral("\"e") + n +
                     QStringLiteral(
                         "\" AS (INSERT INTO \"EventLog\" (\"Time\", \"ComputerName\", \"LoginName\", "
                         "\"Text\") SELECT ?, ?, ?, ? FROM ") +
                     s + QLatin1Char(')');
        rows << QStringLiteral("SELECT ") + n + QStringLiteral(", (SELECT \"Reference\" FROM ") + s +
                    QStringLiteral("), (SELECT \"StoryReference\" FROM \"CapturedKeys\" WHERE ") + keyMatch +
                    QStringLiteral(" ORDER BY \"Reference\" DESC LIMIT 1)");
    }
    return *made.insert(count, QStringLiteral("WITH ") + parts.join(QStringLiteral(", ")) + QLatin1Char(' ') +
                                   rows.join(QStringLiteral(" UNION ALL ")));
}

bool fitsOneStatement(const CapturedFiling& filing)
{
    return filing.withEntries && !filing.captureKey.isEmpty() && filing.carts.empty() &&
           filing.storyValues.size() == statements::storyValueCount() && filing.historyValues.size() == 4 &&
           filing.eventValues.size() == 4;
}

// PostgreSQL: the filings as one pipeline of statements (see batchStatement), a power of two of stories
// each, in one transaction and one round trip; empty when it failed for a reason of the stories (the caller
// then files them one by one), else one outcome each.
std::vector<FilingResult> fileAsOnePipeline(SqlConnection& connection,
                                            const std::vector<const CapturedFiling*>& filings, bool& refused)
{
    refused = false;
    std::vector<SqlConnection::Statement> statements;
    std::vector<std::size_t> firstOf; // the first filing of each statement
    std::size_t at = 0;
    while (at < filings.size()) {
        std::size_t size = 1;
        while (size * 2 <= filings.size() - at)
            size *= 2;
        QVariantList values;
        for (std::size_t i = at; i < at + size; ++i) {
            const CapturedFiling* filing = filings[i];
            const QVariant time = saveTime(*filing);
            values << filing->storyValues;
            values << filing->sourceReference << filing->captureKey << filing->captureKey;
            values << filing->sourceReference << filing->captureKey << time << filing->captureSize;
            values << filing->historyValues;
            values << filing->eventValues;
        }
        for (std::size_t i = at; i < at + size; ++i)
            values << filings[i]->sourceReference << filings[i]->captureKey << filings[i]->captureKey;
        statements.push_back({batchStatement(int(size)), values});
        firstOf.push_back(at);
        at += size;
    }
    // The statements of one request are one transaction: all of the batch is stored or none (a lost reply
    // leaves every story to its key's look-up at the next try).
    std::vector<SqlResult> replies = connection.execPipeline(statements);
    std::vector<FilingResult> results(filings.size());
    const auto failedReply =
        std::find_if(replies.begin(), replies.end(), [](const SqlResult& r) { return !r.ok(); });
    if (failedReply != replies.end()) {
        if (!keepsWaiting(failedReply->fault())) {
            refused = true;
            return {};
        }
        for (FilingResult& result : results)
            result = FilingResult::notFiled(failedReply->fault(), failedReply->error());
        return results;
    }
    std::vector<bool> told(filings.size(), false);
    for (std::size_t part = 0; part < firstOf.size(); ++part) {
        SqlResult& rows = replies[part];
        while (rows.next()) {
            const qsizetype position = rows.value(0).toLongLong() - 1;
            const std::size_t index = firstOf[part] + std::size_t(position);
            const std::size_t end = part + 1 < firstOf.size() ? firstOf[part + 1] : filings.size();
            if (position < 0 || index >= end)
                continue;
            FilingResult& result = results[index];
            told[index] = true;
            const qint32 made = rows.value(1).toInt();
            if (made > 0) {
                result.outcome = FilingOutcome::Filed;
                result.storyNumber = made;
                result.historyWritten = true;
                result.eventWritten = true;
            } else {
                result.outcome = FilingOutcome::OnRecord;
                result.storyNumber = rows.value(2).toInt();
            }
        }
    }
    for (std::size_t i = 0; i < results.size(); ++i)
        if (!told[i])
            results[i] = FilingResult::notFiled(SqlFault::Lost,
                                                QStringLiteral("the database did not say what became of it"));
    return results;
}

} // namespace

std::vector<FilingResult> fileCapturedBatch(SqlConnection& connection,
                                            const std::vector<const CapturedFiling*>& filings,
                                            const std::function<void()>& written)
{
    if (connection.engine() != SqlEngine::PostgreSQL || filings.empty())
        return fileInTransaction(connection, filings, written);
    // On a server every request is a round trip: the whole batch goes as one pipeline when every story
    // fits its statement; one statement does not see its own rows, so a key that comes twice in the batch
    // is filed in turn (story by story, in one transaction).
    QSet<QString> keys;
    const bool oneRequest = std::all_of(filings.begin(), filings.end(), [&keys](const CapturedFiling* f) {
        if (!fitsOneStatement(*f) || keys.contains(f->captureKey))
            return false;
        keys.insert(f->captureKey);
        return true;
    });
    if (!oneRequest)
        return fileInTransaction(connection, filings, written);
    bool refused = false;
    // The rows and their commit are one request: they are on their way from here.
    if (written)
        written();
    std::vector<FilingResult> outcomes = fileAsOnePipeline(connection, filings, refused);
    if (refused)
        outcomes = fileInTransaction(connection, filings, {});
    return outcomes;
}

FilingResult FilingResult::notFiled(SqlFault fault, const QString& error)
{
    FilingResult result;
    result.outcome = FilingOutcome::NotFiled;
    result.fault = fault == SqlFault::None ? SqlFault::Passes : fault;
    result.error = error;
    return result;
}

} // namespace orvana::newsdb
