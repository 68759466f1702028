/*
 * Turns the News Database's reply-callback calls into blocking helpers for tests. Each helper
 * hands `waitForAnswer` a lambda that makes the database call with the reply function it is given;
 * `waitForAnswer` then returns the reply's values as a tuple. The helper returns one of those
 * values and copies others into optional out-parameters. `connectionOf` is separate: it keeps one
 * extra session per open store in a static map and reopens it when the store's recipe changes or
 * the session stops answering. Every helper blocks its caller until the reply comes or the limit
 * passes; the limit is 60000 ms unless a helper passes its own.
 */
#pragma once

// The News Database's answered calls, waited for: a test hands a call over and runs events until its
// answer comes (at most a minute; a call that never answers fails the test). A test reads and writes rows
// of its own through `connectionOf`, a session of the test's own to the open database.
#include "AnswerWait.h"
#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace orvana::test {

// Runs events until `call` answers through the function it is given; the answer's values (a call that
// gives no answer within `limitMs` fails the test, and its values are then the defaults).
template <class... A>
std::tuple<std::decay_t<A>...>
waitForAnswer(const std::type_identity_t<std::function<void(std::function<void(A...)>)>>& call,
              int limitMs = 60000)
{
    // `std::decay_t` strips references and const, so a reply declared as `const FilingResult&` is
    // kept here as a plain `FilingResult` value. The optional is empty when no reply came within
    // `limitMs`.
    std::optional<std::tuple<std::decay_t<A>...>> answer = answerWithin<A...>(call, limitMs);
    EXPECT_TRUE(answer.has_value()) << "the database's owner did not answer";
    // On timeout the tuple is value-initialized: `waitForAnswer<bool>` gives false and
    // `waitForAnswer<qint32>` gives 0. Callers therefore see a failure-looking value as well as
    // the failed expectation.
    return answer ? *answer : std::tuple<std::decay_t<A>...>{};
}

// A session of the test's own to the database `db` has open (made at its first use, made again when
// `db` opened another or the session was lost); null while `db` has none open. It has the limits of the
// database's owner. `db` is a NewsDatabase or a CartStore.
template <class Store> newsdb::SqlConnection* connectionOf(Store& db)
{
    // Records the store, SQLite file and database name the session was opened for; a change in any
    // of them forces a reopen.
    struct Held
    {
        // Being a QPointer, this becomes null when the store is destroyed. A new store later built
        // at the same address then fails the `entry.db != &db` test and gets a fresh session.
        QPointer<Store> db;
        QString file;
        QString database;
        std::unique_ptr<newsdb::SqlConnection> connection;
    };
    // Each `Store` type gets its own map. Entries last for the whole process and are keyed by the
    // store's address.
    static std::map<const Store*, Held> held;
    // A closed store loses its session, so the next open starts with a new one.
    if (!db.IsOpen()) {
        held.erase(&db);
        return nullptr;
    }
    const newsdb::ConnectionRecipe& recipe = db.ConnectionRecipe_get();
    // `operator[]` inserts an empty entry on first use. Its null `db` fails the check below, so
    // the first call always opens a session.
    Held& entry = held[&db];
    // A session its server let go (a restart, a stop) is opened again.
    if (entry.db != &db || entry.file != recipe.sqliteFile || entry.database != recipe.database ||
        !entry.connection || !entry.connection->checkAlive(5000)) {
        QString reason;
        entry.connection = recipe.open(reason);
        entry.db = &db;
        entry.file = recipe.sqliteFile;
        entry.database = recipe.database;
        // When opening fails, the entry keeps a null connection. That null is returned, and the
        // `!entry.connection` test makes the next call try again.
        EXPECT_TRUE(entry.connection) << reason.toStdString();
    }
    // The map owns the session. The pointer can be replaced by the next call for this store, so
    // callers should not keep it across calls.
    return entry.connection.get();
}

inline qint32 openDatabase(NewsDatabase& db, const QString& location, const QString& setting,
                           const QString& name)
{
    // Opening is given 120000 ms, twice the default. The status code is returned unchanged;
    // `openTestNewsDatabase` treats any nonzero status as failure.
    return std::get<0>(waitForAnswer<qint32>(
        [&](auto done) { db.OpenDatabase(location, setting, name, nullptr, std::move(done)); }, 120000));
}

inline NewsStoryPtr getStory(NewsDatabase& db, qint32 number)
{
    // A call that is not answered in time yields a default-constructed pointer.
    return std::get<0>(waitForAnswer<NewsStoryPtr>([&](auto reply) { db.GetStory(number, nullptr, reply); }));
}

inline bool saveStory(NewsDatabase& db, const NewsStoryPtr& story, newsdb::SqlFault* fault = nullptr)
{
    // The reply carries the save result and a fault. The fault is copied out only when the caller
    // passes somewhere to put it.
    const auto [saved, itsFault] =
        waitForAnswer<bool, newsdb::SqlFault>([&](auto reply) { db.SaveStory(story, nullptr, reply); });
    if (fault)
        *fault = itsFault;
    return saved;
}

// Stores the result in `ok` and also returns it, for callers that want both.
inline bool saveStory(NewsDatabase& db, const NewsStoryPtr& story, bool& ok,
                      newsdb::SqlFault* fault = nullptr)
{
    ok = saveStory(db, story, fault);
    return ok;
}

inline bool attachFile(NewsDatabase& db, const NewsStoryPtr& story, const QString& path,
                       const QString& displayName = {}, newsdb::SqlFault* fault = nullptr)
{
    // With no story, no call is made and false is returned at once, without waiting.
    if (!story)
        return false;
    const auto [attached, itsFault] = waitForAnswer<bool, newsdb::SqlFault>(
        [&](auto reply) { db.AttachFile(story->ID_get(), path, displayName, nullptr, reply); });
    if (fault)
        *fault = itsFault;
    return attached;
}

inline qint32 attachmentCount(NewsDatabase& db, qint32 storyNumber)
{
    return std::get<0>(
        waitForAnswer<qint32>([&](auto reply) { db.AttachmentCount(storyNumber, nullptr, reply); }));
}

inline QStringList capturedKeys(NewsDatabase& db, qint32 sourceReference)
{
    // The reply's second value, a bool, is dropped; only the key list is returned.
    return std::get<0>(waitForAnswer<QStringList, bool>(
        [&](auto reply) { db.CapturedKeys(sourceReference, nullptr, reply); }));
}

inline qint32 capturedStoryNumber(NewsDatabase& db, qint32 sourceReference, const QString& captureKey,
                                  qint64* captureSize = nullptr)
{
    // The reply's second value, the capture size, is copied out only when `captureSize` is given.
    const auto [number, size] = waitForAnswer<qint32, qint64>(
        [&](auto reply) { db.CapturedStoryNumber(sourceReference, captureKey, nullptr, reply); });
    if (captureSize)
        *captureSize = size;
    return number;
}

inline bool forgetCapturedKeys(NewsDatabase& db, qint32 sourceReference, const QDateTime& before)
{
    return std::get<0>(waitForAnswer<bool>(
        [&](auto reply) { db.ForgetCapturedKeys(sourceReference, before, nullptr, reply); }));
}

inline FeedSubscriptionPtr getFeedSubscription(NewsDatabase& db, qint32 reference)
{
    return std::get<0>(waitForAnswer<FeedSubscriptionPtr>(
        [&](auto reply) { db.GetFeedSubscription(reference, nullptr, reply); }));
}

inline bool getFeedSubscriptions(NewsDatabase& db, qint32 feedType,
                                 std::vector<FeedSubscriptionPtr>& subscriptions, QString* error = nullptr)
{
    // The rows are copied to the caller even when `ok` is false. The reason text is copied out
    // only on request.
    const auto [rows, ok, why] = waitForAnswer<std::vector<FeedSubscriptionPtr>, bool, QString>(
        [&](auto reply) { db.GetFeedSubscriptions(feedType, nullptr, reply); });
    subscriptions = rows;
    if (error)
        *error = why;
    return ok;
}

inline FeedSubscriptionPtr findFeedSubscription(NewsDatabase& db, qint32 feedType, const QString& name)
{
    return std::get<0>(waitForAnswer<FeedSubscriptionPtr>(
        [&](auto reply) { db.FindFeedSubscription(feedType, name, nullptr, reply); }));
}

inline bool saveFeedSubscription(NewsDatabase& db, const FeedSubscriptionPtr& subscription)
{
    return std::get<0>(
        waitForAnswer<bool>([&](auto reply) { db.SaveFeedSubscription(subscription, nullptr, reply); }));
}

inline bool deleteFeedSubscription(NewsDatabase& db, qint32 reference)
{
    return std::get<0>(
        waitForAnswer<bool>([&](auto reply) { db.DeleteFeedSubscription(reference, nullptr, reply); }));
}

inline bool updateFeedLastItem(NewsDatabase& db, const QString& source, const QString& lastItemId,
                               const QDateTime& lastRetrieval, qint32 feedType)
{
    // The reply has a single bool, which becomes the return value.
    return std::get<0>(waitForAnswer<bool>([&](auto reply) {
        db.UpdateFeedLastItem(source, lastItemId, lastRetrieval, feedType, nullptr, reply);
    }));
}

inline qint32 twitterSourceReference(NewsDatabase& db)
{
    return std::get<0>(waitForAnswer<qint32>([&](auto reply) { db.TwitterSourceReference(nullptr, reply); }));
}

inline qint32 registerSource(NewsDatabase& db, const QString& computerName, const QString& configurationFile,
                             const QString& name)
{
    return std::get<0>(waitForAnswer<qint32>(
        [&](auto reply) { db.RegisterSource(computerName, configurationFile, name, nullptr, reply); }));
}

inline bool refreshCategories(NewsDatabase& db)
{
    return std::get<0>(waitForAnswer<bool>([&](auto reply) { db.RefreshCategories(nullptr, reply); }));
}

inline NewsDatabase::Size getDatabaseSize(NewsDatabase& db, const QString& name)
{
    return std::get<0>(
        waitForAnswer<NewsDatabase::Size>([&](auto reply) { db.GetDatabaseSize(name, nullptr, reply); }));
}

inline bool isTwitterUserSubscribed(NewsDatabase& db, qint32 reference, const QString& name)
{
    // Only the first of the two bools in the reply is returned.
    return std::get<0>(waitForAnswer<bool, bool>(
        [&](auto reply) { db.IsTwitterUserSubscribed(reference, name, nullptr, reply); }));
}

inline bool isRSSFeedSubscribed(NewsDatabase& db, qint32 reference, const QString& name)
{
    return std::get<0>(waitForAnswer<bool, bool>(
        [&](auto reply) { db.IsRSSFeedSubscribed(reference, name, nullptr, reply); }));
}

inline qint32 getTwitterFeedCategory(NewsDatabase& db, const QString& name)
{
    return std::get<0>(
        waitForAnswer<qint32>([&](auto reply) { db.GetTwitterFeedCategory(name, nullptr, reply); }));
}

inline qint32 getRSSFeedCategory(NewsDatabase& db, const QString& name)
{
    return std::get<0>(
        waitForAnswer<qint32>([&](auto reply) { db.GetRSSFeedCategory(name, nullptr, reply); }));
}

inline qint32 getTwitterFeedPriority(NewsDatabase& db, const QString& name)
{
    return std::get<0>(
        waitForAnswer<qint32>([&](auto reply) { db.GetTwitterFeedPriority(name, nullptr, reply); }));
}

inline qint32 getRSSFeedPriority(NewsDatabase& db, const QString& name)
{
    return std::get<0>(
        waitForAnswer<qint32>([&](auto reply) { db.GetRSSFeedPriority(name, nullptr, reply); }));
}

// Files a captured story through the filing queue (with `entries` when given, which then tell what was
// written) and waits for its outcome.
inline newsdb::FilingResult fileCapturedStory(NewsDatabase& db, const NewsStoryPtr& story,
                                              qint32 sourceReference, const QString& captureKey,
                                              NewsDatabase::CaptureEntries* entries = nullptr,
                                              qint64 captureSize = -1)
{
    // The reply is declared as `const FilingResult&`, but `waitForAnswer` keeps its own copy.
    // `result` therefore stays valid after the callback returns. With `entries`, the overload
    // taking them by reference is called.
    const auto [result] = waitForAnswer<const newsdb::FilingResult&>([&](auto done) {
        if (entries)
            db.FileCapturedStory(story, sourceReference, captureKey, *entries, captureSize, done);
        else
            db.FileCapturedStory(story, sourceReference, captureKey, captureSize, done);
    });
    // The caller's `historyWritten` and `eventWritten` flags are overwritten with what the filing
    // reported. Whatever they held before the call is lost.
    if (entries) {
        entries->historyWritten = result.historyWritten;
        entries->eventWritten = result.eventWritten;
    }
    return result;
}

} // namespace orvana::test
