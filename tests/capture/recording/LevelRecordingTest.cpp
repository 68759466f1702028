#include "RecordingStation.h"
#include "newsdbtest/WaitedCarts.h"

#include <gtest/gtest.h>

using namespace recordingtest;
using orvana::IRecorder;

namespace {

// Level events every 100 ms: `ms` of the left level (and the right).
struct Segment
{
    qint16 left;
    int ms;
    qint16 right = 0;
};

// When, in ms from the first event, the recorder was told to record and its file was closed.
struct Timeline
{
    QList<int> starts;
    QList<int> ends;
};

Timeline play(Station& s, FakeRecorder& r, const QList<Segment>& segments)
{
    Timeline seen;
    int t = 0;
    for (const Segment& segment : segments) {
        for (int i = 0; i < segment.ms / 100; ++i) {
            t += 100;
            s.clock.advance(100);
            const int records = r.records;
            const int closes = r.closes;
            r.level(segment.left, segment.right);
            if (r.records > records)
                seen.starts << t;
            if (r.closes > closes)
                seen.ends << t;
        }
    }
    return seen;
}

struct Armed
{
    Station s;
    std::shared_ptr<FakeRecorder> r = std::make_shared<FakeRecorder>();
    std::shared_ptr<LevelRecording> rec;

    explicit Armed(const std::function<void(orvana::cSourceConfiguration&)>& setup = {})
    {
        EXPECT_TRUE(s.open && s.storeOpen);
        s.start(setup);
        rec = s.record(r);
        rec->Audio_BeginLevelListen();
        s.settle();
        EXPECT_EQ(r->state, IRecorder::rsListening);
    }
};

} // namespace

TEST(LevelRecording, StartRuleOnTheLeftLevel)
{
    const struct
    {
        const char* name;
        QList<Segment> levels;
        QList<int> starts;
    } cases[] = {
        {"a level equal to the threshold is quiet while waiting", {{50, 10000}}, {}},
        {"the right level never triggers", {{0, 10000, 100}}, {}},
        {"five seconds above the threshold start at the first event five seconds after the first loud one",
         {{80, 6000}},
         {5100}},
        {"a quiet gap shorter than half the start duration counts toward it",
         {{80, 2000}, {10, 2400}, {80, 3000}},
         {5100}},
        {"a quiet gap of half the start duration drops the pending start",
         {{80, 2000}, {10, 2500}, {80, 6000}},
         {9600}},
    };
    for (const auto& c : cases) {
        Armed a;
        EXPECT_EQ(play(a.s, *a.r, c.levels).starts, c.starts) << c.name;
    }
}

TEST(LevelRecording, StopRuleWhileRecording)
{
    const struct
    {
        const char* name;
        QList<Segment> levels;
        QList<int> ends;
    } cases[] = {
        {"a level equal to the threshold is sound while recording", {{50, 30000}}, {}},
        {"ten seconds of quiet end the recording at that event", {{10, 12000}}, {10100}},
        {"less than a second of sound keeps the first countdown",
         {{10, 3000}, {80, 900}, {10, 8000}},
         {10100}},
        {"a second of sound cancels the pending stop", {{10, 3000}, {80, 1000}, {10, 11000}}, {14100}},
    };
    for (const auto& c : cases) {
        Armed a;
        a.rec->cmdRecord_Click(); // listening: records at once
        ASSERT_EQ(a.r->state, IRecorder::rsRecording) << c.name;
        const Timeline seen = play(a.s, *a.r, c.levels);
        a.s.settle();
        EXPECT_EQ(seen.ends, c.ends) << c.name;
        EXPECT_EQ(a.s.panel.timerEnabled, !c.ends.isEmpty())
            << c.name; // the next cart is armed a second later
    }
}

TEST(LevelRecording, CountdownsShowAfterMoreThanASecond)
{
    Armed a;
    play(a.s, *a.r, {{80, 1100}});
    EXPECT_FALSE(a.s.shown.statuses.contains(QStringLiteral("Waiting to start..00:04")));
    play(a.s, *a.r, {{80, 100}});
    EXPECT_EQ(a.s.shown.status(), QStringLiteral("Waiting to start..00:04"));
    play(a.s, *a.r, {{80, 3900}});
    EXPECT_EQ(a.s.shown.status(), QStringLiteral("Recording into cart 9002..."));

    a.s.shown.statuses.clear();
    play(a.s, *a.r, {{10, 1100}});
    EXPECT_TRUE(a.s.shown.statuses.isEmpty());
    play(a.s, *a.r, {{10, 100}});
    EXPECT_EQ(a.s.shown.status(), QStringLiteral("No audio - waiting to finish..00:09"));
    // The same text is not put again.
    const qsizetype shown = a.s.shown.statuses.size();
    play(a.s, *a.r, {{10, 100}});
    EXPECT_EQ(a.s.shown.statuses.size(), shown);
}

TEST(LevelRecording, LengthLimitEndsAndTheNextCartStartsAtOnceWhileLoud)
{
    Armed a([](orvana::cSourceConfiguration& config) { config.AudioConfiguration().MaxRecordingLength = 3; });
    EXPECT_EQ(play(a.s, *a.r, {{80, 6000}}).starts, QList<int>{5100});

    const struct
    {
        float position;
        const char* duration;
        int closes;
    } steps[] = {{2.5f, "00:02", 0}, {3.0f, "00:03", 0}, {3.5f, "00:03", 1}};
    for (const auto& step : steps) {
        a.r->position = step.position;
        a.r->positionChanged();
        EXPECT_EQ(a.s.panel.duration, QLatin1String(step.duration));
        EXPECT_EQ(a.r->closes, step.closes) << step.position;
    }
    a.s.settle();
    ASSERT_TRUE(a.s.cart(9002));
    EXPECT_FLOAT_EQ(a.s.cart(9002)->Length_get(), 3.5f);

    // Armed on the next cart a second later; the input is still loud, so the first loud event starts.
    a.s.armWhenDue();
    EXPECT_EQ(a.s.source->RecordCartNumber, 9003);
    EXPECT_EQ(play(a.s, *a.r, {{80, 100}}).starts, QList<int>{100});

    // Without a cart the duration shows as unknown.
    a.s.source->RecordCartNumber = 0;
    a.r->positionChanged();
    EXPECT_EQ(a.s.panel.duration, QStringLiteral("--:--"));
}

TEST(LevelRecording, CartsWrittenFromPlaceholderToFinishedRecording)
{
    Armed a;
    // Armed: a yellow placeholder in the next cart, the record button ready, the trigger line placed.
    orvana::CartPtr placeholder = a.s.cart(9002);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->Title_get(), QStringLiteral("The next cut from"));
    EXPECT_EQ(placeholder->Line2_get(), QStringLiteral("Studio Line"));
    EXPECT_EQ(placeholder->Line3_get(), QStringLiteral("will be stored here"));
    EXPECT_EQ(placeholder->BackColour_get(), 65535);
    EXPECT_EQ(placeholder->Length_get(), 0.0f);
    EXPECT_EQ(a.s.panel.picture, QStringLiteral("enrecord"));
    EXPECT_TRUE(a.s.panel.recordEnabled);
    EXPECT_EQ(a.s.panel.triggerLine, 50);

    // Recording: red, white text, kind 18, the source's audio category, titled with the start time.
    a.s.clock.set(QDateTime(QDate(2026, 12, 13), QTime(9, 5, 7)));
    a.rec->cmdRecord_Click();
    orvana::CartPtr recording = a.s.cart(9002);
    ASSERT_TRUE(recording);
    EXPECT_TRUE(recording->Title_get().startsWith(QStringLiteral("09:05:07 ")));
    EXPECT_EQ(recording->Line2_get(), QStringLiteral("Recording by Orvana News Capture"));
    EXPECT_EQ(recording->Line3_get(), QString());
    EXPECT_EQ(recording->BackColour_get(), 255);
    EXPECT_EQ(recording->ForeColour_get(), 16777215);
    EXPECT_EQ(recording->Kind_get(), 18);
    EXPECT_EQ(recording->Category_get(), 7);
    EXPECT_EQ(a.s.panel.picture, QStringLiteral("enstop"));

    // Finished: the length and its cues, titled with the end time; the range notes it.
    a.s.clock.set(QDateTime(QDate(2026, 12, 13), QTime(9, 6, 12)));
    a.r->position = 65.0f;
    a.rec->cmdRecord_Click();
    a.s.settle();
    orvana::CartPtr finished = a.s.cart(9002);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->Title_get().startsWith(QStringLiteral("09:06:12 ")));
    EXPECT_EQ(finished->Line2_get(), QStringLiteral("Recorded by Orvana News Capture"));
    EXPECT_FLOAT_EQ(finished->Length_get(), 65.0f);
    EXPECT_FLOAT_EQ(finished->EndCue_get(), 65.0f);
    EXPECT_FLOAT_EQ(finished->SegueCue_get(), 65.0f);
    EXPECT_EQ(finished->StartCue_get() + finished->IntroCue_get() + finished->FadeCue_get(), 0.0f);
    EXPECT_EQ(finished->BackColour_get(), 0xFFFFFF);
    EXPECT_EQ(finished->Kind_get(), 18);
    // The cart store names the cart's audio file, as it does for an imported cart.
    const QString audioFile =
        orvana::test::connectionOf(*a.s.context.PlaySysAudio)
            ->scalar(QStringLiteral("SELECT \"AudioFile\" FROM \"Carts\" WHERE \"Number\" = ?"), {9002})
            .toString();
    EXPECT_FALSE(audioFile.isEmpty());
    EXPECT_EQ(orvana::test::cartFileName(*a.s.context.PlaySysAudio, QStringLiteral("9002"))
                  .section(QLatin1Char('/'), -1),
              audioFile);
    EXPECT_TRUE(
        QFileInfo::exists(orvana::test::cartFileName(*a.s.context.PlaySysAudio, QStringLiteral("9002"))));
    EXPECT_EQ(a.s.source->RecordCartNumber, 0);
    EXPECT_EQ(a.s.lastCaptured(), QStringLiteral("9002"));
    ASSERT_TRUE(a.s.cart(9000));
    EXPECT_EQ(a.s.cart(9000)->Line2_get(), QStringLiteral("9002"));
    EXPECT_EQ(a.s.shown.rows, (QStringList{QStringLiteral("Started Recording 9002"),
                                           QStringLiteral("Finished Recording 9002")}));
    EXPECT_EQ(a.s.shown.statuses.mid(a.s.shown.statuses.size() - 4),
              (QStringList{QStringLiteral("Pausing..."), QStringLiteral("File Closed..."),
                           QStringLiteral("Updating Cart..."), QString()}));
    EXPECT_EQ(a.s.panel.picture, QStringLiteral("enrecord"));
    EXPECT_FALSE(a.s.panel.recordEnabled);
    EXPECT_TRUE(a.s.panel.timerEnabled);

    // The next arming takes the next cart.
    a.s.armWhenDue();
    EXPECT_EQ(a.s.source->RecordCartNumber, 9003);
    EXPECT_EQ(a.s.cart(9003)->Title_get(), QStringLiteral("The next cut from"));
}

TEST(LevelRecording, TitleTakesTheCartTitleModifier)
{
    Armed a([](orvana::cSourceConfiguration& config) {
        config.AudioConfiguration().ModCartTitle.RawPrefix(QStringLiteral("LINE "));
    });
    a.s.clock.set(QDateTime(QDate(2026, 12, 13), QTime(23, 59, 58)));
    a.rec->cmdRecord_Click();
    a.r->position = 1.0f;
    a.rec->cmdRecord_Click();
    a.s.settle();
    ASSERT_TRUE(a.s.cart(9002));
    // A story whose key is the prefix and the end time to the minute finds it.
    EXPECT_TRUE(a.s.cart(9002)->Title_get().toLower().startsWith(QStringLiteral("line 23:59")));
}

TEST(LevelRecording, EmptyRecordingAndFailingListenLeaveNoCart)
{
    Armed a;
    a.rec->cmdRecord_Click();
    a.rec->cmdRecord_Click(); // nothing recorded
    EXPECT_FALSE(a.s.cart(9002));
    EXPECT_EQ(a.s.lastCaptured(), QString());
    EXPECT_FALSE(a.s.cart(9000));
    a.s.armWhenDue();
    EXPECT_EQ(a.s.source->RecordCartNumber, 9002); // the same cart again

    // The recorder refuses to arm: no placeholder, the button off, tried again every second.
    a.rec->Audio_EndRecording(false);
    a.r->refuseListen = true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        a.s.panel.timerEnabled = false;
        a.rec->Audio_BeginLevelListen();
        a.s.settle();
        EXPECT_EQ(a.s.source->RecordCartNumber, 9002);
        EXPECT_FALSE(a.s.cart(9002));
        EXPECT_FALSE(a.s.panel.recordEnabled);
        EXPECT_TRUE(a.s.panel.timerEnabled);
    }
    a.r->refuseListen = false;
    a.s.armWhenDue();
    EXPECT_EQ(a.r->state, IRecorder::rsListening);
    EXPECT_TRUE(a.s.cart(9002));

    // A Record that fails writes nothing.
    a.r->refuseRecord = true;
    a.rec->cmdRecord_Click();
    EXPECT_FALSE(a.rec->bRecording);
    EXPECT_EQ(a.s.cart(9002)->Title_get(), QStringLiteral("The next cut from"));
}

TEST(LevelRecording, NoCartToRecordIntoStallsTheSource)
{
    Armed a;
    a.rec->Audio_EndRecording(false);
    a.s.placeCarts(9001, 9020, -1.0f); // every cart protected
    a.s.panel.timerEnabled = false;
    a.rec->Audio_BeginLevelListen();
    a.s.settle();
    EXPECT_EQ(a.s.source->RecordCartNumber, 0);
    EXPECT_EQ(a.r->state, IRecorder::rsIdle);
    EXPECT_FALSE(a.s.panel.timerEnabled);
    // The button then finds no valid cart.
    a.rec->cmdRecord_Click();
    EXPECT_FALSE(a.rec->bRecording);
}

TEST(LevelRecording, DeviceThatKeepsStoppingClearsCartsAheadOnce)
{
    Station s;
    ASSERT_TRUE(s.open && s.storeOpen);
    s.start();
    s.placeCarts(9003, 9012);
    auto r = std::make_shared<FakeRecorder>();
    auto rec = s.record(r);
    rec->Audio_BeginLevelListen();
    s.settle();
    EXPECT_EQ(s.source->RecordCartNumber, 9002);
    EXPECT_EQ(s.cartsIn(9003, 9012), (QList<qint32>{9006, 9007, 9008, 9009, 9010, 9011, 9012}));

    // Meanwhile a cart ahead is filled again (by hand, or by another source); re-arming the same cart
    // after the device stopped, about once a second, leaves it alone.
    s.placeCarts(9004, 9004);
    for (int cycle = 0; cycle < 5; ++cycle) {
        r->stopped(); // the device stops while only listening
        EXPECT_FALSE(s.cart(9002));
        s.armWhenDue();
        EXPECT_EQ(s.source->RecordCartNumber, 9002);
    }
    EXPECT_EQ(s.cartsIn(9003, 9012), (QList<qint32>{9004, 9006, 9007, 9008, 9009, 9010, 9011, 9012}));

    // A filed recording moves on: the next cart clears ahead again.
    rec->cmdRecord_Click();
    r->position = 2.0f;
    rec->cmdRecord_Click();
    s.settle();
    s.armWhenDue();
    EXPECT_EQ(s.source->RecordCartNumber, 9003);
    EXPECT_FALSE(s.cartsIn(9003, 9012).contains(9004));
}

TEST(LevelRecording, RecordingThatCannotBeCopiedIntoItsCartLeavesNoCart)
{
    Armed a;
    const QString take = orvana::test::homeFolder() + QStringLiteral("/Takes/take.wav");
    QDir().mkpath(QFileInfo(take).absolutePath());
    a.rec->Audio_EndRecording(false);
    a.r->writeElsewhere = take;
    a.rec->Audio_BeginLevelListen();
    a.s.settle();
    ASSERT_EQ(a.r->state, IRecorder::rsListening);

    // The cart's file cannot be written (a folder stands in its place).
    QDir().mkpath(a.s.cartFile(9002));
    a.rec->cmdRecord_Click();
    a.r->position = 4.0f;
    a.rec->cmdRecord_Click();
    a.s.settle();
    EXPECT_FALSE(a.s.cart(9002));
    EXPECT_TRUE(QFileInfo(take).size() > 0); // the recording is kept where it is
    EXPECT_EQ(a.s.lastCaptured(), QString());

    // With the way clear the recording is copied and the cart claims it.
    QDir(a.s.cartFile(9002)).removeRecursively();
    a.rec->Audio_BeginLevelListen();
    a.s.settle();
    a.rec->cmdRecord_Click();
    a.r->position = 4.0f;
    a.rec->cmdRecord_Click();
    a.s.settle();
    ASSERT_TRUE(a.s.cart(9002));
    EXPECT_FLOAT_EQ(a.s.cart(9002)->Length_get(), 4.0f);
    EXPECT_EQ(orvana::test::readFile(a.s.cartFile(9002)), orvana::test::readFile(take));
    EXPECT_EQ(a.s.lastCaptured(), QStringLiteral("9002"));
}

TEST(LevelRecording, EndingRunsOnceWhileItsWindowEventsRun)
{
    Armed a;
    a.r->stateAfterClose = IRecorder::rsListening; // still reports listening once its file is closed
    a.rec->cmdRecord_Click();
    a.r->position = 3.0f;
    int refused = 0;
    a.s.panel.onDoEvents = [&] {
        a.s.panel.onDoEvents = nullptr;
        refused += a.rec->Audio_EndRecording(true) ? 0 : 1;
        a.r->stopped();
        a.rec->cmdRecord_Click();
        a.rec->Audio_BeginLevelListen(); // the listen timer: waits for the end
        a.r->level(0);
    };
    EXPECT_TRUE(a.rec->Audio_EndRecording(true));
    EXPECT_EQ(refused, 1);

    // While the store stores the cart, a further end is refused and an arming waits for the end.
    ASSERT_TRUE(a.rec->Ending());
    EXPECT_FALSE(a.rec->Audio_EndRecording(true));
    a.s.panel.timerEnabled = false;
    a.rec->Audio_BeginLevelListen();
    EXPECT_TRUE(a.s.panel.timerEnabled);
    EXPECT_EQ(a.s.source->RecordCartNumber, 9002);
    a.s.settle();
    EXPECT_EQ(a.r->closes, 1);
    EXPECT_EQ(a.r->records, 1);
    EXPECT_EQ(a.s.shown.rows.count(QStringLiteral("Finished Recording 9002")), 1);
    EXPECT_FLOAT_EQ(a.s.cart(9002)->Length_get(), 3.0f);
    EXPECT_EQ(a.s.lastCaptured(), QStringLiteral("9002"));
    EXPECT_FALSE(a.rec->Ending());
}

TEST(LevelRecording, EndGoesOnWhenItsOwnerGoesWhileTheStoreAnswers)
{
    // The window lets go of the recording (it closes), or the source closes with it, right after the end
    // was handed to the store: the finished cart is still stored and noted, and nothing is armed.
    const struct
    {
        const char* name;
        bool closeSource;
    } cases[] = {{"the owner lets go", false}, {"the source closes", true}};
    for (const auto& c : cases) {
        Armed a; // the cases share the station's folders: each records into the next cart
        const qint32 cart = a.s.source->RecordCartNumber;
        const QString number = QString::number(cart);
        a.rec->cmdRecord_Click();
        a.r->position = 2.0f;
        ASSERT_TRUE(a.rec->Audio_EndRecording(false)) << c.name;
        const std::weak_ptr<LevelRecording> ending = a.rec;
        a.s.recording.reset();
        a.rec.reset();
        if (c.closeSource)
            a.s.source->Close();
        ASSERT_FALSE(ending.expired()) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return ending.expired(); }, 10000)) << c.name;
        ASSERT_TRUE(a.s.cart(cart)) << c.name;
        EXPECT_EQ(a.s.cart(cart)->Line2_get(), QStringLiteral("Recorded by Orvana News Capture")) << c.name;
        EXPECT_FLOAT_EQ(a.s.cart(cart)->Length_get(), 2.0f) << c.name;
        EXPECT_EQ(a.s.lastCaptured(), number) << c.name;
        EXPECT_EQ(a.s.cart(9000)->Line2_get(), number) << c.name;
        EXPECT_EQ(a.r->listens, 1) << c.name;
    }
}

TEST(LevelRecording, ArmingCalledOffWhileTheStoreAnswersLeavesNoPlaceholder)
{
    // Each stop comes while the range chooses the cart, before the store answered.
    const struct
    {
        const char* name;
        std::function<void(Station&)> stop;
    } cases[] = {
        {"the recording is ended", [](Station& s) { EXPECT_TRUE(s.recording->Audio_EndRecording(false)); }},
        {"the source closes", [](Station& s) { s.source->Close(); }},
    };
    for (const auto& c : cases) {
        Station s;
        ASSERT_TRUE(s.open && s.storeOpen);
        s.start();
        auto r = std::make_shared<FakeRecorder>();
        s.record(r)->Audio_BeginLevelListen();
        ASSERT_TRUE(s.recording->Arming()) << c.name;
        c.stop(s);
        s.settle();
        EXPECT_EQ(r->listens, 0) << c.name;
        EXPECT_EQ(r->state, IRecorder::rsIdle) << c.name;
        EXPECT_TRUE(s.cartsIn(9001, 9020).isEmpty()) << c.name;
    }

    // Called off by an end that asks for listening: the next tick arms once the arming stopped.
    Station s;
    ASSERT_TRUE(s.open && s.storeOpen);
    s.start();
    auto r = std::make_shared<FakeRecorder>();
    s.record(r)->Audio_BeginLevelListen();
    EXPECT_TRUE(s.recording->Audio_EndRecording(true));
    s.recording->Audio_BeginLevelListen(); // a tick while the arming still waits
    EXPECT_TRUE(s.panel.timerEnabled);
    s.settle();
    EXPECT_EQ(r->listens, 0);
    EXPECT_FALSE(s.cart(9002));
    s.armWhenDue();
    EXPECT_EQ(r->state, IRecorder::rsListening);
    EXPECT_EQ(r->listens, 1);
    ASSERT_TRUE(s.cart(9002));
    EXPECT_EQ(s.cart(9002)->Title_get(), QStringLiteral("The next cut from"));
}
