// Prepares the demo profile that scripts/run starts the capture program on: the profile is marked as
// set up, its News Database "OrvanaNews4" exists with the story templates, and source 1 takes the
// story files of the folder "stories" beside the profile's data (one sample story waits there), so
// that the program starts without questions and captures something. Leaves what is already prepared
// as it is.
#include "base/core/FileModes.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "base/core/RegistryServices.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/playout/PlayoutProfile.h"
#include "services/playout/ProfileLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <memory>
#include <optional>
#include <thread>

int main(int argc, char** argv)
{
    orvana::folders::UsePrivateFileModes();
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QString profile = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Demo");
    if (!orvana::folders::isSafeName(profile)) {
        err << "demo_setup: not a usable profile name\n";
        return 2;
    }
    const QString appData = orvana::folders::commonAppData();
    const QString settings = appData + QStringLiteral("/Corvane/Orvana News v4/Capture/Profiles/") + profile +
                             QStringLiteral("/Settings.ini");
    QDir().mkpath(QFileInfo(settings).absolutePath());
    if (orvana::GetPrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"), {},
                                        settings)
            .isEmpty())
        orvana::WritePrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"),
                                          QStringLiteral("4.01"), settings);
    orvana::RegistryStore::instance().setValue(
        orvana::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana v3\\Profiles\\") + profile,
        QStringLiteral("Name"), profile);

    orvana::PlayoutProfile playout;
    if (!playout.LoadProfile(profile, 0xFFFF, true, true)) {
        err << "demo_setup: the profile cannot be loaded\n";
        return 1;
    }
    const QString location = playout.Location_get(orvana::PlayoutProfile::kNewsDataLocation);
    const QString connection = playout.Location_get(orvana::PlayoutProfile::kSqlConnectionLocation);
    QDir().mkpath(location);
    // The database is found or made on a thread of its own, waited for here without an event loop: a
    // server's replies are awaited blocking there, never in a loop of this thread's events.
    std::shared_ptr<orvana::DatabaseInfo> info;
    std::optional<QString> failure;
    std::thread([&] {
        orvana::DatabaseServer server;
        info = server.FindDatabase(location, connection, QStringLiteral("OrvanaNews4"));
        if (info)
            return;
        qint16 status = -1;
        if (!server.CreateDatabase(20, location, connection, QStringLiteral("OrvanaNews4"),
                                   QStringLiteral("Orvana v4 News Database"), true, status)) {
            failure = server.LastError();
            return;
        }
        info = server.FindDatabase(location, connection, QStringLiteral("OrvanaNews4"));
    }).join();
    if (failure) {
        err << "demo_setup: the News Database could not be created: " << *failure << "\n";
        return 1;
    }
    if (info) {
        const QString templates =
            QFileInfo(info->Location_get()).absolutePath() + QStringLiteral("/HTMLDocs");
        orvana::filemodes::makeSharedFolder(templates);
        const QDir source(orvana::folders::resourceFolder() + QStringLiteral("/HTMLDocs"));
        // (Templates there already, perhaps edited, are kept.)
        orvana::FileSystemServices::instance().CopyFilesWithProgress(source.filePath(QStringLiteral("*.*")),
                                                                     templates, QString(), 0, 0, false);
    }
    orvana::RegistryServices::instance().WriteRegistryString(
        orvana::HKEY_LOCAL_MACHINE,
        QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\") + profile,
        QStringLiteral("Lastv4Database"), QStringLiteral("OrvanaNews4"));

    // Source 1: a story folder with one sample story.
    orvana::cSettings programSettings;
    programSettings.ReadSettings(profile);
    const QString sourceSettings = programSettings.SourceIniFile(1);
    if (orvana::GetPrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), {},
                                        sourceSettings)
            .isEmpty()) {
        const QString stories = appData + QStringLiteral("/stories");
        QDir().mkpath(stories);
        const QString configFile = QFileInfo(settings).absolutePath() + QStringLiteral("/Demo Wire.ini");
        // Values the source configuration editor accepts as they stand: a story category below the
        // first one ("News", 200, of a fresh News Database), the fresh database's audio category
        // "General" (1) and its default priority; the serial settings keep their working default.
        orvana::cSourceConfiguration config;
        config.Name = QStringLiteral("Demo Wire");
        config.DefaultStoryCategory = 200;
        config.DefaultStoryPriority = 3;
        config.DefaultAudioCategory = 1;
        config.TextConfiguration().SourceType = orvana::tstStoryFolder;
        config.TextConfiguration().StoryPath = stories;
        config.TextConfiguration().StoryCheckInterval = 10;
        // The first line is the title, and everything after it the body.
        for (orvana::cTextField* rule :
             {&config.TextConfiguration().Title, &config.TextConfiguration().Header}) {
            rule->LineNumber = 1;
            rule->RawSuffix(QStringLiteral("{0D}{0A}"));
        }
        if (!config.SaveToIni(configFile)) {
            err << "demo_setup: the demo source could not be written\n";
            return 1;
        }
        QDir().mkpath(QFileInfo(sourceSettings).absolutePath());
        orvana::WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                          configFile, sourceSettings);
        QFile sample(stories + QStringLiteral("/welcome.txt"));
        if (sample.open(QIODevice::WriteOnly))
            sample.write(
                "Welcome to Orvana News Capture\r\n\r\nThis story was found in the demo story folder and "
                "filed in the News Database by source 1. Put more text files into the folder and they "
                "arrive here within ten seconds.\r\n");
    }
    return 0;
}
