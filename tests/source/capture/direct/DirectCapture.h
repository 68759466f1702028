#pragma once

// A capture source driven without a window: a station profile, a real News Database file and program
// settings in a home folder, source 1 configured by the test, and a display that records what the
// source shows.
#include "TestEnvironment.h"

#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "platform/core/IniFile.h"
#include "platform/newsdb/DatabaseServer.h"
#include "platform/newsdb/NewsDatabase.h"
#include "platform/playout/PlayoutProfile.h"
#include "shell/api/News4_API.h"
#include "source/capture/CaptureSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <memory>

namespace directcapture {

using orvana::capture::CaptureSource;

class TestHost : public MainWindowHost
{
public:
    bool bUnloading_get() const override { return unloading; }
    void UpdateCaptureAudioRange() override {}
    QWidget* OwnerWindow() override { return nullptr; }
    bool unloading = false;
};

// What the source showed.
class RecordingDisplay : public orvana::capture::ICaptureDisplay
{
public:
    void SetStatusText(const QString& text) override
    {
        if (text.startsWith(QLatin1String("Requesting Story Files...")))
            ++requests;
    }
    void ShowStory(const QString& body) override
    {
        ++shown;
        if (onShowStory)
            onShowStory(body);
    }
    void AddRecentItem(qint32 kind, qint32, const QDateTime&, const QString& title, const QString&,
                       const QString&) override
    {
        if (kind == CaptureSource::nitStory)
            recentTitles << title;
    }
    int requests = 0; // download requests sent
    int shown = 0;    // stories saved and shown
    QStringList recentTitles;
    std::function<void(const QString&)> onShowStory;
};

// The station in `home` (the test's own home unless a child process works on its parent's).
struct Station
{
    explicit Station(const QString& homeFolder = orvana::test::homeFolder()) : home(homeFolder)
    {
        context.clsSettings = std::make_shared<orvana::cSettings>();
        context.clsSettings->ReadSettings(QStringLiteral("Demo"));
        const QString location = home + QStringLiteral("/NewsDB");
        QDir().mkpath(location);
        orvana::DatabaseServer server;
        if (!server.FindDatabase(location, QStringLiteral("sqlite"), QStringLiteral("News"))) {
            qint16 status = -1;
            server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("News"),
                                  QStringLiteral("News"), true, status);
        }
        context.NewsDB = std::make_shared<orvana::NewsDatabase>();
        open = context.NewsDB->OpenDatabase(location, QStringLiteral("sqlite"), QStringLiteral("News")) == 0;
        context.PlaySysGeneral = std::make_shared<orvana::PlayoutProfile>();
        context.PlaySysGeneral->LoadProfile(QStringLiteral("Station"), 0, false, false);
        context.Host = &host;
        configFile = home + QStringLiteral("/Wire.ini");
    }

    // Writes the source configuration (a story-folder source whose whole text is the body, unless
    // `setup` changes it) and the per-source settings, then loads source 1.
    std::shared_ptr<CaptureSource> load(const std::function<void(orvana::cSourceConfiguration&)>& setup)
    {
        orvana::cSourceConfiguration config;
        config.Name = QStringLiteral("Wire");
        config.TextConfiguration().SourceType = orvana::tstStoryFolder;
        config.TextConfiguration().StoryCheckInterval = 0;
        config.AutoAssignAudioToStories = false;
        config.TextConfiguration().MinimumStorySize = 70;
        config.TextConfiguration().Body.Start = 1;
        if (setup)
            setup(config);
        config.SaveToIni(configFile);
        const QString ini = context.clsSettings->SourceIniFile(1);
        QDir().mkpath(QFileInfo(ini).absolutePath());
        orvana::WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                          configFile, ini);
        return reload();
    }

    // Loads source 1 afresh from its files, as the source window's load does.
    std::shared_ptr<CaptureSource> reload()
    {
        auto source = CaptureSource::create(context);
        source->SourceNumber = 1;
        source->setDisplay(&display);
        source->LoadConfiguration();
        source->UpdateSourceRow();
        source->ReadSourceSettings();
        return source;
    }

    int storyCount(const QString& bodyPart = {}) const
    {
        auto r = context.NewsDB->Connection_get()->exec(
            QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"Body\" LIKE ?"),
            {QStringLiteral("%") + bodyPart + QStringLiteral("%")});
        return r.next() ? r.value(0).toInt() : -1;
    }

    // Title and body of every story, in the order saved.
    QList<QPair<QString, QString>> stories() const
    {
        QList<QPair<QString, QString>> out;
        auto r = context.NewsDB->Connection_get()->exec(
            QStringLiteral("SELECT \"Title\", \"Body\" FROM \"Stories\" ORDER BY \"Reference\""));
        while (r.next())
            out.append({r.value(0).toString(), r.value(1).toString()});
        return out;
    }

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
    RecordingDisplay display;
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

} // namespace directcapture
