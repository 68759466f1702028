#pragma once

#include "capture/source/MediaImport.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsStory.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <type_traits>

class cCopyAudioFileRVM;

class QObject;

namespace orvana {
class NewsDatabase;
namespace newsdb {
class SqlConnection;
}
} // namespace orvana

namespace orvana::capture {
class CaptureSource;
}

namespace orvana::audioimport {

// The two names by which a story announces the audio file that belongs to it (the News Database's
// Stories.OriginalAudioFile): the file name of `originalName` (its folders, "/" or "\", left out) with
// its extension, and without it. Carriage returns, line feeds, apostrophes and double quotes are
// removed first, as the story pipeline removes them from the names it stores.
struct AnnouncedAudioNames
{
    QString withExtension;
    QString withoutExtension;
};
AnnouncedAudioNames AnnouncedNames(const QString& originalName);

// The numbers of the stories, oldest first, whose announced audio file is one of the two names of
// `originalName`. The comparison leaves out apostrophes and double quotes on both sides (so a name kept
// with its apostrophe, as NewsML stories keep it, matches the file with or without it) and ignores the
// letter case of A to Z, as the playout system's file names do; every other character must match. Gives
// the same answer on SQLite and PostgreSQL. Empty when the names are empty or the statement fails.
// Read on the News Database's own session; `reply` gets them later (empty too when no database is open
// or reachable), dropped when `context` (when given) is gone.
void StoriesAnnouncingAudio(NewsDatabase& db, const QString& originalName, QObject* context,
                            std::function<void(const QList<qint32>& references)> reply);
// The same lookup, as one statement on `sql` (work on a session of its own).
QList<qint32> StoriesAnnouncingAudio(newsdb::SqlConnection& sql, const QString& originalName);
// The statement of that lookup: the two names as values, in the order above. Its condition is the
// expression of the News Database's index of announced names, so that it reads only the rows it finds.
QString StoriesAnnouncingAudioSql();

// The import of audio files into the carts of a source, and the attachment of files to stories: what
// the source window installs on its capture source (CaptureSource::setMediaImport).
//
// ProcessAudio takes a file only when no other program holds it (a write lease; where the file system
// allows none, the file must stay unchanged for a second): at most three attempts a second apart, with
// events processed meanwhile. It then reads the file's format and converts it into the source's format
// when they differ (leading silence trimmed, normalised unless the source's percentage is 0), and only
// for a file that will be imported does it choose the next cart of the range and clear carts ahead of it.
// The cart is titled, given kind 18 and the source's audio category, noted as the source's last cart
// (and in the index cart), and linked to the story asked for, or else to the stories that announced the
// file by name. One import runs at a time per source, from its call to its reply: a second one meanwhile
// is refused (0). The temporary file of a conversion is removed on every way out; the imported file is
// never changed.
//
// Every step that needs the cart store or the News Database hands its call over and goes on in the
// answer, on the window thread (the caller's reply comes after the last of them); nothing waits for a
// store. A source that closes (or a program that stops) while an answer is awaited ends the import with
// 0 at that answer, before its cart is filled, and nothing is refused for good: the file is taken again
// later. Once the cart's audio is handed to the store, the import is seen to its end (last cart, story
// links) whatever closes meanwhile.
//
// The file is read (its format checked, its conversion made, a WAV header that claims more than the file
// holds mended into a temporary copy) on a worker while the window's events run; closing the source
// stops that work. A file that the format check or the conversion refuses (unreadable, no audio, an
// implausible format) costs no cart and is not read again while its size and time stay the same; its
// refusal is logged once, when it is made. The refusals of a local folder's files (AudioCapture's
// keyFromFile) are the source's (CaptureSource::NoteRefusedAudio), kept across restarts.
//
// The cart's audio, title, kind and category and the original's processed-item key (AudioCapture) go into
// the cart store in one commit. An import stopped after that commit (a kill, a power cut, a reply of the
// server that was lost) is recognised when the same original comes again: the cart that holds its key
// (with its size, when the cart noted one) is noted as the last cart (unless another was filled after it)
// and linked, and no second cart is filled. Such a cart whose audio file is missing or empty is filled
// again from the original, in place. When the cart store cannot tell whether a cart holds the key, nothing
// is imported (0): the caller keeps the original and takes it again later.
class AudioImport : public orvana::capture::IMediaImport
{
public:
    explicit AudioImport(const std::shared_ptr<orvana::capture::CaptureSource>& source);
    ~AudioImport() override;
    AudioImport(const AudioImport&) = delete;
    AudioImport& operator=(const AudioImport&) = delete;

    // `reply` gets the number of the cart that now holds the audio, or 0 when nothing was imported.
    void ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory, qint32 StoryID,
                      orvana::capture::AudioCapture capture, orvana::capture::AudioImported reply) override;
    // Attaches the file to the story `StoryID` (when `AttachToStory` and the story exists) and deletes
    // it once the News Database answered. Only files of the capture data folder's Temp whose name starts
    // with this computer's name and "-" (the downloads and saved attachments) are taken; any other path
    // is left alone and gives 0. `reply` gets StoryID when the file was attached, else 0. `OriginalName`
    // is not used.
    void ProcessAttachment(const QString& FileName, const QString& OriginalName, bool AttachToStory,
                           qint32 StoryID, orvana::capture::AttachmentDone reply) override;

    // The converter's progress, shown on the source's progress bar (on the window thread, while the
    // conversion runs on its worker). A conversion is cancelled only when the source closes.
    void clsCompress_ScanAudioStart(bool& Cancel);
    void clsCompress_AddAudioStart(bool& Cancel);
    void clsCompress_ScanAudioProgress(qint16 PercentComplete, bool& Cancel);
    void clsCompress_AddAudioProgress(qint16 PercentComplete, bool& Cancel);
    void clsCompress_ScanAudioEnd();
    void clsCompress_AddAudioEnd();

private:
    // The steps of an import, each going on from the answer of the one before.
    struct Run;
    using RunPtr = std::shared_ptr<Run>;
    using Step = std::function<void(const RunPtr&)>;
    // A store's answer that runs `step` while the import runs; a source closed meanwhile ends it (0)
    // unless its cart's audio was handed to the store.
    template <class... A>
    std::function<void(A...)> then(const RunPtr& run,
                                   std::type_identity_t<std::function<void(const RunPtr&, A...)>> step);
    void begin(const RunPtr& run);
    void lookUp(const RunPtr& run, const QString& key);
    void foundEarlier(const RunPtr& run, const orvana::CartStore::CapturedCartFound& found);
    void readFile(const RunPtr& run);
    void withStory(const RunPtr& run, std::function<void(const RunPtr&, const orvana::NewsStoryPtr&)> next);
    void fill(const RunPtr& run, qint32 cart);
    void linkToStories(const RunPtr& run, qint32 cart, const orvana::NewsStoryPtr& story, Step done);
    void linkAnnounced(const RunPtr& run, qint32 cart, const QList<qint32>& references, qsizetype next,
                       Step done);
    void linkCart(const RunPtr& run, const orvana::NewsStoryPtr& story, qint32 cart, bool forgetAnnouncedName,
                  Step done);
    void refuse(const RunPtr& run);
    // The end of an import: its temporary file goes, "Finished ProcessAudio"; answer gives the reply.
    void finish(const RunPtr& run, qint32 cart);
    void answer(const RunPtr& run, qint32 cart);
    qint32 convert(orvana::capture::CaptureSource& source, const QString& FileName, const QString& name,
                   const QString& temporary);

    // A file as it was seen: its size and the time it was last written.
    struct FileSight
    {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const FileSight&) const = default;
    };
    static FileSight sightOf(const QString& path);
    // The most files remembered as refused; beyond it the memory starts afresh.
    static constexpr qsizetype kFailedFilesKept = 4096;

    std::weak_ptr<orvana::capture::CaptureSource> source_;
    // Files other than a local folder's that the format check or the conversion refused, as they were
    // then: they are not read again until they change.
    QHash<QString, FileSight> failedFiles_;
    // The import under way (one at a time per source); the stores' answers reach it while it is here.
    RunPtr running_;
    // The converter of the running conversion; empty otherwise.
    std::unique_ptr<cCopyAudioFileRVM> clsCompress;
};

} // namespace orvana::audioimport
