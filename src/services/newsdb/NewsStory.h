#pragma once

#include "services/newsdb/Cart.h"
#include "services/newsdb/Property.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace orvana {

class NewsStory;
using NewsStoryPtr = std::shared_ptr<NewsStory>;

// A story of the News Database. Made by NewsDatabase::NewStory or read by GetStory/FindStory; stored
// by NewsDatabase::SaveStory, which gives it its ID. Dates that are not set read as an invalid
// QDateTime (setting the day-0 value 1899-12-30 also clears a date).
class NewsStory
{
    ORVANA_PROPERTY(qint32, SourceReference, 0)
    ORVANA_PROPERTY(QDateTime, Created, {})
    ORVANA_PROPERTY(QDateTime, StartDate, {})
    ORVANA_PROPERTY(QDateTime, EndDate, {})
    ORVANA_PROPERTY(QDateTime, KillDate, {})
    ORVANA_PROPERTY(qint16, Category, 0)
    ORVANA_PROPERTY(qint16, Priority, 0)
    ORVANA_PROPERTY(qint32, StoryType, 0)
    ORVANA_PROPERTY(qint32, Flags, 0)
    ORVANA_PROPERTY(QString, Title, {})
    ORVANA_PROPERTY(QString, Author, {})
    ORVANA_PROPERTY(QString, Body, {})
    ORVANA_PROPERTY(QString, WebBody, {})
    ORVANA_PROPERTY(QString, BodyShort, {})
    ORVANA_PROPERTY(QString, WebTitle, {})
    ORVANA_PROPERTY(QString, WebSubTitle, {})
    ORVANA_PROPERTY(QString, WebBodyShort, {})
    ORVANA_PROPERTY(QString, DABBody, {})
    ORVANA_PROPERTY(QString, Notes, {})
    ORVANA_PROPERTY(QString, Guid, {})
    ORVANA_PROPERTY(QString, Cut, {})
    ORVANA_PROPERTY(QString, OutCue, {})
    ORVANA_PROPERTY(QString, OriginalAudioFile, {})
    ORVANA_PROPERTY(QString, ExternalReference, {})
    ORVANA_PROPERTY(QString, Hyperlink, {})
    ORVANA_PROPERTY(bool, HasHighlightWords, false)
    // Filed from a Twitter or RSS subscription.
    ORVANA_PROPERTY(bool, FromFeed, false)

public:
    // 0 until the story is stored.
    qint32 ID_get() const { return id_; }
    // Why the library judges the stored story corrupted; "" for a sound story (see SaveStory).
    QString CorruptionReason_get() const { return corruptionReason_; }
    // The carts linked to the story; changes are stored with the next save.
    CartList& Carts_get() { return carts_; }
    const CartList& Carts_get() const { return carts_; }

private:
    friend class NewsDatabase;
    qint32 id_ = 0;
    QString corruptionReason_;
    CartList carts_;
};

} // namespace orvana
