#include "capture/feeds/FeedIntake.h"

#include "base/common/AddressLogin.h"
#include "base/common/DebugLog.h"
#include "base/common/FileHelpers.h"
#include "base/common/HelperPrograms.h"
#include "base/common/OutsideAddress.h"
#include "base/core/AtomicFile.h"
#include "base/core/Clock.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"
#include "capture/context/News4_API.h"
#include "capture/feeds/IntakeRules.h"
#include "model/IniValues.h"
#include "model/cSettings.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/playout/PlayoutProfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

using namespace cvGeneral;

namespace orvana::feeds {

namespace {

void logLine(const QString& text, LogIndent indent = cvNone, qint32 level = dbmNormal)
{
    WriteDebugLog(text, level, indent);
}

bool debugging()
{
    return GeneralServices::instance().DebugLevel_get() != 0;
}

bool intakeDisabled()
{
    return TwitterRssDisabled(GeneralServices::instance().CommandLine_get());
}

// The address a feed is shown and logged under: "http://" in front unless it names its scheme, and no
// login written inside it.
QString feedDisplayName(const QString& source)
{
    const QString address = cvGeneral::SplitAddressLogin(source, true).address;
    return address.contains(QStringLiteral("://")) ? address : QStringLiteral("http://") + address;
}

QString notFoundMessage(const QString& what, const QString& path)
{
    return what + QStringLiteral(" could not be found in:\n\n'") + path + QLatin1Char('\'');
}

// Runs work as an error boundary; False (after a log line) when it failed.
template <typename F> bool guarded(const QString& context, F&& work)
{
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error in ") + context + QStringLiteral(" - ") +
                QString::fromLocal8Bit(e.what()));
    } catch (...) {
        logLine(QStringLiteral("Error in ") + context);
    }
    return false;
}

} // namespace

FeedIntake::FeedIntake(News4Context& context, IntakeHost& host, QObject* parent)
    : QObject(parent), ctx_(context), host_(host),
      twitterCapture_(QString::fromLatin1(kTwitterCaptureTitle), [this] { return LaunchTwitterCapture(); }),
      fetchwell_(QString::fromLatin1(kFetchwellTitle), [this] { return LaunchFetchwell(); })
{
    waitingTweets_ = newWaitingTweets();
    fileSoon_.setSingleShot(true);
    connect(&fileSoon_, &QTimer::timeout, this, [this] {
        guarded(QStringLiteral("filing the waiting tweets"), [this] { fileWaitingTweets(); });
    });
    retryWaiting_.setSingleShot(true);
    retryWaiting_.setInterval(kRetryWaitingMs);
    connect(&retryWaiting_, &QTimer::timeout, this, [this] {
        guarded(QStringLiteral("filing the waiting tweets"), [this] { fileWaitingTweets(); });
    });
    stepTimer_.setSingleShot(true);
    connect(&stepTimer_, &QTimer::timeout, this, [this] {
        auto step = nextStep_;
        nextStep_ = nullptr;
        if (step && !guarded(QStringLiteral("the Twitter and RSS check"), [&] { (this->*step)(); }))
            abandonCheck();
    });
}

FeedIntake::~FeedIntake()
{
    // RSS fetchers still running end with the program.
    for (const QPointer<QProcess>& process : std::as_const(fetchers_))
        if (process) {
            process->disconnect(this);
            process->kill();
            process->waitForFinished(5000);
        }
}

void FeedIntake::setHelperStartTimeoutMs(int ms)
{
    twitterCapture_.startTimeoutMs = ms;
    fetchwell_.startTimeoutMs = ms;
}

qint32 FeedIntake::CopyDataReceived(const COPYDATASTRUCT* data)
{
    return feeds::CopyDataReceived(data, *this);
}

// ---------------------------------------------------------------------------------------------------
// Filing

QString FeedIntake::downloadedFile(const QString& path, const QString& what) const
{
    const QFileInfo info(path);
    if (!ctx_.IsDownloadFile(path) || !info.isFile()) {
        logLine(what + QStringLiteral(" '") + path +
                QStringLiteral("' is not a file of the News data's download folder - not attached"));
        return {};
    }
    return info.absoluteFilePath();
}

QString FeedIntake::imageDestination(const QString& address) const
{
    const QString temp = ctx_.DownloadFolder();
    if (temp.isEmpty())
        return {};
    return ComputerTempFileName(temp, AddressFileExtension(address));
}

namespace {

QByteArray tweetData(const TweetItem& tweet)
{
    const QJsonObject object{{QStringLiteral("ScreenName"), tweet.ScreenName},
                             {QStringLiteral("TweetID"), tweet.TweetID},
                             {QStringLiteral("DatePosted"), tweet.DatePosted},
                             {QStringLiteral("HasImage"), tweet.HasImage},
                             {QStringLiteral("ImageFilename"), tweet.ImageFilename},
                             {QStringLiteral("TweetText"), tweet.TweetText}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool readTweet(const QByteArray& data, TweetItem& tweet)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    tweet.ScreenName = object.value(QStringLiteral("ScreenName")).toString();
    tweet.TweetID = object.value(QStringLiteral("TweetID")).toString();
    tweet.DatePosted = object.value(QStringLiteral("DatePosted")).toString();
    tweet.HasImage = object.value(QStringLiteral("HasImage")).toBool();
    tweet.ImageFilename = object.value(QStringLiteral("ImageFilename")).toString();
    tweet.TweetText = object.value(QStringLiteral("TweetText")).toString();
    return true;
}

// Moves a file to `to`, which must not exist: renamed on one file system, else copied whole (synced)
// and then removed. False when it could not be moved: the file then stays where it was.
bool moveFile(const QString& from, const QString& to)
{
    if (QFileInfo::exists(to))
        return false;
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // QFile::rename's copy across file systems does not see a write that a full disk refused.
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError || !orvana::writeFileAtomically(to, bytes))
        return false;
    if (!QFile::remove(from)) {
        QFile::remove(to);
        return false;
    }
    return true;
}

// The key a tweet is filed with: its id, which is the same when the Twitter capture program sends it
// again; a tweet without one gets a key of its own.
QString tweetKey(const TweetItem& tweet)
{
    const QString id = tweet.TweetID.trimmed();
    return QStringLiteral("tweet:") +
           (id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : id.left(100));
}

// The key an RSS item is filed with: a digest of its feed, date, link, title and body, the same when
// the fetcher sends the item again.
QString rssItemKey(const QString& feed, const RSSItem& item)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {feed, item.CreateDate, item.Hyperlink, item.Title, item.Body}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\n", 1));
    }
    return QStringLiteral("rss:") + QString::fromLatin1(hash.result().toHex().left(40));
}

} // namespace

QString FeedIntake::WaitingTweetsFile() const
{
    QString folder = ctx_.CaptureProfileFolder;
    if (folder.isEmpty() && ctx_.clsSettings && !ctx_.clsSettings->INIFile.isEmpty())
        folder = QFileInfo(ctx_.clsSettings->INIFile).absolutePath();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/WaitingTweets.DWS");
}

QString FeedIntake::waitingPicturesFolder() const
{
    const QString file = WaitingTweetsFile();
    return file.isEmpty() ? QString() : FileSystemServices::instance().RemoveExtension(file);
}

model::WaitingStories& FeedIntake::waitingTweets()
{
    return waitingTweets_->OpenedAt(WaitingTweetsFile());
}

std::unique_ptr<model::WaitingStories> FeedIntake::newWaitingTweets() const
{
    auto waiting = std::make_unique<model::WaitingStories>(QStringLiteral("tweet"), QStringLiteral("tweets"),
                                                           [](const QString& text) { logLine(text); });
    waiting->setRetryInterval(kRetryWaitingMs);
    return waiting;
}

void FeedIntake::forgetUnkeptTweets()
{
    if (filingTweets_)
        return;
    const QList<model::WaitingStories::Item>& items = waitingTweets().Items();
    const qsizetype unkept =
        std::count_if(items.cbegin(), items.cend(), [](const auto& item) { return !item.kept; });
    if (unkept == 0)
        return;
    logLine(QString::number(unkept) +
            QStringLiteral(" tweet(s) not on disk let go: the Twitter capture program keeps them"));
    waitingTweets_.reset(); // one list on the file at a time
    waitingTweets_ = newWaitingTweets();
}

int FeedIntake::WaitingTweets()
{
    return int(waitingTweets().Count());
}

QString FeedIntake::keepPicture(const QString& picture) const
{
    const QString folder = waitingPicturesFolder();
    if (picture.isEmpty() || folder.isEmpty())
        return picture;
    // A link at the folder's name is not followed: what it leads to is not the program's.
    const bool linked = QFileInfo(folder).isSymLink();
    if (linked || !QDir().mkpath(folder)) {
        logLine(QStringLiteral("Tweet image '") + picture +
                QStringLiteral("' stays in the download folder while its tweet waits: the folder '") +
                folder +
                (linked ? QStringLiteral("' is a symbolic link") : QStringLiteral("' cannot be made")));
        return picture;
    }
    // The download folder is emptied of this computer's files when a News Database opens: the picture
    // of a tweet that waits across a restart must not be there.
    const QString kept = folder + QLatin1Char('/') + QFileInfo(picture).fileName();
    if (!moveFile(picture, kept)) {
        logLine(QStringLiteral("Tweet image '") + picture +
                QStringLiteral("' stays in the download folder while its tweet waits"));
        return picture;
    }
    return kept;
}

bool FeedIntake::SaveTweet(TweetItem& tweet)
{
    // Without a News Database nothing takes the tweet: its sender keeps it.
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (!db)
        return false;
    logLine(QStringLiteral("Start SaveTweet"), cvIndent);
    const QString key = tweetKey(tweet);
    // A tweet that waits in memory only was answered as not taken and comes again: it is written anew.
    if (const auto* waiting = waitingTweets().Find(key); waiting && !waiting->kept)
        forgetUnkeptTweets();
    // Kept before the Twitter capture program learns that it was taken: a stop, a kill or an outage
    // loses nothing from here on.
    TweetItem kept = tweet;
    QString given; // the picture where the Twitter capture program put it
    if (tweet.HasImage) {
        given = downloadedFile(tweet.ImageFilename, QStringLiteral("Tweet image"));
        TweetItem earlier;
        const auto* waiting = waitingTweets().Find(key);
        if (waiting && waiting->kept) {
            // Sent again while it waits in the file, which files it with its own picture: a second
            // copy is not needed.
            if (!given.isEmpty() && readTweet(waiting->data, earlier) &&
                QFileInfo(earlier.ImageFilename).isFile() &&
                QFileInfo(earlier.ImageFilename) != QFileInfo(given))
                QFile::remove(given);
            given.clear();
        } else {
            kept.ImageFilename = keepPicture(given);
        }
    }
    waitingTweets().Add(key, tweetData(kept), true, true);
    const auto* waiting = waitingTweets().Find(key);
    const bool taken = !waiting || waiting->kept; // kept in the file
    if (!taken) {
        logLine(QStringLiteral("Tweet ") + tweet.TweetID +
                QStringLiteral(" not taken: it could not be kept on disk - the Twitter capture program "
                               "keeps it and sends it again"));
        if (!given.isEmpty() && kept.ImageFilename != given && !moveFile(kept.ImageFilename, given))
            logLine(QStringLiteral("Tweet image '") + kept.ImageFilename +
                    QStringLiteral("' could not be put back to '") + given + QLatin1Char('\''));
        forgetUnkeptTweets();
    } else {
        // On disk now; handed to the filing.
        guarded(QStringLiteral("filing the waiting tweets"), [this] {
            fileWaitingTweets();
            // Tweets in filing are settled as their outcomes come back and the next ones follow them.
            if (tweetsInFiling_ == 0 && !filingTweets_ && !tweetsAwaitRows_ && !waitingTweets().IsEmpty())
                logLine(QStringLiteral("Tweet kept to be filed once the News Database can take it - ") +
                        QString::number(waitingTweets().Count()) + QStringLiteral(" wait"));
        });
    }
    logLine(QStringLiteral("Finish SaveTweet"), cvOutdent);
    return taken;
}

void FeedIntake::NewsDatabaseReachable()
{
    waitingTweets_->TryNow();
    guarded(QStringLiteral("filing the waiting tweets"), [this] { fileWaitingTweets(); });
}

bool FeedIntake::mayFileTweets()
{
    // Whether the database can take them now is for the filing to find: one that cannot be reached answers
    // at once, and the tweets wait for the next try.
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    return db && db->IsOpen() && !host_.IntakeStopping();
}

void FeedIntake::fileSoon()
{
    if (!fileSoon_.isActive())
        fileSoon_.start(0);
}

// ---------------------------------------------------------------------------------------------------
// The subscription rows

FeedIntake::FeedRows& FeedIntake::feedRows(qint32 feedType)
{
    return feedType == ftTwitter ? twitterRows_ : rssRows_;
}

bool FeedIntake::rowsCurrent(const FeedRows& rows) const
{
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    const std::shared_ptr<DatabaseInfo> open = db ? db->DatabaseInfo_get() : nullptr;
    return rows.read && open && rows.database.lock() == open;
}

void FeedIntake::readFeedRows(qint32 feedType, std::function<void()> then)
{
    FeedRows& rows = feedRows(feedType);
    if (rows.draining) {
        // Asked anew once what the last read let through has run.
        QTimer::singleShot(0, this, [this, feedType, then = std::move(then)]() mutable {
            readFeedRows(feedType, std::move(then));
        });
        return;
    }
    rows.waiting.push_back(std::move(then));
    if (rows.asking)
        return; // what waits runs once the read under way is back
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    rows.asking = true;
    if (!db) {
        QTimer::singleShot(0, this, [this, feedType] { rowsRead(feedType, {}, false, {}, 0, nullptr); });
        return;
    }
    // Both are asked together: the owner answers them in that order.
    struct Read
    {
        std::vector<FeedSubscriptionPtr> subscriptions;
        bool ok = false;
        QString error;
    };
    auto read = std::make_shared<Read>();
    read->error = QStringLiteral("No News Database is open");
    db->GetFeedSubscriptions(
        feedType, this,
        [read](const std::vector<FeedSubscriptionPtr>& subscriptions, bool ok, const QString& error) {
            read->subscriptions = subscriptions;
            read->ok = ok;
            read->error = error;
        });
    const auto reference = [this, feedType, read,
                            database = std::weak_ptr<DatabaseInfo>(db->DatabaseInfo_get())](qint32 number) {
        rowsRead(feedType, read->subscriptions, read->ok, read->error, number, database.lock());
    };
    if (feedType == ftTwitter)
        db->TwitterSourceReference(this, reference);
    else
        db->RSSSourceReference(this, reference);
}

void FeedIntake::rowsRead(qint32 feedType, const std::vector<FeedSubscriptionPtr>& subscriptions, bool ok,
                          const QString& error, qint32 reference,
                          const std::shared_ptr<DatabaseInfo>& database)
{
    FeedRows& rows = feedRows(feedType);
    rows.asking = false;
    rows.listed = subscriptions;
    rows.listedOk = ok;
    rows.listError = error;
    rows.referenceRead = reference;
    if (ok && reference != 0 && database) {
        rows.read = true;
        rows.database = database;
        rows.reference = reference;
        // As the library matches a name: the subscription of the lowest Reference among those of its key.
        rows.byKey.clear();
        for (const FeedSubscriptionPtr& s : subscriptions) {
            const QString key = NewsDatabase::FeedSourceKey(feedType, s->Source_get());
            const auto found = rows.byKey.constFind(key);
            if (found == rows.byKey.constEnd() || found->reference > s->Reference_get())
                rows.byKey.insert(key, {s->Reference_get(), s->Category_get(), s->Priority_get()});
        }
    }
    // In the order it waited; work that comes meanwhile queues behind it.
    rows.draining = true;
    while (!rows.waiting.empty()) {
        std::function<void()> work = std::move(rows.waiting.front());
        rows.waiting.pop_front();
        guarded(QStringLiteral("the Twitter and RSS intake"), work);
    }
    rows.draining = false;
}

void FeedIntake::withFeedRows(qint32 feedType, std::function<void()> work)
{
    FeedRows& rows = feedRows(feedType);
    if (rows.asking || rows.draining) {
        rows.waiting.push_back(std::move(work)); // behind what waits already, in the order it came
        return;
    }
    if (rowsCurrent(rows)) {
        work();
        return;
    }
    readFeedRows(feedType, std::move(work));
}

FeedIntake::FeedRows::Row FeedIntake::subscriptionOf(qint32 feedType, const QString& name)
{
    const FeedRows& rows = feedRows(feedType);
    return rows.byKey.value(NewsDatabase::FeedSourceKey(feedType, name));
}

void FeedIntake::tidyKeys(NewsDatabase& db, qint32 reference, int days, QDate& tidied)
{
    // The keys are needed only while an item may come again.
    const QDate today = orvana::clock().now().date();
    if (reference == 0 || tidied == today)
        return;
    tidied = today;
    db.ForgetCapturedKeys(reference, orvana::clock().now().addDays(-days), this, [&tidied](bool ok) {
        if (!ok)
            tidied = QDate();
    });
}

// ---------------------------------------------------------------------------------------------------
// Tweets

void FeedIntake::fileStory(NewsDatabase& db, const NewsStoryPtr& story, qint32 reference, const QString& key,
                           std::function<void(const newsdb::FilingResult&)> settle)
{
    // The key goes in the story's own commit: an item sent again, or one whose filing was cut short, is
    // recognised by it and never stored twice.
    db.FileCapturedStory(story, reference, key, -1,
                         [this, alive = std::weak_ptr<bool>(alive_),
                          settle = std::move(settle)](const newsdb::FilingResult& result) {
                             if (alive.expired() || host_.IntakeStopping())
                                 return;
                             guarded(QStringLiteral("the filing of a feed story"), [&] { settle(result); });
                         });
}

void FeedIntake::fileWaitingTweets()
{
    if (tweetsInFiling_ > 0 || filingTweets_)
        return;
    forgetUnkeptTweets();
    applyTweetOutcomes();
    model::WaitingStories& waiting = waitingTweets();
    if (waiting.IsEmpty())
        return;
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (db && waiting.RetryDueInMs() == 0 && waiting.Count() > waiting.WaitingToBeGivenUp() &&
        mayFileTweets()) {
        // The category and priority of each come from the subscriptions as last read.
        if (!tweetsAwaitRows_) {
            tweetsAwaitRows_ = true;
            withFeedRows(ftTwitter, [this] {
                tweetsAwaitRows_ = false;
                handWaitingTweets();
            });
        }
        return;
    }
    if (!waiting.IsEmpty() && !host_.IntakeStopping())
        retryWaiting_.start();
}

void FeedIntake::handWaitingTweets()
{
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (tweetsInFiling_ > 0 || filingTweets_ || !db || !mayFileTweets())
        return;
    if (rowsCurrent(twitterRows_)) {
        tidyKeys(*db, twitterRows_.reference, 7, tweetKeysTidied_);
        handTweets(*db, twitterRows_.reference);
        if (tweetsInFiling_ > 0)
            return;
    } else {
        logLine(QStringLiteral("Error saving Tweet Story"));
    }
    if (!waitingTweets().IsEmpty() && !host_.IntakeStopping())
        retryWaiting_.start();
}

void FeedIntake::handTweets(NewsDatabase& db, qint32 reference)
{
    const QList<model::WaitingStories::Item> batch = waitingTweets().NextBatch(
        kTweetBatch, [this](const QString& key) { return tweetOutcomes_.contains(key); });
    if (batch.isEmpty())
        return;
    tweetsInFiling_ = batch.size();
    handingTweets_ = true;
    const auto handed = qScopeGuard([this] { handingTweets_ = false; });
    for (const model::WaitingStories::Item& item : std::as_const(batch)) {
        const QString key = item.key;
        TweetItem tweet;
        if (!readTweet(item.data, tweet)) {
            logLine(QStringLiteral("The waiting tweet ") + key + QStringLiteral(" cannot be read - dropped"));
            TweetFiling unreadable;
            unreadable.result.outcome = newsdb::FilingOutcome::Refused;
            tweetFiled(key, unreadable);
            continue;
        }
        const FeedRows::Row subscription = subscriptionOf(ftTwitter, tweet.ScreenName);
        NewsStoryPtr story = db.NewStory();
        story->Category_let(static_cast<qint16>(subscription.category));
        if (story->Category_get() == 0)
            story->Category_let(kDefaultTweetCategory);
        const QString text = tweet.TweetText;
        const QString account = QString::fromLatin1(kTwitterSite) + QStringLiteral("/@") + tweet.ScreenName;
        story->Title_let(text);
        story->Body_let(QStringLiteral("<p>") + text + QStringLiteral(" </p><p>") + account +
                        QStringLiteral(" </p><p>Posted : ") + tweet.DatePosted + QStringLiteral("</p>"));
        story->WebBody_let(story->Body_get());
        logLine(QStringLiteral("Copying source reference"));
        story->StoryType_let(0);
        QDateTime posted = ReadIntakeDate(tweet.DatePosted);
        if (!posted.isValid()) {
            logLine(QStringLiteral("Tweet date '") + tweet.DatePosted +
                    QStringLiteral("' unreadable - filed as now"));
            posted = orvana::clock().now();
        }
        story->Created_let(posted);
        story->SourceReference_let(reference);
        story->Priority_let(static_cast<qint16>(subscription.priority));
        story->Author_let(account);
        story->Hyperlink_let(story->Author_get());
        story->FromFeed_let(true);

        logLine(QStringLiteral("Saving Tweet Story : ") + text);
        fileStory(db, story, reference, key, [this, key, story](const newsdb::FilingResult& result) {
            tweetFiled(key, {result, story});
        });
    }
    if (tweetsInFiling_ == 0) {
        // Every outcome is known already (tweets that cannot be read): settled on a turn of their own.
        QTimer::singleShot(0, this, [this] {
            if (tweetsInFiling_ == 0)
                guarded(QStringLiteral("filing the waiting tweets"), [this] { fileWaitingTweets(); });
        });
    }
}

void FeedIntake::tweetFiled(const QString& key, const TweetFiling& filing)
{
    tweetOutcomes_.insert(key, filing);
    if (--tweetsInFiling_ == 0 && !handingTweets_)
        fileWaitingTweets();
}

bool FeedIntake::TweetFiling::needsFollow() const
{
    return result.outcome == newsdb::FilingOutcome::OnRecord ||
           (result.outcome == newsdb::FilingOutcome::Filed && story);
}

void FeedIntake::startTweetFollows()
{
    // In the order the tweets wait, up to the first whose outcome is not back or is one to be tried again:
    // a subscription's last id moves in that order.
    const QList<model::WaitingStories::Item> items = waitingTweets().Items();
    for (const model::WaitingStories::Item& item : items) {
        if (!item.givingUp.isEmpty())
            continue;
        const auto found = tweetOutcomes_.find(item.key);
        if (found == tweetOutcomes_.end() || found->result.outcome == newsdb::FilingOutcome::NotFiled)
            return;
        if (!found->needsFollow() || found->following)
            continue;
        found->following = true;
        if (found->result.outcome == newsdb::FilingOutcome::OnRecord)
            attachLeftPicture(item.key, found->result.storyNumber);
        else
            followFiledTweet(item.key, item.data, found->story);
    }
}

void FeedIntake::tweetFollowed(const QString& key, bool again)
{
    const auto found = tweetOutcomes_.find(key);
    if (found == tweetOutcomes_.end())
        return;
    if (again)
        tweetOutcomes_.erase(found); // handed again: its filing finds it on record
    else
        found->followed = true;
    fileSoon();
}

void FeedIntake::applyTweetOutcomes()
{
    startTweetFollows();
    model::WaitingStories::Filing filing;
    // What follows a filed tweet waits while nothing can be filed (the program closes).
    filing.mayGoOn = [this] { return mayFileTweets(); };
    // The filing queue looked the key up in the story's commit: a tweet filed before under it (a stop or
    // a kill came between its story's commit and the attachment of its picture) is on record, and the
    // picture that waited for it has been seen to.
    filing.alreadyFiled = [this](const QString& key) -> std::optional<bool> {
        const auto found = tweetOutcomes_.constFind(key);
        return found != tweetOutcomes_.constEnd() && found->result.outcome == newsdb::FilingOutcome::OnRecord;
    };
    // A tweet goes once its outcome is back and what follows it has run.
    filing.ready = [this](const model::WaitingStories::Item& item) {
        const auto found = tweetOutcomes_.constFind(item.key);
        return found != tweetOutcomes_.constEnd() && (!found->needsFollow() || found->followed);
    };
    filing.file = [this](const model::WaitingStories::Item& item) {
        return settleTweet(tweetOutcomes_.value(item.key));
    };
    {
        filingTweets_ = true;
        const auto settled = qScopeGuard([this] { filingTweets_ = false; });
        waitingTweets().FileInOrder(filing);
    }
    // Only the outcome of a tweet on record is kept, while its item still waits (behind one that stopped
    // the settling, or for what follows it); any other is handed over again.
    for (auto it = tweetOutcomes_.begin(); it != tweetOutcomes_.end();) {
        if ((it->result.outcome == newsdb::FilingOutcome::Filed || it->following) &&
            waitingTweets().Find(it.key()))
            ++it;
        else
            it = tweetOutcomes_.erase(it);
    }
}

model::WaitingStories::Outcome FeedIntake::settleTweet(const TweetFiling& filing)
{
    using Outcome = model::WaitingStories::Outcome;
    const newsdb::FilingResult& result = filing.result;
    if (!filing.story)
        return Outcome::Refused; // it cannot be read: it can never be a story
    if (result.outcome == newsdb::FilingOutcome::OnRecord)
        return Outcome::Filed;
    if (result.outcome != newsdb::FilingOutcome::Filed || !ctx_.NewsDB) {
        logLine(QStringLiteral("Error saving Tweet Story"));
        // Only a tweet whose values the database refused (its own save's) counts toward giving it up; any
        // other failure (busy, locked, a timeout, the connection, the server's disk) can clear: it waits
        // its turn.
        return result.fault == newsdb::SqlFault::Refused ? Outcome::Failed : Outcome::Wait;
    }
    return Outcome::Filed; // what follows it has run
}

void FeedIntake::followFiledTweet(const QString& key, const QByteArray& data, const NewsStoryPtr& filed)
{
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (!db) {
        tweetFollowed(key, true);
        return;
    }
    TweetItem tweet;
    readTweet(data, tweet);
    db->LogEvent(QStringLiteral("Saved Tweet to Story ") + filed->Title_get());
    db->GetStory(filed->ID_get(), this, [this, key, tweet, filed](const NewsStoryPtr& stored) {
        // Once the program closes the tweet waits: the next start finds its story by its key.
        if (host_.IntakeStopping() || !ctx_.NewsDB)
            return;
        NewsStoryPtr story = stored;
        if (!story) {
            logLine(QStringLiteral("Story ") + QString::number(filed->ID_get()) +
                    QStringLiteral(" could not be read back - going on with the story as saved"));
            story = filed;
        }
        host_.AddToTwitterRSSLog(tweet.ScreenName + QStringLiteral(": ") + tweet.TweetText);
        followTweetPicture(key, tweet, story);
    });
}

void FeedIntake::followTweetPicture(const QString& key, const TweetItem& tweet, const NewsStoryPtr& story)
{
    NewsDatabase& db = *ctx_.NewsDB;
    // Whether the picture's attachment was refused for a reason that can clear (the database could not be
    // reached): the tweet is then handed again, found on record, and its picture attached then.
    auto again = std::make_shared<bool>(false);
    if (tweet.HasImage) {
        logLine(QStringLiteral("Adding attachment"));
        // Only the picture kept for it: a file of the waiting pictures, or of the download folder.
        const QFileInfo picture(tweet.ImageFilename);
        const bool ours = !tweet.ImageFilename.isEmpty() && picture.isFile() && !picture.isSymLink() &&
                          picture.absolutePath() == waitingPicturesFolder();
        const QString image = ours || tweet.ImageFilename.isEmpty()
                                  ? tweet.ImageFilename
                                  : downloadedFile(tweet.ImageFilename, QStringLiteral("Tweet image"));
        if (!image.isEmpty()) {
            auto attached = std::make_shared<bool>(false);
            db.AttachFile(
                story->ID_get(), image, {}, this, [attached, again](bool ok, newsdb::SqlFault fault) {
                    *attached = ok;
                    *again = !ok && (fault == newsdb::SqlFault::Passes || fault == newsdb::SqlFault::Lost);
                });
            db.SaveStory(story, this, [this, story, image, attached](bool saved, newsdb::SqlFault) {
                const std::shared_ptr<NewsDatabase> open = ctx_.NewsDB;
                if (!saved || !open) {
                    logLine(QStringLiteral("Error saving Tweet Story with attachment"));
                    return;
                }
                open->LogEvent(QStringLiteral("Added Tweeted Image to Story ") + story->Title_get());
                // An image that could not be attached stays for a look at it.
                if (*attached) {
                    logLine(QStringLiteral("Deleting source attachment"));
                    QFile::remove(image);
                }
            });
        }
    }
    logLine(QStringLiteral("Updating last Tweet ID"));
    db.UpdateFeedLastItem(tweet.ScreenName, tweet.TweetID, orvana::clock().now(), ftTwitter, this,
                          [this, key, again](bool) {
                              if (!host_.IntakeStopping())
                                  tweetFollowed(key, *again);
                          });
}

void FeedIntake::attachLeftPicture(const QString& key, qint32 storyNumber)
{
    const auto* waiting = waitingTweets().Find(key);
    TweetItem tweet;
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    const QFileInfo picture(waiting && readTweet(waiting->data, tweet) && tweet.HasImage ? tweet.ImageFilename
                                                                                         : QString());
    if (!db || picture.filePath().isEmpty() || !picture.isFile() || picture.isSymLink() ||
        picture.absolutePath() != waitingPicturesFolder()) {
        tweetFollowed(key, false);
        return;
    }
    const QString path = picture.absoluteFilePath();
    auto story = std::make_shared<NewsStoryPtr>();
    db->GetStory(storyNumber, this, [story](const NewsStoryPtr& read) { *story = read; });
    db->AttachmentCount(storyNumber, this, [this, key, storyNumber, story, path](qint32 count) {
        if (host_.IntakeStopping() || !ctx_.NewsDB)
            return;
        // A tweet carries one picture: a story with an attachment has it already (the stop came before
        // the picture was removed).
        const qint32 attachments = *story ? count : -1;
        if (attachments < 0) {
            logLine(QStringLiteral("Tweet image '") + path + QStringLiteral("' of story ") +
                    QString::number(storyNumber) + QStringLiteral(" could not be attached - it stays"));
            tweetFollowed(key, false);
            return;
        }
        if (attachments > 0) {
            leftPictureAttached(key, path, nullptr);
            return;
        }
        logLine(QStringLiteral("Attaching the tweet image left from before the stop to story ") +
                QString::number(storyNumber));
        ctx_.NewsDB->AttachFile(
            storyNumber, path, {}, this, [this, key, story, path](bool attached, newsdb::SqlFault) {
                if (host_.IntakeStopping())
                    return;
                if (!attached || !ctx_.NewsDB) {
                    leftPictureAttached(key, path, nullptr, false);
                    return;
                }
                ctx_.NewsDB->SaveStory(*story, this, [this, key, story, path](bool saved, newsdb::SqlFault) {
                    if (!host_.IntakeStopping())
                        leftPictureAttached(key, path, *story, saved);
                });
            });
    });
}

void FeedIntake::leftPictureAttached(const QString& key, const QString& path, const NewsStoryPtr& story,
                                     bool saved)
{
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (!saved || !db) {
        logLine(QStringLiteral("Error saving Tweet Story with attachment"));
        tweetFollowed(key, false);
        return;
    }
    if (story)
        db->LogEvent(QStringLiteral("Added Tweeted Image to Story ") + story->Title_get());
    logLine(QStringLiteral("Deleting source attachment"));
    QFile::remove(path);
    tweetFollowed(key, false);
}

// ---------------------------------------------------------------------------------------------------
// RSS items

bool FeedIntake::isNewerRSSItem(const QString& key, const QDateTime& created)
{
    for (qsizetype i = 1; i < RecentRSSFeeds.size(); ++i) {
        RecentRSSFeed& feed = RecentRSSFeeds[i];
        if (NewsDatabase::FeedSourceKey(ftRSS, feed.Source) != key)
            continue;
        const QDateTime last = ReadIntakeDate(feed.LastRetrieval);
        if (created.isValid() &&
            (feed.LastRetrieval.trimmed().isEmpty() || !last.isValid() || created > last)) {
            feed.LastRetrieval = FormatIntakeDate(created);
            return true;
        }
    }
    return false;
}

void FeedIntake::rssItemDone(const QString& feed, quint64 delivery, const RSSItem& item,
                             const QDateTime& dated)
{
    if (const auto found = deliveries_.find(feed); found != deliveries_.end() && found->id == delivery) {
        if (dated.isValid() && (!found->newest.isValid() || dated > found->newest))
            found->newest = dated;
        return;
    }
    // An item outside a delivery of this intake's fetchers is a delivery of its own, whole once filed.
    if (isNewerRSSItem(feed, dated))
        if (const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB)
            db->UpdateFeedLastItem(item.URL, QString(), dated, ftRSS, this, {});
}

void FeedIntake::rssItemHeld(const QString& feed, quint64 delivery)
{
    if (const auto found = deliveries_.find(feed); found != deliveries_.end() && found->id == delivery)
        found->held = true;
}

void FeedIntake::fetcherEnded(const QString& feed, bool whole)
{
    const auto found = deliveries_.find(feed);
    if (found == deliveries_.end())
        return;
    found->ended = true;
    found->whole = whole;
    if (found->inFiling == 0)
        endDelivery(feed);
}

void FeedIntake::endDelivery(const QString& feed)
{
    const RSSDelivery delivery = deliveries_.take(feed);
    const QString name = feedDisplayName(delivery.source);
    const QString stays = delivery.since.isEmpty() ? QStringLiteral("unset") : delivery.since;
    if (!delivery.whole || host_.IntakeStopping()) {
        logLine(QStringLiteral("The RSS feed ") + name +
                QStringLiteral(" was not delivered whole - its last retrieval stays ") + stays);
        return;
    }
    if (delivery.held) {
        logLine(QStringLiteral("An item of the RSS feed ") + name +
                QStringLiteral(" could not be filed - its last retrieval stays ") + stays +
                QStringLiteral(" and its items are asked for again at the next check"));
        return;
    }
    const QDateTime since = ReadIntakeDate(delivery.since);
    if (!delivery.newest.isValid() || (since.isValid() && delivery.newest <= since))
        return;
    const auto notStored = [name] {
        logLine(QStringLiteral("The last retrieval of the RSS feed ") + name +
                QStringLiteral(" could not be stored - its items are asked for again at the next check"));
    };
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (!db) {
        notStored();
        return;
    }
    // The next check's read of the subscriptions comes after this write: the owner works in order.
    const QDateTime newest = delivery.newest;
    db->UpdateFeedLastItem(delivery.source, QString(), newest, ftRSS, this,
                           [this, feed, newest, notStored](bool ok) {
                               if (!ok) {
                                   notStored();
                                   return;
                               }
                               for (qsizetype i = 1; i < RecentRSSFeeds.size(); ++i)
                                   if (NewsDatabase::FeedSourceKey(ftRSS, RecentRSSFeeds[i].Source) == feed)
                                       RecentRSSFeeds[i].LastRetrieval = FormatIntakeDate(newest);
                           });
}

void FeedIntake::SaveRSSFeed(RSSItem& item)
{
    const QString feed = NewsDatabase::FeedSourceKey(ftRSS, item.URL);
    const auto current = deliveries_.constFind(feed);
    const quint64 delivery = current != deliveries_.constEnd() ? current->id : 0;
    if (!ctx_.NewsDB) {
        // Not filed: the feed's delivery does not move its last retrieval past it.
        rssItemHeld(feed, delivery);
        return;
    }
    // The delivery ends once this item's outcome is back too, also when it waits for the subscriptions.
    if (delivery != 0)
        ++deliveries_[feed].inFiling;
    // The category and priority of each come from the subscriptions as the check read them.
    withFeedRows(ftRSS, [this, item, feed, delivery]() mutable { fileRSSItem(item, feed, delivery); });
}

void FeedIntake::fileRSSItem(RSSItem& item, const QString& feed, quint64 delivery)
{
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (!db) {
        rssItemHeld(feed, delivery);
        rssItemBack(feed, delivery);
        return;
    }
    logLine(QStringLiteral("Start SaveRSSFeed"), cvIndent);
    const auto decode = [](QString text) {
        return text.replace(QStringLiteral("{0x22}"), QStringLiteral("\""));
    };
    const FeedRows::Row subscription = subscriptionOf(ftRSS, item.URL);
    NewsStoryPtr story = db->NewStory();
    const QDateTime dated = ReadIntakeDate(item.CreateDate); // invalid: the item does not move the feed
    QDateTime created = dated;
    if (!created.isValid()) {
        logLine(QStringLiteral("RSS item date '") + item.CreateDate +
                QStringLiteral("' unreadable - filed as now"));
        created = orvana::clock().now();
    }
    story->Created_let(created);
    story->Title_let(decode(item.Title));
    item.Author = decode(item.Author);
    story->Category_let(static_cast<qint16>(subscription.category));
    if (story->Category_get() == 0)
        story->Category_let(kDefaultRSSCategory);
    story->Body_let(decode(item.Body));
    story->WebBody_let(story->Body_get());
    story->StoryType_let(0);
    story->Priority_let(static_cast<qint16>(subscription.priority));
    story->Author_let(item.Author);
    story->Hyperlink_let(item.Hyperlink);
    story->FromFeed_let(true);

    // The item's key goes in its story's commit: an item sent again (its feed's delivery was cut short
    // before the last retrieval moved) is recognised by it and not filed twice.
    const qint32 reference = rowsCurrent(rssRows_) ? rssRows_.reference : 0;
    const QString key = rssItemKey(feed, item);
    if (reference == 0) {
        logLine(QStringLiteral("Error saving Story from RSS feed - the News Database cannot tell whether it "
                               "was filed before; it is asked for again at the next check"));
        rssItemHeld(feed, delivery);
        rssItemBack(feed, delivery);
        logLine(QStringLiteral("Finish SaveRSSFeed"), cvOutdent);
        return;
    }
    tidyKeys(*db, reference, kRSSKeyDays, rssKeysTidied_);
    logLine(QStringLiteral("Saving Story from RSS feed: ") + story->Title_get());
    fileStory(*db, story, reference, key,
              [this, feed, delivery, item, dated, story](const newsdb::FilingResult& result) {
                  rssItemFiled(feed, delivery, item, dated, story, result);
              });
    logLine(QStringLiteral("Finish SaveRSSFeed"), cvOutdent);
}

void FeedIntake::rssItemFiled(const QString& feed, quint64 delivery, const RSSItem& item,
                              const QDateTime& dated, const NewsStoryPtr& story,
                              const newsdb::FilingResult& result)
{
    guarded(QStringLiteral("SaveRSSFeed"),
            [&] { settleRSSItem(feed, delivery, item, dated, story, result); });
    // Whatever followed, the item's delivery learns that its outcome is back.
    rssItemBack(feed, delivery);
}

void FeedIntake::rssItemBack(const QString& feed, quint64 delivery)
{
    const auto found = deliveries_.find(feed);
    if (delivery != 0 && found != deliveries_.end() && found->id == delivery && --found->inFiling == 0 &&
        found->ended)
        endDelivery(feed);
}

void FeedIntake::settleRSSItem(const QString& feed, quint64 delivery, const RSSItem& item,
                               const QDateTime& dated, const NewsStoryPtr& story,
                               const newsdb::FilingResult& result)
{
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    switch (result.outcome) {
    case newsdb::FilingOutcome::OnRecord:
        logLine(QStringLiteral("RSS item '") + story->Title_get() +
                QStringLiteral("' was filed before as story ") + QString::number(result.storyNumber) +
                QStringLiteral(" - not filed again"));
        rssItemDone(feed, delivery, item, dated);
        return;
    case newsdb::FilingOutcome::Refused:
    case newsdb::FilingOutcome::NotFiled:
        logLine(QStringLiteral("Error saving Story from RSS feed"));
        // Only an item whose values the database refused (its own save's) is passed over; any other
        // failure can clear, and the item is asked for again.
        if (result.fault != newsdb::SqlFault::Refused)
            rssItemHeld(feed, delivery);
        return;
    case newsdb::FilingOutcome::Filed:
        break;
    }
    // Kept until it is written: no line is lost to a lock or a server that is away.
    if (db)
        db->LogEvent(QStringLiteral("Saved RSS Item to Story ") + story->Title_get());
    rssItemDone(feed, delivery, item, dated);

    const HWND window = host_.IntakeWindow();
    for (const QString& address : item.Images.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        QString type;
        if (address.startsWith(QLatin1String("ftp:"), Qt::CaseInsensitive))
            type = QStringLiteral("FTP");
        else if (address.startsWith(QLatin1String("http:"), Qt::CaseInsensitive))
            type = QStringLiteral("HTTP");
        if (type.isEmpty()) {
            logLine(QStringLiteral("Unsupported protocol for file ") + address);
            continue;
        }
        // A picture address in an item is outside content: never a link-local host, and this computer
        // only for a feed that comes from it.
        if (const QString refusal =
                cvGeneral::OutsideAddressRefusal(address, cvGeneral::IsLoopbackAddress(item.URL));
            !refusal.isEmpty()) {
            logLine(QStringLiteral("Not requesting the RSS image ") + address + QStringLiteral(" as ") +
                    refusal);
            continue;
        }
        const QString destination = imageDestination(address);
        if (destination.isEmpty()) {
            logLine(QStringLiteral("No download file could be made for ") + address);
            continue;
        }
        const QString request = ImageRequest(type, story->ID_get(), address, destination);
        logLine(QStringLiteral("Requesting RSS image file via WEB from Fetchwell ") + request);
        logLine(QStringLiteral("Looking for Corvane Fetchwell"));
        if (!fetchwell_.send(request, window))
            break; // the download helper cannot be started: the item's other images are not asked for
    }
    host_.AddToTwitterRSSLog(item.URL + QStringLiteral(" : ") + story->Title_get());
}

void FeedIntake::AttachRSSImages(const QString& reply)
{
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (!db || reply.isEmpty())
        return;
    const qint32 number = model::leadingInteger(MessageValue(reply, QStringLiteral("StoryReference")));
    // The story is read first; what follows runs in the reply.
    db->GetStory(number, this, [this, reply, number](const NewsStoryPtr& story) {
        const std::shared_ptr<NewsDatabase> open = ctx_.NewsDB;
        if (!open)
            return;
        logLine(QStringLiteral("Start AttachRSSImages"), cvIndent);
        if (!story) {
            logLine(QStringLiteral("Story with reference ") + QString::number(number) +
                    QStringLiteral(" not found."));
        } else {
            const QString source = MessageValue(reply, QStringLiteral("SourceFileName"));
            const QString destination = MessageValue(reply, QStringLiteral("DestinationFileName"));
            if (destination.isEmpty()) {
                logLine(QStringLiteral("Image ") + source + QStringLiteral(" did not arrive: ") +
                        MessageValue(reply, QStringLiteral("Error")));
            } else {
                const QString file = downloadedFile(destination, QStringLiteral("Image"));
                if (!file.isEmpty()) {
                    logLine(QStringLiteral("Attaching image ") + file + QStringLiteral(" from ") + source);
                    open->AttachFile(story->ID_get(), file, {}, this, {});
                }
            }
        }
        logLine(QStringLiteral("Finish AttachRSSImages"), cvOutdent);
    });
}

void FeedIntake::SendTwitterCaptureFailureEmail(const QString& body)
{
    host_.SendTwitterCaptureFailureEmail(body);
}

// ---------------------------------------------------------------------------------------------------
// Polling

void FeedIntake::schedule(void (FeedIntake::*step)())
{
    nextStep_ = step;
    stepTimer_.start(stepIntervalMs);
}

bool FeedIntake::stopIfClosing()
{
    if (!host_.IntakeStopping())
        return false;
    dropPendingSteps();
    rerun_ = false;
    phase_ = Phase::Idle;
    logLine(QStringLiteral("Twitter and RSS check stopped - the program closes"));
    emit checkFinished();
    return true;
}

void FeedIntake::CheckTwitter()
{
    if (!guarded(QStringLiteral("CheckTwitter"), [this] { startCheck(); }))
        abandonCheck();
}

void FeedIntake::startCheck()
{
    if (phase_ != Phase::Idle) {
        rerun_ = true;
        logLine(QStringLiteral("CheckTwitter - a check is running; another follows it"));
        return;
    }
    if (host_.IntakeStopping())
        return;
    logLine(QStringLiteral("Start CheckTwitter"), cvIndent);
    ++checkNumber_;
    phase_ = Phase::Twitter;
    twitterStatusShown_ = false;
    problemStatus_.clear();
    twitterQueue_.clear();
    host_.SetPollingTimer(false);
    logLine(QStringLiteral("Querying database for Twitter feeds"));
    if (!ctx_.NewsDB) {
        logLine(QStringLiteral("Error Checking Twitter - no News Database"));
        twitterStep();
        return;
    }
    // The check goes on once the subscriptions are read; they also serve the tweets filed meanwhile.
    readFeedRows(ftTwitter, [this, check = checkNumber_] {
        if (phase_ != Phase::Twitter || check != checkNumber_)
            return;
        const FeedRows& rows = twitterRows_;
        if (!rows.listedOk) {
            logLine(QStringLiteral("Error Checking Twitter - ") + rows.listError);
        } else {
            for (const FeedSubscriptionPtr& s : rows.listed)
                twitterQueue_.enqueue({s->Source_get(), s->LastStatusID_get()});
        }
        if (!guarded(QStringLiteral("the Twitter and RSS check"), [this] { twitterStep(); }))
            abandonCheck();
    });
}

void FeedIntake::twitterStep()
{
    if (stopIfClosing())
        return;
    if (twitterQueue_.isEmpty()) {
        finishTwitter();
        return;
    }
    const TwitterEntry entry = twitterQueue_.dequeue();
    showStatus(QStringLiteral("Checking Twitter for tweets from ") + ScreenNameWithAt(entry.source) +
               QStringLiteral("..."));
    twitterStatusShown_ = true;
    logLine(QStringLiteral("Querying Twitter for ") + ScreenNameWithAt(entry.source));
    RequestTwitterFeedAdd(entry.source, entry.lastStatusId);
    schedule(&FeedIntake::twitterStep);
}

void FeedIntake::finishTwitter()
{
    if (twitterStatusShown_)
        showStatus(problemStatus_);
    logLine(QStringLiteral("Finish CheckTwitter"), cvOutdent);
    startRSS();
}

void FeedIntake::startRSS()
{
    phase_ = Phase::RSS;
    rssStatusShown_ = false;
    rssQueue_.clear();
    logLine(QStringLiteral("Start CheckRSSFeeds"), cvIndent);
    RecentRSSFeeds = QVector<RecentRSSFeed>(1);
    if (!ctx_.NewsDB) {
        logLine(QStringLiteral("Error checking RSS Feed - no News Database"));
        rssStep();
        return;
    }
    // The check goes on once the feeds are read; their category and priority serve the items delivered.
    readFeedRows(ftRSS, [this, check = checkNumber_] {
        if (phase_ != Phase::RSS || check != checkNumber_)
            return;
        const FeedRows& rows = rssRows_;
        if (!rows.listedOk) {
            logLine(QStringLiteral("Error checking RSS Feed - ") + rows.listError);
        } else {
            for (const FeedSubscriptionPtr& s : rows.listed) {
                const QDateTime last = s->LastRetrieval_get();
                const RecentRSSFeed feed{s->Source_get(),
                                         last.isValid() ? FormatIntakeDate(last) : QString()};
                RecentRSSFeeds.append(feed);
                rssQueue_.enqueue(feed);
            }
        }
        if (!guarded(QStringLiteral("the Twitter and RSS check"), [this] { rssStep(); }))
            abandonCheck();
    });
}

void FeedIntake::rssStep()
{
    if (stopIfClosing())
        return;
    if (rssQueue_.isEmpty()) {
        finishRSS();
        return;
    }
    // A blank address is shown, logged and paused for like any other; PollRSSFeed starts nothing for it.
    const RecentRSSFeed feed = rssQueue_.dequeue();
    showStatus(QStringLiteral("Checking RSS feed ") + feedDisplayName(feed.Source) + QStringLiteral("..."));
    rssStatusShown_ = true;
    logLine(QStringLiteral("Querying ") + feedDisplayName(feed.Source));
    PollRSSFeed(feed.Source, feed.LastRetrieval);
    schedule(&FeedIntake::rssStep);
}

void FeedIntake::finishRSS()
{
    if (rssStatusShown_)
        showStatus(problemStatus_);
    logLine(QStringLiteral("Finish CheckRSSFeeds"), cvOutdent);
    endCheck();
}

void FeedIntake::endCheck()
{
    phase_ = Phase::Idle;
    if (host_.IntakeStopping()) {
        rerun_ = false;
        emit checkFinished();
        return;
    }
    host_.SetPollingTimer(!intakeDisabled());
    emit checkFinished();
    if (rerun_) {
        rerun_ = false;
        QTimer::singleShot(0, this,
                           [this] { guarded(QStringLiteral("CheckTwitter"), [this] { CheckTwitter(); }); });
    }
}

void FeedIntake::showStatus(const QString& text)
{
    host_.SetIntakeStatus(text);
}

void FeedIntake::showProblem(const QString& text)
{
    // Kept in the status bar after the check, until the next check.
    problemStatus_ = text;
    host_.SetIntakeStatus(text);
}

void FeedIntake::dropPendingSteps()
{
    stepTimer_.stop();
    nextStep_ = nullptr;
    twitterQueue_.clear();
    rssQueue_.clear();
}

void FeedIntake::abandonCheck()
{
    dropPendingSteps();
    if (phase_ == Phase::Twitter)
        logLine(QStringLiteral("Finish CheckTwitter"), cvOutdent);
    else if (phase_ == Phase::RSS)
        logLine(QStringLiteral("Finish CheckRSSFeeds"), cvOutdent);
    if (phase_ != Phase::Idle)
        endCheck();
}

void FeedIntake::reportMissing(const QString& message, const QString& logText, LogIndent indent)
{
    showProblem(QString(message).replace(QStringLiteral("\n\n"), QStringLiteral(" ")));
    logLine(logText, indent);
}

void FeedIntake::PollRSSFeed(const QString& source, const QString& lastRetrieval)
{
    if (source.trimmed().isEmpty())
        return;
    logLine(QStringLiteral("Start PollRSSFeed"), cvIndent);
    const qint32 delayMs = RegistryServices::instance().ReadRegistryLong(
        HKEY_LOCAL_MACHINE, News4_Common_API::CaptureKey(), QStringLiteral("CaptureRSSDelayMs"), 0);
    const QString path = RssFetcherPath();
    if (!FileSystemServices::instance().FileExists(path)) {
        reportMissing(notFoundMessage(QStringLiteral("The RSS Capture Application"), path),
                      QStringLiteral("RSS Capture application was not found at ") + path, cvOutdent);
        return;
    }
    const QString key = NewsDatabase::FeedSourceKey(ftRSS, source);
    if (const QPointer<QProcess> running = fetchers_.value(key); running) {
        logLine(QStringLiteral("RSS Capture process for ") + feedDisplayName(source) +
                QStringLiteral(" is still running from the last check - not started again"));
        logLine(QStringLiteral("Finish PollRSSFeed"), cvOutdent);
        return;
    }
    if (deliveries_.contains(key)) {
        // Its items would be asked for from the same last retrieval again.
        logLine(
            QStringLiteral("The items of the RSS feed ") + feedDisplayName(source) +
            QStringLiteral(" from the last check are still being filed - the fetcher is not started again"));
        logLine(QStringLiteral("Finish PollRSSFeed"), cvOutdent);
        return;
    }
    qint32 width = 0;
    qint32 height = 0;
    if (ctx_.NewsDB) {
        width = ctx_.NewsDB->Settings_get()->MaxImageWidth_get();
        height = ctx_.NewsDB->Settings_get()->MaxImageHeight_get();
    }
    const QStringList arguments =
        RssFetcherArguments(debugging(), host_.IntakeWindow(), width, height, source, lastRetrieval, delayMs);
    logLine(QStringLiteral("Launching RSS Capture process for ") + feedDisplayName(source) +
            QStringLiteral(" since ") + lastRetrieval);
    // A login written inside the feed's address reaches the fetcher on its standard input.
    const QByteArray login = FetcherLoginInput(source);
    auto* process = new QProcess(this);
    process->setProgram(path);
    process->setArguments(arguments);
    cvGeneral::PrepareHelperProcess(*process); // it ends with this program
    if (login.isEmpty())
        process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    fetchers_.insert(key, process);
    // The feed's last retrieval moves once the fetcher has delivered every item and each came back filed.
    RSSDelivery delivery;
    delivery.id = ++lastDelivery_;
    delivery.source = source;
    delivery.since = lastRetrieval;
    deliveries_.insert(key, delivery);
    const auto forget = [this, key, process] {
        if (fetchers_.value(key) == process)
            fetchers_.remove(key);
        process->deleteLater();
    };
    connect(process, &QProcess::finished, this,
            [this, key, process, forget](int exitCode, QProcess::ExitStatus status) {
                if (fetchers_.value(key) == process) {
                    // Its items were each handed over (or wait for the subscriptions) as they came: the
                    // delivery ends once their outcomes are back.
                    const bool whole = status == QProcess::NormalExit && exitCode == 0;
                    guarded(QStringLiteral("the end of an RSS delivery"),
                            [this, key, whole] { fetcherEnded(key, whole); });
                }
                forget();
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, key, process, path, forget](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                if (fetchers_.value(key) == process)
                    deliveries_.remove(key); // nothing was delivered
                logLine(QStringLiteral("RSS Capture application could not be started from ") + path +
                        QStringLiteral(" - ") + process->errorString());
                showProblem(QStringLiteral("The RSS Capture Application could not be started from '") + path +
                            QLatin1Char('\''));
                forget();
            });
    process->start();
    if (!login.isEmpty()) {
        process->write(login);
        process->closeWriteChannel();
    }
    logLine(QStringLiteral("Finish PollRSSFeed"), cvOutdent);
}

void FeedIntake::RequestTwitterFeedAdd(const QString& screenName, const QString& lastId)
{
    QString failureAddress;
    if (ctx_.clsSettings && ctx_.clsSettings->EmailNotificationsEnabled)
        failureAddress = ctx_.clsSettings->EmailNotifyTo;
    const HWND window = host_.IntakeWindow();
    // The pictures go where this program takes them from: the download folder of the profile it runs.
    twitterCapture_.send(AddFeedCommand(window, screenName, lastId, failureAddress, ctx_.DownloadFolder()),
                         window);
}

void FeedIntake::RequestTwitterFeedRemove(const QString& screenName, const QString& lastId)
{
    const HWND window = host_.IntakeWindow();
    twitterCapture_.send(RemoveFeedCommand(window, screenName, lastId), window);
}

void FeedIntake::ClearTwitterFeeds()
{
    // A Twitter capture program that does not run holds no subscriptions: it is not started for this.
    const HWND window = host_.IntakeWindow();
    if (!twitterCapture_.sendIfRunning(ClearAllCommand(window), window))
        logLine(QStringLiteral("ClearTwitterFeeds - the Twitter capture program is not running"));
}

HWND FeedIntake::FindTwitterCaptureWindow() const
{
    return FindWindow(QString::fromLatin1(kTwitterCaptureTitle));
}

bool FeedIntake::LaunchTwitterCapture()
{
    logLine(QStringLiteral("Start LaunchTwitterCapture"), cvIndent);
    const QString path = TwitterCaptureLaunchPath();
    if (!FileSystemServices::instance().FileExists(path)) {
        reportMissing(notFoundMessage(QStringLiteral("The Corvane Twitter Capture Application"), path),
                      QStringLiteral("Twitter Capture application was not found at ") + path, cvOutdent);
        return false;
    }
    logLine(QStringLiteral("Launching Twitter process"));
    QStringList arguments;
    if (debugging())
        arguments << QStringLiteral("/DEBUG");
    const bool started = cvGeneral::StartHelperProgram(path, arguments);
    if (!started) {
        showProblem(QStringLiteral("The Corvane Twitter Capture Application could not be started from '") +
                    path + QLatin1Char('\''));
        logLine(QStringLiteral("Twitter Capture application could not be started from ") + path);
    }
    logLine(QStringLiteral("Finish LaunchTwitterCapture"), cvOutdent);
    return started;
}

void FeedIntake::PollTwitter(const QString& screenName, const QString& sinceTweetId)
{
    logLine(QStringLiteral("Start PollTwitter"), cvIndent);
    const QString path = TwitterCapturePollPath();
    if (!FileSystemServices::instance().FileExists(path)) {
        reportMissing(notFoundMessage(QStringLiteral("The Twitter Capture Application"), path),
                      QStringLiteral("Twitter Capture application was not found at ") + path, cvOutdent);
        return;
    }
    if (!cvGeneral::StartHelperProgram(
            path, PollTwitterArguments(debugging(), screenName, host_.IntakeWindow(), sinceTweetId)))
        logLine(QStringLiteral("Twitter Capture application could not be started from ") + path);
    logLine(QStringLiteral("Finish PollTwitter"), cvOutdent);
}

bool FeedIntake::LaunchFetchwell()
{
    const QString path = FetchwellPath();
    if (FileSystemServices::instance().GetFileLength(path) <= 0) {
        reportMissing(notFoundMessage(QStringLiteral("The Corvane Fetchwell"), path),
                      QStringLiteral("Corvane Fetchwell was not found at ") + path, cvNone);
        return false;
    }
    QStringList arguments;
    if (debugging())
        arguments << QStringLiteral("/debug");
    if (!cvGeneral::StartHelperProgram(path, arguments)) {
        showProblem(QStringLiteral("There was a problem starting the Corvane Fetchwell from: ") + path);
        logLine(QStringLiteral("There was a problem starting the Corvane Fetchwell from: ") + path);
        return false;
    }
    logLine(QStringLiteral("Loaded Corvane Fetchwell OK"));
    return true;
}

} // namespace orvana::feeds
