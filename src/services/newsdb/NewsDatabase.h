#pragma once

#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/DatabaseOwner.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/FeedSubscription.h"
#include "services/newsdb/NewsDatabaseSettings.h"
#include "services/newsdb/NewsLookupList.h"
#include "services/newsdb/NewsStory.h"
#include "services/newsdb/SqlConnection.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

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
// The database's session belongs to one thread, its owner (newsdb::DatabaseOwner): every call below that
// needs the database hands a job to it and returns at once; its answer comes on this object's thread, in
// the order the calls were made, through the `reply` given, after the call returned (never inside it).
// A reply whose `context` is gone by then is dropped; a null context keeps no watch. Work handed during one
// turn of the event loop reaches the owner together, so that stories that come together are filed
// together. Writes that nobody waits for (event lines, history entries) are kept until they are written.
//
// Every member may be called while no database is open: it then does nothing and answers its failure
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
    // and the News data location, closing any open one first; `done` gets ndbOK (0) or a negative code
    // (OpenResultText gives its text). A database of an older schema is brought up to date. The open's
    // steps (the connection, the schema's check and upgrade, the lists, icons and settings) run on the
    // owner's thread; CompleteOpen then finds them read.
    template <class... A> using Answer = std::function<void(A...)>;
    void OpenDatabase(const QString& location, const QString& connectionSetting, const QString& name,
                      QObject* context, Answer<qint32> done);
    // Whether the category and priority lists and the icons of the database just opened could be loaded
    // (the open read them).
    bool CompleteOpen();
    // Closes the database; does nothing when none is open. Refused while housekeeping runs.
    void CloseDatabase();
    // Hands what this turn of the event loop handed on to the database's owner at once: what is written
    // after this follows every story handed before (the owner works in the order handed).
    void FinishFiling() { flushHanded(); }
    bool IsOpen() const;
    // True when a database is open and its owner said last that its session is up (the owner tries a lost
    // session again every 5 seconds by itself; ConnectionStateChanged tells when it went and came back).
    bool CheckConnection();

    std::shared_ptr<DatabaseInfo> DatabaseInfo_get() const { return IsOpen() ? info_ : nullptr; }
    NewsDatabaseSettings* Settings_get() { return &settings_; }
    // True when the database lives on a server (PostgreSQL), False for a database file.
    bool IsSqlServer_get() const;

    // One line of the event log, with the time, this computer's name and the current user: a kept write
    // (written when the database can take it, in the order handed). False while no database is open.
    bool LogEvent(const QString& text, bool& ok);
    bool LogEvent(const QString& text);
    // Tidies the indexes of the logs (the database's statistics), so that reading them stays quick. Runs on
    // the database's session between other work; `done` (may be empty) gets whether it did. False when it
    // was refused (no database open, housekeeping or the upkeep runs).
    bool IndexLogs(QObject* context = nullptr, std::function<void(bool)> done = {});
    // Removes stories past their kill date (raising HouseKeepingCategory per story category affected)
    // and log lines older than the kept days, between HouseKeepingStarted and HouseKeepingFinished. The
    // deletes run in small steps on the database's session, each between other work (stories are filed
    // meanwhile); a lock another session holds is waited for, try after try. `done` (may be empty) gets
    // whether it ran to its end. False when it was refused (a run is going on, or no database is open).
    bool PerformHousekeeping(QObject* context = nullptr, std::function<void(bool)> done = {});
    bool HouseKeepingRunning_get() const { return houseKeepingRunning_; }
    // True while the logs' upkeep (IndexLogs) runs.
    bool IndexingLogs_get() const { return indexingLogs_; }
    // Asks a housekeeping run (or the logs' upkeep) going on to end at its next step (the program stops):
    // what was removed so far stays removed, the rest is left for the next run.
    void CancelHousekeeping()
    {
        if (houseKeepingCancel_)
            houseKeepingCancel_->cancel();
    }
    // Where a worker opens a connection of its own to the open database; not valid while closed.
    const newsdb::ConnectionRecipe& ConnectionRecipe_get() const { return recipe_; }

    NewsLookupListPtr StoryCategories_get() const { return storyCategories_; }
    NewsLookupListPtr AudioCategories_get() const { return audioCategories_; }
    NewsLookupListPtr BulletinCategories_get() const { return bulletinCategories_; }
    NewsLookupListPtr Priorities_get() const { return priorities_; }
    // Reads the lists and icons again (after a caller wrote the category table); `reply` (may be empty)
    // gets whether they were read.
    void RefreshCategories(QObject* context, Answer<bool> reply);
    qint32 IconCount_get() const { return qint32(icons_.size()); }
    // Icon by position from 1; null outside 1..IconCount.
    std::shared_ptr<NewsIcon> Icon(qint32 index) const;

    // The database's own settings dialog: a function that the window library installs (programs with
    // windows do); without one nothing is shown and False is returned.
    bool ShowSettingsDialog();
    static void setSettingsDialog(std::function<bool(NewsDatabase&)> dialog);

    // ---- Stories ----
    NewsStoryPtr NewStory();
    // The story of that number with its carts; null when there is none or it could not be read.
    void GetStory(qint32 number, QObject* context, Answer<NewsStoryPtr> reply);
    // Stores a new story (giving it its ID) or the changes of a stored one, with its cart links, in one
    // transaction. A corrupted story is stored too; its CorruptionReason then says why (see
    // JudgeCorruption). `reply` gets whether it was stored and what became of the save by its own
    // statements (None once saved; see newsdb::SqlFault): whether the database refused the story, the
    // failure passes, or the connection was lost. The story has its number once stored.
    void SaveStory(const NewsStoryPtr& story, QObject* context, Answer<bool, newsdb::SqlFault> reply);
    // Keeps a copy of the file's bytes with the stored story; `displayName` "" takes the file's name. The
    // file is read on the owner's thread. Refused for a story that is not stored yet or a file that
    // cannot be read; `reply` gets whether it was kept and the insert's own fault.
    void AttachFile(qint32 storyNumber, const QString& path, const QString& displayName, QObject* context,
                    Answer<bool, newsdb::SqlFault> reply);
    // The number of files attached to a stored story; -1 when they could not be counted.
    void AttachmentCount(qint32 storyNumber, QObject* context, Answer<qint32> reply);
    // A history entry: a kept write.
    void AddStoryHistory(qint32 code, qint32 storyNumber, const QDateTime& time, const QString& loginName,
                         const QString& text);
    // Notes that a cart was just filled with captured audio.
    void NotifyCartCaptured(const QString& cartNumber);

    // The history entry and the event line of a captured story, written in its transaction.
    struct CaptureEntries
    {
        qint32 historyCode = shCaptured;
        QDateTime historyTime; // not set: the time of the save
        QString loginName;
        QString historyText;
        QString eventText;        // the event line of a sound story
        QString corruptEventText; // the event line of a story judged corrupted
        // Whether each was written, as the filing's outcome told.
        bool historyWritten = false;
        bool eventWritten = false;
    };
    // Files a new captured story through the database's filing queue: its rows, key and entries are taken
    // now and filed in one commit with stories handed with it, and `done` gets the outcome on this thread
    // once the commit is confirmed, never before this returns. The commit notes `captureKey` (the
    // processed-item key of what it was made from; "" stores none) for the source's "Sources" row, with
    // `captureSize` (the size of the original as it was taken; -1: not known), so that a capture stopped
    // between the commit and the record of the key in its processed list (kill, power cut) learns at its
    // next start (CapturedKeys) that the item was filed. When a part cannot be written for a reason that
    // passes by itself (a lock, a busy or lost server, a stop), nothing is, and the story waits whole
    // (NotFiled). When the database cannot write the history entry or the event line at all (refused
    // values, a missing table), the story and its key are still stored, and the outcome tells what was
    // written. A Filed story has its number and corruption reason; for OnRecord (a story of its key was
    // filed before: a try whose reply was lost, or a kill after the commit) the story keeps none and the
    // outcome tells the number filed before. While no database is open the outcome is NotFiled.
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
    // The keys noted with captured stories of a source, oldest first; `ok` False when they could not be
    // read.
    void CapturedKeys(qint32 sourceReference, QObject* context, Answer<QStringList, bool> reply);
    // The number of the story last filed with that key for the source (0 when none is noted, -1 when that
    // cannot be told: never to be taken for "none"), and the size noted with it (-1: none).
    void CapturedStoryNumber(qint32 sourceReference, const QString& captureKey, QObject* context,
                             Answer<qint32, qint64> reply);
    // Forgets the keys of a source noted before `before`; `reply` (may be empty) gets whether it did.
    void ForgetCapturedKeys(qint32 sourceReference, const QDateTime& before, QObject* context,
                            Answer<bool> reply);

    // The rule by which a story counts as corrupted: its title or body holds the replacement character
    // U+FFFD (text that did not decode) or a control character other than tab, line feed, carriage
    // return and form feed. Returns the reasons joined by "; ", or "" for a sound story.
    static QString JudgeCorruption(const QString& title, const QString& body);

    // ---- Feed subscriptions (table "TwitterRSSFeeds") ----
    // A name is stored trimmed, a Twitter name without its "@" and an RSS address without a leading
    // "http://" ("https://" is kept, so that the feed is loaded as it was given). Names are compared in one
    // form, FeedSourceKey, everywhere.
    void GetFeedSubscription(qint32 reference, QObject* context, Answer<FeedSubscriptionPtr> reply);
    // Every subscription of one kind (SubscriptionFeedType), ordered by name without regard to case; `ok`
    // False with `error` when the rows could not be read.
    void GetFeedSubscriptions(qint32 feedType, QObject* context,
                              Answer<std::vector<FeedSubscriptionPtr>, bool, QString> reply);
    // The first subscription (lowest Reference) of that kind whose name matches; null when none does.
    void FindFeedSubscription(qint32 feedType, const QString& name, QObject* context,
                              Answer<FeedSubscriptionPtr> reply);
    // Stores a subscription: a new row when its Reference is 0 (the subscription then has its number).
    void SaveFeedSubscription(const FeedSubscriptionPtr& subscription, QObject* context, Answer<bool> reply);
    void DeleteFeedSubscription(qint32 reference, QObject* context, Answer<bool> reply);
    // Whether a subscription of that kind other than `reference` has the name; `ok` False when that could
    // not be told.
    void IsSubscribed(qint32 feedType, qint32 reference, const QString& name, QObject* context,
                      Answer<bool, bool> reply);
    void IsTwitterUserSubscribed(qint32 reference, const QString& screenName, QObject* context,
                                 Answer<bool, bool> reply);
    void IsRSSFeedSubscribed(qint32 reference, const QString& address, QObject* context,
                             Answer<bool, bool> reply);
    // Category and priority of the matching subscription; 0 when there is none.
    void GetTwitterFeedCategory(const QString& screenName, QObject* context, Answer<qint32> reply);
    void GetRSSFeedCategory(const QString& address, QObject* context, Answer<qint32> reply);
    void GetTwitterFeedPriority(const QString& screenName, QObject* context, Answer<qint32> reply);
    void GetRSSFeedPriority(const QString& address, QObject* context, Answer<qint32> reply);
    // Writes LastStatusID and LastRetrieval of every subscription that matches source and type; False
    // when none matches or the rows could not be written.
    void UpdateFeedLastItem(const QString& source, const QString& lastItemId, const QDateTime& lastRetrieval,
                            qint32 feedType, QObject* context, Answer<bool> reply);
    // The name a subscription is stored under.
    static QString subscriptionName(qint32 feedType, const QString& name);
    // The form in which subscription names are compared: the stored name without a leading
    // "https://" either, and without a login written inside a feed's address, in lower case. "BBC",
    // "@bbc"; "http://x/feed", "HTTPS://X/feed", "user:pw@x/feed" and "x/feed" name the same
    // subscription.
    static QString FeedSourceKey(qint32 feedType, const QString& name);

    // ---- Sources and the database ----
    // The number of the "Sources" row under which this computer files tweets, and the same for the items
    // of RSS feeds, whose keys are noted under it (their stories carry none): made when missing; 0 when it
    // could not be had.
    void TwitterSourceReference(QObject* context, Answer<qint32> reply);
    void RSSSourceReference(QObject* context, Answer<qint32> reply);
    // The "Sources" row of a capture source: the row of this computer name and source configuration file
    // (its last 250 characters), added with `name` when there is none (an existing row keeps its name),
    // with LastUsed set to now, in one transaction. `reply` gets its ItemNumber; 0 while closed or when
    // the row could not be written.
    void RegisterSource(const QString& computerName, const QString& configurationFile, const QString& name,
                        QObject* context, Answer<qint32> reply);
    // Size of the database in whole gigabytes and the megabytes beyond them, data and log (the log is the
    // write-ahead log of a database file; 0 on a server).
    struct Size
    {
        bool ok = false;
        qint16 dataMegabytes = 0;
        qint16 logMegabytes = 0;
        qint16 dataGigabytes = 0;
        qint16 logGigabytes = 0;
    };
    void GetDatabaseSize(const QString& name, QObject* context, Answer<Size> reply);
    // The same through any connection to the database (a worker's own).
    static bool DatabaseSize(newsdb::SqlConnection& connection, const QString& name, qint16& dataMegabytes,
                             qint16& logMegabytes, qint16& dataGigabytes, qint16& logGigabytes);
    // Reads the named settings again (as every minute); `reply` (may be empty) gets whether they were read.
    void RefreshSettings(QObject* context, Answer<bool> reply);
    // Answers once everything handed before it has been done (kept writes that wait for the database
    // aside).
    void WhenDone(QObject* context, std::function<void()> reply);

    // ---- The category tables of the subscription windows (CategoryTree.cpp) ----
    // Writes `node` (unless `skipOwnRow`) and everything below it into `table` as
    // DirectoryFNShared::SaveCategoryTree describes, in one transaction; the tree is copied now, on this
    // thread. `reply` (may be empty) gets True only when all of it was written; on any failure nothing is
    // changed, and for a row that could not be written it gets its node's description and why.
    void SaveCategoryTree(const QString& table, qint16 number, const NewsLookupListPtr& node,
                          bool useItemNumber, bool skipOwnRow, bool deleteOrphans, QObject* context,
                          Answer<bool, QString, QString> reply);
    // The "ParentItemNumber" of the story category's row; 0 for a top-level category, for a number the
    // table does not hold and when it could not be read.
    void ParentCategory(qint32 category, QObject* context, Answer<qint32> reply);

    // Work of the program's own on the session: `work` runs on the owner's thread (it may only use the
    // connection and its own copies), and `reply` gets what it returns, or `whenNot` when it could not run
    // (no database open, none reachable now, the database closed first).
    template <class R>
    void Ask(const QString& what, std::function<R(newsdb::SqlConnection&)> work, R whenNot, QObject* context,
             Answer<R> reply)
    {
        hand(newsdb::answeredJob<R>(what, std::move(work), std::move(whenNot), context, std::move(reply)));
    }
    // A job as it is (work in steps, a reply of its own making).
    void Hand(newsdb::DatabaseOwner::JobPtr job) { hand(std::move(job)); }
    // The owner of the open database's session; null while none is open.
    newsdb::DatabaseOwner* Owner_get() const { return owner_.get(); }

    // ---- A News Database looked at before it is opened (the capture program's change of database) ----
    // Opens the named News Database on a connection of its own, brings it up to date and closes it again:
    // the result OpenDatabase would give (ndbOK when it opens). Blocking: for a thread of its own. A wait
    // for the server ends, as one that failed, once `keepWaiting` (when given) returns False or the program
    // is stopped; a server that passes nothing for `silenceLimitMs` while a statement waits is taken as one
    // that cannot be reached.
    static qint32 TryOpening(const QString& location, const QString& connectionSetting, const QString& name,
                             const std::function<bool()>& keepWaiting, int silenceLimitMs);

signals:
    void HouseKeepingStarted();
    void HouseKeepingCategory(qint32 NewsItemType, qint16 Category, const QString& Action);
    void HouseKeepingFinished();
    // The open database's connection was lost (False, with the reason) or is up again (True).
    void ConnectionStateChanged(bool connected, const QString& reason);

private:
    friend class NewsDatabaseSettings;
    // Hands work to the owner with what else is handed during this turn of the event loop; while no
    // database is open a job is told it cannot run, a story that it is not filed, a write is dropped.
    void hand(newsdb::DatabaseOwner::JobPtr job);
    void handWork(newsdb::DatabaseOwner::Work work);
    void handWrite(const QString& sql, const QVariantList& values);
    void flushHanded();
    // Makes the owner of the database `recipe` reaches (the one before is let go).
    void startOwner(const newsdb::ConnectionRecipe& recipe);
    // Lets the owner go: it finishes what it holds for a moment, then ends by itself (`wait`: here).
    void endOwner(bool wait);
    // Hands a reply to this thread.
    void post(std::function<void()> reply);
    // Reads the settings again when they are due (see NewsDatabaseSettings).
    void refreshSettings();
    // The "Sources" row of this computer and the intake's `configuration` ("Twitter", "RSS"), made
    // when missing; 0 while closed or when it could not be made.
    void intakeSourceReference(const QString& configuration, QObject* context, Answer<qint32> reply);
    // The statement that reads the list `table`, and the tree (named `rootName`) its result holds; null
    // when the read failed.
    static newsdb::SqlConnection::Statement listStatement(const QString& table);
    static NewsLookupListPtr listFrom(newsdb::SqlResult& rows, const QString& rootName);
    // The category and priority lists and the icons, read together.
    struct Lists
    {
        bool ok = false;
        NewsLookupListPtr storyCategories;
        NewsLookupListPtr audioCategories;
        NewsLookupListPtr bulletinCategories;
        NewsLookupListPtr priorities;
        std::vector<std::shared_ptr<NewsIcon>> icons;
    };
    static Lists readLists(newsdb::SqlConnection& connection);
    // The statements that read the lists and icons (listStatementCount of them), and the lists their
    // results hold from `first` on.
    static std::vector<newsdb::SqlConnection::Statement> listStatements();
    static constexpr std::size_t listStatementCount = 5;
    static Lists listsFrom(std::vector<newsdb::SqlResult>& results, std::size_t first);
    bool takeLists(const Lists& lists);
    // Checks (and brings up to date) the schema of a database just opened: ndbOK, or why it cannot be
    // opened.
    static qint32 openSchema(newsdb::SqlConnection& connection);
    // The result of an open whose connection could not be had for `reason` (`sqliteFile` empty: a server).
    static qint32 notOpenedResult(const QString& sqliteFile, const QString& reason);
    // The statements of the calls' jobs.
    static NewsStoryPtr readStory(newsdb::SqlConnection& connection, qint32 number);
    static bool attachFile(newsdb::SqlConnection& connection, qint32 storyNumber, const QString& path,
                           const QString& displayName, newsdb::SqlFault& fault);
    static qint32 attachmentCount(newsdb::SqlConnection& connection, qint32 storyNumber);
    static bool capturedKeys(newsdb::SqlConnection& connection, qint32 sourceReference, QStringList& keys);
    // The story's carts as its rows hold them.
    static std::vector<newsdb::CapturedFiling::Cart> cartRows(const NewsStory& story);
    // Writes a story's row (`id` 0: a new one, which gets its number) and its carts, inside the caller's
    // transaction. A failure notes its fault in `fault` (the first one counts).
    static bool writeStoryRow(newsdb::SqlConnection& connection, QVariantList values, qint64& id,
                              const std::vector<newsdb::CapturedFiling::Cart>& carts,
                              newsdb::SqlFault& fault);
    // The values of the story's row as a save binds them (judging it and noting its creation first).
    QVariantList storyValues(NewsStory& story, const QDateTime& now, QString& reason);
    void storyWritten(NewsStory& story, qint64 id, const QString& reason);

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
    std::shared_ptr<newsdb::WorkCancel> houseKeepingCancel_;
    newsdb::ConnectionRecipe recipe_;
    // The rows of a captured story's history entry (code, time, login, text) and event line.
    static QVariantList historyRow(const CaptureEntries& entries, const QVariant& now);
    QVariantList eventRow(const CaptureEntries& entries, const QVariant& now,
                          const QString& corruption) const;
    // FileCapturedStory, with the entries when given.
    void fileCaptured(const NewsStoryPtr& story, qint32 sourceReference, const QString& captureKey,
                      const CaptureEntries* entries, qint64 captureSize, FilingDone done);
    newsdb::OwnerSlot owner_;
    quint64 ownerSerial_ = 0; // counts the owners started, so that an answer knows its own
    std::vector<newsdb::DatabaseOwner::Work> handed_; // this turn's, not yet handed to the owner
    bool flushDue_ = false;
    bool listsRead_ = false; // the open read them (CompleteOpen)
    bool connected_ = true;  // as the owner said last (see ConnectionStateChanged)
    QTimer settingsTimer_;
    qint64 filingsHanded_ = 0;
    qint64 filingsDone_ = 0;
};

} // namespace orvana
