#pragma once

#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/FeedSubscription.h"
#include "services/newsdb/FilingQueue.h"
#include "services/newsdb/NewsDatabaseSettings.h"
#include "services/newsdb/NewsLookupList.h"
#include "services/newsdb/NewsStory.h"
#include "services/newsdb/SqlConnection.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace orvana {

class CartStore;
class IPlaySysCallback; // the host's callback interface (playout library)

// A picture of the database's category icons.
class NewsIcon
{
public:
    NewsIcon(QString key, QByteArray picture) : key_(std::move(key)), picture_(std::move(picture)) {}
    QString Key_get() const { return key_; }
    // Encoded image bytes (PNG).
    QByteArray Picture_get() const { return picture_; }

private:
    QString key_;
    QByteArray picture_;
};

// The open News Database: stories, their history and attachments, the event log, the category and
// priority lists, the feed subscriptions, the named settings and the housekeeping.
//
// Every member may be called while no database is open: it then does nothing and returns its failure
// result (False, 0, null, an empty text) without a message.
class NewsDatabase : public QObject
{
    Q_OBJECT

public:
    // Results of OpenDatabase.
    enum OpenResult : qint32 {
        ndbOK = 0,
        ndbNoConnectionSetting = -1,
        ndbInvalidName = -2,
        ndbNotFound = -3,
        ndbConnectFailed = -4,
        ndbNotNewsDatabase = -5,
        ndbTooNew = -6,
        ndbUpgradeFailed = -7,
        ndbHouseKeepingRunning = -8,
    };
    static QString OpenResultText(qint32 result);

    // Story history code of a captured story.
    static constexpr qint32 shCaptured = 41;

    explicit NewsDatabase(QObject* parent = nullptr);
    ~NewsDatabase() override;

    // The program object and the host of the library's callbacks; kept, not called.
    void Application_set(QObject* application) { application_ = application; }
    void Host_set(IPlaySysCallback* host) { host_ = host; }
    IPlaySysCallback* Host_get() const { return host_; }
    void DebugLevel_let(qint32 level) { debugLevel_ = level; }
    void CartStore_set(CartStore* store) { cartStore_ = store; }
    CartStore* CartStore_get() const { return cartStore_; }
    // The login name of the directory's current user; written with every event-log line.
    void CurrentUser_set(const QString& loginName) { currentUser_ = loginName; }
    QString CurrentUser_get() const { return currentUser_; }

    // Opens the named News Database for the connection setting ("sqlite" or a postgresql:// address)
    // and the News data location, closing any open one first. Returns ndbOK (0) or a negative code
    // (OpenResultText gives its text). A database of an older schema is brought up to date.
    qint32 OpenDatabase(const QString& location, const QString& connectionSetting, const QString& name,
                        qint32 reserved = 16);
    // Loads the category and priority lists and the icons of the database just opened.
    bool CompleteOpen();
    // Closes the database; does nothing when none is open. Refused while housekeeping runs.
    void CloseDatabase();
    // Files what the filing queue holds (for at most a moment, then what is left stays where it came
    // from) and ends the queue, so that what is written after this follows every story it filed.
    void FinishFiling() { endFiling(); }
    bool IsOpen() const;
    // True when a database is open and its connection is up. A lost connection (a server that
    // restarted or stopped, a share that went) is tried again first when a try is due; while it is
    // down, ConnectionStateChanged has said so and every member fails without a message.
    bool CheckConnection();

    std::shared_ptr<DatabaseInfo> DatabaseInfo_get() const { return IsOpen() ? info_ : nullptr; }
    NewsDatabaseSettings* Settings_get() { return &settings_; }
    // The open connection, on which callers run their own bound statements; null while closed.
    newsdb::SqlConnection* Connection_get() const;
    // True when the database lives on a server (PostgreSQL), False for a database file.
    bool IsSqlServer_get() const;

    // One line of the event log, with the time, this computer's name and the current user.
    bool LogEvent(const QString& text, bool& ok);
    bool LogEvent(const QString& text);
    // Tidies the indexes of the logs (the database's statistics), so that reading them stays quick.
    // Runs on the filing queue's session between two batches while this thread's events go on; refused
    // (False) while housekeeping runs.
    bool IndexLogs();
    // Removes stories past their kill date (raising HouseKeepingCategory per story category affected)
    // and log lines older than the kept days, between HouseKeepingStarted and HouseKeepingFinished.
    // Refused (False) while a run is going on or no database is open. The deletes run in small
    // transactions on the filing queue's session, each between two batches of stories, while this
    // thread's events go on (the events reach this thread queued); a lock held by another session is
    // waited for, try after try.
    bool PerformHousekeeping();
    bool HouseKeepingRunning_get() const { return houseKeepingRunning_; }
    // Asks a housekeeping run (or the logs' upkeep) going on to end at its next statement (the program
    // stops): what was removed so far stays removed, the rest is left for the next run.
    void CancelHousekeeping() { houseKeepingCancel_.cancel(); }
    // Where a worker opens a connection of its own to the open database; not valid while closed.
    const newsdb::ConnectionRecipe& ConnectionRecipe_get() const { return recipe_; }

    NewsLookupListPtr StoryCategories_get() const { return storyCategories_; }
    NewsLookupListPtr AudioCategories_get() const { return audioCategories_; }
    NewsLookupListPtr BulletinCategories_get() const { return bulletinCategories_; }
    NewsLookupListPtr Priorities_get() const { return priorities_; }
    // Reads the lists and icons again (after a caller wrote the category table).
    bool RefreshCategories();
    qint32 IconCount_get() const { return qint32(icons_.size()); }
    // Icon by position from 1; null outside 1..IconCount.
    std::shared_ptr<NewsIcon> Icon(qint32 index) const;

    // The database's own settings dialog: a function that the window library installs (programs with
    // windows do); without one nothing is shown and False is returned.
    bool ShowSettingsDialog();
    static void setSettingsDialog(std::function<bool(NewsDatabase&)> dialog);

    // Stories.
    NewsStoryPtr NewStory();
    // Stores a new story (giving it its ID) or the changes of a stored one, with its cart links, in one
    // transaction. A corrupted story is stored too; its CorruptionReason then says why (see
    // JudgeCorruption).
    // `fault`, when given, receives what became of the save by its own statements alone (None once saved;
    // see newsdb::SqlFault): whether the database refused the story, the failure passes, or the
    // connection was lost.
    bool SaveStory(const NewsStoryPtr& story, bool& ok, newsdb::SqlFault* fault = nullptr);
    bool SaveStory(const NewsStoryPtr& story);
    // The history entry and the event line of a captured story, written in its transaction.
    struct CaptureEntries
    {
        qint32 historyCode = shCaptured;
        QDateTime historyTime; // not set: the time of the save
        QString loginName;
        QString historyText;
        QString eventText;        // the event line of a sound story
        QString corruptEventText; // the event line of a story judged corrupted
        // Set by the save: whether each was written.
        bool historyWritten = false;
        bool eventWritten = false;
    };
    // Stores a new captured story as SaveStory does and, in the same transaction, notes `captureKey` (the
    // processed-item key of what it was made from) for the source's "Sources" row and writes the
    // `entries` (when given): one commit for all. A capture that stops between this commit and the
    // record of the key in its processed list (kill, power cut) learns at its next start from
    // CapturedKeys that the item was filed. An empty key stores no key. When any of them cannot be
    // written for a reason that passes by itself (a lock, a busy or lost server, a stop), nothing is, and
    // the story waits whole. When the database cannot write the history entry or the event line at all
    // (refused values, a missing table), the story and its key are still stored (then the two are tried
    // on their own, and `entries` tells what was written). On PostgreSQL a new story without carts goes with
    // its key and entries in one statement (one round trip to the server). `captureSize` is the size of the
    // original as it was taken (-1: not known), noted with the key. `fault`, when given, receives the
    // save's own fault as SaveStory gives it: never that of other work that ran while the save waited.
    bool SaveCapturedStory(const NewsStoryPtr& story, qint32 sourceReference, const QString& captureKey,
                           bool& ok, CaptureEntries* entries = nullptr, qint64 captureSize = -1,
                           newsdb::SqlFault* fault = nullptr);
    // Files a new captured story as SaveCapturedStory does, through the database's filing queue (see
    // newsdb::FilingQueue): its rows, key and entries are taken now, and `done` gets the outcome on this
    // thread once the queue has filed it, outside every wait, never before this returns. A Filed story has
    // its number and corruption reason; for OnRecord (a story of its key was filed before: a try whose
    // reply was lost, or a kill after the commit) the story keeps none and the outcome tells the number
    // filed before. While no database is open the outcome is NotFiled.
    using FilingDone = std::function<void(const newsdb::FilingResult&)>;
    void FileCapturedStory(const NewsStoryPtr& story, qint32 sourceReference, const QString& captureKey,
                           const CaptureEntries& entries, qint64 captureSize, FilingDone done);
    // The same for a story that has no history entry or event line in its commit: the story and its key
    // alone.
    void FileCapturedStory(const NewsStoryPtr& story, qint32 sourceReference, const QString& captureKey,
                           qint64 captureSize, FilingDone done);
    // The stories handed to FileCapturedStory whose outcome has not been handed back yet.
    qint64 FilingsPending_get() const { return filingsHanded_ - filingsDone_; }
    // The stories handed to FileCapturedStory so far, and those whose outcome was handed back.
    qint64 FilingsHanded_get() const { return filingsHanded_; }
    qint64 FilingsDone_get() const { return filingsDone_; }
    // The open database's filing queue (made with its first story); null while closed.
    newsdb::FilingQueue* FilingQueue_get();
    // Why the last SaveCapturedStory of this database failed, in the database's words ("" after one that
    // saved, or when it failed before any statement, e.g. with the database closed).
    const QString& LastSaveError_get() const { return lastSaveError_; }
    // The keys noted with captured stories of a source, oldest first.
    QStringList CapturedKeys(qint32 sourceReference);
    // The number of the story last saved with that key for the source; 0 when none is noted, -1 when
    // that cannot be told (the database is not open, the look-up failed): never taken for "none".
    // `captureSize`, when given, receives the size noted with it (-1: none).
    qint32 CapturedStoryNumber(qint32 sourceReference, const QString& captureKey,
                               qint64* captureSize = nullptr);
    // Forgets the keys of a source noted before `before`.
    bool ForgetCapturedKeys(qint32 sourceReference, const QDateTime& before);
    NewsStoryPtr GetStory(qint32 number);
    NewsStoryPtr FindStory(qint32 number) { return GetStory(number); }
    // Keeps a copy of the file's bytes with the stored story; `displayName` "" takes the file's name.
    // Refused for a story that is not stored yet or a file that cannot be read. `fault`, when given,
    // receives what became of the insert by its own statement (None once stored, or when it never ran).
    bool AttachFile(const NewsStoryPtr& story, const QString& path, const QString& displayName, bool& ok,
                    newsdb::SqlFault* fault = nullptr);
    bool AttachFile(const NewsStoryPtr& story, const QString& path, const QString& displayName = {});
    // The number of files attached to a stored story; -1 when they could not be counted.
    qint32 AttachmentCount(qint32 storyNumber);
    bool AddStoryHistory(qint32 code, qint32 storyNumber, const QDateTime& time, const QString& loginName,
                         const QString& text, bool& ok);
    // Notes that a cart was just filled with captured audio.
    void NotifyCartCaptured(const QString& cartNumber);

    // The rule by which a story counts as corrupted: its title or body holds the replacement character
    // U+FFFD (text that did not decode) or a control character other than tab, line feed, carriage
    // return and form feed. Returns the reasons joined by "; ", or "" for a sound story.
    static QString JudgeCorruption(const QString& title, const QString& body);

    // Feed subscriptions (table "TwitterRSSFeeds"). A name is stored trimmed, a Twitter name without
    // its "@" and an RSS address without a leading "http://" ("https://" is kept, so that the feed is
    // loaded as it was given). Names are compared in one form, FeedSourceKey, everywhere.
    FeedSubscriptionPtr GetFeedSubscription(qint32 reference);
    // Every subscription of one kind (SubscriptionFeedType), ordered by name without regard to case.
    // False when the rows could not be read; `error` (when given) then says why.
    bool GetFeedSubscriptions(qint32 feedType, std::vector<FeedSubscriptionPtr>& subscriptions,
                              QString* error = nullptr);
    // The first subscription (lowest Reference) of that kind whose name matches; null when none does.
    FeedSubscriptionPtr FindFeedSubscription(qint32 feedType, const QString& name);
    // Stores a subscription: a new row when its Reference is 0 (the subscription then has its number).
    bool SaveFeedSubscription(const FeedSubscriptionPtr& subscription);
    bool DeleteFeedSubscription(qint32 reference);
    // True when a subscription of that kind other than `reference` has the name.
    bool IsTwitterUserSubscribed(qint32 reference, const QString& screenName);
    bool IsRSSFeedSubscribed(qint32 reference, const QString& address);
    // Category and priority of the matching subscription; 0 when there is none.
    qint32 GetTwitterFeedCategory(const QString& screenName);
    qint32 GetRSSFeedCategory(const QString& address);
    qint32 GetTwitterFeedPriority(const QString& screenName);
    qint32 GetRSSFeedPriority(const QString& address);
    // Writes LastStatusID and LastRetrieval of every subscription that matches source and type. False
    // when none matches or the rows could not be written.
    bool UpdateFeedLastItem(const QString& source, const QString& lastItemId, const QDateTime& lastRetrieval,
                            qint32 feedType);
    // The number of the "Sources" row under which this computer files tweets (made when missing);
    // 0 while closed.
    qint32 TwitterSourceReference_get();
    // The same for the items of RSS feeds, whose keys are noted under it (their stories carry none).
    qint32 RSSSourceReference_get();
    // The "Sources" row of a capture source: the row of this computer name and source configuration
    // file (its last 250 characters), added with `name` when there is none (an existing row keeps its
    // name), with LastUsed set to now, in one transaction. Returns its ItemNumber; 0 while closed or when
    // the row could not be written.
    qint32 RegisterSource(const QString& computerName, const QString& configurationFile, const QString& name);

    // Size of the database in whole gigabytes and the megabytes beyond them, data and log (the log
    // is the write-ahead log of a database file; 0 on a server).
    bool GetDatabaseSize(const QString& name, qint16& dataMegabytes, qint16& logMegabytes,
                         qint16& dataGigabytes, qint16& logGigabytes);
    // The same through any connection to the database (a worker's own).
    static bool DatabaseSize(newsdb::SqlConnection& connection, const QString& name, qint16& dataMegabytes,
                             qint16& logMegabytes, qint16& dataGigabytes, qint16& logGigabytes);

    // The name a subscription is stored under.
    static QString subscriptionName(qint32 feedType, const QString& name);
    // The form in which subscription names are compared: the stored name without a leading
    // "https://" either, and without a login written inside a feed's address, in lower case. "BBC",
    // "@bbc"; "http://x/feed", "HTTPS://X/feed", "user:pw@x/feed" and "x/feed" name the same
    // subscription.
    static QString FeedSourceKey(qint32 feedType, const QString& name);

signals:
    void HouseKeepingStarted();
    void HouseKeepingCategory(qint32 NewsItemType, qint16 Category, const QString& Action);
    void HouseKeepingFinished();
    // The open database's connection was lost (False, with the reason) or is up again (True).
    void ConnectionStateChanged(bool connected, const QString& reason);

private:
    std::vector<FeedSubscriptionPtr> matchingSubscriptions(qint32 feedType, const QString& name);
    bool isSubscribed(qint32 feedType, qint32 reference, const QString& name);
    // The "Sources" row of this computer and the intake's `configuration` ("Twitter", "RSS"), made
    // when missing; 0 while closed or when it could not be made.
    qint32 intakeSourceReference(const QString& configuration);
    NewsLookupListPtr loadList(const QString& table, const QString& rootName);
    bool loadIcons();
    // Runs the housekeeping's or the logs' upkeep work from a worker, each of its steps on the filing
    // queue's session between two batches, while this thread's events go on; False (logged) when it
    // failed or was stopped (CancelHousekeeping, the program's end).
    bool runOnFilingSession(const QString& what, const std::function<bool(const newsdb::OnSession&)>& work);
    // Writes the story's row (and its carts) inside the caller's transaction, `now` as the time of the
    // save; `id` and `reason` are what the story gets once that transaction is committed (storyWritten).
    // A failure notes its fault in `fault` (the first one counts).
    bool writeStory(NewsStory& story, const QDateTime& now, qint64& id, QString& reason,
                    newsdb::SqlFault& fault);
    // The values of the story's row as writeStory binds them (judging it and noting its creation first).
    QVariantList storyValues(NewsStory& story, const QDateTime& now, QString& reason);
    void storyWritten(NewsStory& story, qint64 id, const QString& reason);

    std::unique_ptr<newsdb::SqlConnection> connection_;
    std::shared_ptr<DatabaseInfo> info_;
    NewsDatabaseSettings settings_;
    NewsLookupListPtr storyCategories_;
    NewsLookupListPtr audioCategories_;
    NewsLookupListPtr bulletinCategories_;
    NewsLookupListPtr priorities_;
    std::vector<std::shared_ptr<NewsIcon>> icons_;
    QPointer<QObject> application_;
    IPlaySysCallback* host_ = nullptr;
    CartStore* cartStore_ = nullptr;
    QString currentUser_;
    qint32 debugLevel_ = 0;
    bool houseKeepingRunning_ = false;
    bool indexingLogs_ = false;
    newsdb::WorkCancel houseKeepingCancel_;
    newsdb::ConnectionRecipe recipe_;
    QString lastSaveError_; // see LastSaveError_get
    // The rows of a captured story's history entry (code, time, login, text) and event line.
    static QVariantList historyRow(const CaptureEntries& entries, const QVariant& now);
    QVariantList eventRow(const CaptureEntries& entries, const QVariant& now,
                          const QString& corruption) const;
    // FileCapturedStory, with the entries when given.
    void fileCaptured(const NewsStoryPtr& story, qint32 sourceReference, const QString& captureKey,
                      const CaptureEntries* entries, qint64 captureSize, FilingDone done);
    // Stops the filing queue and lets it go.
    void endFiling();
    // Hands filing outcomes to this thread (from any thread), queued.
    void postFiled(std::function<void()> outcomes);
    // Hands filing outcomes over once this thread is outside every wait for the server, in their order.
    void deliverFiled(std::function<void()> outcomes);
    // Shared with the minute's upkeep while it runs on the queue's session (IndexLogs); stopped, not only
    // let go, when the database closes.
    std::shared_ptr<newsdb::FilingQueue> filing_;
    qint64 filingsHanded_ = 0;
    qint64 filingsDone_ = 0;
};

} // namespace orvana
