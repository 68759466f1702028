// The story pipeline of the source window: every captured text becomes a saved story here.
#include "source/frmSource.h"

#include "model/cSourceConfiguration.h"
#include "platform/core/Clock.h"
#include "platform/core/FileSystemServices.h"
#include "platform/core/GeneralServices.h"
#include "platform/directory/DirectoryService.h"
#include "platform/newsdb/CartStore.h"
#include "platform/newsdb/NewsDatabase.h"
#include "shared/DebugLog.h"
#include "shell/api/News4_API.h"
#include "source/pipeline/StoryFieldRoute.h"
#include "source/pipeline/StoryHtml.h"
#include "source/pipeline/StoryText.h"
#include "source/pipeline/widgets/uWebBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

using namespace cvGeneral;
using orvana::NewsStoryPtr;
namespace pl = orvana::pipeline;

namespace {

// The file that holds the text of the story in hand while the diagnostic log is on; "" when no debug
// folder is known.
QString debugCopyPath(qint16 sourceNumber)
{
    // The configured debug folder comes first, then the folder of the current log file. With
    // neither, the path is empty and no copy is written. For example, source 3 with debug folder D
    // gives D/OrvanaNewsCurrentStory3.txt.
    QString folder = orvana::GeneralServices::instance().DebugPath_get();
    if (folder.isEmpty()) {
        const QString logFile = CurrentLogFile();
        if (logFile.isEmpty())
            return {};
        folder = QFileInfo(logFile).absolutePath();
    }
    return QDir(folder).filePath(QStringLiteral("OrvanaNewsCurrentStory") + QString::number(sourceNumber) +
                                 QStringLiteral(".txt"));
}

// Copies the story into the plain record that the pipeline functions work on. fromRecord writes
// the same twelve fields back, so a field added to StoryRecord survives the round trip only if
// both functions copy it.
pl::StoryRecord toRecord(const orvana::NewsStory& s)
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

void fromRecord(orvana::NewsStory& s, const pl::StoryRecord& r)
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

} // namespace

// Fills a record from the story, parses the text by the NewsML or field route, cleans the result
// and writes it back. It then links audio carts, saves, and writes history and log events. Returns
// the saved story, or null when nothing was saved. A null story passed in is replaced through the
// reference by a new one from the database.
NewsStoryPtr frmSource::ProcessStory(NewsStoryPtr& story, const QString& text, const QString& reference,
                                     const QString& newsMLPath)
{
    WriteDebugLog(QStringLiteral("Starting ProcessStory"), dbmNormal, cvIndent);
    // Held for the whole call: the waits inside the cleaning let other events run, which may reload the
    // source or close the window.
    const std::shared_ptr<orvana::cSourceConfiguration> config = clsSourceConfig;
    const std::shared_ptr<orvana::NewsDatabase> db = ctx_.NewsDB;
    const std::shared_ptr<orvana::CartStore> store = ctx_.PlaySysAudio;
    const std::shared_ptr<orvana::DirectoryService> directory = ctx_.CVDirectory;
    const std::shared_ptr<pl::PipelineContext> pipeline = pipelineContext_;
    MainWindowHost* const host = ctx_.Host;
    const qint16 sourceNumber = SourceNumber;
    QPointer<frmSource> self(this);

    // These exits come before the processing mark, so they return without it.
    if (!config || !db) {
        WriteDebugLog(QStringLiteral("Exit no source configuration or News Database"), dbmNormal, cvOutdent);
        return {};
    }
    const orvana::cSourceText& textConfig = config->TextConfiguration();
    if (!pl::PassesSizeGate(text, textConfig.MinimumStorySize)) {
        WriteDebugLog(QStringLiteral("Exit Text less than minimum size - ") +
                          QString::number(textConfig.MinimumStorySize),
                      dbmNormal, cvOutdent);
        return {};
    }
    ProcessingMark mark(*this);

    const bool debugOn = orvana::GeneralServices::instance().DebugLevel_get() != 0;
    // The copy is removed at the end, but the early returns after this point (NewsML route
    // failing, window closed) leave it in place.
    const QString debugCopy = debugOn ? debugCopyPath(sourceNumber) : QString();
    if (!debugCopy.isEmpty()) {
        WriteDebugLog(QStringLiteral("Saving Story Text to temporary file ") + debugCopy +
                      QStringLiteral(" for Debug Purposes"));
        QFile file(debugCopy);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8());
    }

    WriteDebugLog(QStringLiteral("Getting new story object"));
    // A story passed in is filled in place rather than replaced.
    if (!story)
        story = db->NewStory();
    NewsStoryPtr result;
    QStringList imageLinks;
    QStringList audioLinks;
    bool recordedCartLinked = false;
    // Held too: the caller's variable may be changed by a nested call.
    const NewsStoryPtr current = story;

    if (current) {
        pl::StoryRecord record = toRecord(*current);
        pl::ApplyStoryDefaults(record, *config);
        if (textConfig.TextFormat == orvana::tftNewsML) {
            // The route gets a copy of the pointer, so whatever it does to its argument leaves
            // current unchanged.
            NewsStoryPtr routed = current;
            if (!runNewsMLRoute(routed, record, text, newsMLPath, imageLinks))
                return {}; // the route has logged why; the debug copy stays
        } else {
            pl::RunFieldRoute(record, text, textConfig);
            // A cart number found by the field route is looked up in the cart store and attached.
            // A number with no cart adds nothing and raises no error.
            if (record.CartNoText && store) {
                if (const orvana::CartPtr cart = store->GetCart(*record.CartNoText, 3)) {
                    bool ok = false;
                    current->Carts_get().Add(cart, 1, 0, QString(), 0, ok);
                }
            }
        }
        // Set after the route, so the caller's reference overrides anything the route wrote there.
        record.ExternalReference = reference;

        // The cleaning drives a display of its own: the window's display may be gone after its waits.
        pl::StoryHtmlBuffer display;
        // Both cleaning steps change only the record. fromRecord then copies the result into the
        // story before anything below reads it.
        pl::Text_CropAndNormalFont(&record, textConfig, &display, *pipeline);
        pl::Text_CheckPrioritiesCategoriesCutNumber(&record, *config, *pipeline);
        fromRecord(*current, record);
        // Kept because the linked-media request uses them only after the save.
        audioLinks = record.AudioLinks;

        // self is a QPointer, so once it is null no member of the window, such as the audio cart
        // range, may be read.
        if (!self) {
            // The window closed while the story was cleaned: nothing of it may be touched again.
            WriteDebugLog(QStringLiteral("Exit source window closed while processing"), dbmNormal, cvOutdent);
            return {};
        }

        if (config->AutoAssignAudioToStories && store) {
            QString linkName = current->OriginalAudioFile_get().toLower();
            if (linkName.isEmpty())
                linkName = orvana::FileSystemServices::instance().GetBaseName(reference).toLower();
            if (!linkName.isEmpty()) {
                for (qint32 n = AudioStartCart; n <= AudioEndCart && n > 0; ++n) {
                    const orvana::CartPtr cart = store->GetCart(QString::number(n), 3);
                    if (!cart)
                        continue;
                    if (cart->Title_get().trimmed().toLower().startsWith(linkName) ||
                        cart->Line3_get(1).trimmed().toLower().startsWith(linkName)) {
                        bool ok = false;
                        current->Carts_get().Add(cart, 1, 0, QString(), 0, ok);
                        recordedCartLinked = true;
                        break;
                    }
                }
            }
        }

        WriteDebugLog(QStringLiteral("Saving Story"));
        bool saved = false;
        // Both the call's result and the out flag must be true. Otherwise result stays null and
        // the caller gets nothing back, even though the story object has been changed.
        if (db->SaveStory(current, saved) && saved) {
            // From here on the story is stored: whatever fails below, the caller gets it back, so that it
            // lists the story and marks its source as processed instead of saving it again.
            result = current;
            QString login;
            if (directory)
                if (const auto user = directory->CurrentUser_get())
                    login = user->LoginName_get();
            bool ok = false;
            // A failed history write is only logged, and the save stands.
            if (!db->AddStoryHistory(orvana::NewsDatabase::shCaptured, current->ID_get(), orvana::clock().now(), login,
                                     QStringLiteral("Captured from ") + config->Name.trimmed(), ok) ||
                !ok)
                WriteDebugLog(QStringLiteral("The story's history entry could not be written"));

            // A non-empty corruption reason also sends the story to the host, turns the status
            // yellow and marks the event text, so corrupt saves can be told apart in the log.
            if (current->CorruptionReason_get().isEmpty()) {
                db->LogEvent(QStringLiteral("Saved Story ") + current->Title_get(), ok);
            } else {
                if (host)
                    host->CorruptedStoryReceived(config.get(), current);
                if (self)
                    SetDisplayStatus(ledYellow, QStringLiteral("Potentially corrupted stories received"));
                db->LogEvent(QStringLiteral("Saved (corrupt?) Story ") + current->Title_get(), ok);
            }

            // The display and the media request need the window, so both check self again. The
            // database, configuration and host were held at the start and need no check.
            if (self && ctlWebStoryDisplay)
                ctlWebStoryDisplay->HTML_let(current->Body_get());

            if (self && config->AudioConfiguration().SourceType == orvana::astStoryLinkedAudio)
                requestLinkedMedia(current, audioLinks, imageLinks, recordedCartLinked);
        }
    }

    // Reached after a save and after a failed save alike.
    if (!debugCopy.isEmpty()) {
        WriteDebugLog(QStringLiteral("Deleting Temporary Story Text File"));
        QFile::remove(debugCopy);
    }
    WriteDebugLog(QStringLiteral("Finished ProcessStory"), dbmNormal, cvOutdent);
    return result;
}

// Always returns false, so a NewsML source makes ProcessStory return null and keep its debug copy.
bool frmSource::runNewsMLRoute(NewsStoryPtr& story, pl::StoryRecord& record, const QString& text,
                               const QString& newsMLPath, QStringList& imageLinks)
{
    // Least form until NewsML intake lands: a NewsML source's texts are not turned into stories yet.
    (void)story;
    (void)record;
    (void)text;
    (void)imageLinks;
    WriteDebugLog(QStringLiteral("NewsML story intake is not available - ") + newsMLPath);
    return false;
}

// Does nothing, so the gathered audio and image links are dropped.
void frmSource::requestLinkedMedia(const NewsStoryPtr& story, const QStringList& audioLinks,
                                   const QStringList& imageLinks, bool recordedCartLinked)
{
    // Least form until the linked-media requests land: nothing is requested.
    (void)story;
    (void)audioLinks;
    (void)imageLinks;
    (void)recordedCartLinked;
}
