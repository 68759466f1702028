#include "capture/source/DownloadReplies.h"

#include "base/common/AddressLogin.h"
#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "base/common/Parameters.h"
#include "base/common/TlsReasons.h"
#include "base/core/Clock.h"
#include "base/core/FileSystemServices.h"
#include "base/core/TextCodec.h"
#include "capture/context/News4_API.h"
#include "capture/scanning/ExclusiveRead.h"
#include "capture/scanning/ProcessedKeys.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/LinkedMedia.h"
#include "capture/source/SourcePolling.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsLookupList.h"
#include "services/newsdb/NewsStory.h"

#include <QFile>
#include <QScopeGuard>

#include <exception>

using namespace cvGeneral;

namespace orvana::capture {

namespace {

// The leading decimal number of a value; 0 when it has none.
qint32 leadingNumber(const QString& value)
{
    const QString t = value.trimmed();
    qsizetype n = 0;
    if (n < t.size() && (t.at(n) == QLatin1Char('-') || t.at(n) == QLatin1Char('+')))
        ++n;
    while (n < t.size() && t.at(n).isDigit())
        ++n;
    return t.left(n).toInt();
}

void removeFile(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

DownloadReply DownloadReply::Parse(const QString& text)
{
    const auto value = [&text](const char* key) {
        return GetParameterValue(text, QString::fromLatin1(key), QStringLiteral("="), true,
                                 QStringLiteral(" "));
    };
    DownloadReply r;
    r.Text = text;
    r.StoryReference = leadingNumber(value("StoryReference"));
    r.SourceFileName = value("SourceFileName");
    r.DestinationFileName = value("DestinationFileName");
    r.SourceFileSize = leadingNumber(value("SourceFileSize"));
    r.SourceFileLastWriteTime = value("SourceFileLastWriteTime");
    r.LinkedSourceFileName = value("LinkedSourceFileName");
    r.LinkedDestinationFileName = value("LinkedDestinationFileName");
    r.LinkedSourceFileLastWriteTime = value("LinkedSourceFileLastWriteTime");
    r.Reference = value("Reference").toUpper();
    r.Error = value("Error");
    r.LinkedError = value("LinkedError");
    r.SourceFileUnavailable = value("SourceFileUnavailable") == QLatin1String("1");
    r.LinkedSourceFileUnavailable = value("LinkedSourceFileUnavailable") == QLatin1String("1");
    return r;
}

QString LinkedAudioKey(qint32 storyReference, const QString& address, const QString& lastWriteTime)
{
    return QStringLiteral("story ") + QString::number(storyReference) + QLatin1Char(' ') +
           (lastWriteTime.isEmpty() ? QString() : lastWriteTime + QLatin1Char(':')) + address;
}

qint32 DownloadReplies::Handle(const QString& text)
{
    CaptureSource& source = source_;
    try {
        source.WriteSourceLog(QStringLiteral("Starting uHWndGrab1_CopyDataReceivedEx"), dbmNormal, cvIndent);
        source.WriteSourceLog(QStringLiteral("String: ") + MaskPassword(text), dbmNormal);
        DownloadReply reply = DownloadReply::Parse(text);
        WriteDebugLog(QStringLiteral("Recieved ") + QString::number(reply.SourceFileSize) + QLatin1Char(':') +
                          reply.SourceFileName,
                      dbmNormal);
        const ListedFiles listed = source.RequestAnswered(reply.Reference, reply.SourceFileName);
        // A story's file is in hand from its reply on: a poll meanwhile does not ask for it again.
        const std::shared_ptr<void> inFiling =
            reply.Reference.endsWith(QLatin1String("STORY")) && !reply.SourceFileName.isEmpty()
                ? source.MarkStoryInFiling(reply.SourceFileName)
                : nullptr;
        if (tls::isTlsFailure(reply.Error) ||
            (reply.Reference == QLatin1String("WEBINDEX") && !reply.Error.isEmpty())) {
            // The station's to put right (a refused certificate), or the index that every pass needs:
            // the light says it until a fetch succeeds.
            const QString why = QStringLiteral("Couldn't fetch ") +
                                WithoutAddressLogins(reply.SourceFileName) + QStringLiteral(": ") +
                                reply.Error;
            source.WriteSourceLog(why, dbmNormal);
            source.display().SetInputFault(kFetchFault, why);
        } else if (reply.Error.isEmpty() && !reply.DestinationFileName.isEmpty()) {
            source.display().ClearInputFault(kFetchFault);
        }
        if (source.clsSourceConfig &&
            (reply.Reference == QLatin1String("FTPSTORY") ||
             (reply.Reference == QLatin1String("FTPAUDIO") && reply.StoryReference == 0)))
            noteUnavailable(reply, listed);

        if ((!reply.DestinationFileName.isEmpty() && !source.IsDownloadFile(reply.DestinationFileName)) ||
            (!reply.LinkedDestinationFileName.isEmpty() &&
             !source.IsDownloadFile(reply.LinkedDestinationFileName))) {
            source.WriteSourceLog(
                QStringLiteral("Ignoring a reply naming a file outside the download folder"), dbmNormal);
            reply.Reference.clear();
        }
        if (!source.clsSourceConfig)
            reply.Reference.clear();

        static const QStringList kDownloads{QStringLiteral("WEBSTORY"),  QStringLiteral("WEBAUDIO"),
                                            QStringLiteral("WEBATTACH"), QStringLiteral("FTPATTACH"),
                                            QStringLiteral("FTPSTORY"),  QStringLiteral("FTPAUDIO")};
        const CaptureSource::ReplyHandler taken = reply.Reference.isEmpty()
                                                      ? CaptureSource::ReplyHandler()
                                                      : source.ReplyHandlerFor(reply.Reference);
        if (taken) {
            taken(reply);
        } else if (reply.Reference == QLatin1String("WEBINDEX")) {
            if (!reply.DestinationFileName.isEmpty()) {
                source.LastStoryCheck = toTimeStamp(clock().now());
                source.Polling().IndexFileDownloaded(reply.DestinationFileName);
            }
        } else if (reply.Reference == QLatin1String("NEWSMLCONFIRM")) {
            removeFile(reply.DestinationFileName);
        } else if (kDownloads.contains(reply.Reference)) {
            source.LastStoryCheck = toTimeStamp(clock().now());
            source.LastAudioScan = source.LastStoryCheck;
            const bool linked =
                reply.Reference.endsWith(QLatin1String("ATTACH")) ||
                (reply.Reference.endsWith(QLatin1String("AUDIO")) && reply.StoryReference > 0);
            if (linked && source.LinkedMedia().Reply(reply)) {
                // Settled, or kept for another try, by the source's kept requests.
            } else if (FileSystemServices::instance().GetFileLength(reply.DestinationFileName) <= 0) {
                // An empty file of an FTP audio or story folder cannot be imported or filed: it is
                // remembered by its listing (time and size), as a file the import refused, and not fetched
                // again until it changes. A download that made no file at all is fetched again.
                const bool polled =
                    (reply.Reference == QLatin1String("FTPAUDIO") && reply.StoryReference == 0) ||
                    reply.Reference == QLatin1String("FTPSTORY");
                if (polled && !reply.SourceFileName.isEmpty() &&
                    FileSystemServices::instance().GetFileLength(reply.DestinationFileName) == 0) {
                    source.NoteRefusedAudio(
                        sourcescan::GetDownloadedFileKey(reply.SourceFileName, reply.SourceFileLastWriteTime),
                        0);
                    source.WriteSourceLog((reply.Reference == QLatin1String("FTPSTORY")
                                               ? QStringLiteral("Not filing ")
                                               : QStringLiteral("Not importing ")) +
                                          reply.SourceFileName +
                                          QStringLiteral(": it is empty; it is not fetched again until it "
                                                         "changes"));
                }
                removeFile(reply.DestinationFileName);
                source.WriteSourceLog(QStringLiteral("Exit as destination file is empty"), dbmNormal,
                                      cvOutdent);
                return 1;
            } else if (reply.Reference.endsWith(QLatin1String("STORY"))) {
                storyFile(reply, reply.Reference.startsWith(QLatin1String("FTP")), inFiling);
            } else {
                Media(reply, reply.Reference.endsWith(QLatin1String("AUDIO")), false, {});
            }
        }
        if (source.IsClosed())
            return 1;
        source.WriteSourceLog(QStringLiteral("Finished uHWndGrab1_CopyDataReceivedEx"), dbmNormal, cvOutdent);
    } catch (const std::exception& e) {
        ReportError(QStringLiteral("handling a reply of the download helper"), 0, true,
                    QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("handling a reply of the download helper"), 0, true,
                    QStringLiteral("unknown error"));
    }
    return 1;
}

void DownloadReplies::noteUnavailable(const DownloadReply& reply, const ListedFiles& listed)
{
    const auto note = [this](const QString& address, const QString& timeText, qint64 size,
                             const QString& why) {
        if (address.isEmpty() || timeText.isEmpty())
            return;
        source_.NoteRefusedAudio(sourcescan::GetDownloadedFileKey(address, timeText), size);
        source_.ReplyNotes().note(
            QStringLiteral("Not asking again for %1 files, such as %2, as their server refuses them; each is "
                           "asked for again once the server lists it otherwise"),
            QStringLiteral("Not asking again for ") + address +
                QStringLiteral(" as the server refuses it (") + why +
                QStringLiteral("); it is asked for again once the server lists it otherwise"),
            address);
    };
    if (reply.SourceFileUnavailable)
        note(reply.SourceFileName, listed.timeText, listed.size, reply.Error);
    if (reply.LinkedSourceFileUnavailable)
        note(listed.linkedAddress, listed.linkedTimeText, listed.linkedSize, reply.LinkedError);
}

void DownloadReplies::storyFile(const DownloadReply& reply, bool ftp, const std::shared_ptr<void>& mark)
{
    CaptureSource& source = source_;
    // An FTP story is known by the scan's key (the time the request carried), a web story by its address.
    const QString key =
        ftp ? sourcescan::GetDownloadedFileKey(reply.SourceFileName, reply.SourceFileLastWriteTime)
            : reply.SourceFileName;
    source.display().ShowRawStory(QString());

    // What was taken of each file: an original is deleted only while the server still lists it so.
    const auto takenSize = qint64(FileSystemServices::instance().GetFileLength(reply.DestinationFileName));
    const qint64 linkedTakenSize =
        reply.LinkedDestinationFileName.isEmpty()
            ? -1
            : qint64(FileSystemServices::instance().GetFileLength(reply.LinkedDestinationFileName));
    StoryInHand inHand{reply, ftp, key, takenSize, linkedTakenSize, false, mark};
    StoryResult result;
    QByteArray bytes;
    QDateTime modified;
    QString error;
    // One file is one story, however often it was asked for: a request sent again while its first reply
    // was on its way (a slow server, a busy helper) brings the same file twice. The first one's outcome
    // recorded its key; one that comes while the first is being filed is recognised by its key in its
    // filing's commit.
    if (source.AlreadyProcessedStory(key)) {
        if (!ftp || reply.LinkedDestinationFileName.isEmpty()) {
            source.WriteSourceLog(QStringLiteral("Not filing ") + reply.SourceFileName +
                                  QStringLiteral(" again: it was taken before (its request was answered "
                                                 "twice)"));
            removeFile(reply.DestinationFileName);
            removeFile(reply.LinkedDestinationFileName);
            return;
        }
        // Fetched again with its audio (FtpStoryFolderInput): the audio is finished for the story saved
        // with its key, which is not filed a second time.
        const std::weak_ptr<bool> alive = alive_;
        const std::shared_ptr<CaptureSource> held = source.shared_from_this();
        source.CapturedStory(key, [this, alive, held, inHand](const NewsStoryPtr& filed) {
            if (alive.expired() || held->IsClosed())
                return;
            held->WhenNoImport([this, alive, inHand, filed] {
                if (alive.expired() || source_.IsClosed())
                    return;
                if (!filed) {
                    source_.WriteSourceLog(QStringLiteral("Not filing ") + inHand.reply.SourceFileName +
                                           QStringLiteral(" again: it is processed and its story is not "
                                                          "found"));
                    removeFile(inHand.reply.DestinationFileName);
                    removeFile(inHand.reply.LinkedDestinationFileName);
                    return;
                }
                StoryInHand finishing = inHand;
                finishing.finishing = true;
                storyDone(finishing, {StoryOutcome::Saved, filed, QString()});
            });
        });
        return;
    }
    const sourcescan::ExclusiveRead read = sourcescan::ReadFileShared(
        reply.DestinationFileName, CaptureSource::kMaxStoryFileBytes, bytes, modified, error);
    if (read == sourcescan::ExclusiveRead::Read) {
        // A big download is decoded on a worker, and its bytes let go once they are text.
        QString raw;
        const auto decode = [&] {
            raw = decodeExternalText(bytes);
            bytes = QByteArray();
        };
        CaptureSource::RunTextWork(bytes.size(), decode);
        if (source.IsClosed())
            return;
        source.display().ShowRawStory(raw);
        // The story goes to the filing queue; the download (and the original on the server) stay until
        // its outcome comes back.
        // The mark goes with it: the file is in filing until what follows its outcome (its audio among
        // it) is done. The outcome may come in through the waits of another story's audio import, which
        // would refuse this one's: what follows it waits until that import has ended, as a reply does.
        const std::weak_ptr<bool> alive = alive_;
        const std::shared_ptr<CaptureSource> held = source.shared_from_this();
        source.FileStory(raw, reply.SourceFileName, reply.DestinationFileName, key, ftp ? takenSize : -1,
                         [this, alive, held, inHand](const StoryResult& filed) {
                             if (alive.expired() || held->IsClosed())
                                 return;
                             held->WhenNoImport([this, alive, inHand, filed] {
                                 if (!alive.expired() && !source_.IsClosed())
                                     storyDone(inHand, filed);
                             });
                         });
        return;
    } else if (read == sourcescan::ExclusiveRead::TooLarge) {
        result = {StoryOutcome::Refused, nullptr,
                  QStringLiteral("it is larger than %1 MB").arg(CaptureSource::kMaxStoryFileBytes >> 20),
                  true};
    } else {
        result = {StoryOutcome::Failed, nullptr, QStringLiteral("the download could not be read ") + error};
    }
    storyDone(inHand, result);
}

void DownloadReplies::storyDone(const StoryInHand& inHand, const StoryResult& result)
{
    // A second reply of the same request whose story the first one's outcome has recorded meanwhile.
    if (result.outcome == StoryOutcome::Saved && result.onRecord && !inHand.finishing &&
        source_.AlreadyProcessedStory(inHand.key)) {
        source_.WriteSourceLog(
            QStringLiteral("Not filing ") + inHand.reply.SourceFileName +
            QStringLiteral(" again: it was taken before (its request was answered twice)"));
        removeFile(inHand.reply.DestinationFileName);
        removeFile(inHand.reply.LinkedDestinationFileName);
        return;
    }
    // A filed story with its linked audio is saved again before its audio is imported for it.
    const std::shared_ptr<NewsDatabase> db = source_.context().NewsDB;
    if (result.outcome == StoryOutcome::Saved && inHand.ftp &&
        !inHand.reply.LinkedDestinationFileName.isEmpty() && !inHand.finishing && db) {
        const std::weak_ptr<bool> alive = alive_;
        const std::shared_ptr<CaptureSource> held = source_.shared_from_this();
        db->SaveStory(result.story, nullptr, [this, alive, held, inHand, result](bool, newsdb::SqlFault) {
            if (alive.expired() || held->IsClosed())
                return;
            held->WhenNoImport([this, alive, inHand, result] {
                if (!alive.expired() && !source_.IsClosed())
                    storyFollows(inHand, result);
            });
        });
        return;
    }
    storyFollows(inHand, result);
}

void DownloadReplies::storyFollows(const StoryInHand& inHand, const StoryResult& result)
{
    const DownloadReply& reply = inHand.reply;
    if (result.outcome != StoryOutcome::Saved || !inHand.ftp || reply.LinkedDestinationFileName.isEmpty()) {
        storyEnds(inHand, result, false, false);
        return;
    }
    AudioCapture capture;
    capture.key =
        sourcescan::GetDownloadedFileKey(reply.LinkedSourceFileName, reply.LinkedSourceFileLastWriteTime);
    // The handler goes with its source: while it lives, so does the source.
    const std::weak_ptr<bool> alive = alive_;
    source_.ProcessAudio(reply.LinkedDestinationFileName, reply.LinkedSourceFileName, true,
                         result.story->ID_get(), std::move(capture),
                         [this, alive, inHand, result](qint32 cart, const AudioCapture& taken) {
                             if (alive.expired() || source_.IsClosed())
                                 return;
                             linkedAudioImported(inHand, result, cart, taken);
                         });
}

void DownloadReplies::linkedAudioImported(const StoryInHand& inHand, const StoryResult& result, qint32 cart,
                                          const AudioCapture& capture)
{
    CaptureSource& source = source_;
    bool linkedImported = false;
    // Set when the linked audio is left for a later pass: the story's original stays until it is done.
    bool linkedUnfinished = false;
    if (cart > 0) {
        source.RecordAudioKey(capture.key);
        linkedImported = true;
    } else if (capture.refused) {
        // Not fetched again in this run while the server lists it as it was.
        source.NoteRefusedAudio(capture.key, inHand.linkedTakenSize);
    } else {
        linkedUnfinished = true;
    }
    const std::shared_ptr<CartStore> store = source.context().PlaySysAudio;
    if (cart <= 0 || !store || inHand.finishing) {
        storyEnds(inHand, result, linkedImported, linkedUnfinished);
        return;
    }
    // The story as it is listed holds the cart as the store answers it.
    const std::weak_ptr<bool> alive = alive_;
    store->GetCart(QString::number(cart), nullptr, [this, alive, inHand, result](const CartPtr& held) {
        if (alive.expired() || source_.IsClosed())
            return;
        bool ok = false;
        result.story->Carts_get().Add(held, 1, 0, QString(), 0, ok);
        storyEnds(inHand, result, true, false);
    });
}

void DownloadReplies::storyEnds(const StoryInHand& inHand, const StoryResult& result, bool linkedImported,
                                bool linkedUnfinished)
{
    CaptureSource& source = source_;
    const DownloadReply& reply = inHand.reply;
    const bool ftp = inHand.ftp;
    const QString& key = inHand.key;
    const qint64 takenSize = inHand.takenSize;
    const qint64 linkedTakenSize = inHand.linkedTakenSize;
    const bool finishing = inHand.finishing;
    const auto config = source.clsSourceConfig;
    const bool deleteAfterImport = config && config->TextConfiguration().DeleteAfterImport;
    switch (result.outcome) {
    case StoryOutcome::Saved: {
        const NewsStoryPtr saved = result.story;
        if (finishing) {
            source.WriteSourceLog(
                QStringLiteral("Finished the audio of ") + reply.SourceFileName +
                QStringLiteral(" for its story ") + QString::number(saved->ID_get()) +
                (linkedUnfinished ? QStringLiteral(": not yet, it is tried again") : QString()));
            break;
        }
        source.AddStoryToRecentList(saved);
        source.RecordFiledStoryKey(key);
        source.WriteSourceLog(QStringLiteral("Filed ") + reply.SourceFileName + QStringLiteral(" as story ") +
                              QString::number(saved->ID_get()) + QStringLiteral(" '") + saved->Title_get() +
                              QLatin1Char('\''));
        break;
    }
    case StoryOutcome::Refused:
        // Never a story: remembered, so that it is not downloaded again on every pass.
        source.RecordStoryKey(key);
        source.WriteSourceLog(QStringLiteral("Not filing ") + reply.SourceFileName + QStringLiteral(": ") +
                              result.reason + QStringLiteral("; it is not fetched again unless it changes"));
        if (ftp && deleteAfterImport && result.refusedByBound)
            source.WriteSourceLog(QStringLiteral("Not deleting the original ") + reply.SourceFileName +
                                  QStringLiteral(" as it was refused for a bound of this program: no story "
                                                 "holds what it holds"));
        break;
    case StoryOutcome::Failed:
        source.WriteSourceLog(QStringLiteral("Not filed ") + reply.SourceFileName + QStringLiteral(" (") +
                              result.reason + QStringLiteral("); it is fetched again on the next pass"));
        break;
    }
    removeFile(reply.DestinationFileName);
    // The linked download is of no use once its story is done with, filed or not.
    if (ftp && FileSystemServices::instance().GetFileLength(reply.LinkedDestinationFileName) >= 0)
        removeFile(reply.LinkedDestinationFileName);
    // An original is removed from the server once what was made of it is saved, or once it is known
    // never to become a story for what it is (too short, NewsML without an item); one whose save failed
    // stays for the next pass, and one refused for a bound of this program stays for good.
    if (ftp && deleteAfterImport && linkedUnfinished && !reply.SourceFileName.isEmpty()) {
        source.WriteSourceLog(QStringLiteral("Not deleting the original ") + reply.SourceFileName +
                              QStringLiteral(" yet: its audio is not in a cart; it is fetched again with "
                                             "its audio"));
    } else if (ftp && deleteAfterImport) {
        // The audio goes before the story that names it: a stop between the two leaves the story's
        // original, which a later pass finishes, never an audio file that no story names any more.
        if (linkedImported && !reply.LinkedSourceFileName.isEmpty()) {
            source.WriteSourceLog(
                QStringLiteral("Deleting the original ") + reply.LinkedSourceFileName +
                QStringLiteral(" as its cart is filled and the source deletes after import"));
            source.DeleteFTPSourceFile(reply.LinkedSourceFileName, std::max<qint64>(0, linkedTakenSize),
                                       reply.LinkedSourceFileLastWriteTime);
        }
        if ((result.outcome == StoryOutcome::Saved ||
             (result.outcome == StoryOutcome::Refused && !result.refusedByBound)) &&
            !reply.SourceFileName.isEmpty()) {
            source.WriteSourceLog(
                QStringLiteral("Deleting the original ") + reply.SourceFileName +
                (result.outcome == StoryOutcome::Saved
                     ? QStringLiteral(" as its story is filed and the source deletes after import")
                     : QStringLiteral(" as it cannot become a story and the source deletes after "
                                      "import")));
            source.DeleteFTPSourceFile(reply.SourceFileName, std::max<qint64>(0, takenSize),
                                       reply.SourceFileLastWriteTime);
        }
    }
}

void DownloadReplies::Media(const DownloadReply& reply, bool audio, bool keepOnFailure,
                            std::function<void(const MediaOutcome&)> done)
{
    CaptureSource& source = source_;
    // What was taken: the original is deleted only while the server still lists it so.
    const auto takenSize = qint64(FileSystemServices::instance().GetFileLength(reply.DestinationFileName));
    // A file of an FTP audio folder (asked for without a story) is known by the scan's key, audio fetched
    // for a story by the story and its address; its cart keeps the key: it is never imported twice.
    const bool polled = audio && reply.Reference == QLatin1String("FTPAUDIO") && reply.StoryReference == 0;
    AudioCapture capture;
    if (polled)
        capture.key = sourcescan::GetDownloadedFileKey(reply.SourceFileName, reply.SourceFileLastWriteTime);
    else if (audio && reply.StoryReference > 0)
        capture.key =
            LinkedAudioKey(reply.StoryReference, reply.SourceFileName, reply.SourceFileLastWriteTime);
    const std::weak_ptr<bool> alive = alive_;
    auto answered = [this, alive, reply, audio, keepOnFailure, polled, takenSize,
                     done = std::move(done)](qint32 result, const AudioCapture& taken) mutable {
        if (alive.expired())
            return;
        MediaOutcome outcome;
        outcome.result = result;
        outcome.refused = taken.refused;
        outcome.unreachable = taken.unreachable;
        mediaImported(reply, audio, keepOnFailure, polled, taken.key, takenSize, outcome, std::move(done));
    };
    if (audio)
        source.ProcessAudio(reply.DestinationFileName, reply.SourceFileName, true, reply.StoryReference,
                            std::move(capture), std::move(answered));
    else
        source.ProcessAttachment(
            reply.DestinationFileName, reply.SourceFileName, true, reply.StoryReference,
            [answered = std::move(answered)](qint32 result) mutable { answered(result, AudioCapture()); });
}

void DownloadReplies::mediaImported(const DownloadReply& reply, bool audio, bool keepOnFailure, bool polled,
                                    const QString& audioKey, qint64 takenSize, MediaOutcome outcome,
                                    std::function<void(const MediaOutcome&)> done)
{
    CaptureSource& source = source_;
    News4Context& ctx = source.context();
    if (source.IsClosed()) {
        if (done)
            done(outcome);
        return;
    }
    if (polled && outcome.refused) {
        // Remembered as the listing gives it: not fetched again until it changes.
        source.NoteRefusedAudio(audioKey, takenSize);
        source.WriteSourceLog(QStringLiteral("Not importing ") + reply.SourceFileName +
                              QStringLiteral(": it cannot be imported; it is not fetched again until it "
                                             "changes"));
    }
    // The row and the event line name the story the file went to, as it is stored now.
    if (outcome.result > 0 && reply.StoryReference != 0 && ctx.NewsDB) {
        const std::weak_ptr<bool> alive = alive_;
        const std::shared_ptr<CaptureSource> held = source.shared_from_this();
        ctx.NewsDB->GetStory(reply.StoryReference, nullptr,
                             [this, alive, held, reply, audio, keepOnFailure, polled, audioKey, takenSize,
                              outcome, done = std::move(done)](const NewsStoryPtr& story) mutable {
                                 if (alive.expired() || held->IsClosed())
                                     return;
                                 outcome.story = story;
                                 outcome.storyRead = true;
                                 mediaFollows(reply, audio, keepOnFailure, polled, audioKey, takenSize,
                                              outcome);
                                 if (done)
                                     done(outcome);
                             });
        return;
    }
    mediaFollows(reply, audio, keepOnFailure, polled, audioKey, takenSize, outcome);
    if (done)
        done(outcome);
}

void DownloadReplies::mediaFollows(const DownloadReply& reply, bool audio, bool keepOnFailure, bool polled,
                                   const QString& audioKey, qint64 takenSize, const MediaOutcome& outcome)
{
    CaptureSource& source = source_;
    News4Context& ctx = source.context();
    const auto config = source.clsSourceConfig;
    const bool deleteAfterImport = config && config->TextConfiguration().DeleteAfterImport;
    const qint32 result = outcome.result;
    if (result > 0) {
        QString title = FileSystemServices::instance().GetBaseName(reply.SourceFileName);
        QString category;
        if (const NewsStoryPtr story = outcome.story) {
            title = QStringLiteral("Added ") + title + QStringLiteral(" to '") + story->Title_get() +
                    QLatin1Char('\'');
            if (const auto categories = ctx.NewsDB ? ctx.NewsDB->StoryCategories_get() : nullptr) {
                if (const auto item = categories->Find(story->Category_get()))
                    category = item->Description_get();
            }
        }
        source.display().AddRecentItem(audio ? CaptureSource::nitAudio : CaptureSource::nitStory, 0,
                                       clock().now(), title, QString::number(result), category);
        if (audio) {
            if (ctx.NewsDB)
                ctx.NewsDB->LogEvent(QStringLiteral("Saved Audio  ") + title + QStringLiteral(" to Cart") +
                                     QString::number(result));
            source.RecordAudioKey(polled ? audioKey
                                         : sourcescan::GetDownloadedFileKey(reply.SourceFileName,
                                                                            reply.SourceFileLastWriteTime));
        }
    }
    if (FileSystemServices::instance().FileExists(reply.DestinationFileName) &&
        !(keepOnFailure && result <= 0 && !outcome.refused))
        removeFile(reply.DestinationFileName);
    if (reply.Reference.startsWith(QLatin1String("FTP")) && deleteAfterImport && result > 0) {
        if (!reply.SourceFileName.isEmpty())
            source.DeleteFTPSourceFile(reply.SourceFileName, std::max<qint64>(0, takenSize),
                                       reply.SourceFileLastWriteTime);
        // A linked file is not part of this download: what it was is not known here, so it stays.
        if (!reply.LinkedSourceFileName.isEmpty())
            source.WriteSourceLog(QStringLiteral("Not deleting the original ") + reply.LinkedSourceFileName +
                                  QStringLiteral(" as what was taken of it is not known"));
    }
}

} // namespace orvana::capture
