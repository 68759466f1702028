/*
 * Tests saving and loading a source configuration INI: its text, audio and modifier settings,
 * category rules, priority codes, passwords, and the processed-list files that sit beside it.
 * Saved files are compared byte for byte with golden copies. Loads are checked against the version
 * gate, against 16-bit overflow that stops a load partway, and against files that are missing,
 * empty or hold passwords that cannot be opened. Many tests write the INI by hand, so refused or
 * odd lines can be shown to drop or to make the round trip. Prompts shown and mouse pointer
 * changes are recorded by the scripted prompt environment, so tests check what a user would have
 * seen.
 */
#include "base/core/IniFile.h"
#include "base/secrets/Secrets.h"
#include "model/ModelHooks.h"
#include "model/cSourceConfiguration.h"

#include "FullDisk.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Golden files live in the test data folder fixed at build time; the name is joined after a slash.
QString golden(const char* name)
{
    return QStringLiteral(ORVANA_TEST_DATA "/") + QLatin1String(name);
}

// Compares a written file with its golden copy; a differing file is kept in the build folder to look at.
void expectGolden(const QString& written, const char* name)
{
    const QByteArray actual = test::readFile(written);
    const QByteArray expected = test::readFile(golden(name));
    EXPECT_EQ(actual.toStdString(), expected.toStdString()) << name;
    // On a mismatch the written bytes go to the name plus .actual in the build folder, so the
    // difference can be looked at. A failed open is passed over, since the EXPECT above has
    // already reported the mismatch.
    if (actual != expected) {
        QFile out(QStringLiteral(ORVANA_BUILD_DIR "/") + QLatin1String(name) + QStringLiteral(".actual"));
        if (out.open(QIODevice::WriteOnly))
            out.write(actual);
    }
}

// Writes hand-made INI text under the test home and returns the full path that loads and saves
// take.
QString writeIni(const QString& name, const QByteArray& text)
{
    return test::writeFile(name, text);
}

// A configuration as a source window makes it before the first load.
cSourceConfiguration preset()
{
    cSourceConfiguration c;
    // Category and priority defaults come from the window, not from the file: a later test checks
    // that a load leaves them at 1 and 3.
    c.DefaultStoryCategory = 1;
    c.DefaultStoryPriority = 3;
    return c;
}

void edit(cSourceConfiguration& c)
{
    // Moves nearly every field off its default, so the golden file shows each key written and the
    // reload shows each one read back.
    c.Name = "Wire One";
    c.AutoAssignAudioToStories = true;
    c.DefaultAudioCategory = 205;
    cSourceText& t = c.TextConfiguration();
    t.SourceType = tstStoryFolder;
    // Each category rule is saved as code=first:second:words. The second rule's words hold ':' and
    // '=' to show that separators inside catch words survive.
    t.AddCategoryCode({"election", 6, 2, 120});
    t.AddCategoryCode({"vote:poll=yes", 4, 0, 120});
    t.AddCategoryCode({"SPORT", 1, 1, 130});
    t.PriorityCode(1, "FLASH");
    t.PriorityCode(3, "URGENT");
    t.PriorityFieldSearchOrder = pfsWholeTitleThenCut;
    t.StoryIndexFilename = "http://wire.example/index.html";
    t.StoryCheckInterval = 30;
    t.StoryPath = "/srv/wire/in";
    t.ScanPathExcludeFolders = "Archive|Old";
    t.ScanPathIncludeFolders = "News";
    t.FTPUsername = "wire";
    t.FTPPassword.clear(); // a protected password differs on each save: the golden file holds none
    t.FTPPassiveMode = false;
    t.FTPRequireTLS = true;
    t.EMailServer = "pop.example";
    t.EMailUsername = "desk";
    t.DeleteAfterImport = true;
    t.StoryLinkedAudioExtensions = "wav,mp3";
    t.StoryLinkedAudioNormalisePerc = 80;
    t.StoryIndexStoryFilename.RawPrefix("href=\"");
    t.StoryIndexStoryFilename.RawSuffix("\"");
    t.ModStoryFileFilename.RawSuffix(".txt");
    t.ComPortSettings = "19200,n,8,1";
    t.ComPortHandShake = hsRts;
    t.DefaultCut = "001";
    // Brace codes are raw forms. The loaded object gives their cooked text: {20} becomes a blank,
    // and {0D}{0A} becomes CR LF.
    t.modStoryTitle.RawPrefix("[W]{20}");
    t.ForceNormalFont = false;
    t.TextFormat = tftPlainOrHTML;
    t.Title.RawPrefix("Title:{20}");
    t.Title.RawSuffix("{0D}{0A}");
    t.Body.LineNumber = 3;
    t.Cut.Start = 5;
    t.Cut.Length = 3;
    t.Category.HTMLCellNumber = 2;
    t.MinimumStorySize = 100;
    // Sets removal slot 1 to 12; the reload reads RemoveChar(1) back as 12.
    t.RemoveChar(1, 12);
    // RemoveSection returns a pointer to the numbered section, so its prefix and suffix are set in
    // place.
    t.RemoveSection(2)->RawPrefix("<!--");
    t.RemoveSection(2)->RawSuffix("-->");
    t.story.RawPrefix("{02}");
    t.story.RawSuffix("{03}");
    cSourceAudio& a = c.AudioConfiguration();
    a.SourceType = astAudioFolder;
    a.AudioPath = "ftp://audio.example/drop";
    a.FTPUsername = "audio";
    a.FTPPassword.clear();
    a.ModAudioFileFilename.RawPrefix("news_");
    a.ModCartTitle.RawSuffix("{20}(wire)");
    a.AudioCheckInterval = 45;
    a.AudioActivationLevel = 40;
    a.AudioStartDuration = 2;
    a.AudioEndDuration = 10;
    a.MaxRecordingLength = 600;
    // AudioFormatClass gives access to the configuration's own format, so the rate and channels
    // set here are saved; the reload compares the whole format with this object's.
    a.AudioFormatClass().SampleRate = 48000;
    a.AudioFormatClass().Channels = 2;
}

} // namespace

// A configuration holding only the window's preset must save to exactly the golden bytes.
TEST(SourceConfiguration, SaveOfANewObjectMatchesTheGoldenFile)
{
    const QString file = test::homeFolder() + "/Configs/New.ini";
    cSourceConfiguration c = preset();
    // A protected password differs on each save: the golden file holds none.
    c.TextConfiguration().FTPPassword.clear();
    c.AudioConfiguration().FTPPassword.clear();
    ASSERT_TRUE(c.SaveToIni(file));
    expectGolden(file, "new-source.ini");
    // The save shows the hourglass at some point and ends with the default pointer again.
    EXPECT_TRUE(test::prompts().pointerHistory.contains(vbHourglass));
    EXPECT_EQ(test::prompts().mousePointer(), vbDefault);
}

// The reload also starts from preset(), so its two window fields match the saved object's.
TEST(SourceConfiguration, SaveOfAnEditedObjectMatchesTheGoldenFileAndLoadsBack)
{
    const QString file = test::homeFolder() + "/Configs/Wire.ini";
    cSourceConfiguration c = preset();
    edit(c);
    ASSERT_TRUE(c.SaveToIni(file));
    expectGolden(file, "edited-source.ini");

    cSourceConfiguration back = preset();
    ASSERT_TRUE(back.LoadFromINI(file));
    EXPECT_EQ(back.Name, "Wire One");
    EXPECT_EQ(back.DefaultAudioCategory, 205);
    const cSourceText& t = back.TextConfiguration();
    // Rules come back in the order they were added; GetCategoryCode counts from 1.
    ASSERT_EQ(t.NumberCategoryCodes(), 3);
    EXPECT_EQ(t.GetCategoryCode(2), (CategoryCodeEntry{"vote:poll=yes", 4, 0, 120}));
    EXPECT_EQ(t.PriorityCode(3), "URGENT");
    // A priority slot that was never set reads back empty.
    EXPECT_EQ(t.PriorityCode(2), "");
    EXPECT_EQ(t.Title.Prefix(), "Title: ");
    EXPECT_EQ(t.Title.Suffix(), "\r\n");
    EXPECT_EQ(t.Title.RawSuffix(), "{0D}{0A}");
    EXPECT_EQ(t.Cut.Start, 5);
    EXPECT_EQ(t.Category.HTMLCellNumber, 2);
    EXPECT_EQ(t.RemoveChar(1), 12);
    EXPECT_EQ(t.ComPortHandShake, hsRts);
    EXPECT_FALSE(t.FTPPassiveMode);
    EXPECT_TRUE(t.FTPRequireTLS);
    // TLS was only asked for on the text side; the audio side keeps its default of false.
    EXPECT_FALSE(back.AudioConfiguration().FTPRequireTLS);
    EXPECT_EQ(t.modStoryTitle.Prefix(), "[W] ");
    const cSourceAudio& a = back.AudioConfiguration();
    EXPECT_EQ(a.ModCartTitle.RawSuffix(), "{20}(wire)");
    EXPECT_EQ(a.ModCartTitle.Suffix(), " (wire)");
    EXPECT_EQ(a.AudioActivationLevel, 40);
    EXPECT_EQ(a.AudioFormatClass(), c.AudioConfiguration().AudioFormatClass());
    // The processed lists take the INI's base name in the same folder: .DSL for stories and .DAL
    // for audio.
    EXPECT_EQ(back.TextConfiguration().ProcessedStoryListFileName(),
              test::homeFolder() + "/Configs/Wire.DSL");
    EXPECT_EQ(back.AudioConfiguration().ProcessedAudioListFileName(),
              test::homeFolder() + "/Configs/Wire.DAL");
}

TEST(SourceConfiguration, VersionGate)
{
    // The cases that load are 4, 4.0 and 4.00. Each refused version, and a missing key, gives one
    // exclamation prompt and leaves the object as it was, which Name staying "before" shows.
    const struct
    {
        const char* version;
        bool loads;
    } cases[] = {{"4", true},     {"4.0", true},  {"4.00", true},
                 {"4.01", false}, {"3.5", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "(missing)");
        // Prompts pile up across the whole test, so they are cleared for each case to count only
        // this load's prompt.
        test::prompts().shown.clear();
        QByteArray text = "[General]\r\nName=Wire\r\n";
        if (c.version)
            text += QByteArray("Version=") + c.version + "\r\n";
        const QString file = writeIni("Configs/Wire.ini", text);
        cSourceConfiguration config;
        config.Name = "before";
        EXPECT_EQ(config.LoadFromINI(file), c.loads);
        if (c.loads) {
            EXPECT_TRUE(test::prompts().shown.isEmpty());
            EXPECT_EQ(config.Name, "Wire");
        } else {
            ASSERT_EQ(test::prompts().shown.size(), 1);
            EXPECT_EQ(
                test::prompts().shown[0].prompt,
                "The Configuration File 'Wire' is not compatible with this version of Orvana News Capture");
            EXPECT_EQ(test::prompts().shown[0].style & vbExclamation, vbExclamation);
            EXPECT_EQ(config.Name, "before"); // nothing changed
        }
    }
}

// An empty path fails both load and save. A missing file and an empty file fail the load too, and
// none of these four failures shows a prompt.
TEST(SourceConfiguration, EmptyNameMissingAndEmptyFilesFailSilently)
{
    cSourceConfiguration c;
    EXPECT_FALSE(c.LoadFromINI(""));
    EXPECT_FALSE(c.SaveToIni(""));
    EXPECT_FALSE(c.LoadFromINI(test::homeFolder() + "/none.ini"));
    EXPECT_FALSE(c.LoadFromINI(writeIni("empty.ini", "")));
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

// Every plain setting at the value a file without its key reads as.
void expectEveryDefault(const cSourceConfiguration& c)
{
    EXPECT_TRUE(c.Name.isEmpty());
    EXPECT_EQ(c.DefaultAudioCategory, 200);
    EXPECT_TRUE(c.AutoAssignAudioToStories);
    const cSourceText& t = c.TextConfiguration();
    EXPECT_EQ(t.SourceType, tstNone);
    EXPECT_EQ(t.FTPUsername, "anonymous");
    // The default password comes from the model layer, so the test asks for it instead of spelling
    // it out.
    EXPECT_EQ(t.FTPPassword, model::defaultFtpPassword());
    EXPECT_EQ(t.StoryCheckInterval, 60);
    EXPECT_EQ(t.MinimumStorySize, 70);
    EXPECT_EQ(t.StoryLinkedAudioExtensions, "wav,mp3,mp2,ogg,wma");
    EXPECT_EQ(t.StoryLinkedAudioNormalisePerc, 63);
    EXPECT_EQ(t.ComPortSettings, "9600,n,8,1");
    EXPECT_TRUE(t.StoryIndexLatestAtTop);
    EXPECT_TRUE(t.FTPPassiveMode);
    EXPECT_TRUE(t.ForceNormalFont);
    EXPECT_EQ(t.NumberCategoryCodes(), 0);
    EXPECT_EQ(t.PriorityCode(1), "");
    EXPECT_EQ(t.DeleteAfterImport, false);
    EXPECT_EQ(t.ComPortHandShake, hsNone);
    EXPECT_EQ(t.TextFormat, tftPlainOrHTML);
    EXPECT_EQ(t.PriorityFieldSearchOrder, pfsDefaultOnly);
    EXPECT_TRUE(t.StoryIndexFilename.isEmpty());
    EXPECT_TRUE(t.StoryPath.isEmpty());
    const cSourceAudio& a = c.AudioConfiguration();
    EXPECT_EQ(a.SourceType, astLevelTriggered);
    EXPECT_EQ(a.FTPUsername, "anonymous");
    EXPECT_EQ(a.FTPPassword, model::defaultFtpPassword());
    EXPECT_TRUE(a.FTPPassiveMode);
    EXPECT_EQ(a.AudioCheckInterval, 60);
    EXPECT_EQ(a.AudioActivationLevel, 99);
    EXPECT_EQ(a.AudioStartDuration, 5);
    EXPECT_EQ(a.AudioEndDuration, 25);
    EXPECT_EQ(a.MaxRecordingLength, 3600);
    // The default audio format is compared as text, through the same model-layer default.
    EXPECT_EQ(a.AudioFormatClass().FormatString_get(), model::defaultAudioFormatText());
}

// A fresh object holds the same values as a file with no keys, apart from the two window fields,
// which start at 0.
TEST(SourceConfiguration, ANewObjectHoldsEveryDefault)
{
    const cSourceConfiguration c;
    EXPECT_EQ(c.DefaultStoryCategory, 0);
    EXPECT_EQ(c.DefaultStoryPriority, 0);
    expectEveryDefault(c);
}

// Fields changed before the load (COM settings, audio check interval) go back to their defaults
// because the file lacks their keys, while the story category and priority from preset() stay at 1
// and 3, since the load does not touch them.
TEST(SourceConfiguration, VersionOnlyFileLoadsEveryDefault)
{
    const QString file = writeIni("Configs/Min.ini", "[General]\r\nVersion=4.0\r\n");
    cSourceConfiguration c = preset();
    c.TextConfiguration().ComPortSettings = "1200,e,7,2";
    c.AudioConfiguration().AudioCheckInterval = 5;
    ASSERT_TRUE(c.LoadFromINI(file));
    EXPECT_EQ(c.DefaultStoryCategory, 1);
    EXPECT_EQ(c.DefaultStoryPriority, 3);
    expectEveryDefault(c);
}

TEST(SourceConfiguration, CatchWordsKeepTheirBlanksAndQuotesThroughSaveAndLoad)
{
    const QString file = test::homeFolder() + "/Configs/Catch.ini";
    // Words with blanks at one or both ends, quotes of either kind and a lone quote, beside a
    // plain word, must come back exactly and in order.
    const QStringList words = {" vote ", "vote ",    " vote",     "\"quoted\"",
                               "\"",     "'single'", "a \"b\" c", "plain"};
    cSourceConfiguration c;
    for (const QString& w : words)
        c.TextConfiguration().AddCategoryCode({w, 4, 2, 120});
    ASSERT_TRUE(c.SaveToIni(file));
    cSourceConfiguration back;
    ASSERT_TRUE(back.LoadFromINI(file));
    ASSERT_EQ(back.TextConfiguration().NumberCategoryCodes(), words.size());
    for (int i = 0; i < words.size(); ++i)
        EXPECT_EQ(back.TextConfiguration().GetCategoryCode(qint16(i + 1)).CatchWords, words[i]);
    // A trailing blank still counts when matching.
    EXPECT_EQ(back.TextConfiguration().FindMatchingCategoryCatchWords("a vote today", cwfBody), 120);
    EXPECT_EQ(back.TextConfiguration().FindMatchingCategoryCatchWords("the vote", cwfBody), 120); // " vote"
    // Rules written elsewhere in plain form read as before.
    EXPECT_EQ(GetPrivateProfileSection("CategoryCodes", file).last(), "120=4:2:plain");
}

// On load, lines with a missing part, a zero first number or code, empty words, or no '=' are
// dropped, while words after the second colon keep any further ':' or '='. The three rules kept,
// two of them with code 120, remain separate entries, and a save writes just those three lines in
// file order.
TEST(SourceConfiguration, CategoryLinesWithDuplicatesAndRefusedFormsRoundTrip)
{
    const QString file = writeIni("Configs/Cat.ini", "[General]\r\nVersion=4.0\r\n"
                                                     "[CategoryCodes]\r\n"
                                                     "120=6:2:election\r\n"
                                                     "120=4:0:A:B\r\n"
                                                     "120=4\r\n"
                                                     "120=4:2\r\n"
                                                     "120=0:2:x\r\n"
                                                     "0=4:2:x\r\n"
                                                     "120=4:2:\r\n"
                                                     "no equals sign\r\n"
                                                     "130=1:1:a=b\r\n");
    cSourceConfiguration c;
    ASSERT_TRUE(c.LoadFromINI(file));
    const cSourceText& t = c.TextConfiguration();
    ASSERT_EQ(t.NumberCategoryCodes(), 3);
    EXPECT_EQ(t.GetCategoryCode(1), (CategoryCodeEntry{"election", 6, 2, 120}));
    EXPECT_EQ(t.GetCategoryCode(2), (CategoryCodeEntry{"A:B", 4, 0, 120}));
    EXPECT_EQ(t.GetCategoryCode(3), (CategoryCodeEntry{"a=b", 1, 1, 130}));

    ASSERT_TRUE(c.SaveToIni(file));
    EXPECT_EQ(GetPrivateProfileSection("CategoryCodes", file),
              (QStringList{"120=6:2:election", "120=4:0:A:B", "130=1:1:a=b"}));

    // Without rules the section stays, empty, and loads as no rules.
    cSourceConfiguration none;
    ASSERT_TRUE(none.SaveToIni(file));
    EXPECT_TRUE(IniFile(file).hasSection("CategoryCodes"));
    EXPECT_TRUE(GetPrivateProfileSection("CategoryCodes", file).isEmpty());
    cSourceConfiguration back;
    ASSERT_TRUE(back.LoadFromINI(file));
    EXPECT_EQ(back.TextConfiguration().NumberCategoryCodes(), 0);
}

TEST(SourceConfiguration, SaveRemovesZeroAndEmptyRuleKeysAndKeepsUnknownKeys)
{
    // The file mixes a rule key later set to zero, a negative start, a prefix later emptied, a
    // flag of 2, an empty priority code and keys this object does not write (Station, AutoAssign).
    const QString file = writeIni("Configs/R.ini", "[General]\r\nVersion=4.0\r\nStation=Kept\r\n"
                                                   "[TextData]\r\nTitle.Start=5\r\nCut.Start=-3\r\n"
                                                   "Cut.Prefix=X\r\nAutoAssign=2\r\nDeleteAfterImport=2\r\n"
                                                   "PriorityCode4=\r\n");
    cSourceConfiguration c;
    // Set before the load so that a refused value in the file can be seen to leave it unchanged.
    c.TextConfiguration().Cut.Start = 7;
    ASSERT_TRUE(c.LoadFromINI(file));
    cSourceText& t = c.TextConfiguration();
    EXPECT_EQ(t.Title.Start, 5);
    EXPECT_EQ(t.Cut.Start, 7);        // -3 is not assigned
    EXPECT_TRUE(t.DeleteAfterImport); // a flag of 2 is True ...
    t.Title.Start = 0;
    t.Cut.RawPrefix("");
    ASSERT_TRUE(c.SaveToIni(file));
    const IniFile ini(file);
    EXPECT_FALSE(ini.hasKey("TextData", "Title.Start"));
    EXPECT_FALSE(ini.hasKey("TextData", "Cut.Prefix"));
    EXPECT_EQ(ini.readString("TextData", "Cut.Start"), "7");
    EXPECT_EQ(ini.readString("TextData", "DeleteAfterImport"), "1"); // ... and is saved as 1
    EXPECT_FALSE(ini.hasKey("TextData", "PriorityCode4"));
    // All five removal slots are written even at 0, unlike the rule keys above.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(ini.readString("TextData", QStringLiteral("RemoveChar%1").arg(i)), "0");
    // Keys the object does not model stay exactly as found, including AutoAssign=2 beside the
    // DeleteAfterImport flag it rewrote.
    EXPECT_EQ(ini.readString("General", "Station"), "Kept");
    EXPECT_EQ(ini.readString("TextData", "AutoAssign"), "2");
}

// AudioActivationLevel=40000 overflows a 16-bit field. The load stops there, shows one prompt
// naming the overflow, and puts the pointer back to the default. Values read before it keep the
// file's values, and the story list is loaded. The overflowing field and the ones after it fall to
// their defaults, not to what the object held, and the audio list is neither loaded nor named.
TEST(SourceConfiguration, SixteenBitOverflowStopsTheLoadWithDefaultsAfterIt)
{
    const QString file = writeIni("Configs/Big.ini", "[General]\r\nVersion=4.0\r\nName=Big\r\n"
                                                     "[TextData]\r\nType=2\r\nMinimumStorySize=150\r\n"
                                                     "[AudioCapture]\r\nType=2\r\nAudioPath=/in\r\n"
                                                     "AudioCheckInterval=15\r\nAudioActivationLevel=40000\r\n"
                                                     "AudioStartDuration=1\r\nMaxRecordingLength=10\r\n");
    writeIni("Configs/Big.DSL", "story-key\r\n");
    writeIni("Configs/Big.DAL", "audio-key\r\n");
    cSourceConfiguration c;
    c.AudioConfiguration().AudioStartDuration = 77; // what an object held before the load
    test::prompts().shown.clear();
    EXPECT_FALSE(c.LoadFromINI(file));

    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown[0].prompt.startsWith(
        "There was a problem Loading Source Settings from INI on line 0"));
    EXPECT_TRUE(test::prompts().shown[0].prompt.contains("Overflow"));
    EXPECT_EQ(test::prompts().mousePointer(), vbDefault);

    EXPECT_EQ(c.Name, "Big");
    EXPECT_EQ(c.TextConfiguration().SourceType, tstStoryFolder);
    EXPECT_EQ(c.TextConfiguration().MinimumStorySize, 150);
    EXPECT_TRUE(c.TextConfiguration().AlreadyProcessedStory("story-key"));
    const cSourceAudio& a = c.AudioConfiguration();
    EXPECT_EQ(a.AudioPath, "/in");
    EXPECT_EQ(a.AudioCheckInterval, 15);
    EXPECT_EQ(a.AudioActivationLevel, 99);
    EXPECT_EQ(a.AudioStartDuration, 5);
    EXPECT_EQ(a.MaxRecordingLength, 3600);
    EXPECT_FALSE(a.AlreadyProcessedAudio("audio-key"));
    EXPECT_TRUE(a.ProcessedAudioListFileName().isEmpty());
}

// A category code that overflows 16 bits fails the load with one prompt, like an overflowing
// setting.
TEST(SourceConfiguration, CategoryCodeBeyondSixteenBitsFailsTheLoad)
{
    const QString file =
        writeIni("Configs/C.ini", "[General]\r\nVersion=4.0\r\n[CategoryCodes]\r\n40000=1:0:x\r\n");
    cSourceConfiguration c;
    EXPECT_FALSE(c.LoadFromINI(file));
    EXPECT_EQ(test::prompts().shown.size(), 1);
}

// Clear passwords in an older file still read. After a save, none of the clear texts is in the
// bytes, the text FTP password is stored in protected form, and a reload gets the clear values
// back.
TEST(SourceConfiguration, PasswordsAreStoredProtectedAndClearOnesStillRead)
{
    const QString file =
        writeIni("Configs/P.ini", "[General]\r\nVersion=4.0\r\n"
                                  "[TextData]\r\nFTPPassword=text-secret\r\nEMailPassword=mail-secret\r\n"
                                  "[AudioCapture]\r\nFTPPassword=audio-secret\r\n");
    cSourceConfiguration c;
    ASSERT_TRUE(c.LoadFromINI(file));
    EXPECT_EQ(c.TextConfiguration().FTPPassword, "text-secret");
    EXPECT_EQ(c.TextConfiguration().EMailPassword, "mail-secret");
    EXPECT_EQ(c.AudioConfiguration().FTPPassword, "audio-secret");

    ASSERT_TRUE(c.SaveToIni(file));
    const QByteArray bytes = test::readFile(file);
    for (const char* secret : {"text-secret", "mail-secret", "audio-secret"})
        EXPECT_FALSE(bytes.contains(secret)) << secret;
    EXPECT_TRUE(secrets::isProtected(GetPrivateProfileString("TextData", "FTPPassword", "", file)));

    cSourceConfiguration back;
    ASSERT_TRUE(back.LoadFromINI(file));
    EXPECT_EQ(back.TextConfiguration().FTPPassword, "text-secret");
    EXPECT_EQ(back.TextConfiguration().EMailPassword, "mail-secret");
    EXPECT_EQ(back.AudioConfiguration().FTPPassword, "audio-secret");
}

TEST(SourceConfiguration, TypedLineBreaksCannotAddLines)
{
    const QString file = test::homeFolder() + "/Configs/Inject.ini";
    cSourceConfiguration c;
    c.Name = "Wire\r\n[General]\r\nVersion=3.0";
    c.TextConfiguration().AddCategoryCode({"a\r\n999=1:0:b", 1, 0, 5});
    c.TextConfiguration().Title.RawPrefix("x\nTitle.Start=9");
    c.AudioConfiguration().ModCartTitle.RawSuffix("y\r\nCartTitle.Prefix=z");
    ASSERT_TRUE(c.SaveToIni(file));
    const IniFile ini(file);
    EXPECT_EQ(ini.sectionNames().count("General"), 1);
    EXPECT_EQ(ini.readString("General", "Version"), "4.0");
    EXPECT_FALSE(ini.hasKey("TextData", "Title.Start"));
    EXPECT_FALSE(ini.hasKey("AudioModifiers", "CartTitle.Prefix"));
    EXPECT_EQ(GetPrivateProfileSection("CategoryCodes", file).size(), 1);
}

TEST(SourceConfiguration, FailedSaveReturnsFalse)
{
    // The folder the file should go in is a file: nothing can be written there.
    writeIni("Blocked", "not a folder");
    cSourceConfiguration c;
    // The save needs a folder that cannot be made, and must report false.
    EXPECT_FALSE(c.SaveToIni(test::homeFolder() + "/Blocked/Wire.ini"));
}

// While the disk is full, the save fails and the earlier file stays byte for byte. Once space is
// freed, the first save's name loads back, so a failed save never leaves a cut-short file.
TEST(SourceConfiguration, AFullDiskKeepsTheConfigurationFileWhole)
{
    const QString folder = test::homeFolder() + "/Source1";
    test::FullDisk disk(folder);
    const QString file = folder + "/Wire.ini";
    cSourceConfiguration c = preset();
    edit(c);
    ASSERT_TRUE(c.SaveToIni(file));
    const QByteArray before = test::readFile(file);

    disk.fill();
    c.Name = "Wire One, renamed while the disk was full";
    EXPECT_FALSE(c.SaveToIni(file));
    EXPECT_EQ(test::readFile(file), before);

    disk.release();
    cSourceConfiguration back = preset();
    ASSERT_TRUE(back.LoadFromINI(file));
    EXPECT_EQ(back.Name, "Wire One");
}

TEST(SourceConfiguration, APasswordThatCannotBeOpenedFailsTheLoadAndIsNeverWrittenBackEmpty)
{
    // Protected with a key this installation does not have.
    const QString foreign = QStringLiteral("enc1:") + QString::fromLatin1(QByteArray(60, 'k').toBase64());
    const QString file = writeIni("Wire.ini", "[General]\r\nVersion=4.0\r\nName=Wire\r\n"
                                              "[TextData]\r\nFTPPassword=" +
                                                  foreign.toLatin1() + "\r\nEMailPassword=mail-secret\r\n");
    cSourceConfiguration c = preset();
    // The load fails with one prompt naming the section and key of the password it could not open,
    // yet the rest is still read: that password is left empty, while the clear mail password and
    // the name are kept.
    EXPECT_FALSE(c.LoadFromINI(file));
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown[0].prompt.contains("TextData/FTPPassword"))
        << test::prompts().shown[0].prompt.toStdString();
    EXPECT_TRUE(c.TextConfiguration().FTPPassword.isEmpty());
    EXPECT_EQ(c.TextConfiguration().EMailPassword, "mail-secret");
    EXPECT_EQ(c.Name, "Wire");

    // Saved as it was read: the unreadable password stays; a new one replaces it.
    ASSERT_TRUE(c.SaveToIni(file));
    // The stored protected text is written back untouched, so a save never swaps an unreadable
    // password for an empty one.
    EXPECT_EQ(GetPrivateProfileString("TextData", "FTPPassword", "", file), foreign);
    c.TextConfiguration().FTPPassword = "typed anew";
    ASSERT_TRUE(c.SaveToIni(file));
    cSourceConfiguration back = preset();
    ASSERT_TRUE(back.LoadFromINI(file));
    EXPECT_EQ(back.TextConfiguration().FTPPassword, "typed anew");
}

// A station may lower the bound of its processed lists; one setting serves both, within its limits,
// and is written back once set.
TEST(SourceConfiguration, ProcessedListLimitSetsBothListsWithinItsBounds)
{
    // No key gives the maximum; 100 is taken as it is; 3 rises to the minimum; 5000000 falls to
    // the maximum. The single value read from TextData sets the limit of both the story list and
    // the audio list.
    const struct
    {
        const char* value;
        qsizetype limit;
    } cases[] = {
        {nullptr, model::ProcessedList::kMaxKeys},
        {"100", 100},
        {"3", model::ProcessedList::kMinKeys},
        {"5000000", model::ProcessedList::kMaxKeys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "none");
        QByteArray text = "[General]\r\nVersion=4.0\r\n";
        if (c.value)
            text += QByteArray("[TextData]\r\nProcessedListLimit=") + c.value + "\r\n";
        const QString file = writeIni("Configs/Limit.ini", text);
        cSourceConfiguration loaded = preset();
        ASSERT_TRUE(loaded.LoadFromINI(file));
        EXPECT_EQ(loaded.TextConfiguration().ProcessedListLimit(), c.limit);
        EXPECT_EQ(loaded.AudioConfiguration().ProcessedListLimit(), c.limit);
        // The limit found on load survives a save and a fresh load unchanged.
        ASSERT_TRUE(loaded.SaveToIni(file));
        cSourceConfiguration back = preset();
        ASSERT_TRUE(back.LoadFromINI(file));
        EXPECT_EQ(back.TextConfiguration().ProcessedListLimit(), c.limit);
    }
}
