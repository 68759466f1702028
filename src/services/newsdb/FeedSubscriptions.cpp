// The News Database's feed subscriptions (table "TwitterRSSFeeds").
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsDatabaseParts.h"
#include "services/newsdb/StoryStatements.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"

#include "base/common/AddressLogin.h"

#include <cstdlib>

using namespace orvana::newsdb;

namespace orvana {

QString NewsDatabase::subscriptionName(qint32 feedType, const QString& name)
{
    QString result = name.trimmed();
    if (feedType == ftTwitter) {
        result.remove(QLatin1Char('@'));
    } else if (result.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        result = result.mid(7);
    }
    return result;
}

QString NewsDatabase::FeedSourceKey(qint32 feedType, const QString& name)
{
    QString key = subscriptionName(feedType, name);
    if (feedType != ftTwitter && key.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        key = key.mid(8);
    // A login written inside a feed's address is no part of the feed's key (nor of its items' keys).
    if (feedType != ftTwitter)
        key = cvGeneral::SplitAddressLogin(key.trimmed(), true).address;
    return key.trimmed().toLower();
}

namespace {

// A feed's last retrieval keeps its offset from UTC ("yyyy-MM-ddTHH:mm:ss.zzz+hh:mm"), so that a time in
// an hour the autumn clock change repeats is read back as the same instant; readDate reads this form,
// and an older value without an offset as local time. Null for a date that is not set.
QVariant retrievalValue(const QDateTime& value)
{
    // An unset time is written as a database null rather than as text.
    if (!isDateSet(value))
        return QVariant();
    // The offset is the one local time had at that instant, not the one in force now, so a summer
    // time written in winter still carries its summer offset.
    const int offset =
        QDateTime::fromMSecsSinceEpoch(value.toMSecsSinceEpoch(), Qt::LocalTime).offsetFromUtc();
    QString text = value.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Worked through: an offset of -18000 seconds is 300 minutes and gives "-05:00"; 19800 seconds
    // is 330 minutes and gives "+05:30".
    const int minutes = std::abs(offset) / 60;
    text +=
        (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) + QStringLiteral("%1:%2")
                                                                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                                                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text;
}

// Reads columns by position, so the order here must match the SELECT list in kSubscriptionColumns.
FeedSubscriptionPtr readSubscription(const SqlResult& row)
{
    auto subscription = FeedSubscription::create();
    subscription->Reference_let(row.value(0).toInt());
    subscription->FeedType_let(row.value(1).toInt());
    subscription->Source_let(row.value(2).toString());
    subscription->Category_let(row.value(3).toInt());
    subscription->Priority_let(row.value(4).toInt());
    subscription->LastStatusID_let(row.value(5).toString());
    subscription->LastRetrieval_let(readDate(row.value(6)));
    return subscription;
}

// Ends with a space so that a WHERE clause can be appended directly.
const QString kSubscriptionColumns = QStringLiteral(
    "SELECT \"Reference\", \"FeedType\", \"source\", \"Category\", \"Priority\", \"LastStatusID\", "
    "\"LastRetrieval\" FROM \"TwitterRSSFeeds\" ");

} // namespace

namespace {

// Every subscription of that kind, by the key of its name in `rows`; False when they could not be read.
bool readAll(SqlConnection& connection, qint32 feedType, std::vector<FeedSubscriptionPtr>& subscriptions,
             QString* error)
{
    // Cleared first, so a failed read leaves the caller with an empty list rather than a stale
    // one.
    subscriptions.clear();
    // Sorting by the lower-cased source, then the exact source, then Reference gives a stable
    // order even when two names differ only in letter case.
    SqlResult rows = connection.exec(
        kSubscriptionColumns +
            QStringLiteral("WHERE \"FeedType\" = ? ORDER BY LOWER(\"source\"), \"source\", \"Reference\""),
        {feedType});
    if (!rows.ok()) {
        // The error text is only filled in when the caller passed somewhere to put it.
        if (error)
            *error = rows.error();
        return false;
    }
    while (rows.next())
        subscriptions.push_back(readSubscription(rows));
    return true;
}

FeedSubscriptionPtr readOne(SqlConnection& connection, qint32 reference)
{
    SqlResult row =
        connection.exec(kSubscriptionColumns + QStringLiteral("WHERE \"Reference\" = ?"), {reference});
    // A missing row and a failed query both give nullptr, so the caller cannot tell them apart.
    if (!row.next())
        return nullptr;
    return readSubscription(row);
}

// The subscriptions of that kind whose names have the same key, lowest Reference first; `ok` False when
// they could not be read.
std::vector<FeedSubscriptionPtr> matching(SqlConnection& connection, qint32 feedType, const QString& name,
                                          bool* ok = nullptr)
{
    std::vector<FeedSubscriptionPtr> matches;
    if (ok)
        *ok = true;
    // Two names match when their keys are equal, so case, "@", the scheme and any login written in
    // the address are all ignored.
    const QString key = NewsDatabase::FeedSourceKey(feedType, name);
    // A blank name matches nothing, and `ok` stays True.
    if (key.isEmpty())
        return matches;
    // The key is worked out in code for each row, so every row of that kind is read on each call.
    SqlResult rows = connection.exec(
        kSubscriptionColumns + QStringLiteral("WHERE \"FeedType\" = ? ORDER BY \"Reference\""), {feedType});
    // A failed query gives no rows, so the answer is an empty list with `ok` False.
    if (ok)
        *ok = rows.ok();
    while (rows.next()) {
        FeedSubscriptionPtr subscription = readSubscription(rows);
        if (NewsDatabase::FeedSourceKey(feedType, subscription->Source_get()) == key)
            matches.push_back(std::move(subscription));
    }
    return matches;
}

// A subscription's row as it is written: its values, and its Reference (0: a new row, which gets one).
struct SubscriptionRow
{
    // The values in the column order that both the INSERT and the UPDATE in writeRow bind to.
    QVariantList values;
    qint32 reference = 0;
};

SubscriptionRow rowOf(const FeedSubscription& s)
{
    return {{s.FeedType_get(), NewsDatabase::subscriptionName(s.FeedType_get(), s.Source_get()),
             s.Category_get(), s.Priority_get(), s.LastStatusID_get(), retrievalValue(s.LastRetrieval_get())},
            s.Reference_get()};
}

// Writes the row; False when it could not. A new row's Reference is set.
bool writeRow(SqlConnection& connection, SubscriptionRow& row)
{
    // Reference 0 means a new row: it is inserted, and the database hands back the Reference it
    // generated.
    if (row.reference == 0) {
        qint64 reference = 0;
        if (!connection.insert(
                QStringLiteral(
                    "INSERT INTO \"TwitterRSSFeeds\" (\"FeedType\", \"source\", \"Category\", "
                    "\"Priority\", \"LastStatusID\", \"LastRetrieval\") VALUES (?, ?, ?, ?, ?, ?)"),
                row.values, QStringLiteral("Reference"), reference))
            return false;
        // The generated key is narrowed to the 32-bit type that the Reference property holds.
        row.reference = qint32(reference);
        return true;
    }
    // Copied so that the Reference can be added as the last value, the one bound to the WHERE
    // clause.
    QVariantList values = row.values;
    values << row.reference;
    SqlResult updated =
        connection.exec(QStringLiteral("UPDATE \"TwitterRSSFeeds\" SET \"FeedType\" = ?, \"source\" = ?, "
                                       "\"Category\" = ?, \"Priority\" = ?, \"LastStatusID\" = ?, "
                                       "\"LastRetrieval\" = ? WHERE \"Reference\" = ?"),
                        values);
    // Exactly one row must change, so updating a Reference that another program has deleted
    // reports False.
    return updated.ok() && updated.numRowsAffected() == 1;
}

bool deleteRow(SqlConnection& connection, qint32 reference)
{
    SqlResult deleted = connection.exec(
        QStringLiteral("DELETE FROM \"TwitterRSSFeeds\" WHERE \"Reference\" = ?"), {reference});
    // Deleting a Reference that no longer exists reports False.
    return deleted.ok() && deleted.numRowsAffected() > 0;
}

// Whether a subscription of that kind other than `reference` has the name; `ok` False when not known.
bool subscribed(SqlConnection& connection, qint32 feedType, qint32 reference, const QString& name, bool* ok)
{
    // The subscription's own row is skipped, so saving an existing subscription under its own name
    // does not count as a duplicate. When the read fails, the answer is False with `ok` False.
    for (const FeedSubscriptionPtr& subscription : matching(connection, feedType, name, ok))
        if (subscription->Reference_get() != reference)
            return true;
    return false;
}

bool updateLastItem(SqlConnection& connection, const QString& source, const QString& lastItemId,
                    const QVariant& lastRetrieval, qint32 feedType)
{
    // Every row whose source has the same key is updated, so duplicate subscriptions of one feed
    // stay in step. When none matches, False is returned before any transaction begins.
    const std::vector<FeedSubscriptionPtr> matches = matching(connection, feedType, source);
    if (matches.empty())
        return false;
    SqlTransaction transaction(connection);
    if (!transaction.ok())
        return false;
    for (const FeedSubscriptionPtr& subscription : matches) {
        SqlResult updated = connection.exec(
            QStringLiteral("UPDATE \"TwitterRSSFeeds\" SET \"LastStatusID\" = ?, \"LastRetrieval\" = ? "
                           "WHERE \"Reference\" = ?"),
            {lastItemId, lastRetrieval, subscription->Reference_get()});
        if (!updated.ok())
            return false;
    }
    // The updates count only once this commit succeeds. A failed update returns before it is
    // reached.
    return transaction.commit();
}

} // namespace

void NewsDatabase::GetFeedSubscription(qint32 reference, QObject* context, Answer<FeedSubscriptionPtr> reply)
{
    // Ask runs the lambda with a database connection; nullptr is the answer it is given as the
    // fallback.
    Ask<FeedSubscriptionPtr>(
        QStringLiteral("a feed subscription"),
        [reference](SqlConnection& connection) { return readOne(connection, reference); }, nullptr, context,
        std::move(reply));
}

void NewsDatabase::GetFeedSubscriptions(qint32 feedType, QObject* context,
                                        Answer<std::vector<FeedSubscriptionPtr>, bool, QString> reply)
{
    struct Read
    {
        std::vector<FeedSubscriptionPtr> subscriptions;
        bool ok = false;
        QString error;
    };
    // The fallback answer: no subscriptions, `ok` False, and a reason the caller can show.
    Read notOpen;
    notOpen.error = QStringLiteral("No News Database is open");
    Ask<Read>(
        QStringLiteral("the feed subscriptions"),
        [feedType](SqlConnection& connection) {
            Read read;
            read.ok = readAll(connection, feedType, read.subscriptions, &read.error);
            return read;
        },
        notOpen, context, [reply](const Read& read) { reply(read.subscriptions, read.ok, read.error); });
}

void NewsDatabase::FindFeedSubscription(qint32 feedType, const QString& name, QObject* context,
                                        Answer<FeedSubscriptionPtr> reply)
{
    Ask<FeedSubscriptionPtr>(
        QStringLiteral("a feed subscription by its name"),
        [feedType, name](SqlConnection& connection) -> FeedSubscriptionPtr {
            const std::vector<FeedSubscriptionPtr> matches = matching(connection, feedType, name);
            // The first match has the lowest Reference, because matching orders its rows by
            // Reference.
            return matches.empty() ? nullptr : matches.front();
        },
        nullptr, context, std::move(reply));
}

void NewsDatabase::SaveFeedSubscription(const FeedSubscriptionPtr& subscription, QObject* context,
                                        Answer<bool> reply)
{
    // A null subscription, or one whose source is blank, is never written; its save answers False
    // without touching the table.
    const bool valid = subscription && !subscription->Source_get().trimmed().isEmpty();
    // The row is built here, before Ask, so the lambda carries its own copy of the values; changes
    // made to the subscription after this call are not part of this save.
    const SubscriptionRow row = valid ? rowOf(*subscription) : SubscriptionRow();
    using Saved = std::pair<bool, qint32>;
    Ask<Saved>(
        QStringLiteral("a feed subscription's save"),
        [row, valid](SqlConnection& connection) {
            SubscriptionRow written = row;
            const bool ok = valid && writeRow(connection, written);
            return Saved(ok, written.reference);
        },
        Saved(false, 0), context,
        [subscription, reply](const Saved& saved) {
            // Only a successful save writes the Reference back, which gives a new subscription its
            // generated key; an update writes back the same value.
            if (saved.first)
                subscription->Reference_let(saved.second);
            // The reply may be empty, for a caller that does not need the answer.
            if (reply)
                reply(saved.first);
        });
}

void NewsDatabase::DeleteFeedSubscription(qint32 reference, QObject* context, Answer<bool> reply)
{
    Ask<bool>(
        QStringLiteral("a feed subscription's removal"),
        [reference](SqlConnection& connection) { return deleteRow(connection, reference); }, false, context,
        [reply](bool ok) {
            if (reply)
                reply(ok);
        });
}

void NewsDatabase::IsSubscribed(qint32 feedType, qint32 reference, const QString& name, QObject* context,
                                Answer<bool, bool> reply)
{
    using Told = std::pair<bool, bool>;
    Ask<Told>(
        QStringLiteral("whether a feed is subscribed"),
        [feedType, reference, name](SqlConnection& connection) {
            bool ok = false;
            const bool found = subscribed(connection, feedType, reference, name, &ok);
            return Told(found, ok);
        },
        Told(false, false), context, [reply](const Told& told) { reply(told.first, told.second); });
}

void NewsDatabase::IsTwitterUserSubscribed(qint32 reference, const QString& screenName, QObject* context,
                                           Answer<bool, bool> reply)
{
    // Only fixes the feed kind; the name is turned into a key by matching.
    IsSubscribed(ftTwitter, reference, screenName, context, std::move(reply));
}

void NewsDatabase::IsRSSFeedSubscribed(qint32 reference, const QString& address, QObject* context,
                                       Answer<bool, bool> reply)
{
    IsSubscribed(ftRSS, reference, address, context, std::move(reply));
}

namespace {

// A figure of the first subscription of that kind whose name matches; 0 when none does.
void subscriptionFigure(NewsDatabase& db, qint32 feedType, const QString& name, QObject* context,
                        NewsDatabase::Answer<qint32> reply, qint32 (FeedSubscription::*figure)() const)
{
    db.FindFeedSubscription(feedType, name, context,
                            [reply = std::move(reply), figure](const FeedSubscriptionPtr& subscription) {
                                // Zero comes both from no matching subscription and from a failed
                                // look-up, and cannot be told apart from a stored figure of 0.
                                if (reply)
                                    reply(subscription ? ((*subscription).*figure)() : 0);
                            });
}

} // namespace

void NewsDatabase::GetTwitterFeedCategory(const QString& screenName, QObject* context, Answer<qint32> reply)
{
    // Answers with the category of the first Twitter subscription whose key matches the screen
    // name.
    subscriptionFigure(*this, ftTwitter, screenName, context, std::move(reply),
                       &FeedSubscription::Category_get);
}

void NewsDatabase::GetRSSFeedCategory(const QString& address, QObject* context, Answer<qint32> reply)
{
    subscriptionFigure(*this, ftRSS, address, context, std::move(reply), &FeedSubscription::Category_get);
}

void NewsDatabase::GetTwitterFeedPriority(const QString& screenName, QObject* context, Answer<qint32> reply)
{
    // Answers with the priority of the lowest-Reference Twitter subscription matching the screen
    // name.
    subscriptionFigure(*this, ftTwitter, screenName, context, std::move(reply),
                       &FeedSubscription::Priority_get);
}

void NewsDatabase::GetRSSFeedPriority(const QString& address, QObject* context, Answer<qint32> reply)
{
    subscriptionFigure(*this, ftRSS, address, context, std::move(reply), &FeedSubscription::Priority_get);
}

void NewsDatabase::UpdateFeedLastItem(const QString& source, const QString& lastItemId,
                                      const QDateTime& lastRetrieval, qint32 feedType, QObject* context,
                                      Answer<bool> reply)
{
    // The time is turned into its stored text before Ask, so the lambda carries the text rather
    // than the QDateTime.
    const QVariant retrieval = retrievalValue(lastRetrieval);
    Ask<bool>(
        QStringLiteral("a feed's last item"),
        [source, lastItemId, retrieval, feedType](SqlConnection& connection) {
            // Only the last item and the retrieval time change; category, priority and source are
            // left as they are.
            return updateLastItem(connection, source, lastItemId, retrieval, feedType);
        },
        false, context,
        [reply](bool ok) {
            if (reply)
                reply(ok);
        });
}

} // namespace orvana
