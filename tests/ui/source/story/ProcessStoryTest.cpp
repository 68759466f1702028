// The story pipeline of a source window, end to end on a real News Database and cart store, on SQLite
// and on PostgreSQL.
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/core/IniFile.h"
#include "capture/context/News4_API.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "ui/source/frmSource.h"
#include "ui/webbrowser/uWebBrowser.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace orvana;
using orvana::test::Engine;

namespace {

// Stands in for the main window host: it never reports unloading and offers no owner window. Each
// corrupted-story report is recorded as a pair of source name and story title, with an empty
// string in place of a null source or story.
class TestHost : public MainWindowHost
{
public:
    bool bUnloading_get() const override { return false; }
    void UpdateCaptureAudioRange() override {}
    QWidget* OwnerWindow() override { return nullptr; }
    void CorruptedStoryReceived(const cSourceConfiguration* source,
                                const std::shared_ptr<NewsStory>& story) override
    {
        corrupted.append({source ? source->Name : QString(), story ? story->Title_get() : QString()});
    }
    // One entry per CorruptedStoryReceived call, in call order; only the corrupted-story test
    // reads it.
    QList<QPair<QString, QString>> corrupted;
};

// A wire story: a title line, then a body whose lines the sender broke at about 70 columns.
QString wireStory(const QString& title, int paragraphs = 1)
{
    // The same three-line paragraph is appended `paragraphs` times, each followed by a blank line.
    // So wireStory("Storm") gives "TITLE: Storm", a newline, the three lines, then an empty line.
    QString body;
    for (int p = 0; p < paragraphs; ++p) {
        body += QStringLiteral("The storm that crossed the coast overnight brought down power lines in\n"
                               "several towns and closed the main road north of the harbour for most\n"
                               "of the morning, the regional emergency service said on Tuesday.\n\n");
    }
    // The "TITLE: " prefix and the line end after the title are what the Title and Header rules
    // set in SetUp pick out.
    return QStringLiteral("TITLE: ") + title + QLatin1Char('\n') + body;
}

// Parameterized by database engine; every test gets its own newly created, uniquely named News
// Database and cart store, plus a loaded source window for source 1.
class ProcessStoryTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        ORVANA_REQUIRE_ENGINE(GetParam());
        const QString setting = test::settingFor(GetParam());
        const QString location = test::newsDataLocation();
        // A unique name per test keeps runs from sharing or colliding with a database left by an
        // earlier test.
        const QString name = test::uniqueName(QStringLiteral("News"));
        DatabaseServer server;
        // CreateDatabase fills this status; -1 is only its starting value.
        qint16 status = -1;
        ASSERT_TRUE(
            server.CreateDatabase(20, location, setting, name, QStringLiteral("Test News"), true, status))
            << server.LastError().toStdString();
        // The database must open with ndbOK and then complete its open before the window is built
        // on the context that holds it.
        context.NewsDB = std::make_shared<NewsDatabase>();
        ASSERT_EQ(test::openDatabase(*context.NewsDB, location, setting, name), NewsDatabase::ndbOK);
        ASSERT_TRUE(context.NewsDB->CompleteOpen());
        context.PlaySysAudio = std::make_shared<CartStore>();
        QString reason;
        ASSERT_TRUE(orvana::test::openCarts(*context.PlaySysAudio, setting,
                                            test::homeFolder() + QStringLiteral("/Carts"), reason,
                                            test::uniqueName(QStringLiteral("Carts"))))
            << reason.toStdString();
        context.clsSettings = std::make_shared<cSettings>();
        context.clsSettings->ReadSettings(QStringLiteral("Demo"));
        // The context keeps a raw pointer to the fixture's host. Members are destroyed in reverse
        // order, so window goes first, then context, then host, and the window never outlives the
        // host it points at.
        context.Host = &host;

        // Source 1's ini file is written before the window exists, pointing its configuration file
        // at Wire.ini in the home folder. Source number 1 is set below to match this ini.
        const QString ini = context.clsSettings->SourceIniFile(1);
        QDir().mkpath(QFileInfo(ini).absolutePath());
        WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                  test::homeFolder() + QStringLiteral("/Wire.ini"), ini);
        window = std::make_unique<frmSource>(context);
        window->Capture()->SourceNumber = 1;
        window->Form_Load();
        ASSERT_TRUE(window->IsSourceEnabled());
        // Waits up to 30 seconds until the capture has no row ask under way, so each test starts
        // from an idle source.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Capture()->RowAskUnderWay(); }, 30000));

        // These settings are changed after Form_Load, on the loaded configuration, so they
        // override whatever Wire.ini supplied.
        cSourceConfiguration& config = *window->Capture()->clsSourceConfig;
        config.Name = QStringLiteral("Wire");
        cSourceText& text = config.TextConfiguration();
        // With 70 as the minimum, a default one-paragraph wireStory is well above the gate; the
        // size-gate test raises it to the text's own length.
        text.MinimumStorySize = 70;
        text.ForceNormalFont = false; // the body as the wire sent it, without the normal-font wrapping
        for (cTextField* rule : {&text.Title, &text.Header}) {
            rule->RawPrefix(QStringLiteral("TITLE: "));
            rule->RawSuffix(QStringLiteral("{0A}"));
        }
    }

    // The story filed from `text` (into `story` when given), once its filing has its outcome and what
    // followed it is written; null when nothing was filed.
    NewsStoryPtr process(const QString& text, const QString& reference = {}, NewsStoryPtr story = nullptr)
    {
        // Shared so the callback can still write after this function returns. The optional tells
        // "not answered yet" apart from an answer that is null.
        const auto answer = std::make_shared<std::optional<NewsStoryPtr>>();
        window->ProcessStory(std::move(story), text, reference, {},
                             [answer](const NewsStoryPtr& filed) { *answer = filed; });
        // EXPECT rather than ASSERT, because a fatal assertion cannot return a value. On timeout
        // the optional stays empty and nullptr is returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 60000));
        // The callback can come before everything that follows the filing is written, so the
        // filing is settled before the caller inspects rows.
        test::settleFiling(*context.NewsDB);
        return answer->value_or(nullptr);
    }

    // Runs raw SQL on the News Database's own connection and returns every result row as its
    // column values, in select order.
    QList<QVariantList> rows(const QString& sql)
    {
        QList<QVariantList> out;
        auto r = test::connectionOf(*context.NewsDB)->exec(sql);
        while (r.next()) {
            QVariantList row;
            for (int i = 0; i < r.record().count(); ++i)
                row << r.value(i);
            out << row;
        }
        return out;
    }

    // Each cart is 12 long, with `line3` set at index 1. It is saved under its number as a decimal
    // string, which is how stories and tests later refer to it.
    void addCart(int number, const QString& title, const QString& line3 = {})
    {
        CartPtr cart = Cart::create();
        cart->Title_let(title);
        cart->Line3_let(1, line3);
        cart->Length_let(12.0f);
        ASSERT_TRUE(orvana::test::saveCart(*context.PlaySysAudio, QString::number(number), cart));
    }

    TestHost host;
    News4Context context;
    std::unique_ptr<frmSource> window;
};

} // namespace

TEST_P(ProcessStoryTest, TextBecomesAStoryWithItsHistoryAndEventLine)
{
    // A logged-on directory user gives the history row a login name to compare with.
    auto directory = std::make_shared<DirectoryService>();
    ASSERT_EQ(directory->Open(true), 0);
    ASSERT_EQ(
        directory->Login(QStringLiteral("NewsCapture4"), QStringLiteral("key"), 16, QStringLiteral("P"), 0),
        0);
    context.CVDirectory = directory;

    // The caller passes its own story object, and the test checks by pointer that this same object
    // is filed and handed back.
    const NewsStoryPtr story = context.NewsDB->NewStory();
    const NewsStoryPtr saved =
        process(wireStory(QStringLiteral("Storm hits coast")), QStringLiteral("/wire/in/storm.txt"), story);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved, story); // the story the caller made is the one filed
    EXPECT_FALSE(window->Capture()->bProcessing);
    EXPECT_GT(saved->ID_get(), 0);

    const NewsStoryPtr stored = test::getStory(*context.NewsDB, saved->ID_get());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Title_get(), QStringLiteral("Storm hits coast"));
    EXPECT_EQ(stored->Author_get(), QStringLiteral("Wire"));
    EXPECT_EQ(stored->ExternalReference_get(), QStringLiteral("/wire/in/storm.txt"));
    EXPECT_EQ(stored->SourceReference_get(), window->Capture()->clsSourceConfig->SourceDBReference);
    EXPECT_EQ(stored->Flags_get() & 0x200, 0x200);
    EXPECT_EQ(stored->Category_get(), 1); // the default category
    // The forced line breaks are joined; the paragraph break stays.
    EXPECT_TRUE(stored->Body_get().startsWith(
        QStringLiteral("The storm that crossed the coast overnight brought down "
                       "power lines in several towns")))
        << stored->Body_get().toStdString();

    // Exactly one history row is written for the one filing, and it references the saved story's
    // ID.
    const auto history =
        rows(QStringLiteral("SELECT \"Code\", \"StoryReference\", \"LoginName\", \"Text\" FROM "
                            "\"StoryHistory\""));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0][0].toInt(), 41);
    EXPECT_EQ(history[0][1].toInt(), saved->ID_get());
    EXPECT_EQ(history[0][2].toString(), directory->CurrentUser_get()->LoginName_get());
    EXPECT_EQ(history[0][3].toString(), QStringLiteral("Captured from Wire"));
    const auto events =
        rows(QStringLiteral("SELECT \"Text\" FROM \"EventLog\" WHERE \"Text\" LIKE 'Saved%'"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0][0].toString(), QStringLiteral("Saved Story Storm hits coast"));
    // After the filing, the window's web display shows exactly the stored body.
    EXPECT_EQ(window->ctlWebStoryDisplay->HTML_get(), stored->Body_get());

    // The caller lists it: carts none, category by name or number.
    window->AddStoryToRecentList(saved);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->lvwRecentItems->topLevelItemCount() == 1; }, 10000));
    EXPECT_EQ(window->lvwRecentItems->topLevelItem(0)->text(2), QStringLiteral("Storm hits coast"));
    EXPECT_EQ(window->lvwRecentItems->topLevelItem(0)->text(3), QString());
}

TEST_P(ProcessStoryTest, SizeGateAndRefusedSaveGiveNoStory)
{
    // The minimum is set to the text's own length. Text of exactly that length is refused, and one
    // character more is filed, so the gate needs more than the minimum.
    const QString text = wireStory(QStringLiteral("Short"));
    window->Capture()->clsSourceConfig->TextConfiguration().MinimumStorySize =
        static_cast<qint32>(text.size());
    EXPECT_FALSE(process(text));
    EXPECT_FALSE(window->Capture()->bProcessing);
    EXPECT_TRUE(process(text + QLatin1Char('x')));

    // With the database closed the save is refused: the answer is null, and the processing flag is
    // still cleared.
    context.NewsDB->CloseDatabase();
    EXPECT_FALSE(process(text + QLatin1Char('y')));
    EXPECT_FALSE(window->Capture()->bProcessing);
}

TEST_P(ProcessStoryTest, RecordedCartWithAMatchingTitleIsLinked)
{
    window->Capture()->clsSourceConfig->AutoAssignAudioToStories = true;
    addCart(9001, QStringLiteral("Sport round-up"));
    addCart(9003, QStringLiteral("  AB123 storm voicer"));
    addCart(9005, QStringLiteral("Other"), QStringLiteral("ab123 second take"));
    addCart(9200, QStringLiteral("ab123 outside the range"));
    const NewsStoryPtr saved =
        process(wireStory(QStringLiteral("Storm")), QStringLiteral("/wire/in/ab123.txt"));
    ASSERT_TRUE(saved);
    const NewsStoryPtr stored = test::getStory(*context.NewsDB, saved->ID_get());
    ASSERT_EQ(stored->Carts_get().Count_get(), 1);
    EXPECT_EQ(stored->Carts_get().Item(1)->Number_get(), QStringLiteral("9003"));

    // A story with two carts lists both numbers in order.
    stored->Carts_get().Add(orvana::test::getCart(*context.PlaySysAudio, QStringLiteral("9005")), 1);
    window->AddStoryToRecentList(stored);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->lvwRecentItems->topLevelItemCount() == 1; }, 10000));
    EXPECT_EQ(window->lvwRecentItems->topLevelItem(0)->text(3), QStringLiteral("9003,9005"));
}

// The source's carts are read once per story, and only those the store still counts as carts: a cart
// whose number lies above the store's highest number is not linked.
TEST_P(ProcessStoryTest, ACartAboveTheStoresHighestNumberIsNotLinked)
{
    window->Capture()->clsSourceConfig->AutoAssignAudioToStories = true;
    addCart(9003, QStringLiteral("ab123 storm voicer"));
    // The store's highest number is set to 9002, one below the only cart, so that cart is no
    // longer counted.
    ASSERT_TRUE(orvana::test::setSetting(*context.PlaySysAudio, QLatin1String(CartStore::kHighestCartNumber),
                                         QStringLiteral("9002")));
    const NewsStoryPtr saved =
        process(wireStory(QStringLiteral("Storm")), QStringLiteral("/wire/in/ab123.txt"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(test::getStory(*context.NewsDB, saved->ID_get())->Carts_get().Count_get(), 0);
}

TEST_P(ProcessStoryTest, FailuresAfterTheSaveStillHandTheStoryBack)
{
    // Nobody logged on to the directory: the history entry has an empty login name.
    NewsStoryPtr saved = process(wireStory(QStringLiteral("No user")));
    ASSERT_TRUE(saved);
    auto history = rows(QStringLiteral("SELECT \"LoginName\" FROM \"StoryHistory\""));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0][0].toString(), QString());

    // The history cannot be written at all: the stored story still comes back, so the caller lists it and
    // marks its file instead of saving it again on the next pass.
    test::connectionOf(*context.NewsDB)->exec(QStringLiteral("DROP TABLE \"StoryHistory\""));
    saved = process(wireStory(QStringLiteral("History lost")));
    ASSERT_TRUE(saved);
    EXPECT_GT(saved->ID_get(), 0);
    EXPECT_TRUE(test::getStory(*context.NewsDB, saved->ID_get()));
    EXPECT_FALSE(window->Capture()->bProcessing);
}

TEST_P(ProcessStoryTest, CorruptedStoryIsSavedReportedAndReturned)
{
    // The display is set to green first, so the yellow state checked below can only come from this
    // story.
    window->SetDisplayStatus(frmSource::ledGreen, QStringLiteral("Running OK"));
    // The control character in the title is what marks the story as possibly corrupt. It is still
    // saved, reported once to the host with the source name, and logged with a "(corrupt?)"
    // prefix.
    const NewsStoryPtr saved = process(wireStory(QStringLiteral("Bad\x01title")));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->CorruptionReason_get().isEmpty());
    EXPECT_EQ(window->DisplayState(), frmSource::ledYellow);
    EXPECT_EQ(window->DisplayStatusText(),
              QStringLiteral("Potentially corrupted stories received (click to clear)"));
    ASSERT_EQ(host.corrupted.size(), 1);
    EXPECT_EQ(host.corrupted[0].first, QStringLiteral("Wire"));
    const auto events =
        rows(QStringLiteral("SELECT \"Text\" FROM \"EventLog\" WHERE \"Text\" LIKE 'Saved%'"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events[0][0].toString().startsWith(QStringLiteral("Saved (corrupt?) Story Bad")));
}

TEST_P(ProcessStoryTest, NestedCallKeepsTheOuterCallProcessing)
{
    // The inner call runs from the wait of the outer call's line unwrapping; once it has handed its story
    // over, the outer one still counts as processing.
    const auto inner = std::make_shared<std::optional<NewsStoryPtr>>();
    // Captured by reference; this is safe because the test waits for the inner answer before it
    // reads the flag.
    bool processingAfterInner = false;
    // A zero-delay timer fires only once the event loop runs, which happens inside the outer
    // call's wait.
    QTimer::singleShot(0, window.get(), [&, inner] {
        window->ProcessStory(nullptr, wireStory(QStringLiteral("Inner")), {}, {},
                             [inner](const NewsStoryPtr& filed) { *inner = filed; });
        processingAfterInner = window->Capture()->bProcessing;
    });
    // Three paragraphs give the outer story several forced line breaks to join.
    const NewsStoryPtr outer = process(wireStory(QStringLiteral("Outer"), 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inner->has_value(); }, 60000));
    EXPECT_TRUE(inner->value());
    EXPECT_TRUE(processingAfterInner);
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->Title_get(), QStringLiteral("Outer"));
    EXPECT_FALSE(window->Capture()->bProcessing);
}

TEST_P(ProcessStoryTest, WindowClosedDuringTheWaitEndsTheCallSafely)
{
    // The window is destroyed from the event loop while the call is waiting. The raw pointer is
    // taken first because `window` becomes null.
    QTimer::singleShot(0, [&] { window.reset(); });
    frmSource* raw = window.get();
    const auto answer = std::make_shared<std::optional<NewsStoryPtr>>();
    raw->ProcessStory(nullptr, wireStory(QStringLiteral("Gone")), {}, {},
                      [answer](const NewsStoryPtr& filed) { *answer = filed; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 60000));
    // The call still answers, with null, and nothing is dereferenced through the destroyed window.
    EXPECT_FALSE(answer->value());
    EXPECT_FALSE(window);
}

// The cart a story names is the cart store's answer: the stories handed in one after another are filed
// in that order, each with its cart, whether it names one, none or one the store does not hold.
TEST_P(ProcessStoryTest, StoriesAreFiledInTheOrderTheyCameWithTheCartsTheyName)
{
    addCart(9003, QStringLiteral("Storm voicer"));
    addCart(9004, QStringLiteral("Harbour voicer"));
    // A CART rule is added alongside the title rule, so a leading "CART: n" line names the story's
    // cart.
    cTextField& cartRule = window->Capture()->clsSourceConfig->TextConfiguration().CartNo;
    cartRule.RawPrefix(QStringLiteral("CART: "));
    cartRule.RawSuffix(QStringLiteral("{0A}"));
    struct Case
    {
        QString title;
        QString cartLine; // "" for a story that names no cart
        QString linked;   // the cart the filed story holds, "" for none
    };
    // The cases cover a known cart, no cart line, a number the store does not hold, and a second
    // known cart.
    const QList<Case> cases = {
        {QStringLiteral("Storm"), QStringLiteral("CART: 9003\n"), QStringLiteral("9003")},
        {QStringLiteral("Quiet"), QString(), QString()},
        {QStringLiteral("Unknown cart"), QStringLiteral("CART: 9100\n"), QString()},
        {QStringLiteral("Harbour"), QStringLiteral("CART: 9004\n"), QStringLiteral("9004")},
    };
    QList<std::shared_ptr<std::optional<NewsStoryPtr>>> answers;
    for (const Case& c : cases) {
        auto answer = std::make_shared<std::optional<NewsStoryPtr>>();
        window->ProcessStory(nullptr, c.cartLine + wireStory(c.title), {}, {},
                             [answer](const NewsStoryPtr& filed) { *answer = filed; });
        // Every answer must still be empty right after its call, so the four stories are in flight
        // together.
        EXPECT_FALSE(answer->has_value()) << c.title.toStdString(); // the store answers after the call
        answers.append(answer);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a->has_value(); });
        },
        60000));
    test::settleFiling(*context.NewsDB);
    // IDs strictly rising in case order show the stories were filed in the order they were handed
    // in.
    qint32 previous = 0;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].title.toStdString());
        const NewsStoryPtr saved = answers[i]->value();
        ASSERT_TRUE(saved);
        EXPECT_GT(saved->ID_get(), previous);
        previous = saved->ID_get();
        const NewsStoryPtr stored = test::getStory(*context.NewsDB, saved->ID_get());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->Title_get(), cases[i].title);
        // An empty `linked` covers both a story that names no cart and one whose cart the store
        // lacks.
        if (cases[i].linked.isEmpty()) {
            EXPECT_EQ(stored->Carts_get().Count_get(), 0);
        } else {
            ASSERT_EQ(stored->Carts_get().Count_get(), 1);
            EXPECT_EQ(stored->Carts_get().Item(1)->Number_get(), cases[i].linked);
        }
    }
    EXPECT_FALSE(window->Capture()->bProcessing);
}

// A window closed while the cart store has not answered yet files nothing; its story comes back Failed.
TEST_P(ProcessStoryTest, WindowClosedBeforeTheCartStoreAnswersFilesNothing)
{
    const auto answer = std::make_shared<std::optional<NewsStoryPtr>>();
    // The call returns before the cart store answers, so the window can be closed while the story
    // is pending.
    window->ProcessStory(nullptr, wireStory(QStringLiteral("Closed meanwhile")), {}, {},
                         [answer](const NewsStoryPtr& filed) { *answer = filed; });
    ASSERT_FALSE(answer->has_value());
    EXPECT_FALSE(window->Capture()->bProcessing); // a close or a stop does not wait for the store
    window.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 60000));
    // The pending story answers null, and a count of zero in Stories confirms nothing was filed
    // after the close.
    EXPECT_FALSE(answer->value());
    test::settleFiling(*context.NewsDB);
    const auto stories = rows(QStringLiteral("SELECT COUNT(*) FROM \"Stories\""));
    ASSERT_EQ(stories.size(), 1);
    EXPECT_EQ(stories[0][0].toInt(), 0);
}

TEST_P(ProcessStoryTest, DefaultCategoryBeyondSixteenBitsIsReportedOnceAndStoriesStillSave)
{
    // 70000 is beyond 65535, the largest 16-bit value. The story still saves, with category 0, a
    // status message and a yellow display.
    window->Capture()->clsSourceConfig->DefaultStoryCategory = 70000;
    const NewsStoryPtr first = process(wireStory(QStringLiteral("One")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Category_get(), 0);
    EXPECT_FALSE(window->StatusText().isEmpty());
    EXPECT_EQ(window->DisplayState(), frmSource::ledYellow);

    // The status is cleared before the second story, so an empty status afterwards shows the same
    // problem was not reported twice.
    window->SetStatusText({});
    EXPECT_TRUE(process(wireStory(QStringLiteral("Two")))); // the same problem does not stop the next story
    EXPECT_TRUE(window->StatusText().isEmpty());            // and is not reported again
}

ORVANA_FOR_EACH_ENGINE(ProcessStoryTest);
