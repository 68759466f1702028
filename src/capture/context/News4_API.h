#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace orvana {
class AudioSettings;
class Cart;
class CartStore;
class cSettings;
class cSourceConfiguration;
class DirectoryService;
class NewsDatabase;
class NewsStory;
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
    // Starts the download helper program; True when it runs. A host that cannot start it answers False,
    // so a source that needs the helper shows the input as not ready.
    virtual bool LaunchFetchwell() { return false; }
    // The cart pad, and speaking cart texts aloud, for the cart browser: nothing in this program.
    virtual void DisplayPad() {}
    virtual void Speak(const QString& Text) { (void)Text; }
    virtual void StopSpeaking() {}
    // Records a story that the News Database judged corrupted for the corrupted-stories notice. The main
    // window keeps that list and sends the notice; a host without notices records nothing.
    virtual void CorruptedStoryReceived(const orvana::cSourceConfiguration* source,
                                        const std::shared_ptr<orvana::NewsStory>& story)
    {
        (void)source;
        (void)story;
    }
};

// The process-wide objects of the capture program, in one place: created by start-up, handed to the
// windows that need them, released in the order of the shut-down.
struct News4Context
{
    // News4_Common_API
    QString ProfileName;
    bool Silent = false;
    QString ProfileFolder;        // the profile's folder shared by the playout programs
    QString CaptureProfileFolder; // this program's profile folder, holding "Settings.ini"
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
    // The News data's download folder: "Temp" in the profile's News data location, made when missing
    // and given with links resolved; empty without a playout profile or a News data location.
    QString DownloadFolder() const;
    // True when `path` names a file straight in the download folder: an absolute path with a safe name,
    // whose folder is the download folder once links and ".." are resolved, and which is no link and,
    // when it exists, a plain file.
    bool IsDownloadFile(const QString& path) const;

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

// Host hooks that the shared windows (cart browser, cart pad, support-file dialog) call. Their answers
// are fixed in this program; the callers rely on them being there.
namespace News4_Capture_API {
// Editing a cart's details from the browser: nothing to do here.
void DisplayCartDetails(const std::shared_ptr<orvana::Cart>& cart, const QString& reference);
// Key filter of the browser and the pad: the key code unchanged (0 would swallow the key).
qint32 FilterHotKey(qint32 keyCode, qint32 shift, qint32 value1, qint32 value2);
// The pad's start reference when it has none: empty.
QString GetDefaultPadReference();
// Whether the pad takes a reference chosen in its browser: never.
bool AcceptBrowsedAudio(const QString& reference, bool flag);
// Extra files for the support package: none.
QStringList GetExtraSupportFiles();
} // namespace News4_Capture_API

namespace News4_Common_API {
// The text the browser would speak for a cart: empty.
QString GetCartSpeechText(const std::shared_ptr<orvana::Cart>& cart, bool flag);
// Records an action in the directory's action log. False when there is no directory or the line could
// not be written.
bool LogDirectoryAction(News4Context& context, qint32 ApplicationID, qint32 ActionReference,
                        const QString& Action, const QString& Notes, qint32 Success);
} // namespace News4_Common_API
