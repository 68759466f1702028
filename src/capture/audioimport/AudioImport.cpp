#include "capture/audioimport/AudioImport.h"

#include "base/common/DebugLog.h"
#include "base/common/FileHelpers.h"
#include "base/core/AudioFormat.h"
#include "base/core/DateTimeServices.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/SystemInformation.h"
#include "capture/audiofiles/MultimediaAPI.h"
#include "capture/audiofiles/MultimediaRVMAdditions.h"
#include "capture/audiofiles/cCopyAudioFileRVM.h"
#include "capture/context/News4_API.h"
#include "capture/scanning/ExclusiveRead.h"
#include "capture/scanning/ProcessedKeys.h"
#include "capture/source/CaptureSource.h"
#include "model/cSourceConfiguration.h"
#include "services/audio/AudioWork.h"
#include "services/audio/RiffFile.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsStory.h"
#include "services/newsdb/Schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace cvGeneral;
using orvana::capture::AudioCapture;
using orvana::capture::CaptureSource;
using sourcescan::ExclusiveRead;

namespace orvana::audioimport {

namespace {

// Kind of a cart filled with captured audio.
constexpr qint16 kCapturedAudioKind = 18;

// The text with the letters A to Z in lower case and every other character as it is.
QString asciiLower(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return result;
}

QString withoutQuotes(QString text)
{
    text.remove(QLatin1Char('\''));
    text.remove(QLatin1Char('"'));
    return text;
}

// Removes the temporary file of a conversion on every way out of an import.
class TemporaryFile
{
public:
    TemporaryFile() = default;
    ~TemporaryFile() { remove(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void set(const QString& path) { path_ = path; }
    const QString& path() const { return path_; }
    void remove()
    {
        if (!path_.isEmpty() && QFileInfo::exists(path_) && !QFile::remove(path_))
            WriteDebugLog(QStringLiteral("Could not delete the temporary file ") + path_, dbmNormal);
        path_.clear();
    }

private:
    QString path_;
};

// The original of an import, held open from the moment it is taken: every read of the import reaches
// that very file, whatever stands at its name afterwards. The readers open files by name (and some go by
// its extension), so they are given a link of the user's private temporary folder, named with the
// original's extension, to the open descriptor; without /proc they get the original's name.
class HeldOriginal
{
public:
    HeldOriginal() = default;
    ~HeldOriginal()
    {
        if (!link_.isEmpty())
            ::unlink(QFile::encodeName(link_).constData());
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldOriginal(const HeldOriginal&) = delete;
    HeldOriginal& operator=(const HeldOriginal&) = delete;

    // Opens `path` as `scanned` says (OpenScannedFile); Read when it is held.
    ExclusiveRead open(const QString& path, const sourcescan::ScannedFile& scanned, QString& error)
    {
        struct stat st
        {
        };
        const ExclusiveRead result = sourcescan::OpenScannedFile(path, &scanned, fd_, st, error);
        if (result != ExclusiveRead::Read)
            return result;
        status_ = st;
        readPath_ = path;
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        if (::access(self.constData(), R_OK) != 0)
            return result;
        const QString suffix = QFileInfo(path).suffix();
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QString link = folders::tempFolder() + QStringLiteral("/original-") +
                                 QString::number(QRandomGenerator::global()->generate64(), 36) +
                                 (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
            if (::symlink(self.constData(), QFile::encodeName(link).constData()) == 0) {
                link_ = readPath_ = link;
                break;
            }
            if (errno != EEXIST)
                break;
        }
        return result;
    }
    // The name by which the held file is read.
    const QString& path() const { return readPath_; }
    int descriptor() const { return fd_; }
    const struct stat& status() const { return status_; }

private:
    int fd_ = -1;
    struct stat status_
    {
    };
    QString link_;
    QString readPath_;
};

enum class Access { Granted, Refused, Stopped };

// Waits until no other program holds the file: at most three attempts, each failed one followed by a
// second's pause during which events are processed. Where the file system cannot tell whether another
// program has the file open, the file must look the same (size and time) at two attempts a second apart.
Access waitForExclusiveAccess(CaptureSource& source, const QString& path, QString& reason)
{
    source.WriteSourceLog(QStringLiteral("Checking for exclusive access"), dbmNormal);
    struct Sight
    {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Sight&) const = default;
    };
    std::optional<Sight> seen;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        switch (sourcescan::ProbeFileFree(path)) {
        case ExclusiveRead::Read:
            return Access::Granted;
        case ExclusiveRead::InUse:
            reason = QStringLiteral("another program has the file open");
            break;
        case ExclusiveRead::Gone:
            // Nothing to wait for.
            reason = QStringLiteral("the file does not exist");
            return Access::Refused;
        case ExclusiveRead::NotRegular:
        case ExclusiveRead::Replaced:
            reason = QStringLiteral("the path is not a plain file");
            return Access::Refused;
        case ExclusiveRead::Unsupported: {
            const QFileInfo info(path);
            const Sight now{info.size(), info.lastModified()};
            if (seen && *seen == now)
                return Access::Granted;
            seen = now;
            reason = QStringLiteral("the file system cannot tell whether a writer still has the file open, "
                                    "so it must stay unchanged for a second");
            break;
        }
        case ExclusiveRead::TooLarge:
        case ExclusiveRead::Failed:
            reason = QStringLiteral("the file cannot be opened");
            break;
        }
        source.WriteSourceLog(QStringLiteral("Failed to get exclusive access - ") + reason +
                                  QStringLiteral(", waiting for 1 second"),
                              dbmNormal);
        QCoreApplication::processEvents();
        DateTimeServices::instance().Pause(1.0);
        QCoreApplication::processEvents();
        if (source.IsClosed() || source.ShuttingDown())
            return Access::Stopped;
    }
    return Access::Refused;
}

bool holdsCart(const NewsStory& story, const QString& number)
{
    const CartList& carts = story.Carts_get();
    for (qint32 i = 1; i <= carts.Count_get(); ++i)
        if (const CartPtr cart = carts.Item(i); cart && cart->Number_get() == number)
            return true;
    return false;
}

// Links the cart to the story and saves the story: its cart list gains the cart (once), and a story
// found by its announced audio file forgets that name, so that no later file of the name joins it.
void linkCart(NewsDatabase& db, CartStore& store, const NewsStoryPtr& story, qint32 cart,
              bool forgetAnnouncedName)
{
    const QString number = QString::number(cart);
    const bool linked = holdsCart(*story, number);
    if (linked && (!forgetAnnouncedName || story->OriginalAudioFile_get().isEmpty()))
        return; // linked before: nothing to save
    if (!linked) {
        bool ok = false;
        story->Carts_get().Add(store.GetCart(number, 3), 1, 0, QString(), 0, ok);
        if (!ok) {
            WriteDebugLog(QStringLiteral("Cart ") + number + QStringLiteral(" could not be added to story ") +
                              QString::number(story->ID_get()),
                          dbmNormal);
            return;
        }
    }
    if (forgetAnnouncedName)
        story->OriginalAudioFile_let(QString());
    if (!db.SaveStory(story)) {
        WriteDebugLog(QStringLiteral("Story ") + QString::number(story->ID_get()) +
                          QStringLiteral(" could not be saved with cart ") + number,
                      dbmNormal);
        return;
    }
    if (!linked)
        db.LogEvent(QStringLiteral("Added Cart ") + number + QStringLiteral(" to Story ") +
                    story->Title_get());
}

} // namespace

AnnouncedAudioNames AnnouncedNames(const QString& originalName)
{
    const qsizetype slash =
        std::max(originalName.lastIndexOf(QLatin1Char('/')), originalName.lastIndexOf(QLatin1Char('\\')));
    QString fileName = originalName.mid(slash + 1);
    for (const QChar c : {QChar(u'\r'), QChar(u'\n'), QChar(u'\''), QChar(u'"')})
        fileName.remove(c);
    AnnouncedAudioNames names;
    names.withExtension = fileName;
    names.withoutExtension = FileSystemServices::instance().GetBaseName(fileName);
    return names;
}

QString StoriesAnnouncingAudioSql()
{
    return QStringLiteral("SELECT \"Reference\", \"OriginalAudioFile\" FROM \"Stories\" WHERE ") +
           QLatin1String(newsdb::schema::kAnnouncedAudioKey) +
           QStringLiteral(" IN (lower(CAST(? AS TEXT)), lower(CAST(? AS TEXT))) ORDER BY \"Reference\"");
}

QList<qint32> StoriesAnnouncingAudio(NewsDatabase& db, const QString& originalName)
{
    QList<qint32> references;
    const AnnouncedAudioNames names = AnnouncedNames(originalName);
    newsdb::SqlConnection* sql = db.Connection_get();
    if (!sql || names.withExtension.isEmpty())
        return references;
    // A name that is all extension (".mp3") has no name without it: an empty name would match every
    // story that announced nothing.
    const QString bare = names.withoutExtension.isEmpty() ? names.withExtension : names.withoutExtension;
    // SQL narrows the rows down by lower() on both sides (the letters A to Z on SQLite, every letter on
    // PostgreSQL), through the index of the announced names; the exact rule is applied to what comes
    // back, so both engines give the same rows.
    newsdb::SqlResult rows = sql->exec(StoriesAnnouncingAudioSql(), {names.withExtension, bare});
    const QString withExtension = asciiLower(names.withExtension);
    const QString withoutExtension = asciiLower(bare);
    while (rows.next()) {
        const QString announced = asciiLower(withoutQuotes(rows.value(1).toString()));
        if (announced == withExtension || announced == withoutExtension)
            references.append(rows.value(0).toInt());
    }
    return references;
}

AudioImport::AudioImport(const std::shared_ptr<CaptureSource>& source) : source_(source) {}

AudioImport::~AudioImport() = default;

AudioImport::FileSight AudioImport::sightOf(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? FileSight{info.size(), info.lastModified()} : FileSight{};
}

qint32 AudioImport::ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory,
                                 qint32 StoryID, AudioCapture* capture)
{
    const std::shared_ptr<CaptureSource> source = source_.lock();
    if (!source || source->IsClosed())
        return 0;
    AudioCapture none;
    return processAudio(*source, FileName, OriginalName, LinkToStory, StoryID, capture ? *capture : none);
}

qint32 AudioImport::processAudio(CaptureSource& source, const QString& FileName, const QString& OriginalName,
                                 bool LinkToStory, qint32 StoryID, AudioCapture& capture)
{
    FileSight sight = sightOf(FileName);
    // A file of a local folder is known by its key, as the source remembers its refusals across restarts;
    // any other file (a download) by its path here.
    const bool refusedBefore =
        capture.keyFromFile
            ? source.RefusedAudio(sourcescan::LocalFileKey(FileName, sight.modified), sight.size)
            : [&] {
                  const auto known = failedFiles_.constFind(FileName);
                  return known != failedFiles_.cend() && *known == sight;
              }();
    if (refusedBefore) {
        // Refused before and unchanged since: the refusal was logged when it was made.
        capture.refused = true;
        return 0;
    }
    source.WriteSourceLog(QStringLiteral("Starting ProcessAudio ") + FileName, dbmNormal, cvIndent);
    if (source.ImportRunning()) {
        // This call came in through the waits of the running import; the caller tries again later.
        source.WriteSourceLog(QStringLiteral("Exit ProcessAudio as another audio import of this source is "
                                             "running"),
                              dbmNormal, cvOutdent);
        return 0;
    }
    const CaptureSource::ImportMark importing(source);
    const QString original = OriginalName.isEmpty() ? FileName : OriginalName;
    const QString name = FileSystemServices::instance().GetBaseName(original);

    QString reason;
    switch (waitForExclusiveAccess(source, FileName, reason)) {
    case Access::Granted:
        sight = sightOf(FileName); // as it is read: a writer may have added to it meanwhile
        break;
    case Access::Refused:
        source.WriteSourceLog(QStringLiteral("Failed to get exclusive access - ") + reason, dbmNormal,
                              cvOutdent);
        return 0;
    case Access::Stopped:
        source.WriteSourceLog(QStringLiteral("Exit ProcessAudio as the source or the program is closing"),
                              dbmNormal, cvOutdent);
        return 0;
    }

    const auto config = source.clsSourceConfig; // held: a reload during the waits replaces it
    // From here on the file is read as it was taken: a file of a local folder only inside the source's
    // audio folder, as a plain file of the size just seen, never through a link put at its name.
    HeldOriginal held;
    {
        const sourcescan::ScannedFile scanned{
            capture.keyFromFile && config ? sourcescan::ScannedFolder(config->AudioConfiguration().AudioPath)
                                          : QString(),
            sight.size};
        const ExclusiveRead opened = held.open(FileName, scanned, reason);
        if (opened != ExclusiveRead::Read) {
            source.WriteSourceLog(
                opened == ExclusiveRead::Replaced || opened == ExclusiveRead::NotRegular
                    ? QStringLiteral("Skipping ") + FileName +
                          QStringLiteral(" as it is not the file that was found (a link, or a file outside "
                                         "the audio folder, stands at its name)")
                    : QStringLiteral("Skipping ") + FileName + QStringLiteral(" as it cannot be opened: ") +
                          reason,
                dbmNormal, cvOutdent);
            return 0;
        }
    }
    const QString& readPath = held.path();
    News4Context& ctx = source.context();
    const std::shared_ptr<CartStore> store = ctx.PlaySysAudio;
    const std::shared_ptr<NewsDatabase> db = ctx.NewsDB;
    TemporaryFile temporary;
    bool lookupFailed = false; // the store could not tell whether a cart holds the original's key
    const auto finish = [&](qint32 result) {
        if (result == 0 && !capture.refused && store) {
            capture.unreachable = lookupFailed || (store->IsOpen() && !store->Reachable_get());
        }
        if (!source.IsClosed()) {
            source.display().SetAudioStatus(QStringLiteral("Deleting Temporary Files..."));
            temporary.remove();
            source.display().SetAudioStatus(QString());
        }
        source.WriteSourceLog(QStringLiteral("Finished ProcessAudio"), dbmNormal, cvOutdent);
        return result;
    };
    if (!config)
        return finish(0);

    // A file that the format check or the conversion refuses is remembered as it is now (size and time):
    // it is not read again until it changes, and its refusal is logged this once.
    const auto refused = [&] {
        if (capture.keyFromFile) {
            source.NoteRefusedAudio(sourcescan::LocalFileKey(FileName, sight.modified), sight.size);
        } else {
            if (failedFiles_.size() >= kFailedFilesKept)
                failedFiles_.clear();
            failedFiles_.insert(FileName, sight);
        }
        capture.refused = true;
        source.WriteSourceLog(FileName + QStringLiteral(" cannot be imported; it is not taken again until "
                                                        "it changes"),
                              dbmNormal);
        return finish(0);
    };
    const auto linkToStories = [&](qint32 cart, const NewsStoryPtr& story) {
        if (!LinkToStory || !db)
            return;
        WriteDebugLog(QStringLiteral("Linking to Story"), dbmMax);
        source.display().SetAudioStatus(name + QStringLiteral(" - Checking for Stories..."));
        if (story) {
            linkCart(*db, *store, story, cart, false);
        } else if (config->AutoAssignAudioToStories && !original.isEmpty()) {
            for (const qint32 reference : StoriesAnnouncingAudio(*db, original))
                if (const NewsStoryPtr announced = db->GetStory(reference))
                    linkCart(*db, *store, announced, cart, true);
        }
    };

    const auto stopping = [&source] { return source.IsClosed() || source.ShuttingDown(); };
    // The original's key, as the file is read now, with the file's identity: the digest of its bytes
    // (read on a worker) goes with the cart, so that another file under the same name and second gets a
    // cart of its own, and the same bytes again find the cart they filled.
    if (capture.keyFromFile) {
        QString digest;
        if (!audio::runAudioWork([&] { digest = sourcescan::DigestOfFile(held.descriptor()); }, stopping) ||
            stopping())
            return finish(0);
        capture.key = sourcescan::KeyWithIdentity(sourcescan::LocalFileKey(FileName, sight.modified),
                                                  sourcescan::FileIdentity(digest, held.status()));
    }
    const QString recordKey = sourcescan::RecordKey(capture.key);
    // A cart of the range that holds the key was filled from this original by an import that stopped
    // after its commit (a kill, a power cut, a reply of the server that was lost): that import is
    // finished, and no second cart is filled. A cart that holds the key without its audio file is filled
    // again from the original, in place. A cart of the key and another size was filled from another file
    // that came under the same name and time: this one is imported as new. When the store cannot tell,
    // nothing is imported now.
    qint32 refill = 0;
    bool refillBecomesLast = false;
    if (!capture.key.isEmpty() && store && store->IsOpen()) {
        bool audioPresent = false;
        qint64 earlierSize = -1;
        qint32 earlier = store->CapturedCart(recordKey, source.AudioStartCart, source.AudioEndCart,
                                             &earlierSize, &audioPresent);
        // A cart filled before keys carried their digest holds the key alone.
        if (earlier == 0 && recordKey != capture.key.section(QLatin1Char('\t'), 0, 0))
            earlier = store->CapturedCart(capture.key.section(QLatin1Char('\t'), 0, 0), source.AudioStartCart,
                                          source.AudioEndCart, &earlierSize, &audioPresent);
        if (earlier == CartStore::kLookupFailed) {
            source.WriteSourceLog(QStringLiteral("The cart store cannot tell now whether a cart holds ") +
                                      original +
                                      QStringLiteral(": it is not imported now, and taken again later"),
                                  dbmNormal);
            lookupFailed = true;
            return finish(0);
        }
        if (earlier > 0 && earlierSize >= 0 && earlierSize != sight.size)
            earlier = 0;
        if (earlier > 0 && !audioPresent) {
            source.WriteSourceLog(QStringLiteral("Cart ") + QString::number(earlier) +
                                      QStringLiteral(" holds ") + original +
                                      QStringLiteral(" without its audio file: it is filled again from it"),
                                  dbmNormal);
            refill = earlier;
            // As a cart found whole: it becomes the last cart only when nothing was filled after it.
            refillBecomesLast =
                earlier != source.LastRecordedCart && store->WrittenAfter(earlier, source.LastRecordedCart);
        } else if (earlier > 0) {
            source.WriteSourceLog(
                QStringLiteral("Cart ") + QString::number(earlier) + QStringLiteral(" already holds ") +
                    original +
                    QStringLiteral(": its import was cut short and is finished now, without "
                                   "a second cart"),
                dbmNormal);
            // It becomes the last cart only when nothing was filled after it meanwhile.
            if (earlier != source.LastRecordedCart && store->WrittenAfter(earlier, source.LastRecordedCart)) {
                source.Audio_UpdateLastRecordedCart(earlier);
                source.Audio_UpdateIndexCart();
            }
            linkToStories(earlier, StoryID != 0 && db ? db->GetStory(StoryID) : nullptr);
            capture.foundByKey = true;
            return finish(earlier);
        }
    }

    // The file's format decides whether it is imported as it is, converted first, or not at all. The
    // file is read on a worker, the window's events running meanwhile.
    source.display().SetAudioStatus(name + QStringLiteral(" - Checking Format..."));
    WriteDebugLog(QStringLiteral("Reading Audio File Format"), dbmMax);
    const AudioFormat target = config->AudioConfiguration().AudioFormatClass();
    qint64 samples = 0;
    std::shared_ptr<AudioFormat> format;
    bool helperReadsIt = false;
    const bool checked = audio::runAudioWork(
        [&] {
            format = MultimediaRVMAdditions::GetAudioFileFormatRVM(readPath, samples, false);
            helperReadsIt = !format && MultimediaAPI::IsMediaFoundationFile(readPath) &&
                            MultimediaRVMAdditions::GetAudioFileLengthRVM(readPath) > 0;
        },
        stopping);
    if (!checked || stopping())
        return finish(0);
    bool convertIt = false;
    bool importIt = false;
    if (!format) {
        if (helperReadsIt)
            convertIt = true;
        else
            WriteDebugLog(QStringLiteral("Failed to Read Audio Format"), dbmMax);
    } else {
        WriteDebugLog(QStringLiteral("Read Audio Format OK"), dbmMax);
        source.WriteSourceLog(QStringLiteral("Number of Sample Sets in ") + FileName +
                                  QStringLiteral(" is ") + QString::number(samples),
                              dbmNormal);
        if (samples < 1)
            WriteDebugLog(QStringLiteral("Failed to Read Audio Format"), dbmMax);
        else if (format->FormatString_get() != target.FormatString_get())
            convertIt = true;
        else
            importIt = true;
    }

    QString importFile = readPath;
    if (convertIt) {
        WriteDebugLog(QStringLiteral("Doing a conversion"), dbmMax);
        temporary.set(GetTempFile(QString(), MultimediaAPI::AudioFormatExtension(target.FormatType)));
        WriteDebugLog(QStringLiteral("TempFileName is ") + temporary.path(), dbmMax);
        if (temporary.path().isEmpty()) {
            WriteDebugLog(QStringLiteral("Failed to Convert the Audio File:no temporary file could be made"),
                          dbmMax);
            return finish(0);
        }
        const qint32 converted = convert(source, readPath, name, temporary.path());
        if (stopping())
            return finish(0);
        if (converted == cCopyAudioFileRVM::ceSourceInvalid ||
            converted == cCopyAudioFileRVM::ceSourceNotOpened || converted == cCopyAudioFileRVM::ceNoAudio)
            return refused();
        if (converted != 0)
            return finish(0);
        source.WriteSourceLog(
            QStringLiteral("Audio length of ") + FileName + QStringLiteral(" (converted) is ") +
                QString::number(MultimediaRVMAdditions::GetAudioFileLengthRVM(temporary.path())),
            dbmNormal);
        importFile = temporary.path();
        importIt = true;
    }
    if (!importIt)
        return refused();

    // A WAV file imported as it is gets a header that states what it holds: a header claiming more (hours
    // where one second arrived) would make a player read beyond the audio.
    if (!convertIt && format && format->FormatType == aftWAV) {
        bool sizesTrue = true;
        if (!audio::runAudioWork([&] { sizesTrue = audio::waveSizesAreTrue(readPath); }, stopping) ||
            stopping())
            return finish(0);
        if (!sizesTrue) {
            source.WriteSourceLog(QStringLiteral("The header of ") + FileName +
                                      QStringLiteral(" claims more audio than the file holds; the cart gets "
                                                     "the audio it holds"),
                                  dbmNormal);
            temporary.set(GetTempFile(QString(), QStringLiteral("wav")));
            QString problem = QStringLiteral("no temporary file could be made");
            bool mended = false;
            if (!temporary.path().isEmpty()) {
                QFile::remove(temporary.path()); // the copy makes its own new file
                if (!audio::runAudioWork(
                        [&] { mended = audio::copyWaveWithTrueSizes(readPath, temporary.path(), problem); },
                        stopping) ||
                    stopping())
                    return finish(0);
            }
            if (!mended) {
                source.WriteSourceLog(QStringLiteral("The header could not be mended: ") + problem,
                                      dbmNormal);
                return finish(0);
            }
            importFile = temporary.path();
        }
    }

    // Only now is a cart chosen and are carts ahead of it cleared: a file that cannot be imported costs
    // no cart, however often it is tried.
    if (!store || !store->IsOpen()) {
        source.WriteSourceLog(QStringLiteral("No cart store is open: nothing is imported"), dbmNormal);
        return finish(0);
    }
    const qint32 cart = refill > 0 ? refill : source.Audio_GetNextRecordCartNumber();
    if (cart == 0) {
        source.WriteSourceLog(QStringLiteral("No cart of the range is free or can be erased"), dbmNormal);
        return finish(0);
    }
    if (refill == 0) {
        source.display().SetAudioStatus(QStringLiteral("Erasing old carts..."));
        source.Audio_AutoErase(cart + 1, source.AudioClearCartCount);
    }

    const QString number = QString::number(cart);
    NewsStoryPtr story = StoryID != 0 && db ? db->GetStory(StoryID) : nullptr;
    source.display().SetAudioStatus(name + QStringLiteral(" - Importing Audio..."));
    // The audio, the cart's title, kind and category and the original's key go in one commit.
    CartStore::CapturedAudio what;
    what.title = story ? story->Title_get() : name;
    what.kind = kCapturedAudioKind;
    what.category = static_cast<qint16>(std::clamp(config->DefaultAudioCategory, -32768, 32767));
    what.captureKey = recordKey;
    what.captureSize = sight.size;
    what.refill = refill > 0;
    const CartPtr imported = store->ImportCapturedAudio(number, importFile, what);
    if (!imported) {
        WriteDebugLog(QStringLiteral("Failed to Import Audio"), dbmMax);
        return finish(0);
    }
    source.WriteSourceLog(QStringLiteral("Audio length of cart ") + number + QStringLiteral(" is ") +
                              QString::number(imported->Length_get()),
                          dbmNormal);
    source.display().SetAudioStatus(name + QStringLiteral(" - Storing Last Captured Cart..."));
    if (refill == 0 || refillBecomesLast) {
        source.Audio_UpdateLastRecordedCart(cart);
        source.Audio_UpdateIndexCart();
    }
    linkToStories(cart, story);
    return finish(cart);
}

qint32 AudioImport::convert(CaptureSource& source, const QString& FileName, const QString& name,
                            const QString& temporary)
{
    const auto config = source.clsSourceConfig;
    clsCompress = std::make_unique<cCopyAudioFileRVM>();
    cCopyAudioFileRVM* converter = clsCompress.get();
    // The conversion runs on a worker: its events only note the progress there, and the waiting window
    // thread shows it (and stops the conversion when the source closes).
    constexpr int kNoProgress = -1;
    std::atomic<int> progress{kNoProgress};
    const auto note = [&progress](bool& Cancel, int percent) {
        progress.store(percent);
        Cancel = audio::workCancelled();
    };
    QObject::connect(
        converter, &cCopyAudioFileRVM::ScanAudioStart, converter, [note](bool& Cancel) { note(Cancel, 0); },
        Qt::DirectConnection);
    QObject::connect(
        converter, &cCopyAudioFileRVM::AddAudioStart, converter, [note](bool& Cancel) { note(Cancel, 0); },
        Qt::DirectConnection);
    QObject::connect(
        converter, &cCopyAudioFileRVM::ScanAudioProgress, converter,
        [note](qint16 PercentComplete, bool& Cancel) { note(Cancel, PercentComplete); },
        Qt::DirectConnection);
    QObject::connect(
        converter, &cCopyAudioFileRVM::AddAudioProgress, converter,
        [note](qint16 PercentComplete, bool& Cancel) { note(Cancel, PercentComplete); },
        Qt::DirectConnection);
    QObject::connect(
        converter, &cCopyAudioFileRVM::ScanAudioEnd, converter, [&progress] { progress.store(kNoProgress); },
        Qt::DirectConnection);
    QObject::connect(
        converter, &cCopyAudioFileRVM::AddAudioEnd, converter, [&progress] { progress.store(kNoProgress); },
        Qt::DirectConnection);
    source.display().SetAudioStatus(name + QStringLiteral(" - Converting..."));
    const qint16 percent = config->TextConfiguration().StoryLinkedAudioNormalisePerc;
    if (percent > 0) {
        converter->Normalise_let(true);
        converter->NormalisePercentage_let(percent);
    }
    converter->AutoTop_let(true);
    converter->AutoTopThreshold_let(0.0f);
    AudioFormat target = config->AudioConfiguration().AudioFormatClass();
    float start = -1.0f;
    float end = -1.0f;
    qint32 result = cCopyAudioFileRVM::ceCancelled;
    // The bar shows while the conversion runs; each pass (scan, copy) fills it from 0 to 100.
    bool ignored = false;
    clsCompress_ScanAudioStart(ignored);
    int shown = kNoProgress;
    const bool ran = audio::runAudioWork(
        [&] { result = converter->CopyAudioFile(FileName, temporary, target, start, end, false, 256, true); },
        [&] {
            if (const int now = progress.load(); now != shown && now != kNoProgress) {
                if (const auto owner = source_.lock())
                    owner->display().SetProgress(std::clamp(now, 0, 100));
                shown = now;
            }
            return source.IsClosed() || source.ShuttingDown();
        });
    clsCompress_ScanAudioEnd();
    if (!ran) {
        // Stopped, not failed: the file is no worse for it.
        result = cCopyAudioFileRVM::ceCancelled;
        WriteDebugLog(source.IsClosed() && !source.ShuttingDown()
                          ? QStringLiteral("The conversion was stopped as the source closes")
                          : QStringLiteral("The conversion was stopped as the program closes"),
                      dbmMax);
    } else if (result != 0) {
        WriteDebugLog(QStringLiteral("Failed to Convert the Audio File:") +
                          cCopyAudioFileRVM::ErrorDescription(result),
                      dbmMax);
    }
    clsCompress.reset();
    return result;
}

qint32 AudioImport::ProcessAttachment(const QString& FileName, const QString&, bool AttachToStory,
                                      qint32 StoryID)
{
    const std::shared_ptr<CaptureSource> source = source_.lock();
    if (!source || !source->context().NewsDB)
        return 0;
    const std::shared_ptr<NewsDatabase> db = source->context().NewsDB;
    WriteDebugLog(QStringLiteral("Start ProcessAttachment (") + FileName + QLatin1Char(')'), dbmNormal,
                  cvIndent);
    // Only what the capture itself put into its download folder is attached and deleted.
    const QString prefix = SystemInformation::instance().ComputerName_get() + QLatin1Char('-');
    if (!source->IsDownloadFile(FileName) || !QFileInfo(FileName).fileName().startsWith(prefix)) {
        WriteDebugLog(QStringLiteral("Finish ProcessAttachment - not a file of the download folder"),
                      dbmNormal, cvOutdent);
        return 0;
    }
    if (FileSystemServices::instance().GetFileLength(FileName) <= 0) {
        WriteDebugLog(QStringLiteral("Finish ProcessAttachment - file not found or empty"), dbmNormal,
                      cvOutdent);
        return 0;
    }
    qint32 result = 0;
    if (AttachToStory && StoryID > 0) {
        if (const NewsStoryPtr story = db->GetStory(StoryID)) {
            if (db->AttachFile(story, FileName, QString()))
                result = StoryID;
        }
    }
    WriteDebugLog(QStringLiteral("Deleting attachment file ") + FileName, dbmNormal);
    QFile file(FileName);
    if (!file.remove())
        WriteDebugLog(QStringLiteral("Error deleting attachment file ") + FileName + QStringLiteral(" (") +
                          file.errorString() + QLatin1Char(')'),
                      dbmNormal);
    WriteDebugLog(QStringLiteral("Finish ProcessAttachment"), dbmNormal, cvOutdent);
    return result;
}

void AudioImport::clsCompress_ScanAudioStart(bool& Cancel)
{
    (void)Cancel;
    if (const auto source = source_.lock())
        source->display().ShowProgress(true);
}

void AudioImport::clsCompress_AddAudioStart(bool& Cancel)
{
    (void)Cancel;
    if (const auto source = source_.lock())
        source->display().ShowProgress(true);
}

void AudioImport::clsCompress_ScanAudioProgress(qint16 PercentComplete, bool& Cancel)
{
    (void)Cancel;
    if (const auto source = source_.lock())
        source->display().SetProgress(std::clamp<qint32>(PercentComplete, 0, 100));
    QCoreApplication::processEvents();
}

void AudioImport::clsCompress_AddAudioProgress(qint16 PercentComplete, bool& Cancel)
{
    clsCompress_ScanAudioProgress(PercentComplete, Cancel);
}

void AudioImport::clsCompress_ScanAudioEnd()
{
    if (const auto source = source_.lock())
        source->display().ShowProgress(false);
}

void AudioImport::clsCompress_AddAudioEnd()
{
    clsCompress_ScanAudioEnd();
}

} // namespace orvana::audioimport
