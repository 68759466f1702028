#pragma once

// Shared by the tests of the News Database, the cart store, the category helpers and the windows that
// open one: the two engines every storage test runs on, names that no other test process uses, and a
// News Database made for a test.
#include "TestEnvironment.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace orvana::test {

enum class Engine { SQLite, PostgreSQL };

inline void PrintTo(Engine engine, std::ostream* os)
{
    *os << (engine == Engine::SQLite ? "sqlite" : "postgresql");
}

// The connection setting of the PostgreSQL server the "pg" fixture started.
inline QString postgresSetting()
{
    QFile file(QStringLiteral(ORVANA_BUILD_DIR "/peers/pg/connection"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

inline QString settingFor(Engine engine)
{
    return engine == Engine::SQLite ? QStringLiteral("sqlite") : postgresSetting();
}

// A database name of this test process alone (tests run in parallel on one server).
inline QString uniqueName(const QString& prefix)
{
    return QStringLiteral("%1_%2_%3")
        .arg(prefix)
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->bounded(1000000));
}

// The News data location of the running test.
inline QString newsDataLocation()
{
    const QString folder = homeFolder() + QStringLiteral("/NewsData");
    QDir().mkpath(folder);
    return folder;
}

// Makes the News Database `name` ("description") on `setting` in `location`, making the folder first;
// false, with the server's reason in `error` when one is given, when it could not be made.
inline bool createNewsDatabase(const QString& location, const QString& setting, const QString& name,
                               const QString& description, QString* error = nullptr)
{
    QDir().mkpath(location);
    DatabaseServer server;
    qint16 status = -1;
    const bool made = server.CreateDatabase(20, location, setting, name, description, true, status);
    if (!made && error)
        *error = server.LastError();
    return made;
}

// The SQLite News Database "News" in `location` (the running test's News data location by default):
// made when missing, then opened. Null when it cannot be opened.
inline std::shared_ptr<NewsDatabase> openTestNewsDatabase(const QString& location = newsDataLocation())
{
    if (!DatabaseServer().FindDatabase(location, QStringLiteral("sqlite"), QStringLiteral("News")))
        createNewsDatabase(location, QStringLiteral("sqlite"), QStringLiteral("News"),
                           QStringLiteral("News"));
    auto db = std::make_shared<NewsDatabase>();
    if (test::openDatabase(*db, location, QStringLiteral("sqlite"), QStringLiteral("News")) != 0)
        return nullptr;
    return db;
}

// Runs events until no story handed to the database's filing queue waits for its outcome and none was
// handed for a moment (what follows an outcome may hand the next ones), at most `limitMs`; False when some
// still wait.
// Runs long work of the database (its housekeeping or the logs' upkeep: `start` hands it over with the
// answer to call) to its end while events go on; False when it was refused or did not run to its end.
inline bool runToItsEnd(const std::function<bool(std::function<void(bool)>)>& start, int limitMs)
{
    bool done = false;
    bool ok = false;
    if (!start([&](bool result) {
            ok = result;
            done = true;
        }))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done && ok;
}

inline bool housekeep(NewsDatabase& db, int limitMs = 120000)
{
    return runToItsEnd([&](auto done) { return db.PerformHousekeeping(nullptr, std::move(done)); }, limitMs);
}

inline bool indexLogs(NewsDatabase& db, int limitMs = 120000)
{
    return runToItsEnd([&](auto done) { return db.IndexLogs(nullptr, std::move(done)); }, limitMs);
}

inline bool settleFiling(NewsDatabase& db, int limitMs = 60000)
{
    QElapsedTimer waited;
    waited.start();
    // Everything handed to the database before (event lines, settings, what follows an outcome) is done
    // too: the stories' outcomes first, then a look that the work handed meanwhile is done.
    const auto barrier = [&] {
        bool done = !db.IsOpen();
        if (!done)
            db.WhenDone(nullptr, [&done] { done = true; });
        while (!done && waited.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    for (;;) {
        QElapsedTimer quiet;
        quiet.start();
        while (waited.elapsed() < limitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (db.FilingsPending_get() > 0)
                quiet.restart();
            else if (quiet.elapsed() >= 50)
                break;
            QThread::msleep(1);
        }
        const qint64 handed = db.FilingsHanded_get();
        barrier();
        QCoreApplication::processEvents();
        if (db.FilingsPending_get() == 0 && db.FilingsHanded_get() == handed)
            return true;
        if (waited.elapsed() >= limitMs)
            return false;
    }
}

struct EngineParamName
{
    std::string operator()(const ::testing::TestParamInfo<Engine>& info) const
    {
        return info.param == Engine::SQLite ? "sqlite" : "postgresql";
    }
};

#define ORVANA_FOR_EACH_ENGINE(Suite)                                                                        \
    INSTANTIATE_TEST_SUITE_P(                                                                                \
        Engines, Suite,                                                                                      \
        ::testing::Values(::orvana::test::Engine::SQLite, ::orvana::test::Engine::PostgreSQL),               \
        ::orvana::test::EngineParamName())

// Fails the test when the PostgreSQL fixture gave no server.
#define ORVANA_REQUIRE_ENGINE(engine)                                                                        \
    do {                                                                                                     \
        if ((engine) == ::orvana::test::Engine::PostgreSQL && ::orvana::test::postgresSetting().isEmpty())   \
            FAIL() << "no PostgreSQL server: the fixture 'pg' did not run (ctest starts it)";                \
    } while (false)

} // namespace orvana::test
