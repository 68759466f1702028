// The real OrvanaNewsCap4 (offscreen, a fresh ORVANA_HOME, a network wire sending to it) on a PostgreSQL
// server of its own behind pg_commit_proxy.py, in each kind of stall of uitest/ServerStalls.h. Per stall:
// sigterm_ms, how long the program takes to end on a SIGTERM sent 3 s into the stall, beside its floor
// sigterm_floor_ms (1.5 s); window_ms, the window thread's longest stall from the stall's start to the
// SIGTERM, beside its floor window_floor_ms (1 s), and window_well_ms, the same over 3 s with the server
// well just before. The window thread is measured from outside the program: the benchmark sends the
// program's message window (the one the Twitter and RSS programs send to) WM_NULL back to back, each
// answered by the window thread's event loop; the longest round trip is the longest time that thread
// did not run its events (within a few milliseconds).
//
// BM_SlowServer: the same station on a server that is slow rather than stalled: the proxy delivers every
// reply of the server late by 500, 700, 1,200 or 3,000 ms while five wire stories come. window_ms, the
// window thread's longest stall while they are filed, beside window_floor_ms (200 ms); filed, how many of
// the six stories are stored (each exactly once, else once_each is 0), file_s, how long they took.
//
// BM_SlowStart, BM_SteadyFeed, BM_SigtermInABurst and BM_WindowClose: see below.
//
// BM_RoundTrips: the station on a link that adds 100 ms to every round trip, sent 20, 200 or 2,000
// stories back to back (a backlog). round_trips_per_story, the round trips the program made (all its
// connections, counted by the proxy) per story; backlog_s, the time until every story is stored; beside
// them floor_s, the same rows (a story, its key, its history entry, its event line) sent through libpq on
// the same link, 64 stories to a transaction, each transaction in one pipeline (one round trip) once the
// one before is answered; of_floor, floor_s over backlog_s (the program's pace over the floor's: 0.5 or
// more is within twice the floor's time); at_once_floor_s, every transaction in one pipeline at once.
#include "TestEnvironment.h"
#include "uitest/ServerStalls.h"

#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "net/windowmessages/WindowMessages.h"
#include "support/ProgramWindow.h"
#include "support/WireSender.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <utility>

using namespace shelltest::stalls;

namespace {

// Starts the station with its wire source and waits for its first story.
bool startStation(Station& s)
{
    return s.start(QString(), false) && s.startProgram() && s.send(QStringLiteral("Before")) &&
           shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() == 1; });
}

// The proxy's count of round trips so far; -1 when it did not answer.
qint64 roundTrips(Station& s)
{
    s.proxy.write("turns\n");
    const QString answer = s.proxy.readLine();
    return answer.startsWith(QLatin1String("turns ")) ? answer.mid(6).toLongLong() : -1;
}

// True when every title of `titles` is stored exactly once.
bool eachOnce(const QMap<QString, int>& stored, const QStringList& titles)
{
    return std::all_of(titles.cbegin(), titles.cend(),
                       [&](const QString& t) { return stored.value(t) == 1; });
}

// The longest answer of the program's message window to WM_NULL over `ms`; -1 when it never answered.
qint64 longestAnswerMs(int ms)
{
    const orvana::HWND window = orvana::FindWindow(kMessageWindowTitle);
    if (window == 0)
        return -1;
    QElapsedTimer span;
    span.start();
    qint64 longest = 0;
    while (span.elapsed() < ms) {
        const qint64 answer = windowAnswerMs(window, 30000);
        if (answer < 0)
            return -1;
        longest = std::max(longest, answer);
        QThread::msleep(2);
    }
    return longest;
}

void BM_Stall(benchmark::State& state)
{
    const Stall& stall = kinds()[static_cast<size_t>(state.range(0))];
    state.SetLabel(stall.name);
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        if (!s.start(stall.slowName ? QStringLiteral(ORVANA_SLOW_NAME_SHIM) : QString(), stall.audioFolder) ||
            !s.startProgram() || !s.send(QStringLiteral("Before the stall")) ||
            !shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() == 1; })) {
            state.SkipWithError("the station did not start");
            return;
        }
        const qint64 well = longestAnswerMs(kIntoTheStallMs);
        if (!stall.begin(s) || !s.send(QStringLiteral("During the stall"))) {
            state.SkipWithError("the stall did not begin");
            return;
        }
        const qint64 window = longestAnswerMs(kIntoTheStallMs);
        const qint64 ended = s.terminate();
        stall.end(s);
        state.SetIterationTime(static_cast<double>(ended) / 1000.0);
        state.counters["sigterm_ms"] = static_cast<double>(ended);
        state.counters["sigterm_floor_ms"] = 1500;
        state.counters["window_ms"] = static_cast<double>(window);
        state.counters["window_floor_ms"] = 1000;
        state.counters["window_well_ms"] = static_cast<double>(well);
    }
}
BENCHMARK(BM_Stall)
    ->DenseRange(0, static_cast<int>(kinds().size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_SlowServer(benchmark::State& state)
{
    const int lateMs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        if (!startStation(s)) {
            state.SkipWithError("the station did not start");
            return;
        }
        if (!s.tell("late " + QByteArray::number(lateMs), QStringLiteral("late"))) {
            state.SkipWithError("the proxy did not answer");
            return;
        }
        QStringList titles{QStringLiteral("Before")};
        for (int i = 1; i <= 5; ++i) {
            titles << QStringLiteral("Slow %1").arg(i);
            s.send(titles.last());
        }
        QElapsedTimer took;
        took.start();
        qint64 window = 0;
        QMap<QString, int> stored;
        while (took.elapsed() < 180000 && s.program.state() == QProcess::Running) {
            window = std::max(window, longestAnswerMs(1000));
            stored = s.stored();
            if (std::all_of(titles.cbegin(), titles.cend(),
                            [&](const QString& t) { return stored.contains(t); }))
                break;
        }
        const double fileSeconds = static_cast<double>(took.elapsed()) / 1000.0;
        const qint64 ended = s.terminate();
        state.SetIterationTime(fileSeconds);
        state.counters["window_ms"] = static_cast<double>(window);
        state.counters["window_floor_ms"] = 200;
        state.counters["filed"] = static_cast<double>(stored.size());
        state.counters["once_each"] = eachOnce(stored, titles) ? 1 : 0;
        state.counters["file_s"] = fileSeconds;
        state.counters["sigterm_ms"] = static_cast<double>(ended);
    }
}
BENCHMARK(BM_SlowServer)
    ->Arg(500)
    ->Arg(700)
    ->Arg(1200)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The same rows as a story's filing, `count` times, through libpq on the link of `s` in pipeline mode,
// 64 stories to a transaction (each ended by a sync point): with `eachInTurn`, each transaction is sent
// once the one before it is answered (one round trip a transaction), else all are sent at once (one
// round trip in all). The seconds it took, -1 when it failed.
double pipelinedFloor(Station& s, int count, bool eachInTurn)
{
    constexpr int kPerTransaction = 64;
    const auto direct = orvana::newsdb::ConnectionSetting::parse(s.server.setting());
    const QByteArray info = QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3 sslmode=disable")
                                .arg(s.proxy.port)
                                .arg(direct.user, kDatabase.toLower())
                                .toUtf8();
    PGconn* connection = PQconnectdb(info.constData());
    if (PQstatus(connection) != CONNECTION_OK) {
        PQfinish(connection);
        return -1;
    }
    const char* sql =
        "WITH s AS (INSERT INTO stories (title, body) VALUES ($1, $2) RETURNING reference), "
        "k AS (INSERT INTO capturedkeys (sourcereference, capturekey, storyreference) VALUES (1, $1, (SELECT "
        "reference FROM s))), h AS (INSERT INTO storyhistory (code, storyreference) VALUES (1, (SELECT "
        "reference FROM s))), e AS (INSERT INTO eventlog (text) VALUES ($1)) SELECT reference FROM s";
    int results = 0;
    bool ok = PQenterPipelineMode(connection) == 1;
    // Reads the answers up to the `syncs`th sync point from here.
    const auto answers = [&](int syncs) {
        while (ok && syncs > 0) {
            PGresult* result = PQgetResult(connection);
            if (!result)
                continue;
            const ExecStatusType status = PQresultStatus(result);
            PQclear(result);
            if (status == PGRES_PIPELINE_SYNC) {
                --syncs;
                continue;
            }
            ok = status == PGRES_TUPLES_OK;
            ++results;
        }
    };
    QElapsedTimer took;
    took.start();
    std::vector<QByteArray> titles;
    int unanswered = 0;
    for (int i = 0; ok && i < count; ++i) {
        titles.push_back((eachInTurn ? QByteArray("floor in turn ") : QByteArray("floor at once ")) +
                         QByteArray::number(i));
        const char* values[] = {titles.back().constData(), "The council met late into the evening."};
        ok = PQsendQueryParams(connection, sql, 2, nullptr, values, nullptr, nullptr, 0) == 1;
        if (ok && ((i + 1) % kPerTransaction == 0 || i + 1 == count)) {
            ok = PQpipelineSync(connection) == 1;
            ++unanswered;
            if (eachInTurn)
                answers(std::exchange(unanswered, 0));
        }
    }
    answers(unanswered);
    const double seconds = static_cast<double>(took.elapsed()) / 1000.0;
    PQfinish(connection);
    return ok && results == count ? seconds : -1;
}

void BM_RoundTrips(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        if (!startStation(s) || !s.tell("late 100", QStringLiteral("late"))) {
            state.SkipWithError("the station did not start");
            return;
        }
        const qint64 before = roundTrips(s);
        QStringList titles{QStringLiteral("Before")};
        QByteArray backlog;
        for (int i = 1; i <= count; ++i) {
            titles << QStringLiteral("Backlog %1").arg(i);
            backlog += shelltest::wireStory(titles.last());
        }
        s.line->write(backlog);
        s.line->waitForBytesWritten(10000);
        QElapsedTimer took;
        took.start();
        QMap<QString, int> stored;
        shelltest::waitWhileRunning(
            s.program,
            [&] {
                stored = s.stored();
                return stored.size() >= titles.size();
            },
            300000);
        const double seconds = static_cast<double>(took.elapsed()) / 1000.0;
        const qint64 after = roundTrips(s);
        s.terminate();
        const double floor = pipelinedFloor(s, count, true);
        const double atOnce = pipelinedFloor(s, count, false);
        state.SetIterationTime(seconds);
        state.counters["round_trips_per_story"] = static_cast<double>(after - before) / count;
        state.counters["backlog_s"] = seconds;
        state.counters["floor_s"] = floor;
        state.counters["of_floor"] = floor > 0 && seconds > 0 ? floor / seconds : 0;
        state.counters["at_once_floor_s"] = atOnce;
        state.counters["once_each"] = eachOnce(stored, titles) ? 1 : 0;
    }
}
BENCHMARK(BM_RoundTrips)
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// Six story folders and a second wire beside source 1's wire, every folder checked each second; an
// audio folder besides when asked for.
struct SteadyStation
{
    static constexpr int kFolders = 6;
    static constexpr int kSecondWire = kFolders + 2; // sources 2-7 are the folders
    static constexpr int kAudioSource = kSecondWire + 1;
    static constexpr int kAudioFirstCart = 9801;
    static constexpr int kAudioLastCart = 9899;

    // `audio`: source 9 an audio folder looked at every second (the folder of s.audio), its carts
    // kAudioFirstCart-kAudioLastCart.
    bool configure(Station& s, bool audio)
    {
        if (!wire2.listen(QHostAddress::LocalHost))
            return false;
        orvana::cSettings settings;
        settings.ReadSettings(kProfile);
        settings.NumberSources(static_cast<qint16>(audio ? kAudioSource : kSecondWire));
        settings.WriteSettings(kProfile);
        for (int n = 2; n < kSecondWire; ++n) {
            shelltest::configureSource(kProfile, n, 9000 + n * 100 + 1, 9000 + n * 100 + 99);
            orvana::cSourceConfiguration config;
            config.Name = QStringLiteral("Folder %1").arg(n);
            config.AutoAssignAudioToStories = false;
            auto& text = config.TextConfiguration();
            text.SourceType = orvana::tstStoryFolder;
            text.StoryPath = orvana::test::homeFolder() + QStringLiteral("/folder%1").arg(n);
            text.StoryCheckInterval = 1;
            text.MinimumStorySize = 40;
            text.Title.LineNumber = 1;
            text.Title.RawSuffix(QStringLiteral("{0D}{0A}"));
            text.Body.LineNumber = 2;
            folders << text.StoryPath;
            if (!QDir().mkpath(text.StoryPath) ||
                !config.SaveToIni(orvana::test::homeFolder() + QStringLiteral("/Source%1.ini").arg(n)))
                return false;
        }
        if (audio) {
            s.audio = orvana::test::homeFolder() + QStringLiteral("/audio-in");
            shelltest::configureSource(kProfile, kAudioSource, kAudioFirstCart, kAudioLastCart);
            orvana::cSourceConfiguration config;
            config.Name = QStringLiteral("Audio");
            config.TextConfiguration().SourceType = orvana::tstNone;
            config.AudioConfiguration().SourceType = orvana::astAudioFolder;
            config.AudioConfiguration().AudioPath = s.audio;
            config.AudioConfiguration().AudioCheckInterval = 1;
            if (!QDir().mkpath(s.audio) ||
                !config.SaveToIni(orvana::test::homeFolder() +
                                  QStringLiteral("/Source%1.ini").arg(kAudioSource)))
                return false;
        }
        // The second wire is the first one's configuration on a port of its own.
        shelltest::configureSource(kProfile, kSecondWire, 9901, 9999);
        orvana::cSourceConfiguration wire;
        if (!wire.LoadFromINI(orvana::test::homeFolder() + QStringLiteral("/Source1.ini")))
            return false;
        wire.Name = QStringLiteral("Second wire");
        return wire.SaveToIni(orvana::test::homeFolder() +
                              QStringLiteral("/Source%1.ini").arg(kSecondWire)) &&
               orvana::WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("CapturePort"),
                                                 QStringLiteral("127.0.0.1:%1").arg(wire2.serverPort()),
                                                 settings.SourceIniFile(static_cast<qint16>(kSecondWire)));
    }

    bool connectSecondWire(Station& s)
    {
        if (!shelltest::waitWhileRunning(s.program, [&] { return wire2.waitForNewConnection(50); }))
            return false;
        line2.reset(wire2.nextPendingConnection());
        return line2 != nullptr;
    }

    // A story file `name` under `title` into folder `folder` (0 for the first), written aside and moved
    // in whole.
    bool drop(int folder, const QString& title, const QString& name)
    {
        const QString aside = orvana::test::homeFolder() + QStringLiteral("/aside.txt");
        QFile file(aside);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(title.toUtf8() + "\r\nThe council met late into the evening to debate the harbour "
                                        "plan and agreed it.\r\n") < 0)
            return false;
        file.close();
        return QFile::rename(aside, folders[folder] + QLatin1Char('/') + name);
    }

    // Item `n` of the feed, under `title`: the wires and the folders take turns.
    bool feed(Station& s, int n, const QString& title)
    {
        const int slot = n % (kFolders + 2);
        if (slot == 0)
            return s.send(title);
        if (slot == 1) {
            line2->write(shelltest::wireStory(title));
            return line2->waitForBytesWritten(10000);
        }
        return drop(slot - 2, title, QStringLiteral("item%1.txt").arg(n));
    }

    // The carts of the audio folder's range that hold audio; -1 while the server cannot be reached.
    static int cartsFilled(const Station& s)
    {
        auto c = s.connect(QStringLiteral("cartaro"));
        return c ? c->scalar(QStringLiteral("SELECT COUNT(*) FROM \"Carts\" WHERE \"Number\" BETWEEN ? AND ? "
                                            "AND \"Length\" > 0"),
                             {kAudioFirstCart, kAudioLastCart})
                       .toInt()
                 : -1;
    }

    QTcpServer wire2;
    std::unique_ptr<QTcpSocket> line2;
    QStringList folders;
};

// BM_SlowStart: the steady station (six story folders, two wires) started on a server whose every reply
// is held 100, 300 or 700 ms, each folder holding three story files when the program starts; every
// source's cart range is as wide as a new source's (99 numbers). first_story_s, from the program's start
// to the first story row of the last folder to file one, beside its floor first_story_floor_s (30 s);
// folders_filed, how many folders had a story row by then (6, else the wait ended after five minutes);
// once_each, every file stored exactly once.
void BM_SlowStart(benchmark::State& state)
{
    const int lateMs = static_cast<int>(state.range(0));
    constexpr int kWaiting = 3;
    constexpr qint64 kGiveUpMs = 300000;
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        SteadyStation steady;
        QStringList titles;
        if (!s.start(QString(), false) || !steady.configure(s, false)) {
            state.SkipWithError("the station could not be made");
            return;
        }
        for (int f = 0; f < SteadyStation::kFolders; ++f) {
            for (int k = 0; k < kWaiting; ++k) {
                titles << QStringLiteral("Waiting %1 %2").arg(f).arg(k);
                if (!steady.drop(f, titles.last(), QStringLiteral("waiting%1.txt").arg(k))) {
                    state.SkipWithError("a story file could not be written");
                    return;
                }
            }
        }
        if (!s.tell("late " + QByteArray::number(lateMs), QStringLiteral("late"))) {
            state.SkipWithError("the proxy did not answer");
            return;
        }
        s.program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        if (!shelltest::startCaptureProgram(s.program, kProfile, s.environment)) {
            state.SkipWithError("the program did not start");
            return;
        }
        QList<qint64> firstRowMs(SteadyStation::kFolders, -1);
        QMap<QString, int> stored;
        shelltest::waitWhileRunning(
            s.program,
            [&] {
                stored = s.stored();
                for (int f = 0; f < SteadyStation::kFolders; ++f)
                    for (int k = 0; k < kWaiting && firstRowMs[f] < 0; ++k)
                        if (stored.contains(titles[f * kWaiting + k]))
                            firstRowMs[f] = clock.elapsed();
                return std::all_of(titles.cbegin(), titles.cend(),
                                   [&](const QString& t) { return stored.contains(t); });
            },
            kGiveUpMs);
        s.terminate();
        const auto filed =
            std::count_if(firstRowMs.cbegin(), firstRowMs.cend(), [](qint64 ms) { return ms >= 0; });
        const qint64 last =
            filed == SteadyStation::kFolders ? *std::max_element(firstRowMs.cbegin(), firstRowMs.cend()) : -1;
        state.SetIterationTime(static_cast<double>(last >= 0 ? last : kGiveUpMs) / 1000.0);
        state.counters["first_story_s"] = static_cast<double>(last) / 1000.0;
        state.counters["first_story_floor_s"] = 30;
        state.counters["folders_filed"] = static_cast<double>(filed);
        state.counters["once_each"] = eachOnce(stored, titles) ? 1 : 0;
    }
}
BENCHMARK(BM_SlowStart)
    ->ArgName("late_ms")
    ->Arg(100)
    ->Arg(300)
    ->Arg(700)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// BM_SteadyFeed: six story folders and two wires fed one story a second together, every reply of the
// server held 700 ms, for 6, 60 or 600 seconds; with wav_every_s 15, a two-second WAV is dropped into an
// audio folder source every 15 s besides (the first at the start), each imported into a cart.
// oldest_wait_s, the oldest a story waited to be stored (from its drop or its send), beside its floor
// oldest_floor_s (60 s); max_sessions, the most server sessions the program held at once, beside
// sessions_floor (3); window_ms, the window thread's longest stall over the run, beside window_floor_ms
// (200 ms); filed and once_each as above; wavs, the WAVs dropped, and carts, the carts of the audio
// folder's range filled (each WAV once: carts equals wavs).
void BM_SteadyFeed(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    const int wavEvery = static_cast<int>(state.range(1));
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        SteadyStation steady;
        if (!s.start(QString(), false) || !steady.configure(s, wavEvery > 0) || !s.startProgram() ||
            !steady.connectSecondWire(s) || !s.send(QStringLiteral("Before")) ||
            !shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() == 1; })) {
            state.SkipWithError("the station did not start");
            return;
        }
        if (!s.tell("late 700", QStringLiteral("late"))) {
            state.SkipWithError("the proxy did not answer");
            return;
        }
        QMap<QString, qint64> dropped; // title: when it was dropped or sent
        QMap<QString, int> stored;
        QElapsedTimer clock;
        clock.start();
        qint64 oldest = 0;
        qint64 window = 0;
        int sessions = 0;
        int wavs = 0;
        int carts = 0;
        auto look = [&] {
            stored = s.stored();
            for (auto it = dropped.cbegin(); it != dropped.cend(); ++it)
                if (!stored.contains(it.key()))
                    oldest = std::max(oldest, clock.elapsed() - it.value());
            sessions = std::max(sessions, static_cast<int>(s.programSessions().size()));
            if (wavs > 0)
                carts = SteadyStation::cartsFilled(s);
        };
        for (int n = 0; n < seconds && s.program.state() == QProcess::Running; ++n) {
            const QString title = QStringLiteral("Steady %1").arg(n);
            dropped.insert(title, clock.elapsed());
            if (!steady.feed(s, n, title) ||
                (wavEvery > 0 && n % wavEvery == 0 && !s.dropAudio(QStringLiteral("Steady%1").arg(n)))) {
                state.SkipWithError("an item could not be fed");
                return;
            }
            wavs += wavEvery > 0 && n % wavEvery == 0 ? 1 : 0;
            const qint64 left = (n + 1) * 1000LL - clock.elapsed() - 100;
            if (left > 0) {
                const qint64 answer = longestAnswerMs(static_cast<int>(left));
                window = answer < 0 || window < 0 ? -1 : std::max(window, answer); // -1: never answered
            }
            look();
        }
        shelltest::waitWhileRunning(
            s.program,
            [&] {
                look();
                return carts >= wavs && std::all_of(dropped.keyBegin(), dropped.keyEnd(),
                                                    [&](const QString& t) { return stored.contains(t); });
            },
            300000);
        const double took = static_cast<double>(clock.elapsed()) / 1000.0;
        s.terminate();
        QStringList titles = dropped.keys();
        titles << QStringLiteral("Before");
        state.SetIterationTime(took);
        state.counters["oldest_wait_s"] = static_cast<double>(oldest) / 1000.0;
        state.counters["oldest_floor_s"] = 60;
        state.counters["max_sessions"] = sessions;
        state.counters["sessions_floor"] = 3;
        state.counters["window_ms"] = static_cast<double>(window);
        state.counters["window_floor_ms"] = 200;
        state.counters["filed"] = static_cast<double>(stored.size() - 1);
        state.counters["fed"] = static_cast<double>(dropped.size());
        state.counters["once_each"] = eachOnce(stored, titles) ? 1 : 0;
        state.counters["wavs"] = wavs;
        state.counters["carts"] = carts;
    }
}
BENCHMARK(BM_SteadyFeed)
    ->ArgNames({"seconds", "wav_every_s"})
    ->ArgsProduct({{6, 60, 600}, {0, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// BM_SigtermInABurst: the station's wire (a sender of its own: support/WireSender.h) sends 200, 2,000 or
// 20,000 stories back to back, the server reached straight (0) or over a link adding 100 ms a round trip
// (100); SIGTERM comes 8 s after the first byte. stop_ms, how long the program took to end, beside its
// floor stop_floor_ms (2 s). The program is started again and runs until every story whose every write
// had returned at the stop is stored: written, filed_at_stop, lost (must be 0), duplicates (must be 0).
void BM_SigtermInABurst(benchmark::State& state)
{
    const qint64 stories = state.range(0);
    const int lateMs = static_cast<int>(state.range(1));
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        WireSender sender([](qint64 n) { return shelltest::wireStory(QStringLiteral("Burst %1").arg(n)); },
                          stories);
        if (!s.start(QString(), false) || sender.port == 0 ||
            !shelltest::configureWireSource(kProfile, sender.port) ||
            (lateMs > 0 && !s.tell("late " + QByteArray::number(lateMs), QStringLiteral("late"))) ||
            !shelltest::startCaptureProgram(s.program, kProfile, s.environment)) {
            state.SkipWithError("the station did not start");
            return;
        }
        const bool sending =
            shelltest::waitWhileRunning(s.program, [&] { return sender.firstSentMs.load() >= 0; });
        while (sending && QDateTime::currentMSecsSinceEpoch() - sender.firstSentMs.load() < 8000)
            QThread::msleep(20);
        const qint64 written = sender.sentStories.load();
        const qint64 stop = s.terminate();
        const int filedAtStop = static_cast<int>(s.stored().size());

        // Started again: what was written is filed from the journal.
        QProcess again;
        again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!shelltest::startCaptureProgram(again, kProfile, s.environment)) {
            state.SkipWithError("the program did not start again");
            return;
        }
        QMap<QString, int> stored;
        const auto keptAll = [&] {
            stored = s.stored();
            for (qint64 n = 0; n < written; ++n)
                if (!stored.contains(QStringLiteral("Burst %1").arg(n)))
                    return false;
            return true;
        };
        int lastCount = -1;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        while (!keptAll() && sinceProgress.elapsed() < 60000 && again.state() == QProcess::Running) {
            if (stored.size() > lastCount) {
                lastCount = static_cast<int>(stored.size());
                sinceProgress.restart();
            }
            QThread::msleep(500);
        }
        again.terminate();
        if (!again.waitForFinished(30000))
            again.kill();
        qint64 lost = 0;
        qint64 duplicates = 0;
        for (qint64 n = 0; n < written; ++n)
            lost += stored.contains(QStringLiteral("Burst %1").arg(n)) ? 0 : 1;
        for (const int count : std::as_const(stored))
            duplicates += count > 1 ? count - 1 : 0;
        state.SetIterationTime(static_cast<double>(std::max<qint64>(stop, 0)) / 1000.0);
        state.counters["stop_ms"] = static_cast<double>(stop);
        state.counters["stop_floor_ms"] = 2000;
        state.counters["written"] = static_cast<double>(written);
        state.counters["filed_at_stop"] = filedAtStop;
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["duplicates"] = static_cast<double>(duplicates);
    }
}
BENCHMARK(BM_SigtermInABurst)
    ->ArgNames({"stories", "late_ms"})
    ->ArgsProduct({{200, 2000, 20000}, {0, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// BM_WindowClose: the capture program in this process (its main window under the offscreen platform) on
// the station's server, which passes nothing once the wire's first story is filed; the wire then sends 1,
// 10 or 100 stories. A person's close of the main window comes 300 ms into the filing's wait for the
// silent server: close_ms, the time until the program has unloaded, beside its floor close_floor_ms
// (5 s). The server then passes again and the real program is started: every story is filed once (lost
// and duplicates must be 0).
void BM_WindowClose(benchmark::State& state)
{
    const int stories = static_cast<int>(state.range(0));
    // Runs the events until `done` or `ms` passed.
    const auto until = [](const std::function<bool()>& done, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return done();
    };
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        QStringList sent{QStringLiteral("Before the stall")};
        if (!s.start(QString(), false)) {
            state.SkipWithError("the station did not start");
            return;
        }
        qint64 closedMs = -1;
        {
            shelltest::Program p(QStringLiteral("/Profile=Demo /DEBUG /DisableTwitterRSS"));
            if (!shelltest::load(p)) {
                state.SkipWithError("the program did not load");
                return;
            }
            p.main->timerStartup_Timer();
            if (!until([&] { return s.wire.hasPendingConnections(); }, 30000)) {
                state.SkipWithError("the wire was not connected");
                return;
            }
            s.line.reset(s.wire.nextPendingConnection());
            if (!s.send(sent.first()) || !until([&] { return s.stored().size() == 1; }, 30000) ||
                !s.tell("stall", QStringLiteral("stalled"))) {
                state.SkipWithError("the first story was not filed");
                return;
            }
            // The close comes once a filing has waited 300 ms on the silent server, as a person's click.
            QElapsedTimer sinceClose;
            QTimer closer;
            closeOnceAFilingWaits(closer, p, sinceClose);
            QByteArray burst;
            for (int i = 1; i <= stories; ++i) {
                sent << QStringLiteral("During the stall %1").arg(i);
                burst += shelltest::wireStory(sent.last());
            }
            s.line->write(burst);
            if (!s.line->waitForBytesWritten(10000) || !until([&] { return sinceClose.isValid(); }, 30000) ||
                !until([&] { return p.main->IsUnloaded(); }, 60000)) {
                state.SkipWithError("the window did not close");
                return;
            }
            closedMs = sinceClose.elapsed();
        }

        if (!s.tell("flow", QStringLiteral("flowing")) || !s.startProgram()) {
            state.SkipWithError("the program did not start again");
            return;
        }
        shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() >= sent.size(); });
        QThread::msleep(500); // a story filed twice would show now
        const QMap<QString, int> stored = s.stored();
        s.terminate();
        qint64 lost = 0;
        qint64 duplicates = 0;
        for (const QString& title : std::as_const(sent))
            lost += stored.contains(title) ? 0 : 1;
        for (const int count : std::as_const(stored))
            duplicates += count > 1 ? count - 1 : 0;
        state.SetIterationTime(static_cast<double>(closedMs) / 1000.0);
        state.counters["close_ms"] = static_cast<double>(closedMs);
        state.counters["close_floor_ms"] = 5000;
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["duplicates"] = static_cast<double>(duplicates);
    }
}
BENCHMARK(BM_WindowClose)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The main window of BM_WindowClose needs the widgets' application object.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    orvana::test::beginRun();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orvana::test::endRun();
    return 0;
}
