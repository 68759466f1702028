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
#include "net/clients/FtpListing.h"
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

// Why the scan does not take an entry of this name, or "" when it may. A listing holds only plain names
// of its folder (net::isPlainEntryName); the scan holds every name it joins to its folder to that too,
// and to the form the server listed it in.
QString nameRefusal(const QString& name)
{
    if (!net::isPlainEntryName(name))
        return QStringLiteral("its name is not a plain name of the folder");
    if (name != name.trimmed())
        return QStringLiteral("its name begins or ends with a blank");
    if (!sourcescan::FtpNameUsable(name))
        return QStringLiteral("its name holds ':'");
    return {};
}

// A name from a server as a log line shows it: control characters as '?'.
QString printableName(QString name)
{
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    }
    return name;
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
    if (!config || !source_.clsFTP) {
        source_.WriteSourceLog(QStringLiteral("Finished ScanFTPDirectoryForFiles"), dbmNormal, cvOutdent);
        return;
    }
    const bool stories = kind == 1;
    const cSourceText& text = config->TextConfiguration();
    const cTextFieldModifier& rule =
        stories ? text.ModStoryFileFilename : config->AudioConfiguration().ModAudioFileFilename;

    if (topLevel) {
        // The top folder is taken by its path and, where the server tells it, by its identity: a link
        // inside it to itself is then known at once.
        pass_ = Pass();
        pass_.top = folder;
        pass_.paths.insert(folder);
        const QByteArray unique = source_.clsFTP->folderUnique(folder);
        if (!unique.isEmpty())
            pass_.uniques.insert(unique);
    }
    const int depth = topLevel ? 0 : pass_.depth;
    ++pass_.listed;

    source_.WriteSourceLog(QStringLiteral("Retrieving Directory listing for '") + folder + QLatin1Char('\''),
                           dbmNormal);
    // (The source may have been closed while a call waited: its client is then gone.)
    cFTP* ftp = source_.clsFTP.get();
    if (ftp && ftp->List(folder)) {
        if (const QStringList refused = ftp->refusedNames(); !refused.isEmpty())
            source_.WriteSourceLog(
                QStringLiteral("Skipping ") + QString::number(refused.size()) +
                QStringLiteral(" entries of '") + folder +
                QStringLiteral("' whose names are not plain names of the folder, such as '") +
                printableName(refused.first()) + QLatin1Char('\''));
        const qint32 count = ftp->ListCount();
        QStringList names;
        names.reserve(count);
        QList<WIN32_FIND_DATA> items;
        items.reserve(count);
        QList<QByteArray> uniques;
        uniques.reserve(count);
        // The names in lower case, made when a known story's audio is looked for.
        QHash<QString, qint32> lowerNames;
        for (qint32 i = 0; i < count; ++i) {
            WIN32_FIND_DATA item = ftp->Item(i);
            names.append(item.cFileName);
            items.append(item);
            uniques.append(ftp->itemUnique(i));
        }
        // A file that may travel with a story: a file (not a folder nor a link) whose name may be taken.
        const auto takenFile = [&](qint32 j) {
            return !(items.at(j).dwFileAttributes &
                     (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                   nameRefusal(names.at(j)).isEmpty();
        };
        for (qint32 i = 0; i < count; ++i) {
            if (!withinEntries(sourcescan::JoinRemotePath(folder, names.at(i))))
                break;
            ++pass_.entries;
            if (stories)
                source_.display().SetStatusText(
                    QStringLiteral("Scanning (Stories) - '") + folder + QStringLiteral("/' (") +
                    QString::number(i) + QStringLiteral(" of ") + QString::number(count) + QLatin1Char(')'));
            const QString& entryName = names.at(i);
            const WIN32_FIND_DATA& item = items.at(i);
            const QString path = sourcescan::JoinRemotePath(folder, entryName);
            if (item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                source_.WriteSourceLog(QStringLiteral("Skipping '") + path +
                                       QStringLiteral("' as it is a link: links are not followed"));
                continue;
            }
            const bool isFolder = item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            if (!isFolder && !sourcescan::FtpFileQualifies(entryName, rule))
                continue;
            if (const QString why = nameRefusal(entryName); !why.isEmpty()) {
                source_.WriteSourceLog(
                    (isFolder ? QStringLiteral("Skipping folder '") : QStringLiteral("Skipping file '")) +
                    printableName(path) + QStringLiteral("' as ") + why);
                continue;
            }
            if (isFolder) {
                if (depth >= bounds_.depth) {
                    if (!pass_.deepNoted)
                        source_.WriteSourceLog(QStringLiteral("Not scanning '") + path +
                                               QStringLiteral("' nor other folders as deep: the scan goes at "
                                                              "most ") +
                                               QString::number(bounds_.depth) +
                                               QStringLiteral(" folders below '") + pass_.top +
                                               QLatin1Char('\''));
                    pass_.deepNoted = true;
                    continue;
                }
                const QByteArray& unique = uniques.at(i);
                if (pass_.paths.contains(path) || (!unique.isEmpty() && pass_.uniques.contains(unique))) {
                    source_.WriteSourceLog(QStringLiteral("Skipping folder '") + path +
                                           QStringLiteral("' as it was scanned in this pass already (the "
                                                          "server lists it twice, or it is a link to it)"));
                    continue;
                }
                pass_.paths.insert(path);
                if (!unique.isEmpty())
                    pass_.uniques.insert(unique);
                pass_.depths.insert(path, depth + 1);
                queue.append(path);
                continue;
            }
            FtpFoundFile file;
            file.path = path;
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
                            if (j < 0 || !takenFile(j))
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
                                !takenFile(j))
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
        // Breadth first: nested calls add their subfolders to the end of the queue and never walk it, so
        // the files nearest the top come first.
        for (qsizetype q = 0; q < queue.size(); ++q) {
            const QString next = queue.at(q);
            if (!withinEntries(next))
                break;
            if (pass_.listed >= bounds_.folders) {
                source_.WriteSourceLog(QStringLiteral("Stopping the scan at '") + next +
                                       QStringLiteral("' and the ") + QString::number(queue.size() - q - 1) +
                                       QStringLiteral(" folders after it: ") +
                                       QString::number(bounds_.folders) +
                                       QStringLiteral(" folders were listed in this pass, the most a pass "
                                                      "lists"));
                break;
            }
            if (!source_.StillRunning())
                break;
            pass_.depth = pass_.depths.value(next, 1);
            Scan(next, kind, found, queue, false);
        }
    }
    source_.WriteSourceLog(QStringLiteral("Finished ScanFTPDirectoryForFiles"), dbmNormal, cvOutdent);
}

bool FtpFolderScanner::withinEntries(const QString& next)
{
    if (pass_.entries < bounds_.entries)
        return true;
    if (!pass_.entriesNoted)
        source_.WriteSourceLog(
            QStringLiteral("Stopping the scan at '") + next + QStringLiteral("': ") +
            QString::number(bounds_.entries) +
            QStringLiteral(" entries of listings were looked at in this pass, the most a pass "
                           "looks at"));
    pass_.entriesNoted = true;
    return false;
}

QString NoteFtpConnectFailure(CaptureSource& source, const cFTP* ftp)
{
    const qint32 error = ftp ? ftp->LastError() : 0;
    QString reason = StandardErrorText(error);
    if (reason.isEmpty() && ftp)
        reason = ftp->LastErrorText();
    const QString line = QStringLiteral("Couldn't connect to FTP Server ") + reason;
    if (error != wininet::ERROR_INTERNET_SECURITY_CHANNEL_ERROR) {
        source.WriteSourceLog(line, dbmMax);
        return {};
    }
    source.WriteSourceLog(line, dbmNormal);
    source.display().SetStatusText(line);
    return line;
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
    if (const auto config = source_.clsSourceConfig)
        source_.clsFTP->RequireTLS = kind == 1 ? config->TextConfiguration().FTPRequireTLS
                                               : config->AudioConfiguration().FTPRequireTLS;
    QStringList queue;
    if (!where.valid() || !source_.clsFTP->Connect(where.server, where.port, user, password, passive)) {
        // (The source may have been closed while the call waited: its client is then gone.)
        source_.NoteLoginRefusal(
            kind, NoteFtpConnectFailure(source_, where.valid() ? source_.clsFTP.get() : nullptr));
    } else {
        source_.NoteLoginRefusal(kind, QString());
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
    source_.display().SetStatusText(source_.StandingStatus());
    return true;
}

} // namespace orvana::capture
