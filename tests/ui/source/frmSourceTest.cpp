#include "ui/source/frmSource.h"
#include "Eventually.h"
#include "newsdbtest/WaitedCarts.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/core/GeneralServices.h"
#include "base/core/IniFile.h"
#include "base/core/SystemInformation.h"
#include "capture/context/News4_API.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"

#include "base/core/RegistryServices.h"
#include "capture/comm/uComm3.h"
#include "net/windowmessages/WindowMessages.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/CartStore.h"
#include "ui/webbrowser/uWebBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// A profile's program settings and an open News Database file.
struct Fixture
{
    Fixture()
    {
        context.clsSettings = std::make_shared<cSettings>();
        context.clsSettings->ReadSettings(QStringLiteral("Demo"));
        context.NewsDB = test::openTestNewsDatabase();
        open = context.NewsDB != nullptr;
    }

    QString sourceIni(int n) const { return context.clsSettings->SourceIniFile(static_cast<qint16>(n)); }

    void configure(int n, const QString& configurationFile)
    {
        const QString ini = sourceIni(n);
        QDir().mkpath(QFileInfo(ini).absolutePath());
        WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                  configurationFile, ini);
    }

    std::unique_ptr<frmSource> load(int n)
    {
        auto w = std::make_unique<frmSource>(context);
        w->Capture()->SourceNumber = static_cast<qint16>(n);
        w->Form_Load();
        // The source's row is answered later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->Capture()->RowAskUnderWay(); }, 30000));
        return w;
    }

    QList<QVariantList> sourceRows()
    {
        QList<QVariantList> rows;
        auto r = test::connectionOf(*context.NewsDB)
                     ->exec(QStringLiteral("SELECT \"ItemNumber\", \"CaptureNetworkName\", "
                                           "\"ConfigurationFile\", \"Name\" FROM \"Sources\" "
                                           "ORDER BY \"ItemNumber\""));
        while (r.next())
            rows.append({r.value(0), r.value(1), r.value(2), r.value(3)});
        return rows;
    }

    News4Context context;
    bool open = false;
};

} // namespace

TEST(frmSource, MissingCartKeysAreWrittenBackWithTheirDefaults)
{
    Fixture f;
    ASSERT_TRUE(f.open);
    f.configure(1, test::homeFolder() + QStringLiteral("/Wire.ini"));
    auto w = f.load(1);
    EXPECT_TRUE(w->IsSourceEnabled());
    EXPECT_EQ(w->Capture()->AudioStartCart, 9001);
    const struct
    {
        const char* key;
        const char* value;
    } expected[] = {{"CaptureCartStart", "9001"},
                    {"CaptureCartEnd", "9099"},
                    {"CaptureCartIndex", "9000"},
                    {"CaptureCartClearCount", "10"}};
    for (const auto& e : expected)
        EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Audio"), QLatin1String(e.key), {}, f.sourceIni(1)),
                  QLatin1String(e.value));

    // The last captured cart: below 1 (or missing) stands for the start of the range.
    const struct
    {
        const char* stored; // nullptr: key missing
        qint32 last;
    } lastCases[] = {{nullptr, 9001}, {"0", 9001}, {"-5", 9001}, {"1", 1}, {"9050", 9050}};
    for (const auto& c : lastCases) {
        if (c.stored)
            WritePrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"),
                                      QLatin1String(c.stored), f.sourceIni(1));
        else
            WritePrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), {},
                                      f.sourceIni(1));
        w->LoadSettings();
        EXPECT_EQ(w->Capture()->LastRecordedCart, c.last) << (c.stored ? c.stored : "missing");
    }
}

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

    frmSource unnumbered(f.context);
    EXPECT_FALSE(unnumbered.LoadSettings());
    EXPECT_EQ(unnumbered.DisplayStatusText(), QStringLiteral("Internal error - SourceNumber = 0"));
}

TEST(frmSource, MissingConfigurationFileIsCreatedWithDefaultsOnClose)
{
    Fixture f;
    const QString config = test::homeFolder() + QStringLiteral("/Configs/Wire.ini");
    QDir().mkpath(QFileInfo(config).absolutePath());
    f.configure(1, config);
    auto w = f.load(1);
    w->Begin();
    // The defaults of a new configuration take no text and no audio: not in use.
    EXPECT_EQ(w->DisplayStatusText(), frmSource::kNotInUse);
    EXPECT_FALSE(w->Form_QueryUnload(0)); // the window's own close box
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(config));
    EXPECT_TRUE(w->Form_QueryUnload(1));
    EXPECT_TRUE(QFileInfo::exists(config));
    EXPECT_EQ(
        GetPrivateProfileString(QStringLiteral("General"), QStringLiteral("Version"), {}, config).left(1),
        QStringLiteral("4"));
    // The settings file holds both ports, empty for none.
    const IniFile settings(f.sourceIni(1));
    EXPECT_TRUE(settings.hasKey(QStringLiteral("Serial"), QStringLiteral("CapturePort")));
    EXPECT_TRUE(settings.hasKey(QStringLiteral("Serial"), QStringLiteral("BouncePort")));
    EXPECT_TRUE(settings.readString(QStringLiteral("Serial"), QStringLiteral("CapturePort")).isEmpty());
}

TEST(frmSource, SourcesRowIsFoundAgainByComputerAndFile)
{
    Fixture f;
    ASSERT_TRUE(f.open);
    // A path with a quote, longer than 250 characters: matched and stored by its last 250 characters.
    const QString config = test::homeFolder() + QLatin1Char('/') + QString(240, QLatin1Char('d')) +
                           QStringLiteral("/O'Brien.ini");
    f.configure(1, config);
    auto first = f.load(1);
    const qint32 reference = first->Capture()->clsSourceConfig->SourceDBReference;
    EXPECT_GT(reference, 0);
    auto second = f.load(1);
    EXPECT_EQ(second->Capture()->clsSourceConfig->SourceDBReference, reference);
    const auto rows = f.sourceRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][1].toString(), SystemInformation::instance().ComputerName_get());
    EXPECT_EQ(rows[0][2].toString(), config.right(250));

    // Another configuration file is another row.
    f.configure(2, test::homeFolder() + QStringLiteral("/Other.ini"));
    auto other = f.load(2);
    EXPECT_NE(other->Capture()->clsSourceConfig->SourceDBReference, reference);
    EXPECT_EQ(f.sourceRows().size(), 2);
}

// A fault of an input stays in the status bar when a pass ends and says its (empty) standing status again;
// once cleared, the status is empty again.
TEST(frmSource, AnInputFaultOutlivesTheStandingStatus)
{
    Fixture f;
    frmSource w(f.context);
    w.Capture()->SourceNumber = 1;
    const QString fault = QStringLiteral("The News Database did not store the last story: no such table");
    w.SetInputFault(QStringLiteral("filing"), fault);
    w.SetStatusText(QString());
    EXPECT_EQ(w.StatusText(), fault);
    w.SetStatusText(QStringLiteral("Scanning..."));
    EXPECT_EQ(w.StatusText(), QStringLiteral("Scanning..."));
    w.SetStatusText(QString());
    w.ClearInputFault(QStringLiteral("filing"));
    EXPECT_TRUE(w.StatusText().isEmpty());
}

TEST(frmSource, StatusLightClicks)
{
    Fixture f;
    frmSource w(f.context);
    w.Capture()->SourceNumber = 1;
    const struct
    {
        qint32 state;
        const char* text;
        const char* icon;    // after SetDisplayStatus
        const char* tooltip; // after SetDisplayStatus
        qint32 afterClick;
    } cases[] = {
        // A window whose source takes nothing (none is loaded here) clears a yellow light to grey.
        {1, "Potentially corrupted stories received", "yellowled",
         "Potentially corrupted stories received (click to clear)", 3},
        {0, "Serial port could not be opened", "redled", "Serial port could not be opened", 0},
        {2, "Running OK", "greenled", "Running OK", 2},
        {3, "Not in use - no text or audio input is set", "greyled",
         "Not in use - no text or audio input is set", 3},
        {4, "Something else", "greenled", "Something else", 4}, // keeps the last picture
    };
    for (const auto& c : cases) {
        w.SetDisplayStatus(2, QStringLiteral("Running OK"));
        w.SetDisplayStatus(c.state, QLatin1String(c.text));
        EXPECT_EQ(w.StatusIconKey(), QLatin1String(c.icon)) << c.text;
        EXPECT_EQ(w.DisplayStatusText(), QLatin1String(c.tooltip));
        EXPECT_EQ(w.picStatus->toolTip(), QLatin1String(c.tooltip));
        EXPECT_EQ(w.DisplayState(), c.state);
        QTest::mouseClick(w.imgStatus, Qt::LeftButton);
        EXPECT_EQ(w.DisplayState(), c.afterClick) << c.text;
    }
    EXPECT_EQ(w.DisplayStatusText(), QStringLiteral("Something else"));

    // A click on the header strip opens the source settings; a confirmed dialog reloads the source.
    int shown = 0;
    frmSource::setSourceSettingsDialog([&](const QString& ini, QWidget*) {
        ++shown;
        EXPECT_EQ(ini, f.sourceIni(1));
        WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                  test::homeFolder() + QStringLiteral("/New.ini"), ini);
        return true;
    });
    QTest::mouseClick(w.picStatus, Qt::LeftButton, {}, QPoint(w.picStatus->width() - 3, 3));
    frmSource::setSourceSettingsDialog({});
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(w.IsSourceEnabled());
    // A new configuration file takes nothing yet.
    EXPECT_EQ(w.DisplayStatusText(), frmSource::kNotInUse);
}

// With a diagnostic log level the raw story box shows beside the recent items, wide enough to read a line
// of the story in hand; without one it is hidden.
TEST(frmSource, RawStoryBoxIsReadableWithADebugLevel)
{
    Fixture f;
    ASSERT_TRUE(f.open);
    const QString config = test::homeFolder() + QStringLiteral("/Wire.ini");
    f.configure(1, config);
    for (const qint32 level : {0, 5}) {
        SCOPED_TRACE(level);
        GeneralServices::instance().DebugLevel_let(level);
        auto w = f.load(1);
        w->resize(760, 225); // 11400 x 3370 twips, as in the main window
        w->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(w->txtRawStory->isVisible(), level != 0);
        if (level == 0)
            continue;
        const QString line = QStringLiteral("Harbour plan agreed by the council");
        EXPECT_GE(w->txtRawStory->viewport()->width(), w->txtRawStory->fontMetrics().horizontalAdvance(line))
            << w->txtRawStory->width();
        // The recent items start to its right, and nothing overlaps.
        EXPECT_GE(w->lvwRecentItems->x(), w->txtRawStory->geometry().right());
    }
    GeneralServices::instance().DebugLevel_let(0);
}

TEST(frmSource, RecentItemsKeepTheNewestThousand)
{
    Fixture f;
    frmSource w(f.context);
    w.Capture()->SourceNumber = 1;
    w.Form_Load();
    ASSERT_EQ(w.lvwRecentItems->columnCount(), 5);
    const QDateTime when(QDate(2026, 3, 4), QTime(10, 20, 30));
    for (int i = 1; i <= 1001; ++i)
        w.AddRecentItem(i % 2 ? frmSource::nitStory : frmSource::nitAudio, i, when, QString::number(i),
                        QStringLiteral("9001"), QStringLiteral("News"));
    ASSERT_EQ(w.lvwRecentItems->topLevelItemCount(), 1000);
    EXPECT_EQ(w.lvwRecentItems->topLevelItem(0)->text(2), QStringLiteral("2"));
    QTreeWidgetItem* last = w.lvwRecentItems->topLevelItem(999);
    EXPECT_EQ(last->text(2), QStringLiteral("1001"));
    EXPECT_EQ(last->data(0, Qt::UserRole).toString(), QStringLiteral("page"));
    EXPECT_EQ(w.lvwRecentItems->topLevelItem(998)->data(0, Qt::UserRole).toString(),
              QStringLiteral("waveform"));
    EXPECT_EQ(last->text(3), QStringLiteral("9001"));
    EXPECT_EQ(last->text(4), QStringLiteral("News"));
    w.AddRecentItem(7, 0, when, QStringLiteral("other"), {}, {});
    EXPECT_EQ(w.lvwRecentItems->topLevelItem(999)->data(0, Qt::UserRole).toString(),
              QStringLiteral("blankpage"));

    // A story whose category is not in the tree shows its number.
    auto story = f.context.NewsDB->NewStory();
    story->Title_let(QStringLiteral("Lost"));
    story->Category_let(777);
    w.AddStoryToRecentList(story); // shown on a later turn, with what else the capture work reports
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.lvwRecentItems->topLevelItem(999)->text(2) == QStringLiteral("Lost"); }, 10000));
    EXPECT_EQ(w.lvwRecentItems->topLevelItem(999)->text(4), QStringLiteral("Category 777"));
    w.AddStoryToRecentList(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.lvwRecentItems->topLevelItem(999)->text(2), QStringLiteral("Lost"));
}

// What the capture work reports comes to the window together, on the next turn of the event loop, and at
// most about ten times a second: what comes within the interval after a showing waits, the newest text
// wins and every row comes in order; a pass's end shows what waits at once.
TEST(frmSource, ReportsAreShownTogetherAtAMeasuredPace)
{
    Fixture f;
    frmSource w(f.context);
    w.Capture()->SourceNumber = 1;
    w.Form_Load();
    const int interval = frmSource::DisplayIntervalMs;
    const auto restore = qScopeGuard([interval] { frmSource::DisplayIntervalMs = interval; });
    capture::ICaptureDisplay& display = w.Capture()->display();
    const QDateTime when(QDate(2026, 3, 4), QTime(10, 20, 30));
    const auto report = [&](int i) {
        display.ShowRawStory(QStringLiteral("raw %1").arg(i));
        display.ShowStory(QStringLiteral("body %1").arg(i));
        display.AddRecentItem(frmSource::nitStory, i, when, QStringLiteral("story %1").arg(i), {}, {});
        display.SetStatusText(QStringLiteral("status %1").arg(i));
    };
    const auto rows = [&] {
        QStringList titles;
        for (int i = 0; i < w.lvwRecentItems->topLevelItemCount(); ++i)
            titles << w.lvwRecentItems->topLevelItem(i)->text(2);
        return titles;
    };

    // What came in one turn is shown together on the next.
    frmSource::DisplayIntervalMs = 3600 * 1000;
    for (int i = 1; i <= 3; ++i)
        report(i);
    EXPECT_EQ(w.lvwRecentItems->topLevelItemCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.txtRawStory->toPlainText(), QStringLiteral("raw 3"));
    EXPECT_EQ(w.ctlWebStoryDisplay->HTML_get(), QStringLiteral("body 3"));
    EXPECT_EQ(rows(),
              (QStringList{QStringLiteral("story 1"), QStringLiteral("story 2"), QStringLiteral("story 3")}));
    EXPECT_EQ(w.StatusText(), QStringLiteral("status 3"));

    // Within the interval it waits; a pass's end shows it at once.
    w.Capture()->SetBusyMark(true);
    for (int i = 4; i <= 5; ++i)
        report(i);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.ctlWebStoryDisplay->HTML_get(), QStringLiteral("body 3"));
    EXPECT_EQ(w.lvwRecentItems->topLevelItemCount(), 3);
    w.Capture()->SetBusyMark(false);
    EXPECT_EQ(w.txtRawStory->toPlainText(), QStringLiteral("raw 5"));
    EXPECT_EQ(w.ctlWebStoryDisplay->HTML_get(), QStringLiteral("body 5"));
    EXPECT_EQ(rows().mid(3), (QStringList{QStringLiteral("story 4"), QStringLiteral("story 5")}));
    EXPECT_EQ(w.StatusText(), QStringLiteral("status 5"));

    // What waits is shown once the interval is over, pass or no pass.
    frmSource::DisplayIntervalMs = 50;
    for (int i = 6; i <= 8; ++i)
        report(i);
    ASSERT_EVENTUALLY_EQ(w.ctlWebStoryDisplay->HTML_get(), QStringLiteral("body 8"), 10000);
    EXPECT_EQ(w.lvwRecentItems->topLevelItemCount(), 8);
    EXPECT_EQ(w.StatusText(), QStringLiteral("status 8"));

    // Of more rows than the list keeps only the newest come, the oldest of the list going first.
    for (int i = 9; i <= 1010; ++i)
        display.AddRecentItem(frmSource::nitStory, i, when, QStringLiteral("story %1").arg(i), {}, {});
    ASSERT_EVENTUALLY_EQ(w.lvwRecentItems->topLevelItemCount(), 1000, 10000);
    EXPECT_EQ(w.lvwRecentItems->topLevelItem(0)->text(2), QStringLiteral("story 11"));
    EXPECT_EQ(w.lvwRecentItems->topLevelItem(999)->text(2), QStringLiteral("story 1010"));
}

TEST(frmSource, InputsAreCheckedAndTheirTimersStaggered)
{
    Fixture f;
    const QString stories = test::homeFolder() + QStringLiteral("/Stories");
    const QString audio = test::homeFolder() + QStringLiteral("/Audio");
    QDir().mkpath(stories);
    QDir().mkpath(audio);
    MessageWindow fetchwell(QStringLiteral("Corvane Fetchwell v4")); // the download helper runs
    const struct
    {
        qint32 textType;
        QString storyPath;
        qint32 audioType;
        QString audioPath;
        int storyMs; // 0: not armed
        int audioMs; // 0: not armed
        const char* light;
        const char* textCaption;
        const char* audioCaption;
        bool linkMarks = true; // an index's links are found by the characters that begin and end them
    } cases[] = {
        {tstStoryFolder, stories, astAudioFolder, audio, 6000, 0, "Running OK", "", ""},
        {tstIndexFile, QStringLiteral("http://wire.example/index.html"), astAudioFolder, audio, 6000, 6500,
         "Running OK", "wire.example/index.html", ""},
        // An index whose links cannot be found files nothing: red with the reason, not armed.
        {tstIndexFile,
         QStringLiteral("http://wire.example/index.html"),
         astLevelTriggered,
         {},
         0,
         0,
         "No story link can be found in the index: the characters that begin its links (\"Characters that "
         "filenames must start with\") are not set",
         "wire.example/index.html",
         " No Audio for this source",
         false},
        {tstStoryFolder,
         stories + QStringLiteral("/gone"),
         astStoryLinkedAudio,
         {},
         0,
         0,
         "The Story Directory could not be found",
         " - Missing",
         " Audio will be downloaded from links in the Stories"},
        {tstEmail,
         {},
         astAudioFolder,
         {},
         0,
         0,
         "No Audio Directory has been specified to scan",
         "(No Server/Username Specified)",
         " No Audio for this source"},
        // A source that takes nothing (a new one saved with only a name, serial data without a port) is not
        // in use: its light is grey, never "Running OK".
        {tstNone,
         {},
         astLevelTriggered,
         {},
         0,
         0,
         "Not in use - no text or audio input is set",
         "(Not in use)",
         " No Audio for this source"},
        {tstSerial,
         {},
         astLevelTriggered,
         {},
         0,
         0,
         "Not in use - no text or audio input is set",
         "",
         " No Audio for this source"},
        {tstNone,
         {},
         astStoryLinkedAudio,
         {},
         0,
         0,
         "Running OK",
         "(Not in use)",
         " Audio will be downloaded from links in the Stories"},
    };
    const QString config = test::homeFolder() + QStringLiteral("/Three.ini");
    f.configure(3, config);
    for (const auto& c : cases) {
        cSourceConfiguration sc;
        sc.Name = QStringLiteral("Three");
        sc.TextConfiguration().SourceType = c.textType;
        sc.TextConfiguration().StoryPath = c.storyPath;
        sc.TextConfiguration().StoryIndexFilename = c.storyPath;
        if (c.linkMarks) {
            sc.TextConfiguration().StoryIndexStoryFilename.RawPrefix(QStringLiteral("href=\""));
            sc.TextConfiguration().StoryIndexStoryFilename.RawSuffix(QStringLiteral("\""));
        }
        sc.TextConfiguration().StoryCheckInterval = 30;
        sc.AudioConfiguration().SourceType = c.audioType;
        sc.AudioConfiguration().AudioPath = c.audioPath;
        sc.AudioConfiguration().AudioCheckInterval = 30;
        ASSERT_TRUE(sc.SaveToIni(config));
        auto w = f.load(3);
        EXPECT_EQ(w->StoryCheckArmed(), c.storyMs > 0) << c.textType << " " << c.light;
        EXPECT_EQ(w->AudioScanArmed(), c.audioMs > 0) << c.textType << " " << c.light;
        if (c.storyMs) {
            EXPECT_EQ(w->Capture()->Polling().tmrCheckStoryIndex().interval(), c.storyMs);
        }
        if (c.audioMs) {
            EXPECT_EQ(w->Capture()->Polling().tmrScanAudioFiles().interval(), c.audioMs);
        }
        EXPECT_TRUE(w->TextCaptureCaption().endsWith(QLatin1String(c.textCaption)))
            << w->TextCaptureCaption().toStdString();
        EXPECT_TRUE(w->AudioCaptureCaption().endsWith(QLatin1String(c.audioCaption)))
            << w->AudioCaptureCaption().toStdString();
        EXPECT_FALSE(w->Capture()->Polling().tmrCheckStoryIndex().isActive());
        w->Begin();
        EXPECT_EQ(w->Capture()->Polling().tmrCheckStoryIndex().isActive(), c.storyMs > 0);
        EXPECT_EQ(w->Capture()->Polling().tmrScanAudioFiles().isActive(), c.audioMs > 0);
        EXPECT_EQ(w->DisplayStatusText(), QLatin1String(c.light));
        // A fault of the settings is said on the status bar too, and a pass that ends does not hide it.
        if (w->DisplayState() == frmSource::ledRed) {
            EXPECT_EQ(w->StatusText(), QLatin1String(c.light));
            w->SetStatusText(QString());
            EXPECT_EQ(w->StatusText(), QLatin1String(c.light));
        }
        if (QLatin1String(c.light) == frmSource::kNotInUse) {
            EXPECT_EQ(w->DisplayState(), frmSource::ledNotInUse);
            EXPECT_EQ(w->StatusIconKey(), QStringLiteral("greyled"));
            // A yellow light cleared by a click goes back to grey, not green.
            w->SetDisplayStatus(frmSource::ledYellow,
                                QStringLiteral("Potentially corrupted stories received"));
            w->imgStatus_Click();
            EXPECT_EQ(w->DisplayStatusText(), frmSource::kNotInUse);
        }
        EXPECT_TRUE(w->Form_QueryUnload(1));
        EXPECT_FALSE(w->Capture()->Polling().tmrCheckStoryIndex().isActive());
    }
}

TEST(frmSource, PlaceholderCartsOfTheRangeAreRemovedOnLoad)
{
    Fixture f;
    f.context.PlaySysAudio = std::make_shared<CartStore>();
    QString reason;
    ASSERT_TRUE(orvana::test::openCarts(*f.context.PlaySysAudio, QStringLiteral("sqlite"),
                                        test::homeFolder() + QStringLiteral("/Carts"), reason));
    const struct
    {
        int number;
        const char* title;
        float length;
        bool stays;
    } carts[] = {{9001, "  The next cut from  ", 0.0f, false},
                 {9002, "The next cut from", 4.5f, true},
                 {9003, "The next cut from Wire", 0.0f, true},
                 {9050, "The next cut from", 0.0f, false},
                 {9051, "The next cut from", -1.0f, true},
                 // above the store's highest number (lowered below)
                 {9098, "The next cut from", 0.0f, true},
                 {9100, "The next cut from", 0.0f, true}};
    for (const auto& c : carts) {
        CartPtr cart = Cart::create();
        cart->Title_let(QLatin1String(c.title));
        cart->Length_let(c.length);
        ASSERT_TRUE(orvana::test::saveCart(*f.context.PlaySysAudio, QString::number(c.number), cart));
    }
    ASSERT_TRUE(orvana::test::setSetting(
        *f.context.PlaySysAudio, QLatin1String(CartStore::kHighestCartNumber), QStringLiteral("9090")));
    f.configure(1, test::homeFolder() + QStringLiteral("/Wire.ini"));
    // The numbers holding a cart, as a read handed now finds them.
    const auto held = [&f] {
        std::optional<QList<int>> numbers;
        f.context.PlaySysAudio->CartsInRange(9001, 9100, nullptr,
                                             [&numbers](bool ok, const QList<CartStore::RangeCart>& found) {
                                                 numbers.emplace();
                                                 if (ok)
                                                     for (const CartStore::RangeCart& cart : found)
                                                         *numbers << cart.number;
                                             });
        EXPECT_TRUE(QTest::qWaitFor([&numbers] { return numbers.has_value(); }));
        return numbers.value_or(QList<int>());
    };
    // The store is held busy while the source loads: the load does not wait for it (a load that waited
    // would end only when the timer lets the store go).
    const auto release = std::make_shared<std::atomic<bool>>(false);
    f.context.PlaySysAudio->Ask<bool>(QStringLiteral("a job held by the test"),
                                      [release](newsdb::SqlConnection&) {
                                          while (!*release)
                                              std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                          return true;
                                      },
                                      false, nullptr, {});
    QTimer::singleShot(20000, [release] { *release = true; });
    auto w = f.load(1);
    EXPECT_FALSE(*release) << "the load waited for the cart store";
    *release = true;
    // The removal's deletion is handed in the answer to its read, so before the answer to a read handed
    // after the load: the next read finds what it left.
    held();
    const QList<int> left = held();
    for (const auto& c : carts)
        EXPECT_EQ(left.contains(c.number), c.stays) << c.number;
}

namespace {

// A pseudo-terminal pair: the slave's path is the serial device the window opens.
struct PseudoTerminal
{
    PseudoTerminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = QString::fromLocal8Bit(ptsname(master));
    }
    ~PseudoTerminal()
    {
        if (master >= 0)
            ::close(master);
    }
    int master = -1;
    QString path;
};

void setSerialDevice(int port, const QString& path)
{
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, QLatin1String(uComm3::kSettingsKey),
                                                     QStringLiteral("Com%1").arg(port), path);
}

} // namespace

TEST(frmSource, SerialSourceOpensItsPortsOnBegin)
{
    Fixture f;
    PseudoTerminal pty;
    ASSERT_FALSE(pty.path.isEmpty());
    setSerialDevice(2, pty.path);
    setSerialDevice(3, test::homeFolder() + QStringLiteral("/no-such-tty"));
    QTcpServer wire; // a network capture port
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    const QString wireAddress = QStringLiteral("127.0.0.1:%1").arg(wire.serverPort());

    const QString config = test::homeFolder() + QStringLiteral("/Serial.ini");
    cSourceConfiguration sc;
    sc.TextConfiguration().SourceType = tstSerial;
    sc.TextConfiguration().ComPortSettings = QStringLiteral("19200,e,7,1");
    ASSERT_TRUE(sc.SaveToIni(config));
    f.configure(4, config);
    const QString ini = f.sourceIni(4);
    const struct
    {
        QString capture;
        QString bounce;
        const char* caption; // "" = unchanged "(Not in use)"
        const char* light;
        int boxes;
        bool listening;
    } cases[] = {
        {QStringLiteral("2"), {}, "Serial : Using Com Port 2", "Running OK", 0, true},
        {wireAddress, {}, "", "Running OK", 0, true},
        {QStringLiteral("3"), QStringLiteral("2"), "Serial : Problem opening Com Port 3",
         "Serial port could not be opened", 1, false},
        {QStringLiteral("2"), QStringLiteral("3"), "Serial : Using Com Port 2",
         "Bounce Serial Port could not be opened", 1, true},
        // Without a capture port the serial input takes nothing: not in use (the light no longer stays at
        // "Loading...").
        {{}, {}, "(Not in use)", "Not in use - no text or audio input is set", 0, false},
    };
    for (const auto& c : cases) {
        WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("CapturePort"), c.capture, ini);
        WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("BouncePort"), c.bounce, ini);
        test::prompts().shown.clear();
        auto w = f.load(4);
        w->Begin();
        const QString caption =
            *c.caption ? QLatin1String(c.caption) : QStringLiteral("Serial : Using ") + wireAddress;
        EXPECT_EQ(w->TextCaptureCaption(), caption) << c.capture.toStdString();
        EXPECT_EQ(w->DisplayStatusText(), QLatin1String(c.light)) << c.capture.toStdString();
        EXPECT_EQ(test::prompts().shown.size(), c.boxes) << c.capture.toStdString();
        EXPECT_EQ(w->cvCommCapture->IsListening(), c.listening);
        if (c.listening) {
            // The re-feed listener of source 4 answers on the loopback address, port 6974.
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, 6974);
            EXPECT_TRUE(client.waitForConnected(2000));
        }
        EXPECT_TRUE(w->Form_QueryUnload(1));
        EXPECT_FALSE(w->cvCommCapture->IsOpen());
        EXPECT_FALSE(w->cvCommCapture->IsListening());
    }
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Serial"), QStringLiteral("CapturePort"),
                                      QStringLiteral("x"), ini),
              QString());
}
