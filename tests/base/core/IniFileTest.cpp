/*
 * These tests cover INI reading and writing through the profile-style functions and IniFile,
 * mostly on a fresh copy of a fixture so that edits never reach the fixture itself. They check
 * that reads are case-insensitive and return values trimmed and unquoted, and that writes change
 * only the lines they target. They also check that a value cannot add lines, that a Windows-1252
 * file decodes, and that a file which cannot be read is never overwritten.
 */
#include "base/core/IniFile.h"

#include "TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace orvana;

namespace {
// Reads the named fixture from the test data folder and writes it back under the same name,
// returning the path of the copy.
QString copyFixture(const char* name)
{
    return test::writeFile(QString::fromLatin1(name),
                           test::readFile(QStringLiteral(ORVANA_TEST_DATA "/") + QString::fromLatin1(name)));
}
} // namespace

TEST(IniFile, ReadsValuesTrimmedUnquotedCaseInsensitiveFirstKeyWins)
{
    const QString path = copyFixture("handwritten.ini");
    // The fixture line Name = "Wire One" comes back without its blanks and quotes. The later
    // name=second is ignored because the first matching key wins.
    EXPECT_EQ(GetPrivateProfileString("general", "NAME", "x", path), "Wire One");
    EXPECT_EQ(GetPrivateProfileString("GENERAL", "version", "x", path), "4.0");
    EXPECT_EQ(GetPrivateProfileString("General", "Missing", "dflt", path), "dflt");
    EXPECT_EQ(GetPrivateProfileString("Nope", "Name", "dflt", path), "dflt");
    // A file that does not exist gives the default rather than an error.
    EXPECT_EQ(GetPrivateProfileString("General", "Name", "dflt", test::homeFolder() + "/none.ini"), "dflt");
}

TEST(IniFile, SectionReadKeepsDuplicateKeysAndSkipsComments)
{
    const QString path = copyFixture("handwritten.ini");
    // Both Code lines are kept in their order, the line without '=' is kept as written, and
    // comment lines are left out.
    EXPECT_EQ(GetPrivateProfileSection("categorycodes", path),
              (QStringList{"Code=1,NEWS", "Code=2,SPORT", "stray line"}));
    EXPECT_TRUE(GetPrivateProfileSection("Missing", path).isEmpty());
}

TEST(IniFile, WritesLeaveEverythingElseInPlace)
{
    const QString path = copyFixture("handwritten.ini");
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "version", "4.1", path));
    ASSERT_TRUE(WritePrivateProfileString("General", "Added", "yes", path));
    ASSERT_TRUE(WritePrivateProfileString("New", "Key", "v", path));
    // version changes in place, and Added goes at the end of [General], before its blank line. The
    // new section goes at the end of the file. Untouched lines keep their comments, quotes,
    // trailing blanks and CRLF endings byte for byte.
    const QByteArray expected =
        "; Station settings, kept by hand\r\n[General]\r\nName = \"Wire One\"  \r\n"
        "version=4.1\r\nname=second\r\nAdded=yes\r\n\r\n; codes below\r\n[CategoryCodes]\r\n"
        "Code=1,NEWS\r\nCode=2,SPORT\r\nstray line\r\n\r\n[Other]\r\nKeep=me\r\n[New]\r\nKey=v\r\n";
    EXPECT_EQ(test::readFile(path), expected);
}

TEST(IniFile, DeleteKeyReplaceSectionAndDeleteSection)
{
    const QString path = copyFixture("handwritten.ini");
    ASSERT_TRUE(DeletePrivateProfileKey("General", "name", path)); // the first "name" only
    EXPECT_EQ(GetPrivateProfileString("General", "Name", "", path), "second");
    // Writing a section replaces all of its lines, so the two Code entries and the stray line give
    // way to the single new one.
    ASSERT_TRUE(WritePrivateProfileSection("CategoryCodes", {"Code=9,WEATHER"}, path));
    EXPECT_EQ(GetPrivateProfileSection("CategoryCodes", path), QStringList{"Code=9,WEATHER"});
    ASSERT_TRUE(DeletePrivateProfileSection("Other", path));
    EXPECT_FALSE(IniFile(path).hasSection("Other"));
    // The blank line that followed the replaced section is kept.
    EXPECT_TRUE(test::readFile(path).contains("[CategoryCodes]\r\nCode=9,WEATHER\r\n\r\n"));
}

TEST(IniFile, MissingFileAndFolderAreCreated)
{
    const QString path = test::homeFolder() + "/a/b/new.ini";
    // The missing a/b folders are made, and the new file holds only the section and key, with CRLF
    // endings.
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "V", path));
    EXPECT_EQ(test::readFile(path), QByteArray("[S]\r\nK=V\r\n"));
}

TEST(IniFile, LineBreaksInAValueCannotAddLines)
{
    const QString path = test::homeFolder() + "/inject.ini";
    // Each CR or LF becomes a blank: "a\r\n[Evil]\nX=1" is stored as "a  [Evil] X=1", with two
    // blanks from \r\n and one from \n.
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "a\r\n[Evil]\nX=1", path));
    EXPECT_FALSE(IniFile(path).hasSection("Evil"));
    EXPECT_EQ(GetPrivateProfileString("S", "K", "", path), "a  [Evil] X=1");
}

TEST(IniFile, Windows1252FileIsReadRight)
{
    const QString path = copyFixture("cp1252.ini");
    // The fixture's bytes decode as Windows-1252, giving the é and the curly quotes.
    EXPECT_EQ(GetPrivateProfileString("General", "Name", "", path), QString::fromUtf8("Café R“adio”"));
}

TEST(IniFile, UnreadableFileIsNeverOverwritten)
{
    const QString path = test::writeFile("locked.ini", "[S]\r\nK=V\r\n");
    // All modes are cleared; if the file still opens, the process ignores modes and the test
    // cannot show anything.
    QFile::setPermissions(path, QFileDevice::Permissions());
    if (QFile(path).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that ignore file modes";
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "W", path));
    // The modes are restored only so the contents can be read back and compared.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(test::readFile(path), QByteArray("[S]\r\nK=V\r\n"));
}
