// The News Database connection of the capture program on a PostgreSQL server shared by computers.
#include "../ShellTestSupport.h"
#include "ScriptedPrompts.h"

#include "platform/core/RegistryServices.h"
#include "platform/newsdb/DatabaseServer.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Reads the server connection setting from a file in the build tree; it returns an empty string
// when the file cannot be opened, and prepareServerProfile reports that as a failed expectation.
QString postgresSetting()
{
    QFile file(QStringLiteral(ORVANA_BUILD_DIR "/peers/pg/connection"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// A database name of this process alone: tests share the server.
QString uniqueName(const QString& prefix)
{
    // Process id plus a random number below 100000, e.g. prefix "News", pid 4242 and draw 731 give
    // "News_4242_731", so parallel test processes do not collide on the shared server.
    return QStringLiteral("%1_%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(QRandomGenerator::global()->bounded(100000));
}

QString profileKey()
{
    // The registry key of profile Demo, under which the program remembers its last database as the
    // value Lastv4Database.
    return QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo");
}

// A profile whose News Database lives on the test server, with one News Database there.
QString prepareServerProfile()
{
    const QString setting = postgresSetting();
    EXPECT_FALSE(setting.isEmpty());
    shelltest::prepareProfile(QStringLiteral("Demo"));
    // Points profile Demo's SQL connection at the test server. The profile is then loaded to find
    // its news data folder, which is created before a database with the display name "Shared News"
    // is made there. The unique name is returned.
    shelltest::setLocation(QStringLiteral("Demo"), PlayoutProfile::kSqlConnectionLocation, setting);
    const QString name = uniqueName(QStringLiteral("News"));
    PlayoutProfile profile;
    profile.LoadProfile(QStringLiteral("Demo"), 0xFFFF, true, true);
    const QString location = profile.Location_get(PlayoutProfile::kNewsDataLocation);
    QDir().mkpath(location);
    DatabaseServer server;
    qint16 status = -1;
    EXPECT_TRUE(server.CreateDatabase(20, location, setting, name, QStringLiteral("Shared News"), true, status))
        << server.LastError().toStdString();
    return name;
}

} // namespace

TEST(OpenNewsDatabasePg, RememberedServerDatabaseOpensAndGetsTheAuditLine)
{
    const QString name = prepareServerProfile();
    // Remembering the new database lets the load open it without showing the chooser.
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, profileKey(), QStringLiteral("Lastv4Database"), name);
    test::prompts().answer(vbNo); // templates
    shelltest::Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(p.main->MDIForm_Load());
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    EXPECT_TRUE(p.context.NewsDB->IsSqlServer_get());
    // The open must leave the load line last in the event log and store this computer's name in
    // the database settings.
    EXPECT_EQ(shelltest::eventLog(*p.context.NewsDB).last(), QStringLiteral("Orvana News Capture v4.0.25 Loaded OK"));
    EXPECT_EQ(p.context.NewsDB->Settings_get()->GetSetting(QStringLiteral("Capture.ComputerName"), {}),
              SystemInformation::instance().ComputerName_get());
    // No input prompt means the chooser was never shown.
    EXPECT_EQ(test::prompts().inputPrompts.size(), 0);
}

TEST(OpenNewsDatabasePg, MissingRememberedNameGoesToTheChooser)
{
    const QString name = prepareServerProfile();
    // The remembered name belongs to a database that was never created, so the load cannot open
    // it.
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, profileKey(), QStringLiteral("Lastv4Database"),
                                                     uniqueName(QStringLiteral("Gone")));
    test::prompts().type(name);   // the chooser
    test::prompts().answer(vbNo); // templates
    shelltest::Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(p.main->MDIForm_Load());
    EXPECT_EQ(test::prompts().inputPrompts.size(), 1);
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    // The typed name must be remembered in place of the missing one; the comparison ignores letter
    // case, since the stored name's case may differ.
    EXPECT_EQ(RegistryServices::instance().ReadRegistryString(HKEY_LOCAL_MACHINE, profileKey(), QStringLiteral("Lastv4Database"))
                  .toLower(),
              name.toLower());
    // The title carries the display name given when the database was created.
    EXPECT_TRUE(p.main->windowTitle().endsWith(QStringLiteral(" - Shared News")));
}

TEST(OpenNewsDatabasePg, ANameThatIsNoIdentifierIsNeverOpened)
{
    prepareServerProfile();
    // The remembered name holds quotes and a semicolon, so it is no identifier; the load must
    // treat it as missing rather than use it.
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, profileKey(), QStringLiteral("Lastv4Database"),
                                                     QStringLiteral("x\"; DROP TABLE \"Stories"));
    test::prompts().type(std::nullopt); // the chooser is cancelled
    shelltest::Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(p.main->MDIForm_Load());
    // An index of zero or more means the line appears in the log at least once.
    EXPECT_GE(shelltest::logIndex(shelltest::logLines(), QStringLiteral("Database is missing")), 0);
    EXPECT_FALSE(p.context.NewsDB->IsOpen());
}
