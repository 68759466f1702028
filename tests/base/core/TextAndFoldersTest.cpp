#include "base/core/CommandLine.h"
#include "base/core/Folders.h"
#include "base/core/TextCodec.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvana;

TEST(TextCodec, Utf8WhenValidElseWindows1252)
{
    EXPECT_EQ(decodeExternalText("Caf\xc3\xa9"), QString::fromUtf8("Café"));
    EXPECT_EQ(decodeExternalText("Caf\xe9 \x80 \x93q\x94"), QString::fromUtf8("Café € “q”"));
    EXPECT_EQ(decodeExternalText("\xef\xbb\xbfhi"), "hi");              // byte-order mark dropped
    EXPECT_EQ(decodeExternalText("\xc0\xaf"), QString::fromUtf8("À¯")); // overlong form is not UTF-8
    EXPECT_EQ(encodeAnsi(QString::fromUtf8("€ é ✓")), QByteArray("\x80 \xe9 ?"));
    EXPECT_EQ(decodeAnsi(encodeAnsi(QString::fromUtf8("“Zoë”"))), QString::fromUtf8("“Zoë”"));
}

TEST(Folders, EverythingLivesUnderOrvanaHome)
{
    const QString home = test::homeFolder();
    EXPECT_EQ(folders::commonAppData(), home + "/data");
    EXPECT_EQ(folders::debugFolderDefault(), home + "/data/DebugFiles/");
    EXPECT_EQ(folders::tempFolder(), home + "/tmp");
    EXPECT_EQ(QFile::permissions(folders::tempFolder()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}

TEST(Folders, NamesFromOutsideStayInTheirFolder)
{
    const QString base = test::homeFolder() + "/box";
    QDir().mkpath(base + "/sub");
    QFile::link("/etc", base + "/out");
    const struct
    {
        const char* name;
        bool inside;
    } cases[] = {
        {"a.txt", true},        {"sub/a.txt", true},   {"../a.txt", false},  {"sub/../../a.txt", false},
        {"/etc/passwd", false}, {"out/passwd", false}, {"..\\a.txt", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!folders::confinedPath(base, c.name).isEmpty(), c.inside) << c.name;
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\tb"})
        EXPECT_FALSE(folders::isSafeName(bad)) << bad;
    EXPECT_TRUE(folders::isSafeName("Station One"));
}

TEST(CommandLine, ArgumentsWithBlanksAreQuotedAsWindowsGivesThem)
{
    EXPECT_EQ(windowsCommandLine({"/DEBUG=MAX", "/Profile=My Station", "plain word"}),
              "/DEBUG=MAX /Profile=\"My Station\" \"plain word\"");
}
