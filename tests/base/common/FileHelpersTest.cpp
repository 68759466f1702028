/*
 * Exercises the file and text helpers: hex escape decoding, temporary file names, proper casing,
 * SQL text escaping, INI writes that drop default values, ISO date formatting, the update
 * information date in the registry, fixed-size byte copies, the find-first/find-next search and
 * the extension read from an address. The tests work below test::homeFolder(). Many of them end by
 * checking that the scripted prompts recorded no box.
 */
#include "base/common/FileHelpers.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "base/core/FileSearch.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "base/core/SystemInformation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <ctime>

using namespace orvana;
using namespace cvGeneral;

TEST(FileHelpers, DecodeHexEscapes)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {"Line{0D}{0A}Next", "Line\r\nNext"},
        {"{41}{42}", "AB"},
        {"A{a0}xB", "AxB"}, // small first digit: brace and three characters removed
        {"End{", "End"},    // a lone brace at the end
        {"End{4", "End"},
        {"{4}x", ""}, // no closing brace in fourth place: four characters removed
        {"{G0}x", "x"},
        {"{4G}", QString(QChar(4))},           // second character not a digit: the first alone is read
        {"{0a}", "\n"},                        // a small second digit still reads as hexadecimal
        {"{7B}41}", "A"},                      // a decoded brace is decoded again
        {"{80}{E9}", QString::fromUtf8("€é")}, // codes of the ANSI code page
        {"no braces", "no braces"},
        {"", ""},
    };
    // A brace, two hex digits and a closing brace become that character in the ANSI code page. A
    // malformed escape drops text rather than passing the brace through. For example, {4}x loses
    // its first four characters and, as expected here, leaves nothing.
    for (const auto& c : cases)
        EXPECT_EQ(DecodeHexEscapes(c.in), c.out) << c.in.toStdString();
}

TEST(FileHelpers, GetTempFileNamesAndExtensions)
{
    setProgramTitle("orvana news cap");
    const QString temp = folders::tempFolder();
    const struct
    {
        QString extension;
        bool tmpFileKept;
        QString suffix;
    } cases[] = {
        {"wav", false, ".wav"}, {"jpeg", false, ".jpeg"}, {"", true, ".TMP"},
        {"TMP", true, ".TMP"},  {"tmp", true, ".TMP"},    {"Tmp", true, ".TMP"},
    };
    QSet<QString> names;
    for (const auto& c : cases) {
        // An empty folder picks the private temporary folder. Any other extension leaves no file
        // behind. TMP in any case, or no extension, keeps an empty .TMP file under the returned
        // name.
        const QString name = GetTempFile(QString(), c.extension);
        SCOPED_TRACE(c.extension.toStdString() + " -> " + name.toStdString());
        ASSERT_FALSE(name.isEmpty());
        EXPECT_EQ(QFileInfo(name).absolutePath(), temp);
        EXPECT_TRUE(QFileInfo(name).fileName().startsWith("ORV"));
        EXPECT_TRUE(name.endsWith(c.suffix));
        // The placeholder is found by swapping the last extension, e.g. ORVxxx.wav gives
        // ORVxxx.TMP.
        const QString tmpName = name.left(name.lastIndexOf('.')) + ".TMP";
        EXPECT_EQ(QFile::exists(tmpName), c.tmpFileKept);
        if (c.tmpFileKept)
            EXPECT_EQ(QFileInfo(name).size(), 0);
        else
            EXPECT_FALSE(QFile::exists(name));
        names.insert(name);
    }
    // Six distinct names show that no call repeated a name, whether earlier files were kept or
    // removed.
    EXPECT_EQ(names.size(), std::size(cases));
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

TEST(FileHelpers, GetTempFileInAGivenOrMissingFolder)
{
    const QString folder = test::homeFolder() + "/capture/Temp";
    QDir().mkpath(folder);
    const QString name = GetTempFile(folder, "mp3");
    EXPECT_EQ(QFileInfo(name).absolutePath(), folder);
    EXPECT_TRUE(name.endsWith(".mp3"));
    // A name made in a given folder leaves nothing in it when the extension is not TMP.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 0);

    // A folder that does not exist gives an empty name, with or without an extension, and shows no
    // box.
    EXPECT_EQ(GetTempFile(test::homeFolder() + "/missing", "wav"), QString());
    EXPECT_EQ(GetTempFile(test::homeFolder() + "/missing", ""), QString());
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

// The name of a file this computer fetches: the computer's name before a new temporary name with the
// extension, and no file left in the folder, whatever the extension.
TEST(FileHelpers, ComputerTempFileNameLeavesNoFileBehind)
{
    const QString folder = test::homeFolder() + "/capture/Temp";
    QDir().mkpath(folder);
    const QString prefix = SystemInformation::instance().ComputerName_get() + "-";
    // The extensions cover no extension and TMP in both cases. The end check ignores case, so a
    // tmp request may come back as .TMP.
    for (const char* extension : {"png", "", "tmp", "TMP"}) {
        SCOPED_TRACE(extension);
        const QString name = ComputerTempFileName(folder, QString::fromLatin1(extension));
        EXPECT_EQ(QFileInfo(name).absolutePath(), folder);
        EXPECT_TRUE(QFileInfo(name).fileName().startsWith(prefix)) << name.toStdString();
        EXPECT_TRUE(
            name.endsWith(*extension ? QString(".") + extension : QString(".TMP"), Qt::CaseInsensitive))
            << name.toStdString();
        // The folder must still be empty after every call, so each call removes whatever it made
        // there.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList());
    }
    EXPECT_EQ(ComputerTempFileName(test::homeFolder() + "/missing", "png"), QString());
}

TEST(FileHelpers, GetTempFileWithoutAPrivateTemporaryFolderSaysSo)
{
    // Something that is not a folder stands where the private temporary folder belongs: a private folder
    // beside it is used.
    QDir(folders::tempFolder()).removeRecursively();
    // A plain file is written where the tmp folder would be, so that folder cannot be made.
    test::writeFile("tmp", "not a folder");
    const QString beside = GetTempFile(QString(), "wav");
    EXPECT_TRUE(beside.startsWith(test::homeFolder() + "/tmp-")) << beside.toStdString();
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    // Nor can one be had beside it (its name's part that only this user knows cannot be kept).
    QDir(QFileInfo(beside).absolutePath()).removeRecursively();
    QDir(folders::configFolder()).removeRecursively();
    test::writeFile("config", "not a folder");
    // Once config is also a plain file, no private folder can be made anywhere. The call then
    // returns an empty name and shows exactly one critical box.
    EXPECT_EQ(GetTempFile(QString(), "wav"), QString());
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown.first().prompt.startsWith("Error getting a temporary file name :"));
    EXPECT_EQ(test::prompts().shown.first().style, vbCritical);
}

TEST(FileHelpers, ProperCase)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {"", ""},
        {"hello world", "Hello World"},
        {"two  blanks", "Two  Blanks"},
        {"mIXED cASE", "Mixed Case"},
        {" leading", " Leading"},
        {"x", "X"},
    };
    // Each word's first letter is raised and the rest lowered. Runs of blanks and a leading blank
    // are kept as they are.
    for (const auto& c : cases)
        EXPECT_EQ(ProperCase(c.in), c.out) << c.in.toStdString();
}

TEST(FileHelpers, EscapeSqlText)
{
    const struct
    {
        QString in;
        bool sqlServer;
        bool underscore;
        QString out;
    } cases[] = {
        {"it's 50%", true, false, "it''s 50%"}, {"it's 50%", false, false, "it''s 50[%]"},
        {"a_b%", true, true, "a[_]b[%]"},       {"a_b%", false, true, "a_b[%]"},
        {"[x]''", true, true, "[x]''''"},
    };
    // Single quotes are always doubled and existing brackets are left alone. With sqlServer false
    // a percent sign is bracketed. With sqlServer true it is bracketed only when underscore is
    // also asked, and then the underscore is bracketed too, e.g. a_b% gives a[_]b[%]. With
    // sqlServer false an underscore is never bracketed.
    for (const auto& c : cases)
        EXPECT_EQ(EscapeSqlText(c.in, c.sqlServer, c.underscore), c.out) << c.in.toStdString();
}

TEST(FileHelpers, WriteIniValueKeepsDefaultsOutOfTheFile)
{
    const QString file = test::homeFolder() + "/Settings.ini";
    EXPECT_NE(WriteIniValue("General", "Name", "Studio A", file, "Default"), 0);
    EXPECT_EQ(GetPrivateProfileString("General", "Name", "none", file), "Studio A");

    // Writing a value equal to the default removes the key. The read then falls back to none, and
    // the name no longer appears anywhere in the file.
    EXPECT_NE(WriteIniValue("General", "Name", "Default", file, "Default"), 0);
    EXPECT_EQ(GetPrivateProfileString("General", "Name", "none", file), "none");
    EXPECT_FALSE(QString::fromUtf8(test::readFile(file)).contains("Name"));

    WriteIniValue("General", "Name", "default", file, "Default"); // letter case counts
    EXPECT_EQ(GetPrivateProfileString("General", "Name", "none", file), "default");
}

TEST(FileHelpers, FormatDateTimeISOIgnoresTheLocalClock)
{
    // A UTC stamp that falls in the hour the local clock skips keeps its hour.
    const QByteArray oldTz = qgetenv("TZ");
    // TZ is switched to a zone whose clock skips an hour, and tzset makes the C library take it,
    // so any local conversion would show in the results. The old value is put back at the end.
    qputenv("TZ", "Europe/London");
    tzset();
    const struct
    {
        TimeStamp stamp;
        QString out;
    } cases[] = {
        {toTimeStamp(QDateTime(QDate(2026, 12, 13), QTime(18, 26, 11))), "2026-12-13T18:26:11"},
        {TimeStamp{oleDayNumber(QDate(2026, 3, 29)), 5400.0f}, "2026-03-29T01:30:00"},
        {TimeStamp{oleDayNumber(QDate(2026, 12, 31)), 86400.0f}, "2027-01-01T00:00:00"},
        {TimeStamp{0, 0.0f}, "1899-12-30T00:00:00"},
    };
    // A TimeStamp holds a day number and the seconds into that day. So 5400 seconds reads as
    // 01:30, 86400 seconds rolls into the next day, and day 0 with no seconds is the first day of
    // the OLE count.
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTimeISO(c.stamp), c.out);
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

TEST(FileHelpers, StoreUpdateInformationDateWritesTheFileDateInUtc)
{
    const QString key = "Software\\Corvane\\Orvana News v4\\Capture";
    const QString path = test::writeFile("Updates.rtf", "{\\rtf1 news}");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The modification time is set in UTC, so the stored text can be compared without any local
    // offset.
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 7, 1), QTime(9, 5, 7), Qt::UTC),
                                 QFileDevice::FileModificationTime));
    file.close();

    StoreUpdateInformationDate(path, key);
    auto& reg = RegistryServices::instance();
    EXPECT_EQ(reg.ReadRegistryString(HKEY_CURRENT_USER, key, "UpdateInformationFileDateUTC"),
              "2026-07-01T09:05:07");

    reg.DeleteRegistryValue(HKEY_CURRENT_USER, key, "UpdateInformationFileDateUTC");
    // The value was deleted first, so a missing file that writes nothing leaves the read at its
    // default none.
    StoreUpdateInformationDate(test::homeFolder() + "/missing.rtf", key);
    EXPECT_EQ(reg.ReadRegistryString(HKEY_CURRENT_USER, key, "UpdateInformationFileDateUTC", "none"), "none");

    EXPECT_EQ(QFileInfo(GetUpdateInformationFile()).absolutePath(),
              QFileInfo(folders::resourceFolder()).absoluteFilePath());
}

TEST(FileHelpers, StringToByteArray)
{
    const struct
    {
        qsizetype size;
        QString text;
        QByteArray out;
    } cases[] = {
        {4, "ab", QByteArray("ab\0\0", 4)},
        {4, "abcdef", "abcd"},
        {3, QString::fromUtf8("é€✓"), "\xe9\x80?"},
        {0, "abc", ""},
    };
    // The array keeps its size. Shorter text is padded with NUL bytes and longer text is cut.
    // Characters outside the ANSI code page become ?, e.g. é€✓ into three bytes gives E9, 80 and
    // ?.
    for (const auto& c : cases) {
        QByteArray bytes(c.size, 'x');
        StringToByteArray(bytes, c.text);
        EXPECT_EQ(bytes, c.out) << c.text.toStdString();
    }
}

TEST(FileHelpers, FileSearchAndCloseFindHandle)
{
    const QString folder = test::homeFolder() + "/stories";
    for (const char* name : {"one.TXT", "two.txt", "README", "skip.xml"})
        test::writeFile(QString("stories/") + name, "x");
    QDir().mkpath(folder + "/sub");
    // A link is marked as one and described by what it leads to; a link that leads nowhere is left out.
    ASSERT_TRUE(QFile::link(folder + "/two.txt", folder + "/link.txt"));
    ASSERT_TRUE(QFile::link(folder + "/sub", folder + "/linked"));
    ASSERT_TRUE(QFile::link(folder + "/gone.txt", folder + "/dangling.txt"));

    // Gathers every name the pattern finds, marking folders with / and links with @. It closes the
    // handle at the end and returns the names sorted, so order on disk does not matter.
    const auto collect = [](const QString& pattern) {
        QStringList names;
        WIN32_FIND_DATA data;
        qint32 handle = FindFirstFile(pattern, data);
        if (handle == INVALID_HANDLE_VALUE)
            return names;
        do {
            names << data.cFileName + ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : "") +
                         ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "@" : "");
        } while (FindNextFile(handle, data));
        CloseFindHandle(handle);
        // CloseFindHandle zeroes the variable it is given.
        EXPECT_EQ(handle, 0);
        names.sort();
        return names;
    };
    // The dangling link is left out, *.* also matches README with no dot, and no . or .. entry
    // appears.
    EXPECT_EQ(collect(folder + "/*.*"),
              QStringList({"README", "link.txt@", "linked/@", "one.TXT", "skip.xml", "sub/", "two.txt"}));
    // The match ignores letter case, so one.TXT is found.
    EXPECT_EQ(collect(folder + "/*.txt"), QStringList({"link.txt@", "one.TXT", "two.txt"}));
    EXPECT_EQ(collect(folder + "/*.wav"), QStringList());
    EXPECT_EQ(collect(test::homeFolder() + "/missing/*.*"), QStringList());

    WIN32_FIND_DATA data;
    qint32 handle = FindFirstFile(folder + "/*.*", data);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // A copy is kept because closing zeroes handle, so FindNextFile can be tried on the closed
    // value.
    const qint32 closed = handle;
    CloseFindHandle(handle);
    EXPECT_FALSE(FindNextFile(closed, data));
}

TEST(FileHelpers, AddressFileExtensionComesFromThePathOnly)
{
    const struct
    {
        const char* address;
        const char* extension;
    } cases[] = {
        {"http://img.example.org/news/pic.JPG", "JPG"},
        {"http://img.example.org/pic.jpeg?size=large.php", "jpeg"},
        {"http://img.example.org/pic.png#frag.exe", "png"},
        {"http://img.example.org/image?name=evil.sh", ""},
        {"http://img.example.org/a.b/../x", ""},
        {"http://img.example.org/a.b/..", ""},
        {"http://img.example.org.com", ""},
        {"http://img.example.org/pic.toolong", ""},
        {"http://img.example.org/pic.p-g", ""},
        {"http://img.example.org/pic.", ""},
        {"ftp://user:pw@host/dir/pic.gif", "gif"},
        {"host/dir/pic.webp", "webp"},
        {"http://img.example.org/pic.j\u00e9g", ""},
    };
    // Only the path counts: the query and the fragment are dropped. No extension comes back when
    // there is no path, when the last segment is .. or has no dot, or when the extension is empty,
    // too long, or holds a hyphen or a non-ASCII letter.
    for (const auto& c : cases)
        EXPECT_EQ(AddressFileExtension(QString::fromUtf8(c.address)), QString::fromLatin1(c.extension))
            << c.address;
}
