// A helper program ends with the program that started it: when the starter is killed, and at the
// starter's stop.
#include "Eventually.h"
#include "HelperStarter.h"

#include "base/common/HelperPrograms.h"

#include <gtest/gtest.h>

using namespace cvGeneral;

TEST(HelperPrograms, AHelperEndsWhenItsStarterIsKilled)
{
    HelperStarter starter;
    ASSERT_TRUE(starter.start(QStringLiteral(HELPER_CHILD)));
    EXPECT_FALSE(processEnded(starter.helperPid));
    ASSERT_TRUE(starter.killStarter());
    ASSERT_EVENTUALLY(processEnded(starter.helperPid), 5000);
}

TEST(HelperPrograms, TheStartersStopEndsTheHelpersItStarted)
{
    const qint64 first = StartHelperProgram(QStringLiteral(HELPER_CHILD), {});
    const qint64 second = StartHelperProgram(QStringLiteral(HELPER_CHILD), {});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_FALSE(processEnded(first));
    EndHelperPrograms();
    EXPECT_TRUE(processEnded(first));
    EXPECT_TRUE(processEnded(second));
    EXPECT_EQ(StartHelperProgram(QStringLiteral("/nonexistent/helper"), {}), 0);
}
