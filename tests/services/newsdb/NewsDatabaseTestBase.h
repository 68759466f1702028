/*
 * Gives each parameterised test a new News Database of its own, on the engine its parameter names.
 * SetUp creates the database through a DatabaseServer under a unique name, opens it and completes
 * the open, leaving it in db. The test body then drives db and reads or writes its tables directly
 * through sql(), which is the connection db itself holds.
 */
#pragma once

#include "newsdbtest/NewsDbTestSupport.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvana::test {

// A fresh News Database of the test's own, opened on the engine of the test's parameter.
class NewsDatabaseTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        ORVANA_REQUIRE_ENGINE(GetParam());
        setting = settingFor(GetParam());
        location = newsDataLocation();
        name = uniqueName(QStringLiteral("News"));
        DatabaseServer server;
        qint16 status = -1;
        ASSERT_TRUE(
            server.CreateDatabase(20, location, setting, name, QStringLiteral("Test News"), true, status))
            << server.LastError().toStdString();
        // A creation that returns true but reports a non-zero status still stops the test here.
        ASSERT_EQ(status, 0);
        db = std::make_unique<NewsDatabase>();
        ASSERT_EQ(test::openDatabase(*db, location, setting, name), NewsDatabase::ndbOK);
        ASSERT_TRUE(db->CompleteOpen());
    }

    newsdb::SqlConnection& sql() { return *test::connectionOf(*db); }

    QString setting;
    QString location;
    QString name;
    std::unique_ptr<NewsDatabase> db;
};

} // namespace orvana::test
