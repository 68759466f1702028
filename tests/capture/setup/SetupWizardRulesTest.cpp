#include "capturetest/FakeWizardObjects.h"

#include "TestEnvironment.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "base/core/RegistryServices.h"
#include "capture/shellrules/ShellRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <functional>

using namespace orvana;
using namespace orvana::wizard;
using wizardtest::FakeAudio;
using wizardtest::FakeDirectory;
using wizardtest::FakeProfile;
using wizardtest::Journal;

namespace {
const QString kRoot = QStringLiteral("/srv/station");
const QString kServer = QStringLiteral("postgresql://news@db.example:5433/");
} // namespace

TEST(SetupWizardRules, DefaultsFollowTheDataLocationAndTheStoredConnection)
{
    enum class Location { Empty, Found, Set };
    struct Case
    {
        Location location;
        QString connection; // stored location 8; "" none
        QString dataLocation;
        bool isNew;
        DatabaseChoice choice;
        bool serverChecked;
    };
    const QString found = QStringLiteral("/data/other");
    const QString set = QStringLiteral("/data/own");
    const QString fresh = kRoot + QStringLiteral("/Corvane/Orvana");
    const Case cases[] = {
        {Location::Empty, {}, fresh, true, DatabaseChoice::Embedded, false},
        {Location::Empty, QStringLiteral("sqlite"), fresh, true, DatabaseChoice::Embedded, false},
        {Location::Empty, kServer, fresh, true, DatabaseChoice::Server, true},
        {Location::Found, {}, found, true, DatabaseChoice::Embedded, false},
        {Location::Found, kServer, found, true, DatabaseChoice::Server, true},
        {Location::Set, {}, set, false, DatabaseChoice::None, false},
        {Location::Set, QStringLiteral("sqlite"), set, false, DatabaseChoice::Embedded, false},
        {Location::Set, kServer, set, false, DatabaseChoice::Server, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(int(c.location)).arg(c.connection).toStdString());
        FakeProfile profile;
        FakeDirectory directory;
        if (c.location == Location::Found)
            profile.existing.insert(1, found);
        if (c.location == Location::Set)
            profile.locations.insert(1, set);
        if (!c.connection.isEmpty())
            profile.storeConnection(c.connection);
        const Defaults d = loadDefaults(profile, directory, kRoot);
        EXPECT_EQ(d.dataLocation, c.dataLocation);
        EXPECT_EQ(profile.storedLocation(1), c.dataLocation);
        EXPECT_EQ(d.dataLocationNew, c.isNew);
        EXPECT_EQ(d.database, c.choice);
        EXPECT_EQ(d.useServerChecked, c.serverChecked);
        EXPECT_EQ(profile.sql.UseSqlServer_get(), c.serverChecked);
        if (c.connection.isEmpty()) {
            EXPECT_EQ(profile.sql.Database_get(), QStringLiteral("postgres"));
        }
    }
}

TEST(SetupWizardRules, CartStoreAndDirectoryGetFoldersBelowTheRootOnlyWhenTheyHaveNone)
{
    {
        FakeProfile profile;
        FakeDirectory directory;
        loadDefaults(profile, directory, kRoot + QStringLiteral("/"));
        EXPECT_EQ(profile.cart, kRoot + QStringLiteral("/Corvane/Cartaro"));
        EXPECT_EQ(directory.location(), kRoot + QStringLiteral("/Corvane/Directory"));
    }
    {
        FakeProfile profile;
        FakeDirectory directory;
        profile.existing.insert(256, QStringLiteral("/carts/old"));
        directory.existing = QStringLiteral("/dir/old");
        loadDefaults(profile, directory, kRoot);
        EXPECT_EQ(profile.cart, QStringLiteral("/carts/old"));
        EXPECT_EQ(directory.location(), QStringLiteral("/dir/old"));
    }
    {
        FakeProfile profile;
        FakeDirectory directory;
        profile.cart = QStringLiteral("/carts/mine");
        directory.configured = QStringLiteral("/dir/mine");
        directory.existing = QStringLiteral("/dir/old");
        loadDefaults(profile, directory, kRoot);
        EXPECT_EQ(profile.cart, QStringLiteral("/carts/mine"));
        EXPECT_EQ(directory.location(), QStringLiteral("/dir/mine"));
    }
}

TEST(SetupWizardRules, DataRootIsTheDataFolderUnlessAWritableVolumeHasMoreSpace)
{
    const QString data = QStringLiteral("/home/news/.local/share/orvana");
    const QVector<Volume> volumes = {{QStringLiteral("/"), 900, false},
                                     {QStringLiteral("/srv/big/"), 500, true},
                                     {QStringLiteral("/mnt/small"), 100, true}};
    EXPECT_EQ(chooseDataRoot(data, true, 10, volumes), data); // ORVANA_HOME or XDG_DATA_HOME set
    EXPECT_EQ(chooseDataRoot(data, false, 10, volumes), QStringLiteral("/srv/big"));
    EXPECT_EQ(chooseDataRoot(data, false, 500, volumes), data); // the data folder's volume is as large
    EXPECT_EQ(chooseDataRoot(data, false, 10, {}), data);
    EXPECT_EQ(defaultDataLocation(QStringLiteral("/")), QStringLiteral("/Corvane/Orvana"));
    EXPECT_EQ(dataRoot(), folders::commonAppData()); // the tests set ORVANA_HOME
}

TEST(SetupWizardRules, LocationsLoseBlanksAndOneTrailingSlash)
{
    const std::pair<const char*, const char*> cases[] = {
        {"  x/ ", "x"}, {"x//", "x/"}, {"/srv/news", "/srv/news"}, {" /srv/news ", "/srv/news"},
        {"", ""},       {"/", ""}};
    for (const auto& [typed, kept] : cases)
        EXPECT_EQ(normaliseLocation(QString::fromUtf8(typed)), QString::fromUtf8(kept)) << typed;
}

TEST(SetupWizardRules, ForwardChecksStopAtTheFirstRefusal)
{
    PageState good;
    good.stationName = QStringLiteral("Radio North");
    good.computerName = QStringLiteral("Studio 1");
    good.embeddedChosen = true;
    good.dataLocation = QStringLiteral("/srv/orvana");
    good.directoryLocation = QStringLiteral("/srv/dir");
    good.cartaroLocation = QStringLiteral("/srv/carts");
    for (qint32 page : {1, 2, 3, 6, 8})
        EXPECT_EQ(forwardCheck(page, good), QString()) << page;

    struct Case
    {
        qint32 page;
        std::function<void(PageState&)> change;
        const char* refusal;
    };
    const Case cases[] = {
        {1, [](PageState& s) { s.stationName = QStringLiteral("   "); },
         "You must enter the name of your Station"},
        {1, [](PageState& s) { s.stationName.clear(), s.computerName.clear(); },
         "You must enter the name of your Station"},
        {1, [](PageState& s) { s.computerName = QStringLiteral(" "); },
         "You must enter the name that describes this computer's location"},
        {2, [](PageState& s) { s.embeddedChosen = false; },
         "You must choose whether to use the 'Embedded SQLite' database or a 'PostgreSQL server'"},
        {3, [](PageState& s) { s.dataLocation = QStringLiteral("  "), s.directoryLocation.clear(); },
         "You must select a folder for the 'Data location' that will contain the main Orvana files"},
        {3, [](PageState& s) { s.useServerChecked = true; },
         "You must enter a valid address for the PostgreSQL server"},
        {3, [](PageState& s) { s.directoryLocation = QStringLiteral(" "); },
         "You must select a folder for the 'Corvane Directory'"},
        {3, [](PageState& s) { s.cartaroLocation.clear(); }, "You must select a folder for the 'Cartaro'"},
    };
    for (const Case& c : cases) {
        PageState s = good;
        c.change(s);
        EXPECT_EQ(forwardCheck(c.page, s), QString::fromUtf8(c.refusal)) << c.refusal;
    }
    PageState serverOk = good;
    serverOk.embeddedChosen = false;
    serverOk.serverChosen = true;
    serverOk.useServerChecked = true;
    serverOk.connectionValid = true;
    EXPECT_EQ(forwardCheck(2, serverOk), QString());
    EXPECT_EQ(forwardCheck(3, serverOk), QString());
    PageState lockedCarts = good;
    lockedCarts.cartaroLocation.clear();
    lockedCarts.cartaroLocked = true;
    EXPECT_EQ(forwardCheck(3, lockedCarts), QString());
}

TEST(SetupWizardRules, SummaryListsEveryCartFolderOnItsOwnTabbedLine)
{
    SummaryInput in;
    in.stationName = QStringLiteral("Radio North ");
    in.computerName = QStringLiteral("Studio 1");
    in.dataLocation = QStringLiteral("/srv/orvana");
    in.useServer = true;
    in.connectionDisplay = QStringLiteral("postgresql://news@db:5432/");
    in.cartLocationList = QStringLiteral("/srv/carts1|/srv/carts2");
    in.directoryDescription = QStringLiteral("/srv/dir");
    EXPECT_EQ(summaryText(in),
              QStringLiteral(
                  "When you click Next, the following settings will be applied:\r\n\r\n"
                  "Station name: Radio North\r\n"
                  "This computer's location: Studio 1\r\n"
                  "News Database: on a PostgreSQL server\r\n\r\n"
                  "The main Orvana System files will be stored in: \r\n\t/srv/orvana\r\n\r\n"
                  "Orvana will connect to the PostgreSQL server at: \r\n\tpostgresql://news@db:5432/\r\n\r\n"
                  "The Cartaro will be stored in: \r\n\t/srv/carts1\r\n\t/srv/carts2\r\n"
                  "The Corvane Directory will be stored in: \r\n\t/srv/dir\r\n\r\n"));
    in.useServer = false;
    EXPECT_FALSE(summaryText(in).contains(QStringLiteral("PostgreSQL")));
    EXPECT_TRUE(summaryText(in).contains(
        QStringLiteral("News Database: the embedded SQLite database, in the Data Location\r\n")));
}

TEST(SetupWizardRules, ConnectionShownNeverHoldsAPassword)
{
    SqlConnectionSettings sql;
    EXPECT_EQ(connectionText(sql), QStringLiteral(" (Click 'Configure')"));
    sql.ConnectionString_let(kServer);
    EXPECT_EQ(connectionText(sql), kServer);
    EXPECT_EQ(sql.SqlServer_get(), QStringLiteral("db.example:5433"));
    // A password typed into the stored setting by hand: not valid, and not shown.
    sql.ConnectionString_let(QStringLiteral("postgresql://news:s3cret@db.example:5433/"));
    EXPECT_FALSE(sql.IsValid_get());
    EXPECT_FALSE(connectionText(sql).contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(sql.DisplayText_get().contains(QStringLiteral("s3cret")));
    SummaryInput in;
    in.useServer = true;
    in.connectionDisplay = sql.DisplayText_get();
    EXPECT_FALSE(summaryText(in).contains(QStringLiteral("s3cret")));
}

TEST(SetupWizardRules, LocationDisplaysAndSoundDeviceRows)
{
    FakeProfile profile;
    profile.cart = QStringLiteral("/srv/carts");
    LocationDisplay d = cartaroDisplay(profile);
    EXPECT_EQ(d.text, QStringLiteral("/srv/carts"));
    EXPECT_FALSE(d.locked);
    EXPECT_TRUE(d.browseEnabled);
    profile.cartFlags = 0x7FFF;
    EXPECT_FALSE(cartaroDisplay(profile).browseEnabled);
    profile.cartFlags = qint32(0x80000000u);
    EXPECT_TRUE(cartaroDisplay(profile).browseEnabled);
    profile.cart.clear();
    profile.singleFolder = false;
    d = cartaroDisplay(profile);
    EXPECT_EQ(d.text, QStringLiteral("(Click 'Advanced' for Details)"));
    EXPECT_TRUE(d.locked);
    EXPECT_FALSE(d.browseEnabled);

    FakeDirectory directory;
    directory.folder = QStringLiteral("/srv/dir");
    EXPECT_EQ(directoryDisplay(directory).text, QStringLiteral("/srv/dir"));
    directory.connection = kServer;
    EXPECT_TRUE(directoryDisplay(directory).locked);

    FakeAudio audio;
    audio.hook = 3;
    audio.preview = 255;
    const QVector<QPair<QString, QString>> rows = soundDeviceRows(audio);
    const QVector<QPair<QString, QString>> expected = {
        {QStringLiteral("Player 1"), QStringLiteral("Speaker 1")},
        {QStringLiteral("Player 2"), QStringLiteral("Speaker 2")},
        {QStringLiteral("Edit Sound Device"), QStringLiteral("Headphones")},
        {QStringLiteral("Record Sound Device"), QStringLiteral("Line In")},
        {QStringLiteral("Preferred Hook Player"), QStringLiteral("Player 3")},
        {QStringLiteral("Preview Player"), QStringLiteral("Last Player")}};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(playerChoiceText(0), QStringLiteral("Any Player"));
    EXPECT_EQ(playerChoiceText(99), QStringLiteral("Last Player"));
}

TEST(SetupWizardRules, StationNameKeys)
{
    for (char16_t key : {u'a', u'Z', u'7', u' ', u'-', u'_', u'@', u'.', u'\'', u'&', u'é', u'\b', u'\x7f'})
        EXPECT_EQ(stationNameKey(key, 0), key) << int(key);
    for (char16_t key : {u'/', u'\\', u'"', u'|', u'*', u'<', u'%'})
        EXPECT_EQ(stationNameKey(key, 0), 0) << int(key);
    EXPECT_EQ(stationNameKey(u'/', 128), u'/'); // another character set: every key passes
}

namespace {

struct ApplyFixture
{
    ApplyFixture()
    {
        input.profileName = QStringLiteral("Demo");
        input.captureProfileFolder = test::homeFolder() + QStringLiteral("/capture/Demo");
        input.stationName = QStringLiteral("  Radio North ");
        input.computerName = QStringLiteral(" Studio 1");
        input.dataLocation = test::homeFolder() + QStringLiteral("/station/data");
        input.directoryLocation = test::homeFolder() + QStringLiteral("/station/dir");
    }
    ApplyResult apply() { return applySettings(input, profile, audio, directory); }
    QString settingsFile() const { return input.captureProfileFolder + QStringLiteral("/Settings.ini"); }
    QString version() const
    {
        return GetPrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"), {},
                                       settingsFile());
    }
    qint32 role() const
    {
        return RegistryServices::instance().ReadRegistryLong(
            HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana v3\\Profiles\\Demo\\SetupWizard"),
            QStringLiteral("Role"), -1);
    }

    ApplyInput input;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    FakeProfile profile{journal};
    FakeAudio audio{journal};
    FakeDirectory directory{journal};
};

} // namespace

TEST(SetupWizardApply, EverythingIsAppliedBeforeTheMarkWhichHasAPointInAnyLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ApplyFixture f;
    const ApplyResult result = f.apply();
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(result.ok) << result.failure.toStdString();
    EXPECT_EQ(f.journal->calls,
              (QStringList{QStringLiteral("save profile"), QStringLiteral("prepare locations"),
                           QStringLiteral("save audio"),
                           QStringLiteral("open directory '%1' ''").arg(f.input.directoryLocation),
                           QStringLiteral("save directory location"), QStringLiteral("close directory")}));
    EXPECT_TRUE(QFileInfo(f.input.dataLocation).isDir());
    EXPECT_TRUE(QFileInfo(f.input.directoryLocation).isDir());
    auto& reg = RegistryServices::instance();
    const QString key = QStringLiteral("Software\\Corvane\\Orvana v3\\Profiles\\Demo");
    EXPECT_EQ(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("StationName")),
              QStringLiteral("Radio North"));
    EXPECT_EQ(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("ComputerName")),
              QStringLiteral("Studio 1"));
    EXPECT_EQ(f.role(), 0);
    QFile file(f.settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("SetupWizardVersion=4.01"));
    EXPECT_FALSE(News4Rules::setupWizardNeeded(f.version()));
}

TEST(SetupWizardApply, AFailedStepWritesNoMark)
{
    struct Case
    {
        const char* what;
        std::function<void(ApplyFixture&)> spoil;
        const char* failure; // start of the failure text
        int calls;           // journal entries before the stop
    };
    const QString blocker = test::writeFile(QStringLiteral("blocker"), "not a folder");
    const Case cases[] = {
        {"data folder", [&](ApplyFixture& f) { f.input.dataLocation = blocker + QStringLiteral("/data"); },
         "The folder '", 0},
        {"profile save", [](ApplyFixture& f) { f.profile.saveWorks = false; },
         "The profile's locations could not be saved", 1},
        {"prepare", [](ApplyFixture& f) { f.profile.prepareWorks = false; },
         "The folder '/x' could not be created", 2},
        {"audio", [](ApplyFixture& f) { f.audio.saveWorks = false; },
         "The sound device settings could not be saved", 3},
        {"directory folder",
         [&](ApplyFixture& f) { f.input.directoryLocation = blocker + QStringLiteral("/dir"); },
         "The folder '", 3},
        {"directory open", [](ApplyFixture& f) { f.directory.openWorks = false; },
         "The Corvane Directory could not be opened in '", 4},
        {"profile name", [](ApplyFixture& f) { f.input.profileName = QStringLiteral("../Demo"); },
         "The profile name '../Demo' cannot be used", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ApplyFixture f;
        c.spoil(f);
        const ApplyResult result = f.apply();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.failure.startsWith(QString::fromUtf8(c.failure))) << result.failure.toStdString();
        EXPECT_EQ(f.journal->calls.size(), c.calls) << f.journal->calls.join(u',').toStdString();
        EXPECT_EQ(f.version(), QString());
        EXPECT_EQ(f.role(), -1);
    }
}

TEST(SetupWizardApply, DirectoryOnAServerIsOpenedWithItsOwnPlaceAndNoFolderIsMade)
{
    ApplyFixture f;
    f.directory.folder = QStringLiteral("/srv/dir-on-server");
    f.directory.connection = kServer;
    f.input.directoryLocation = QStringLiteral("(Click 'Advanced' for Details)");
    f.input.directoryLocked = true;
    ASSERT_TRUE(f.apply().ok);
    EXPECT_TRUE(
        f.journal->calls.contains(QStringLiteral("open directory '/srv/dir-on-server' '%1'").arg(kServer)));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("(Click 'Advanced' for Details)")));
    EXPECT_EQ(f.version(), QStringLiteral("4.01"));
}
