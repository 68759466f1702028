/*
 * Two helpers for the statistics tests. RecordingSink stands in for the window: the statistics
 * code adds a row with AddRow, fills its value through the index AddRow returned with
 * SetStatistic, and calls Repaint and ActivityStep, which the sink only counts; lines() then turns
 * the rows into plain strings that a test compares whole. StatisticsDatabaseTest runs once per
 * engine parameter, creating and opening a new News Database and opening a cart store in SetUp,
 * and its news and carts helpers run SQL on either one, failing the test on any statement that
 * does not succeed.
 */
#pragma once

// A sink that records the statistics rows, and a News Database and cart store of the test's own on the
// engine of the test's parameter.
#include "newsdbtest/NewsDbTestSupport.h"

#include "capture/statistics/SystemStatistics.h"
#include "newsdbtest/WaitedCarts.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace orvana::test {

class RecordingSink : public StatisticsSink
{
public:
    // hasStatistic tells an unset value from an empty one, so lines() appends "=" only for rows
    // given a statistic.
    struct Row
    {
        QString item;
        QString statistic;
        bool bold = false;
        bool statisticBold = false;
        bool hasStatistic = false;
    };

    QList<Row> rows;
    int repaints = 0;
    int steps = 0;
    // Run on every ActivityStep after the count, letting a test act while gathering is under way.
    std::function<void()> onStep;

    int AddRow(const QString& item, bool bold) override
    {
        rows.append(Row{item, {}, bold, false, false});
        return int(rows.size()) - 1;
    }
    // Indexes rows directly: the row must come from an AddRow made since rows was last cleared.
    void SetStatistic(int row, const QString& statistic, bool bold) override
    {
        rows[row].statistic = statistic;
        rows[row].statisticBold = bold;
        rows[row].hasStatistic = true;
    }
    void Repaint() override { ++repaints; }
    void ActivityStep() override
    {
        ++steps;
        if (onStep)
            onStep();
    }

    // Each row as "item" or "item=statistic", bold texts between asterisks.
    QStringList lines(qsizetype from = 0) const
    {
        QStringList out;
        for (qsizetype i = from; i < rows.size(); ++i) {
            const Row& r = rows[i];
            // A bold "News Database:" with no statistic gives "*News Database:*"; "Local" with "2
            // items" gives "Local=2 items".
            QString line = r.bold ? QLatin1Char('*') + r.item + QLatin1Char('*') : r.item;
            if (r.hasStatistic)
                line += QLatin1Char('=') +
                        (r.statisticBold ? QLatin1Char('*') + r.statistic + QLatin1Char('*') : r.statistic);
            out << line;
        }
        return out;
    }
};

// A fresh News Database and cart store on the engine of the test's parameter.
class StatisticsDatabaseTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        ORVANA_REQUIRE_ENGINE(GetParam());
        setting = settingFor(GetParam());
        const QString name = uniqueName(QStringLiteral("Stats"));
        DatabaseServer server;
        qint16 status = -1;
        ASSERT_TRUE(server.CreateDatabase(20, newsDataLocation(), setting, name, QStringLiteral("Test News"),
                                          true, status))
            << server.LastError().toStdString();
        db = std::make_unique<NewsDatabase>();
        ASSERT_EQ(test::openDatabase(*db, newsDataLocation(), setting, name), NewsDatabase::ndbOK);
        ASSERT_TRUE(db->CompleteOpen());
        // Tests write cart files here and expect it back as the store's file location.
        cartFolder = homeFolder() + QStringLiteral("/Cartaro");
        QString reason;
        ASSERT_TRUE(openCarts(store, setting, cartFolder, reason, uniqueName(QStringLiteral("Carts"))))
            << reason.toStdString();
    }

    // An ASSERT here returns only from this helper; the failure is recorded but the calling test
    // goes on.
    void exec(newsdb::SqlConnection* connection, const QString& sql, const QVariantList& values = {})
    {
        ASSERT_TRUE(connection->exec(sql, values).ok()) << sql.toStdString();
    }
    void news(const QString& sql, const QVariantList& values = {})
    {
        exec(test::connectionOf(*db), sql, values);
    }
    void carts(const QString& sql, const QVariantList& values = {})
    {
        exec(connectionOf(store), sql, values);
    }

    QString setting;
    std::unique_ptr<NewsDatabase> db;
    QString cartFolder;
    CartStore store;
};

} // namespace orvana::test
