/*
 * These tests cover text decoding and encoding, the folders derived from the test home, how the
 * runtime folder falls back when its usual place is unsafe, how names are confined to a base
 * folder, and the quoting of a command line.
 */
#include "base/core/CommandLine.h"
#include "base/core/Folders.h"
#include "base/core/TextCodec.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvana;

TEST(TextCodec, Utf8WhenValidElseWindows1252)
{
    // Input that is valid UTF-8 decodes as UTF-8; otherwise the whole input is read as
    // Windows-1252, where 0x80 gives € and 0x93 and 0x94 give curly quotes.
    EXPECT_EQ(decodeExternalText("Caf\xc3\xa9"), QString::fromUtf8("Café"));
    EXPECT_EQ(decodeExternalText("Caf\xe9 \x80 \x93q\x94"), QString::fromUtf8("Café € “q”"));
    EXPECT_EQ(decodeExternalText("\xef\xbb\xbfhi"), "hi");              // byte-order mark dropped
    EXPECT_EQ(decodeExternalText("\xc0\xaf"), QString::fromUtf8("À¯")); // overlong form is not UTF-8
    // Characters with no Windows-1252 byte become '?', as ✓ does here.
    EXPECT_EQ(encodeAnsi(QString::fromUtf8("€ é ✓")), QByteArray("\x80 \xe9 ?"));
    EXPECT_EQ(decodeAnsi(encodeAnsi(QString::fromUtf8("“Zoë”"))), QString::fromUtf8("“Zoë”"));
}

TEST(Folders, EverythingLivesUnderOrvanaHome)
{
    const QString home = test::homeFolder();
    EXPECT_EQ(folders::commonAppData(), home + "/data");
    EXPECT_EQ(folders::debugFolderDefault(), home + "/data/DebugFiles/");
    EXPECT_EQ(folders::tempFolder(), home + "/tmp");
    // The temp folder must give no read access to group or others.
    EXPECT_EQ(QFile::permissions(folders::tempFolder()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}

// The runtime folder (message endpoints, the instance claim) is never one another user made first, one
// others may write into, or a link: a private folder beside it is used, the same one at every call, and
// the folder passed over is listed. With that one taken too there is none.
TEST(Folders, ASquattedRunFolderIsPassedOverForAPrivateOneBesideIt)
{
    // The usual runtime folder is home/run; each case below plants something unsafe there.
    const QString run = folders::usualRuntimeFolder();
    ASSERT_EQ(run, test::homeFolder() + QStringLiteral("/run"));
    const QByteArray name = QFile::encodeName(run);
    const QString mine = test::homeFolder() + QStringLiteral("/mine");
    ASSERT_TRUE(QDir().mkpath(mine));
    const struct
    {
        const char* squat;
        std::function<bool()> plant;
    } cases[] = {
        {"open to others",
         [&] { return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), 0777) == 0; }},
        {"a link to a folder of the user's", [&] { return QFile::link(mine, run); }},
        {"another user's",
         [&] {
             // Handing a folder to another owner needs root, so without root this plant fails on
             // purpose.
             return ::geteuid() == 0 && ::mkdir(name.constData(), 0700) == 0 &&
                    ::chown(name.constData(), 65534, 65534) == 0;
         }},
    };
    QString beside;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.squat);
        // Whatever the previous case planted, a link or a folder, is removed first.
        QFile::remove(run);
        ::rmdir(name.constData());
        if (!c.plant()) {
            // A plant that could not be made passes only for the other-user case without root, and
            // for the other two cases only with root.
            EXPECT_EQ(::geteuid() != 0, std::string(c.squat) == "another user's");
            continue;
        }
        const QString used = folders::runtimeFolder();
        // The fallback is named after run plus '-', and repeated calls must return the same name.
        EXPECT_TRUE(used.startsWith(run + QLatin1Char('-'))) << used.toStdString();
        EXPECT_EQ(folders::runtimeFolder(), used);
        EXPECT_TRUE(beside.isEmpty() || used == beside); // one name for all the user's programs
        beside = used;
        struct stat st
        {
        };
        // lstat is used so that a link at the fallback's name would not pass as a folder.
        ASSERT_EQ(::lstat(QFile::encodeName(used).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        // The fallback must be a folder owned by this user with mode 0700.
        EXPECT_EQ(st.st_mode & 0777u, 0700u);
        EXPECT_TRUE(folders::passedOverFolders().contains(run));
    }
    ::chmod(name.constData(), 0700);

    // The one beside it taken too: none is used.
    ASSERT_TRUE(QDir(beside).removeRecursively());
    ASSERT_EQ(::mkdir(QFile::encodeName(beside).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(beside).constData(), 0777), 0);
    QFile::remove(run);
    ::rmdir(name.constData());
    ASSERT_EQ(::mkdir(name.constData(), 0700), 0);
    ASSERT_EQ(::chmod(name.constData(), 0777), 0);
    EXPECT_TRUE(folders::runtimeFolder().isEmpty());
    ::chmod(name.constData(), 0700);
    ::chmod(QFile::encodeName(beside).constData(), 0700);
}

TEST(Folders, NamesFromOutsideStayInTheirFolder)
{
    const QString base = test::homeFolder() + "/box";
    QDir().mkpath(base + "/sub");
    // out links to /etc, so out/passwd looks inside the box as text but leads outside it.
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
    // Empty and dot names, either separator, and a tab are rejected, while a plain blank is
    // allowed.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\tb"})
        EXPECT_FALSE(folders::isSafeName(bad)) << bad;
    EXPECT_TRUE(folders::isSafeName("Station One"));
}

TEST(CommandLine, ArgumentsWithBlanksAreQuotedAsWindowsGivesThem)
{
    // Only arguments with a blank are quoted; in /Profile=My Station the quote starts after '='.
    EXPECT_EQ(windowsCommandLine({"/DEBUG=MAX", "/Profile=My Station", "plain word"}),
              "/DEBUG=MAX /Profile=\"My Station\" \"plain word\"");
}
