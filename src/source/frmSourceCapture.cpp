// Folder capture and the download helper: the folder scans, the story-check timer's pass over a local
// or FTP story folder, the requests to the download helper and the handling of its replies.
#include "source/frmSource.h"

#include "model/cSourceConfiguration.h"
#include "platform/core/DateTimeServices.h"
#include "platform/core/FileSearch.h"
#include "platform/core/FileSystemServices.h"
#include "platform/core/Folders.h"
#include "platform/core/GeneralServices.h"
#include "platform/core/SystemInformation.h"
#include "platform/core/TextCodec.h"
#include "platform/messages/WindowMessages.h"
#include "platform/newsdb/CartStore.h"
#include "platform/newsdb/NewsDatabase.h"
#include "platform/newsdb/NewsLookupList.h"
#include "platform/newsdb/NewsStory.h"
#include "platform/playout/PlayoutProfile.h"
#include "shared/DebugLog.h"
#include "shared/ErrorReporting.h"
#include "shared/FileHelpers.h"
#include "shared/Parameters.h"
#include "shared/messages/Messages.h"
#include "shared/net/cFTP.h"
#include "shell/api/News4_API.h"
#include "source/scanning/FileCompletionCheck.h"
#include "source/scanning/ProcessedKeys.h"
#include "source/scanning/ScanRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <exception>

using namespace cvGeneral;
using orvana::FileSystemServices;

namespace {

// The window title by which the download helper is found: the responsiveness check looks the
// helper up by it, and each request is addressed to it.
const QString kFetchwellTitle = QStringLiteral("Corvane Fetchwell v4");
// Name of the dynamic property that holds each polling timer's busy mark; on the downloaded-index
// timer the same property holds the path of the downloaded file.
const char kTag[] = "Tag";

// The busy mark of a source's two polling timers: their Tag reads "1" for the life of the mark and "0"
// after it, on every way out of the pass, so that no failure can stop the polling for good.
class BusyMark
{
public:
    // The timers are held through QPointer, so a timer deleted during the pass is skipped when the
    // mark is released; either timer may be null.
    BusyMark(QTimer* audio, QTimer* story) : audio_(audio), story_(story) { set(QStringLiteral("1")); }
    ~BusyMark() { set(QStringLiteral("0")); }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    void set(const QString& value)
    {
        if (audio_)
            audio_->setProperty(kTag, value);
        if (story_)
            story_->setProperty(kTag, value);
    }
    QPointer<QTimer> audio_;
    QPointer<QTimer> story_;
};

bool isBusy(const QTimer* timer)
{
    // A null timer is not busy; a Tag that is missing or not a number reads as 0, which is also
    // not busy, while "1" is busy.
    return timer && timer->property(kTag).toString().toInt() != 0;
}

// Ends a file search on every way out of a scan.
class FindHandle
{
public:
    explicit FindHandle(qint32 handle) : handle_(handle) {}
    ~FindHandle()
    {
        // Only a positive handle is closed; 0 and negative handles are left alone.
        if (handle_ > 0)
            CloseFindHandle(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;

private:
    qint32 handle_;
};

double secondsSince(const orvana::TimeStamp& stamp)
{
    // Seconds since the stamp, with millisecond resolution, measured on the program's clock; the
    // result is negative when the stamp lies in the future.
    return orvana::fromTimeStamp(stamp).msecsTo(orvana::clock().now()) / 1000.0;
}

orvana::TimeStamp stampNow()
{
    // Now on the program's clock, in the stamp form kept in LastStoryCheck and LastAudioScan.
    return orvana::toTimeStamp(orvana::clock().now());
}

// An FTP folder as the configuration names it: "ftp://host[:port]/folder". The host is what stands
// before the first "/" once every "ftp://" is removed; the folder is the rest ("" for the start folder).
struct FtpFolder
{
    QString host;   // as written, with a port when one is given
    QString server; // the host without its port
    qint16 port = 21;
    QString folder;
    // A folder with no server, including one whose port could not be read, is never connected to
    // and never matched when a file is deleted.
    bool valid() const { return !server.isEmpty(); }
};

bool isFtpPath(const QString& path)
{
    return path.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive);
}

FtpFolder parseFtpFolder(const QString& path)
{
    FtpFolder f;
    QString rest = path;
    rest.remove(QStringLiteral("ftp://"), Qt::CaseInsensitive);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    f.host = slash < 0 ? rest : rest.left(slash);
    // The folder keeps its leading slash, and a path with no slash gets an empty folder, which
    // means the start folder.
    f.folder = slash < 0 ? QString() : rest.mid(slash);
    // A port may follow the host ("host:2121", "[::1]:2121"); a bare IPv6 address has no port.
    f.server = f.host;
    // In bracketed form, "[::1]:2121" gives server "::1" and port 2121; an opening bracket with no
    // closing bracket keeps the whole host as the server.
    if (f.host.startsWith(QLatin1Char('['))) {
        const qsizetype close = f.host.indexOf(QLatin1Char(']'));
        if (close > 0) {
            f.server = f.host.mid(1, close - 1);
            if (f.host.mid(close + 1).startsWith(QLatin1Char(':')))
                f.port = static_cast<qint16>(f.host.mid(close + 2).toUShort());
        }
    } else if (f.host.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = f.host.indexOf(QLatin1Char(':'));
        f.server = f.host.left(colon);
        // toUShort returns 0 for text that is not a number, and the check below clears the server
        // for a port of 0.
        f.port = static_cast<qint16>(f.host.mid(colon + 1).toUShort());
    }
    if (f.port == 0)
        f.server.clear(); // a port that is not a number: no connection can be made
    return f;
}

// True when `remotePath` ("/news/a.txt") lies inside `folder` ("/news", "/news/", or "" for anywhere)
// and climbs nowhere with ".." or ".".
bool insideRemoteFolder(const QString& remotePath, const QString& folder)
{
    // Relative paths are refused, and any "." or ".." part refuses the path even where it would
    // stay inside the folder.
    if (!remotePath.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = remotePath.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    QString base = folder;
    // Trailing slashes are trimmed, so "/news/" and "/news" behave the same; a folder without a
    // leading slash, such as "news", gets one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty())
        return remotePath.size() > 1;
    if (!base.startsWith(QLatin1Char('/')))
        base.prepend(QLatin1Char('/'));
    // The match needs the folder, a slash and at least one more character, so "/news/a.txt" passes
    // while "/news/" and "/newsroom/a.txt" fail.
    return remotePath.startsWith(base + QLatin1Char('/')) && remotePath.size() > base.size() + 1;
}

// The text with the value of every Password pair left out, for the diagnostic log.
QString maskPassword(const QString& text)
{
    QString out;
    qsizetype i = 0;
    const QString key = QStringLiteral("password=");
    // One pass over the text: a key counts only at the start or after a space, matched in any
    // case, and its value is dropped while the key is kept. For example, 'GET Password="a b" X=1'
    // becomes 'GET Password= X=1'. A quote that is never closed drops the rest of the text.
    while (i < text.size()) {
        const bool atItem = i == 0 || text.at(i - 1) == QLatin1Char(' ');
        if (atItem && text.mid(i, key.size()).compare(key, Qt::CaseInsensitive) == 0) {
            out += text.mid(i, key.size());
            i += key.size();
            if (i < text.size() && text.at(i) == QLatin1Char('"')) {
                const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
                i = close < 0 ? text.size() : close + 1;
            } else {
                while (i < text.size() && text.at(i) != QLatin1Char(' '))
                    ++i;
            }
            continue;
        }
        if (text.at(i) == QLatin1Char('"')) {
            // A quoted value is copied whole, so that no "Password=" inside it is taken for a key.
            const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
            const qsizetype end = close < 0 ? text.size() : close + 1;
            out += text.mid(i, end - i);
            i = end;
            continue;
        }
        out += text.at(i++);
    }
    return out;
}

// The leading decimal number of a value; 0 when it has none.
qint32 leadingNumber(const QString& value)
{
    const QString t = value.trimmed();
    qsizetype n = 0;
    // An optional sign, then digits: " 12abc" gives 12 and "-7x" gives -7, while "x12", a lone "-"
    // and a number too large for 32 bits all give 0, because toInt returns 0 when it fails.
    if (n < t.size() && (t.at(n) == QLatin1Char('-') || t.at(n) == QLatin1Char('+')))
        ++n;
    while (n < t.size() && t.at(n).isDigit())
        ++n;
    return t.left(n).toInt();
}

// The extension of the last name of a path, cut before a "?"; empty unless it is letters and digits.
QString safeExtension(const QString& path)
{
    // Only the part after the last "/" is examined, so a dot in a folder name is ignored.
    // "/a/b.mp3?x=1" gives "mp3"; "/a/b.tar-gz" and a name ending in "." give an empty extension.
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    QString extension = name.mid(dot + 1);
    const qsizetype query = extension.indexOf(QLatin1Char('?'));
    if (query >= 0)
        extension = extension.left(query);
    for (const QChar c : extension) {
        if (!c.isLetterOrNumber())
            return {};
    }
    return extension;
}

QString relativeTo(const QString& path, const QString& base)
{
    // Used only for status text: the base itself shows as empty, a path under it loses the base
    // and the slash, and anything else is shown whole, so "/s/x" against "/s" gives "x" while
    // "/sx" stays "/sx".
    if (path == base)
        return {};
    if (path.startsWith(base + QLatin1Char('/')))
        return path.mid(base.size() + 1);
    return path;
}

void yieldToMessageLoop()
{
    // Lets pending events run during a long pass. The window may be deleted, shut down or have its
    // polling held meanwhile, so each caller checks self, shuttingDown and PollingHeld afterwards.
    QCoreApplication::processEvents();
}

} // namespace

// ---- the window's message receiver ----

orvana::MessageWindow* frmSource::makeReplyWindow()
{
    // Copy-data messages sent to this child window are passed to uHWndGrab1_CopyDataReceivedEx,
    // and that handler's value is returned to the sender; the window is parented to this form, so
    // the lambda's captured this cannot outlive it.
    auto* window = new orvana::MessageWindow(QString(), this);
    window->setObjectName(QStringLiteral("uHWndGrab1"));
    window->onCopyData = [this](qintptr, const orvana::COPYDATASTRUCT& data) -> qint32 {
        return uHWndGrab1_CopyDataReceivedEx(data);
    };
    return window;
}

bool frmSource::shuttingDown() const
{
    // False when there is no host; otherwise the host's unloading flag.
    return ctx_.Host && ctx_.Host->bUnloading_get();
}

// ---- folder scans ----

void frmSource::ScanDirectoryForStories(const QString& folder, QStringList& found)
{
    QStringList visited;
    // Each top-level scan starts with an empty visited list, so the loop guard covers only one
    // scan.
    scanLocalFolder(folder, found, true, visited);
}

void frmSource::ScanDirectoryForAudio(const QString& folder, QStringList& found)
{
    QStringList visited;
    scanLocalFolder(folder, found, false, visited);
}

bool frmSource::scanLocalFolder(const QString& folder, QStringList& found, bool stories, QStringList& visited)
{
    // Depth first: a subfolder is scanned as soon as it appears in the listing. False means the
    // window went, the program began shutting down or polling was held, and that false passes up
    // through every level to stop the whole scan; an empty folder or a missing configuration
    // counts as done.
    if (folder.isEmpty())
        return true;
    const auto config = clsSourceConfig; // held across the yields below
    if (!config)
        return true;
    const QString name =
        stories ? QStringLiteral("ScanDirectoryForStories ") : QStringLiteral("ScanDirectoryForAudio ");
    WriteSourceLog(QStringLiteral("Starting ") + name + folder, dbmNormal, cvIndent);
    const QString base =
        stories ? config->TextConfiguration().StoryPath : config->AudioConfiguration().AudioPath;
    // The status shows the folder relative to the configured base, so the base folder itself
    // appears as ''.
    SetStatusText(
        (stories ? QStringLiteral("Scanning (Stories) - '") : QStringLiteral("Scanning (Audio) - '")) +
        relativeTo(folder, base) + QLatin1Char('\''));

    // A folder reached again through a link (a loop, or a second way to the same folder) is not
    // scanned twice.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // A folder whose canonical path cannot be found, for example one that does not exist, is still
    // scanned but is not recorded.
    if (!canonical.isEmpty()) {
        if (visited.contains(canonical)) {
            WriteSourceLog(QStringLiteral("Finished ") + name + folder + QStringLiteral(" - Added 0 item(s)"),
                           dbmNormal, cvOutdent);
            return true;
        }
        visited.append(canonical);
    }

    const orvana::cTextFieldModifier& rule = stories ? config->TextConfiguration().ModStoryFileFilename
                                                     : config->AudioConfiguration().ModAudioFileFilename;
    QPointer<frmSource> self(this);
    qint32 added = 0;
    orvana::WIN32_FIND_DATA entry;
    const qint32 handle = orvana::FindFirstFile(folder + QStringLiteral("/*.*"), entry);
    FindHandle search(handle);
    // With an invalid handle no entry is read, and the scan logs 0 items added and returns true.
    bool more = handle != orvana::INVALID_HANDLE_VALUE;
    while (more) {
        // Yields before each entry, including the first, so a large folder does not freeze the
        // window.
        yieldToMessageLoop();
        if (!self || shuttingDown() || PollingHeld())
            return false; // what was appended stays; no finishing line
        const QString entryName = entry.cFileName;
        const QString path = folder + QLatin1Char('/') + entryName;
        if (entryName != QLatin1String(".") && entryName != QLatin1String("..")) {
            if (entry.dwFileAttributes & orvana::FILE_ATTRIBUTE_DIRECTORY) {
                // Subfolders are admitted by the configuration from their bare name, not their
                // full path.
                const bool admitted = stories ? config->TextConfiguration().CanScanFolder(entryName)
                                              : config->AudioConfiguration().CanScanFolder(entryName);
                if (admitted && !scanLocalFolder(path, found, stories, visited))
                    return false;
            } else if (sourcescan::LocalFileQualifies(entryName, rule)) {
                const QString key = sourcescan::GetProcessedFileKey(path);
                const bool known = stories ? config->TextConfiguration().AlreadyProcessedStory(key)
                                           : config->AudioConfiguration().AlreadyProcessedAudio(key);
                if (!known) {
                    found.append(path);
                    ++added;
                }
            }
        }
        // Advancing at the end of the loop means the entry returned by FindFirstFile is handled
        // first.
        more = orvana::FindNextFile(handle, entry);
    }
    WriteSourceLog(QStringLiteral("Finished ") + name + folder + QStringLiteral(" - Added ") +
                       QString::number(added) + QStringLiteral(" item(s)"),
                   dbmNormal, cvOutdent);
    return true;
}

void frmSource::ScanFTPDirectoryForFiles(const QString& folder, qint32 kind, QStringList& found,
                                         QStringList& queue, bool topLevel)
{
    // kind 1 scans for stories and any other value scans for audio. The call lists one folder over
    // the connection already open in clsFTP, appends new files to found and subfolders to queue,
    // and only the top-level call walks the queue.
    WriteSourceLog(QStringLiteral("Starting ScanFTPDirectoryForFiles ") + folder, dbmNormal, cvIndent);
    const auto config = clsSourceConfig;
    // Without a configuration or an FTP object nothing is listed, and the queue is not walked
    // either.
    if (!config || !clsFTP) {
        WriteSourceLog(QStringLiteral("Finished ScanFTPDirectoryForFiles"), dbmNormal, cvOutdent);
        return;
    }
    const bool stories = kind == 1;
    const auto& text = config->TextConfiguration();
    auto& audio = config->AudioConfiguration();
    const orvana::cTextFieldModifier& rule = stories ? text.ModStoryFileFilename : audio.ModAudioFileFilename;

    WriteSourceLog(QStringLiteral("Retrieving Directory listing for '") + folder + QLatin1Char('\''),
                   dbmNormal);
    // A failed listing adds nothing, but the top-level call still walks the queue, which its
    // caller passes in empty.
    if (clsFTP->List(folder)) {
        const qint32 count = clsFTP->ListCount();
        QStringList names;
        names.reserve(count);
        QList<orvana::WIN32_FIND_DATA> items;
        items.reserve(count);
        // Names are trimmed and cut at the first NUL. Names and items are kept in parallel lists,
        // so the linked-audio search below can look at every name in the folder.
        for (qint32 i = 0; i < count; ++i) {
            orvana::WIN32_FIND_DATA item = clsFTP->Item(i);
            QString entryName = item.cFileName.trimmed();
            const qsizetype nul = entryName.indexOf(QChar(0));
            if (nul >= 0)
                entryName = entryName.left(nul);
            names.append(entryName);
            items.append(item);
        }
        for (qint32 i = 0; i < count; ++i) {
            // Only story scans update the status, counting from 0, so the first entry of twelve
            // shows "(0 of 12)".
            if (stories)
                SetStatusText(QStringLiteral("Scanning (Stories) - '") + folder + QStringLiteral("/' (") +
                              QString::number(i) + QStringLiteral(" of ") + QString::number(count) +
                              QLatin1Char(')'));
            const QString& entryName = names.at(i);
            const orvana::WIN32_FIND_DATA& item = items.at(i);
            if (item.dwFileAttributes & orvana::FILE_ATTRIBUTE_DIRECTORY) {
                if (entryName == QLatin1String(".") || entryName == QLatin1String("..") ||
                    entryName.isEmpty())
                    continue;
                if (!sourcescan::FtpNameUsable(entryName)) {
                    WriteSourceLog(QStringLiteral("Skipping folder '") +
                                   sourcescan::JoinRemotePath(folder, entryName) +
                                   QStringLiteral("' as its name holds ':'"));
                    continue;
                }
                queue.append(sourcescan::JoinRemotePath(folder, entryName));
                continue;
            }
            // The name rule is checked before the name is checked for usability, so only files
            // that would qualify are logged as skipped.
            if (!sourcescan::FtpFileQualifies(entryName, rule))
                continue;
            if (!sourcescan::FtpNameUsable(entryName)) {
                WriteSourceLog(QStringLiteral("Skipping file '") +
                               sourcescan::JoinRemotePath(folder, entryName) +
                               QStringLiteral("' as its name holds ':'"));
                continue;
            }
            // The key is built from the file's last write time, its folder and its name, and is
            // looked up in the processed list of the kind being scanned.
            const QString key = sourcescan::GetFtpProcessedFileKey(item.ftLastWriteTime, folder, entryName);
            if (stories) {
                if (text.AlreadyProcessedStory(key))
                    continue;
                WriteDebugLog(QStringLiteral("Requesting: ") + key, dbmMax);
                QString entry = sourcescan::JoinRemotePath(folder, entryName);
                // Audio with the same base name and a listed extension, found in this same
                // listing, travels with the story. For "a.txt" and extensions "mp3,wav", "a.mp3"
                // is tried and then "a.wav", both matched without regard to case.
                if (config->AutoAssignAudioToStories && !text.StoryLinkedAudioExtensions.isEmpty()) {
                    const QString baseName = FileSystemServices::instance().GetBaseName(entryName);
                    bool linked = false;
                    // Only one linked file travels with a story: an entry splits at its first ":", so a
                    // second one would make the first a name that is not on the server.
                    for (const QString& extension : text.StoryLinkedAudioExtensions.split(QLatin1Char(','))) {
                        for (qint32 j = 0; j < count && !linked; ++j) {
                            const QString& audioName = names.at(j);
                            if (audioName.compare(baseName + QLatin1Char('.') + extension,
                                                  Qt::CaseInsensitive) != 0 ||
                                !sourcescan::FtpNameUsable(audioName))
                                continue;
                            const QString audioKey = sourcescan::GetFtpProcessedFileKey(
                                items.at(j).ftLastWriteTime, folder, audioName);
                            // Audio that was already imported is passed over and the search goes
                            // on to the next name.
                            if (audio.AlreadyProcessedAudio(audioKey))
                                continue;
                            WriteDebugLog(QStringLiteral("Requesting: ") + audioKey, dbmMax);
                            entry = sourcescan::JoinLinkedEntry(
                                entry, sourcescan::JoinRemotePath(folder, audioName));
                            linked = true;
                        }
                    }
                }
                // The story is requested whether or not linked audio was found.
                found.append(entry);
            } else {
                if (audio.AlreadyProcessedAudio(key))
                    continue;
                WriteDebugLog(QStringLiteral("Requesting: ") + key, dbmMax);
                found.append(sourcescan::JoinRemotePath(folder, entryName));
            }
        }
    }

    if (topLevel) {
        // Breadth first: nested calls add their subfolders to the end of the queue and never walk it.
        for (qsizetype q = 0; q < queue.size(); ++q) {
            const QString next = queue.at(q);
            ScanFTPDirectoryForFiles(next, kind, found, queue, false);
        }
    }
    WriteSourceLog(QStringLiteral("Finished ScanFTPDirectoryForFiles"), dbmNormal, cvOutdent);
}

// ---- story-check timer ----

void frmSource::tmrCheckStoryIndex_Timer()
{
    // Any exception is reported here rather than passed on to Qt's event loop.
    try {
        // While the main window holds the polling (it changes the News Database) no pass starts.
        if (shuttingDown() || PollingHeld() || !tmrCheckStoryIndex)
            return;
        // The timer ticks every 2 seconds, and the stamp check below applies the configured
        // interval: with an interval of 30, a pass starts on the first tick at least 30 seconds
        // after the last completed pass.
        tmrCheckStoryIndex->setInterval(2000);
        const auto config = clsSourceConfig;
        if (!config)
            return;
        const auto& text = config->TextConfiguration();
        // (An interval of 0 never waits: the stamp's seconds are rounded, so the time since it can read
        // as a hair below 0.)
        if (text.StoryCheckInterval > 0 && LastStoryCheck.Day > 0 &&
            secondsSince(LastStoryCheck) < text.StoryCheckInterval)
            return;
        WriteSourceLog(QStringLiteral("Starting CheckStoryIndex_Timer"), dbmMax, cvIndent);
        // A tick that arrives through a yield inside a running pass finds the mark set and leaves,
        // so the pass is never entered twice.
        if (isBusy(tmrCheckStoryIndex)) {
            WriteSourceLog(QStringLiteral("Finished - already running"), dbmMax, cvOutdent);
            return;
        }
        QPointer<frmSource> self(this);
        {
            // Both timers are marked, and the mark is released when this block closes, which comes
            // before the audio scan below is called.
            BusyMark busy(tmrScanAudioFiles, tmrCheckStoryIndex);
            bool goOn = true;
            switch (text.SourceType) {
            case orvana::tstIndexFile:
                // Least form until index files land: the input is not read.
                WriteSourceLog(QStringLiteral("Index file capture is not available yet"), dbmMax);
                break;
            case orvana::tstStoryFolder:
                goOn = pollStoryFolder();
                break;
            case orvana::tstEmail:
                // Least form until POP3 capture lands: the mailbox is not checked.
                WriteSourceLog(QStringLiteral("POP3 e-mail capture is not available yet"), dbmMax);
                break;
            default:
                break;
            }
            // A stopped pass leaves LastStoryCheck as it was, so the next tick tries again without
            // waiting for the interval.
            if (!self || !goOn)
                return;
            LastStoryCheck = stampNow();
        }
        // When stories and audio both come from folders, the audio scan follows the story pass on
        // the same tick.
        if (config->AudioConfiguration().SourceType == orvana::astAudioFolder &&
            text.SourceType == orvana::tstStoryFolder)
            tmrScanAudioFiles_Timer();
        if (!self)
            return;
        WriteSourceLog(QStringLiteral("Finished CheckStoryIndex_Timer"), dbmMax, cvOutdent);
    } catch (const std::exception& e) {
        ReportError(QStringLiteral("checking for new stories"), 0, true, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("checking for new stories"), 0, true, QStringLiteral("unknown error"));
    }
}

bool frmSource::pollStoryFolder()
{
    // The caller must have a configuration loaded, as the timer checks before it gets here.
    // Whether FTP or a local folder is used depends only on the story path's prefix.
    QPointer<frmSource> self(this);
    QStringList found;
    QStringList queue;
    SetStatusText(QStringLiteral("Scanning for story files..."));
    const bool ftp = isFtpPath(clsSourceConfig->TextConfiguration().StoryPath);
    const bool goOn = ftp ? pollFtpStoryFolder(found, queue) : pollLocalStoryFolder(found);
    // The status is cleared only after a complete pass; a stopped pass leaves the last status text
    // on display.
    if (!self || !goOn)
        return false;
    SetStatusText(QString());
    return true;
}

bool frmSource::pollFtpStoryFolder(QStringList& found, QStringList& queue)
{
    QPointer<frmSource> self(this);
    const auto config = clsSourceConfig;
    const auto& text = config->TextConfiguration();
    const FtpFolder where = parseFtpFolder(text.StoryPath);
    SetStatusText(QStringLiteral("Scanning (Stories) - '") + where.folder + QStringLiteral("/'"));
    WriteSourceLog(QStringLiteral("Connecting to FTP site: ") + where.host + QLatin1Char(',') +
                       text.FTPUsername,
                   dbmNormal);
    if (shuttingDown())
        return false;
    WriteSourceLog(QStringLiteral("FTP Logging in"), dbmMax);
    // clsFTP is created on first use and reused by later passes and by DeleteFTPSourceFile.
    if (!clsFTP)
        clsFTP = std::make_unique<orvana::cFTP>();
    // An invalid folder is never connected to, and is logged the same way as a failed connection.
    if (!where.valid() ||
        !clsFTP->Connect(where.server, where.port, text.FTPUsername, text.FTPPassword, text.FTPPassiveMode)) {
        WriteSourceLog(QStringLiteral("Couldn't connect to FTP Server ") +
                           StandardErrorText(clsFTP->LastError()),
                       dbmMax);
    } else {
        ScanFTPDirectoryForFiles(where.folder, 1, found, queue, true);
        WriteSourceLog(QStringLiteral("FTP Logging out"), dbmMax);
        clsFTP->Disconnect();
    }
    if (!self || shuttingDown())
        return false;

    // At most 500 files are requested per pass; the rest are not marked as processed here, so a
    // later scan finds them again.
    const qsizetype n = std::min<qsizetype>(500, found.size());
    const QString counts = QStringLiteral(" of ") + QString::number(n) + QLatin1Char(')');
    for (qsizetype i = 1; i <= n; ++i) {
        WriteSourceLog(QStringLiteral("Requesting Files...(") + QString::number(i) + counts, dbmMax);
        // Yields before request 1, 21, 41 and so on, then checks whether the pass must stop.
        if (i % 20 == 1) {
            yieldToMessageLoop();
            if (!self || shuttingDown() || PollingHeld())
                return false;
        }
        SetStatusText(QStringLiteral("Requesting Story Files...(") + QString::number(i) + counts);
        QString path;
        QString linkedPath;
        sourcescan::SplitLinkedEntry(found.at(i - 1), path, linkedPath);
        const QString destination = downloadDestination(path);
        const QString linkedDestination = linkedPath.isEmpty() ? QString() : downloadDestination(linkedPath);
        // An entry is skipped whenever a destination cannot be made for its file or for its linked
        // file.
        if (destination.isEmpty() || (!linkedPath.isEmpty() && linkedDestination.isEmpty())) {
            WriteSourceLog(QStringLiteral("No download file could be made for ") + path, dbmNormal);
            continue;
        }
        const auto& general = orvana::GeneralServices::instance();
        // Joins host and remote path: "h:2121" and "/in/a.txt" give "h:2121/in/a.txt", the form
        // DeleteFTPSourceFile later splits at its first "/".
        const auto remote = [&](const QString& p) {
            return where.host + (p.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + p;
        };
        QString request = QStringLiteral("GET");
        // The reference FTPSTORY makes the reply handler import the download as a story.
        general.AppendParameter(request, QStringLiteral("Reference"), QStringLiteral("FTPSTORY"));
        general.AppendParameter(request, QStringLiteral("Type"), QStringLiteral("FTP"));
        general.AppendParameter(request, QStringLiteral("SourceFileName"), remote(path));
        general.AppendParameter(request, QStringLiteral("DestinationFileName"), destination);
        general.AppendParameter(request, QStringLiteral("Username"), text.FTPUsername);
        general.AppendParameter(request, QStringLiteral("Password"), text.FTPPassword);
        general.AppendParameter(request, QStringLiteral("PassiveMode"),
                                text.FTPPassiveMode ? QStringLiteral("1") : QStringLiteral("0"));
        if (!linkedPath.isEmpty()) {
            general.AppendParameter(request, QStringLiteral("LinkedSourceFileName"), remote(linkedPath));
            general.AppendParameter(request, QStringLiteral("LinkedDestinationFileName"), linkedDestination);
        }
        // The logged request has the password value removed.
        WriteSourceLog(QStringLiteral("Requesting file via FTP from Fetchwell ") + maskPassword(request),
                       dbmMax);
        // The request goes to the window titled kFetchwellTitle, with this form's reply window as
        // the return address, or 0 when there is none.
        SendCopyDataText(0, kFetchwellTitle, request, uHWndGrab1 ? uHWndGrab1->hWnd() : 0);
        // The helper's reply may have been handled while the request was taken.
        if (!self || shuttingDown())
            return false;
    }
    return true;
}

bool frmSource::pollLocalStoryFolder(QStringList& found)
{
    // Scans, waits for files to settle, imports each story, then attaches audio of the same name
    // from the audio folder; false means the pass was stopped.
    QPointer<frmSource> self(this);
    const auto config = clsSourceConfig;
    auto& text = config->TextConfiguration();
    auto& audio = config->AudioConfiguration();
    const QString storyPath = text.StoryPath;
    WriteSourceLog(QStringLiteral("Scanning Directory for files ") + storyPath, dbmMax);
    QStringList visited;
    if (!scanLocalFolder(storyPath, found, true, visited) || !self)
        return false;
    SetStatusText(QStringLiteral("Processing new story files..."));
    if (lblTextCapture)
        lblTextCapture->setText(storyPath);

    // A writer may still be adding to a file: a file is taken once its size and time have stayed the
    // same for the settling time. Files seen for the first time get that time now, in one wait.
    if (!storyFilesSettling_)
        storyFilesSettling_ = std::make_shared<sourcescan::FileCompletionCheck>();
    const auto settling = storyFilesSettling_;
    bool unsettled = false;
    for (const QString& path : found)
        unsettled = !settling->IsComplete(path) || unsettled;
    if (unsettled) {
        orvana::DateTimeServices::instance().Pause(1.0);
        if (!self || shuttingDown())
            return false;
    }

    for (const QString& path : found) {
        yieldToMessageLoop();
        if (!self || shuttingDown() || PollingHeld())
            return false;
        // A file still being written is not marked as processed, so the next pass picks it up
        // again.
        if (!settling->IsComplete(path)) {
            WriteSourceLog(
                QStringLiteral("Skipping ") + path + QStringLiteral(" as it is still being written"), dbmMax);
            continue;
        }
        QFile file(path);
        // A file that cannot be opened or fully read is skipped without a log line and stays
        // unprocessed.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString raw = orvana::decodeExternalText(file.readAll());
        const bool readOk = file.error() == QFileDevice::NoError;
        file.close();
        if (!readOk)
            continue;
        if (txtRawStory)
            txtRawStory->setPlainText(raw);
        orvana::NewsStoryPtr story;
        // The path serves as both the original and the working name, and a null result means the
        // story was not saved.
        const orvana::NewsStoryPtr saved = ProcessStory(story, raw, path, path);
        if (!self)
            return false;
        if (!saved)
            continue;
        AddStoryToRecentList(saved);
        // The story is marked processed and dropped from the settling checker only after it is
        // saved, so a story that fails to save is tried again on the next pass.
        text.AddStoryToProcessedList(sourcescan::GetProcessedFileKey(path));
        settling->Forget(path);
        if (text.DeleteAfterImport)
            QFile::remove(path);

        // Audio of the same base name in the audio folder belongs to the story.
        if (!config->AutoAssignAudioToStories || text.StoryLinkedAudioExtensions.isEmpty() ||
            saved->Carts_get().Count_get() != 0)
            continue;
        const QString baseName = FileSystemServices::instance().GetBaseName(path);
        for (const QString& extension : text.StoryLinkedAudioExtensions.split(QLatin1Char(','))) {
            // The candidate is built from the audio folder, not the story folder: base "a" with
            // extension "mp3" gives AudioPath + "/a.mp3".
            const QString candidate =
                audio.AudioPath + QLatin1Char('/') + baseName + QLatin1Char('.') + extension;
            if (!FileSystemServices::instance().FileExists(candidate))
                continue;
            const QString key = sourcescan::GetProcessedFileKey(candidate);
            if (audio.AlreadyProcessedAudio(key))
                continue;
            const qint32 cart = ProcessAudio(candidate, QString(), true, 0);
            if (!self)
                return false;
            if (cart <= 0)
                continue;
            AddRecentItem(nitAudio, 0, orvana::clock().now(),
                          FileSystemServices::instance().GetBaseName(candidate), QString::number(cart),
                          QString());
            audio.AddAudioToProcessedList(key);
            if (text.DeleteAfterImport)
                QFile::remove(candidate);
            if (ctx_.PlaySysAudio) {
                bool ok = false;
                saved->Carts_get().Add(ctx_.PlaySysAudio->GetCart(QString::number(cart), 3), 1, 0, QString(),
                                       0, ok);
            }
            if (ctx_.NewsDB) {
                // The story is saved again after the cart is added, and the event is logged with
                // the cart number.
                ctx_.NewsDB->SaveStory(saved);
                ctx_.NewsDB->LogEvent(QStringLiteral("Added Cart ") + QString::number(cart) +
                                      QStringLiteral(" to Story ") + saved->Title_get());
            }
        }
    }
    return true;
}

// ---- download helper ----

QString frmSource::captureTempFolder() const
{
    // The Temp folder under the news data location, created when missing and returned in canonical
    // form; the result is empty when there is no playout profile, no data location, or the folder
    // cannot be made, since a missing folder has no canonical path.
    if (!ctx_.PlaySysGeneral)
        return {};
    const QString data = ctx_.PlaySysGeneral->Location_get(orvana::PlayoutProfile::kNewsDataLocation);
    if (data.isEmpty())
        return {};
    const QString folder = data + QStringLiteral("/Temp");
    FileSystemServices::instance().CreateFolder(folder);
    return QFileInfo(folder).canonicalFilePath();
}

QString frmSource::downloadDestination(const QString& remotePath) const
{
    // A fresh temp name in that folder, carrying the remote file's extension, with this computer's
    // name and a hyphen put before the file name, as in Temp/<computer>-<temp name>.mp3; the
    // result is empty when either step fails.
    const QString folder = captureTempFolder();
    if (folder.isEmpty())
        return {};
    const QString temp = GetTempFile(folder, safeExtension(remotePath));
    if (temp.isEmpty())
        return {};
    const QFileInfo info(temp);
    return info.absolutePath() + QLatin1Char('/') + orvana::SystemInformation::instance().ComputerName_get() +
           QLatin1Char('-') + info.fileName();
}

bool frmSource::isDownloadFile(const QString& path) const
{
    // Accepts only an absolute path whose name passes the folder name check.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString temp = captureTempFolder();
    if (temp.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!orvana::folders::isSafeName(info.fileName()))
        return false;
    // The folder the name sits in must be Temp itself once links and ".." are resolved, and an existing
    // file must not be a link that leads elsewhere.
    if (QFileInfo(info.absolutePath()).canonicalFilePath() != temp)
        return false;
    // A path whose file does not exist yet passes, as long as its folder resolves to Temp.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return false;
    return true;
}

bool frmSource::CheckFetchwellResponding()
{
    WriteSourceLog(QStringLiteral("Starting CheckFetchwellResponding"), dbmNormal, cvIndent);
    // Finds the helper by window title and sends it an empty message, waiting at most 500 ms; the
    // result is true only when the helper answered in time.
    const orvana::HWND helper = orvana::FindWindow(kFetchwellTitle);
    if (helper == 0) {
        WriteSourceLog(QStringLiteral("Exit as can't find Fetchwell 2 Window"), dbmNormal, cvOutdent);
        return false;
    }
    qint32 result = 0;
    const bool answered = orvana::SendMessageTimeout(helper, orvana::WM_NULL, 0, nullptr, 500, &result);
    WriteSourceLog(QStringLiteral("Finished CheckFetchwellResponding"), dbmNormal, cvOutdent);
    return answered;
}

qint32 frmSource::uHWndGrab1_CopyDataReceivedEx(const orvana::COPYDATASTRUCT& data)
{
    // Always returns 1 to the sender, whether or not the reply was handled.
    try {
        QPointer<frmSource> self(this);
        WriteSourceLog(QStringLiteral("Starting uHWndGrab1_CopyDataReceivedEx"), dbmNormal, cvIndent);
        const QString text = ReadCopyDataText(data);
        WriteSourceLog(QStringLiteral("String: ") + maskPassword(text), dbmNormal);
        const auto value = [&text](const char* key) {
            return GetParameterValue(text, QString::fromLatin1(key), QStringLiteral("="), false,
                                     QStringLiteral(" "));
        };
        // The numbers go through leadingNumber, so "12 " and "12abc" give 12, and a missing value
        // gives 0.
        const qint32 storyReference = leadingNumber(value("StoryReference"));
        const QString source = value("SourceFileName");
        const QString destination = value("DestinationFileName");
        const qint32 size = leadingNumber(value("SourceFileSize"));
        const QString lastWrite = value("SourceFileLastWriteTime");
        WriteDebugLog(QStringLiteral("Recieved ") + QString::number(size) + QLatin1Char(':') + source,
                      dbmNormal);
        const QString linkedSource = value("LinkedSourceFileName");
        const QString linkedDestination = value("LinkedDestinationFileName");
        const QString linkedLastWrite = value("LinkedSourceFileLastWriteTime");
        // The reference is upper-cased, so matching it is case-insensitive.
        QString reference = value("Reference").toUpper();

        const auto config = clsSourceConfig;
        // A reply naming any destination outside the download folder has its reference cleared, so
        // no branch below runs and no file is removed.
        if ((!destination.isEmpty() && !isDownloadFile(destination)) ||
            (!linkedDestination.isEmpty() && !isDownloadFile(linkedDestination))) {
            WriteSourceLog(QStringLiteral("Ignoring a reply naming a file outside the download folder"),
                           dbmNormal);
            reference.clear();
        }
        if (!config)
            reference.clear();

        const auto removeFile = [](const QString& path) {
            if (!path.isEmpty())
                QFile::remove(path);
        };
        static const QStringList kDownloads{QStringLiteral("WEBSTORY"),  QStringLiteral("WEBAUDIO"),
                                            QStringLiteral("WEBATTACH"), QStringLiteral("FTPATTACH"),
                                            QStringLiteral("FTPSTORY"),  QStringLiteral("FTPAUDIO")};

        // The downloaded index is handled one second later by the single-shot timer, which finds
        // the path in its Tag.
        if (reference == QLatin1String("WEBINDEX")) {
            if (!destination.isEmpty() && tmrProcessDownloadedStoryIndex) {
                LastStoryCheck = stampNow();
                tmrProcessDownloadedStoryIndex->setProperty(kTag, destination);
                tmrProcessDownloadedStoryIndex->setSingleShot(true);
                tmrProcessDownloadedStoryIndex->start(1000);
            }
        } else if (reference == QLatin1String("NEWSMLCONFIRM")) {
            // The confirmation only removes its downloaded file.
            removeFile(destination);
        } else if (kDownloads.contains(reference)) {
            // Stamping both check times makes the next story and audio scans wait a full interval.
            LastStoryCheck = stampNow();
            LastAudioScan = LastStoryCheck;
            // A destination with a length of 0 or less is removed, and the reply ends there.
            if (FileSystemServices::instance().GetFileLength(destination) <= 0) {
                removeFile(destination);
                WriteSourceLog(QStringLiteral("Exit as destination file is empty"), dbmNormal, cvOutdent);
                return 1;
            }
            auto& textConfig = config->TextConfiguration();
            auto& audioConfig = config->AudioConfiguration();
            const bool deleteAfterImport = textConfig.DeleteAfterImport;

            if (reference == QLatin1String("WEBSTORY") || reference == QLatin1String("FTPSTORY")) {
                const bool ftp = reference == QLatin1String("FTPSTORY");
                if (txtRawStory)
                    txtRawStory->clear();
                QFile file(destination);
                orvana::NewsStoryPtr saved;
                if (file.open(QIODevice::ReadOnly)) {
                    const QString raw = orvana::decodeExternalText(file.readAll());
                    const bool readOk = file.error() == QFileDevice::NoError;
                    file.close();
                    if (readOk) {
                        if (txtRawStory)
                            txtRawStory->setPlainText(raw);
                        orvana::NewsStoryPtr story;
                        saved = ProcessStory(story, raw, source, destination);
                        if (!self)
                            return 1;
                    }
                }
                bool linkedImported = false;
                if (saved) {
                    // The story is saved before its linked audio is imported, so the audio can be
                    // tied to the story's ID.
                    if (ftp && !linkedDestination.isEmpty()) {
                        if (ctx_.NewsDB)
                            ctx_.NewsDB->SaveStory(saved);
                        const qint32 cart =
                            ProcessAudio(linkedDestination, linkedSource, true, saved->ID_get());
                        if (!self)
                            return 1;
                        if (cart > 0) {
                            if (ctx_.PlaySysAudio) {
                                bool ok = false;
                                saved->Carts_get().Add(ctx_.PlaySysAudio->GetCart(QString::number(cart), 3),
                                                       1, 0, QString(), 0, ok);
                            }
                            audioConfig.AddAudioToProcessedList(
                                sourcescan::GetDownloadedFileKey(linkedSource, linkedLastWrite));
                            linkedImported = true;
                        }
                    }
                    AddStoryToRecentList(saved);
                    // An FTP story is marked by a key built from its source name and write time; a
                    // web story is marked by its source name alone.
                    textConfig.AddStoryToProcessedList(
                        ftp ? sourcescan::GetDownloadedFileKey(source, lastWrite) : source);
                }
                // The story download is removed whether or not the story was saved.
                removeFile(destination);
                // The linked download is of no use once its story is done with, saved or not.
                if (ftp && FileSystemServices::instance().GetFileLength(linkedDestination) >= 0)
                    removeFile(linkedDestination);
                // An original is removed from the server only once what was made of it is saved.
                if (ftp && deleteAfterImport) {
                    if (saved && !source.isEmpty())
                        DeleteFTPSourceFile(source);
                    if (linkedImported && !linkedSource.isEmpty())
                        DeleteFTPSourceFile(linkedSource);
                }
            } else {
                // WEBAUDIO and FTPAUDIO are imported as audio; WEBATTACH and FTPATTACH are
                // imported as attachments.
                const bool audioReply = reference.endsWith(QLatin1String("AUDIO"));
                const qint32 result = audioReply
                                          ? ProcessAudio(destination, source, true, storyReference)
                                          : ProcessAttachment(destination, source, true, storyReference);
                if (!self)
                    return 1;
                if (result > 0) {
                    QString title = FileSystemServices::instance().GetBaseName(source);
                    QString category;
                    // When the story is found, the recent item reads "Added <name> to '<story
                    // title>'" and carries the story's category description.
                    if (storyReference != 0 && ctx_.NewsDB) {
                        if (const orvana::NewsStoryPtr story = ctx_.NewsDB->FindStory(storyReference)) {
                            title = QStringLiteral("Added ") + title + QStringLiteral(" to '") +
                                    story->Title_get() + QLatin1Char('\'');
                            if (const auto categories = ctx_.NewsDB->StoryCategories_get()) {
                                if (const auto item = categories->Find(story->Category_get()))
                                    category = item->Description_get();
                            }
                        }
                    }
                    AddRecentItem(audioReply ? nitAudio : nitStory, 0, orvana::clock().now(), title,
                                  QString::number(result), category);
                    if (audioReply) {
                        if (ctx_.NewsDB)
                            ctx_.NewsDB->LogEvent(QStringLiteral("Saved Audio  ") + title +
                                                  QStringLiteral(" to Cart") + QString::number(result));
                        // Only audio is marked as processed here; attachments are not.
                        audioConfig.AddAudioToProcessedList(
                            sourcescan::GetDownloadedFileKey(source, lastWrite));
                    }
                }
                if (FileSystemServices::instance().FileExists(destination))
                    removeFile(destination);
                // Server files are deleted only after an FTP download was imported with a positive
                // result.
                if (reference.startsWith(QLatin1String("FTP")) && deleteAfterImport && result > 0) {
                    if (!source.isEmpty())
                        DeleteFTPSourceFile(source);
                    if (!linkedSource.isEmpty())
                        DeleteFTPSourceFile(linkedSource);
                }
            }
        }
        if (!self)
            return 1;
        WriteSourceLog(QStringLiteral("Finished uHWndGrab1_CopyDataReceivedEx"), dbmNormal, cvOutdent);
    } catch (const std::exception& e) {
        ReportError(QStringLiteral("handling a reply of the download helper"), 0, true,
                    QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("handling a reply of the download helper"), 0, true,
                    QStringLiteral("unknown error"));
    }
    return 1;
}

void frmSource::DeleteFTPSourceFile(const QString& path)
{
    if (path.isEmpty())
        return;
    const auto config = clsSourceConfig;
    if (!config)
        return;
    QPointer<frmSource> self(this);

    // The helper names a file "server/remote path"; the file is deleted by that path, from the configured
    // FTP folder it lies under, with the login of that side of the source.
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // A path with no slash, or one that starts with a slash, gives an empty host and remote path,
    // and these match no side.
    const QString host = slash > 0 ? path.left(slash) : QString();
    const QString remotePath = slash > 0 ? path.mid(slash) : QString();
    struct Side
    {
        QString folder;
        QString user;
        QString password;
        bool passive;
    };
    const auto& text = config->TextConfiguration();
    const auto& audio = config->AudioConfiguration();
    const Side sides[] = {{text.StoryPath, text.FTPUsername, text.FTPPassword, text.FTPPassiveMode},
                          {audio.AudioPath, audio.FTPUsername, audio.FTPPassword, audio.FTPPassiveMode}};
    const Side* side = nullptr;
    FtpFolder where;
    // The story side is tried before the audio side, and the first FTP folder whose host and
    // folder both match is used.
    for (const Side& candidate : sides) {
        if (!isFtpPath(candidate.folder))
            continue;
        const FtpFolder f = parseFtpFolder(candidate.folder);
        // The host is compared as written, port included and in any letter case, so "h:2121" does
        // not match "h".
        if (f.valid() && f.host.compare(host, Qt::CaseInsensitive) == 0 &&
            insideRemoteFolder(remotePath, f.folder)) {
            side = &candidate;
            where = f;
            break;
        }
    }
    if (!side) {
        WriteSourceLog(QStringLiteral("Not deleting '") + path +
                       QStringLiteral("' as it is not inside the source's FTP folders"));
        return;
    }

    SetStatusText(QStringLiteral("Deleting source file - '") +
                  FileSystemServices::instance().GetBaseName(path) + QLatin1Char('\''));
    WriteSourceLog(QStringLiteral("Connecting to FTP site: ") + where.host + QLatin1Char(',') + side->user,
                   dbmNormal);
    if (shuttingDown())
        return;
    WriteSourceLog(QStringLiteral("FTP Logging in"), dbmMax);
    if (!clsFTP)
        clsFTP = std::make_unique<orvana::cFTP>();
    // Logs in with the credentials and passive mode of the side that matched.
    if (!clsFTP->Connect(where.server, where.port, side->user, side->password, side->passive)) {
        WriteSourceLog(QStringLiteral("Couldn't connect to FTP Server ") +
                           StandardErrorText(clsFTP->LastError()),
                       dbmMax);
    } else {
        if (!clsFTP->DeleteFile(remotePath))
            WriteSourceLog(QStringLiteral("Couldn't delete from FTP Server ") +
                               StandardErrorText(clsFTP->LastError()),
                           dbmMax);
        WriteSourceLog(QStringLiteral("FTP Logging out"), dbmMax);
        clsFTP->Disconnect();
        if (!self || shuttingDown())
            return;
    }
    SetStatusText(QString());
}

qint32 frmSource::ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory,
                               qint32 StoryID)
{
    Q_UNUSED(OriginalName);
    Q_UNUSED(LinkToStory);
    Q_UNUSED(StoryID);
    WriteSourceLog(QStringLiteral("Audio import is not available yet: ") + FileName, dbmNormal);
    return 0;
}

qint32 frmSource::ProcessAttachment(const QString& FileName, const QString& OriginalName, bool AttachToStory,
                                    qint32 StoryID)
{
    Q_UNUSED(OriginalName);
    Q_UNUSED(AttachToStory);
    Q_UNUSED(StoryID);
    WriteSourceLog(QStringLiteral("Story attachments are not available yet: ") + FileName, dbmNormal);
    return 0;
}
