#include "capture/source/FtpStoryFolderInput.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "base/core/FileSystemServices.h"
#include "capture/context/News4_API.h"
#include "capture/scanning/ProcessedKeys.h"
#include "capture/scanning/ScanRules.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/DownloadRequest.h"
#include "capture/source/StoryFolderInput.h"
#include "model/cSourceConfiguration.h"
#include "net/clients/cFTP.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsStory.h"

#include <QHash>

using namespace cvGeneral;

namespace orvana::capture {

namespace {

qint64 listedSize(const WIN32_FIND_DATA& item)
{
    return qint64((quint64(item.nFileSizeHigh) << 32) | item.nFileSizeLow);
}

// Whether the processed list of stories or audio holds `key`. When it does, its day key is looked up
// too, which keeps that key in use while the file stays on the server: the listing gives only the day
// once the file is six months old, and the day key is then what knows the file.
bool alreadyProcessed(CaptureSource& source, bool stories, const QString& key)
{
    const auto held = [&](const QString& k) {
        return stories ? source.AlreadyProcessedStory(k) : source.AlreadyProcessedAudio(k);
    };
    if (!held(key))
        return false;
    const QString dayKey = sourcescan::FtpDayKey(key);
    if (!dayKey.isEmpty())
        held(dayKey);
    return true;
}

} // namespace

void KeepCompleteUploads(CaptureSource& source, sourcescan::RemoteCompletionCheck& settling,
                         QList<FtpFoundFile>& found)
{
    QSet<QString> listed;
    QList<FtpFoundFile> complete;
    for (const FtpFoundFile& file : std::as_const(found)) {
        listed.insert(file.path);
        bool done = settling.IsComplete(file.path, file.size, file.timeText);
        if (!file.linkedPath.isEmpty()) {
            listed.insert(file.linkedPath);
            done = settling.IsComplete(file.linkedPath, file.linkedSize, file.linkedTimeText) && done;
        }
        if (done)
            complete.append(file);
        else
            source.WriteSourceLog(QStringLiteral("Skipping ") + file.entry() +
                                      QStringLiteral(" as it may still be being uploaded (") +
                                      QString::number(file.size) +
                                      QStringLiteral(" bytes); it is taken once two listings a few "
                                                     "seconds apart give the same size and time"),
                                  dbmNormal);
    }
    settling.KeepOnly(listed);
    found = std::move(complete);
}

QString FtpFoundFile::entry() const
{
    return sourcescan::JoinLinkedEntry(path, linkedPath);
}

void FtpFolderScanner::Scan(const QString& folder, qint32 kind, QList<FtpFoundFile>& found,
                            QStringList& queue, bool topLevel)
{
    source_.WriteSourceLog(QStringLiteral("Starting ScanFTPDirectoryForFiles ") + folder, dbmNormal,
                           cvIndent);
    const auto config = source_.clsSourceConfig;
    cFTP* ftp = source_.clsFTP.get();
    if (!config || !ftp) {
        source_.WriteSourceLog(QStringLiteral("Finished ScanFTPDirectoryForFiles"), dbmNormal, cvOutdent);
        return;
    }
    const bool stories = kind == 1;
    const cSourceText& text = config->TextConfiguration();
    const cTextFieldModifier& rule =
        stories ? text.ModStoryFileFilename : config->AudioConfiguration().ModAudioFileFilename;

    source_.WriteSourceLog(QStringLiteral("Retrieving Directory listing for '") + folder + QLatin1Char('\''),
                           dbmNormal);
    if (ftp->List(folder)) {
        const qint32 count = ftp->ListCount();
        QStringList names;
        names.reserve(count);
        QList<WIN32_FIND_DATA> items;
        items.reserve(count);
        // The names in lower case, made when a known story's audio is looked for.
        QHash<QString, qint32> lowerNames;
        for (qint32 i = 0; i < count; ++i) {
            WIN32_FIND_DATA item = ftp->Item(i);
            QString entryName = item.cFileName.trimmed();
            const qsizetype nul = entryName.indexOf(QChar(0));
            if (nul >= 0)
                entryName = entryName.left(nul);
            names.append(entryName);
            items.append(item);
        }
        for (qint32 i = 0; i < count; ++i) {
            if (stories)
                source_.display().SetStatusText(
                    QStringLiteral("Scanning (Stories) - '") + folder + QStringLiteral("/' (") +
                    QString::number(i) + QStringLiteral(" of ") + QString::number(count) + QLatin1Char(')'));
            const QString& entryName = names.at(i);
            const WIN32_FIND_DATA& item = items.at(i);
            if (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (entryName == QLatin1String(".") || entryName == QLatin1String("..") ||
                    entryName.isEmpty())
                    continue;
                if (!sourcescan::FtpNameUsable(entryName)) {
                    source_.WriteSourceLog(QStringLiteral("Skipping folder '") +
                                           sourcescan::JoinRemotePath(folder, entryName) +
                                           QStringLiteral("' as its name holds ':'"));
                    continue;
                }
                queue.append(sourcescan::JoinRemotePath(folder, entryName));
                continue;
            }
            if (!sourcescan::FtpFileQualifies(entryName, rule))
                continue;
            if (!sourcescan::FtpNameUsable(entryName)) {
                source_.WriteSourceLog(QStringLiteral("Skipping file '") +
                                       sourcescan::JoinRemotePath(folder, entryName) +
                                       QStringLiteral("' as its name holds ':'"));
                continue;
            }
            FtpFoundFile file;
            file.path = sourcescan::JoinRemotePath(folder, entryName);
            file.timeText = sourcescan::FtpTimeText(item.ftLastWriteTime);
            file.size = listedSize(item);
            const QString key = file.timeText + QLatin1Char(':') + file.path;
            if (alreadyProcessed(source_, stories, key)) {
                if (known_) {
                    // The audio that travelled with it, processed or not (see FinishLinkedAudio).
                    if (stories && config->AutoAssignAudioToStories &&
                        !text.StoryLinkedAudioExtensions.isEmpty()) {
                        if (lowerNames.isEmpty())
                            for (qint32 j = 0; j < count; ++j)
                                lowerNames.insert(names.at(j).toLower(), j);
                        const QString baseName = FileSystemServices::instance().GetBaseName(entryName);
                        for (const QString& extension :
                             text.StoryLinkedAudioExtensions.split(QLatin1Char(','))) {
                            if (!file.linkedPath.isEmpty())
                                break;
                            const qint32 j =
                                lowerNames.value((baseName + QLatin1Char('.') + extension).toLower(), -1);
                            if (j < 0 || !sourcescan::FtpNameUsable(names.at(j)))
                                continue;
                            file.linkedPath = sourcescan::JoinRemotePath(folder, names.at(j));
                            file.linkedTimeText = sourcescan::FtpTimeText(items.at(j).ftLastWriteTime);
                            file.linkedSize = listedSize(items.at(j));
                        }
                    }
                    known_->append(file);
                }
                continue;
            }
            if (stories) {
                WriteDebugLog(QStringLiteral("Requesting: ") + key, dbmMax);
                if (config->AutoAssignAudioToStories && !text.StoryLinkedAudioExtensions.isEmpty()) {
                    const QString baseName = FileSystemServices::instance().GetBaseName(entryName);
                    // Only one linked file travels with a story: an entry splits at its first ":", so a
                    // second one would make the first a name that is not on the server.
                    for (const QString& extension : text.StoryLinkedAudioExtensions.split(QLatin1Char(','))) {
                        for (qint32 j = 0; j < count && file.linkedPath.isEmpty(); ++j) {
                            const QString& audioName = names.at(j);
                            if (audioName.compare(baseName + QLatin1Char('.') + extension,
                                                  Qt::CaseInsensitive) != 0 ||
                                !sourcescan::FtpNameUsable(audioName))
                                continue;
                            const QString audioTime = sourcescan::FtpTimeText(items.at(j).ftLastWriteTime);
                            const QString audioPath = sourcescan::JoinRemotePath(folder, audioName);
                            const QString audioKey = audioTime + QLatin1Char(':') + audioPath;
                            if (alreadyProcessed(source_, false, audioKey))
                                continue;
                            WriteDebugLog(QStringLiteral("Requesting: ") + audioKey, dbmMax);
                            file.linkedPath = audioPath;
                            file.linkedTimeText = audioTime;
                            file.linkedSize = listedSize(items.at(j));
                        }
                    }
                }
                found.append(file);
            } else {
                WriteDebugLog(QStringLiteral("Requesting: ") + key, dbmMax);
                found.append(file);
            }
        }
    }

    if (topLevel) {
        // Breadth first: nested calls add their subfolders to the end of the queue and never walk it.
        for (qsizetype q = 0; q < queue.size(); ++q) {
            const QString next = queue.at(q);
            Scan(next, kind, found, queue, false);
        }
    }
    source_.WriteSourceLog(QStringLiteral("Finished ScanFTPDirectoryForFiles"), dbmNormal, cvOutdent);
}

bool FtpFolderScanner::ScanServer(const FtpFolder& where, const QString& user, const QString& password,
                                  bool passive, qint32 kind, QList<FtpFoundFile>& found)
{
    source_.WriteSourceLog(QStringLiteral("Connecting to FTP site: ") + where.host + QLatin1Char(',') + user,
                           dbmNormal);
    if (!source_.StillRunning())
        return false;
    source_.WriteSourceLog(QStringLiteral("FTP Logging in"), dbmMax);
    if (!source_.clsFTP)
        source_.clsFTP = std::make_unique<cFTP>();
    QStringList queue;
    if (!where.valid() || !source_.clsFTP->Connect(where.server, where.port, user, password, passive)) {
        // (The source may have been closed while the call waited: its client is then gone.)
        source_.WriteSourceLog(QStringLiteral("Couldn't connect to FTP Server ") +
                                   StandardErrorText(source_.clsFTP ? source_.clsFTP->LastError() : 0),
                               dbmMax);
    } else {
        Scan(where.folder, kind, found, queue, true);
        source_.WriteSourceLog(QStringLiteral("FTP Logging out"), dbmMax);
        if (source_.clsFTP)
            source_.clsFTP->Disconnect();
    }
    return source_.StillRunning();
}

void FtpStoryFolderInput::finishLinkedAudio(QList<FtpFoundFile>& known, QList<FtpFoundFile>& found,
                                            QList<FtpFoundFile>& leftAudio)
{
    const auto config = source_.clsSourceConfig;
    const std::shared_ptr<NewsDatabase> db = source_.context().NewsDB;
    if (!config)
        return;
    constexpr qsizetype kUnfinishedKept = 4096;
    QList<FtpFoundFile> rest;
    for (const FtpFoundFile& file : std::as_const(known)) {
        const QString key = file.timeText + QLatin1Char(':') + file.path;
        if (file.linkedPath.isEmpty()) {
            rest.append(file);
            continue;
        }
        const QString audioKey = file.linkedTimeText + QLatin1Char(':') + file.linkedPath;
        if (source_.AlreadyProcessedAudio(audioKey)) {
            // Its cart is filled: only its original may be left.
            unfinished_.remove(key);
            leftAudio.append(
                {file.linkedPath, file.linkedTimeText, QString(), QString(), file.linkedSize, 0});
            rest.append(file);
            continue;
        }
        if (source_.RefusedAudio(audioKey, file.linkedSize)) {
            unfinished_.remove(key);
            rest.append(file);
            continue;
        }
        if (!unfinished_.contains(key)) {
            if (!FirstLook(linkedLooked_, key) || !db || !db->IsOpen()) {
                rest.append(file);
                continue;
            }
            const NewsStoryPtr story = source_.CapturedStory(key);
            // A story that has a cart takes no other audio; only one whose cart was filled from this file
            // (by an import that a stop cut short) is finished.
            if (!story || (story->Carts_get().Count_get() != 0 && !source_.CartMayHoldOriginal(audioKey))) {
                rest.append(file);
                continue;
            }
            if (unfinished_.size() >= kUnfinishedKept)
                unfinished_.clear();
            unfinished_.insert(key);
            source_.WriteSourceLog(QStringLiteral("Fetching ") + file.entry() +
                                   QStringLiteral(" again for its audio: its story ") +
                                   QString::number(story->ID_get()) +
                                   QStringLiteral(" was filed, its audio is not recorded yet"));
        }
        found.append(file);
    }
    known = std::move(rest);
}

bool DeleteLeftRemoteOriginals(CaptureSource& source, bool stories, const FtpFolder& where,
                               const QList<FtpFoundFile>& known, QSet<QString>& looked)
{
    for (const FtpFoundFile& file : known) {
        const QString key = file.timeText + QLatin1Char(':') + file.path;
        if (!FirstLook(looked, key))
            continue;
        qint64 takenSize = -1;
        if (!source.FiledFromOriginal(stories, key, &takenSize))
            continue;
        const QString address = where.address(file.path);
        if (takenSize < 0) {
            source.WriteSourceLog(QStringLiteral("Not deleting the original ") + address +
                                  QStringLiteral(" as the size it was taken with is not known"));
            continue;
        }
        source.WriteSourceLog(QStringLiteral("Deleting the original ") + address +
                              (stories ? QStringLiteral(" as its story was filed")
                                       : QStringLiteral(" as its cart was filled")) +
                              QStringLiteral(" and the source deletes after import (a stop came before its "
                                             "deletion)"));
        source.DeleteFTPSourceFile(address, takenSize, file.timeText);
        if (!source.StillRunning())
            return false;
    }
    return true;
}

DownloadRequest FtpDownloadRequest(const QString& reference, const QString& address,
                                   const QString& destination, const QString& user, const QString& password,
                                   bool passive)
{
    DownloadRequest request(reference, QStringLiteral("FTP"));
    request.add(QStringLiteral("SourceFileName"), address)
        .add(QStringLiteral("DestinationFileName"), destination)
        .add(QStringLiteral("Username"), user)
        .add(QStringLiteral("Password"), password)
        .add(QStringLiteral("PassiveMode"), passive ? QStringLiteral("1") : QStringLiteral("0"));
    return request;
}

bool FtpStoryFolderInput::RunPass()
{
    const auto config = source_.clsSourceConfig; // held across the waits below
    if (!config)
        return true;
    const cSourceText& text = config->TextConfiguration();
    const FtpFolder where = parseFtpFolder(text.StoryPath);
    source_.display().SetStatusText(QStringLiteral("Scanning for story files..."));
    source_.display().SetStatusText(QStringLiteral("Scanning (Stories) - '") + where.folder +
                                    QStringLiteral("/'"));
    QList<FtpFoundFile> found;
    QList<FtpFoundFile> known;
    FtpFolderScanner scanner(source_);
    const bool linkedAudio = config->AutoAssignAudioToStories && !text.StoryLinkedAudioExtensions.isEmpty();
    if (text.DeleteAfterImport || linkedAudio)
        scanner.CollectKnown(&known);
    if (!scanner.ScanServer(where, text.FTPUsername, text.FTPPassword, text.FTPPassiveMode, 1, found))
        return false;
    // A known story whose audio is not yet in a cart (a stop came between the story's commit and the
    // audio's) is fetched again with its audio, and its original stays until that is done.
    QList<FtpFoundFile> leftAudio;
    finishLinkedAudio(known, found, leftAudio);
    if (text.DeleteAfterImport && (!DeleteLeftRemoteOriginals(source_, false, where, leftAudio, looked_) ||
                                   !DeleteLeftRemoteOriginals(source_, true, where, known, looked_)))
        return false;
    // An empty story file is not fetched again while the listing gives it as it was.
    found.removeIf([this](const FtpFoundFile& file) {
        return source_.RefusedAudio(file.timeText + QLatin1Char(':') + file.path, file.size);
    });
    KeepCompleteUploads(source_, settling_, found);
    // Nor is a file whose request is still outstanding: its reply may take as long as the server does.
    const qsizetype before = found.size();
    found.removeIf([this, &where](const FtpFoundFile& file) {
        return source_.RequestOutstanding(QStringLiteral("FTPSTORY"), where.address(file.path));
    });
    if (found.size() < before)
        source_.WriteSourceLog(QString::number(before - found.size()) +
                                   QStringLiteral(" story file(s) not asked for again: their requests are "
                                                  "still outstanding"),
                               dbmNormal);

    const qsizetype n = std::min<qsizetype>(500, found.size());
    const QString counts = QStringLiteral(" of ") + QString::number(n) + QLatin1Char(')');
    for (qsizetype i = 1; i <= n; ++i) {
        source_.WriteSourceLog(QStringLiteral("Requesting Files...(") + QString::number(i) + counts, dbmMax);
        if (i % 20 == 1 && !source_.Yield())
            return false;
        source_.display().SetStatusText(QStringLiteral("Requesting Story Files...(") + QString::number(i) +
                                        counts);
        const FtpFoundFile& file = found.at(i - 1);
        const QString destination = source_.DownloadDestination(file.path);
        const QString linkedDestination =
            file.linkedPath.isEmpty() ? QString() : source_.DownloadDestination(file.linkedPath);
        if (destination.isEmpty() || (!file.linkedPath.isEmpty() && linkedDestination.isEmpty())) {
            source_.WriteSourceLog(QStringLiteral("No download file could be made for ") + file.path,
                                   dbmNormal);
            continue;
        }
        DownloadRequest request =
            FtpDownloadRequest(QStringLiteral("FTPSTORY"), where.address(file.path), destination,
                               text.FTPUsername, text.FTPPassword, text.FTPPassiveMode);
        if (!file.linkedPath.isEmpty())
            request.add(QStringLiteral("LinkedSourceFileName"), where.address(file.linkedPath))
                .add(QStringLiteral("LinkedDestinationFileName"), linkedDestination);
        // The listing's times travel with the request and come back in the reply: the recorded key is
        // then the scan's key, whatever time the helper itself finds for the file.
        request.add(QStringLiteral("SourceFileLastWriteTime"), file.timeText);
        if (!file.linkedPath.isEmpty())
            request.add(QStringLiteral("LinkedSourceFileLastWriteTime"), file.linkedTimeText);
        const bool sent =
            source_.SendRequest(request, QStringLiteral("Requesting file via FTP from Fetchwell "), dbmMax);
        // The helper's reply may have been handled while the request was taken.
        if (!source_.StillRunning())
            return false;
        if (!sent) {
            // The helper is not there: the rest is asked for at the next pass.
            break;
        }
    }
    source_.display().SetStatusText(QString());
    return true;
}

} // namespace orvana::capture
