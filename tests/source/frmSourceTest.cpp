/*
 * Tests the source window against a real sqlite News database file that Fixture creates and opens.
 * Each test points a numbered source's ini at a configuration file with configure, builds and
 * loads a fresh form with load, and then checks what the form wrote back: cart keys in the source
 * ini, the configuration file on close, status texts, and the rows of the Sources table. Fixture's
 * context is shared by every form a test loads, so a second form of the same source sees what the
 * first one stored.
 */
#include "source/frmSource.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"

#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "platform/core/IniFile.h"
#include "platform/core/SystemInformation.h"
#include "platform/newsdb/DatabaseServer.h"
#include "platform/newsdb/NewsDatabase.h"
#include "shell/api/News4_API.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// A profile's program settings and an open News Database file.
struct Fixture
{
    // Settings come from the "Demo" profile, and the database is created under the home folder's
    // NewsData. The status from CreateDatabase is not checked; only OpenDatabase returning 0 sets
    // open, and tests that need the database assert on it.
    Fixture()
    {
        context.clsSettings = std::make_shared<cSettings>();
        context.clsSettings->ReadSettings(QStringLiteral("Demo"));
        const QString location = test::homeFolder() + QStringLiteral("/NewsData");
        QDir().mkpath(location);
        DatabaseServer server;
        qint16 status = -1;
        server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("News"), QStringLiteral("News"), true, status);
        context.NewsDB = std::make_shared<NewsDatabase>();
        open = context.NewsDB->OpenDatabase(location, QStringLiteral("sqlite"), QStringLiteral("News")) == 0;
    }

    // The ini path of source n comes from the settings, so it follows the profile that the
    // constructor read.
    QString sourceIni(int n) const { return context.clsSettings->SourceIniFile(static_cast<qint16>(n)); }

    // The ini's folder is made first; the only key written is ConfigurationFile/Filename, which
    // names the configuration file the source will use.
    void configure(int n, const QString& configurationFile)
    {
        const QString ini = sourceIni(n);
        QDir().mkpath(QFileInfo(ini).absolutePath());
        WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), configurationFile, ini);
    }

    // SourceNumber is set before Form_Load, because a form left at number 0 reports an internal
    // error instead of loading the source.
    std::unique_ptr<frmSource> load(int n)
    {
        auto w = std::make_unique<frmSource>(context);
        w->SourceNumber = static_cast<qint16>(n);
        w->Form_Load();
        return w;
    }

    // Columns keep the SELECT's order, so row[1] is CaptureNetworkName and row[2] is
    // ConfigurationFile, sorted by ItemNumber.
    QList<QVariantList> sourceRows()
    {
        QList<QVariantList> rows;
        auto r = context.NewsDB->Connection_get()->exec(
            QStringLiteral("SELECT \"ItemNumber\", \"CaptureNetworkName\", \"ConfigurationFile\", \"Name\" FROM \"Sources\" "
                           "ORDER BY \"ItemNumber\""));
        while (r.next())
            rows.append({r.value(0), r.value(1), r.value(2), r.value(3)});
        return rows;
    }

    News4Context context;
    bool open = false;
};

} // namespace

// Wire.ini is never created here; the cart keys missing from the source ini still come back
// written with their defaults (start 9001, end 9099, index 9000, clear count 10).
TEST(frmSource, MissingCartKeysAreWrittenBackWithTheirDefaults)
{
    Fixture f;
    ASSERT_TRUE(f.open);
    f.configure(1, test::homeFolder() + QStringLiteral("/Wire.ini"));
    auto w = f.load(1);
    EXPECT_TRUE(w->IsSourceEnabled());
    EXPECT_EQ(w->AudioStartCart, 9001);
    EXPECT_EQ(w->LastRecordedCart, 9001);
    const struct
    {
        const char* key;
        const char* value;
    } expected[] = {{"CaptureCartStart", "9001"}, {"CaptureCartEnd", "9099"}, {"CaptureCartIndex", "9000"},
                    {"CaptureCartClearCount", "10"}};
    for (const auto& e : expected)
        EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Audio"), QLatin1String(e.key), {}, f.sourceIni(1)), QLatin1String(e.value));

    // A value written behind the form's back is picked up by a second LoadSettings, so the last
    // recorded cart moves from 9001 to 9050.
    WritePrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), QStringLiteral("9050"), f.sourceIni(1));
    w->LoadSettings();
    EXPECT_EQ(w->LastRecordedCart, 9050);
}

// With no configure call there is no source ini at all: the form shows disabled, Begin leaves the
// display state at 0, and SaveSettings creates no file.
TEST(frmSource, UnconfiguredSourceIsShownDisabledAndWritesNothing)
{
    Fixture f;
    auto w = f.load(1);
    EXPECT_FALSE(w->IsSourceEnabled());
    EXPECT_FALSE(w->LoadSettings());
    EXPECT_EQ(w->DisplayStatusText(), QStringLiteral("This source is not configured"));
    w->Begin();
    EXPECT_EQ(w->DisplayState(), 0);
    EXPECT_FALSE(w->SaveSettings());
    EXPECT_FALSE(QFileInfo::exists(f.sourceIni(1)));

    // SourceNumber is never set on this form, so it stays 0 and LoadSettings fails with the
    // internal-error text.
    frmSource unnumbered(f.context);
    EXPECT_FALSE(unnumbered.LoadSettings());
    EXPECT_EQ(unnumbered.DisplayStatusText(), QStringLiteral("Internal error - SourceNumber = 0"));
}

// The configuration file's folder exists but the file itself does not; the file only appears once
// the form is unloaded with mode 1.
TEST(frmSource, MissingConfigurationFileIsCreatedWithDefaultsOnClose)
{
    Fixture f;
    const QString config = test::homeFolder() + QStringLiteral("/Configs/Wire.ini");
    QDir().mkpath(QFileInfo(config).absolutePath());
    f.configure(1, config);
    auto w = f.load(1);
    w->Begin();
    EXPECT_EQ(w->DisplayStatusText(), QStringLiteral("Running OK"));
    EXPECT_FALSE(w->Form_QueryUnload(0)); // the window's own close box
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(config));
    // Mode 1 does unload, and writing the configuration with defaults puts a General/Version
    // starting with "4" into it.
    EXPECT_TRUE(w->Form_QueryUnload(1));
    EXPECT_TRUE(QFileInfo::exists(config));
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("General"), QStringLiteral("Version"), {}, config).left(1), QStringLiteral("4"));
}

// The length is home + "/" + 240 'd' + "/O'Brien.ini", which is over 250 characters, so only
// right(250) can match the stored column.
TEST(frmSource, SourcesRowIsFoundAgainByComputerAndFile)
{
    Fixture f;
    ASSERT_TRUE(f.open);
    // A path with a quote, longer than 250 characters: matched and stored by its last 250 characters.
    const QString config = test::homeFolder() + QLatin1Char('/') + QString(240, QLatin1Char('d')) + QStringLiteral("/O'Brien.ini");
    f.configure(1, config);
    auto first = f.load(1);
    const qint32 reference = first->clsSourceConfig->SourceDBReference;
    EXPECT_GT(reference, 0);
    auto second = f.load(1);
    // A second load of the same source finds the existing row rather than adding one, so the
    // reference stays the same and there is still one row.
    EXPECT_EQ(second->clsSourceConfig->SourceDBReference, reference);
    const auto rows = f.sourceRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][1].toString(), SystemInformation::instance().ComputerName_get());
    EXPECT_EQ(rows[0][2].toString(), config.right(250));

    // Another configuration file is another row.
    f.configure(2, test::homeFolder() + QStringLiteral("/Other.ini"));
    auto other = f.load(2);
    EXPECT_NE(other->clsSourceConfig->SourceDBReference, reference);
    EXPECT_EQ(f.sourceRows().size(), 2);
}
