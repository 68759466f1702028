// The main of every test binary: one application object, and before every test a fresh ORVANA_HOME,
// the scripted prompt service and the system clock; every temporary folder of the run is removed at its
// end.
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#ifdef ORVANA_TEST_GUI
#include "GuiTestSetup.h"

#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {
class FreshEnvironment : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { orvana::test::resetEnvironment(); }
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orvana::test::beginRun();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
#ifdef ORVANA_TEST_GUI
    orvana::test::setUpWindows();
#endif
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshEnvironment);
    const int result = RUN_ALL_TESTS();
    orvana::test::endRun();
    return result;
}
