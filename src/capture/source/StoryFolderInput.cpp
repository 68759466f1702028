#include "capture/source/StoryFolderInput.h"

#include "base/common/DebugLog.h"
#include "base/common/FileHelpers.h"
#include "base/core/Clock.h"
#include "base/core/DateTimeServices.h"
#include "base/core/FileSearch.h"
#include "base/core/FileSystemServices.h"
#include "base/core/TextCodec.h"
#include "capture/context/News4_API.h"
#include "capture/scanning/ExclusiveRead.h"
#include "capture/scanning/FileCompletionCheck.h"
#include "capture/scanning/ProcessedKeys.h"
#include "capture/scanning/ScanRules.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsStory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace cvGeneral;
using sourcescan::ExclusiveRead;

namespace orvana::capture {

namespace {

// How long the look at known files may hold the window thread before the other sources have a turn.
constexpr qint64 kKnownSliceMs = 50;

// Ends a file search on every way out of a scan.
class FindHandle
{
public:
    explicit FindHandle(qint32 handle) : handle_(handle) {}
    ~FindHandle()
    {
        if (handle_ > 0)
            CloseFindHandle(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;

private:
    qint32 handle_;
};

QString relativeTo(const QString& path, const QString& base)
{
    if (path == base)
        return {};
    if (path.startsWith(base + QLatin1Char('/')))
        return path.mid(base.size() + 1);
    return path;
}

// The key with the digest of the file's bytes, as a cart filled from the file holds it; the key alone
// when the file cannot be read.
QString withDigest(const QString& path, const QString& key)
{
    int fd = -1;
    struct stat st
    {
    };
    QString error;
    if (sourcescan::OpenScannedFile(path, nullptr, fd, st, error) != ExclusiveRead::Read)
        return key;
    const QString digest = sourcescan::DigestOfFile(fd);
    ::close(fd);
    return sourcescan::KeyWithIdentity(key, digest);
}

} // namespace

// ---- the local scan ----

LocalFolderScanner::LocalFolderScanner(CaptureSource& source, FolderKind kind, QSet<QString>* reported)
    : source_(source), kind_(kind), reported_(reported), config_(source.clsSourceConfig)
{
}

bool LocalFolderScanner::unreachableName(const QString& path)
{
    // A name read from bytes that are not UTF-8 holds the replacement character in their place; the
    // same character written in a valid name reaches its entry.
    if (!path.contains(QChar::ReplacementCharacter))
        return false;
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT)
        return false;
    if (!reported_ || !reported_->contains(path)) {
        if (reported_)
            reported_->insert(path);
        source_.WriteSourceLog(QStringLiteral("Skipping ") + path +
                               QStringLiteral(" as its name is not valid UTF-8; it is not taken"));
    }
    return true;
}

bool LocalFolderScanner::Scan(const QString& folder, QStringList& found)
{
    if (folder.isEmpty() || !config_)
        return true;
    root_ = QFileInfo(folder).canonicalFilePath();
    visited_.clear();
    entries_ = 0;
    return scan(folder, found);
}

bool LocalFolderScanner::insideRoot(const QString& canonicalPath) const
{
    if (root_.isEmpty() || canonicalPath.isEmpty())
        return false;
    return canonicalPath == root_ ||
           canonicalPath.startsWith(root_ == QLatin1String("/") ? root_ : root_ + QLatin1Char('/'));
}

bool LocalFolderScanner::otherFileThan(const QString& key, qsizetype pathStart) const
{
    const QString identity = KnownIdentity(*config_, kind_, key);
    struct stat st
    {
    };
    return !identity.isEmpty() && ::lstat(QFile::encodeName(key.sliced(pathStart)).constData(), &st) == 0 &&
           S_ISREG(st.st_mode) && sourcescan::CompareIdentity(identity, st) != sourcescan::Sameness::Same;
}

bool LocalFolderScanner::scan(const QString& folder, QStringList& found)
{
    const bool stories = kind_ == FolderKind::Stories;
    const QString name =
        stories ? QStringLiteral("ScanDirectoryForStories ") : QStringLiteral("ScanDirectoryForAudio ");
    source_.WriteSourceLog(QStringLiteral("Starting ") + name + folder, dbmNormal, cvIndent);
    const QString base =
        stories ? config_->TextConfiguration().StoryPath : config_->AudioConfiguration().AudioPath;
    source_.display().SetStatusText(
        (stories ? QStringLiteral("Scanning (Stories) - '") : QStringLiteral("Scanning (Audio) - '")) +
        relativeTo(folder, base) + QLatin1Char('\''));

    // A folder reached again through a link (a loop, or a second way to the same folder) is not
    // scanned twice.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (!canonical.isEmpty()) {
        if (visited_.contains(canonical)) {
            source_.WriteSourceLog(QStringLiteral("Finished ") + name + folder +
                                       QStringLiteral(" - Added 0 item(s)"),
                                   dbmNormal, cvOutdent);
            return true;
        }
        visited_.append(canonical);
    }

    const QString what = stories ? QStringLiteral("story folder") : QStringLiteral("audio folder");
    const cTextFieldModifier& rule = stories ? config_->TextConfiguration().ModStoryFileFilename
                                             : config_->AudioConfiguration().ModAudioFileFilename;
    qint32 added = 0;
    WIN32_FIND_DATA entry;
    const qint32 handle = FindFirstFile(folder + QStringLiteral("/*.*"), entry);
    FindHandle search(handle);
    bool more = handle != INVALID_HANDLE_VALUE;
    const QString folderPrefix = folder + QLatin1Char('/');
    // The files that qualify are looked up in the processed list a batch at a time, which is quicker
    // than one by one for a large folder; found keeps the order of the folder.
    const auto lookUp = [&] {
        if (pending_ == 0)
            return;
        bool held[kLookupBatch];
        source_.AlreadyProcessed(stories, keys_.data(), pending_, held);
        for (qsizetype i = 0; i < pending_; ++i) {
            if (!held[i] || otherFileThan(keys_[i], pathStarts_[i])) {
                found.append(keys_[i].sliced(pathStarts_[i]));
                ++added;
            } else if (known_) {
                known_->append({keys_[i].sliced(pathStarts_[i]), keys_[i], sizes_[i]});
            }
        }
        pending_ = 0;
    };
    while (more) {
        // A stop (shut-down, a hold, the source closed) is seen at every entry; waiting events are let
        // in every few hundred entries, so that a large folder is walked at the file system's pace.
        if (++entries_ % kEntriesPerYield == 0 ? !source_.Yield() : !source_.StillRunning()) {
            lookUp();
            return false; // what was appended stays; no finishing line
        }
        const QString& entryName = entry.cFileName;
        if (entryName == QLatin1String(".") || entryName == QLatin1String("..")) {
            // not entries of the folder
        } else if (unreachableName(folderPrefix + entryName)) {
            // skipped, logged once
        } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                   !insideRoot(QFileInfo(folderPrefix + entryName).canonicalFilePath())) {
            source_.WriteSourceLog(QStringLiteral("Skipping ") + folderPrefix + entryName +
                                   QStringLiteral(" as it links outside the ") + what);
        } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                   !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // A file is read only by its own name, never through a link (one swapped in could lead
            // anywhere); the file a link inside the folder leads to is taken by its name.
            if (!reported_ || !reported_->contains(folderPrefix + entryName)) {
                if (reported_)
                    reported_->insert(folderPrefix + entryName);
                source_.WriteSourceLog(QStringLiteral("Skipping ") + folderPrefix + entryName +
                                       QStringLiteral(" as it is a link to a file; it is not taken"));
            }
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            const bool admitted = stories ? config_->TextConfiguration().CanScanFolder(entryName)
                                          : config_->AudioConfiguration().CanScanFolder(entryName);
            if (admitted) {
                lookUp(); // what came before the subfolder stays before it
                if (!scan(folderPrefix + entryName, found))
                    return false;
            }
        } else if (sourcescan::LocalFileQualifies(entryName, rule)) {
            // The key from the time the search read with the entry: no further look at the file.
            pathStarts_[pending_] = sourcescan::WriteLocalFileKey(keys_[pending_], folderPrefix, entryName,
                                                                  entry.ftLastWriteTime);
            sizes_[pending_] = qint64((quint64(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow);
            if (++pending_ == kLookupBatch)
                lookUp();
        }
        more = FindNextFile(handle, entry);
    }
    lookUp();
    source_.WriteSourceLog(QStringLiteral("Finished ") + name + folder + QStringLiteral(" - Added ") +
                               QString::number(added) + QStringLiteral(" item(s)"),
                           dbmNormal, cvOutdent);
    return true;
}

// ---- originals left by a stop ----

void DeleteLocalOriginal(CaptureSource& source, const QString& path, const QString& why)
{
    if (QFile::remove(path))
        source.WriteSourceLog(QStringLiteral("Deleted ") + path + QStringLiteral(" as ") + why);
    else
        source.WriteSourceLog(QStringLiteral("Could not delete ") + path + QStringLiteral(" (") + why +
                              QStringLiteral("); its key keeps it from being taken again"));
}

bool FirstLook(QSet<QString>& looked, const QString& key)
{
    constexpr qsizetype kLookedKept = 4096;
    if (looked.contains(key))
        return false;
    if (looked.size() >= kLookedKept)
        looked.clear();
    looked.insert(key);
    return true;
}

QString LookKey(const KnownFile& file)
{
    // A key never holds a line break.
    return file.key + QLatin1Char('\n') + QString::number(file.size);
}

QString KnownIdentity(const cSourceConfiguration& config, FolderKind kind, const QString& key)
{
    return kind == FolderKind::Stories ? config.TextConfiguration().ProcessedStoryIdentity(key)
                                       : config.AudioConfiguration().ProcessedAudioIdentity(key);
}

QString RecordedKey(CaptureSource& source, FolderKind kind, const QString& key)
{
    const auto config = source.clsSourceConfig;
    const QString identity = config ? KnownIdentity(*config, kind, key) : QString();
    return sourcescan::RecordKey(sourcescan::KeyWithIdentity(key, identity));
}

LeftOriginal JudgeKnownOriginal(CaptureSource& source, FolderKind kind, const KnownFile& file, bool deleteIt,
                                bool onRecord, qint64 takenSize)
{
    const bool stories = kind == FolderKind::Stories;
    if (!onRecord)
        return LeftOriginal::NotOnRecord;
    if (takenSize < 0) {
        if (deleteIt)
            source.WriteSourceLog(QStringLiteral("Not deleting ") + file.path +
                                  QStringLiteral(" as the size it was taken with is not known"));
        return LeftOriginal::Kept;
    }
    if (file.size != takenSize) {
        source.WriteSourceLog(
            file.path + QStringLiteral(" holds %1 bytes where the file taken under its name and time held "
                                       "%2: it is another file, not deleted as that one's original")
                            .arg(file.size)
                            .arg(takenSize));
        return LeftOriginal::Changed;
    }
    if (!deleteIt)
        return LeftOriginal::Kept;
    DeleteLocalOriginal(source, file.path,
                        stories ? QStringLiteral("its story was filed and the source deletes after import "
                                                 "(a stop came before its deletion)")
                                : QStringLiteral("its cart was filled and the source deletes after import "
                                                 "(a stop came before its deletion)"));
    return LeftOriginal::Deleted;
}

void KnownOriginal(CaptureSource& source, FolderKind kind, const KnownFile& file, bool deleteIt,
                   std::function<void(LeftOriginal)> then)
{
    // A file that is not the one taken under its key (its identity tells) is another file.
    if (const auto config = source.clsSourceConfig) {
        const QString identity = KnownIdentity(*config, kind, file.key);
        struct stat st
        {
        };
        if (!identity.isEmpty() && ::lstat(QFile::encodeName(file.path).constData(), &st) == 0 &&
            sourcescan::CompareIdentity(identity, st) != sourcescan::Sameness::Same) {
            then(LeftOriginal::Changed);
            return;
        }
    }
    const std::shared_ptr<CaptureSource> held = source.shared_from_this();
    source.FiledFromOriginal(
        kind == FolderKind::Stories, RecordedKey(source, kind, file.key),
        [held, kind, file, deleteIt, then = std::move(then)](bool onRecord, qint64 takenSize) {
            if (held->IsClosed())
                return; // nothing of it is touched now: the next start looks again
            then(JudgeKnownOriginal(*held, kind, file, deleteIt, onRecord, takenSize));
        });
}

void DeleteLeftAudioOriginals(CaptureSource& source, const QList<KnownFile>& known, QSet<QString>& looked,
                              std::function<void(QList<KnownFile> changed)> then)
{
    struct Answers
    {
        QList<KnownFile> changed;
        qsizetype waiting = 1; // the asking itself, until it is done
        std::function<void(QList<KnownFile>)> then;
    };
    const auto answers = std::make_shared<Answers>();
    answers->then = std::move(then);
    const auto answered = [answers] {
        if (--answers->waiting == 0)
            answers->then(std::exchange(answers->changed, {}));
    };
    for (const KnownFile& file : known) {
        if (!FirstLook(looked, LookKey(file)))
            continue;
        ++answers->waiting;
        KnownOriginal(source, FolderKind::Audio, file, true, [answers, answered, file](LeftOriginal left) {
            if (left == LeftOriginal::Changed)
                answers->changed.append(file);
            answered();
        });
    }
    answered();
}

// ---- the story folder input ----

StoryFolderInput::StoryFolderInput(CaptureSource& source)
    : CaptureInput(source), settling_(std::make_shared<sourcescan::FileCompletionCheck>())
{
}

StoryFolderInput::~StoryFolderInput() = default;

bool StoryFolderInput::RunPass()
{
    const auto config = source_.clsSourceConfig; // held across the waits below
    if (!config)
        return true;
    rest_.clear(); // this pass's listing is newer
    const QString storyPath = config->TextConfiguration().StoryPath;
    ICaptureDisplay& display = source_.display();
    display.SetStatusText(QStringLiteral("Scanning for story files..."));
    source_.WriteSourceLog(QStringLiteral("Scanning Directory for files ") + storyPath, dbmMax);
    QStringList found;
    QList<KnownFile> known;
    LocalFolderScanner scanner(source_, FolderKind::Stories, &unreachable_);
    const bool deleteAfterImport = config->TextConfiguration().DeleteAfterImport;
    const bool linkedAudio = linkedAudioWanted();
    if (deleteAfterImport || linkedAudio)
        scanner.CollectKnown(&known);
    if (!scanner.Scan(storyPath, found))
        return false;
    folder_ = sourcescan::ScannedFolder(storyPath);
    // The audio folder is listed once for the pass: a known story whose base name has no audio there
    // costs nothing more, however many the folder keeps.
    const QSet<QString> audioNames = linkedAudio ? linkedAudioNames() : QSet<QString>();
    QElapsedTimer slice;
    slice.start();
    // Known files whose story's record is looked at: what follows the answers runs as they come.
    for (const KnownFile& file : std::as_const(known)) {
        const bool audioThere = linkedAudio && !linkedAudioFiles(file.path, &audioNames).isEmpty();
        if (!deleteAfterImport && !audioThere)
            continue;
        // What follows its filing in this run is under way: looked at on a later pass.
        if (!inFlight_.contains(file.path) && FirstLook(looked_, LookKey(file)))
            finishKnownFile(file, deleteAfterImport, audioThere);
        if (slice.elapsed() >= kKnownSliceMs) {
            if (!source_.Yield())
                return false;
            slice.restart();
        }
    }
    source_.display().SetStatusText(QStringLiteral("Processing new story files..."));
    source_.display().SetTextCaptureCaption(storyPath);

    // A writer may still be adding to a file: a file is taken once its size and time have stayed the
    // same for the settling time. Files seen for the first time get that time now, in one wait. A folder
    // of many new files is looked at in slices, as the scan walks it.
    const auto settling = settling_;
    bool unsettled = false;
    qsizetype looked = 0;
    for (const QString& path : std::as_const(found)) {
        if (++looked % LocalFolderScanner::kEntriesPerYield == 0 && !source_.Yield())
            return false;
        unsettled = !settling->IsComplete(path) || unsettled;
    }
    if (unsettled) {
        DateTimeServices::instance().Pause(1.0);
        if (!source_.StillRunning())
            return false;
    }
    rest_ = std::move(found);
    return takeRest();
}

bool StoryFolderInput::ContinuePass()
{
    continueDue_ = false;
    if (rest_.isEmpty() || folder_.isEmpty())
        return true;
    source_.WriteSourceLog(QString::number(rest_.size()) +
                               QStringLiteral(" story files of the last pass are taken now that fewer wait "
                                              "for their filing"),
                           dbmMax);
    source_.display().SetStatusText(QStringLiteral("Processing new story files..."));
    return takeRest();
}

bool StoryFolderInput::takeRest()
{
    qsizetype taken = 0;
    while (taken < rest_.size()) {
        if (!source_.Yield()) {
            rest_.remove(0, taken);
            return false;
        }
        const QString& path = rest_.at(taken);
        if (inFlight_.contains(path)) {
            ++taken;
            continue; // its story is being filed
        }
        if (inFlight_.size() >= kMaxFilesInFiling || bytesInFiling_ >= kMaxBytesInFiling) {
            // What is held for the filing is bounded: the rest is taken once fewer wait (see
            // kLowWaterFiles), or by a later pass.
            source_.WriteSourceLog(QString::number(inFlight_.size()) +
                                       QStringLiteral(" story files wait for their filing: the others are "
                                                      "taken as they are filed"),
                                   dbmMax);
            break;
        }
        bool done = false;
        if (!takeFile(path, done)) {
            rest_.remove(0, taken);
            return false;
        }
        ++taken;
    }
    rest_.remove(0, taken);
    source_.display().SetStatusText(source_.StandingStatus());
    return true;
}

void StoryFolderInput::continueSoon()
{
    if (continueDue_ || rest_.isEmpty() || inFlight_.size() >= kLowWaterFiles ||
        bytesInFiling_ >= kMaxBytesInFiling / 2)
        return;
    continueDue_ = true;
    const std::weak_ptr<bool> alive = alive_;
    const std::weak_ptr<CaptureSource> source = source_.weak_from_this();
    QTimer::singleShot(0, [this, alive, source] {
        const std::shared_ptr<CaptureSource> held = source.lock();
        if (alive.expired() || !held)
            return;
        try {
            switch (held->ContinueTextPass()) {
            case CaptureSource::Tick::Busy:
                // Another pass or an import of the source runs: tried again shortly.
                QTimer::singleShot(kContinueRetryMs, [this, alive] {
                    if (alive.expired())
                        return;
                    continueDue_ = false;
                    continueSoon();
                });
                return;
            case CaptureSource::Tick::Ran:
                continueSoon();
                return;
            default:
                continueDue_ = false;
                return;
            }
        } catch (...) {
            continueDue_ = false;
            held->WriteSourceLog(QStringLiteral("Taking the rest of the story files failed"));
        }
    });
}

bool StoryFolderInput::takeFile(const QString& path, bool& done)
{
    done = false;
    const QFileInfo info(path);
    if (!info.exists()) {
        source_.WriteSourceLog(QStringLiteral("Skipping ") + path + QStringLiteral(" as it has gone"));
        settling_->Forget(path);
        return true;
    }
    if (!info.isFile()) {
        source_.WriteSourceLog(QStringLiteral("Skipping ") + path +
                               QStringLiteral(" as it is not a regular file"));
        return true;
    }
    if (!settling_->IsComplete(path)) {
        source_.WriteSourceLog(
            QStringLiteral("Skipping ") + path + QStringLiteral(" as it is still being written"), dbmMax);
        return true;
    }

    QByteArray bytes;
    QDateTime modified;
    QString error;
    // Read only as the file that settled here: a link swapped in at its name since is not followed.
    const sourcescan::ScannedFile scanned{folder_, settling_->SeenSize(path)};
    ExclusiveRead read = sourcescan::ReadFileExclusively(path, CaptureSource::kMaxStoryFileBytes, bytes,
                                                         modified, error, &scanned);
    if (read == ExclusiveRead::Unsupported) {
        // No way to tell whether a writer still holds the file: the settling above has to do.
        read = sourcescan::ReadFileShared(path, CaptureSource::kMaxStoryFileBytes, bytes, modified, error,
                                          &scanned);
    }
    switch (read) {
    case ExclusiveRead::Read:
        return fileStory(path, std::move(bytes), modified, done);
    case ExclusiveRead::InUse:
        source_.WriteSourceLog(QStringLiteral("Skipping ") + path +
                               QStringLiteral(" as another program still has it open"));
        return true;
    case ExclusiveRead::Gone:
        source_.WriteSourceLog(QStringLiteral("Skipping ") + path + QStringLiteral(" as it has gone"));
        settling_->Forget(path);
        return true;
    case ExclusiveRead::NotRegular:
        source_.WriteSourceLog(QStringLiteral("Skipping ") + path +
                               QStringLiteral(" as it is not a regular file"));
        return true;
    case ExclusiveRead::Replaced:
        source_.WriteSourceLog(QStringLiteral("Skipping ") + path +
                               QStringLiteral(" as it is not the file the scan found (a link, or a file "
                                              "outside the story folder, stands at its name)"));
        settling_->Forget(path);
        return true;
    case ExclusiveRead::TooLarge: {
        // Never a story: remembered, so that it is not read again on every pass, and left in place (no
        // story holds what it holds).
        const QString reason =
            QStringLiteral("it is larger than %1 MB").arg(CaptureSource::kMaxStoryFileBytes >> 20);
        source_.WriteSourceLog(QStringLiteral("Not filing ") + path + QStringLiteral(": ") + reason +
                               QStringLiteral("; it is kept and not taken again unless it changes"));
        source_.RecordStoryKey(sourcescan::GetProcessedFileKey(path));
        settling_->Forget(path);
        done = true;
        return true;
    }
    case ExclusiveRead::Unsupported:
    case ExclusiveRead::Failed:
        source_.WriteSourceLog(QStringLiteral("Skipping ") + path +
                               QStringLiteral(" as it cannot be read: ") + error);
        return true;
    }
    return true;
}

bool StoryFolderInput::fileStory(const QString& path, QByteArray bytes, const QDateTime& modified, bool& done)
{
    const auto config = source_.clsSourceConfig;
    const bool deleteAfterImport = config && config->TextConfiguration().DeleteAfterImport;
    // The key of the version of the file that was read: a file changed after the read gets a new key
    // and is filed again with its new text. The digest of its bytes goes with it (the list also keeps
    // the file's size, inode and change time), so that another file under the same name and second is
    // told from the one taken, and the same bytes put back are not filed again. The bytes are let go
    // once read: only their text goes on.
    QString raw;
    QString digest;
    const qsizetype size = bytes.size();
    const auto read = [&] {
        raw = decodeExternalText(bytes);
        digest = sourcescan::ContentDigest(bytes);
        bytes = QByteArray();
    };
    if (CaptureSource::RunTextWork(size, read) && !source_.StillRunning())
        return false;
    source_.display().ShowRawStory(raw);
    const QString plainKey = sourcescan::LocalFileKey(path, modified);
    struct stat st
    {
    };
    const QString key =
        sourcescan::KeyWithIdentity(plainKey, ::lstat(QFile::encodeName(path).constData(), &st) == 0
                                                  ? sourcescan::FileIdentity(digest, st)
                                                  : digest);
    // Under a key taken before, the same bytes as the last file filed under it are that file put back.
    // (One whose story is on record under an older digest is recognised by its key in its filing's
    // commit.)
    const QString known = config ? config->TextConfiguration().ProcessedStoryIdentity(plainKey) : QString();
    if (!known.isEmpty() && model::ProcessedList::digestOf(known) == digest) {
        source_.RecordStoryKey(key);
        settling_->Forget(path);
        done = true;
        source_.WriteSourceLog(
            QStringLiteral("Not filing ") + path +
            QStringLiteral(": it holds the same bytes as the file taken under its name and "
                           "time"));
        // It is a known file (also one a stop left before its audio was in a cart or it was deleted):
        // its audio is finished and, with delete-after-import, it goes once its story is on record.
        const bool audioThere = linkedAudioWanted() && !linkedAudioFiles(path).isEmpty();
        if (!deleteAfterImport && !audioThere)
            return true;
        finishKnownFile({path, plainKey, size}, deleteAfterImport, audioThere);
        return source_.StillRunning();
    }
    // The story goes to the filing queue and the pass goes on; the file stays where it is until the story's
    // commit is confirmed, and passes meanwhile leave it alone. The size goes with the key: a file of the
    // same name and second and another size is another file.
    // What follows the outcome (its audio, the deletion) counts as in filing too: a pass meanwhile
    // leaves the file alone.
    inFlight_.insert(path);
    bytesInFiling_ += size;
    const std::weak_ptr<bool> alive = alive_;
    source_.FileStory(raw, path, path, sourcescan::RecordKey(key), size,
                      [this, alive, path, key, size](const StoryResult& result) {
                          if (alive.expired())
                              return;
                          // What follows may import the story's audio: an outcome that comes in through
                          // the waits of another import is taken once that import has ended.
                          source_.WhenNoImport([this, alive, path, key, size, result] {
                              if (alive.expired())
                                  return;
                              storyFiled(path, key, result, [this, alive, path, size] {
                                  if (alive.expired())
                                      return;
                                  inFlight_.remove(path);
                                  bytesInFiling_ -= size;
                                  if (inFlight_.isEmpty())
                                      source_.WritePendingKeys();
                                  continueSoon();
                              });
                          });
                      });
    return true;
}

void StoryFolderInput::storyFiled(const QString& path, const QString& key, const StoryResult& result,
                                  std::function<void()> done)
{
    if (source_.IsClosed())
        return; // the file stays: the next start finds its story by its key
    const auto config = source_.clsSourceConfig;
    const bool deleteAfterImport = config && config->TextConfiguration().DeleteAfterImport;
    switch (result.outcome) {
    case StoryOutcome::Saved: {
        source_.AddStoryToRecentList(result.story);
        source_.RecordFiledStoryKey(key);
        settling_->Forget(path);
        source_.WriteSourceLog(QStringLiteral("Filed ") + path + QStringLiteral(" as story ") +
                               QString::number(result.story->ID_get()) + QStringLiteral(" '") +
                               result.story->Title_get() + QLatin1Char('\''));
        // The story's audio goes into its cart before the story's original is deleted: an original kept
        // by a stop or a failed import lets the next pass finish the import (finishKnownFile).
        importLinkedAudio(path, result.story, [this, path, deleteAfterImport, done](bool unfinished) {
            if (deleteAfterImport && unfinished)
                source_.WriteSourceLog(QStringLiteral("Not deleting ") + path +
                                       QStringLiteral(" yet: its audio is not in a cart; the import is tried "
                                                      "again on the next pass"));
            else if (deleteAfterImport)
                DeleteLocalOriginal(source_, path,
                                    QStringLiteral("its story is filed and the source deletes after import"));
            done();
        });
        return;
    }
    case StoryOutcome::Refused:
        source_.RecordStoryKey(key);
        settling_->Forget(path);
        // A file that gave no story is never deleted, also when the source deletes after import: it
        // is all there is of what it holds.
        source_.WriteSourceLog(QStringLiteral("Not filing ") + path + QStringLiteral(": ") + result.reason +
                               QStringLiteral("; it is kept and not taken again unless it changes"));
        break;
    case StoryOutcome::Failed:
        source_.WriteSourceLog(QStringLiteral("Not filed ") + path + QStringLiteral(" (") + result.reason +
                               QStringLiteral("); it is tried again on the next pass"));
        break;
    }
    done();
}

bool StoryFolderInput::linkedAudioWanted() const
{
    // Without an audio folder there is nowhere to look (the bare name would point at the root of the
    // file system).
    const auto config = source_.clsSourceConfig;
    return config && config->AutoAssignAudioToStories &&
           !config->TextConfiguration().StoryLinkedAudioExtensions.isEmpty() &&
           !config->AudioConfiguration().AudioPath.isEmpty();
}

QSet<QString> StoryFolderInput::linkedAudioNames() const
{
    const auto config = source_.clsSourceConfig;
    if (!config)
        return {};
    const QStringList names = QDir(config->AudioConfiguration().AudioPath)
                                  .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    return QSet<QString>(names.cbegin(), names.cend());
}

QStringList StoryFolderInput::linkedAudioFiles(const QString& storyPath, const QSet<QString>* names) const
{
    // Audio of the same base name in the audio folder belongs to the story.
    QStringList files;
    const auto config = source_.clsSourceConfig;
    if (!linkedAudioWanted())
        return files;
    const QString baseName = FileSystemServices::instance().GetBaseName(storyPath);
    const QString folder = config->AudioConfiguration().AudioPath + QLatin1Char('/');
    for (const QString& extension :
         config->TextConfiguration().StoryLinkedAudioExtensions.split(QLatin1Char(','))) {
        const QString name = baseName + QLatin1Char('.') + extension;
        if (names ? names->contains(name) : FileSystemServices::instance().FileExists(folder + name))
            files.append(folder + name);
    }
    return files;
}

void StoryFolderInput::finishKnownFile(const KnownFile& file, bool deleteAfterImport, bool linkedAudio)
{
    const std::weak_ptr<bool> alive = alive_;
    // Without delete-after-import only its audio is looked at; with it, the record of its story says
    // first whether it is another file (of its story's key and another size): a new story, whose filing
    // takes its audio too.
    const auto go = [this, alive, file, deleteAfterImport, linkedAudio](LeftOriginal left) {
        if (alive.expired() || source_.IsClosed())
            return;
        if (left == LeftOriginal::Changed) {
            takeChanged(file);
            return;
        }
        finishKnownAudio(file, linkedAudio, [this, alive, file, deleteAfterImport, left](bool unfinished) {
            if (alive.expired())
                return;
            if (unfinished)
                looked_.remove(LookKey(file)); // looked at again on the next pass
            else if (deleteAfterImport && left == LeftOriginal::Kept)
                KnownOriginal(source_, FolderKind::Stories, file, true, [](LeftOriginal) {});
        });
    };
    if (!deleteAfterImport)
        go(LeftOriginal::NotOnRecord);
    else
        KnownOriginal(source_, FolderKind::Stories, file, false, go);
}

void StoryFolderInput::takeChanged(const KnownFile& file)
{
    // Taken as a new file unless the source stops or it is being filed already; looked at again on the
    // next pass unless that is done (a file seen for the first time settles first).
    bool done = false;
    if (source_.StillRunning() && !inFlight_.contains(file.path) && !folder_.isEmpty())
        takeFile(file.path, done);
    if (!done)
        looked_.remove(LookKey(file));
}

void StoryFolderInput::finishKnownAudio(const KnownFile& file, bool linkedAudio,
                                        std::function<void(bool unfinished)> done)
{
    // A stop may have come after the story's commit and before its audio was in a cart, linked to it,
    // recorded and deleted: the import is finished now, for the story saved with the file's key.
    if (!linkedAudio) {
        done(false);
        return;
    }
    const auto config = source_.clsSourceConfig;
    const bool deleteAfterImport = config && config->TextConfiguration().DeleteAfterImport;
    bool open = false;
    for (const QString& audio : linkedAudioFiles(file.path)) {
        const QString key = sourcescan::GetProcessedFileKey(audio);
        if (!source_.AlreadyProcessedAudio(key))
            open = true;
        else if (deleteAfterImport)
            KnownOriginal(source_, FolderKind::Audio, {audio, key, QFileInfo(audio).size()}, true,
                          [](LeftOriginal) {});
    }
    if (!open) {
        done(false);
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    source_.CapturedStory(
        RecordedKey(source_, FolderKind::Stories, file.key),
        [this, alive, file, done = std::move(done)](const NewsStoryPtr& story) {
            if (alive.expired() || source_.IsClosed())
                return;
            if (!story) {
                done(false);
                return;
            }
            source_.WriteSourceLog(QStringLiteral("Looking for the audio of ") + file.path +
                                   QStringLiteral(": its story ") + QString::number(story->ID_get()) +
                                   QStringLiteral(" was filed before the program last "
                                                  "stopped"));
            // It is in filing from here on: a pass meanwhile leaves it alone.
            inFlight_.insert(file.path);
            source_.WhenNoImport([this, alive, file, story, done] {
                if (alive.expired())
                    return;
                importLinkedAudio(file.path, story, [this, alive, file, done](bool unfinished) {
                    if (alive.expired())
                        return;
                    inFlight_.remove(file.path);
                    done(unfinished);
                });
            });
        });
}

// The linked audio of one story, imported one file after another (each answer of the News Database
// between two imports).
struct StoryFolderInput::LinkedImport
{
    QStringList candidates;
    qsizetype next = 0;
    NewsStoryPtr story;
    bool hasCarts = false;
    bool unfinished = false;
    std::function<void(bool)> done;
};

void StoryFolderInput::importLinkedAudio(const QString& storyPath, const NewsStoryPtr& story,
                                         std::function<void(bool unfinished)> done)
{
    auto work = std::make_shared<LinkedImport>();
    work->candidates = linkedAudioFiles(storyPath);
    work->story = story;
    work->hasCarts = story->Carts_get().Count_get() != 0;
    work->done = std::move(done);
    importNextAudio(work);
}

void StoryFolderInput::importNextAudio(const std::shared_ptr<LinkedImport>& work)
{
    const auto config = source_.clsSourceConfig;
    while (config && work->next < work->candidates.size()) {
        const QString candidate = work->candidates.at(work->next++);
        const QString key = sourcescan::GetProcessedFileKey(candidate);
        if (source_.AlreadyProcessedAudio(key))
            continue;
        if (!work->hasCarts) {
            importAudio(work, candidate);
            return;
        }
        // A story that has a cart takes no other audio; only one whose cart was filled from this file
        // (by an import that a stop cut short) is finished. What follows the cart store's answers may
        // import, so an answer that comes in through the waits of another import is taken once that
        // import has ended.
        const std::weak_ptr<bool> alive = alive_;
        const auto answered = [this, alive, work, candidate](bool mayHold, std::function<void()> otherwise) {
            if (alive.expired() || source_.IsClosed())
                return;
            source_.WhenNoImport([this, alive, work, candidate, mayHold, otherwise = std::move(otherwise)] {
                if (alive.expired())
                    return;
                if (mayHold)
                    importAudio(work, candidate);
                else
                    otherwise();
            });
        };
        source_.CartMayHoldOriginal(key, [this, work, candidate, key, answered](bool mayHold) {
            answered(mayHold, [this, work, candidate, key, answered] {
                source_.CartMayHoldOriginal(withDigest(candidate, key),
                                            [this, work, answered](bool digestHeld) {
                                                answered(digestHeld, [this, work] { importNextAudio(work); });
                                            });
            });
        });
        return;
    }
    work->done(work->unfinished);
}

void StoryFolderInput::importAudio(const std::shared_ptr<LinkedImport>& work, const QString& candidate)
{
    AudioCapture capture;
    capture.keyFromFile = true;
    const std::weak_ptr<bool> alive = alive_;
    source_.ProcessAudio(candidate, QString(), true, 0, std::move(capture),
                         [this, alive, work, candidate](qint32 cart, const AudioCapture& taken) {
                             if (alive.expired() || source_.IsClosed())
                                 return;
                             // What follows may import the next audio file: it waits for an import that came
                             // in meanwhile.
                             source_.WhenNoImport([this, alive, work, candidate, cart, taken] {
                                 if (!alive.expired())
                                     audioImported(work, candidate, cart, taken);
                             });
                         });
}

void StoryFolderInput::audioImported(const std::shared_ptr<LinkedImport>& work, const QString& candidate,
                                     qint32 cart, const AudioCapture& capture)
{
    if (cart <= 0) {
        // Refused for good: the story goes on without it. Otherwise it is tried again.
        work->unfinished = work->unfinished || !capture.refused;
        importNextAudio(work);
        return;
    }
    source_.display().AddRecentItem(CaptureSource::nitAudio, 0, clock().now(),
                                    FileSystemServices::instance().GetBaseName(candidate),
                                    QString::number(cart), QString());
    // The import may have linked the cart already (the story announced the file): the story as it
    // is stored now gets the cart once, and keeps what the import saved. The file is recorded and
    // deleted only once the story holds its cart, so that a stop before finds it again.
    const std::shared_ptr<NewsDatabase> db = source_.context().NewsDB;
    if (!db) {
        linkAudioCart(work, candidate, cart, capture.key, work->story);
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    db->GetStory(work->story->ID_get(), nullptr,
                 [this, alive, work, candidate, cart, key = capture.key](const NewsStoryPtr& current) {
                     if (alive.expired() || source_.IsClosed())
                         return;
                     source_.WhenNoImport([this, alive, work, candidate, cart, key, current] {
                         if (!alive.expired())
                             linkAudioCart(work, candidate, cart, key, current ? current : work->story);
                     });
                 });
}

void StoryFolderInput::linkAudioCart(const std::shared_ptr<LinkedImport>& work, const QString& candidate,
                                     qint32 cart, const QString& audioKey, const NewsStoryPtr& current)
{
    News4Context& ctx = source_.context();
    const QString number = QString::number(cart);
    if (current->Carts_get().Holds(number)) {
        audioLinked(work, candidate, audioKey);
        return;
    }
    const std::shared_ptr<CartStore> store = ctx.PlaySysAudio;
    if (!store) {
        saveLinkedCart(work, candidate, number, audioKey, current);
        return;
    }
    // The cart as the store answers goes to the story; what follows may import the next audio file, so
    // an answer that comes in through the waits of another import is taken once that import has ended.
    const std::weak_ptr<bool> alive = alive_;
    store->GetCart(number, nullptr,
                   [this, alive, work, candidate, number, audioKey, current](const CartPtr& held) {
                       if (alive.expired() || source_.IsClosed())
                           return;
                       source_.WhenNoImport([this, alive, work, candidate, number, audioKey, current, held] {
                           if (alive.expired() || source_.IsClosed())
                               return;
                           bool ok = false;
                           current->Carts_get().Add(held, 1, 0, QString(), 0, ok);
                           saveLinkedCart(work, candidate, number, audioKey, current);
                       });
                   });
}

void StoryFolderInput::saveLinkedCart(const std::shared_ptr<LinkedImport>& work, const QString& candidate,
                                      const QString& number, const QString& audioKey,
                                      const NewsStoryPtr& current)
{
    const std::shared_ptr<NewsDatabase> db = source_.context().NewsDB;
    if (!db) {
        audioLinked(work, candidate, audioKey);
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    db->SaveStory(
        current, nullptr,
        [this, alive, work, candidate, audioKey, current, number, db](bool saved, newsdb::SqlFault) {
            if (alive.expired() || source_.IsClosed())
                return;
            source_.WhenNoImport([this, alive, work, candidate, audioKey, current, number, db, saved] {
                if (alive.expired())
                    return;
                if (!saved) {
                    source_.WriteSourceLog(QStringLiteral("Story ") + QString::number(current->ID_get()) +
                                           QStringLiteral(" could not be saved with cart ") + number +
                                           QStringLiteral("; it is tried again on the next pass"));
                    work->unfinished = true;
                    importNextAudio(work);
                    return;
                }
                db->LogEvent(QStringLiteral("Added Cart ") + number + QStringLiteral(" to Story ") +
                             current->Title_get());
                audioLinked(work, candidate, audioKey);
            });
        });
}

void StoryFolderInput::audioLinked(const std::shared_ptr<LinkedImport>& work, const QString& candidate,
                                   const QString& audioKey)
{
    const auto config = source_.clsSourceConfig;
    source_.RecordAudioKey(audioKey);
    if (config && config->TextConfiguration().DeleteAfterImport)
        DeleteLocalOriginal(source_, candidate,
                            QStringLiteral("its cart is filled and the source deletes after import"));
    importNextAudio(work);
}

} // namespace orvana::capture
