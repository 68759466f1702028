#pragma once

#include "capture/source/CaptureSource.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

namespace sourcescan {
class FileCompletionCheck;
}

namespace orvana {
class cSourceConfiguration;
}

namespace orvana::capture {

// Which half of a source a folder scan serves.
enum class FolderKind { Stories, Audio };

// A file a scan found whose key the processed list already holds, with its size as the scan found it.
struct KnownFile
{
    QString path;
    QString key;
    qint64 size = -1;
};

// The scan of a local folder and its subfolders for new files of a source (stories or audio): the
// folder lists of the configuration pick the subfolders, the file-name rule the files, and the
// processed list drops what was taken before. A folder reached through a symbolic link is scanned only
// when its real path stays inside the folder the scan was asked for; a link that leads out is skipped
// and logged, and a folder reached twice (a link back up the tree) is scanned once. A link to a file is
// never taken (the file it leads to is, by its own name, when it lies in the folder). A file or folder
// whose name is not valid UTF-8 cannot be opened by the name the program reads: it is skipped; these
// and file links are logged the first time `reported` (kept by the caller across passes) has not seen
// them.
class LocalFolderScanner
{
public:
    LocalFolderScanner(CaptureSource& source, FolderKind kind, QSet<QString>* reported = nullptr);
    // Appends to `found` the full path of every new file below `folder`, depth first. Nothing for an
    // empty folder path. Yields to the message loop every kEntriesPerYield entries and tests for a stop
    // at every entry; False when the scan stopped there (shut-down, a hold, the source closed): what was
    // appended stays.
    bool Scan(const QString& folder, QStringList& found);
    static constexpr int kEntriesPerYield = 256;
    // Has the scans append to `known` the files that qualify but are processed already (for a source
    // that deletes after import: an original that a stop kept from its deletion is still there).
    void CollectKnown(QList<KnownFile>* known) { known_ = known; }

private:
    bool scan(const QString& folder, QStringList& found);
    bool insideRoot(const QString& canonicalPath) const;
    // True when the file of a held key is not the one taken under it, by the identity its processed
    // list keeps (another size, or another inode or change time: its bytes then tell at the take).
    bool otherFileThan(const QString& key, qsizetype pathStart) const;
    // True when the entry's name as read cannot reach the entry (its bytes are not valid UTF-8).
    bool unreachableName(const QString& path);

    CaptureSource& source_;
    FolderKind kind_;
    QSet<QString>* reported_;
    QList<KnownFile>* known_ = nullptr;
    std::shared_ptr<cSourceConfiguration> config_;
    QString root_;        // canonical path of the folder the scan was asked for
    QStringList visited_; // canonical folders entered
    qint64 entries_ = 0;  // entries of this scan so far
    // Keys of files that qualify, not yet looked up; each path starts at its pathStarts_ in its key.
    static constexpr qsizetype kLookupBatch = 256;
    std::array<QString, kLookupBatch> keys_;
    std::array<qsizetype, kLookupBatch> pathStarts_{};
    std::array<qint64, kLookupBatch> sizes_{};
    qsizetype pending_ = 0;
};

// Deletes an original of a local folder that the source deletes after import; logs "Deleted <path> as
// <why>", or that it could not, which leaves it to its key.
void DeleteLocalOriginal(CaptureSource& source, const QString& path, const QString& why);

// The identity the source's processed list keeps for a key of `kind` (see model::ProcessedList).
QString KnownIdentity(const cSourceConfiguration& config, FolderKind kind, const QString& key);
// The key under which the News Database or the cart store keeps what was made of the file of a known
// key: with the digest of its identity, when the list keeps one.
QString RecordedKey(CaptureSource& source, FolderKind kind, const QString& key);

// What the record says of a known file of a source that deletes after import (KnownOriginal).
enum class LeftOriginal {
    NotOnRecord, // no story or cart holds its key (a refused file, kept on purpose): it stays
    Deleted,     // its story or cart holds its key and the size it has now: deleted (or tried)
    Kept,        // the size it was taken with is not on record: it stays, and that is logged
    Changed,     // its story or cart holds its key with another size: another file came under the same
                 // name within the same second, and is to be taken as new
};

// For a source that deletes after import: a known file (its key is processed) still in the folder. When
// its story (stories) or its cart holds its key and the size it has now, a stop came between its filing
// and its deletion: it is deleted. A file of the same name and second but another size, or another
// identity than its list keeps, is another file: it is never deleted unfiled.
// Without `deleteIt` only the record is read (Kept stands for a file that would be deleted). `then` gets
// the answer: at once for a file whose identity tells, else once the News Database (a story) or the cart
// store (audio) answers; not at all when the source closed meanwhile.
void KnownOriginal(CaptureSource& source, FolderKind kind, const KnownFile& file, bool deleteIt,
                   std::function<void(LeftOriginal)> then);
// What KnownOriginal makes of the record: whether what was made of the file is on record, and the size
// it was taken with (-1: not noted).
LeftOriginal JudgeKnownOriginal(CaptureSource& source, FolderKind kind, const KnownFile& file, bool deleteIt,
                                bool onRecord, qint64 takenSize);

// KnownOriginal for each of the `known` files of a local audio folder; `then` gets the Changed ones once
// every answer has come (at once when none is asked for; not at all once the source closed meanwhile).
// Each file (key and size) is looked at once while `looked` remembers it (the caller keeps it across
// passes; see LookKey).
void DeleteLeftAudioOriginals(CaptureSource& source, const QList<KnownFile>& known, QSet<QString>& looked,
                              std::function<void(QList<KnownFile> changed)> then);

// What `looked` remembers of a known file: its key and its size.
QString LookKey(const KnownFile& file);

// Whether `key` is looked at for the first time (and is remembered as looked at). The memory starts
// afresh beyond a few thousand keys.
bool FirstLook(QSet<QString>& looked, const QString& key);

// A story folder on disk. Each pass scans the folder, then takes every new file that has stayed the same
// for a second and that no other program holds open (a write lease; where the file system has no leases,
// the settling alone decides), files its text through the story pipeline and by the outcome records it
// as processed, or leaves it for the next pass. A pass that stops at the bound of what the filing holds
// goes on with the rest of its files as soon as fewer than kLowWaterFiles wait for their filing
// (ContinuePass); the story-check interval paces new passes. A file whose story is filed is deleted when the
// source deletes after import; a file that gave no story never is (it is recorded, and kept). Audio files of
// the same base name in the audio folder are imported for a story that has no cart yet. With
// delete-after-import, a known file whose story was saved with its key and its size (a stop came between
// the save and the deletion) is deleted at the next pass; one of the same key and another size is filed
// as a new story.
class StoryFolderInput : public CaptureInput
{
public:
    // At most so many files (and bytes of them) are held for the filing at once: a pass takes no more
    // while they wait, and the rest wait in the folder for a later pass.
    static constexpr qsizetype kMaxFilesInFiling = 1000;
    static constexpr qint64 kMaxBytesInFiling = 64LL * 1024 * 1024;
    // Below so many files (and half the bytes) waiting for their filing, the pass goes on with its rest.
    static constexpr qsizetype kLowWaterFiles = kMaxFilesInFiling / 2;
    // A rest that finds another pass or an import of the source running is tried again this soon.
    static constexpr int kContinueRetryMs = 100;

    explicit StoryFolderInput(CaptureSource& source);
    ~StoryFolderInput() override;
    bool RunPass() override;
    bool ContinuePass() override;

private:
    struct LinkedImport;
    // Takes the files of the last pass's listing that are left, while the filing has room for them.
    // False when the pass must end at once.
    bool takeRest();
    // Has the source go on with the rest (ContinueTextPass) on a turn of its own, once the filing has
    // room below its low-water mark.
    void continueSoon();
    // Takes one found file; False when the pass must end at once. `done` is set when the file was filed
    // or recorded for good (not to be tried again while it stays as it is).
    bool takeFile(const QString& path, bool& done);
    bool fileStory(const QString& path, QByteArray bytes, const QDateTime& modified, bool& done);
    // What follows a story handed to the filing queue, by its outcome: recording its key, its audio,
    // deleting its original; then `done`. Nothing once the source closed.
    void storyFiled(const QString& path, const QString& key, const StoryResult& result,
                    std::function<void()> done);
    // Whether stories bring audio of their base name from the audio folder, and the files there that
    // belong to `storyPath`.
    bool linkedAudioWanted() const;
    // The names in the audio folder, listed once; the audio files of a story are then looked up among
    // them (`names`) instead of on the disk.
    QSet<QString> linkedAudioNames() const;
    QStringList linkedAudioFiles(const QString& storyPath, const QSet<QString>* names = nullptr) const;
    // Imports the audio files of `storyPath` into carts, one after another, and links them to `story`;
    // each is recorded, and deleted with delete-after-import, once the story as stored holds its cart.
    // `done` gets whether one is left for a later pass (its import filled no cart, or the story could
    // not be saved); not called once the source closed.
    void importLinkedAudio(const QString& storyPath, const NewsStoryPtr& story,
                           std::function<void(bool unfinished)> done);
    void importNextAudio(const std::shared_ptr<LinkedImport>& work);
    // Imports one linked audio file of the story; what follows its answer goes on with the next.
    void importAudio(const std::shared_ptr<LinkedImport>& work, const QString& candidate);
    void audioImported(const std::shared_ptr<LinkedImport>& work, const QString& candidate, qint32 cart,
                       const AudioCapture& capture);
    // Links cart `cart` to the story as stored (`current`), unless it holds it already, and saves the
    // story with it; nothing follows once the source closed.
    void linkAudioCart(const std::shared_ptr<LinkedImport>& work, const QString& candidate, qint32 cart,
                       const QString& audioKey, const NewsStoryPtr& current);
    // Saves the story that now holds cart `number` (without a News Database it goes on at once).
    void saveLinkedCart(const std::shared_ptr<LinkedImport>& work, const QString& candidate,
                        const QString& number, const QString& audioKey, const NewsStoryPtr& current);
    void audioLinked(const std::shared_ptr<LinkedImport>& work, const QString& candidate,
                     const QString& audioKey);
    // A known file found still there: finishes the import of its audio for its story (a stop came
    // between the story's commit and the audio's), then with delete-after-import deletes it once its
    // story is on record and its audio done. With delete-after-import, a file of its story's key and
    // another size is another file: it is taken as a new one (takeChanged). What follows the record's
    // answers runs as they come.
    void finishKnownFile(const KnownFile& file, bool deleteAfterImport, bool linkedAudio);
    void takeChanged(const KnownFile& file);
    // The import of the known file's audio for its story on record; `done` gets whether some is left.
    void finishKnownAudio(const KnownFile& file, bool linkedAudio, std::function<void(bool unfinished)> done);

    // Story files seen and not yet taken, with what they looked like (a writer may still add to them).
    std::shared_ptr<sourcescan::FileCompletionCheck> settling_;
    // Entries skipped for a name that is not valid UTF-8, logged once.
    QSet<QString> unreachable_;
    // Known files found still there, each looked at once (LookKey).
    QSet<QString> looked_;
    // The real path of the story folder of the running pass: a file is read only inside it.
    QString folder_;
    // Files whose stories the filing queue holds, or whose story's audio is being imported: a pass leaves
    // them alone until what follows their outcome is done.
    QSet<QString> inFlight_;
    qint64 bytesInFiling_ = 0; // the sizes of the files filed
    // The files of the last pass's listing not taken yet for want of room in the filing.
    QStringList rest_;
    bool continueDue_ = false; // a turn to go on with them is asked for

    // Gone with the input: an outcome that comes after it does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvana::capture
