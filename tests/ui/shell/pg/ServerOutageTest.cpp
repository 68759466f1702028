// The capture program (the real program, in a process of its own) filing into a News Database on a
// PostgreSQL server that restarts, stops for a while, or is down when the program starts. Each test has
// a server of its own, which it takes away; the shared test server is never touched.
#include "OwnPgServer.h"
#include "PeerProcess.h"
#include "newsdbtest/NewsDbTestSupport.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/IniFile.h"
#include "base/core/RegistryServices.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/SqlConnection.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace orvana;

namespace {

const QString kProfile = QStringLiteral("Demo");
const QString kDatabase = QStringLiteral("SharedNews");

using OwnServer = test::OwnPgServer;

// Profile "Demo" on the server with the News Database kDatabase remembered and source 1 configured, its
// configuration file not written yet.
void prepareProfile(const QString& setting, const QString& database = kDatabase)
{
    ASSERT_NO_FATAL_FAILURE(
        shelltest::prepareStationProfile(kProfile, setting, database, QStringLiteral("Shared News")));
    shelltest::setLocation(kProfile, PlayoutProfile::kSqlConnectionLocation, setting);
}

// prepareProfile with source 1 a story-folder source that looks at `stories` every second.
void prepareStation(const QString& setting, const QString& stories, const QString& database = kDatabase)
{
    ASSERT_NO_FATAL_FAILURE(prepareProfile(setting, database));
    QDir().mkpath(stories);
    cSourceConfiguration config;
    config.Name = QStringLiteral("Wire");
    config.DefaultStoryCategory = 1;
    config.DefaultStoryPriority = 1;
    config.TextConfiguration().SourceType = tstStoryFolder;
    config.TextConfiguration().StoryPath = stories;
    config.TextConfiguration().StoryCheckInterval = 1;
    config.TextConfiguration().Title.LineNumber = 1;
    config.TextConfiguration().Title.RawSuffix(QStringLiteral("{0D}{0A}"));
    config.TextConfiguration().Body.LineNumber = 2;
    ASSERT_TRUE(config.SaveToIni(test::homeFolder() + QStringLiteral("/Source1.ini")));
}

// prepareProfile with source 1 a network wire (markers ZCZC and NNNN) that connects to `port` of this
// computer: the first line of a story is its title.
void prepareWireStation(const QString& setting, quint16 port)
{
    ASSERT_NO_FATAL_FAILURE(prepareProfile(setting));
    cSourceConfiguration config;
    config.Name = QStringLiteral("Wire");
    config.DefaultStoryCategory = 1;
    config.DefaultStoryPriority = 1;
    config.AutoAssignAudioToStories = false;
    auto& text = config.TextConfiguration();
    text.SourceType = tstSerial;
    text.story.RawPrefix(QStringLiteral("ZCZC"));
    text.story.RawSuffix(QStringLiteral("NNNN"));
    text.Title.LineNumber = 1;
    text.Title.RawSuffix(QStringLiteral("{0D}{0A}"));
    text.Body.LineNumber = 2;
    ASSERT_TRUE(config.SaveToIni(test::homeFolder() + QStringLiteral("/Source1.ini")));
    cSettings settings;
    settings.ReadSettings(kProfile);
    WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("CapturePort"),
                              QStringLiteral("127.0.0.1:%1").arg(port), settings.SourceIniFile(1));
}

QByteArray wireStory(const QString& title)
{
    return "ZCZC" + title.toUtf8() +
           "\r\nThe council met late into the evening to debate the harbour plan and agreed it.\r\nNNNN\r\n";
}

void writeStory(const QString& stories, const QString& title)
{
    QFile file(stories + QLatin1Char('/') + title + QStringLiteral(".txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(title.toUtf8() + "\r\nThe council met late into the evening to debate the harbour plan.\r\n");
}

// The unattended program (headless prompts) on profile "Demo" with the diagnostic log on.
void startProgram(QProcess& program)
{
    ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
}

bool logHas(const QString& part)
{
    for (const QString& line : shelltest::logLines())
        if (line.contains(part))
            return true;
    return false;
}

int logCount(const QString& part)
{
    int count = 0;
    for (const QString& line : shelltest::logLines())
        count += line.contains(part) ? 1 : 0;
    return count;
}

// The titles of the stored stories, read over a connection of the test's own; empty while the server
// cannot be reached.
QStringList storedTitles(const QString& setting)
{
    QString reason;
    return shelltest::storedTitles(newsdb::SqlConnection::openPostgres(
                                       newsdb::ConnectionSetting::parse(setting), kDatabase.toLower(), reason)
                                       .get());
}

QStringList titles(const QString& prefix, int from, int to)
{
    QStringList list;
    for (int n = from; n <= to; ++n)
        list << prefix + QString::number(n);
    return list;
}

void stopProgram(QProcess& program)
{
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end on SIGTERM";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace

// The server restarts, then stops for a while, under a filing station: the station reopens its
// connection by itself, the stories that came meanwhile wait and are each filed once, the loss is said
// once per outage, and the log is not flooded.
TEST(ServerOutage, AFilingStationLivesThroughARestartAndAStop)
{
    OwnServer server;
    ASSERT_FALSE(server.setting().isEmpty());
    const QString stories = test::homeFolder() + QStringLiteral("/stories");
    ASSERT_NO_FATAL_FAILURE(prepareStation(server.setting(), stories));

    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startProgram(program));
    for (const QString& title : titles(QStringLiteral("Before "), 1, 3))
        writeStory(stories, title);
    ASSERT_TRUE(
        shelltest::waitWhileRunning(program, [&] { return storedTitles(server.setting()).size() == 3; }));

    // A restart: the program learns of it from its next statement.
    ASSERT_TRUE(server.run(QStringLiteral("restart")));
    for (const QString& title : titles(QStringLiteral("Restart "), 1, 3))
        writeStory(stories, title);
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] {
        return storedTitles(server.setting()).size() == 6;
    })) << storedTitles(server.setting()).join(QLatin1Char('|')).toStdString();

    // A stop: stories come while the server is away and wait for it.
    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    for (const QString& title : titles(QStringLiteral("Stop "), 1, 3))
        writeStory(stories, title);
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [] {
        return logHas(QStringLiteral("Starting SetDisplayStatus 0,The News Database cannot be reached"));
    }));
    // Several tries to reopen go by while the server is away.
    QElapsedTimer away;
    away.start();
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] {
        return away.elapsed() > 12000 &&
               logCount(QStringLiteral("Reopening the database 'sharednews' failed")) >= 2;
    }));
    const int linesWhileAway = shelltest::logLines().size();
    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] {
        return storedTitles(server.setting()).size() == 9;
    })) << storedTitles(server.setting()).join(QLatin1Char('|')).toStdString();

    QStringList expected = titles(QStringLiteral("Before "), 1, 3) +
                           titles(QStringLiteral("Restart "), 1, 3) + titles(QStringLiteral("Stop "), 1, 3);
    expected.sort();
    EXPECT_EQ(storedTitles(server.setting()), expected); // each once
    // The loss is said at most once per outage and connection (the News Database's, its filing's and the
    // cart store's), and the light shows it at most once per outage: the stop at least (a restart that the
    // filing's next statement meets and mends at once may pass without it).
    EXPECT_LE(logCount(QStringLiteral("' is lost (")), 6);
    const int unreachable = logCount(QStringLiteral("The News Database cannot be reached - "));
    EXPECT_GE(unreachable, 1);
    EXPECT_LE(unreachable, 2);
    EXPECT_GE(logCount(QStringLiteral("The News Database can be reached again")), unreachable);
    EXPECT_TRUE(shelltest::waitWhileRunning(
        program, [] { return logHas(QStringLiteral("Starting SetDisplayStatus 2,Running OK")); }));
    // No line for every pass while the server was away (a pass runs every second).
    EXPECT_LT(linesWhileAway, 4000);
    EXPECT_LT(logCount(QStringLiteral("SQL failed")), 40);
    stopProgram(program);
}

// Started while the server is down: no box, the reason on standard error and in the log, the stories
// filed once the server is there, and the program ends on SIGTERM.
TEST(ServerOutage, AStationStartedWhileTheServerIsDownWaitsForItAndEndsOnSigterm)
{
    OwnServer server;
    ASSERT_FALSE(server.setting().isEmpty());
    const QString stories = test::homeFolder() + QStringLiteral("/stories");
    ASSERT_NO_FATAL_FAILURE(prepareStation(server.setting(), stories));
    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    for (const QString& title : titles(QStringLiteral("Waiting "), 1, 3))
        writeStory(stories, title);

    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startProgram(program));
    ASSERT_TRUE(
        shelltest::waitWhileRunning(program, [] { return logHas(QStringLiteral("Shown Sources OK")); }));
    const QString waiting = QStringLiteral("The News Database 'SharedNews' cannot be reached - ");
    EXPECT_TRUE(logHas(waiting)) << "no word of the unreachable server";

    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] {
        return storedTitles(server.setting()).size() == 3;
    })) << shelltest::logLines().filter(QStringLiteral("Database")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(storedTitles(server.setting()), titles(QStringLiteral("Waiting "), 1, 3));
    stopProgram(program);
    EXPECT_FALSE(logHas(QStringLiteral("Displaying Choose Database Dialog")));
    EXPECT_TRUE(QString::fromUtf8(program.readAllStandardError()).contains(waiting));
}

// Stopped while it waits for the server: SIGTERM ends it, and no dialog opens.
TEST(ServerOutage, SigtermEndsAStationThatWaitsForTheServer)
{
    OwnServer server;
    ASSERT_FALSE(server.setting().isEmpty());
    ASSERT_NO_FATAL_FAILURE(
        prepareStation(server.setting(), test::homeFolder() + QStringLiteral("/stories")));
    ASSERT_TRUE(server.run(QStringLiteral("halt")));

    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startProgram(program));
    ASSERT_TRUE(
        shelltest::waitWhileRunning(program, [] { return logHas(QStringLiteral("cannot be reached - ")); }));
    stopProgram(program);
    EXPECT_FALSE(logHas(QStringLiteral("Displaying Choose Database Dialog")));
}

// The longest time from SIGTERM to the program's end, while it runs and while it starts (the rest of
// the start-up runs before the program ends): the 2 s a stop keeps whatever the server does, far below
// the 10 s an open would have waited. (Unloaded it takes about a third of a second.)
constexpr int kAnsweredMs = 2000;
constexpr int kAnsweredStartingMs = 2000;

// A server that hangs (it accepts connections and never answers; a proxy in front of the test server):
// the program stopped by SIGTERM at several moments of its tries to reopen the News Database ends at
// once each time, and also while its start-up waits for such a server. The proxy passes the
// connections through until it is told to hang: then it closes those it passed.
TEST(ServerOutage, SigtermIsAnsweredAtOnceWhileTheServerHangs)
{
    const QString direct = test::postgresSetting();
    ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    const auto server = newsdb::ConnectionSetting::parse(direct);
    const QString stories = test::homeFolder() + QStringLiteral("/stories");
    const QString database = test::uniqueName(QStringLiteral("Hang"));
    const auto stopWithin = [&](QProcess& program, int boundMs = kAnsweredMs) {
        QElapsedTimer took;
        took.start();
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end on SIGTERM";
        EXPECT_LE(took.elapsed(), boundMs);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    };

    // At moments spread over the five seconds between two tries (a try waits 2 s for the server).
    const QString lost = QStringLiteral("The connection to the database '") + database.toLower() +
                         QStringLiteral("' is lost (");
    int round = 0;
    for (const int offsetMs : {0, 1200, 2600, 4300, 6200}) {
        SCOPED_TRACE(offsetMs);
        PeerProcess proxy;
        ASSERT_TRUE(proxy.start(QStringLiteral("pg_hang_proxy.py"), {QString::number(server.port)}));
        const QString setting =
            QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(server.user).arg(proxy.port);
        if (round == 0)
            ASSERT_NO_FATAL_FAILURE(prepareStation(setting, stories, database));
        else
            shelltest::setLocation(kProfile, PlayoutProfile::kSqlConnectionLocation, setting);
        ++round;
        const int filed = logCount(QStringLiteral("Shown Sources OK"));
        QProcess program;
        ASSERT_NO_FATAL_FAILURE(startProgram(program));
        ASSERT_TRUE(shelltest::waitWhileRunning(
            program, [&] { return logCount(QStringLiteral("Shown Sources OK")) > filed; }));
        const int lostBefore = logCount(lost);
        proxy.write("hang\n");
        ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
        writeStory(stories, QStringLiteral("Hanging %1").arg(offsetMs)); // its filing finds the loss
        ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return logCount(lost) > lostBefore; }));
        QThread::msleep(static_cast<unsigned long>(offsetMs));
        ASSERT_NO_FATAL_FAILURE(stopWithin(program));
    }

    // Started while the server hangs: the cart store's opening, then the News Database's, wait for it
    // with the program's events running, and SIGTERM ends either wait.
    PeerProcess proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_hang_proxy.py"), {QString::number(server.port)}));
    proxy.write("hang\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
    shelltest::setLocation(kProfile, PlayoutProfile::kSqlConnectionLocation,
                           QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(server.user).arg(proxy.port));
    for (const QString& moment : {QStringLiteral("Creating Playout Interface (General)"),
                                  QStringLiteral("Start OpenNewsDatabase Database:'") + database}) {
        SCOPED_TRACE(moment.toStdString());
        const int before = logCount(moment);
        QProcess program;
        ASSERT_NO_FATAL_FAILURE(startProgram(program));
        ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return logCount(moment) > before; }));
        QThread::msleep(500);
        ASSERT_NO_FATAL_FAILURE(stopWithin(program, kAnsweredStartingMs));
    }
    EXPECT_TRUE(logHas(
        QStringLiteral("The opening of the News Database is stopped while its server did not answer")));
}

// A network wire sends while the server stops: the stories received meanwhile wait in the source's file,
// outlive a kill -9 of the program and its start while the server is still away, and are filed once
// each when it is back, before the stories sent afterwards; a second stop is lived through without a
// restart, the waiting story filed once the server answers though nothing more is sent.
TEST(ServerOutage, WireStoriesOutliveAServerStopAndAKill)
{
    OwnServer server;
    ASSERT_FALSE(server.setting().isEmpty());
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    ASSERT_NO_FATAL_FAILURE(prepareWireStation(server.setting(), wire.serverPort()));
    std::unique_ptr<QTcpSocket> line;
    QProcess program;
    const auto connectWire = [&] {
        ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return wire.waitForNewConnection(50); }));
        line.reset(wire.nextPendingConnection());
    };
    const auto send = [&](const QStringList& titles) {
        for (const QString& title : titles)
            line->write(wireStory(title));
        ASSERT_TRUE(line->waitForBytesWritten(10000));
    };
    const auto stored = [&] { return storedTitles(server.setting()); };

    ASSERT_NO_FATAL_FAILURE(startProgram(program));
    ASSERT_NO_FATAL_FAILURE(connectWire());
    ASSERT_NO_FATAL_FAILURE(send(titles(QStringLiteral("Wire "), 1, 2)));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return stored().size() == 2; }));

    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    ASSERT_NO_FATAL_FAILURE(send(titles(QStringLiteral("Wire "), 3, 5)));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [] {
        return logHas(QStringLiteral("Serial story kept to be filed once the News Database can take it - 3"));
    }));
    program.kill();
    ASSERT_TRUE(program.waitForFinished(30000));

    // Started again while the server is still away: it waits for it, then files what waited.
    ASSERT_NO_FATAL_FAILURE(startProgram(program));
    ASSERT_TRUE(shelltest::waitWhileRunning(
        program, [] { return logCount(QStringLiteral("cannot be reached - ")) >= 1; }));
    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return stored().size() == 5; }))
        << stored().join(QLatin1Char('|')).toStdString();
    ASSERT_NO_FATAL_FAILURE(connectWire());
    ASSERT_NO_FATAL_FAILURE(send({QStringLiteral("Wire 6")}));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return stored().size() == 6; }));

    // A second stop under the running program: the story waits and is filed once the server answers,
    // though nothing more is sent.
    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    ASSERT_NO_FATAL_FAILURE(send({QStringLiteral("Wire 7")}));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [] {
        return logHas(QStringLiteral("Serial story kept to be filed once the News Database can take it - 1"));
    }));
    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return stored().size() == 7; }));

    QStringList expected = titles(QStringLiteral("Wire "), 1, 7);
    expected.sort();
    EXPECT_EQ(stored(), expected); // each once
    EXPECT_TRUE(shelltest::waitWhileRunning(
        program, [] { return logHas(QStringLiteral("Starting SetDisplayStatus 2,Running OK")); }));
    stopProgram(program);
}

// Two stations (each with its own home) started at the same moment on one News Database, several
// rounds: every start writes the shared settings, and none fails on the settings' key.
TEST(ServerOutage, TwoStationsStartingAtOnceNeverCollideOnASetting)
{
    const QString setting = test::postgresSetting();
    ASSERT_FALSE(setting.isEmpty());
    const QString home = test::homeFolder();
    const QString secondHome = home + QStringLiteral("-second");
    const QString debugFolder = folders::debugFolderDefault().mid(home.size());
    const auto logOf = [](const QString& folder) {
        QString all;
        for (const QString& name : QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(folder + QLatin1Char('/') + name);
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // A new News Database for each round: the settings are written for the first time.
        const QString name = test::uniqueName(QStringLiteral("Shared"));
        shelltest::prepareProfile(kProfile);
        shelltest::setLocation(kProfile, PlayoutProfile::kSqlConnectionLocation, setting);
        ASSERT_TRUE(test::createNewsDatabase(shelltest::newsDataFolder(kProfile), setting, name,
                                             QStringLiteral("Shared News")));
        RegistryServices::instance().WriteRegistryString(
            HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo"),
            QStringLiteral("Lastv4Database"), name);
        RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE,
                                                       QStringLiteral("Software\\Corvane\\Orvana News v4"),
                                                       QStringLiteral("PromptedtoCopyHTMLTemplates"), -1);
        QDir(secondHome).removeRecursively();
        QDir(home + debugFolder).removeRecursively();
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), home, secondHome}), 0);

        QProcess first;
        QProcess second;
        QProcessEnvironment secondEnvironment = QProcessEnvironment::systemEnvironment();
        secondEnvironment.insert(QStringLiteral("ORVANA_HOME"), secondHome);
        secondEnvironment.insert(QStringLiteral("ORVANA_PROMPTS"), QStringLiteral("headless"));
        second.setProcessEnvironment(secondEnvironment);
        second.setProgram(QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCap4"));
        second.setArguments({QStringLiteral("/Profile=Demo"), QStringLiteral("/NOPREVCHECK"),
                             QStringLiteral("/DEBUG"), QStringLiteral("/DisableTwitterRSS")});
        ASSERT_NO_FATAL_FAILURE(startProgram(first));
        second.start();
        ASSERT_TRUE(second.waitForStarted(30000));
        const auto loaded = [&](const QString& folder) {
            return logOf(folder).contains(QStringLiteral("Shown Sources OK"));
        };
        EXPECT_TRUE(shelltest::waitWhileRunning(first, [&] { return loaded(home + debugFolder); }));
        EXPECT_TRUE(shelltest::waitWhileRunning(second, [&] { return loaded(secondHome + debugFolder); }));
        ASSERT_NO_FATAL_FAILURE(stopProgram(first));
        ASSERT_NO_FATAL_FAILURE(stopProgram(second));
        for (const QString& folder : {home + debugFolder, secondHome + debugFolder}) {
            const QString log = logOf(folder);
            EXPECT_FALSE(log.contains(QStringLiteral("duplicate key"))) << folder.toStdString();
            EXPECT_FALSE(log.contains(QStringLiteral("SQL failed")))
                << folder.toStdString() << log.toStdString().substr(0, 20000);
        }
        NewsDatabase db;
        ASSERT_EQ(test::openDatabase(db, shelltest::newsDataFolder(kProfile), setting, name),
                  NewsDatabase::ndbOK);
        EXPECT_EQ(db.Settings_get()->GetSetting(QStringLiteral("Capture.ComputerName"), {}),
                  SystemInformation::instance().ComputerName_get());
    }
    QDir(secondHome).removeRecursively();
}
