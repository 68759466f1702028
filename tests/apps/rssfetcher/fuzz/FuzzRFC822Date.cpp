// Fuzz entry point of the RFC 822 date reader: the input is read as a pubDate, alone and inside an item
// of a feed. Every date read must be the zero stamp or a moment of the years 1 to 9999 that the fetcher
// writes with a four-digit year and its offset from UTC; anything else (or a run that does not end) is a
// fault.
#include "apps/rssfetcher/FeedLoader.h"
#include "apps/rssfetcher/RFC822Date.h"
#include "apps/rssfetcher/RssFetcher.h"
#include "base/core/TimeStamp.h"

#include <QDateTime>
#include <QRegularExpression>

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>

namespace {

void checkStamp(const orvana::TimeStamp& stamp)
{
    if (rssfetcher::IsZeroStamp(stamp))
        return;
    const QDateTime moment = orvana::fromTimeStamp(stamp);
    if (!moment.isValid() || moment.date().year() < 1 || moment.date().year() > 9999 ||
        stamp.Seconds < 0.0f || stamp.Seconds >= 86400.0f)
        std::abort();
}

QByteArray escaped(const QByteArray& text)
{
    QByteArray out = text;
    out.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkStamp(rssfetcher::ParseRFC822Date(QString::fromUtf8(bytes)));

    pugi::xml_document doc;
    QString error;
    const QByteArray feed = "<rss><channel><item><title>t</title><pubDate>" + escaped(bytes) +
                            "</pubDate></item></channel></rss>";
    if (!rssfetcher::ParseFeedDocument(feed, doc, error))
        return 0;
    static const QRegularExpression written(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    qint32 handed = 0;
    rssfetcher::ReadRSSItems(
        doc, QStringLiteral("http://feed.test/"), QDateTime(QDate(1, 1, 1), QTime(0, 0)),
        [](rssfetcher::RSSItem& item) {
            if (!written.match(item.CreateDate).hasMatch())
                std::abort();
        },
        handed);
    return 0;
}
