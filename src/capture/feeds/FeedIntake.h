#pragma once

#include "base/common/DebugLog.h"
#include "capture/feeds/HelperMessenger.h"
#include "capture/feeds/IntakeMessages.h"
#include "model/WaitingStories.h"
#include "net/windowmessages/WindowMessages.h"
#include "services/newsdb/DatabaseOwner.h"
#include "services/newsdb/FeedSubscription.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>
#include <QVector>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct News4Context;
class QProcess;

namespace orvana {
class DatabaseInfo;
class NewsDatabase;
class NewsStory;
using NewsStoryPtr = std::shared_ptr<NewsStory>;
} // namespace orvana

// When an RSS feed was last retrieved: the feed's address as stored and the time of its newest item
// filed, as text ("yyyy-MM-ddTHH:mm:ss"; empty when none is stored).
struct RecentRSSFeed
{
    QString Source;
    QString LastRetrieval;
};

namespace orvana::feeds {

// What the intake needs of the window it serves (the main window).
class IntakeHost
{
public:
    virtual ~IntakeHost() = default;
    // The handle of the window that the helper programs answer.
    virtual HWND IntakeWindow() const = 0;
    // Adds a line to the recent-intake list.
    virtual void AddToTwitterRSSLog(const QString& text) = 0;
    // Shows a text in the status bar; an empty text clears it.
    virtual void SetIntakeStatus(const QString& text) = 0;
    // E-mails a failure notice of the Twitter capture program (at its own limited rate).
    virtual void SendTwitterCaptureFailureEmail(const QString& body) = 0;
    // Switches the one-minute polling timer.
    virtual void SetPollingTimer(bool on) = 0;
    // True once the program closes: a running check then stops without switching the timer on again.
    virtual bool IntakeStopping() const = 0;
};

// The Twitter and RSS intake of the capture program: polls the subscriptions of the News Database
// table "TwitterRSSFeeds" through the helper programs, and files the tweets and RSS items they send
// back as stories, with their images.
//
// A check is a sequence that runs on the event loop: one subscription per step, a step interval apart,
// first every Twitter subscription ("AddFeed" to the Twitter capture program), then every RSS feed (one
// RSS fetcher each, started with an argument vector and not waited for). While a check runs the polling
// timer is off; a check asked for meanwhile runs once the current one has ended. A helper program that
// is missing or does not start is logged and shown in the status bar; nothing waits for a person.
//
// Every call of the News Database is handed to its owner and answered later; the intake never waits for
// the database. The subscriptions of each kind and the intake's "Sources" row are read at each check, in
// one turn; a tweet's or an RSS item's category and priority come from those rows (read once when an item
// comes before any check has read them), not from a query per item.
//
// A pushed tweet is kept among the waiting tweets (model::WaitingStories, in "WaitingTweets.DWS" of the
// capture profile's folder, its picture in the folder "WaitingTweets" beside it), synced to the disk
// before the Twitter capture program learns that it was taken, then the waiting tweets are handed to the
// News Database's filing queue, several at a time. A tweet leaves its file, shows in the recent-intake
// list, gets its picture and moves its subscription's last id only once its story is on record; what
// follows the tweets of a batch runs in their order, together, and each leaves its file once its own
// follow-up has been answered. A tweet that cannot be put on disk (a full disk, a folder that cannot be
// written) is answered as not taken: its picture goes back where the Twitter capture program put it,
// which keeps the tweet and sends it again; the intake does not hold it in memory meanwhile. A tweet
// found filed before (a stop or a kill came between its story's commit and the attachment of its
// picture), or whose picture the database could not take then, gets the picture that still waits for it.
// While the News Database cannot take them (it cannot be reached, it is busy or locked, a timeout, its
// server's disk is full) they wait; they are filed once it can (at once on NewsDatabaseReachable, else a
// try every kRetryWaitingMs while some wait), also after a stop or a kill. One that the database refuses
// for itself is given up after a few tries and kept, key and text, in "GivenUpTweets.<yyyyMMdd>.DWS" of
// the day beside the waiting file (one that file cannot take waits in the waiting file until it can,
// without holding up those behind it). A tweet is filed with the key "tweet:" and its id, so that one the
// Twitter capture program sends again (it asks again from the last id the subscription holds) is never
// filed twice.
//
// An RSS item is handed to the filing queue as it comes, with a key of its own ("rss:" and a digest of the
// item) for its story's commit, and the feed's last retrieval, which the next check hands to the fetcher,
// moves only once the fetcher has ended and every item it delivered came back filed (or found filed
// before by its key, or refused by the database for itself): a stop, a kill or an outage in the middle of
// a delivery or of its filing leaves it where it was, and the next check files the rest, each item once.
// A feed whose items of the last check are still being filed is not fetched again until they are.
//
// An outcome that comes back once the program closes (or the intake has gone) is left alone: the tweet
// waits in its file, the feed's last retrieval stays, and the next start finds the story by its key.
//
// Everything reads the process-wide objects of `context` at each use.
class FeedIntake : public QObject, public IntakeSink
{
    Q_OBJECT
public:
    FeedIntake(News4Context& context, IntakeHost& host, QObject* parent = nullptr);
    ~FeedIntake() override;

    // Milliseconds between two subscriptions of a check.
    int stepIntervalMs = 1000;
    // How long the window of a helper program just started is waited for.
    void setHelperStartTimeoutMs(int ms);

    // The feeds of the last RSS check with their last retrieval; entry 0 is never used.
    QVector<RecentRSSFeed> RecentRSSFeeds = QVector<RecentRSSFeed>(1);

    // A message that reached the intake's window; its result for the sender (0: a tweet not taken).
    qint32 CopyDataReceived(const COPYDATASTRUCT* data);

    // Filing (IntakeSink).
    bool SaveTweet(TweetItem& tweet) override;
    void SaveRSSFeed(RSSItem& item) override;
    void AttachRSSImages(const QString& reply) override;
    void SendTwitterCaptureFailureEmail(const QString& body) override;

    // Polling.
    void CheckTwitter();
    bool CheckRunning() const { return phase_ != Phase::Idle; }
    void PollRSSFeed(const QString& source, const QString& lastRetrieval);
    void RequestTwitterFeedAdd(const QString& screenName, const QString& lastId);
    void RequestTwitterFeedRemove(const QString& screenName, const QString& lastId);
    void ClearTwitterFeeds();
    HWND FindTwitterCaptureWindow() const;
    // Starts the Twitter capture program; True when it was started.
    bool LaunchTwitterCapture();
    // Starts the Twitter capture program for one screen name (not used by the checks).
    void PollTwitter(const QString& screenName, const QString& sinceTweetId);
    // Starts the download helper without showing anything; True when it was started.
    bool LaunchFetchwell();
    // RSS fetchers of this intake still running.
    int RunningFetchers() const { return int(fetchers_.size()); }
    // RSS deliveries not yet ended: a fetcher running, or items of one that ended still on their way to
    // the filing or in it.
    int DeliveriesUnderWay() const { return int(deliveries_.size()); }
    // The most waiting tweets handed to the filing queue at once.
    static constexpr qsizetype kTweetBatch = newsdb::DatabaseOwner::kMaxBatch;

    // Waiting tweets are tried again this often while some wait.
    static constexpr int kRetryWaitingMs = 5000;
    // The keys of filed RSS items are kept this many days.
    static constexpr int kRSSKeyDays = 7;
    // The News Database can be reached again, or was opened: the waiting tweets are filed.
    void NewsDatabaseReachable();
    // Tweets that wait to be filed.
    int WaitingTweets();
    // "WaitingTweets.DWS" in the capture profile's folder; "" while no profile folder is known.
    QString WaitingTweetsFile() const;

signals:
    // A check has ended (or was stopped because the program closes).
    void checkFinished();

private:
    enum class Phase { Idle, Twitter, RSS };
    struct TwitterEntry
    {
        QString source;
        QString lastStatusId;
    };
    // The subscriptions of one kind and the intake's "Sources" row, as last read from the open News
    // Database, with the work that waits for a read under way.
    struct FeedRows
    {
        struct Row
        {
            qint32 reference = 0;
            qint32 category = 0;
            qint32 priority = 0;
        };
        // The last read that succeeded: the database it read, the source row, the subscriptions by the
        // key of their names (as the library matches a name: the lowest Reference of a key).
        bool read = false;
        std::weak_ptr<DatabaseInfo> database;
        qint32 reference = 0;
        QHash<QString, Row> byKey;
        // The last read as it came: the rows in the library's order, or why they could not be read.
        std::vector<FeedSubscriptionPtr> listed;
        bool listedOk = false;
        QString listError;
        qint32 referenceRead = 0;
        bool asking = false;
        bool draining = false; // what waited for the last read runs
        std::deque<std::function<void()>> waiting;
    };
    FeedRows& feedRows(qint32 feedType);
    // True when the rows were read from the News Database open now.
    bool rowsCurrent(const FeedRows& rows) const;
    // Reads the rows of that kind anew (or joins the read under way); `then` runs once they are back,
    // read or not, after what waited before it.
    void readFeedRows(qint32 feedType, std::function<void()> then);
    void rowsRead(qint32 feedType, const std::vector<FeedSubscriptionPtr>& subscriptions, bool ok,
                  const QString& error, qint32 reference, const std::shared_ptr<DatabaseInfo>& database);
    // Runs `work` now when the rows of the open database are known and nothing waits for them, else once
    // they are read, in the order the work came.
    void withFeedRows(qint32 feedType, std::function<void()> work);
    // The subscription that `name` names, as last read; zeros for none.
    FeedRows::Row subscriptionOf(qint32 feedType, const QString& name);
    // Forgets the keys of `reference` noted more than `days` days ago, once a day (`tidied`).
    void tidyKeys(NewsDatabase& db, qint32 reference, int days, QDate& tidied);
    // Files the waiting tweets on a turn of their own (once, however often it is asked meanwhile).
    void fileSoon();

    void startCheck();
    // Ends a check that met an unexpected error: the timer goes on again as after any check.
    void abandonCheck();
    void showStatus(const QString& text);
    // A helper program that is missing or does not start: shown now and again when the check ends.
    void showProblem(const QString& text);
    void twitterStep();
    void finishTwitter();
    void startRSS();
    void rssStep();
    void finishRSS();
    void endCheck();
    bool stopIfClosing();
    // Forgets the steps and subscriptions a running check has still to go through.
    void dropPendingSteps();
    void schedule(void (FeedIntake::*step)());
    // The path of a file directly inside the download folder, or empty (and the reason logged).
    QString downloadedFile(const QString& path, const QString& what) const;
    QString imageDestination(const QString& address) const;
    bool isNewerRSSItem(const QString& key, const QDateTime& created);
    // Hands a story to the News Database's filing queue under `key` (without a history entry or an event
    // line in its commit) and goes on; `settle` gets the outcome on this thread once it is back, never
    // before this returns, and not at all once the intake has gone or the program closes.
    void fileStory(NewsDatabase& db, const NewsStoryPtr& story, qint32 reference, const QString& key,
                   std::function<void(const newsdb::FilingResult&)> settle);
    // The outcome of an RSS item of `feed` (its FeedSourceKey), dated `dated`, is back: it is settled and
    // counted for the delivery `delivery` it was handed in (0: outside a delivery of this intake's
    // fetchers), which ends with its last outcome once its fetcher has ended.
    void rssItemFiled(const QString& feed, quint64 delivery, const RSSItem& item, const QDateTime& dated,
                      const NewsStoryPtr& story, const newsdb::FilingResult& result);
    // What the outcome means for the item and its delivery, and what follows a filed item (its event line,
    // its pictures asked for, the recent-intake list).
    void settleRSSItem(const QString& feed, quint64 delivery, const RSSItem& item, const QDateTime& dated,
                       const NewsStoryPtr& story, const newsdb::FilingResult& result);
    // An item of `feed` was filed, or found filed before, dated `dated` (invalid when its date cannot be
    // read): its fetcher's delivery `delivery` goes up to it, and the feed's last retrieval with it once
    // the delivery is whole; outside a delivery, the last retrieval moves at once when the item is newer.
    void rssItemDone(const QString& feed, quint64 delivery, const RSSItem& item, const QDateTime& dated);
    // An item of `feed` could not be filed now: its delivery does not move the feed's last retrieval.
    void rssItemHeld(const QString& feed, quint64 delivery);
    // The item's outcome is back (or it was not handed over): its delivery ends with its last one once its
    // fetcher has ended.
    void rssItemBack(const QString& feed, quint64 delivery);
    // Makes the item's story and hands it to the filing queue, once the subscriptions are known.
    void fileRSSItem(RSSItem& item, const QString& feed, quint64 delivery);
    // The fetcher of `feed` has ended, `whole` when it ran to its end: the delivery ends once the outcome
    // of every item it handed to the filing has come back.
    void fetcherEnded(const QString& feed, bool whole);
    // The delivery of `feed` has ended and its items' outcomes are back: the feed's last retrieval is
    // stored as the newest item delivered, unless an item was held, the fetcher did not run to its end or
    // the program closes.
    void endDelivery(const QString& feed);
    // Shows a helper program's missing-file message in the status bar and logs the line.
    void reportMissing(const QString& message, const QString& logText, cvGeneral::LogIndent indent);
    // The waiting tweets, their file opened once the profile's folder is known.
    model::WaitingStories& waitingTweets();
    std::unique_ptr<model::WaitingStories> newWaitingTweets() const;
    // Lets go of the tweets that wait in memory only (each was answered as not taken, so its sender
    // keeps it): the waiting tweets are read again from their file. Not while a filing runs.
    void forgetUnkeptTweets();
    // Attaches the picture of the waiting tweet of `key`, whose story `storyNumber` was filed before
    // without it, and removes the picture from the waiting pictures; then the tweet may go.
    void attachLeftPicture(const QString& key, qint32 storyNumber);
    // What follows the tweet of `key` (`data` as it waits) whose story `filed` was just filed: its event
    // line, the story read back, the recent-intake list, its picture, its subscription's last id; then the
    // tweet may go (or, when the database could not take its picture now, is handed again).
    void followFiledTweet(const QString& key, const QByteArray& data, const NewsStoryPtr& filed);
    // The picture of the tweet filed as `story`, then its subscription's last id; then the tweet may go.
    void followTweetPicture(const QString& key, const TweetItem& tweet, const NewsStoryPtr& story);
    // The picture left from before, at `path`, is in its story (`saved`: the story saved with it, whose
    // event line is written when `story` is given): it leaves the waiting pictures and the tweet may go.
    void leftPictureAttached(const QString& key, const QString& path, const NewsStoryPtr& story,
                             bool saved = true);
    // What follows the tweet of `key` is done; `again`: its outcome is forgotten and it is handed again.
    void tweetFollowed(const QString& key, bool again);
    // Starts what follows the tweets whose outcomes are back, in their order, up to the first one not back
    // or to be tried again.
    void startTweetFollows();
    // The folder where the pictures of waiting tweets wait.
    QString waitingPicturesFolder() const;
    // Moves a picture of the download folder to the waiting pictures; the path it has afterwards.
    QString keepPicture(const QString& picture) const;
    // True when the waiting tweets may be filed now: a News Database is open and the program does not
    // close.
    bool mayFileTweets();
    // Settles the waiting tweets whose outcomes (and what follows them) are back, then hands the next ones
    // to the filing queue when the News Database can take them, else tries again later. Nothing while
    // tweets are in filing: their outcomes settle them and hand the next.
    void fileWaitingTweets();
    // Hands the next waiting tweets over, once the Twitter subscriptions are known.
    void handWaitingTweets();
    // Hands the waiting tweets next in turn (up to kTweetBatch) to the filing queue.
    void handTweets(NewsDatabase& db, qint32 reference);
    // What a tweet's filing came to: the outcome, the story handed (null for a tweet that cannot be read,
    // which is refused without a filing), and what follows it.
    struct TweetFiling
    {
        newsdb::FilingResult result;
        NewsStoryPtr story;
        bool following = false; // what follows it was started
        bool followed = false;  // and is done
        // On record: its event line, list line, picture and last id (or its picture left from before).
        bool needsFollow() const;
    };
    void tweetFiled(const QString& key, const TweetFiling& filing);
    // Settles the waiting tweets, in turn, by the outcomes their filing gave; stops before the first whose
    // outcome (or what follows it) is not back.
    void applyTweetOutcomes();
    // What a tweet's outcome means for its waiting item.
    model::WaitingStories::Outcome settleTweet(const TweetFiling& filing);

    News4Context& ctx_;
    IntakeHost& host_;
    Phase phase_ = Phase::Idle;
    bool rerun_ = false;
    bool twitterStatusShown_ = false;
    bool rssStatusShown_ = false;
    QString problemStatus_;
    QQueue<TwitterEntry> twitterQueue_;
    QQueue<RecentRSSFeed> rssQueue_;
    QTimer stepTimer_;
    void (FeedIntake::*nextStep_)() = nullptr;
    HelperMessenger twitterCapture_;
    HelperMessenger fetchwell_;
    QHash<QString, QPointer<QProcess>> fetchers_;
    // What a running fetcher has delivered, by its feed's FeedSourceKey: the feed as polled, the last
    // retrieval it was asked for, the newest item filed or found filed, and whether an item was held.
    // A delivery stays until its fetcher has ended and the outcome of each item it handed to the filing
    // has come back.
    struct RSSDelivery
    {
        quint64 id = 0;
        QString source;
        QString since;
        QDateTime newest;
        bool held = false;
        int inFiling = 0;   // items handed to the filing whose outcome has not come back
        bool ended = false; // its fetcher has ended
        bool whole = false; // and ran to its end
    };
    QHash<QString, RSSDelivery> deliveries_;
    quint64 lastDelivery_ = 0;
    QDate rssKeysTidied_; // the day the keys of RSS items filed long ago were last forgotten
    std::unique_ptr<model::WaitingStories> waitingTweets_;
    bool filingTweets_ = false; // the waiting tweets are being settled
    // The outcomes of the tweets handed to the filing queue, by key; a filed tweet's stays until its item
    // has gone from the waiting tweets, so that it is not handed over again.
    QHash<QString, TweetFiling> tweetOutcomes_;
    qsizetype tweetsInFiling_ = 0; // tweets handed whose outcome has not come back
    bool handingTweets_ = false;   // handTweets is handing tweets over
    bool tweetsAwaitRows_ = false; // the tweets wait for the Twitter subscriptions to be read
    QTimer fileSoon_;
    FeedRows twitterRows_;
    FeedRows rssRows_;
    quint64 checkNumber_ = 0; // the check running (or last run)
    // Expires with the intake: an outcome that comes back later finds nothing to settle.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QTimer retryWaiting_;
    QDate tweetKeysTidied_; // the day the keys of tweets filed more than a week ago were last forgotten
};

} // namespace orvana::feeds
