#include "base/common/Programs.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace orvana;
using namespace cvGeneral;

namespace {

// An executable script that leaves "<itself>.ran" behind when it has run.
QString makeProgram(const QString& relativePath)
{
    const QString path = test::writeFile(relativePath, "#!/bin/sh\nsleep 0.2\necho ran > \"$0.ran\"\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

const QString kGatewiseKey = QStringLiteral("SOFTWARE\\Corvane\\Utils\\Gatewise v2");

} // namespace

TEST(Programs, ShellExecuteOpenStartsProgramsAndWaits)
{
    const QString program = makeProgram("bin/helper");
    EXPECT_TRUE(ShellExecuteOpen(program, 1, true));
    EXPECT_TRUE(QFile::exists(program + ".ran")); // it waited for the end
    EXPECT_EQ(test::prompts().pointerHistory.first(), vbHourglass);
    EXPECT_EQ(test::prompts().mousePointer(), vbDefault);

    const QString document = test::writeFile("docs/notes.txt", "not a program");
    const struct
    {
        QString file;
        bool wait;
    } refused[] = {{document, true},
                   {document, false},
                   {test::homeFolder() + "/missing", true},
                   {"", false},
                   {test::homeFolder(), true}};
    for (const auto& c : refused) {
        EXPECT_FALSE(ShellExecuteOpen(c.file, 1, c.wait)) << c.file.toStdString();
        EXPECT_EQ(test::prompts().mousePointer(), vbDefault);
    }
    EXPECT_FALSE(IsWow64());

    // With a document opener installed, a document goes to it (never waited for); programs do not.
    QStringList opened;
    setDocumentOpener([&](const QString& file) {
        opened << file;
        return true;
    });
    EXPECT_TRUE(ShellExecuteOpen(document, 1, true));
    EXPECT_FALSE(ShellExecuteOpen(test::homeFolder() + "/missing", 1, false));
    EXPECT_TRUE(ShellExecuteOpen(program, 1, true));
    setDocumentOpener({});
    EXPECT_EQ(opened, QStringList{document});
    EXPECT_FALSE(ShellExecuteOpen(document, 1, false));
}

TEST(Programs, LaunchGatewise2LooksOnlyWhereItIsTold)
{
    GeneralServices::instance().DebugLevel_let(10);
    RegistryServices& reg = RegistryServices::instance();

    // Set, without a trailing separator, to a folder that holds the helper.
    const QString helper = makeProgram("tools/gatewise/Gatewise2.exe");
    reg.WriteRegistryString(HKEY_LOCAL_MACHINE, kGatewiseKey, "AppLocation",
                            test::homeFolder() + "/tools/gatewise");
    EXPECT_TRUE(LaunchGatewise2());
    EXPECT_TRUE(QFile::exists(helper + ".ran"));

    // Set to a folder without it: not found, and the default folder is not tried.
    reg.WriteRegistryString(HKEY_LOCAL_MACHINE, kGatewiseKey, "AppLocation",
                            test::homeFolder() + "/tools/none");
    EXPECT_FALSE(LaunchGatewise2());
    const QString log = QString::fromUtf8(test::readFile(CurrentLogFile()));
    EXPECT_TRUE(log.contains("Looking for " + test::homeFolder() + "/tools/none/Gatewise2.exe"));
    EXPECT_TRUE(log.contains("Exit cvGeneral:LaunchGatewise2 - Couldn't find Gatewise.exe"));
    EXPECT_EQ(CurrentLogIndentLevel(), 0);

    // Not set: the common program files folder, where no helper is delivered.
    reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, kGatewiseKey, "AppLocation");
    EXPECT_FALSE(LaunchGatewise2());
    EXPECT_TRUE(QString::fromUtf8(test::readFile(CurrentLogFile()))
                    .contains("No Reg Override so Checking folder location"));
}
