// The setup wizard's database page against a real PostgreSQL server.
#include "capturetest/FakeWizardObjects.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "capture/context/News4_API.h"
#include "services/playout/PlayoutProfile.h"
#include "ui/tools/frmSetupWizard.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QUrl>

#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using test::postgresSetting;

namespace {

// The same user on a port of 127.0.0.1 where nothing listens.
QString refusedSetting(const QString& setting)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(QUrl(setting).userName()).arg(port);
}

} // namespace

TEST(SetupWizardPg, TestConnectsToTheServerAndReportsARefusal)
{
    const QString setting = postgresSetting();
    ASSERT_FALSE(setting.isEmpty());
    News4Context context;
    context.ProfileName = QStringLiteral("Demo");
    context.CaptureProfileFolder = test::homeFolder() + QStringLiteral("/capture/Demo");
    auto profile = std::make_unique<wizardtest::FakeProfile>();
    wizardtest::FakeProfile* p = profile.get();
    p->storeConnection(setting);
    frmSetupWizard window(context);
    window.LoadWizard(std::move(profile), std::make_unique<wizardtest::FakeDirectory>(),
                      std::make_unique<wizardtest::FakeAudio>(), test::homeFolder());
    ASSERT_TRUE(window.chkUseSQLServer->isChecked());
    EXPECT_EQ(window.txtSQLConnection->text(), setting);

    // The server is tried on a thread of its own: the wizard says so meanwhile, its pointer busy, and
    // answers later.
    window.cmdTestSQLConnection->click();
    EXPECT_TRUE(window.TryingServer());
    EXPECT_EQ(window.cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.TryingServer(); }, 30000));
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(test::prompts().shown[0].prompt,
              QStringLiteral("The connection to the PostgreSQL server was successful."));
    EXPECT_EQ(test::prompts().shown[0].style, vbInformation);
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);

    p->sql.ConnectionString_let(refusedSetting(setting));
    window.cmdTestSQLConnection->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.TryingServer(); }, 30000));
    ASSERT_EQ(test::prompts().shown.size(), 2);
    EXPECT_TRUE(test::prompts().shown[1].prompt.startsWith(
        QStringLiteral("The connection to the PostgreSQL server ")))
        << test::prompts().shown[1].prompt.toStdString();
    EXPECT_EQ(test::prompts().shown[1].style, vbExclamation);
}

TEST(SetupWizardPg, ServerChosenInTheWizardIsTheProfilesConnection)
{
    const QString setting = postgresSetting();
    ASSERT_FALSE(setting.isEmpty());
    News4Context context;
    context.ProfileName = QStringLiteral("Demo");
    context.CaptureProfileFolder =
        folders::commonAppData() + QStringLiteral("/Corvane/Orvana News v4/Capture/Profiles/Demo");
    frmSetupWizard::setShownHook([&](frmSetupWizard& w) {
        w.AnswerPages({{QStringLiteral("StationName"), QStringLiteral("Radio North")},
                       {QStringLiteral("ComputerName"), QStringLiteral("Studio 1")},
                       {QStringLiteral("Database"), setting}});
    });
    const bool finished = frmSetupWizard::DisplaySetupWizard(context, true);
    frmSetupWizard::setShownHook({});
    ASSERT_TRUE(finished);
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Locations"), QStringLiteral("Location8"), {},
                                      PlayoutProfile::locationsFile(QStringLiteral("Demo"))),
              setting);
}
