#pragma once

// What the tests of the subscription rules, their windows and the intake share: a News Database of the
// test's own on either engine, reached through a context as the windows reach it, and a look at its rows.
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "capture/context/News4_API.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace subscriptiontest {

using namespace orvana;

class SubscriptionTest : public ::testing::TestWithParam<test::Engine>
{
protected:
    void SetUp() override
    {
        ORVANA_REQUIRE_ENGINE(GetParam());
        const QString setting = test::settingFor(GetParam());
        const QString location = test::newsDataLocation();
        const QString name = test::uniqueName(QStringLiteral("Subs"));
        QString error;
        ASSERT_TRUE(test::createNewsDatabase(location, setting, name, QStringLiteral("Subs"), &error))
            << error.toStdString();
        ctx.NewsDB = std::make_shared<NewsDatabase>();
        ASSERT_EQ(test::openDatabase(*ctx.NewsDB, location, setting, name), NewsDatabase::ndbOK);
        ASSERT_TRUE(ctx.NewsDB->CompleteOpen());
    }

    void TearDown() override
    {
        if (ctx.NewsDB)
            ctx.NewsDB->CloseDatabase();
    }

    NewsDatabase& db() { return *ctx.NewsDB; }

    FeedSubscriptionPtr subscribe(qint32 type, const QString& source, qint32 category = 400,
                                  qint32 priority = 3, const QString& lastId = {},
                                  const QDateTime& lastRetrieval = {})
    {
        auto s = FeedSubscription::create();
        s->FeedType_let(type);
        s->Source_let(source);
        s->Category_let(category);
        s->Priority_let(priority);
        s->LastStatusID_let(lastId);
        if (lastRetrieval.isValid())
            s->LastRetrieval_let(lastRetrieval);
        EXPECT_TRUE(test::saveFeedSubscription(db(), s));
        return s;
    }

    // A story category written straight into the table, then the lists read again.
    void addCategory(qint16 number, qint16 parent, const QString& description, const QString& icon = {})
    {
        ASSERT_TRUE(
            test::connectionOf(db())
                ->exec(QStringLiteral("INSERT INTO \"StoryCategories\" (\"ItemNumber\", \"Description\", "
                                      "\"SortKey\", \"ParentItemNumber\", \"IconReference\") "
                                      "VALUES (?, ?, ?, ?, ?)"),
                       {number, description, number, parent, icon})
                .ok());
        ASSERT_TRUE(test::refreshCategories(db()));
    }

    // The subscriptions of one kind as stored, ordered by name.
    std::vector<FeedSubscriptionPtr> stored(qint32 type)
    {
        std::vector<FeedSubscriptionPtr> list;
        EXPECT_TRUE(test::getFeedSubscriptions(db(), type, list));
        return list;
    }

    News4Context ctx;
};

} // namespace subscriptiontest
