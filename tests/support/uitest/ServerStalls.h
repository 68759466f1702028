#pragma once

// The capture program (the real program, in a process of its own, a network wire sending to it) on a
// PostgreSQL server that stalls rather than stops: its connections stop passing anything, its server
// processes are stopped, another session holds a table, a pooler answers the start-up and then queues,
// the server's name answers slowly, a COMMIT is lost while the server keeps its session inside the
// transaction. Each station has a server of its own (a stall stops server processes or leaves a session
// holding a row of the cart store) behind pg_commit_proxy.py. Shared by the stall tests and the stall
// benchmark.
#include "AudioFixtures.h"
#include "OwnPgServer.h"
#include "PeerProcess.h"
#include "SlowNameShim.h"
#include "uitest/ShellTestSupport.h"

#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/SqlConnection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

namespace shelltest::stalls {

inline const QString kProfile = QStringLiteral("Demo");
inline const QString kDatabase = QStringLiteral("StallNews");
// What the program's sessions call themselves, so that their server processes can be found.
inline const QString kApplication = QStringLiteral("orvana-stall");
using orvana::test::kSlowName;
constexpr int kSlowNameMs = 6000;
// How long the program may take to end on SIGTERM before it is called hung (a liveness bound).
constexpr qint64 kEndsWithinMs = 15000;
// How far into the stall the SIGTERM comes.
constexpr int kIntoTheStallMs = 3000;

// A station on a server of its own, reached through the proxy, with a network wire as source 1 (and an
// audio folder as source 2 when asked); the connections of the tester go straight to the server.
struct Station
{
    Station() = default;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    ~Station()
    {
        for (const pid_t pid : stopped) // never a server left with stopped processes
            ::kill(pid, SIGCONT);
    }

    // `slowNameShim`: the library that answers kSlowName slowly, preloaded into the program; empty for
    // a server named by its address.
    bool start(const QString& slowNameShim, bool audioFolder)
    {
        if (server.setting().isEmpty())
            return false;
        const auto direct = orvana::newsdb::ConnectionSetting::parse(server.setting());
        if (!proxy.start(QStringLiteral("pg_commit_proxy.py"), {QString::number(direct.port)}) ||
            !wire.listen(QHostAddress::LocalHost))
            return false;
        setting = QStringLiteral("postgresql://%1@%2:%3/?application_name=%4")
                      .arg(direct.user, slowNameShim.isEmpty() ? QStringLiteral("127.0.0.1") : kSlowName)
                      .arg(proxy.port)
                      .arg(kApplication);
        prepareStationProfile(kProfile, server.setting(), kDatabase, QStringLiteral("Stall News"));
        setLocation(kProfile, orvana::PlayoutProfile::kSqlConnectionLocation, setting);
        if (!configureWireSource(kProfile, wire.serverPort()) || (audioFolder && !configureAudioFolder()))
            return false;
        environment = QProcessEnvironment::systemEnvironment();
        if (!slowNameShim.isEmpty()) {
            environment.insert(QStringLiteral("LD_PRELOAD"), slowNameShim);
            environment.insert(QStringLiteral("ORVANA_SLOW_NAME"), kSlowName);
            environment.insert(QStringLiteral("ORVANA_SLOW_NAME_MS"), QString::number(kSlowNameMs));
            environment.insert(QStringLiteral("ORVANA_SLOW_NAME_LOG"),
                               orvana::test::homeFolder() + QStringLiteral("/lookups"));
        }
        return true;
    }

    // Source 2: an audio folder looked at every second, its carts 9101-9199.
    bool configureAudioFolder()
    {
        audio = orvana::test::homeFolder() + QStringLiteral("/audio-in");
        QDir().mkpath(audio);
        orvana::cSettings settings;
        settings.ReadSettings(kProfile);
        settings.NumberSources(2);
        settings.WriteSettings(kProfile);
        configureSource(kProfile, 2, 9101, 9199);
        orvana::cSourceConfiguration config;
        config.Name = QStringLiteral("Audio");
        config.TextConfiguration().SourceType = orvana::tstNone;
        config.AudioConfiguration().SourceType = orvana::astAudioFolder;
        config.AudioConfiguration().AudioPath = audio;
        config.AudioConfiguration().AudioCheckInterval = 1;
        return config.SaveToIni(orvana::test::homeFolder() + QStringLiteral("/Source2.ini"));
    }

    // A file for the audio folder, made aside and moved in whole.
    bool dropAudio(const QString& name)
    {
        const QString made = orvana::test::soxTone(name + QStringLiteral(".wav"), 2.0);
        return QFile::rename(made, audio + QLatin1Char('/') + name + QStringLiteral(".wav"));
    }

    // Starts the program and takes the connection of its wire.
    bool startProgram()
    {
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!startCaptureProgram(program, kProfile, environment) ||
            !waitWhileRunning(program, [&] { return wire.waitForNewConnection(50); }))
            return false;
        line.reset(wire.nextPendingConnection());
        return line != nullptr;
    }

    bool send(const QString& title)
    {
        line->write(wireStory(title));
        return line->waitForBytesWritten(10000);
    }

    // SIGTERM; the time the program took to end, or -1 when it did not end within the liveness bound
    // (then it is killed).
    qint64 terminate()
    {
        QElapsedTimer took;
        took.start();
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        if (!program.waitForFinished(static_cast<int>(kEndsWithinMs))) {
            program.kill();
            program.waitForFinished(30000);
            return -1;
        }
        return took.elapsed();
    }

    // A connection of the tester's own, straight to the server; null while it cannot be reached.
    std::unique_ptr<orvana::newsdb::SqlConnection> connect(const QString& database) const
    {
        QString reason;
        return orvana::newsdb::SqlConnection::openPostgres(
            orvana::newsdb::ConnectionSetting::parse(server.setting()), database, reason);
    }

    // How many stories of each title are stored (empty while the server cannot be reached).
    QMap<QString, int> stored() const
    {
        QMap<QString, int> titles;
        if (auto c = connect(kDatabase.toLower())) {
            auto rows = c->exec(QStringLiteral("SELECT \"Title\" FROM \"Stories\""));
            while (rows.next())
                ++titles[rows.value(0).toString()];
        }
        return titles;
    }

    // The carts of the audio folder's range that hold audio (the range's placeholders hold none); -1
    // while the server cannot be reached.
    int cartsMade() const
    {
        auto c = connect(QStringLiteral("cartaro"));
        return c ? c->scalar(
                        QStringLiteral("SELECT COUNT(*) FROM \"Carts\" WHERE \"Number\" BETWEEN 9101 AND "
                                       "9199 AND \"Length\" > 0"))
                       .toInt()
                 : -1;
    }

    // The server processes of the program's sessions.
    QList<pid_t> programSessions() const
    {
        QList<pid_t> pids;
        if (auto c = connect(kDatabase.toLower())) {
            auto rows = c->exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = ?"),
                                {kApplication});
            while (rows.next())
                pids << static_cast<pid_t>(rows.value(0).toLongLong());
        }
        return pids;
    }

    // How many times the program has begun to look the slow name up.
    int lookUps() const
    {
        QFile file(orvana::test::homeFolder() + QStringLiteral("/lookups"));
        return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
    }

    // Tells the proxy `command`: True when it answered `answer`.
    bool tell(const QByteArray& command, const QString& answer)
    {
        proxy.write(command + '\n');
        return proxy.readLine() == answer;
    }

    orvana::test::OwnPgServer server;
    PeerProcess proxy;
    QTcpServer wire;
    QString setting;
    QString audio;
    QProcessEnvironment environment;
    QProcess program;
    std::unique_ptr<QTcpSocket> line;
    // What a stall keeps until its end: the server processes it stopped, the session holding a table.
    QList<pid_t> stopped;
    std::unique_ptr<orvana::newsdb::SqlConnection> locker;
    std::unique_ptr<orvana::newsdb::SqlTransaction> lock;
};

// A kind of stall: how it begins (with the program filing) and how the server is made well again; each
// True when it was done.
struct Stall
{
    const char* name;
    bool slowName = false;
    bool audioFolder = false;
    std::function<bool(Station&)> begin;
    std::function<bool(Station&)> end;
};

inline void PrintTo(const Stall& stall, std::ostream* os)
{
    *os << stall.name;
}

inline const std::vector<Stall>& kinds()
{
    static const std::vector<Stall> all = {
        {"OpenConnectionsStopPassingAnything", false, false,
         [](Station& s) { return s.tell("stall", QStringLiteral("stalled")); },
         [](Station& s) { return s.tell("flow", QStringLiteral("flowing")); }},
        {"TheStationsServerProcessesAreStopped", false, false,
         [](Station& s) {
             s.stopped = s.programSessions();
             for (const pid_t pid : s.stopped)
                 if (::kill(pid, SIGSTOP) != 0)
                     return false;
             return !s.stopped.isEmpty();
         },
         [](Station& s) {
             for (const pid_t pid : s.stopped)
                 ::kill(pid, SIGCONT);
             s.stopped.clear();
             return true;
         }},
        {"ATableIsHeldByAnotherSession", false, false,
         [](Station& s) {
             s.locker = s.connect(kDatabase.toLower());
             if (!s.locker)
                 return false;
             s.locker->allowLongStatements();
             // The session keeps its lock for as long as it is wanted, not the server's limit for one
             // idle inside a transaction.
             if (!s.locker->exec(QStringLiteral("SET idle_in_transaction_session_timeout = 0")).ok())
                 return false;
             s.lock = std::make_unique<orvana::newsdb::SqlTransaction>(*s.locker);
             return s.lock->ok() &&
                    s.locker->exec(QStringLiteral("LOCK TABLE \"Settings\" IN ACCESS EXCLUSIVE MODE")).ok();
         },
         [](Station& s) {
             s.lock.reset(); // rolled back
             s.locker.reset();
             return true;
         }},
        {"TheServerAnswersTheStartUpAndThenHangs", false, false,
         [](Station& s) {
             // The connections open are cut, and every new one hangs once it has started.
             return s.tell("startup", QStringLiteral("startup")) && s.tell("down", QStringLiteral("down")) &&
                    s.tell("up", QStringLiteral("up"));
         },
         [](Station& s) { return s.tell("nostartup", QStringLiteral("flowing")); }},
        {"TheServersNameAnswersSlowly", true, false,
         // The connections are cut and the reopenings fail: the addresses kept are forgotten, and the
         // name is looked up again, slowly, while the stop comes.
         [](Station& s) {
             const int before = s.lookUps();
             return s.tell("down", QStringLiteral("down")) &&
                    waitWhileRunning(s.program, [&] { return s.lookUps() > before; });
         },
         [](Station& s) { return s.tell("up", QStringLiteral("up")); }},
        {"ACartImportsCommitIsLostWhileItsSessionStaysOpen", false, true,
         [](Station& s) {
             return s.tell("hold cartaro", QStringLiteral("armed")) && s.dropAudio(QStringLiteral("First")) &&
                    s.proxy.readLine() == QLatin1String("held");
         },
         // Nobody ends the session left inside its transaction: the server does.
         [](Station&) { return true; }},
    };
    return all;
}

// Closes the main window of `p` as a person's click would, once a filing has waited `waitedMs` for the
// server: `closer` looks every 5 ms from the event loop; `sinceClose` starts at the close.
inline void closeOnceAFilingWaits(QTimer& closer, Program& p, QElapsedTimer& sinceClose, int waitedMs = 300)
{
    auto filing = std::make_shared<QElapsedTimer>();
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&closer, &p, &sinceClose, filing, waitedMs] {
        if (p.context.NewsDB->FilingsPending_get() == 0) {
            filing->invalidate();
            return;
        }
        if (!filing->isValid())
            filing->start();
        if (filing->elapsed() < waitedMs)
            return;
        closer.stop();
        sinceClose.start();
        p.main->RequestClose(0);
    });
    closer.start();
}

} // namespace shelltest::stalls
