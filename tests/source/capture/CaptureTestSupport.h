#pragma once

// A capture source on a real News Database file and a station profile in the test's home, with a host
// whose shut-down flag a test can raise, and a way into the window's capture routines.
#include "TestEnvironment.h"

#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "platform/core/IniFile.h"
#include "platform/messages/WindowMessages.h"
#include "platform/newsdb/DatabaseServer.h"
#include "platform/newsdb/NewsDatabase.h"
#include "platform/playout/PlayoutProfile.h"
#include "shared/net/cFTP.h"
#include "shell/api/News4_API.h"
#include "source/frmSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <memory>

class CaptureTestAccess
{
public:
    static void scanStories(frmSource& w, const QString& folder, QStringList& found)
    {
        w.ScanDirectoryForStories(folder, found);
    }
    // Connects the window's FTP client, scans `folder` for stories and disconnects; false when the
    // connection failed.
    static bool scanFtpStories(frmSource& w, const QString& server, quint16 port, const QString& folder,
                               QStringList& found, const QString& user, const QString& password)
    {
        if (!w.clsFTP)
            w.clsFTP = std::make_unique<orvana::cFTP>();
        if (!w.clsFTP->Connect(server, qint16(port), user, password, true))
            return false;
        QStringList queue;
        w.ScanFTPDirectoryForFiles(folder, 1, found, queue, true);
        w.clsFTP->Disconnect();
        return true;
    }
    static bool checkFetchwellResponding(frmSource& w) { return w.CheckFetchwellResponding(); }
    static void deleteFtpSourceFile(frmSource& w, const QString& path) { w.DeleteFTPSourceFile(path); }
    static QString captureTempFolder(frmSource& w) { return w.capture_->CaptureTempFolder(); }
    static void setFtpTimeout(frmSource& w, int seconds)
    {
        if (!w.clsFTP)
            w.clsFTP = std::make_unique<orvana::cFTP>();
        w.clsFTP->TimeoutSeconds = seconds;
    }
    static QString busyMark(const frmSource& w, bool story)
    {
        return (story ? w.tmrCheckStoryIndex : w.tmrScanAudioFiles)->property("Tag").toString();
    }
    static void setBusyMark(frmSource& w, const QString& value) { w.capture_->SetBusyMark(value != "0"); }
    static bool downloadedIndexPending(const frmSource& w, QString& file)
    {
        file = w.tmrProcessDownloadedStoryIndex->property("Tag").toString();
        return w.tmrProcessDownloadedStoryIndex->isActive();
    }
};

namespace capturetest {

class TestHost : public MainWindowHost
{
public:
    bool bUnloading_get() const override { return unloading; }
    void UpdateCaptureAudioRange() override {}
    QWidget* OwnerWindow() override { return nullptr; }
    bool unloading = false;
};

// Program settings, an open News Database file and the station profile "Station" in the test's home.
struct Station
{
    Station()
    {
        context.clsSettings = std::make_shared<orvana::cSettings>();
        context.clsSettings->ReadSettings(QStringLiteral("Demo"));
        const QString location = orvana::test::homeFolder() + QStringLiteral("/NewsDB");
        QDir().mkpath(location);
        orvana::DatabaseServer server;
        qint16 status = -1;
        server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("News"),
                              QStringLiteral("News"), true, status);
        context.NewsDB = std::make_shared<orvana::NewsDatabase>();
        open = context.NewsDB->OpenDatabase(location, QStringLiteral("sqlite"), QStringLiteral("News")) == 0;
        context.PlaySysGeneral = std::make_shared<orvana::PlayoutProfile>();
        context.PlaySysGeneral->LoadProfile(QStringLiteral("Station"), 0, false, false);
        context.Host = &host;
        configFile = orvana::test::homeFolder() + QStringLiteral("/Wire.ini");
    }

    // Writes the source configuration (a story-folder source by default) and loads source window 1.
    std::unique_ptr<frmSource> load(const std::function<void(orvana::cSourceConfiguration&)>& setup)
    {
        orvana::cSourceConfiguration config;
        config.Name = QStringLiteral("Wire");
        config.TextConfiguration().SourceType = orvana::tstStoryFolder;
        config.TextConfiguration().StoryCheckInterval = 0;
        config.AutoAssignAudioToStories = false;
        config.TextConfiguration().MinimumStorySize = 70;
        config.TextConfiguration().Body.Start = 1; // the whole text is the body
        if (setup)
            setup(config);
        config.SaveToIni(configFile);
        const QString ini = context.clsSettings->SourceIniFile(1);
        QDir().mkpath(QFileInfo(ini).absolutePath());
        orvana::WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                          configFile, ini);
        return reload();
    }

    // Loads source window 1 afresh from its files, as a restart of the program would.
    std::unique_ptr<frmSource> reload()
    {
        auto w = std::make_unique<frmSource>(context);
        w->SourceNumber = 1;
        w->Form_Load();
        return w;
    }

    int storyCount(const QString& bodyPart = {}) const
    {
        auto r = context.NewsDB->Connection_get()->exec(
            QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"Body\" LIKE ?"),
            {QStringLiteral("%") + bodyPart + QStringLiteral("%")});
        return r.next() ? r.value(0).toInt() : -1;
    }

    QString dump() const
    {
        auto r = context.NewsDB->Connection_get()->exec(
            QStringLiteral("SELECT \"Title\", \"Body\" FROM \"Stories\""));
        QString out;
        while (r.next())
            out += r.value(0).toString() + QStringLiteral(" | ") + r.value(1).toString() + QLatin1Char('\n');
        return out;
    }

    // The download folder of the profile, as the window computes it.
    QString tempFolder() const
    {
        const QString folder =
            context.PlaySysGeneral->Location_get(orvana::PlayoutProfile::kNewsDataLocation) +
            QStringLiteral("/Temp");
        QDir().mkpath(folder);
        return QFileInfo(folder).canonicalFilePath();
    }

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

} // namespace capturetest
