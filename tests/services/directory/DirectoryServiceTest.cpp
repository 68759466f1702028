/*
 * Tests DirectoryService against the registry and the file system. Login needs an open directory,
 * and the user it gives is the system's login name. A registry "Disabled" flag refuses that user.
 * Text handed to the action log cannot add lines, and the log file is private to its owner. A
 * folder saved by one instance becomes the location and log home of the next. Each test reads the
 * log back through actionLog.
 */
#include "services/directory/DirectoryService.h"

#include "TestEnvironment.h"
#include "base/core/RegistryServices.h"

#include <QFile>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvana;

namespace {
// Returns the whole action log as text, or an empty string when the file cannot be opened, so a
// missing log fails the contains checks.
QString actionLog()
{
    QFile f(DirectoryService::actionLogFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

TEST(DirectoryService, LoginNeedsAnOpenDirectoryAndGivesTheLinuxUser)
{
    DirectoryService dir;
    // Before Open, Login returns 1 and sets no current user.
    EXPECT_EQ(dir.Login(QStringLiteral("NewsCapture4"), QStringLiteral("key"), 16, QStringLiteral("P"), 0),
              1);
    EXPECT_EQ(dir.CurrentUser_get(), nullptr);

    dir.AutoCreate_let(true);
    ASSERT_EQ(dir.Open(true), 0);
    ASSERT_EQ(dir.Login(QStringLiteral("NewsCapture4"), QStringLiteral("key"), 16, QStringLiteral("P"), 0),
              0);
    ASSERT_NE(dir.CurrentUser_get(), nullptr);
    // The user's name is the system login name, not the "NewsCapture4" passed to Login; that name
    // only appears in the Login and LogOff log lines.
    EXPECT_EQ(dir.CurrentUser_get()->LoginName_get(), DirectoryService::systemLoginName());
    EXPECT_FALSE(dir.CurrentUser_get()->LoginName_get().isEmpty());

    dir.LogOff();
    EXPECT_EQ(dir.CurrentUser_get(), nullptr);
    const QString log = actionLog();
    EXPECT_TRUE(log.contains(QStringLiteral("\tLogin NewsCapture4")));
    EXPECT_TRUE(log.contains(QStringLiteral("\tLogOff NewsCapture4")));
}

TEST(DirectoryService, BarredUserIsRefusedAndTheRefusalLogged)
{
    // Sets Disabled to 1 under the key named by systemLoginName, so Login returns 3, sets no user
    // and logs the refusal.
    RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE,
                                                   QStringLiteral("Software\\Corvane\\Directory\\Users\\") +
                                                       DirectoryService::systemLoginName(),
                                                   QStringLiteral("Disabled"), 1);
    DirectoryService dir;
    ASSERT_EQ(dir.Open(true), 0);
    EXPECT_EQ(dir.Login(QStringLiteral("NewsCapture4"), QStringLiteral("key"), 16, QStringLiteral("P"), 0),
              3);
    EXPECT_EQ(dir.CurrentUser_get(), nullptr);
    EXPECT_TRUE(actionLog().contains(QStringLiteral("Login refused for NewsCapture4")));
}

TEST(DirectoryService, ActionLinesCannotAddLinesToTheLog)
{
    DirectoryService dir;
    ASSERT_EQ(dir.Open(true), 0);
    // The text holds a newline and a tab, yet after this one action the log must hold exactly one
    // newline.
    ASSERT_TRUE(dir.LogAction(QStringLiteral("one\nforged\tline")));
    EXPECT_EQ(actionLog().count(QLatin1Char('\n')), 1);
    // Every group and other read or write bit must be clear.
    EXPECT_EQ(QFile::permissions(DirectoryService::actionLogFile()) &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions()); // private to its owner
}

TEST(DirectoryService, RegisterApplicationRecordsTheProgram)
{
    DirectoryService dir;
    ProgramInfo app;
    app.EXEName = QStringLiteral("OrvanaNewsCap4");
    app.Version = QStringLiteral("4.0.25");
    EXPECT_TRUE(dir.Security_get().RegisterApplication(16, app));
    EXPECT_EQ(RegistryServices::instance().ReadRegistryString(
                  HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Directory\\Applications\\16"),
                  QStringLiteral("Name")),
              QStringLiteral("OrvanaNewsCap4"));
}

TEST(DirectoryService, ChosenFolderIsOpenedRecordedAndUsedByTheNextDirectory)
{
    DirectoryService wizard;
    EXPECT_EQ(wizard.ConfiguredLocation_get(), QString());
    EXPECT_EQ(wizard.FindExistingLocation(0), QString());
    EXPECT_EQ(wizard.Location_get(), DirectoryService::defaultFolder());
    const QString folder = test::homeFolder() + QStringLiteral("/station/dir");
    // With a postgresql setting, Open returns 1 and leaves the directory closed; with an empty
    // setting it creates the folder and returns 0.
    EXPECT_EQ(wizard.Open(folder, QStringLiteral("postgresql://u@h:5432/"), true, true), 1);
    EXPECT_FALSE(wizard.IsOpen_get());
    ASSERT_EQ(wizard.Open(folder, QString(), true, true), 0);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    ASSERT_TRUE(wizard.SaveLocation());
    wizard.Close();

    // A fresh instance reads the saved folder, and actionLogFile then points at Actions.log inside
    // it.
    DirectoryService later;
    EXPECT_EQ(later.ConfiguredLocation_get(), folder);
    EXPECT_EQ(DirectoryService::actionLogFile(), folder + QStringLiteral("/Actions.log"));
    ASSERT_EQ(later.Open(true), 0);
    ASSERT_TRUE(later.LogAction(QStringLiteral("hello")));
    EXPECT_TRUE(actionLog().contains(QStringLiteral("\thello")));
    // Once the default folder exists, FindExistingLocation(0) returns it even though another
    // location is configured.
    QDir().mkpath(DirectoryService::defaultFolder());
    EXPECT_EQ(later.FindExistingLocation(0), DirectoryService::defaultFolder());
}
