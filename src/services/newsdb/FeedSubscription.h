#pragma once

#include "services/newsdb/Property.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace orvana {

enum SubscriptionFeedType : qint32 { ftTwitter = 1, ftRSS = 2 };

// One subscription of the Twitter and RSS intake: a row of the table "TwitterRSSFeeds".
class FeedSubscription
{
    ORVANA_PROPERTY(qint32, FeedType, ftTwitter)
    // 0 = not stored yet.
    ORVANA_PROPERTY(qint32, Reference, 0)
    // Screen name without "@", or feed address without "http://".
    ORVANA_PROPERTY(QString, Source, {})
    ORVANA_PROPERTY(qint32, Category, 0)
    ORVANA_PROPERTY(qint32, Priority, 0)
    ORVANA_PROPERTY(QString, LastStatusID, {})
    // The date value 1 (31 December 1899, 00:00) means nothing retrieved yet.
    ORVANA_PROPERTY(QDateTime, LastRetrieval, QDateTime(QDate(1899, 12, 31), QTime(0, 0)))

public:
    static std::shared_ptr<FeedSubscription> create() { return std::make_shared<FeedSubscription>(); }
};

using FeedSubscriptionPtr = std::shared_ptr<FeedSubscription>;

} // namespace orvana
