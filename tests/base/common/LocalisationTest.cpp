/*
 * Loads language tables from a program folder and checks how languages are numbered and chosen.
 * Files named lang-N in a Languages subfolder come first, then lang-N files in the folder itself,
 * then a single language.txt whose header cells may carry the number in brackets. The loader fills
 * the shared Languages list, CurrentLanguage and CurrentLanguageIndex, and loads only once per
 * process. For that reason every test goes through programFolder, which resets it first.
 */
#include "base/common/Localisation.h"

#include "TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace LocalisationFN;

namespace {

// A fresh program folder below the test's home, with the given files.
QString programFolder(const QList<QPair<QString, QByteArray>>& files)
{
    // Without the reset the next load would keep the languages of an earlier test.
    ResetLocalisation();
    for (const auto& [name, bytes] : files)
        orvana::test::writeFile(QStringLiteral("program/") + name, bytes);
    const QString folder = orvana::test::homeFolder() + QStringLiteral("/program");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

TEST(Localisation, CodePagesAndCharsets)
{
    const struct
    {
        const char* codePage;
        qint16 charset;
    } cases[] = {{"932", 128}, {"1250", 238}, {"1251", 204}, {"1252", 0}, {"1257", 186}, {"874", 0}, {"", 0}};
    // Code pages map to Windows charset numbers. Unknown ones such as 874, and an empty one, give
    // 0.
    for (const auto& c : cases)
        EXPECT_EQ(CodePageToCharset(c.codePage), c.charset) << c.codePage;
    EXPECT_EQ(TrimAtNul(QStringLiteral("1252") + QChar(0) + QStringLiteral("junk")), "1252");
    EXPECT_EQ(TrimAtNul("whole"), "whole");

    ResetLocalisation();
    // After a reset, initialising with false leaves code page 1252, charset 0 and no languages
    // loaded.
    InitialiseLocalisation(false);
    EXPECT_EQ(SystemCodePage, "1252");
    EXPECT_EQ(SystemCharset, 0);
    EXPECT_FALSE(LanguagesLoaded);
}

TEST(Localisation, LanguagesFolderNumbersColumnsByFileName)
{
    const QString folder = programFolder({
        {"Languages/lang-44.txt",
         "Id\tEnglish\tEnglish (US)\n12\tHello\tHowdy\n0\tignored\n\tno number\n3\tThree\n"},
        {"lang-1.txt", "Id\tIgnored because the Languages folder has files\n"},
    });
    LoadLanguageFilesFrom(folder);
    // Each column after Id becomes a language numbered by its file name, so both take 44. Rows
    // with number 0 or with no number are skipped, and a short row leaves that column's text
    // empty. lang-1.txt is ignored because the Languages folder holds files.
    ASSERT_EQ(Languages.size(), 2);
    EXPECT_EQ(Languages[0].Name, "English");
    EXPECT_EQ(Languages[1].Name, "English (US)");
    EXPECT_EQ(Languages[0].LanguageID, 44);
    EXPECT_EQ(Languages[1].LanguageID, 44);
    EXPECT_EQ(Languages[0].FileName, folder + "/Languages/lang-44.txt");
    EXPECT_EQ(Languages[0].Texts.value(12), "Hello");
    EXPECT_EQ(Languages[1].Texts.value(12), "Howdy");
    EXPECT_EQ(Languages[0].Texts.value(3), "Three");
    EXPECT_EQ(Languages[1].Texts.value(3), "");
    EXPECT_EQ(Languages[0].Texts.value(0), "");
    EXPECT_EQ(CurrentLanguage, 44);
    // The index is the position counted from 1, so language 44 at position 0 gives 1.
    EXPECT_EQ(CurrentLanguageIndex, 1);

    // Loaded once per process.
    orvana::test::writeFile("program/Languages/lang-45.txt", "Id\tOther\n1\tx\n");
    LoadLanguageFilesFrom(folder);
    EXPECT_EQ(Languages.size(), 2);
}

TEST(Localisation, LaterFilesKeepTheTextsOfEarlierOnes)
{
    // Sorted by name: lang-33 before lang-44-x. The later file's highest text number is lower, and its
    // header starts with a number above every text number of its own.
    const QString folder = programFolder({
        {"lang-44-x.txt", "99\tEnglish\n2\tTwo\n"},
        {"lang-33.txt", "Id\tFrancais\n50\tCinquante\n"},
        {"lang-0.txt", ""},
    });
    LoadLanguageFilesFrom(folder);
    // The empty lang-0 file adds no language. Sorting by name puts 33 first, so 44 sits at
    // position 1 and the index is 2.
    ASSERT_EQ(Languages.size(), 2);
    EXPECT_EQ(Languages[0].LanguageID, 33);
    EXPECT_EQ(Languages[0].Texts.value(50), "Cinquante");
    EXPECT_EQ(Languages[1].LanguageID, 44);
    EXPECT_EQ(Languages[1].Name, "English");
    EXPECT_EQ(Languages[1].Texts.value(2), "Two");
    EXPECT_EQ(Languages[1].Texts.size(), 3);
    EXPECT_EQ(CurrentLanguageIndex, 2);
}

TEST(Localisation, SingleFileNumbersColumnsByHeaderCell)
{
    const QString folder = programFolder({
        {"language.txt", "Id\t(44)English\tDeutsch (49)\t(x) (7)\tFran\xE7"
                         "ais\r\n12\tword\tWort\r\n7\ta\tb\tc\td\textra\r\n"},
    });
    LoadLanguageFilesFrom(folder);
    // A bracketed number counts only at the start of a cell, so Deutsch (49) and (x) (7) both
    // become 1. Byte E7 is read in the ANSI code page, and the extra cell past the last language
    // is dropped.
    ASSERT_EQ(Languages.size(), 4);
    EXPECT_EQ(Languages[0].LanguageID, 44);
    EXPECT_EQ(Languages[1].LanguageID, 1);
    EXPECT_EQ(Languages[2].LanguageID, 1);
    EXPECT_EQ(Languages[3].Name, QStringLiteral("Fran\u00e7ais"));
    EXPECT_EQ(Languages[0].Texts.value(12), "word");
    EXPECT_EQ(Languages[1].Texts.value(12), "Wort");
    EXPECT_EQ(Languages[2].Texts.value(12), "");
    EXPECT_EQ(Languages[3].Texts.value(7), "d");
    EXPECT_EQ(CurrentLanguageIndex, 1);

    // The asked number is kept in CurrentLanguage even when no language has it, and the index then
    // falls back to 1.
    SetLanguage(49);
    EXPECT_EQ(CurrentLanguage, 49);
    EXPECT_EQ(CurrentLanguageIndex, 1); // not there: language 44
    SetLanguage(1);
    EXPECT_EQ(CurrentLanguageIndex, 2);
}

TEST(Localisation, WithoutNumbersEveryLanguageIsOne)
{
    const QString folder = programFolder({{"language.txt", "Id\tEnglish\tCymraeg\n1\tYes\tIe\n"}});
    ResetLocalisation();
    orvana::test::writeFile("program/unused.txt", "x");
    LoadLanguageFilesFrom(folder);
    ASSERT_EQ(Languages.size(), 2);
    // The result is 0 when no language has the number, otherwise the first match's position
    // counted from 1.
    EXPECT_EQ(FindLanguageIndex(44), 0);
    EXPECT_EQ(FindLanguageIndex(1), 1);
    SetLanguage(44);
    EXPECT_EQ(CurrentLanguage, 44);
    EXPECT_EQ(CurrentLanguageIndex, 1);
}

TEST(Localisation, NoTablesAnywhere)
{
    const QString folder = programFolder({{"lang-44.txt", "IdWithoutTab\n1\tx\n"}});
    LoadLanguageFilesFrom(folder);
    // A header without a tab yields no language, yet the load still counts as done and the index
    // stays 0.
    EXPECT_TRUE(LanguagesLoaded);
    EXPECT_TRUE(Languages.isEmpty());
    EXPECT_EQ(CurrentLanguageIndex, 0);
    EXPECT_EQ(FindLanguageIndex(44), 0);
}
