/*
 * Tests the per-profile settings object: reading a profile's file (or its defaults when there is
 * none), refusing profile names that are empty or hold path parts, keeping the source count within
 * one to ten, and writing back. Files are prepared and checked through the same private-profile
 * helpers and IniFile reader the settings use, so each test looks at what is on disk and not only
 * at the object. On a write, some keys at their default value are left out, others are written
 * even at their default, and keys the settings do not model are kept. The settings-dialog hook and
 * the profile-name provider are process-wide, so the fixture clears both after every test.
 */
#include "base/core/IniFile.h"
#include "model/ModelHooks.h"
#include "model/cSettings.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Asks cSettings for the path it builds itself, so the tests follow its rule for where a profile's
// file lives instead of writing that rule out a second time.
QString profileFile(const QString& profile)
{
    return cSettings::settingsFileOf(profile);
}

class SettingsTest : public ::testing::Test
{
protected:
    // Both hooks outlive a test. Setting them to empty functions stops a test that installs one,
    // such as the dialog tests below, from steering the next test's DisplaySettings or profile
    // lookup.
    void TearDown() override
    {
        model::setSettingsDialogHook({});
        model::setProfileNameProvider({});
    }
};

} // namespace

// A profile with no file still reads successfully. The path lands under the test home, the folder
// that holds it is created, and every field checked takes its built-in default: one source, email
// notifications on, a threshold of 10 and no manual cart range.
TEST_F(SettingsTest, MissingFileReadsDefaultsAndMakesTheProfileFolder)
{
    cSettings s;
    ASSERT_TRUE(s.ReadSettings("Profile1"));
    EXPECT_EQ(s.INIFile, profileFile("Profile1"));
    EXPECT_TRUE(s.INIFile.startsWith(test::homeFolder()));
    EXPECT_TRUE(QFileInfo(QFileInfo(s.INIFile).path()).isDir());
    EXPECT_EQ(s.NumberSources(), 1);
    EXPECT_TRUE(s.EmailNotificationsEnabled);
    EXPECT_EQ(s.EmailNotifyFrom, "");
    EXPECT_EQ(s.EmailNotifyTo, "");
    EXPECT_TRUE(s.NotifyCorruptedStoriesEnabled);
    EXPECT_EQ(s.NotifyCorruptedStoriesThreshold, 10);
    EXPECT_FALSE(s.AudioCaptureManualRange);
    EXPECT_EQ(s.AudioCaptureStartCartRange, 0);
    EXPECT_EQ(s.AudioCaptureEndCartRange, 0);
}

// Each refused name leaves INIFile empty, and the data folder under the test home is never
// created.
TEST_F(SettingsTest, EmptyOrClimbingProfileNamesAreRefused)
{
    cSettings s;
    EXPECT_FALSE(s.ReadSettings(""));
    EXPECT_FALSE(s.ReadSettings("../../etc"));
    EXPECT_FALSE(s.ReadSettings("a/b"));
    EXPECT_TRUE(s.INIFile.isEmpty());
    EXPECT_FALSE(s.WriteSettings()); // nothing read yet: no profile to write
    EXPECT_FALSE(QDir(test::homeFolder() + "/data/Corvane").exists());
}

// Every out-of-range value in the file is ignored on read, so the 4 set before ReadSettings
// survives. The values cover zero, just past ten, a value wider than 16 bits and a negative one.
// The setter follows the same rule: 11 after 10 leaves 10.
TEST_F(SettingsTest, NumberOfSourcesOutsideOneToTenKeepsTheNumberHeld)
{
    for (const char* value : {"0", "11", "70000", "-1"}) {
        SCOPED_TRACE(value);
        const QString file = profileFile("P");
        ASSERT_TRUE(WritePrivateProfileString("Sources", "NumberSources", value, file));
        cSettings s;
        s.NumberSources(4);
        ASSERT_TRUE(s.ReadSettings("P"));
        EXPECT_EQ(s.NumberSources(), 4);
    }
    cSettings s;
    s.NumberSources(10);
    s.NumberSources(11);
    EXPECT_EQ(s.NumberSources(), 10);
}

// Every editable field makes a round trip. Then the object is written again with sources back at 1
// and both email addresses empty, and those three keys disappear. The two enable flags, still at
// their default of true, stay as keys, as do the changed threshold and cart range keys.
// SetupWizardVersion, which the object does not model, survives both rewrites.
TEST_F(SettingsTest, WriteRemovesDefaultKeysKeepsTheOthersAndTheWizardVersion)
{
    const QString file = profileFile("P");
    ASSERT_TRUE(WritePrivateProfileString("General", "SetupWizardVersion", "4.01", file));
    cSettings s;
    ASSERT_TRUE(s.ReadSettings("P"));
    s.NumberSources(3);
    s.EmailNotifyFrom = "capture@station.example";
    s.EmailNotifyTo = "news@station.example";
    s.NotifyCorruptedStoriesThreshold = 7;
    s.AudioCaptureManualRange = true;
    s.AudioCaptureStartCartRange = 9000;
    s.AudioCaptureEndCartRange = 9100;
    ASSERT_TRUE(s.WriteSettings());

    cSettings back;
    ASSERT_TRUE(back.ReadSettings("P"));
    EXPECT_EQ(back.NumberSources(), 3);
    EXPECT_EQ(back.EmailNotifyFrom, "capture@station.example");
    EXPECT_EQ(back.EmailNotifyTo, "news@station.example");
    EXPECT_EQ(back.NotifyCorruptedStoriesThreshold, 7);
    EXPECT_TRUE(back.AudioCaptureManualRange);
    EXPECT_EQ(back.AudioCaptureStartCartRange, 9000);
    EXPECT_EQ(back.AudioCaptureEndCartRange, 9100);

    s.NumberSources(1);
    s.EmailNotifyFrom.clear();
    s.EmailNotifyTo.clear();
    // The profile is named explicitly on this write, and the check then reads that profile's file.
    ASSERT_TRUE(s.WriteSettings("P"));
    const IniFile ini(file);
    EXPECT_FALSE(ini.hasKey("Sources", "NumberSources"));
    EXPECT_FALSE(ini.hasKey("Email", "NotificationsFrom"));
    EXPECT_FALSE(ini.hasKey("Email", "NotificationsTo"));
    for (const auto& [section, key] : {std::pair{"Email", "NotificationsEnabled"},
                                       {"CorruptedStories", "NotifyEnabled"},
                                       {"CorruptedStories", "NotifyThreshold"},
                                       {"AudioCapture", "ManualRange"},
                                       {"AudioCapture", "StartCartRange"},
                                       {"AudioCapture", "EndCartRange"}})
        EXPECT_TRUE(ini.hasKey(section, key)) << section << "/" << key;
    EXPECT_EQ(ini.readString("General", "SetupWizardVersion"), "4.01");
}

// A folder made at the file's own path stops the write, and WriteSettings must report this as
// false.
TEST_F(SettingsTest, FailedWriteReturnsFalse)
{
    cSettings s;
    ASSERT_TRUE(s.ReadSettings("P"));
    // The settings file's place is taken by a folder: the file cannot be written.
    ASSERT_TRUE(QDir().mkpath(s.INIFile));
    EXPECT_FALSE(s.WriteSettings());
}

// 40000 does not fit a signed 16-bit field, so the threshold reads as its default of 10 instead of
// a wrapped value.
TEST_F(SettingsTest, SixteenBitThresholdOverflowReadsTheDefault)
{
    ASSERT_TRUE(WritePrivateProfileString("CorruptedStories", "NotifyThreshold", "40000", profileFile("P")));
    cSettings s;
    ASSERT_TRUE(s.ReadSettings("P"));
    EXPECT_EQ(s.NotifyCorruptedStoriesThreshold, 10);
}

// Source files sit in numbered folders beside the profile file, with the number padded to two
// digits: 3 gives Source03 and 10 gives Source10.
TEST_F(SettingsTest, SourceIniFileLiesBesideTheProfileFile)
{
    cSettings s;
    ASSERT_TRUE(s.ReadSettings("Profile1"));
    const QString folder = QFileInfo(s.INIFile).path();
    EXPECT_EQ(s.SourceIniFile(3), folder + "/Source03/Settings.ini");
    EXPECT_EQ(s.SourceIniFile(10), folder + "/Source10/Settings.ini");
}

// Reading a profile creates no file, and a cancelled dialog writes none, so the profile file is
// still missing afterwards.
TEST_F(SettingsTest, DisplaySettingsCancelledWritesNothing)
{
    cSettings s;
    ASSERT_TRUE(s.ReadSettings("P"));
    EXPECT_FALSE(s.DisplaySettings()); // the headless dialog is cancelled
    EXPECT_FALSE(QFileInfo::exists(s.INIFile));
}

// The hook edits the object and returns false, meaning not cancelled. The write then goes to the
// profile named by the provider (Q), not the one that was read (P), and the test checks this by
// reading Q's file.
TEST_F(SettingsTest, DisplaySettingsConfirmedWritesUnderTheProcessProfile)
{
    cSettings s;
    ASSERT_TRUE(s.ReadSettings("P"));
    model::setProfileNameProvider([] { return QStringLiteral("Q"); });
    model::setSettingsDialogHook([](cSettings& settings) {
        settings.EmailNotifyTo = "desk@station.example";
        return false; // not cancelled
    });
    EXPECT_TRUE(s.DisplaySettings());
    EXPECT_EQ(GetPrivateProfileString("Email", "NotificationsTo", "", profileFile("Q")),
              "desk@station.example");
}
