/*
 * Keeps, sends and settles a source's requests for the images and audio its stories link to.
 * BuildLinkedMediaRequest turns a link into an address under the audio path. LinkedMediaRequests
 * keeps each request in OutstandingRequests under a key of reference, story and address, and sends
 * it through the source. The helper's reply comes back through Reply, which hands the download to
 * DownloadReplies::Media; mediaSettled then answers the request, counts a failed try or gives it
 * up. A timer drives Tick through the source, which asks again or imports again whatever is due.
 * The kept entries, answered_ and settling_ together decide whether a reply is taken, and the
 * timer runs only while something is kept.
 */
#include "capture/source/LinkedMedia.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "base/common/OutsideAddress.h"
#include "base/common/Parameters.h"
#include "base/core/Clock.h"
#include "base/core/FileSystemServices.h"
#include "capture/context/News4_API.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/DownloadReplies.h"
#include "capture/source/DownloadRequest.h"
#include "capture/source/WebAddress.h"
#include "model/cSourceAudio.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsStory.h"

#include <QFile>

#include <algorithm>
#include <exception>

using namespace cvGeneral;

namespace orvana::capture {

namespace {

// The log line's text before a request for a story's linked file of `reference`.
QString requestLogPrefix(const QString& reference)
{
    // Reads the reference back: a trailing "ATTACH" means image and a leading "FTP" means FTP, so
    // "WEBAUDIO" gives "Requesting audio file via HTTP from " followed by the helper's name.
    return QStringLiteral("Requesting ") +
           (reference.endsWith(QLatin1String("ATTACH")) ? QStringLiteral("image") : QStringLiteral("audio")) +
           QStringLiteral(" file via ") +
           (reference.startsWith(QLatin1String("FTP")) ? QStringLiteral("FTP") : QStringLiteral("HTTP")) +
           QStringLiteral(" from Fetchwell ");
}

} // namespace

bool BuildLinkedMediaRequest(bool image, const QString& link, const cSourceAudio& audio,
                             LinkedMediaRequest& out, QString& why)
{
    // Cleared first, so no field of an earlier build survives; on a false return `out` may still
    // hold this link's Name, Extension and Source.
    out = {};
    out.Name = audio.ModAudioFileFilename.ProcessField(link);
    out.Extension = lastNameExtension(out.Name);
    if (image)
        out.Name.replace(QLatin1String("GetAudio.aspx"), QLatin1String("GetAttachment.aspx"));

    const QString& path = audio.AudioPath;
    const bool ftp = isFtpAddress(path);
    if (!ftp && !isWebAddress(path)) {
        why = QStringLiteral("the audio path '") + path +
              QStringLiteral("' is no ftp://, http:// or https:// address");
        return false;
    }
    const bool slash = path.endsWith(QLatin1Char('/')) || out.Name.startsWith(QLatin1Char('/'));
    out.Source = path + (slash ? QString() : QStringLiteral("/")) + out.Name;
    // The link is outside content: where it would take the fetch to another host than the audio path's,
    // that host must be one outside content may name.
    if (!ftp && AddressHost(out.Source) != AddressHost(path)) {
        const QString refusal = OutsideAddressRefusal(out.Source, IsLoopbackAddress(path));
        if (!refusal.isEmpty()) {
            why = QStringLiteral("the address '") + out.Source + QStringLiteral("' is not fetched as ") +
                  refusal;
            return false;
        }
    }
    // The transport and the kind make up the reference, for example an FTP image gives
    // "FTPATTACH". The key, the log prefix and the reply's handling all read it back.
    out.Type = ftp ? QStringLiteral("FTP") : QStringLiteral("HTTP");
    out.Reference = QString(ftp ? QStringLiteral("FTP") : QStringLiteral("WEB")) +
                    (image ? QStringLiteral("ATTACH") : QStringLiteral("AUDIO"));
    out.LogPrefix = requestLogPrefix(out.Reference);
    return true;
}

void RequestLinkedMedia(CaptureSource& source, qint32 storyId, const QStringList& audioLinks,
                        const QStringList& imageLinks, bool recordedCartLinked)
{
    // Without a configuration nothing is requested; Request checks this again for each link.
    if (!source.clsSourceConfig)
        return;
    // Images are always requested, and before any audio; audio is skipped once a recorded cart is
    // linked to the story.
    for (const QString& link : imageLinks)
        source.LinkedMedia().Request(storyId, true, link);
    if (recordedCartLinked)
        return;
    for (const QString& link : audioLinks)
        source.LinkedMedia().Request(storyId, false, link);
}

// ---- the kept requests ----

namespace {

// What a kept request carries, in this order.
enum KeptValue { kvStory, kvReference, kvAddress, kvExtension, kvDatabase, kvDownload, kvLastWrite, kvCount };

QString keptKey(const QString& reference, qint32 storyId, const QString& address)
{
    return reference.toUpper() + QLatin1Char(' ') + QString::number(storyId) + QLatin1Char(' ') + address;
}

// The answered requests remembered in one run, at most; beyond it the memory starts afresh.
constexpr qsizetype kAnsweredKept = 4096;

} // namespace

// The timer does not call Tick directly; it calls the source's LinkedMediaTick. Any exception is
// reported so that it does not leave the timer slot.
LinkedMediaRequests::LinkedMediaRequests(CaptureSource& source, DownloadReplies& replies)
    : source_(source), replies_(replies)
{
    timer_.setObjectName(QStringLiteral("tmrLinkedMedia"));
    timer_.setInterval(kTickMs);
    // The timer is the connection's context, so the connection goes when the timer does.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        try {
            source_.LinkedMediaTick();
        } catch (const std::exception& e) {
            ReportError(QStringLiteral("asking again for the files stories link to"), 0, true,
                        QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ReportError(QStringLiteral("asking again for the files stories link to"), 0, true,
                        QStringLiteral("unknown error"));
        }
    });
}

void LinkedMediaRequests::Load(const QString& fileName)
{
    // Stopped while the file is read, so no tick runs against a half-loaded set.
    timer_.stop();
    QString reason;
    if (!kept_.load(fileName, &reason))
        source_.WriteSourceLog(QStringLiteral("The requests of linked files kept in ") + fileName +
                               QStringLiteral(" could not be read (") + reason +
                               QStringLiteral("); the file is left as it is"));
    // Entries with fewer than kvCount values are dropped, because ask and Tick read the values by
    // position.
    for (const QString& key : kept_.keys()) {
        if (kept_.find(key)->values.size() < kvCount) {
            source_.WriteSourceLog(
                QStringLiteral("Passing over a request of a linked file that cannot be read: ") + key);
            kept_.remove(key);
        }
    }
    // The timer is started only when something waits.
    if (kept_.size() > 0) {
        source_.WriteSourceLog(
            QString::number(kept_.size()) +
            QStringLiteral(" request(s) of files linked from stories wait from the last run; "
                           "they are asked for again"));
        timer_.start();
    }
}

void LinkedMediaRequests::Request(qint32 storyId, bool image, const QString& link)
{
    const auto config = source_.clsSourceConfig;
    if (!config)
        return;
    LinkedMediaRequest built;
    QString why;
    if (!BuildLinkedMediaRequest(image, link, config->AudioConfiguration(), built, why)) {
        source_.WriteSourceLog(QStringLiteral("Not requesting the linked file ") + link +
                               QStringLiteral(" as ") + why);
        return;
    }
    const QString key = keptKey(built.Reference, storyId, built.Source);
    // The cap applies only to a new key. The oldest request is given up, and so marked answered,
    // before this one is kept; asking again for a kept key replaces it without giving anything up.
    if (kept_.size() >= kMaxKept && !kept_.find(key))
        giveUp(kept_.oldestKey(), QStringLiteral("more than %1 requests of linked files wait").arg(kMaxKept));
    OutstandingRequests::Entry entry;
    // The values go in KeptValue order. The download and last-write time start empty, and the News
    // Database is the one open now, which later holds the request back while another database is
    // open.
    entry.values = QStringList{QString::number(storyId), built.Reference, built.Source, built.Extension,
                               openDatabase(),           QString(),       QString()};
    // Cleared so that a reply to this new request is taken, even when the same key was answered
    // earlier in this run.
    answered_.remove(key);
    keep(key, entry);
    ask(key);
}

void LinkedMediaRequests::ask(const QString& key)
{
    const OutstandingRequests::Entry* kept = kept_.find(key);
    const auto config = source_.clsSourceConfig;
    if (!kept || !config)
        return;
    // The values are copied, since keep and failed below replace the kept entry.
    const QStringList v = kept->values;
    const QString& reference = v.at(kvReference);
    const bool ftp = reference.startsWith(QLatin1String("FTP"));
    // The download's name takes the extension of the name as linked.
    const QString destination = source_.DownloadDestination(QStringLiteral("x.") + v.at(kvExtension));
    const QDateTime now = clock().now();
    bool sent = false;
    if (destination.isEmpty()) {
        source_.WriteSourceLog(QStringLiteral("No download file could be made for ") + v.at(kvAddress));
    } else {
        DownloadRequest r(reference, ftp ? QStringLiteral("FTP") : QStringLiteral("HTTP"));
        r.add(QStringLiteral("StoryReference"), v.at(kvStory))
            .add(QStringLiteral("SourceFileName"), v.at(kvAddress))
            .add(QStringLiteral("DestinationFileName"), destination);
        if (ftp) {
            // The login is the audio side's as it is now: no password is kept with the request.
            const cSourceAudio& audio = config->AudioConfiguration();
            r.add(QStringLiteral("Username"), audio.FTPUsername)
                .add(QStringLiteral("Password"), audio.FTPPassword)
                .add(QStringLiteral("PassiveMode"),
                     audio.FTPPassiveMode ? QStringLiteral("1") : QStringLiteral("0"));
        }
        // Asked before it goes: the reply may come while the helper takes the request.
        kept_.asked(key, now);
        sent = source_.SendRequest(r, requestLogPrefix(reference), dbmNormal,
                                   CaptureSource::LoggedPassword::NoPair);
    }
    if (sent)
        return;
    // Not delivered (no helper, no download file): asked again after a pause, without counting a try.
    if (const OutstandingRequests::Entry* still = kept_.find(key)) {
        OutstandingRequests::Entry entry = *still;
        entry.asked = {};
        entry.due = now.addMSecs(kNotSentPauseMs);
        keep(key, entry);
    }
}

bool LinkedMediaRequests::Reply(const DownloadReply& reply)
{
    const QString key = keptKey(reply.Reference, reply.StoryReference, reply.SourceFileName);
    const auto remove = [](const QString& path) {
        if (!path.isEmpty() && QFile::exists(path))
            QFile::remove(path);
    };
    // A reply whose request is being answered by an earlier one (its import is under way) is a second one.
    if (answered_.contains(key) || settling_.contains(key)) {
        source_.WriteSourceLog(QStringLiteral("Not taking ") + describe(key) +
                               QStringLiteral(" again: its request was answered"));
        remove(reply.DestinationFileName);
        return true;
    }
    const OutstandingRequests::Entry* kept = kept_.find(key);
    // A key that is not kept returns false, which leaves the reply to the caller.
    if (!kept)
        return false;
    // A download kept from an earlier reply gives way to this one.
    const QString earlier = kept->values.value(kvDownload);
    // An earlier download is deleted only when it is the source's own download file and not the
    // file this reply names.
    if (earlier != reply.DestinationFileName && source_.IsDownloadFile(earlier))
        remove(earlier);
    // An empty or missing file counts as a failed download, and the helper's error text is added:
    // for example "the download failed (timeout)".
    if (FileSystemServices::instance().GetFileLength(reply.DestinationFileName) <= 0) {
        remove(reply.DestinationFileName);
        const QString error = reply.Error;
        failed(key, QStringLiteral("the download failed") +
                        (error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
        return true;
    }
    settle(key, reply);
    return true;
}

void LinkedMediaRequests::settle(const QString& key, const DownloadReply& reply)
{
    // The kind comes from the reference's suffix; anything not ending in "AUDIO" is handled as an
    // image.
    const bool audio = reply.Reference.endsWith(QLatin1String("AUDIO"));
    // Marked before the import starts, so a second reply and Tick both leave the request alone
    // until the callback runs.
    settling_.insert(key);
    const std::weak_ptr<bool> alive = alive_;
    replies_.Media(reply, audio, true, [this, alive, key, reply, audio](const MediaOutcome& outcome) {
        // `alive_` goes when this object is destroyed, so a late callback ends here without
        // touching freed members.
        if (alive.expired())
            return;
        settling_.remove(key);
        mediaSettled(key, reply, audio, outcome);
    });
}

void LinkedMediaRequests::mediaSettled(const QString& key, const DownloadReply& reply, bool audio,
                                       const MediaOutcome& outcome)
{
    // A closed source changes nothing: the entry stays on disk and the next run takes it up again.
    if (source_.IsClosed())
        return; // kept: the next run asks again
    // A positive result is a success. For audio it is also the cart number, which the story must
    // hold before the request counts as answered.
    if (outcome.result > 0) {
        // The cart is the story's only once the story holds it: a story that could not be read or saved
        // just then (its server went) gets it at the next try, which finds the cart by its key.
        if (audio && !storyHoldsCart(outcome, outcome.result)) {
            failed(key, QStringLiteral("its cart %1 could not be linked to its story").arg(outcome.result));
            return;
        }
        answered(key);
        return;
    }
    // A refused file is given up at once, without using up the remaining tries.
    if (outcome.refused) {
        giveUp(key, QStringLiteral("it cannot be imported"));
        return;
    }
    // The download stays for the next try.
    if (const OutstandingRequests::Entry* kept = kept_.find(key)) {
        // The download and its last-write time are kept, so the next try imports this file instead
        // of fetching it again.
        OutstandingRequests::Entry entry = *kept;
        entry.values[kvDownload] = reply.DestinationFileName;
        entry.values[kvLastWrite] = reply.SourceFileLastWriteTime;
        keep(key, entry);
    }
    failed(key, !audio                ? QStringLiteral("it could not be attached to its story")
                : outcome.unreachable ? QStringLiteral("the cart store could not be reached")
                                      : QStringLiteral("no cart was filled"));
}

void LinkedMediaRequests::failed(const QString& key, const QString& why)
{
    const OutstandingRequests::Entry* kept = kept_.find(key);
    if (!kept)
        return;
    OutstandingRequests::Entry entry = *kept;
    entry.asked = {};
    ++entry.tries;
    // With kMaxTries at 10, the tenth failure gives the request up.
    if (entry.tries >= kMaxTries) {
        giveUp(key, why + QStringLiteral(", %1 tries").arg(entry.tries));
        return;
    }
    // The pause doubles from 15 s: after try 1 it is 15 s, after try 2 30 s, and after try 8 1920
    // s; after try 9 it would be 3840 s, so it is capped at 3600 s. The inner cap of 20 bounds the
    // shift.
    const qint64 pause = std::min(kLongestPauseMs, kFirstPauseMs << std::min(entry.tries - 1, 20));
    entry.due = clock().now().addMSecs(pause);
    keep(key, entry);
    const bool downloaded = !entry.values.value(kvDownload).isEmpty();
    source_.WriteSourceLog(QStringLiteral("Not yet settled: ") + describe(key) + QStringLiteral(", as ") +
                           why +
                           (downloaded ? QStringLiteral("; its download is kept and taken again")
                                       : QStringLiteral("; it is asked for again")) +
                           QStringLiteral(" in %1 seconds (try %2 of %3)")
                               .arg(pause / 1000)
                               .arg(entry.tries + 1)
                               .arg(kMaxTries));
}

void LinkedMediaRequests::giveUp(const QString& key, const QString& why)
{
    const OutstandingRequests::Entry* kept = kept_.find(key);
    if (!kept)
        return;
    const QString download = kept->values.value(kvDownload);
    // Only the source's own download file is deleted, never some other path the entry might hold.
    if (source_.IsDownloadFile(download) && QFile::exists(download))
        QFile::remove(download);
    source_.WriteSourceLog(QStringLiteral("Giving up ") + describe(key) + QStringLiteral(": ") + why);
    // Marked as answered, so a reply that comes later is deleted unread.
    answered(key);
}

void LinkedMediaRequests::answered(const QString& key)
{
    // When the set is full it is cleared whole. A duplicate reply that arrives after that finds no
    // kept entry, and Reply returns false for it.
    if (answered_.size() >= kAnsweredKept)
        answered_.clear();
    answered_.insert(key);
    QString reason;
    if (!kept_.remove(key, &reason))
        source_.WriteSourceLog(QStringLiteral("The requests of linked files could not be written to ") +
                               kept_.fileName() + QStringLiteral(" (") + reason + QLatin1Char(')'));
    // The timer stops once nothing is kept; keep starts it again.
    if (kept_.size() == 0)
        timer_.stop();
}

void LinkedMediaRequests::keep(const QString& key, const OutstandingRequests::Entry& entry)
{
    QString reason;
    // If the write fails, the entry is still held in memory for this run; it just will not survive
    // a restart.
    if (!kept_.put(key, entry, &reason))
        source_.WriteSourceLog(QStringLiteral("The requests of linked files could not be written to ") +
                               kept_.fileName() + QStringLiteral(" (") + reason +
                               QStringLiteral("); this run keeps them in memory"));
    // Every keep makes sure the timer runs, so the entry's due time is acted on.
    if (!timer_.isActive())
        timer_.start();
}

QString LinkedMediaRequests::describe(const QString& key) const
{
    const OutstandingRequests::Entry* kept = kept_.find(key);
    const QStringList v = kept ? kept->values : key.split(QLatin1Char(' '));
    if (v.size() < 3)
        return key;
    const QString& reference = kept ? v.at(kvReference) : v.at(0);
    const QString& story = kept ? v.at(kvStory) : v.at(1);
    const QString address = kept ? v.at(kvAddress) : key.section(QLatin1Char(' '), 2);
    return (reference.endsWith(QLatin1String("ATTACH")) ? QStringLiteral("the linked image ")
                                                        : QStringLiteral("the linked audio ")) +
           address + QStringLiteral(" of story ") + story;
}

bool LinkedMediaRequests::storyHoldsCart(const MediaOutcome& outcome, qint32 cart) const
{
    const std::shared_ptr<NewsDatabase> db = source_.context().NewsDB;
    // With no database, or no story read, there is nothing to link to, so the cart counts as held.
    if (!db || !outcome.storyRead)
        return true; // no story to link to
    if (const NewsStoryPtr story = outcome.story)
        return story->Carts_get().Holds(QString::number(cart));
    // A story the database does not have (removed meanwhile) takes no cart; one it could not read may.
    return db->CheckConnection();
}

QString LinkedMediaRequests::openDatabase() const
{
    const std::shared_ptr<NewsDatabase> db = source_.context().NewsDB;
    const auto info = db ? db->DatabaseInfo_get() : nullptr;
    // Empty when no database is open; an empty name never holds a request back in Tick.
    return info ? info->DatabaseName_get() : QString();
}

bool LinkedMediaRequests::Due() const
{
    if (kept_.size() == 0)
        return false;
    const QDateTime now = clock().now();
    // A lost reply also makes the timer's tick worth running, since Tick counts it as a try.
    return !kept_.dueKeys(now).isEmpty() || !kept_.lostKeys(now).isEmpty();
}

void LinkedMediaRequests::Tick()
{
    const QDateTime now = clock().now();
    // Lost replies are counted first. failed clears their `asked` time, moves their due time on,
    // and may give them up before the pass below.
    for (const QString& key : kept_.lostKeys(now))
        failed(key, QStringLiteral("its reply did not come within %1 minutes")
                        .arg(OutstandingRequests::kReplyBoundMs / 60000));
    const QString database = openDatabase();
    for (const QString& key : kept_.dueKeys(now)) {
        const OutstandingRequests::Entry* kept = kept_.find(key);
        // Entries that are settling, malformed, or already given up in this pass are skipped.
        if (!kept || kept->values.size() < kvCount || settling_.contains(key))
            continue;
        // A story number belongs to its News Database: the request waits while another one is open.
        if (!kept->values.at(kvDatabase).isEmpty() && kept->values.at(kvDatabase) != database)
            continue;
        const QStringList v = kept->values;
        const QString tries = QStringLiteral(" (try %1 of %2)").arg(kept->tries + 1).arg(kMaxTries);
        const QString download = v.at(kvDownload);
        // A kept download is taken again only when it is the source's own file and is not empty;
        // otherwise the file is fetched again.
        if (source_.IsDownloadFile(download) && FileSystemServices::instance().GetFileLength(download) > 0) {
            source_.WriteSourceLog(QStringLiteral("Taking the kept download of ") + describe(key) +
                                   QStringLiteral(" again") + tries);
            DownloadReply reply;
            reply.Reference = v.at(kvReference);
            // The story number goes back into the reply as an integer, so Reply and settle rebuild
            // the same key.
            reply.StoryReference = v.at(kvStory).toInt();
            reply.SourceFileName = v.at(kvAddress);
            reply.DestinationFileName = download;
            reply.SourceFileLastWriteTime = v.at(kvLastWrite);
            settle(key, reply);
        } else {
            source_.WriteSourceLog(QStringLiteral("Asking again for ") + describe(key) + tries);
            ask(key);
        }
        // Settling or asking can reach the source, so the pass ends as soon as the source stops
        // running.
        if (!source_.StillRunning())
            return;
    }
}

} // namespace orvana::capture
