#pragma once

// What every capture test stands on: program settings, an open News Database file and the station
// profile "Station" in a home folder, a host whose shut-down flag a test can raise, and the files that
// configure source 1. The tests of a source loaded and polled the window's way (CaptureTestSupport.h), of
// a source driven step by step (DirectCapture.h) and of the source window itself
// (uitest/SourceWindowSupport.h) each load the source their own way on top of it.
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/core/IniFile.h"
#include "capture/context/News4_API.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/MediaImport.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/playout/PlayoutProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace capturestation {

// Runs events until the source's row, asked for by its load, is answered (with the row or without it,
// when the News Database cannot be reached): what a test does next finds the source as a pass would.
inline void awaitSourceRow(const orvana::capture::CaptureSource& source, int limitMs = 30000)
{
    QElapsedTimer waited;
    waited.start();
    while (source.RowAskUnderWay() && waited.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class TestHost : public MainWindowHost
{
public:
    bool bUnloading_get() const override { return unloading; }
    void UpdateCaptureAudioRange() override {}
    QWidget* OwnerWindow() override { return nullptr; }
    // Starts the download helper as `launchFetchwell` does; without it the helper cannot be started.
    bool LaunchFetchwell() override
    {
        ++fetchwellLaunches;
        return launchFetchwell && launchFetchwell();
    }
    bool unloading = false;
    std::function<bool()> launchFetchwell;
    int fetchwellLaunches = 0;
};

// The station in `home` (the test's own home unless a child process works on its parent's, whose
// News Database is then opened as it stands).
struct StationBase
{
    explicit StationBase(const QString& homeFolder = orvana::test::homeFolder()) : home(homeFolder)
    {
        context.clsSettings = std::make_shared<orvana::cSettings>();
        context.clsSettings->ReadSettings(QStringLiteral("Demo"));
        context.NewsDB = orvana::test::openTestNewsDatabase(home + QStringLiteral("/NewsDB"));
        open = context.NewsDB != nullptr;
        context.PlaySysGeneral = std::make_shared<orvana::PlayoutProfile>();
        context.PlaySysGeneral->LoadProfile(QStringLiteral("Station"), 0, false, false);
        context.Host = &host;
        configFile = home + QStringLiteral("/Wire.ini");
    }

    // Writes the source configuration (a story-folder source whose whole text is the body, kept without
    // the normal-font wrapping, unless `setup` changes it) and the per-source settings that point source
    // 1 at it.
    void writeConfiguration(const std::function<void(orvana::cSourceConfiguration&)>& setup)
    {
        orvana::cSourceConfiguration config;
        config.Name = QStringLiteral("Wire");
        config.TextConfiguration().SourceType = orvana::tstStoryFolder;
        config.TextConfiguration().StoryCheckInterval = 0;
        config.AutoAssignAudioToStories = false;
        config.TextConfiguration().MinimumStorySize = 70;
        config.TextConfiguration().Body.Start = 1;
        config.TextConfiguration().ForceNormalFont = false;
        if (setup)
            setup(config);
        config.SaveToIni(configFile);
        const QString ini = context.clsSettings->SourceIniFile(1);
        QDir().mkpath(QFileInfo(ini).absolutePath());
        orvana::WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                          configFile, ini);
    }

    // Runs events until every story handed to the filing queue has its outcome (and what follows it ran).
    void settle() const { orvana::test::settleFiling(*context.NewsDB); }

    int storyCount(const QString& bodyPart = {}) const
    {
        settle();
        return storyCountNow(bodyPart);
    }

    // The same without waiting for the filing (a wire that keeps sending).
    int storyCountNow(const QString& bodyPart = {}) const
    {
        auto r = orvana::test::connectionOf(*context.NewsDB)
                     ->exec(QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"Body\" LIKE ?"),
                            {QStringLiteral("%") + bodyPart + QStringLiteral("%")});
        return r.next() ? r.value(0).toInt() : -1;
    }

    // Title and body of every story, in the order saved.
    QList<QPair<QString, QString>> stories() const
    {
        settle();
        QList<QPair<QString, QString>> out;
        auto r =
            orvana::test::connectionOf(*context.NewsDB)
                ->exec(QStringLiteral("SELECT \"Title\", \"Body\" FROM \"Stories\" ORDER BY \"Reference\""));
        while (r.next())
            out.append({r.value(0).toString(), r.value(1).toString()});
        return out;
    }

    // Every story as a line "title | body", for a failure message.
    QString dump() const
    {
        QString out;
        for (const auto& [title, body] : stories())
            out += title + QStringLiteral(" | ") + body + QLatin1Char('\n');
        return out;
    }

    // The download folder of the profile, as the source computes it.
    QString tempFolder() const
    {
        const QString folder =
            context.PlaySysGeneral->Location_get(orvana::PlayoutProfile::kNewsDataLocation) +
            QStringLiteral("/Temp");
        QDir().mkpath(folder);
        return QFileInfo(folder).canonicalFilePath();
    }

    QString home;
    News4Context context;
    TestHost host;
    QString configFile;
    bool open = false;
};

// A story text long enough to pass the minimum story size, carrying `marker` in its body.
inline QByteArray storyText(const QString& marker)
{
    return (QStringLiteral("Headline for ") + marker + QStringLiteral("\r\n") + marker +
            QStringLiteral(
                " reported today that the council met to discuss the new road scheme and agreed to "
                "go ahead with the plans next spring.\r\n"))
        .toUtf8();
}

inline bool writeAt(const QString& path, const QByteArray& bytes, const QDateTime& modified = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        return false;
    if (modified.isValid() && !f.setFileTime(modified, QFileDevice::FileModificationTime))
        return false;
    return true;
}

} // namespace capturestation
