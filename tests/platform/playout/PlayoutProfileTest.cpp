#include "platform/playout/AudioSettings.h"
#include "platform/playout/PlayoutProfile.h"
#include "platform/playout/ProfileLibrary.h"
#include "platform/playout/widgets/PlayoutDialogs.h"

#include "platform/core/Folders.h"
#include "platform/core/IniFile.h"
#include "platform/core/RegistryStore.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

using namespace orvana;

TEST(PlayoutProfile, FreshProfileHasWorkingDefaults)
{
    PlayoutProfile profile;
    ASSERT_TRUE(profile.LoadProfile(QStringLiteral("Demo"), 0xFFFF, true, true));
    EXPECT_EQ(profile.Location_get(8), QStringLiteral("sqlite"));
    EXPECT_EQ(profile.Location_get(11), folders::commonAppData() + QStringLiteral("/Corvane/Orvana v3/Profiles/Demo/NewsData"));
    EXPECT_TRUE(profile.ApplySettings(ProgramInfo{}, 0xFFFF));
}

TEST(PlayoutProfile, LocationsSurviveSaveAndLoad)
{
    PlayoutProfile profile;
    ASSERT_TRUE(profile.LoadProfile(QStringLiteral("Studio2"), 0xFFFF, true, true));
    profile.Location_let(8, QStringLiteral("postgresql://news@127.0.0.1:5432/"));
    ASSERT_TRUE(profile.SaveProfile());
    PlayoutProfile again;
    ASSERT_TRUE(again.LoadProfile(QStringLiteral("Studio2"), 0xFFFF, true, true));
    EXPECT_EQ(again.Location_get(8), QStringLiteral("postgresql://news@127.0.0.1:5432/"));
}

TEST(PlayoutProfile, UnsafeProfileNamesAreRefused)
{
    for (const char* name : {"", "..", "a/b", "x\ty", "../up"}) {
        PlayoutProfile profile;
        EXPECT_FALSE(profile.LoadProfile(QString::fromLatin1(name), 0xFFFF, true, true)) << name;
        EXPECT_FALSE(profile.ApplySettings(ProgramInfo{}, 0xFFFF)) << name;
        AudioSettings audio;
        EXPECT_FALSE(audio.LoadProfile(QString::fromLatin1(name), 12)) << name;
    }
}

TEST(AudioSettings, DefaultsAndStoredValues)
{
    AudioSettings fresh;
    ASSERT_TRUE(fresh.LoadProfile(QStringLiteral("Demo"), 12));
    EXPECT_EQ(fresh.PlayerCount_get(), 4);
    EXPECT_TRUE(fresh.FollowCartStoreFormat_get());

    fresh.PlayerCount_let(6);
    fresh.FollowCartStoreFormat_let(false);
    ASSERT_TRUE(fresh.SaveProfile());
    AudioSettings stored;
    ASSERT_TRUE(stored.LoadProfile(QStringLiteral("Demo"), 12));
    EXPECT_EQ(stored.PlayerCount_get(), 6);
    EXPECT_FALSE(stored.FollowCartStoreFormat_get());
}

TEST(ProfileLibrary, ChooserGetsTheListAndSuggestionAndNewNamesAreListed)
{
    const QString key = QStringLiteral("Software\\Corvane\\Orvana v3\\Profiles");
    RegistryStore::instance().setValue(HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Studio1"), QStringLiteral("Name"),
                                       QStringLiteral("Studio1"));
    QStringList offered;
    QString suggested;
    ProfileLibrary::setChooser([&](const QStringList& list, const QString& suggestion) {
        offered = list;
        suggested = suggestion;
        return QStringLiteral("Newsroom");
    });
    ProfileLibrary lib;
    lib.SuggestedProfile_let(QStringLiteral("Profile1"));
    EXPECT_EQ(lib.ChooseProfile(key), QStringLiteral("Newsroom"));
    EXPECT_EQ(offered, QStringList{QStringLiteral("Studio1")});
    EXPECT_EQ(suggested, QStringLiteral("Profile1"));
    EXPECT_EQ(ProfileLibrary::profiles(key), (QStringList{QStringLiteral("Newsroom"), QStringLiteral("Studio1")}));

    ProfileLibrary::setChooser([](const QStringList&, const QString&) { return QStringLiteral("../etc"); });
    EXPECT_EQ(lib.ChooseProfile(key), QString());
    ProfileLibrary::setChooser([](const QStringList&, const QString&) { return QString(); });
    EXPECT_EQ(lib.ChooseProfile(key), QString());
    ProfileLibrary::setChooser({});
}

TEST(PlayoutDialogs, ConnectionSettings)
{
    struct Case
    {
        const char* setting;
        bool valid;
    };
    for (const Case& c : {Case{"sqlite", true}, Case{"SQLite", true}, Case{"postgresql://news@127.0.0.1:5432/", true},
                          Case{"postgresql://news:secret@127.0.0.1:5432/", false}, Case{"mysql://x@h/", false},
                          Case{"", false}, Case{"postgresql:///", false}})
        EXPECT_EQ(isValidConnectionSetting(QString::fromLatin1(c.setting)), c.valid) << c.setting;
}
