#include "services/newsdb/StatisticsFigures.h"

#include "base/common/DebugLog.h"
#include "services/newsdb/SqlConnection.h"

#include <QSet>

#include <functional>

namespace orvana::newsdb {

namespace {

// The sessions of one counting, opened on its thread and closed there.
std::unique_ptr<SqlConnection> openFor(const ConnectionRecipe& recipe, const QString& what,
                                       QStringList& problems)
{
    if (!recipe.isValid())
        return nullptr;
    QString reason;
    std::unique_ptr<SqlConnection> connection = recipe.open(reason);
    if (!connection) {
        const QString problem = what + QStringLiteral(" could not be reached: ") + reason;
        cvGeneral::WriteDebugLog(problem, cvGeneral::dbmNormal);
        problems << problem;
        return nullptr;
    }
    // A connection of a thread of its own has no timer of the window thread: its statements reopen it.
    connection->setReopenInterval(kRetryPauseMs);
    return connection;
}

// Runs `sql` until it passes and hands its result to `read` (which starts its figures afresh: a try that
// failed may have been read in part). False, with the failure noted, when it never passed.
bool query(SqlConnection* connection, const WorkCancel& cancel, const QString& sql, QStringList& problems,
           const std::function<void(SqlResult&)>& read)
{
    if (!connection)
        return false;
    const bool ok = retryWhileBusy(*connection, cancel, [&](StepFailure& failure) {
        SqlResult result = connection->exec(sql);
        if (!passed(result, failure))
            return false;
        read(result);
        return true;
    });
    if (!ok && !cancel.cancelled()) {
        const QString problem = QStringLiteral("A statistics query failed: ") + sql;
        cvGeneral::WriteDebugLog(problem, cvGeneral::dbmNormal);
        if (!problems.contains(problem))
            problems << problem;
    }
    return ok;
}

// The rows of a table by their category: "SELECT <category>, COUNT(...) ... GROUP BY <category>".
// `total`, when given, receives every row's count, those without a category included.
void countByCategory(SqlConnection* connection, const WorkCancel& cancel, const QString& sql,
                     QHash<qint32, qint64>& counts, QStringList& problems, qint64* total = nullptr)
{
    query(connection, cancel, sql, problems, [&](SqlResult& result) {
        counts.clear();
        if (total)
            *total = 0;
        while (result.next()) {
            const qint64 count = result.value(1).toLongLong();
            if (total)
                *total += count;
            if (!result.value(0).isNull())
                counts[result.value(0).toInt()] += count;
        }
    });
}

} // namespace

NewsFigures countNewsFigures(const NewsCountRequest& request, const WorkCancel& cancel)
{
    NewsFigures figures;
    const std::unique_ptr<SqlConnection> news =
        openFor(request.news, QStringLiteral("The News Database"), figures.problems);
    const std::unique_ptr<SqlConnection> carts =
        openFor(request.carts, QStringLiteral("Cartaro"), figures.problems);

    // One statement a table: every category's count at once.
    countByCategory(news.get(), cancel,
                    QStringLiteral("SELECT \"Category\", COUNT(\"Reference\") FROM \"Stories\" GROUP BY "
                                   "\"Category\""),
                    figures.stories, figures.problems);
    countByCategory(
        carts.get(), cancel,
        QStringLiteral("SELECT \"Category\", COUNT(\"Number\") FROM \"Carts\" GROUP BY \"Category\""),
        figures.carts, figures.problems);
    countByCategory(news.get(), cancel,
                    QStringLiteral("SELECT \"Category\", COUNT(\"Reference\") FROM \"Bulletins\" GROUP BY "
                                   "\"Category\""),
                    figures.bulletins, figures.problems, &figures.bulletinTotal);

    // A top-level category's stories with those of its direct sub-categories: the stories whose category
    // is the top-level one or one whose parent it is, each story once.
    QHash<qint32, QSet<qint32>> below;
    const bool treeRead =
        !request.topCategories.isEmpty() &&
        query(news.get(), cancel,
              QStringLiteral("SELECT \"ItemNumber\", \"ParentItemNumber\" FROM \"StoryCategories\""),
              figures.problems, [&](SqlResult& result) {
                  below.clear();
                  while (result.next())
                      below[result.value(1).toInt()].insert(result.value(0).toInt());
              });
    if (treeRead) {
        for (const qint32 top : request.topCategories) {
            QSet<qint32> categories = below.value(top);
            categories.insert(top);
            qint64 count = 0;
            for (const qint32 category : std::as_const(categories))
                count += figures.stories.value(category);
            figures.storiesWithSubcategories.insert(top, count);
        }
    }
    return figures;
}

CartFigures countCartFigures(const ConnectionRecipe& carts, const WorkCancel& cancel)
{
    CartFigures figures;
    const std::unique_ptr<SqlConnection> connection =
        openFor(carts, QStringLiteral("Cartaro"), figures.problems);
    query(connection.get(), cancel, QStringLiteral("SELECT COUNT(\"Number\") FROM \"Carts\""),
          figures.problems,
          [&](SqlResult& result) { figures.carts = result.next() ? result.value(0).toLongLong() : 0; });
    query(connection.get(), cancel,
          QStringLiteral("SELECT \"Number\", \"AudioFile\" FROM \"Carts\" ORDER BY \"Number\""),
          figures.problems, [&](SqlResult& result) {
              figures.rows.clear();
              while (result.next())
                  figures.rows.push_back({result.value(0).toInt(), result.value(1).toString()});
          });
    return figures;
}

} // namespace orvana::newsdb
