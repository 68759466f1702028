#include "services/playout/PlayoutProfile.h"
#include "services/playout/AudioSettings.h"
#include "services/playout/ProfileLibrary.h"
#include "services/playout/SqlConnectionSettings.h"
#include "ui/playoutdialogs/PlayoutDialogs.h"

#include "TestEnvironment.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "base/core/RegistryStore.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvana;

TEST(PlayoutProfile, FreshProfileHasWorkingDefaults)
{
    PlayoutProfile profile;
    ASSERT_TRUE(profile.LoadProfile(QStringLiteral("Demo"), 0xFFFF, true, true));
    EXPECT_EQ(profile.Location_get(8), QStringLiteral("sqlite"));
    EXPECT_EQ(profile.Location_get(11),
              folders::commonAppData() + QStringLiteral("/Corvane/Orvana v3/Profiles/Demo/NewsData"));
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
    RegistryStore::instance().setValue(HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Studio1"),
                                       QStringLiteral("Name"), QStringLiteral("Studio1"));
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
    EXPECT_EQ(ProfileLibrary::profiles(key),
              (QStringList{QStringLiteral("Newsroom"), QStringLiteral("Studio1")}));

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
    for (const Case& c :
         {Case{"sqlite", true}, Case{"SQLite", true}, Case{"postgresql://news@127.0.0.1:5432/", true},
          Case{"postgresql://news:secret@127.0.0.1:5432/", false}, Case{"mysql://x@h/", false},
          Case{"", false}, Case{"postgresql:///", false}})
        EXPECT_EQ(isValidConnectionSetting(QString::fromLatin1(c.setting)), c.valid) << c.setting;
}

TEST(PlayoutProfile, ConnectionSettingsAreLocationEight)
{
    PlayoutProfile profile;
    profile.OpenCartStoreOnLoad_let(false);
    ASSERT_TRUE(profile.LoadProfile(QStringLiteral("Demo"), 0xFFFF, false, false));
    EXPECT_FALSE(profile.IsLocationSet(8));
    auto sql = profile.SqlConnectionSettings_get();
    EXPECT_FALSE(sql->UseSqlServer_get());
    sql->UseSqlServer_let(true);
    sql->ConnectionString_let(QStringLiteral("postgresql://news@db:5432/"));
    EXPECT_TRUE(profile.IsLocationSet(8));
    EXPECT_EQ(profile.Location_get(8), QStringLiteral("postgresql://news@db:5432/"));
    ASSERT_TRUE(profile.SaveProfile());

    PlayoutProfile again;
    again.OpenCartStoreOnLoad_let(false);
    ASSERT_TRUE(again.LoadProfile(QStringLiteral("Demo"), 0xFFFF, true, true));
    EXPECT_TRUE(again.SqlConnectionSettings_get()->UseSqlServer_get());
    again.SqlConnectionSettings_get()->UseSqlServer_let(false);
    ASSERT_TRUE(again.SaveProfile());
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Locations"), QStringLiteral("Location8"), {},
                                      PlayoutProfile::locationsFile(QStringLiteral("Demo"))),
              QStringLiteral("sqlite"));
    // Loading without opening the cart store makes no folder.
    EXPECT_FALSE(
        QFileInfo::exists(PlayoutProfile::profileFolder(QStringLiteral("Demo")) + QStringLiteral("/Carts")));
}

TEST(PlayoutProfile, ExistingLocationsAreFoundAndPreparedLocationsKeepTheNewsData)
{
    PlayoutProfile studio1;
    ASSERT_TRUE(studio1.LoadProfile(QStringLiteral("Studio1"), 0xFFFF, false, false));
    studio1.Location_let(1, test::homeFolder() + QStringLiteral("/shared"));
    ASSERT_TRUE(studio1.SaveProfile());

    PlayoutProfile studio2;
    studio2.OpenCartStoreOnLoad_let(false);
    ASSERT_TRUE(studio2.LoadProfile(QStringLiteral("Studio2"), 0xFFFF, false, false));
    EXPECT_TRUE(studio2.FindExistingLocation(PlayoutProfile::kDataSection));
    EXPECT_EQ(studio2.Location_get(1), test::homeFolder() + QStringLiteral("/shared"));
    EXPECT_FALSE(studio2.FindExistingLocation(PlayoutProfile::kCartStoreSection));
    ASSERT_TRUE(studio2.PrepareLocations(0xFFFF, true));
    EXPECT_EQ(studio2.Location_get(11), test::homeFolder() + QStringLiteral("/shared/NewsData"));
    EXPECT_TRUE(QFileInfo(test::homeFolder() + QStringLiteral("/shared/NewsData")).isDir());
    EXPECT_TRUE(QFileInfo(studio2.Location_get(2)).isDir());
    PlayoutProfile reread;
    ASSERT_TRUE(reread.LoadProfile(QStringLiteral("Studio2"), 0xFFFF, false, false));
    EXPECT_TRUE(reread.IsLocationSet(11));

    // A profile that already has News data in its default folder keeps it there, and its own cart
    // folder is found.
    const QString ownNewsData =
        PlayoutProfile::profileFolder(QStringLiteral("Studio1")) + QStringLiteral("/NewsData");
    const QString ownCarts =
        PlayoutProfile::profileFolder(QStringLiteral("Studio1")) + QStringLiteral("/Carts");
    QDir().mkpath(ownNewsData);
    QDir().mkpath(ownCarts);
    EXPECT_TRUE(studio1.FindExistingLocation(PlayoutProfile::kCartStoreSection));
    EXPECT_EQ(studio1.Location_get(2), ownCarts);
    ASSERT_TRUE(studio1.PrepareLocations(0xFFFF, true));
    EXPECT_EQ(studio1.Location_get(11), ownNewsData);

    // A folder that cannot be made is reported.
    const QString blocker = test::writeFile(QStringLiteral("blocker"), "x");
    studio1.Location_let(2, blocker + QStringLiteral("/carts"));
    QString reason;
    EXPECT_FALSE(studio1.PrepareLocations(0xFFFF, true, &reason));
    EXPECT_EQ(reason,
              QStringLiteral("The folder '") + blocker + QStringLiteral("/carts' could not be created"));
}

TEST(AudioSettings, DevicesSurviveSaveAndLoad)
{
    AudioSettings settings;
    ASSERT_TRUE(settings.LoadProfile(QStringLiteral("Demo"), 12));
    EXPECT_EQ(settings.HookPlayer_get(), 0);
    EXPECT_EQ(settings.PlayerDeviceId_get(1), QString());
    settings.PlayerDeviceId_let(2, QStringLiteral("alsa_output.usb-1"));
    settings.EditDevice_let(3);
    settings.EditDeviceId_let(QStringLiteral("alsa_output.pci-0"));
    settings.RecordDevice_let(1);
    settings.RecordDeviceId_let(QStringLiteral("alsa_input.pci-0"));
    settings.HookPlayer_let(99);
    settings.PreviewPlayer_let(2);
    ASSERT_TRUE(settings.SaveProfile());
    AudioSettings stored;
    ASSERT_TRUE(stored.LoadProfile(QStringLiteral("Demo"), 12));
    EXPECT_EQ(stored.PlayerDeviceId_get(2), QStringLiteral("alsa_output.usb-1"));
    EXPECT_EQ(stored.EditDevice_get(), 3);
    EXPECT_EQ(stored.EditDeviceId_get(), QStringLiteral("alsa_output.pci-0"));
    EXPECT_EQ(stored.RecordDevice_get(), 1);
    EXPECT_EQ(stored.RecordDeviceId_get(), QStringLiteral("alsa_input.pci-0"));
    EXPECT_EQ(stored.HookPlayer_get(), 99);
    EXPECT_EQ(stored.PreviewPlayer_get(), 2);
}
