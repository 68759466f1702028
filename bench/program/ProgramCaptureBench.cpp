// The real capture program from story files to rows: OrvanaNewsCap4 is started offscreen on a fresh
// ORVANA_HOME whose demo profile (orvana_demo_setup) has source 1 watching a folder of 2,000 story files
// of about 5 KB, and the News Database is watched until the last story is a row. The source runs with
// the default configuration of a new source (audio assigned to stories automatically, the usual linked
// audio extensions); the benchmark refuses to run otherwise. Its second run, "auto_assign:0", turns
// only that automatic assignment off, to show what the option costs.
//
// stories_per_second is the filing pace, from the first row to the last one (by the rows' own save
// times); start_to_last_row_s is the whole time from the program's start, which holds the fixed waits
// of the start-up, the first story tick and the second a new file must stay unchanged. Beside it, in
// the same run: floor_per_second, the same 2,000 files read and filed as rows (story, key, history
// entry, event line) through the SQLite library itself, one commit per story (support/RawStoryStore.h);
// of_floor is the first over the second.
//
// BM_BigNewsMLFile files one NewsML-G2 message of 5 KB items of 0.3, 3 and 30 MB (under the 32 MiB bound of
// a story file) from a source that reads NewsML: peak_mb is the program's peak resident memory
// (VmHWM) and of_size its growth over the file's size; window_ms is the window thread's longest stall
// from the file's arrival until its story is a row and shown, measured from outside by sending the
// program's message window WM_NULL back to back (each answered by the window thread's events). Beside
// them, in the same run: floor_mb, the program's resident memory once started, and window_floor_ms,
// the longest stall while a 5 KB story of the same kind is filed.
//
// BM_SystemCallsPerStory counts the system calls a story costs with the diagnostic log at NORMAL and MAX
// (log_max 0 and 1), beside the same filing with the log off, for 20, 200 and 2,000 stories (strace
// attached to the running program; its time column is the calls per story).
#include "NewsMLMessage.h"

#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "net/windowmessages/WindowMessages.h"
#include "support/CaptureProgram.h"
#include "support/ProgramWindow.h"
#include "support/RawStoryStore.h"
#include "support/StoryRows.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace {

// The settings file of the demo profile's story folder source ("Demo Wire").
QString demoWireFile()
{
    return orvana::folders::commonAppData() +
           QStringLiteral("/Corvane/Orvana News v4/Capture/Profiles/Demo/Demo Wire.ini");
}

constexpr int kStories = 2000;

QByteArray storyFile(int n)
{
    QByteArray text = "Storm hits the coast, report " + QByteArray::number(n) + "\r\n";
    while (text.size() < 5000)
        text += "The storm that crossed the coast overnight brought down power lines in several towns and "
                "closed the main road north of the harbour for most of the morning, the regional emergency "
                "service said on Tuesday.\r\n";
    return text;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The highest story number filed so far (0 when none or the file cannot be read yet). Cheap enough to
// ask every few milliseconds while the program files: it reads only the end of the table's key, where
// counting the rows would read every story and slow the program it watches.
class StoryWatch
{
public:
    ~StoryWatch()
    {
        sqlite3_finalize(statement_);
        sqlite3_close(db_);
    }
    qint64 highest(const QString& file)
    {
        if (!statement_) {
            if (db_ ||
                sqlite3_open_v2(file.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
                    SQLITE_OK ||
                sqlite3_prepare_v2(db_, "SELECT MAX(reference) FROM stories", -1, &statement_, nullptr) !=
                    SQLITE_OK) {
                sqlite3_finalize(statement_);
                statement_ = nullptr;
                sqlite3_close(db_);
                db_ = nullptr;
                return 0;
            }
            sqlite3_busy_timeout(db_, 1000);
        }
        const qint64 value = sqlite3_step(statement_) == SQLITE_ROW ? sqlite3_column_int64(statement_, 0) : 0;
        sqlite3_reset(statement_);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

// The processor time the process has used so far (user and system), in seconds; 0 when unknown.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which ends at the last ')': utime and stime are the 12th and
    // 13th of them.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The floor: the files read and filed through sqlite3 itself; stories per second.
double floorRate(const QStringList& files, QString& error)
{
    return sqliteFloorRate(files.size(), error, [&](qint64 n, RawStory& story) {
        const QString& path = files.at(n);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("a story file could not be read");
            return false;
        }
        story.body = file.readAll();
        story.title = story.body.left(story.body.indexOf('\r'));
        story.author = "Demo Wire";
        story.reference = path.toUtf8();
        story.time = RawStory::now();
        story.key = story.time.left(19) + '$' + story.reference;
        return true;
    });
}

void BM_ProgramFilesAFolder(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir home;
        const QString homePath = home.path();
        qputenv("ORVANA_HOME", QFile::encodeName(homePath));
        if (!runDemoSetup(homePath)) {
            state.SkipWithError("orvana_demo_setup failed");
            return;
        }
        const QString sourceFile = demoWireFile();
        if (orvana::GetPrivateProfileString(QStringLiteral("General"),
                                            QStringLiteral("AutoAssignAudioToStories"), {},
                                            sourceFile) != QStringLiteral("1")) {
            state.SkipWithError("the demo source does not run the default configuration");
            return;
        }
        if (state.range(0) == 0)
            orvana::WritePrivateProfileString(QStringLiteral("General"),
                                              QStringLiteral("AutoAssignAudioToStories"), QStringLiteral("0"),
                                              sourceFile);
        const QString stories = homePath + QStringLiteral("/data/stories");
        QDir(stories).removeRecursively();
        QDir().mkpath(stories);
        QStringList files;
        for (int i = 0; i < kStories; ++i) {
            files << stories + QStringLiteral("/wire%1.txt").arg(i, 5, 10, QLatin1Char('0'));
            if (!writeFile(files.last(), storyFile(i))) {
                state.SkipWithError("the story files could not be written");
                return;
            }
        }
        const QString database = demoNewsDatabaseFile();

        QProcess program;
        QElapsedTimer sinceStart;
        sinceStart.start();
        if (!startCaptureProgram(program, homePath)) {
            state.SkipWithError("OrvanaNewsCap4 did not start");
            return;
        }
        StoryRows rows;
        StoryWatch watch;
        double cpuAtFirstRow = -1;
        while (sinceStart.elapsed() < 300000 && program.state() == QProcess::Running) {
            const qint64 highest = watch.highest(database);
            if (highest > 0 && cpuAtFirstRow < 0)
                cpuAtFirstRow = cpuSeconds(program.processId());
            if (highest >= kStories && readStoryRows(database).count >= kStories)
                break;
            QThread::msleep(highest > 0 ? 20 : 100); // polling a database file: no event to wait for
        }
        const double startToLastRow = double(sinceStart.elapsed()) / 1000.0;
        const double filingCpu = cpuSeconds(program.processId()) - cpuAtFirstRow;
        stopCaptureProgram(program);
        endDetachedHelpers(homePath);
        rows = readStoryRows(database);
        if (rows.count < kStories || rows.lastMs <= rows.firstMs) {
            state.SkipWithError("the program did not file every story");
            return;
        }
        const double filingSeconds = double(rows.lastMs - rows.firstMs) / 1000.0;
        QString error;
        const double floor = floorRate(files, error);
        if (!error.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        const double rate = double(kStories - 1) / filingSeconds;
        state.SetIterationTime(filingSeconds);
        state.counters["stories_per_second"] = rate;
        state.counters["floor_per_second"] = floor;
        state.counters["of_floor"] = rate / floor;
        state.counters["start_to_last_row_s"] = startToLastRow;
        state.counters["program_cpu_us_per_story"] = 1e6 * filingCpu / double(kStories);
    }
}
BENCHMARK(BM_ProgramFilesAFolder)
    ->ArgName("auto_assign")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// Files `file` through the running program: moves it into the story folder and answers the longest
// time the program's message window took to answer WM_NULL until `title` is a story row and a second
// more has passed (-1 when the window never answered or the story never came).
qint64 fileAndWatchWindow(QProcess& program, const QString& file, const QString& folder,
                          const QString& database, const QByteArray& title)
{
    const orvana::HWND window = orvana::FindWindow(kMessageWindowTitle);
    if (window == 0 || !QFile::rename(file, folder + QLatin1Char('/') + QFileInfo(file).fileName()))
        return -1;
    return longestAnswerUntil(program, window, 300000, 0, 1000, [&] {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        const bool filed =
            sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM stories WHERE title = ?", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_bind_text(statement, 1, title.constData(), int(title.size()), SQLITE_STATIC) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return filed;
    });
}

void BM_BigNewsMLFile(benchmark::State& state)
{
    const qsizetype bytes = state.range(0) * 1024 * 1024 / 10;
    for (auto _ : state) {
        QTemporaryDir home;
        const QString homePath = home.path();
        qputenv("ORVANA_HOME", QFile::encodeName(homePath));
        if (!runDemoSetup(homePath)) {
            state.SkipWithError("orvana_demo_setup failed");
            return;
        }
        const QString sourceFile = demoWireFile();
        orvana::WritePrivateProfileString(QStringLiteral("TextData"), QStringLiteral("TextFormat"),
                                          QStringLiteral("1"), sourceFile);
        orvana::WritePrivateProfileString(QStringLiteral("TextData"), QStringLiteral("StoryCheckInterval"),
                                          QStringLiteral("1"), sourceFile);
        const QString stories = homePath + QStringLiteral("/data/stories");
        QDir(stories).removeRecursively();
        QDir().mkpath(stories);
        const QString staging = homePath + QStringLiteral("/staging");
        QDir().mkpath(staging);
        if (!writeFile(staging + QStringLiteral("/small.xml"), newsMLMessage(5000, "Small package")) ||
            !writeFile(staging + QStringLiteral("/big.xml"), newsMLMessage(bytes, "Big package"))) {
            state.SkipWithError("the NewsML files could not be written");
            return;
        }
        const QString database = demoNewsDatabaseFile();

        QProcess program;
        if (!startCaptureProgram(program, homePath)) {
            state.SkipWithError("OrvanaNewsCap4 did not start");
            return;
        }
        waitForMessageWindow(program);
        QThread::msleep(3000); // the start-up's own work done
        const double startedMb = residentMb(program.processId(), "VmRSS:");
        const qint64 small = fileAndWatchWindow(program, staging + QStringLiteral("/small.xml"), stories,
                                                database, "Small package");
        const qint64 big = fileAndWatchWindow(program, staging + QStringLiteral("/big.xml"), stories,
                                              database, "Big package");
        const double peakMb = residentMb(program.processId(), "VmHWM:");
        stopCaptureProgram(program);
        endDetachedHelpers(homePath);
        if (small < 0 || big < 0) {
            state.SkipWithError("the program did not file the NewsML files");
            return;
        }
        state.SetIterationTime(double(big) / 1000.0);
        state.counters["file_mb"] = double(bytes) / 1048576.0;
        state.counters["peak_mb"] = peakMb;
        state.counters["floor_mb"] = startedMb;
        state.counters["of_size"] = (peakMb - startedMb) / (double(bytes) / 1048576.0);
        state.counters["window_ms"] = double(big);
        state.counters["window_floor_ms"] = double(small);
    }
}
BENCHMARK(BM_BigNewsMLFile)
    ->ArgName("tenths_of_mb")
    ->Arg(3)
    ->Arg(30)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// A folder that holds `files` new story files when the program starts, filed by the real program:
// window_ms is the window thread's longest answer to WM_NULL (sent back to back from here, as
// fileAndWatchWindow does) from the message window's appearance until every file is a row and two
// more seconds have passed (the next passes find them all known); filed counts the rows of the
// files, duplicates the rows beyond one per file (it must be 0); first_row_s and all_filed_s are the
// times from the window's appearance to the first file's row and to the last one's (to within a
// quarter of a second). Beside them window_floor_ms, the most a person at the window may wait (1 s).
// The demo profile on `home` (made by orvana_demo_setup) with its story folder holding `files` new
// short story files, "Flood report <n>", and nothing else; "" (and `error`) when not.
QString prepareReportFolder(const QString& home, int files, QString& error)
{
    qputenv("ORVANA_HOME", QFile::encodeName(home));
    if (!runDemoSetup(home)) {
        error = QStringLiteral("orvana_demo_setup failed");
        return {};
    }
    const QString stories = home + QStringLiteral("/data/stories");
    QDir(stories).removeRecursively();
    QDir().mkpath(stories);
    for (int i = 0; i < files; ++i) {
        const QByteArray text = "Flood report " + QByteArray::number(i) +
                                "\r\nThe river rose above its banks overnight in the valley towns.\r\n";
        if (!writeFile(stories + QStringLiteral("/wire%1.txt").arg(i, 6, 10, QLatin1Char('0')), text)) {
            error = QStringLiteral("the story files could not be written");
            return {};
        }
    }
    return demoNewsDatabaseFile();
}

// The rows of prepareReportFolder's stories: all of them and different titles (-1 each when the file
// cannot be read).
struct ReportRows
{
    qint64 count = -1;
    qint64 titles = -1;
};

ReportRows reportRows(const QString& database)
{
    ReportRows rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 1000) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT COUNT(*), COUNT(DISTINCT title) FROM stories WHERE title LIKE "
                           "'Flood report %'",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        rows.count = sqlite3_column_int64(statement, 0);
        rows.titles = sqlite3_column_int64(statement, 1);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

void BM_NewFilesFolder(benchmark::State& state)
{
    const int files = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home;
        const QString homePath = home.path();
        QString error;
        const QString database = prepareReportFolder(homePath, files, error);
        if (database.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }

        QProcess program;
        if (!startCaptureProgram(program, homePath)) {
            state.SkipWithError("OrvanaNewsCap4 did not start");
            return;
        }
        QElapsedTimer waited;
        waited.start();
        const orvana::HWND window = waitForMessageWindow(program);
        StoryWatch watch;
        qint64 firstRowMs = -1;
        qint64 allFiledMs = -1;
        const qint64 longest =
            window == 0 ? -1 : longestAnswerUntil(program, window, 1800000, 250, 2000, [&] {
                const qint64 highest = watch.highest(database);
                if (highest > 0 && firstRowMs < 0)
                    firstRowMs = waited.elapsed();
                if (highest < files)
                    return false; // one row a file (the folder holds nothing else)
                allFiledMs = waited.elapsed();
                return true;
            });
        stopCaptureProgram(program);
        endDetachedHelpers(homePath);
        const ReportRows rows = reportRows(database);
        const qint64 filed = rows.count;
        const qint64 distinct = rows.titles;
        if (longest < 0 || distinct != files) {
            state.SkipWithError("the program did not file every story");
            return;
        }
        state.SetIterationTime(double(longest) / 1000.0);
        state.counters["window_ms"] = double(longest);
        state.counters["window_floor_ms"] = 1000;
        state.counters["filed"] = double(distinct);
        state.counters["duplicates"] = double(filed - distinct);
        state.counters["first_row_s"] = double(firstRowMs) / 1000.0;
        state.counters["all_filed_s"] = double(allFiledMs) / 1000.0;
    }
}
BENCHMARK(BM_NewFilesFolder)
    ->ArgName("files")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// A SIGTERM a few seconds into a backlog: the program is started on a story folder holding 200, 2,000 or
// 20,000 new files (as BM_NewFilesFolder), the diagnostic log off (debug_max 0) or at its most
// (debug_max 1: /DEBUG=MAX, each story's text copied to a debug file), and stopped 3 s after its first
// row. stop_ms, SIGTERM to the end, beside its floor stop_floor_ms (2 s); filed_at_stop. The program is
// started again on the same folder and runs until every file is a row (or nothing more is filed for a
// minute): lost (files without a row: must be 0) and duplicates (rows beyond one a file: must be 0).
void BM_SigtermInAFolderBacklog(benchmark::State& state)
{
    const int files = int(state.range(0));
    const QStringList debug{state.range(1) != 0 ? QStringLiteral("/DEBUG=MAX")
                                                : QStringLiteral("/DEBUG=OFF")};
    for (auto _ : state) {
        QTemporaryDir home;
        const QString homePath = home.path();
        QString error;
        const QString database = prepareReportFolder(homePath, files, error);
        if (database.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        QProcess program;
        if (!startCaptureProgram(program, homePath, debug)) {
            state.SkipWithError("OrvanaNewsCap4 did not start");
            return;
        }
        QElapsedTimer waited;
        waited.start();
        StoryWatch watch;
        while (watch.highest(database) < 1 && waited.elapsed() < 120000 &&
               program.state() == QProcess::Running)
            QThread::msleep(20); // polling a database file: no event to wait for
        QThread::msleep(3000);
        const double stop = stopCaptureProgram(program);
        const qint64 filedAtStop = std::max<qint64>(0, reportRows(database).count);

        QProcess again;
        if (!startCaptureProgram(again, homePath, debug)) {
            state.SkipWithError("OrvanaNewsCap4 did not start again");
            return;
        }
        ReportRows rows;
        qint64 filed = -1;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        while (rows.titles < files && sinceProgress.elapsed() < 60000 && again.state() == QProcess::Running) {
            QThread::msleep(200); // polling a database file: no event to wait for
            rows = reportRows(database);
            if (rows.count > filed) {
                filed = rows.count;
                sinceProgress.restart();
            }
        }
        QThread::msleep(500); // a file filed twice would show now
        stopCaptureProgram(again);
        endDetachedHelpers(homePath);
        rows = reportRows(database);
        state.SetIterationTime(std::max(stop, 0.0) / 1000.0);
        state.counters["stop_ms"] = stop;
        state.counters["stop_floor_ms"] = 2000;
        state.counters["filed_at_stop"] = double(filedAtStop);
        state.counters["lost"] = double(files - rows.titles);
        state.counters["duplicates"] = double(rows.count - rows.titles);
    }
}
BENCHMARK(BM_SigtermInAFolderBacklog)
    ->ArgNames({"files", "debug_max"})
    ->ArgsProduct({{200, 2000, 20000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The system calls the program makes per story filed, counted by strace attached to it while a folder of
// `stories` story files is filed, the diagnostic log at /DEBUG=<level>; beside it, in the same run, the
// same filing with the log off (the floor).
struct SystemCalls
{
    double total = 0;
    double opens = 0;        // open and openat
    double writes = 0;       // write
    double failedMkdirs = 0; // mkdir and mkdirat that failed
    QString error;
};

// The calls and failures by name from strace's summary ("-U name,calls,errors").
SystemCalls readSummary(const QString& file, int stories)
{
    SystemCalls counted;
    QFile summary(file);
    if (!summary.open(QIODevice::ReadOnly)) {
        counted.error = QStringLiteral("strace wrote no summary");
        return counted;
    }
    bool totalSeen = false;
    for (const QByteArray& line : summary.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        bool number = false;
        const double calls = fields[1].toDouble(&number);
        if (!number)
            continue;
        const double errors = fields.size() > 2 ? fields[2].toDouble() : 0;
        const QByteArray& name = fields[0];
        if (name == "total") {
            counted.total = calls;
            totalSeen = true;
        } else if (name == "open" || name == "openat") {
            counted.opens += calls;
        } else if (name == "write") {
            counted.writes += calls;
        } else if (name == "mkdir" || name == "mkdirat") {
            counted.failedMkdirs += errors;
        }
    }
    if (!totalSeen)
        counted.error = QStringLiteral("strace's summary has no total");
    for (double* figure : {&counted.total, &counted.opens, &counted.writes, &counted.failedMkdirs})
        *figure /= double(stories);
    return counted;
}

// True once every thread of the process is traced.
bool allThreadsTraced(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return false;
    for (const QString& thread : threads) {
        QFile status(tasks.filePath(thread + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("TracerPid:") && line.mid(10).trimmed() == "0")
                return false;
        }
    }
    return true;
}

// Files `stories` story files through the real program with the log at `level` and counts its system
// calls per story while it files them (after its start and its first story).
SystemCalls countSystemCalls(const QString& level, int stories)
{
    SystemCalls counted;
    QTemporaryDir home;
    const QString homePath = home.path();
    qputenv("ORVANA_HOME", QFile::encodeName(homePath));
    if (!runDemoSetup(homePath)) {
        counted.error = QStringLiteral("orvana_demo_setup failed");
        return counted;
    }
    // The folder is looked at every second, so that little of the count is the program waiting.
    const QString sourceFile = demoWireFile();
    orvana::WritePrivateProfileString(QStringLiteral("TextData"), QStringLiteral("StoryCheckInterval"),
                                      QStringLiteral("1"), sourceFile);
    const QString folder = homePath + QStringLiteral("/data/stories");
    const QString staging = homePath + QStringLiteral("/staging");
    QDir().mkpath(staging);
    QStringList files;
    for (int i = 0; i < stories; ++i) {
        files << QStringLiteral("/wire%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        if (!writeFile(staging + files.last(), storyFile(i))) {
            counted.error = QStringLiteral("the story files could not be written");
            return counted;
        }
    }
    const QString database = demoNewsDatabaseFile();

    QProcess program;
    if (!startCaptureProgram(program, homePath, {QStringLiteral("/DEBUG=") + level})) {
        counted.error = QStringLiteral("OrvanaNewsCap4 did not start");
        return counted;
    }
    QElapsedTimer waited;
    waited.start();
    StoryWatch watch;
    // The demo's sample story: the program is up and its source polls.
    while (watch.highest(database) < 1 && waited.elapsed() < 120000 && program.state() == QProcess::Running)
        QThread::msleep(50); // polling a database file: no event to wait for
    QProcess strace;
    const QString summary = homePath + QStringLiteral("/strace.txt");
    strace.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    strace.start(QStringLiteral("strace"),
                 {QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-U"),
                  QStringLiteral("name,calls,errors"), QStringLiteral("-o"), summary, QStringLiteral("-p"),
                  QString::number(program.processId())});
    if (!strace.waitForStarted(10000)) {
        counted.error = QStringLiteral("strace did not start (is it installed?)");
    } else {
        while (!allThreadsTraced(program.processId()) && waited.elapsed() < 180000)
            QThread::msleep(20);
        for (const QString& name : files)
            QFile::rename(staging + name, folder + name);
        while (watch.highest(database) < stories + 1 && waited.elapsed() < 900000 &&
               program.state() == QProcess::Running)
            QThread::msleep(20);
        ::kill(pid_t(strace.processId()), SIGINT); // detaches and writes the summary
        strace.waitForFinished(60000);
        if (watch.highest(database) < stories + 1)
            counted.error = QStringLiteral("the program did not file every story");
    }
    stopCaptureProgram(program);
    endDetachedHelpers(homePath);
    if (!counted.error.isEmpty())
        return counted;
    return readSummary(summary, stories);
}

const char* const kLevels[] = {"NORMAL", "MAX"};

void BM_SystemCallsPerStory(benchmark::State& state)
{
    const QString level = QString::fromLatin1(kLevels[state.range(0)]);
    const int stories = int(state.range(1));
    for (auto _ : state) {
        const SystemCalls floor = countSystemCalls(QStringLiteral("OFF"), stories);
        const SystemCalls logged = countSystemCalls(level, stories);
        for (const SystemCalls* run : {&floor, &logged}) {
            if (!run->error.isEmpty()) {
                state.SkipWithError(run->error.toUtf8().constData());
                return;
            }
        }
        state.SetIterationTime(logged.total * 1e-6); // shown in microseconds: the calls per story
        state.counters["calls_per_story"] = logged.total;
        state.counters["opens_per_story"] = logged.opens;
        state.counters["writes_per_story"] = logged.writes;
        state.counters["failed_mkdirs_per_story"] = logged.failedMkdirs;
        state.counters["floor_calls_per_story"] = floor.total;
        state.counters["floor_opens_per_story"] = floor.opens;
        state.counters["of_floor"] = logged.total > 0 ? floor.total / logged.total : 0;
    }
}
BENCHMARK(BM_SystemCallsPerStory)
    ->ArgNames({"log_max", "stories"})
    ->ArgsProduct({{0, 1}, {20, 200, 2000}})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
