#pragma once

// Helpers of the capture program's start-up tests: a profile made ready on disk, the diagnostic log
// read back, the News Database's event log read back.
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/common/DebugLog.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/IniFile.h"
#include "base/core/RegistryServices.h"
#include "base/core/SystemInformation.h"
#include "capture/context/News4_API.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"
#include "services/playout/PlayoutProfile.h"
#include "services/playout/ProfileLibrary.h"
#include "ui/shell/frmMain.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace shelltest {

inline QString captureProfileFolder(const QString& profile)
{
    return orvana::folders::commonAppData() + QStringLiteral("/Corvane/Orvana News v4/Capture/Profiles/") +
           profile;
}

// The default News data location (location 11) of a fresh profile.
inline QString newsDataFolder(const QString& profile)
{
    return orvana::PlayoutProfile::profileFolder(profile) + QStringLiteral("/NewsData");
}

// Marks the profile as set up, so that start-up runs no wizard; optionally with a number of sources.
inline void prepareProfile(const QString& profile, int sources = 1)
{
    const QString settings = captureProfileFolder(profile) + QStringLiteral("/Settings.ini");
    orvana::test::writeFile(settings.mid(orvana::test::homeFolder().size() + 1), QByteArray());
    orvana::WritePrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"),
                                      QStringLiteral("4.01"), settings);
    if (sources > 1) {
        orvana::cSettings s;
        s.ReadSettings(profile);
        s.NumberSources(static_cast<qint16>(sources));
        s.WriteSettings(profile);
    }
}

// Points source `n` of the profile at a configuration file (which need not exist) with a cart range.
inline void configureSource(const QString& profile, int n, qint32 start, qint32 end)
{
    orvana::cSettings s;
    s.ReadSettings(profile);
    const QString ini = s.SourceIniFile(static_cast<qint16>(n));
    orvana::test::writeFile(ini.mid(orvana::test::homeFolder().size() + 1), QByteArray());
    orvana::WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                      orvana::test::homeFolder() + QStringLiteral("/Source%1.ini").arg(n),
                                      ini);
    orvana::WritePrivateProfileString(QStringLiteral("Audio"), QStringLiteral("CaptureCartStart"),
                                      QString::number(start), ini);
    orvana::WritePrivateProfileString(QStringLiteral("Audio"), QStringLiteral("CaptureCartEnd"),
                                      QString::number(end), ini);
}

inline void setLocation(const QString& profile, int index, const QString& value)
{
    orvana::PlayoutProfile p;
    p.LoadProfile(profile, 0xFFFF, true, true);
    p.Location_let(index, value);
    p.SaveProfile();
}

// Every line of the program's diagnostic log files (one per day), oldest file first.
inline QStringList logLines()
{
    QStringList lines;
    const QDir folder(orvana::folders::debugFolderDefault());
    for (const QString& name : folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile f(folder.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QString& line :
             QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines << line.trimmed();
    }
    return lines;
}

// Index of the first log line that ends with `text` at or after `from`; -1 when none.
inline int logIndex(const QStringList& lines, const QString& text, int from = 0)
{
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].endsWith(text))
            return i;
    return -1;
}

// Runs events until the logs' upkeep and the housekeeping started by a tick or a command have ended.
inline void settleUpkeep(orvana::NewsDatabase& db, int limitMs = 60000)
{
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer quiet;
    quiet.start();
    while (waited.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (db.HouseKeepingRunning_get() || db.IndexingLogs_get())
            quiet.restart();
        else if (quiet.elapsed() >= 50)
            return;
    }
}

// The event log of an open News Database, oldest first.
inline QStringList eventLog(orvana::NewsDatabase& db)
{
    QStringList texts;
    // What was handed to the database before is written first.
    if (db.IsOpen()) {
        bool done = false;
        db.WhenDone(nullptr, [&done] { done = true; });
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (auto* c = orvana::test::connectionOf(db)) {
        auto r = c->exec(QStringLiteral("SELECT \"Text\" FROM \"EventLog\" ORDER BY \"Reference\""));
        while (r.next())
            texts << r.value(0).toString();
    }
    return texts;
}

// The whole start-up road in this process: the context and the main window.
struct Program
{
    explicit Program(const QString& commandLine)
    {
        orvana::GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
        main = std::make_unique<frmMain>(context, commandLine);
    }
    ~Program()
    {
        if (main && !main->IsUnloaded())
            main->Unload();
    }
    News4Context context;
    std::unique_ptr<frmMain> main;
};

// Runs events until `done` or `limitMs` passed (a limit that only ends a test that went wrong); `done`.
inline bool runEventsUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The start-up road to its end: MDIForm_Load, then the events until the opening of the News Database it
// began has been answered and the start-up has gone on from there. True when the program runs on.
inline bool load(Program& p)
{
    if (!p.main->MDIForm_Load())
        return false;
    runEventsUntil([&] { return !p.main->Starting(); });
    return !p.main->Starting() && !p.main->IsUnloaded();
}

// An opening of the News Database begun by `begin` (a command of the window), run to its end.
inline void untilOpened(Program& p, const std::function<void()>& begin)
{
    begin();
    runEventsUntil([&] { return !p.main->OpeningNewsDatabase(); });
    QCoreApplication::processEvents(); // what the window does once the opening is over
}

// The titles of the stored stories in order, read over a connection of the test's own; empty when
// there is none (the server cannot be reached).
inline QStringList storedTitles(orvana::newsdb::SqlConnection* connection)
{
    QStringList titles;
    if (!connection)
        return titles;
    auto rows = connection->exec(QStringLiteral("SELECT \"Title\" FROM \"Stories\" ORDER BY \"Title\""));
    while (rows.next())
        titles << rows.value(0).toString();
    return titles;
}

// Source 1 of the profile a network wire (markers ZCZC and NNNN) that connects to `port` of this
// computer: the first line of a story is its title (see wireStory).
inline bool configureWireSource(const QString& profile, quint16 port)
{
    orvana::cSourceConfiguration config;
    config.Name = QStringLiteral("Wire");
    config.DefaultStoryCategory = 1;
    config.DefaultStoryPriority = 1;
    config.AutoAssignAudioToStories = false;
    auto& text = config.TextConfiguration();
    text.SourceType = orvana::tstSerial;
    text.story.RawPrefix(QStringLiteral("ZCZC"));
    text.story.RawSuffix(QStringLiteral("NNNN"));
    text.Title.LineNumber = 1;
    text.Title.RawSuffix(QStringLiteral("{0D}{0A}"));
    text.Body.LineNumber = 2;
    if (!config.SaveToIni(orvana::test::homeFolder() + QStringLiteral("/Source1.ini")))
        return false;
    orvana::cSettings settings;
    settings.ReadSettings(profile);
    return orvana::WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("CapturePort"),
                                             QStringLiteral("127.0.0.1:%1").arg(port),
                                             settings.SourceIniFile(1));
}

// Profile `profile` with source 1 configured (carts 9001-9099) and the News Database `database` made on
// `setting` ("sqlite" for a file) and remembered as the one to open, without the templates' question.
inline void prepareStationProfile(const QString& profile, const QString& setting, const QString& database,
                                  const QString& title)
{
    prepareProfile(profile);
    configureSource(profile, 1, 9001, 9099);
    QString error;
    ASSERT_TRUE(orvana::test::createNewsDatabase(newsDataFolder(profile), setting, database, title, &error))
        << error.toStdString();
    auto& reg = orvana::RegistryServices::instance();
    reg.WriteRegistryString(orvana::HKEY_LOCAL_MACHINE,
                            QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\") +
                                profile,
                            QStringLiteral("Lastv4Database"), database);
    reg.WriteRegistryLong(orvana::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4"),
                          QStringLiteral("PromptedtoCopyHTMLTemplates"), -1);
}

// A whole story for the wire of configureWireSource.
inline QByteArray wireStory(const QString& title)
{
    return "ZCZC" + title.toUtf8() +
           "\r\nThe council met late into the evening to debate the harbour plan and agreed it.\r\nNNNN\r\n";
}

// The unattended capture program (headless prompts, the diagnostic log on) on `profile`, started in a
// process of its own (with `environment` besides).
inline bool startCaptureProgram(QProcess& program, const QString& profile,
                                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    environment.insert(QStringLiteral("ORVANA_PROMPTS"), QStringLiteral("headless"));
    program.setProcessEnvironment(environment);
    program.setProgram(QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCap4"));
    program.setArguments({QStringLiteral("/Profile=") + profile, QStringLiteral("/NOPREVCHECK"),
                          QStringLiteral("/DEBUG"), QStringLiteral("/DisableTwitterRSS")});
    program.start();
    return program.waitForStarted(30000);
}

// Waits (without a time target: the deadline only ends a test that went wrong) for `done` while the
// program runs.
inline bool waitWhileRunning(const QProcess& program, const std::function<bool()>& done,
                             int deadlineMs = 120000)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        if (done())
            return true;
        QThread::msleep(20);
    }
    return done();
}

} // namespace shelltest
