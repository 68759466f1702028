#include "capture/source/StoryPipeline.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/FileSystemServices.h"
#include "base/core/GeneralServices.h"
#include "base/core/TerminationSignal.h"
#include "capture/context/News4_API.h"
#include "capture/pipeline/StoryFieldRoute.h"
#include "capture/pipeline/StoryHtml.h"
#include "capture/pipeline/StoryText.h"
#include "capture/source/LinkedMedia.h"
#include "capture/source/NewsMLIntake.h"
#include "model/cSourceConfiguration.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

using namespace cvGeneral;
namespace pl = orvana::pipeline;

namespace orvana::capture {

namespace {

// The file that holds the text of the story in hand while the diagnostic log is on; "" when no debug
// folder is known.
QString debugCopyPath(qint16 sourceNumber)
{
    QString folder = GeneralServices::instance().DebugPath_get();
    if (folder.isEmpty()) {
        const QString logFile = CurrentLogFile();
        if (logFile.isEmpty())
            return {};
        folder = QFileInfo(logFile).absolutePath();
    }
    return QDir(folder).filePath(QStringLiteral("OrvanaNewsCurrentStory") + QString::number(sourceNumber) +
                                 QStringLiteral(".txt"));
}

// The debug copies are written and removed on a worker, in the order asked for: a story of many megabytes
// costs the source's thread nothing to copy. Each file keeps only the last wish for it that is not done
// yet (each copy overwrites the one before), so what waits stays as small as the sources are few; a stop
// drops what waits, and the program's end never waits for copies of a backlog.
class DebugCopies
{
public:
    static DebugCopies& instance()
    {
        // Never destroyed: a copy still being written when the program ends is finished by the pool.
        static auto* copies = new DebugCopies;
        return *copies;
    }

    void write(const QString& path, const QString& text) { post(path, text); }
    void remove(const QString& path) { post(path, std::nullopt); }

private:
    // `text` to write, or none to remove the file.
    void post(const QString& path, std::optional<QString> text)
    {
        if (TerminationSignal::stopRequested())
            return;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!wishes_.contains(path))
            order_.push_back(path);
        wishes_.insert(path, std::move(text));
        if (draining_)
            return;
        draining_ = true;
        QThreadPool::globalInstance()->start([this] { drain(); });
    }
    void drain()
    {
        for (;;) {
            QString path;
            std::optional<QString> text;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (order_.empty() || TerminationSignal::stopRequested()) {
                    order_.clear();
                    wishes_.clear();
                    draining_ = false;
                    return;
                }
                path = order_.front();
                order_.pop_front();
                text = wishes_.take(path);
            }
            if (!text) {
                QFile::remove(path);
                continue;
            }
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(text->toUtf8());
        }
    }

    std::mutex mutex_;
    std::deque<QString> order_;
    QHash<QString, std::optional<QString>> wishes_;
    bool draining_ = false;
};

pl::StoryRecord toRecord(const NewsStory& s)
{
    pl::StoryRecord r;
    r.Title = s.Title_get();
    r.Author = s.Author_get();
    r.Category = s.Category_get();
    r.Priority = s.Priority_get();
    r.SourceReference = s.SourceReference_get();
    r.Flags = s.Flags_get();
    r.Cut = s.Cut_get();
    r.OutCue = s.OutCue_get();
    r.OriginalAudioFile = s.OriginalAudioFile_get();
    r.Created = s.Created_get();
    r.Body = s.Body_get();
    r.ExternalReference = s.ExternalReference_get();
    return r;
}

void fromRecord(NewsStory& s, const pl::StoryRecord& r)
{
    s.Title_let(r.Title);
    s.Author_let(r.Author);
    s.Category_let(r.Category);
    s.Priority_let(r.Priority);
    s.SourceReference_let(r.SourceReference);
    s.Flags_let(r.Flags);
    s.Cut_let(r.Cut);
    s.OutCue_let(r.OutCue);
    s.OriginalAudioFile_let(r.OriginalAudioFile);
    s.Created_let(r.Created);
    s.Body_let(r.Body);
    s.ExternalReference_let(r.ExternalReference);
}

StoryResult refused(const QString& reason)
{
    return {StoryOutcome::Refused, nullptr, reason};
}

StoryResult failed(const QString& reason)
{
    return {StoryOutcome::Failed, nullptr, reason};
}

} // namespace

// Everything a run holds from the cleaning of its story to what follows its save: the waits inside the
// cleaning let other events run, which may reload the source's configuration or close its window.
struct StoryPipeline::Run
{
    std::shared_ptr<CaptureSource> source;
    std::shared_ptr<cSourceConfiguration> config;
    std::shared_ptr<NewsDatabase> db;
    MainWindowHost* host = nullptr;
    NewsStoryPtr current;
    NewsMLRoute newsML;
    QStringList audioLinks;
    bool recordedCartLinked = false;
    QString debugCopy;
    NewsDatabase::CaptureEntries entries;
    QString reference; // where the text came from ("" for a wire story)
    QString captureKey;
    // The cart store the story's carts are looked up in (null: none is), until they are asked for.
    std::shared_ptr<CartStore> store;
    // The cart the text names, and what the store answered for it.
    std::optional<QString> namedNumber;
    CartPtr namedCart;
    // The source's recorded carts the first one named after the story is looked for in ("" for no
    // look), and what the store answered.
    QString recordedName;
    qint32 recordedFirst = 0;
    qint32 recordedLast = 0;
    CartPtr recordedCart;

    // The debug copy goes once the story's save has an outcome.
    void dropDebugCopy()
    {
        if (!debugCopy.isEmpty()) {
            WriteDebugLog(QStringLiteral("Deleting Temporary Story Text File"));
            DebugCopies::instance().remove(std::exchange(debugCopy, QString()));
        }
    }
};

std::optional<StoryResult> StoryPipeline::prepare(Run& run, NewsStoryPtr& story, const QString& text,
                                                  const QString& reference, const QString& newsMLPath)
{
    WriteDebugLog(QStringLiteral("Starting ProcessStory"), dbmNormal, cvIndent);
    CaptureSource& source = source_;
    run.source = source.shared_from_this();
    News4Context& ctx = source.context();
    run.config = source.clsSourceConfig;
    run.db = ctx.NewsDB;
    const std::shared_ptr<cSourceConfiguration>& config = run.config;
    const std::shared_ptr<CartStore> store = ctx.PlaySysAudio;
    run.store = store;
    const std::shared_ptr<pl::PipelineContext> pipeline = source.SharedPipelineContext();
    run.host = ctx.Host;
    const qint16 sourceNumber = source.SourceNumber;

    if (!config || !run.db) {
        WriteDebugLog(QStringLiteral("Exit no source configuration or News Database"), dbmNormal, cvOutdent);
        return failed(QStringLiteral("the source has no configuration or News Database"));
    }
    const cSourceText& textConfig = config->TextConfiguration();
    if (!pl::PassesSizeGate(text, textConfig.MinimumStorySize)) {
        const QString minimum = QString::number(textConfig.MinimumStorySize);
        WriteDebugLog(QStringLiteral("Exit Text less than minimum size - ") + minimum, dbmNormal, cvOutdent);
        return refused(QStringLiteral("the text is not longer than the minimum story size of ") + minimum +
                       QStringLiteral(" characters"));
    }
    // Not held over the cart store's answers: a stop does not wait for the store.
    CaptureSource::ProcessingMark mark(source);

    const bool debugOn = GeneralServices::instance().DebugLevel_get() != 0;
    const QString debugCopy = debugOn ? debugCopyPath(sourceNumber) : QString();
    if (!debugCopy.isEmpty()) {
        WriteDebugLog(QStringLiteral("Saving Story Text to temporary file ") + debugCopy +
                      QStringLiteral(" for Debug Purposes"));
        DebugCopies::instance().write(debugCopy, text);
    }
    // Removed once the story's save has an outcome; a run that ends before leaves it.
    run.debugCopy = debugCopy;

    WriteDebugLog(QStringLiteral("Getting new story object"));
    if (!story)
        story = run.db->NewStory();
    // Held too: the caller's variable may be changed by a nested run.
    run.current = story;
    const NewsStoryPtr& current = run.current;
    if (!current) {
        run.dropDebugCopy();
        return failed(QStringLiteral("the story could not be made"));
    }

    pl::StoryRecord record = toRecord(*current);
    pl::ApplyStoryDefaults(record, *config);
    if (textConfig.TextFormat == tftNewsML) {
        if (!RunNewsMLRoute(*current, record, textConfig, text, newsMLPath, run.newsML))
            return refused(run.newsML.stopReason); // the debug copy stays
    } else {
        pl::RunFieldRoute(record, text, textConfig);
        if (record.CartNoText && store)
            run.namedNumber = *record.CartNoText;
    }
    record.ExternalReference = reference;

    // The cleaning drives a display of its own: the window's display may be gone after its waits.
    pl::StoryHtmlBuffer display;
    pl::Text_CropAndNormalFont(&record, textConfig, &display, *pipeline);
    pl::Text_CheckPrioritiesCategoriesCutNumber(&record, *config, *pipeline);
    fromRecord(*current, record);
    run.audioLinks = record.AudioLinks;

    if (source.IsClosed()) {
        // The window closed while the story was cleaned: nothing of it may be touched again.
        WriteDebugLog(QStringLiteral("Exit source window closed while processing"), dbmNormal, cvOutdent);
        return failed(QStringLiteral("the source was closed"));
    }
    if (!record.Refusal.isEmpty()) {
        WriteDebugLog(QStringLiteral("Exit the text cannot become a story - ") + record.Refusal, dbmNormal,
                      cvOutdent);
        StoryResult bound = refused(record.Refusal);
        bound.refusedByBound = true;
        return bound;
    }

    if (config->AutoAssignAudioToStories && store) {
        QString linkName = current->OriginalAudioFile_get().toLower();
        if (linkName.isEmpty())
            linkName = FileSystemServices::instance().GetBaseName(reference).toLower();
        if (!linkName.isEmpty() && source.AudioStartCart > 0) {
            // The source's carts are read in one look, in number order (numbers above the store's highest
            // are none): the first one named after the story is linked.
            run.recordedName = linkName;
            run.recordedFirst = source.AudioStartCart;
            run.recordedLast = std::min(source.AudioEndCart, source.HighestCartNumber());
        }
    }
    return std::nullopt;
}

void StoryPipeline::lookUpCarts(const std::shared_ptr<Run>& run, std::function<void()> then)
{
    const std::shared_ptr<CartStore> store = std::exchange(run->store, nullptr);
    if (!store) {
        then();
        return;
    }
    if (run->namedNumber)
        store->GetCart(*run->namedNumber, nullptr, [run](const CartPtr& cart) { run->namedCart = cart; });
    if (!run->recordedName.isEmpty())
        store->FirstCart(
            run->recordedFirst, run->recordedLast,
            [linkName = run->recordedName](const QString& title, const QString& line3) {
                return title.trimmed().toLower().startsWith(linkName) ||
                       line3.trimmed().toLower().startsWith(linkName);
            },
            nullptr, [run](const CartPtr& cart) { run->recordedCart = cart; });
    // Every story goes through the store's queue, with lookups or without: its answers come in the order
    // of the calls, so a story never overtakes one handed in before it that still waits for its carts.
    store->WhenDone(nullptr, std::move(then));
}

std::optional<StoryResult> StoryPipeline::linkCarts(Run& run)
{
    CaptureSource& source = *run.source;
    if (source.IsClosed()) {
        // The window closed while the carts were looked up: nothing of it may be touched again.
        WriteDebugLog(QStringLiteral("Exit source window closed while processing"), dbmNormal, cvOutdent);
        return failed(QStringLiteral("the source was closed"));
    }
    const NewsStoryPtr& current = run.current;
    if (run.namedCart) {
        bool ok = false;
        current->Carts_get().Add(run.namedCart, 1, 0, QString(), 0, ok);
    }
    if (run.recordedCart) {
        bool ok = false;
        current->Carts_get().Add(run.recordedCart, 1, 0, QString(), 0, ok);
        run.recordedCartLinked = true;
    }

    WriteDebugLog(QStringLiteral("Saving Story"));
    // The story, its key, its history entry and its event line go in one commit.
    NewsDatabase::CaptureEntries& entries = run.entries;
    entries.historyCode = NewsDatabase::shCaptured;
    entries.historyTime = clock().now();
    if (const std::shared_ptr<DirectoryService> directory = source.context().CVDirectory)
        if (const auto user = directory->CurrentUser_get())
            entries.loginName = user->LoginName_get();
    entries.historyText = QStringLiteral("Captured from ") + run.config->Name.trimmed();
    entries.eventText = QStringLiteral("Saved Story ") + current->Title_get();
    entries.corruptEventText = QStringLiteral("Saved (corrupt?) Story ") + current->Title_get();
    WriteDebugLog(QStringLiteral("Story ready to be saved"), dbmNormal, cvOutdent);
    return std::nullopt;
}

StoryResult StoryPipeline::finish(Run& run, bool saved, newsdb::SqlFault fault, const QString& error)
{
    CaptureSource& source = *run.source;
    const NewsStoryPtr& current = run.current;
    StoryResult result;
    if (saved) {
        // From here on the story is stored: whatever fails below, the caller gets it back, so that it
        // lists the story and records its item instead of saving it again on the next pass.
        result = {StoryOutcome::Saved, current, QString()};
        source.display().ClearInputFault(kFilingFault);
        if (!run.entries.historyWritten)
            WriteDebugLog(QStringLiteral("The story's history entry could not be written"));

        if (!current->CorruptionReason_get().isEmpty()) {
            if (run.host)
                run.host->CorruptedStoryReceived(run.config.get(), current);
            source.display().SetDisplayStatus(CaptureSource::ledYellow,
                                              QStringLiteral("Potentially corrupted stories received"));
        }

        // The sender of a NewsML item learns that it was taken once it is stored, not before.
        if (run.newsML.confirm && !source.IsClosed())
            SendNewsMLConfirmation(source, run.newsML.confirmURL);

        source.display().ShowStory(current->Body_get());

        if (!source.IsClosed() && run.config->AudioConfiguration().SourceType == astStoryLinkedAudio)
            RequestLinkedMedia(source, current->ID_get(), run.audioLinks, run.newsML.imageLinks,
                               run.recordedCartLinked);
    } else {
        result = failed(QStringLiteral("the News Database did not save it"));
        result.refusedByDatabase = fault == newsdb::SqlFault::Refused;
        // A database that will not store it (refused values, a missing table) turns the light red
        // until a story is filed again; a failure that passes (a lock, a lost server) is the outage
        // display's and the story simply waits.
        if (fault == newsdb::SqlFault::Refused || fault == newsdb::SqlFault::Fails) {
            const QString why = error.simplified();
            source.display().SetInputFault(
                kFilingFault, QStringLiteral("The News Database did not store the last story: ") +
                                  (why.isEmpty() ? QStringLiteral("no reason was given") : why));
        }
    }
    run.dropDebugCopy();
    WriteDebugLog(QStringLiteral("Finished ProcessStory"));
    return result;
}

void StoryPipeline::File(NewsStoryPtr story, const QString& text, const QString& reference,
                         const QString& newsMLPath, const QString& captureKey, qint64 captureSize,
                         std::function<void(StoryResult)> done)
{
    auto run = std::make_shared<Run>();
    run->reference = reference;
    run->captureKey = captureKey;
    if (std::optional<StoryResult> ended = prepare(*run, story, text, reference, newsMLPath)) {
        done(*ended);
        return;
    }
    lookUpCarts(run, [run, captureSize, done = std::move(done)] {
        if (std::optional<StoryResult> ended = linkCarts(*run)) {
            done(*ended);
            return;
        }
        handUnderRow(run, captureSize, done);
    });
}

void StoryPipeline::handUnderRow(const std::shared_ptr<Run>& run, qint64 captureSize,
                                 std::function<void(StoryResult)> done)
{
    const QString& captureKey = run->captureKey;
    if (run->config->SourceDBReference != 0) {
        hand(run, captureKey, captureSize, std::move(done));
        return;
    }
    // No story is filed under reference 0: the story waits for the source's row, asked for now (or its
    // ask under way), and is filed once the row is known.
    const auto answered = std::make_shared<bool>(false);
    const auto rowKnown = [run, captureKey, captureSize, done, answered] {
        if (std::exchange(*answered, true))
            return;
        if (run->source->IsClosed() || run->config->SourceDBReference == 0) {
            run->dropDebugCopy();
            WriteDebugLog(QStringLiteral("Finished ProcessStory"));
            done(failed(QStringLiteral("the source's row in the News Database is not written yet")));
            return;
        }
        // The story's defaults were taken without the row: it is the source's story all the same.
        if (run->current->SourceReference_get() == 0)
            run->current->SourceReference_let(run->config->SourceDBReference);
        hand(run, captureKey, captureSize, done);
    };
    CaptureSource& source = *run->source;
    if (!source.UpdateSourceRowIfMissing(rowKnown) && !source.RowAskUnderWay())
        rowKnown(); // no ask could be made: the story is not filed now
}

void StoryPipeline::hand(const std::shared_ptr<Run>& run, const QString& captureKey, qint64 captureSize,
                         std::function<void(StoryResult)> done)
{
    const std::shared_ptr<NewsDatabase> db = run->db;
    db->FileCapturedStory(run->current, run->config->SourceDBReference, captureKey, run->entries, captureSize,
                          [run, done = std::move(done)](const newsdb::FilingResult& filed) {
                              StoryPipeline pipeline(*run->source);
                              switch (filed.outcome) {
                              case newsdb::FilingOutcome::Filed:
                                  run->entries.historyWritten = filed.historyWritten;
                                  run->entries.eventWritten = filed.eventWritten;
                                  done(pipeline.finish(*run, true, newsdb::SqlFault::None, QString()));
                                  return;
                              case newsdb::FilingOutcome::OnRecord:
                                  // Filed before under its key (a try whose commit reply was lost, or a
                                  // kill after the commit): the story on record is this one, filed once.
                                  run->db->GetStory(
                                      filed.storyNumber, nullptr,
                                      [run, done, number = filed.storyNumber](const NewsStoryPtr& onRecord) {
                                          onRecordFound(*run, number, onRecord, done);
                                      });
                                  return;
                              case newsdb::FilingOutcome::Refused:
                              case newsdb::FilingOutcome::NotFiled:
                                  done(pipeline.finish(*run, false, filed.fault, filed.error));
                                  return;
                              }
                          });
}

void StoryPipeline::onRecordFound(Run& run, qint32 number, const NewsStoryPtr& onRecord,
                                  const std::function<void(StoryResult)>& done)
{
    run.source->WriteSourceLog(
        QStringLiteral("The story of ") + (run.reference.isEmpty() ? run.captureKey : run.reference) +
        QStringLiteral(" (") + QString::number(number) +
        QStringLiteral(") was saved although its save was reported as failed; it is not "
                       "filed again"));
    run.source->display().ClearInputFault(kFilingFault);
    run.dropDebugCopy();
    WriteDebugLog(QStringLiteral("Finished ProcessStory"));
    StoryResult result{StoryOutcome::Saved, onRecord ? onRecord : run.current, QString()};
    result.onRecord = true;
    done(result);
}

} // namespace orvana::capture
