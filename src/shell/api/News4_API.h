#pragma once

#include <QPointer>
#include <QString>
#include <QVector>

#include <memory>

namespace orvana {
class AudioSettings;
class CartStore;
class cSettings;
class DirectoryService;
class NewsDatabase;
class PlayoutProfile;
} // namespace orvana

class frmAudioBrowser;
class frmSource;
class QWidget;

// What the source and audio windows may ask of the main window that hosts them.
class MainWindowHost
{
public:
    virtual ~MainWindowHost() = default;
    // True once a close of the program has been accepted; long work stops when it is set.
    virtual bool bUnloading_get() const = 0;
    // Records the capture cart range of the program settings or of the sources in the News Database.
    virtual void UpdateCaptureAudioRange() = 0;
    // The window that owns the program's dialogs.
    virtual QWidget* OwnerWindow() = 0;
};

// The process-wide objects of the capture program, in one place: created by start-up, handed to the
// windows that need them, released in the order of the shut-down.
struct News4Context
{
    // News4_Common_API
    QString ProfileName;
    bool Silent = false;
    QString ProfileFolder;         // the profile's folder shared by the playout programs
    QString CaptureProfileFolder;  // this program's profile folder, holding "Settings.ini"
    std::shared_ptr<orvana::DirectoryService> CVDirectory;
    std::shared_ptr<orvana::AudioSettings> AudioSettings;
    std::shared_ptr<orvana::PlayoutProfile> PlaySysGeneral;
    std::shared_ptr<orvana::CartStore> PlaySysAudio;
    std::shared_ptr<orvana::NewsDatabase> NewsDB;

    // News4_Capture_API
    std::shared_ptr<orvana::cSettings> clsSettings;
    // Source windows by source number: element n - 1 holds source n. A window that failed to load or
    // was closed reads as null.
    QVector<QPointer<frmSource>> Sources;
    bool SourcesSized = false; // the array has been given bounds (a database was opened)
    QPointer<frmAudioBrowser> PadAudioBrowser;
    MainWindowHost* Host = nullptr;

    // The registry key of this program's settings for the profile.
    QString ProfileKey() const;

    // Lets go of the objects in the order of the shut-down: the News Database, the directory (logged
    // off and closed), the sound-device settings, the program settings, the cart store and the playout
    // profile. Windows are closed by their owner before.
    void Release();
};

namespace News4_Common_API {
// "Software\Corvane\Orvana News v4\Capture": this program's key below the maker's key.
QString CaptureKey();
// "Orvana News Capture v4.0.25" style product and version text used by the audit lines.
QString VersionText();
} // namespace News4_Common_API
