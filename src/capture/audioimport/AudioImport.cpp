#include "capture/audioimport/AudioImport.h"

#include "base/common/DebugLog.h"
#include "base/common/FileHelpers.h"
#include "base/core/AudioFormat.h"
#include "base/core/DateTimeServices.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/RunLater.h"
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
using orvana::capture::AudioImported;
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

QList<qint32> StoriesAnnouncingAudio(newsdb::SqlConnection& sql, const QString& originalName)
{
    QList<qint32> references;
    const AnnouncedAudioNames names = AnnouncedNames(originalName);
    if (names.withExtension.isEmpty())
        return references;
    // A name that is all extension (".mp3") has no name without it: an empty name would match every
    // story that announced nothing.
    const QString bare = names.withoutExtension.isEmpty() ? names.withExtension : names.withoutExtension;
    // SQL narrows the rows down by lower() on both sides (the letters A to Z on SQLite, every letter on
    // PostgreSQL), through the index of the announced names; the exact rule is applied to what comes
    // back, so both engines give the same rows.
    newsdb::SqlResult rows = sql.exec(StoriesAnnouncingAudioSql(), {names.withExtension, bare});
    const QString withExtension = asciiLower(names.withExtension);
    const QString withoutExtension = asciiLower(bare);
    while (rows.next()) {
        const QString announced = asciiLower(withoutQuotes(rows.value(1).toString()));
        if (announced == withExtension || announced == withoutExtension)
            references.append(rows.value(0).toInt());
    }
    return references;
}

void StoriesAnnouncingAudio(NewsDatabase& db, const QString& originalName, QObject* context,
                            std::function<void(const QList<qint32>& references)> reply)
{
    db.Ask<QList<qint32>>(
        QStringLiteral("Stories announcing an audio file"),
        [originalName](newsdb::SqlConnection& sql) { return StoriesAnnouncingAudio(sql, originalName); }, {},
        context,
        [reply = std::move(reply)](QList<qint32> references) {
            if (reply)
                reply(references);
        });
}

AudioImport::AudioImport(const std::shared_ptr<CaptureSource>& source) : source_(source) {}

AudioImport::~AudioImport() = default;

AudioImport::FileSight AudioImport::sightOf(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? FileSight{info.size(), info.lastModified()} : FileSight{};
}

// An audio import under way, from the moment it holds the source's import mark until its reply: what
// its steps share while the stores answer.
struct AudioImport::Run
{
    std::shared_ptr<CaptureSource> source;
    std::optional<CaptureSource::ImportMark> mark;
    QString FileName;
    QString original;
    QString name;
    bool LinkToStory = false;
    qint32 StoryID = 0;
    AudioCapture capture;
    AudioImported reply;
    bool inCall = false;    // the call that started it has not returned yet: the reply is posted
    bool answered = false;  // the reply was given (or handed on)
    bool committed = false; // the cart's audio was handed to the store: a close no longer ends it
    FileSight sight;
    std::shared_ptr<cSourceConfiguration> config; // held: a reload meanwhile replaces the source's
    std::unique_ptr<HeldOriginal> held;
    TemporaryFile temporary;
    std::shared_ptr<CartStore> store;
    std::shared_ptr<NewsDatabase> db;
    bool lookupFailed = false; // the store could not tell whether a cart holds the original's key
    QString recordKey;
    qint32 refill = 0;
    bool refillBecomesLast = false;
    QString importFile;

    bool stopping() const { return source->IsClosed() || source->ShuttingDown(); }
    void status(const QString& text) const
    {
        if (!source->IsClosed())
            source->display().SetAudioStatus(text);
    }
    void log(const QString& text, qint32 indent = 0) const
    {
        source->WriteSourceLog(text, dbmNormal, indent);
    }
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // An import let go before its end (its importer went): its files go, and its caller hears 0.
    ~Run()
    {
        if (answered)
            return;
        log(QStringLiteral("Finished ProcessAudio"), cvOutdent);
        mark.reset();
        if (reply)
            runLater([reply = std::move(reply), capture = capture] { reply(0, capture); });
    }
};

template <class... A>
std::function<void(A...)>
AudioImport::then(const std::shared_ptr<Run>& run,
                  std::type_identity_t<std::function<void(const std::shared_ptr<Run>&, A...)>> step)
{
    return [this, weak = std::weak_ptr<Run>(run), step = std::move(step)](A... answer) {
        // The run lives only while this importer holds it.
        const std::shared_ptr<Run> held = weak.lock();
        if (!held || held->answered)
            return;
        if (!held->committed && held->stopping()) {
            held->log(QStringLiteral("Exit ProcessAudio as the source or the program is closing"));
            finish(held, 0);
            return;
        }
        step(held, answer...);
    };
}

void AudioImport::answer(const std::shared_ptr<Run>& run, qint32 cart)
{
    if (run->answered)
        return;
    run->answered = true;
    // The mark goes first: the caller may start the next import in its reply; work kept meanwhile runs
    // at a later turn.
    run->mark.reset();
    if (running_ == run)
        running_.reset();
    AudioImported reply = std::move(run->reply);
    if (!reply)
        return;
    if (run->inCall)
        runLater([reply = std::move(reply), cart, capture = run->capture] { reply(cart, capture); });
    else
        reply(cart, run->capture);
}

void AudioImport::finish(const std::shared_ptr<Run>& run, qint32 cart)
{
    if (run->answered)
        return;
    AudioCapture& capture = run->capture;
    if (cart == 0 && !capture.refused && run->store)
        capture.unreachable = run->lookupFailed || (run->store->IsOpen() && !run->store->Reachable_get());
    run->status(QStringLiteral("Deleting Temporary Files..."));
    run->temporary.remove();
    run->held.reset();
    run->status(QString());
    run->log(QStringLiteral("Finished ProcessAudio"), cvOutdent);
    answer(run, cart);
}

void AudioImport::refuse(const std::shared_ptr<Run>& run)
{
    // A file that the format check or the conversion refuses is remembered as it is now (size and time):
    // it is not read again until it changes, and its refusal is logged this once.
    if (run->capture.keyFromFile) {
        run->source->NoteRefusedAudio(sourcescan::LocalFileKey(run->FileName, run->sight.modified),
                                      run->sight.size);
    } else {
        if (failedFiles_.size() >= kFailedFilesKept)
            failedFiles_.clear();
        failedFiles_.insert(run->FileName, run->sight);
    }
    run->capture.refused = true;
    run->log(run->FileName + QStringLiteral(" cannot be imported; it is not taken again until it changes"));
    finish(run, 0);
}

void AudioImport::ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory,
                               qint32 StoryID, AudioCapture capture, AudioImported reply)
{
    const auto refusedNow = [&reply, &capture] {
        if (reply)
            runLater([reply = std::move(reply), capture] { reply(0, capture); });
    };
    const std::shared_ptr<CaptureSource> source = source_.lock();
    if (!source || source->IsClosed())
        return refusedNow();
    FileSight sight = sightOf(FileName);
    // A file of a local folder is known by its key, as the source remembers its refusals across restarts;
    // any other file (a download) by its path here.
    const bool refusedBefore =
        capture.keyFromFile
            ? source->RefusedAudio(sourcescan::LocalFileKey(FileName, sight.modified), sight.size)
            : [&] {
                  const auto known = failedFiles_.constFind(FileName);
                  return known != failedFiles_.cend() && *known == sight;
              }();
    if (refusedBefore) {
        // Refused before and unchanged since: the refusal was logged when it was made.
        capture.refused = true;
        return refusedNow();
    }
    source->WriteSourceLog(QStringLiteral("Starting ProcessAudio ") + FileName, dbmNormal, cvIndent);
    if (source->ImportRunning()) {
        // Another import of this source runs (this call may have come in through its waits); the caller
        // tries again later.
        source->WriteSourceLog(QStringLiteral("Exit ProcessAudio as another audio import of this source is "
                                              "running"),
                               dbmNormal, cvOutdent);
        return refusedNow();
    }
    const auto run = std::make_shared<Run>();
    run->source = source;
    run->mark.emplace(*source);
    run->FileName = FileName;
    run->original = OriginalName.isEmpty() ? FileName : OriginalName;
    run->name = FileSystemServices::instance().GetBaseName(run->original);
    run->LinkToStory = LinkToStory;
    run->StoryID = StoryID;
    run->capture = std::move(capture);
    run->reply = std::move(reply);
    run->sight = sight;
    run->inCall = true;
    running_ = run;
    begin(run);
    run->inCall = false;
}

void AudioImport::begin(const std::shared_ptr<Run>& run)
{
    CaptureSource& source = *run->source;
    AudioCapture& capture = run->capture;
    const QString& FileName = run->FileName;
    QString reason;
    switch (waitForExclusiveAccess(source, FileName, reason)) {
    case Access::Granted:
        run->sight = sightOf(FileName); // as it is read: a writer may have added to it meanwhile
        break;
    case Access::Refused:
        run->log(QStringLiteral("Failed to get exclusive access - ") + reason, cvOutdent);
        return answer(run, 0);
    case Access::Stopped:
        run->log(QStringLiteral("Exit ProcessAudio as the source or the program is closing"), cvOutdent);
        return answer(run, 0);
    }

    run->config = source.clsSourceConfig;
    const auto& config = run->config;
    // From here on the file is read as it was taken: a file of a local folder only inside the source's
    // audio folder, as a plain file of the size just seen, never through a link put at its name.
    run->held = std::make_unique<HeldOriginal>();
    {
        const sourcescan::ScannedFile scanned{
            capture.keyFromFile && config ? sourcescan::ScannedFolder(config->AudioConfiguration().AudioPath)
                                          : QString(),
            run->sight.size};
        const ExclusiveRead opened = run->held->open(FileName, scanned, reason);
        if (opened != ExclusiveRead::Read) {
            run->log(opened == ExclusiveRead::Replaced || opened == ExclusiveRead::NotRegular
                         ? QStringLiteral("Skipping ") + FileName +
                               QStringLiteral(" as it is not the file that was found (a link, or a file "
                                              "outside the audio folder, stands at its name)")
                         : QStringLiteral("Skipping ") + FileName +
                               QStringLiteral(" as it cannot be opened: ") + reason,
                     cvOutdent);
            run->held.reset();
            return answer(run, 0);
        }
    }
    News4Context& ctx = source.context();
    run->store = ctx.PlaySysAudio;
    run->db = ctx.NewsDB;
    if (!config)
        return finish(run, 0);

    const auto stopping = [run] { return run->stopping(); };
    // The original's key, as the file is read now, with the file's identity: the digest of its bytes
    // (read on a worker) goes with the cart, so that another file under the same name and second gets a
    // cart of its own, and the same bytes again find the cart they filled.
    if (capture.keyFromFile) {
        QString digest;
        if (!audio::runAudioWork([&] { digest = sourcescan::DigestOfFile(run->held->descriptor()); },
                                 stopping) ||
            stopping())
            return finish(run, 0);
        capture.key = sourcescan::KeyWithIdentity(sourcescan::LocalFileKey(FileName, run->sight.modified),
                                                  sourcescan::FileIdentity(digest, run->held->status()));
    }
    run->recordKey = sourcescan::RecordKey(capture.key);
    // A cart of the range that holds the key was filled from this original by an import that stopped
    // after its commit (a kill, a power cut, a reply of the server that was lost): that import is
    // finished, and no second cart is filled. A cart that holds the key without its audio file is filled
    // again from the original, in place. A cart of the key and another size was filled from another file
    // that came under the same name and time: this one is imported as new. When the store cannot tell,
    // nothing is imported now.
    if (!capture.key.isEmpty() && run->store && run->store->IsOpen())
        return lookUp(run, run->recordKey);
    readFile(run);
}

void AudioImport::lookUp(const std::shared_ptr<Run>& run, const QString& key)
{
    run->store->CapturedCart(
        key, run->source->AudioStartCart, run->source->AudioEndCart, nullptr,
        then<CartStore::CapturedCartFound>(
            run, [this, key](const std::shared_ptr<Run>& r, const CartStore::CapturedCartFound& found) {
                // A cart filled before keys carried their digest holds the key alone.
                const QString bare = r->capture.key.section(QLatin1Char('\t'), 0, 0);
                if (found.number == 0 && key == r->recordKey && r->recordKey != bare)
                    return lookUp(r, bare);
                foundEarlier(r, found);
            }));
}

void AudioImport::foundEarlier(const std::shared_ptr<Run>& run, const CartStore::CapturedCartFound& found)
{
    CaptureSource& source = *run->source;
    qint32 earlier = found.number;
    if (earlier == CartStore::kLookupFailed) {
        run->log(QStringLiteral("The cart store cannot tell now whether a cart holds ") + run->original +
                 QStringLiteral(": it is not imported now, and taken again later"));
        run->lookupFailed = true;
        return finish(run, 0);
    }
    if (earlier > 0 && found.captureSize >= 0 && found.captureSize != run->sight.size)
        earlier = 0;
    if (earlier <= 0)
        return readFile(run);
    // Whether the cart becomes the last one: only when nothing was filled after it meanwhile.
    const auto whenLast = [this, run, earlier](std::function<void(const std::shared_ptr<Run>&, bool)> next) {
        const qint32 last = run->source->LastRecordedCart;
        if (earlier == last)
            return next(run, false);
        run->store->WrittenAfter(earlier, last, nullptr, then<bool>(run, std::move(next)));
    };
    if (!found.audioPresent) {
        run->log(QStringLiteral("Cart ") + QString::number(earlier) + QStringLiteral(" holds ") +
                 run->original + QStringLiteral(" without its audio file: it is filled again from it"));
        run->refill = earlier;
        // As a cart found whole: it becomes the last cart only when nothing was filled after it.
        return whenLast([this](const std::shared_ptr<Run>& r, bool becomesLast) {
            r->refillBecomesLast = becomesLast;
            readFile(r);
        });
    }
    source.WriteSourceLog(QStringLiteral("Cart ") + QString::number(earlier) +
                              QStringLiteral(" already holds ") + run->original +
                              QStringLiteral(": its import was cut short and is finished now, without "
                                             "a second cart"),
                          dbmNormal);
    whenLast([this, earlier](const std::shared_ptr<Run>& r, bool becomesLast) {
        const auto link = [this, earlier](const std::shared_ptr<Run>& r2) {
            withStory(r2, [this, earlier](const std::shared_ptr<Run>& r3, const NewsStoryPtr& story) {
                linkToStories(r3, earlier, story, [this, earlier](const std::shared_ptr<Run>& r4) {
                    r4->capture.foundByKey = true;
                    finish(r4, earlier);
                });
            });
        };
        if (!becomesLast)
            return link(r);
        r->source->Audio_UpdateLastRecordedCart(earlier);
        r->source->Audio_UpdateIndexCart(nullptr, then<>(r, link));
    });
}

void AudioImport::readFile(const std::shared_ptr<Run>& run)
{
    CaptureSource& source = *run->source;
    const QString& FileName = run->FileName;
    const QString& name = run->name;
    const QString readPath = run->held->path();
    const auto stopping = [run] { return run->stopping(); };
    // The file's format decides whether it is imported as it is, converted first, or not at all. The
    // file is read on a worker, the window's events running meanwhile.
    run->status(name + QStringLiteral(" - Checking Format..."));
    WriteDebugLog(QStringLiteral("Reading Audio File Format"), dbmMax);
    const AudioFormat target = run->config->AudioConfiguration().AudioFormatClass();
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
        return finish(run, 0);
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

    TemporaryFile& temporary = run->temporary;
    run->importFile = readPath;
    if (convertIt) {
        WriteDebugLog(QStringLiteral("Doing a conversion"), dbmMax);
        temporary.set(GetTempFile(QString(), MultimediaAPI::AudioFormatExtension(target.FormatType)));
        WriteDebugLog(QStringLiteral("TempFileName is ") + temporary.path(), dbmMax);
        if (temporary.path().isEmpty()) {
            WriteDebugLog(QStringLiteral("Failed to Convert the Audio File:no temporary file could be made"),
                          dbmMax);
            return finish(run, 0);
        }
        const qint32 converted = convert(source, readPath, name, temporary.path());
        if (stopping())
            return finish(run, 0);
        if (converted == cCopyAudioFileRVM::ceSourceInvalid ||
            converted == cCopyAudioFileRVM::ceSourceNotOpened || converted == cCopyAudioFileRVM::ceNoAudio)
            return refuse(run);
        if (converted != 0)
            return finish(run, 0);
        source.WriteSourceLog(
            QStringLiteral("Audio length of ") + FileName + QStringLiteral(" (converted) is ") +
                QString::number(MultimediaRVMAdditions::GetAudioFileLengthRVM(temporary.path())),
            dbmNormal);
        run->importFile = temporary.path();
        importIt = true;
    }
    if (!importIt)
        return refuse(run);

    // A WAV file imported as it is gets a header that states what it holds: a header claiming more (hours
    // where one second arrived) would make a player read beyond the audio.
    if (!convertIt && format && format->FormatType == aftWAV) {
        bool sizesTrue = true;
        if (!audio::runAudioWork([&] { sizesTrue = audio::waveSizesAreTrue(readPath); }, stopping) ||
            stopping())
            return finish(run, 0);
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
                    return finish(run, 0);
            }
            if (!mended) {
                source.WriteSourceLog(QStringLiteral("The header could not be mended: ") + problem,
                                      dbmNormal);
                return finish(run, 0);
            }
            run->importFile = temporary.path();
        }
    }

    // Only now is a cart chosen and are carts ahead of it cleared: a file that cannot be imported costs
    // no cart, however often it is tried.
    if (!run->store || !run->store->IsOpen()) {
        run->log(QStringLiteral("No cart store is open: nothing is imported"));
        return finish(run, 0);
    }
    if (run->refill > 0)
        return fill(run, run->refill);
    source.Audio_GetNextRecordCartNumber(
        nullptr, then<qint32>(run, [this](const std::shared_ptr<Run>& r, qint32 cart) {
            if (cart == 0) {
                r->log(QStringLiteral("No cart of the range is free or can be erased"));
                return finish(r, 0);
            }
            r->status(QStringLiteral("Erasing old carts..."));
            r->source->Audio_AutoErase(
                cart + 1, r->source->AudioClearCartCount, nullptr,
                then<>(r, [this, cart](const std::shared_ptr<Run>& r2) { fill(r2, cart); }));
        }));
}

void AudioImport::withStory(const std::shared_ptr<Run>& run,
                            std::function<void(const std::shared_ptr<Run>&, const NewsStoryPtr&)> next)
{
    if (run->StoryID == 0 || !run->db)
        return next(run, nullptr);
    run->db->GetStory(run->StoryID, nullptr, then<NewsStoryPtr>(run, std::move(next)));
}

void AudioImport::fill(const std::shared_ptr<Run>& run, qint32 cart)
{
    withStory(run, [this, cart](const std::shared_ptr<Run>& r, const NewsStoryPtr& story) {
        const QString number = QString::number(cart);
        r->status(r->name + QStringLiteral(" - Importing Audio..."));
        // The audio, the cart's title, kind and category and the original's key go in one commit.
        CartStore::CapturedAudio what;
        what.title = story ? story->Title_get() : r->name;
        what.kind = kCapturedAudioKind;
        what.category = static_cast<qint16>(std::clamp(r->config->DefaultAudioCategory, -32768, 32767));
        what.captureKey = r->recordKey;
        what.captureSize = r->sight.size;
        what.refill = r->refill > 0;
        // From here the import is seen to its end: the store may fill the cart whatever comes meanwhile.
        r->committed = true;
        r->store->ImportCapturedAudio(
            number, r->importFile, what, nullptr,
            then<CartPtr>(r, [this, cart, story](const std::shared_ptr<Run>& r2, const CartPtr& imported) {
                if (!imported) {
                    WriteDebugLog(QStringLiteral("Failed to Import Audio"), dbmMax);
                    return finish(r2, 0);
                }
                r2->log(QStringLiteral("Audio length of cart ") + QString::number(cart) +
                        QStringLiteral(" is ") + QString::number(imported->Length_get()));
                r2->status(r2->name + QStringLiteral(" - Storing Last Captured Cart..."));
                const auto link = [this, cart, story](const std::shared_ptr<Run>& r3) {
                    linkToStories(r3, cart, story,
                                  [this, cart](const std::shared_ptr<Run>& r4) { finish(r4, cart); });
                };
                if (r2->refill != 0 && !r2->refillBecomesLast)
                    return link(r2);
                r2->source->Audio_UpdateLastRecordedCart(cart);
                r2->source->Audio_UpdateIndexCart(nullptr, then<>(r2, link));
            }));
    });
}

void AudioImport::linkToStories(const std::shared_ptr<Run>& run, qint32 cart, const NewsStoryPtr& story,
                                std::function<void(const std::shared_ptr<Run>&)> done)
{
    if (!run->LinkToStory || !run->db)
        return done(run);
    WriteDebugLog(QStringLiteral("Linking to Story"), dbmMax);
    run->status(run->name + QStringLiteral(" - Checking for Stories..."));
    if (story)
        return linkCart(run, story, cart, false, std::move(done));
    if (!run->config->AutoAssignAudioToStories || run->original.isEmpty())
        return done(run);
    StoriesAnnouncingAudio(
        *run->db, run->original, nullptr,
        then<const QList<qint32>&>(
            run, [this, cart, done](const std::shared_ptr<Run>& r, const QList<qint32>& references) {
                linkAnnounced(r, cart, references, 0, done);
            }));
}

void AudioImport::linkAnnounced(const std::shared_ptr<Run>& run, qint32 cart, const QList<qint32>& references,
                                qsizetype next, std::function<void(const std::shared_ptr<Run>&)> done)
{
    if (next >= references.size())
        return done(run);
    run->db->GetStory(references.at(next), nullptr,
                      then<NewsStoryPtr>(run, [this, cart, references, next, done](
                                                  const std::shared_ptr<Run>& r, const NewsStoryPtr& story) {
                          const auto following = [this, cart, references, next,
                                                  done](const std::shared_ptr<Run>& r2) {
                              linkAnnounced(r2, cart, references, next + 1, done);
                          };
                          if (!story)
                              return following(r);
                          linkCart(r, story, cart, true, following);
                      }));
}

void AudioImport::linkCart(const std::shared_ptr<Run>& run, const NewsStoryPtr& story, qint32 cart,
                           bool forgetAnnouncedName, std::function<void(const std::shared_ptr<Run>&)> done)
{
    const QString number = QString::number(cart);
    const bool linked = story->Carts_get().Holds(number);
    if (linked && (!forgetAnnouncedName || story->OriginalAudioFile_get().isEmpty()))
        return done(run); // linked before: nothing to save
    const auto save = [this, story, number, linked, forgetAnnouncedName,
                       done](const std::shared_ptr<Run>& r) {
        if (forgetAnnouncedName)
            story->OriginalAudioFile_let(QString());
        r->db->SaveStory(
            story, nullptr,
            then<bool, newsdb::SqlFault>(r, [story, number, linked, done](const std::shared_ptr<Run>& r2,
                                                                          bool saved, newsdb::SqlFault) {
                if (!saved)
                    WriteDebugLog(QStringLiteral("Story ") + QString::number(story->ID_get()) +
                                      QStringLiteral(" could not be saved with cart ") + number,
                                  dbmNormal);
                else if (!linked)
                    r2->db->LogEvent(QStringLiteral("Added Cart ") + number + QStringLiteral(" to Story ") +
                                     story->Title_get());
                done(r2);
            }));
    };
    if (linked)
        return save(run);
    run->store->GetCart(
        number, nullptr,
        then<CartPtr>(run, [story, number, save, done](const std::shared_ptr<Run>& r, const CartPtr& found) {
            bool ok = false;
            story->Carts_get().Add(found, 1, 0, QString(), 0, ok);
            if (!ok) {
                WriteDebugLog(QStringLiteral("Cart ") + number +
                                  QStringLiteral(" could not be added to story ") +
                                  QString::number(story->ID_get()),
                              dbmNormal);
                return done(r);
            }
            save(r);
        }));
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

void AudioImport::ProcessAttachment(const QString& FileName, const QString&, bool AttachToStory,
                                    qint32 StoryID, orvana::capture::AttachmentDone reply)
{
    const auto notTaken = [&reply] {
        if (reply)
            runLater([reply = std::move(reply)] { reply(0); });
    };
    const std::shared_ptr<CaptureSource> source = source_.lock();
    if (!source || !source->context().NewsDB)
        return notTaken();
    const std::shared_ptr<NewsDatabase> db = source->context().NewsDB;
    WriteDebugLog(QStringLiteral("Start ProcessAttachment (") + FileName + QLatin1Char(')'), dbmNormal,
                  cvIndent);
    // Only what the capture itself put into its download folder is attached and deleted.
    const QString prefix = SystemInformation::instance().ComputerName_get() + QLatin1Char('-');
    if (!source->IsDownloadFile(FileName) || !QFileInfo(FileName).fileName().startsWith(prefix)) {
        WriteDebugLog(QStringLiteral("Finish ProcessAttachment - not a file of the download folder"),
                      dbmNormal, cvOutdent);
        return notTaken();
    }
    if (FileSystemServices::instance().GetFileLength(FileName) <= 0) {
        WriteDebugLog(QStringLiteral("Finish ProcessAttachment - file not found or empty"), dbmNormal,
                      cvOutdent);
        return notTaken();
    }
    // The file goes once the story has it (or cannot have it).
    const auto deleteFile = [FileName, reply = std::move(reply)](qint32 result) {
        WriteDebugLog(QStringLiteral("Deleting attachment file ") + FileName, dbmNormal);
        QFile file(FileName);
        if (!file.remove())
            WriteDebugLog(QStringLiteral("Error deleting attachment file ") + FileName +
                              QStringLiteral(" (") + file.errorString() + QLatin1Char(')'),
                          dbmNormal);
        WriteDebugLog(QStringLiteral("Finish ProcessAttachment"), dbmNormal, cvOutdent);
        if (reply)
            reply(result);
    };
    if (!AttachToStory || StoryID <= 0)
        return runLater([deleteFile] { deleteFile(0); });
    db->GetStory(
        StoryID, nullptr,
        [weakDb = std::weak_ptr<NewsDatabase>(db), FileName, StoryID, deleteFile](const NewsStoryPtr& story) {
            const std::shared_ptr<NewsDatabase> database = weakDb.lock();
            if (!story || !database)
                return deleteFile(0);
            database->AttachFile(StoryID, FileName, QString(), nullptr,
                                 [StoryID, deleteFile](bool attached, newsdb::SqlFault) {
                                     deleteFile(attached ? StoryID : 0);
                                 });
        });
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
