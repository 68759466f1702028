#include "capture/source/FtpStoryFolderInput.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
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
#include <QScopeGuard>

#include <algorithm>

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

// Why the scan does not take an entry of this name (for one entry, and for several), or nothing when it
// may. A listing holds only plain names of its folder (net::isPlainEntryName); the scan holds every name
// it joins to its folder to that too, and to the form the server listed it in.
struct NameRefusal
{
    QString single;
    QString several;
    bool isEmpty() const { return single.isEmpty(); }
};

NameRefusal nameRefusal(const QString& name)
{
    if (!net::isPlainEntryName(name))
        return {QStringLiteral("its name is not a plain name of the folder"),
                QStringLiteral("their names are not plain names of the folder")};
    if (name != name.trimmed())
        return {QStringLiteral("its name begins or ends with a blank"),
                QStringLiteral("their names begin or end with a blank")};
    if (!sourcescan::FtpNameUsable(name))
        return {QStringLiteral("its name holds ':'"), QStringLiteral("their names hold ':'")};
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

bool KeepCompleteUploads(CaptureSource& source, sourcescan::RemoteCompletionCheck& settling,
                         QList<FtpFoundFile>& found)
{
    QSet<QString> listed;
    listed.reserve(found.size());
    QList<FtpFoundFile> complete;
    PassNotes notes;
    qsizetype looked = 0;
    for (const FtpFoundFile& file : std::as_const(found)) {
        if (++looked % 256 == 0 && !source.Yield())
            return false;
        listed.insert(file.path);
        bool done = settling.IsComplete(file.path, file.size, file.timeText);
        if (!file.linkedPath.isEmpty()) {
            listed.insert(file.linkedPath);
            done = settling.IsComplete(file.linkedPath, file.linkedSize, file.linkedTimeText) && done;
        }
        if (done)
            complete.append(file);
        else
            notes.note(
                QStringLiteral("Skipping %1 files, such as %2, as they may still be being uploaded; each is "
                               "taken once two listings a few seconds apart give the same size and time"),
                QStringLiteral("Skipping ") + file.entry() +
                    QStringLiteral(" as it may still be being uploaded (") + QString::number(file.size) +
                    QStringLiteral(" bytes); it is taken once two listings a few seconds apart give the "
                                   "same size and time"),
                file.entry());
    }
    settling.KeepOnly(listed);
    found = std::move(complete);
    notes.flush([&source](const QString& line) { source.WriteSourceLog(line, dbmNormal); });
    return true;
}

QString FtpFoundFile::entry() const
{
    return sourcescan::JoinLinkedEntry(path, linkedPath);
}

ListedFiles FtpFoundFile::listed(const FtpFolder& where) const
{
    ListedFiles files;
    files.timeText = timeText;
    files.size = size;
    if (!linkedPath.isEmpty()) {
        files.linkedAddress = where.address(linkedPath);
        files.linkedTimeText = linkedTimeText;
        files.linkedSize = linkedSize;
    }
    return files;
}

void FtpFolderScanner::Scan(const QString& folder, qint32 kind, QList<FtpFoundFile>& found,
                            QStringList& queue, bool topLevel)
{
    source_.WriteSourceLog(QStringLiteral("Starting ScanFTPDirectoryForFiles ") + folder, dbmNormal,
                           cvIndent);
    const auto config = source_.clsSourceConfig; // held across the waits below
    if (!config || !source_.clsFTP) {
        source_.WriteSourceLog(QStringLiteral("Finished ScanFTPDirectoryForFiles"), dbmNormal, cvOutdent);
        return;
    }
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
    ++pass_.listed;

    source_.WriteSourceLog(QStringLiteral("Retrieving Directory listing for '") + folder + QLatin1Char('\''),
                           dbmNormal);
    // (The source may have been closed while a call waited: its client is then gone.)
    cFTP* ftp = source_.clsFTP.get();
    if (ftp && ftp->List(folder))
        takeListing(*ftp, folder, topLevel ? 0 : pass_.depth, kind == 1, found, queue);

    if (topLevel) {
        // Breadth first: nested calls add their subfolders to the end of the queue and never walk it, so
        // the files nearest the top come first.
        for (qsizetype q = 0; q < queue.size() && !pass_.stopped; ++q) {
            const QString next = queue.at(q);
            if (!withinEntries(next, QString()))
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
        writeNotes();
    }
    source_.WriteSourceLog(QStringLiteral("Finished ScanFTPDirectoryForFiles"), dbmNormal, cvOutdent);
}

namespace {

// One entry of a listing as it tells a folder apart: its kind and name, and a folder's time. A file's
// size and time are left out, so that a file still growing does not make two listings of one folder
// differ.
quint64 entrySameness(const WIN32_FIND_DATA& item)
{
    const bool folder = item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool link = item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    quint64 h = quint64(qHash(item.cFileName, 0)) ^ (folder ? 0x9E3779B97F4A7C15ull : 0) ^
                (link ? 0xC2B2AE3D27D4EB4Full : 0);
    if (folder)
        h ^= quint64(item.ftLastWriteTime.dwHighDateTime) << 32 | item.ftLastWriteTime.dwLowDateTime;
    // A strong mix, so that the sum below tells sets apart.
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return h;
}

} // namespace

void FtpFolderScanner::takeListing(cFTP& ftp, const QString& folder, int depth, bool stories,
                                   QList<FtpFoundFile>& found, QStringList& queue)
{
    const auto config = source_.clsSourceConfig;
    if (!config)
        return;
    const cSourceText& text = config->TextConfiguration();
    const cTextFieldModifier& rule =
        stories ? text.ModStoryFileFilename : config->AudioConfiguration().ModAudioFileFilename;

    // The listing is the scan's own from here: the client may be gone after a slice.
    const qint32 count = ftp.ListCount();
    QList<WIN32_FIND_DATA> items;
    items.reserve(count);
    QList<QByteArray> uniques;
    uniques.reserve(count);
    quint64 sameness = quint64(count);
    bool identified = false; // the server tells the identity of the entries
    for (qint32 i = 0; i < count; ++i) {
        items.append(ftp.Item(i));
        uniques.append(ftp.itemUnique(i));
        identified = identified || !uniques.last().isEmpty();
        sameness += entrySameness(items.last());
    }
    // A folder that lists what a folder above it lists is that folder again, reached through a link
    // that the server lists as a folder and does not tell apart (it gives no "unique" fact; where it
    // gives one, a link to a folder taken already is known by it before it is listed).
    if (depth > 0 && !identified) {
        for (QString above = pass_.parents.value(folder); !above.isEmpty();
             above = pass_.parents.value(above)) {
            if (pass_.sameness.value(above) != sameness)
                continue;
            pass_.notes.note(
                QStringLiteral("Skipping %1 folders, such as %2, as each lists what a folder above "
                               "it lists (a link to it, on a server that does not tell folders "
                               "apart): they are not scanned"),
                QStringLiteral("Skipping folder '") + printableName(folder) +
                    QStringLiteral("' as it lists what '") + printableName(above) +
                    QStringLiteral("' above it lists (a link to it, on a server that does not "
                                   "tell folders apart): it is not scanned"),
                printableName(folder));
            return;
        }
    }
    pass_.sameness.insert(folder, sameness);
    if (const QStringList refused = ftp.refusedNames(); !refused.isEmpty()) {
        if (pass_.refusedFolders++ == 0) {
            pass_.refusedFolder = folder;
            pass_.refusedName = refused.first();
        }
        pass_.refusedNames += refused.size();
    }

    const auto nameOf = [&items](qint32 i) -> const QString& { return items.at(i).cFileName; };
    // A file that may travel with a story: a file (not a folder nor a link) whose name may be taken.
    const auto takenFile = [&](qint32 j) {
        return !(items.at(j).dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
               nameRefusal(nameOf(j)).isEmpty();
    };
    const QString statusPrefix = QStringLiteral("Scanning (Stories) - '") + folder + QStringLiteral("/' (");
    const QString statusCount = QStringLiteral(" of ") + QString::number(count) + QLatin1Char(')');
    QList<qint32> candidates; // the files that qualify, in the listing's order
    for (qint32 i = 0; i < count; ++i) {
        if (!withinEntries(folder, nameOf(i)))
            break;
        ++pass_.entries;
        if (!keepGoing())
            return;
        // (What the window shows is seen when events run: once a slice is enough.)
        if (stories && (i % 64 == 0 || i + 1 == count))
            source_.display().SetStatusText(statusPrefix + QString::number(i) + statusCount);
        const QString& entryName = nameOf(i);
        const WIN32_FIND_DATA& item = items.at(i);
        if (item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            const QString path = printableName(sourcescan::JoinRemotePath(folder, entryName));
            pass_.notes.note(QStringLiteral("Skipping %1 links, such as %2: links are not followed"),
                             QStringLiteral("Skipping '") + path +
                                 QStringLiteral("' as it is a link: links are not followed"),
                             path);
            continue;
        }
        const bool isFolder = item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if (!isFolder && !sourcescan::FtpFileQualifies(entryName, rule))
            continue;
        if (const NameRefusal why = nameRefusal(entryName); !why.isEmpty()) {
            const QString path = printableName(sourcescan::JoinRemotePath(folder, entryName));
            pass_.notes.note(
                (isFolder ? QStringLiteral("Skipping %1 folders, such as %2, as ")
                          : QStringLiteral("Skipping %1 files, such as %2, as ")) +
                    why.several,
                (isFolder ? QStringLiteral("Skipping folder '") : QStringLiteral("Skipping file '")) + path +
                    QStringLiteral("' as ") + why.single,
                path);
            continue;
        }
        if (isFolder) {
            const QString path = sourcescan::JoinRemotePath(folder, entryName);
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
                pass_.notes.note(
                    QStringLiteral("Skipping %1 folders, such as %2, as they were scanned in this "
                                   "pass already (the server lists them twice, or they are links "
                                   "to them)"),
                    QStringLiteral("Skipping folder '") + path +
                        QStringLiteral("' as it was scanned in this pass already (the server lists "
                                       "it twice, or it is a link to it)"),
                    path);
                continue;
            }
            pass_.paths.insert(path);
            if (!unique.isEmpty())
                pass_.uniques.insert(unique);
            pass_.depths.insert(path, depth + 1);
            pass_.parents.insert(path, folder);
            queue.append(path);
            continue;
        }
        candidates.append(i);
    }

    // A story's linked audio: the file of its base name and one of the linked extensions (in their
    // order, as written), found by name in a table of the listing's files (names in lower case, each
    // with its entries in the listing's order).
    const bool linking =
        stories && config->AutoAssignAudioToStories && !text.StoryLinkedAudioExtensions.isEmpty();
    QStringList extensions; // in lower case, each with its "."
    if (linking)
        for (const QString& extension : text.StoryLinkedAudioExtensions.split(QLatin1Char(',')))
            extensions.append(QLatin1Char('.') + extension.toLower());
    QHash<QString, QList<qint32>> byName;
    QList<QString> baseNames; // of the candidates, in lower case, in their order
    if (linking) {
        byName.reserve(count);
        for (qint32 j = 0; j < count; ++j) {
            if (!keepGoing())
                return;
            if (takenFile(j))
                byName[nameOf(j).toLower()].append(j);
        }
        // A file that would be the linked audio of another file that qualifies beside it is that
        // story's audio, never a story of its own: its name is the base name of such a story (one that
        // is not itself of a linked extension) and one of the extensions.
        QSet<QString> storyBases;
        QList<QString> lowerNames;
        lowerNames.reserve(candidates.size());
        baseNames.reserve(candidates.size());
        for (const qint32 i : std::as_const(candidates)) {
            if (!keepGoing())
                return;
            // The base name as FileSystemServices::GetBaseName gives it for a plain name: up to its
            // last ".".
            lowerNames.append(nameOf(i).toLower());
            const QString& lowerName = lowerNames.last();
            const qsizetype dot = lowerName.lastIndexOf(QLatin1Char('.'));
            baseNames.append(dot < 0 ? lowerName : lowerName.left(dot));
            const QString& base = baseNames.last();
            if (std::none_of(extensions.cbegin(), extensions.cend(), [&](const QString& extension) {
                    return lowerName.size() == base.size() + extension.size() &&
                           lowerName.endsWith(extension);
                }))
                storyBases.insert(base);
        }
        const auto besideAStory = [&](const QString& lowerName) {
            return std::any_of(extensions.cbegin(), extensions.cend(), [&](const QString& extension) {
                return lowerName.size() > extension.size() && lowerName.endsWith(extension) &&
                       storyBases.contains(lowerName.chopped(extension.size()));
            });
        };
        QList<qint32> storyFiles;
        QList<QString> storyFileBases;
        for (qsizetype c = 0; c < candidates.size(); ++c) {
            if (!keepGoing())
                return;
            if (besideAStory(lowerNames.at(c)))
                continue;
            storyFiles.append(candidates.at(c));
            storyFileBases.append(baseNames.at(c));
        }
        candidates = std::move(storyFiles);
        baseNames = std::move(storyFileBases);
    }

    // The candidates' keys, and whether each was taken before.
    QList<FtpFoundFile> files;
    files.reserve(candidates.size());
    QList<bool> taken;
    taken.reserve(candidates.size());
    for (const qint32 i : std::as_const(candidates)) {
        if (!keepGoing())
            return;
        FtpFoundFile file;
        file.path = sourcescan::JoinRemotePath(folder, nameOf(i));
        file.timeText = sourcescan::FtpTimeText(items.at(i).ftLastWriteTime);
        file.size = listedSize(items.at(i));
        taken.append(alreadyProcessed(source_, stories, file.timeText + QLatin1Char(':') + file.path));
        files.append(std::move(file));
    }

    // Each audio file travels with one story: the stories taken before keep theirs (see
    // FinishLinkedAudio), then the new ones take theirs in the listing's order.
    QSet<qint32> claimed;
    const auto link = [&](qsizetype c, bool isNew) {
        FtpFoundFile& file = files[c];
        for (const QString& extension : std::as_const(extensions)) {
            const auto entries = byName.constFind(baseNames.at(c) + extension);
            if (entries == byName.cend())
                continue;
            for (const qint32 j : *entries) {
                if (claimed.contains(j))
                    continue;
                const QString audioTime = sourcescan::FtpTimeText(items.at(j).ftLastWriteTime);
                const QString audioPath = sourcescan::JoinRemotePath(folder, nameOf(j));
                if (isNew) {
                    const QString audioKey = audioTime + QLatin1Char(':') + audioPath;
                    if (alreadyProcessed(source_, false, audioKey) ||
                        source_.RefusedAudio(audioKey, listedSize(items.at(j))))
                        continue;
                    if (DebugLogOn(dbmMax))
                        WriteDebugLog(QStringLiteral("Requesting: ") + audioKey, dbmMax);
                }
                // Only one linked file travels with a story: an entry splits at its first ":", so a
                // second one would make the first a name that is not on the server.
                claimed.insert(j);
                file.linkedPath = audioPath;
                file.linkedTimeText = audioTime;
                file.linkedSize = listedSize(items.at(j));
                return;
            }
        }
    };
    if (linking && known_) {
        for (qsizetype c = 0; c < files.size(); ++c) {
            if (!taken.at(c))
                continue;
            if (!keepGoing())
                return;
            link(c, false);
        }
    }
    for (qsizetype c = 0; c < files.size(); ++c) {
        if (!keepGoing())
            return;
        if (taken.at(c)) {
            if (known_)
                known_->append(std::move(files[c]));
            continue;
        }
        if (DebugLogOn(dbmMax))
            WriteDebugLog(QStringLiteral("Requesting: ") + files.at(c).timeText + QLatin1Char(':') +
                              files.at(c).path,
                          dbmMax);
        if (linking)
            link(c, true);
        found.append(std::move(files[c]));
    }
}

bool FtpFolderScanner::keepGoing()
{
    constexpr quint64 kStepsPerYield = 64;
    if (pass_.stopped)
        return false;
    if (++pass_.steps % kStepsPerYield != 0 || source_.Yield())
        return true;
    pass_.stopped = true;
    return false;
}

void FtpFolderScanner::writeNotes()
{
    if (pass_.refusedFolders == 1)
        source_.WriteSourceLog(QStringLiteral("Skipping ") + QString::number(pass_.refusedNames) +
                               QStringLiteral(" entries of '") + pass_.refusedFolder +
                               QStringLiteral("' whose names are not plain names of the folder, such as '") +
                               printableName(pass_.refusedName) + QLatin1Char('\''));
    else if (pass_.refusedFolders > 1)
        source_.WriteSourceLog(
            QStringLiteral("Skipping ") + QString::number(pass_.refusedNames) +
            QStringLiteral(" entries of ") + QString::number(pass_.refusedFolders) +
            QStringLiteral(" folders whose names are not plain names of their folder, such "
                           "as '") +
            printableName(pass_.refusedName) + QStringLiteral("' of '") + pass_.refusedFolder +
            QLatin1Char('\''));
    pass_.notes.flush([this](const QString& line) { source_.WriteSourceLog(line); });
}

bool FtpFolderScanner::withinEntries(const QString& folder, const QString& name)
{
    if (pass_.entries < bounds_.entries)
        return true;
    if (!pass_.entriesNoted)
        source_.WriteSourceLog(
            QStringLiteral("Stopping the scan at '") +
            (name.isEmpty() ? folder : printableName(sourcescan::JoinRemotePath(folder, name))) +
            QStringLiteral("': ") + QString::number(bounds_.entries) +
            QStringLiteral(" entries of listings were looked at in this pass, the most a pass "
                           "looks at"));
    pass_.entriesNoted = true;
    return false;
}

QString FtpFailureReason(const cFTP& ftp)
{
    const QString reason = StandardErrorText(ftp.LastError());
    return reason.isEmpty() ? ftp.LastErrorText() : reason;
}

QString NoteFtpConnectFailure(CaptureSource& source, const cFTP* ftp)
{
    const qint32 error = ftp ? ftp->LastError() : 0;
    const QString reason = ftp ? FtpFailureReason(*ftp) : StandardErrorText(error);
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
    source_.WriteSourceLog(QStringLiteral("Connecting to FTP site: ") + where.host + QLatin1Char(',') +
                               source_.LoggedFtpUser(kind, user),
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

bool FtpStoryFolderInput::finishLinkedAudio(QList<FtpFoundFile>& known, QList<FtpFoundFile>& found,
                                            QList<FtpFoundFile>& leftAudio)
{
    const auto config = source_.clsSourceConfig;
    const std::shared_ptr<NewsDatabase> db = source_.context().NewsDB;
    if (!config)
        return true;
    QList<FtpFoundFile> rest;
    qsizetype looked = 0;
    for (const FtpFoundFile& file : std::as_const(known)) {
        if (++looked % 64 == 0 && !source_.Yield())
            return false;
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
        if (unfinished_.contains(key)) {
            found.append(file);
            continue;
        }
        // Its story's record is being read: neither fetched again nor deleted before the answer.
        if (linkedPending_.contains(key))
            continue;
        if (!FirstLook(linkedLooked_, key) || !db || !db->IsOpen()) {
            rest.append(file);
            continue;
        }
        linkedPending_.insert(key);
        const std::weak_ptr<bool> alive = alive_;
        source_.CapturedStory(key, [this, alive, key, file, audioKey](const NewsStoryPtr& story) {
            if (alive.expired())
                return;
            const auto finish = [this, alive, key, file, story](bool unfinished) {
                if (alive.expired())
                    return;
                linkedPending_.remove(key);
                if (!unfinished)
                    return;
                constexpr qsizetype kUnfinishedKept = 4096;
                if (unfinished_.size() >= kUnfinishedKept)
                    unfinished_.clear();
                unfinished_.insert(key);
                source_.WriteSourceLog(QStringLiteral("Fetching ") + file.entry() +
                                       QStringLiteral(" again for its audio: its story ") +
                                       QString::number(story->ID_get()) +
                                       QStringLiteral(" was filed, its audio is not recorded yet"));
            };
            // A story that has a cart takes no other audio; only one whose cart was filled from this file
            // (by an import that a stop cut short) is finished. Any other is left to the pass as known.
            if (!story || story->Carts_get().Count_get() == 0)
                finish(story != nullptr);
            else
                source_.CartMayHoldOriginal(audioKey, finish);
        });
    }
    known = std::move(rest);
    return true;
}

bool DeleteLeftRemoteOriginals(CaptureSource& source, bool stories, const FtpFolder& where,
                               const QList<FtpFoundFile>& known, QSet<QString>& looked)
{
    // The answers are gathered, then the originals on record are deleted one after another: each
    // deletion is an FTP session of its own.
    struct Left
    {
        QString address;
        QString timeText;
        qint64 takenSize = -1;
    };
    struct Answers
    {
        QList<Left> onRecord;
        qsizetype waiting = 1; // the asking itself, until it is done
    };
    const auto answers = std::make_shared<Answers>();
    const std::shared_ptr<CaptureSource> held = source.shared_from_this();
    const auto answered = [held, answers, stories] {
        if (--answers->waiting > 0)
            return;
        for (const Left& left : std::as_const(answers->onRecord)) {
            if (!held->StillRunning())
                return;
            if (left.takenSize < 0) {
                held->WriteSourceLog(QStringLiteral("Not deleting the original ") + left.address +
                                     QStringLiteral(" as the size it was taken with is not known"));
                continue;
            }
            held->WriteSourceLog(QStringLiteral("Deleting the original ") + left.address +
                                 (stories ? QStringLiteral(" as its story was filed")
                                          : QStringLiteral(" as its cart was filled")) +
                                 QStringLiteral(" and the source deletes after import (a stop came before "
                                                "its deletion)"));
            held->DeleteFTPSourceFile(left.address, left.takenSize, left.timeText);
        }
    };
    qsizetype lookups = 0;
    for (const FtpFoundFile& file : known) {
        const QString key = file.timeText + QLatin1Char(':') + file.path;
        if (!FirstLook(looked, key))
            continue;
        // The cart store's look-ups are answered here: events run between a few.
        if (++lookups % 64 == 0 && !source.Yield())
            return false;
        ++answers->waiting;
        source.FiledFromOriginal(stories, key,
                                 [answers, answered, address = where.address(file.path),
                                  timeText = file.timeText](bool onRecord, qint64 takenSize) {
                                     if (onRecord)
                                         answers->onRecord.append({address, timeText, takenSize});
                                     answered();
                                 });
    }
    answered();
    return source.StillRunning();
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
    source_.WriteReplyNotes();
    source_.display().SetStatusText(QStringLiteral("Scanning for story files..."));
    source_.display().SetStatusText(QStringLiteral("Scanning (Stories) - '") + where.folder +
                                    QStringLiteral("/'"));
    QList<FtpFoundFile> found;
    QList<FtpFoundFile> known;
    // A reply that comes from here on is newer than the listing: its file is not asked for again now.
    source_.WatchReplies(true);
    const auto unwatch = qScopeGuard([this] { source_.WatchReplies(false); });
    FtpFolderScanner scanner(source_);
    const bool linkedAudio = config->AutoAssignAudioToStories && !text.StoryLinkedAudioExtensions.isEmpty();
    if (text.DeleteAfterImport || linkedAudio)
        scanner.CollectKnown(&known);
    if (!scanner.ScanServer(where, text.FTPUsername, text.FTPPassword, text.FTPPassiveMode, 1, found))
        return false;
    // A known story whose audio is not yet in a cart (a stop came between the story's commit and the
    // audio's) is fetched again with its audio, and its original stays until that is done.
    QList<FtpFoundFile> leftAudio;
    if (!finishLinkedAudio(known, found, leftAudio))
        return false;
    if (text.DeleteAfterImport && (!DeleteLeftRemoteOriginals(source_, false, where, leftAudio, looked_) ||
                                   !DeleteLeftRemoteOriginals(source_, true, where, known, looked_)))
        return false;
    // An empty story file is not fetched again while the listing gives it as it was.
    found.removeIf([this](const FtpFoundFile& file) {
        return source_.RefusedAudio(file.timeText + QLatin1Char(':') + file.path, file.size);
    });
    if (!KeepCompleteUploads(source_, settling_, found))
        return false;
    // Nor is a file whose request is still outstanding (its reply may take as long as the server does),
    // whose story is being filed, or whose reply came since the listing; the requests' loop below runs
    // events, so it looks again before each request.
    const auto inHand = [this, &where](const FtpFoundFile& file) {
        const QString address = where.address(file.path);
        return source_.RequestOutstanding(QStringLiteral("FTPSTORY"), address) ||
               source_.StoryInFiling(address) || source_.AnsweredDuringWatch(address);
    };
    const qsizetype before = found.size();
    found.removeIf(inHand);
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
        if (inHand(file))
            continue;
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
        request.listed(file.listed(where));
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
