#include "FeedServer.h"

#include "apps/rssfetcher/FeedLoader.h"
#include "apps/rssfetcher/RssFetcher.h"
#include "base/common/DebugLog.h"
#include "base/common/TextBounds.h"
#include "base/core/GeneralServices.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace rssfetcher;

namespace {

QByteArray testFile(const char* name)
{
    QFile f(QStringLiteral(ORVANA_TEST_DATA "/") + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<RSSItem> readAll(const QByteArray& feed, const QString& address, const QDateTime& bound,
                       qint32* count = nullptr)
{
    pugi::xml_document doc;
    QString error;
    EXPECT_TRUE(ParseFeedDocument(feed, doc, error)) << error.toStdString();
    QList<RSSItem> items;
    qint32 handed = 0;
    const qint32 n = ReadRSSItems(
        doc, address, bound, [&](RSSItem& item) { items.append(item); }, handed);
    EXPECT_EQ(handed, items.size());
    if (count)
        *count = n;
    return items;
}

const QDateTime kZero(QDate(1899, 12, 30), QTime(0, 0));

} // namespace

TEST(FeedReading, DeclaredEncodingsAreConvertedFirst)
{
    const struct
    {
        const char* file;
        QString title;
    } cases[] = {
        {"feed-1252.xml", QString::fromUtf8("\u201CCaf\u00E9\u201D \u2013 news")},
        {"feed-latin1.xml", QString::fromUtf8("Caf\u00E9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        pugi::xml_document doc;
        QString error;
        ASSERT_TRUE(ParseFeedDocument(testFile(c.file), doc, error)) << error.toStdString();
        EXPECT_EQ(NodeText(doc.child("rss").child("channel").child("item").child("title")), c.title);
    }
    // UTF-16 with its byte-order mark is read by the parser itself.
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss><t>\u00E9t\u00E9</t></rss>");
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    pugi::xml_document doc;
    QString error;
    ASSERT_TRUE(ParseFeedDocument(utf16, doc, error)) << error.toStdString();
    EXPECT_EQ(NodeText(doc.child("rss").child("t")), QString::fromUtf8("\u00E9t\u00E9"));
}

TEST(FeedReading, BrokenXmlIsReportedAndNotRead)
{
    pugi::xml_document doc;
    QString error;
    EXPECT_FALSE(ParseFeedDocument("<rss><channel><item></channel></rss>", doc, error));
    EXPECT_FALSE(error.isEmpty());
}

// Entities of the feed's own type declaration are expanded in titles and links, within bounds; an
// external entity is never read.
TEST(FeedReading, InternalEntitiesAreExpandedAndExternalOnesNeverRead)
{
    const QList<RSSItem> items =
        readAll("<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY agency \"Example Agency\">"
                "<!ENTITY site \"http://news.example.org\"><!ENTITY passwd SYSTEM \"file:///etc/passwd\">]>\n"
                "<rss><channel><item><title>&agency; reports</title><link>&site;/story?id=1</link>"
                "<description>&passwd;</description></item></channel></rss>",
                QStringLiteral("http://feed.test/"), kZero);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].Title, QStringLiteral("Example Agency reports"));
    EXPECT_EQ(items[0].Hyperlink, QStringLiteral("http://news.example.org/story?id=1"));
    EXPECT_EQ(items[0].Body, QStringLiteral("&passwd;"));

    QByteArray laughs = "<!DOCTYPE rss [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" +
                  QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    laughs += "]><rss><channel><item><title>&l9;</title></item></channel></rss>";
    pugi::xml_document doc;
    QString error;
    EXPECT_FALSE(ParseFeedDocument(laughs, doc, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(FeedReading, ElementTextIsTheTextOfAllDescendants)
{
    pugi::xml_document doc;
    QString error;
    ASSERT_TRUE(ParseFeedDocument(
        "<d>\n  one <b>two <i>three</i></b><![CDATA[ <four> ]]>five &amp; six\n</d>", doc, error));
    EXPECT_EQ(NodeText(doc.child("d")), QStringLiteral("one two three <four> five & six"));
    EXPECT_EQ(NodeText(doc.child("missing")), QString());
}

TEST(FeedReading, FieldsFallBackPerItem)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    MaxImageWidth = 0;
    MaxImageHeight = 0;
    const QString address = QStringLiteral("http://feeds.example.org/news");
    qint32 count = 0;
    const QList<RSSItem> items = readAll(testFile("feed.xml"), address, kZero, &count);
    EXPECT_EQ(count, 5);
    // The item whose pubDate cannot be read falls to the zero date and is not kept.
    ASSERT_EQ(items.size(), 4);

    EXPECT_EQ(items[0].Title, QStringLiteral("Council says \"no\" to the bridge"));
    EXPECT_EQ(items[0].Author, QStringLiteral("Ann Writer"));
    EXPECT_EQ(items[0].Hyperlink, QStringLiteral("http://news.example.org/story?id=1&tag=\"bridge\""));
    EXPECT_EQ(items[0].CreateDate, QStringLiteral("2024-03-01T10:00:00+00:00"));
    EXPECT_EQ(items[0].Success, QStringLiteral("-1"));
    EXPECT_EQ(items[0].URL, address);
    EXPECT_TRUE(items[0].Description.isEmpty());

    // No author of its own: the feed address, not the previous item's author; the guid stands in for
    // the missing link.
    EXPECT_EQ(items[1].Author, address);
    EXPECT_EQ(items[1].Hyperlink, QStringLiteral("http://news.example.org/guid/2"));
    EXPECT_EQ(items[1].CreateDate, QStringLiteral("2024-03-02T09:00:00+00:00"));
    EXPECT_TRUE(items[1].Images.isEmpty());

    // A blank dc:creator gives way to author.
    EXPECT_EQ(items[2].Author, QStringLiteral("bob@example.org (Bob)"));
    EXPECT_EQ(items[2].Title, QStringLiteral("Traffic update"));
    EXPECT_EQ(items[2].CreateDate, QStringLiteral("2024-03-03T10:00:00+00:00"));

    EXPECT_EQ(items[3].Title, QStringLiteral("Sports results"));
    EXPECT_EQ(items[3].CreateDate, QStringLiteral("2024-03-04T10:00:00+00:00"));
}

TEST(FeedReading, OnlyItemsStrictlyLaterThanTheBoundAreKept)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const QByteArray feed = testFile("feed.xml");
    const QString address = QStringLiteral("http://feeds.example.org/news");
    EXPECT_EQ(readAll(feed, address, QDateTime(QDate(2024, 3, 2), QTime(9, 0, 0))).size(), 2);
    EXPECT_EQ(readAll(feed, address, QDateTime(QDate(2024, 3, 2), QTime(8, 59, 59))).size(), 3);
    EXPECT_EQ(readAll(feed, address, QDateTime(QDate(2024, 3, 4), QTime(10, 0, 0))).size(), 0);

    // An item without pubDate is dated when it is read.
    const QByteArray undated = "<rss><channel><item><title>now</title></item></channel></rss>";
    const QList<RSSItem> items = readAll(undated, address, QDateTime(QDate(2024, 3, 4), QTime(10, 0, 0)));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].Title, QStringLiteral("now"));
}

TEST(FeedReading, ThumbnailsPassTheSizeLimits)
{
    const QByteArray feed = R"(<rss xmlns:media="m"><channel><item>
        <media:thumbnail url="http://i/120.jpg" width="120" height="50"/>
        <media:thumbnail url="http://i/80.jpg" width="80"/>
        <media:thumbnail url="http://i/none.jpg"/>
        <media:thumbnail url="http://i/tall.jpg" width="10" height="900"/>
        <media:thumbnail width="10"/>
        <media:thumbnail url="http://i/huge.jpg" width="99999999999999999999999999" height="-99999999999999999999"/>
        <thumbnail url="http://i/not-media.jpg"/>
      </item></channel></rss>)";
    const struct
    {
        qint16 width;
        qint16 height;
        const char* images;
    } cases[] = {
        {100, 0, "http://i/80.jpg|http://i/none.jpg|http://i/tall.jpg|"},
        {0, 0, "http://i/120.jpg|http://i/80.jpg|http://i/none.jpg|http://i/tall.jpg|http://i/huge.jpg|"},
        {200, 100, "http://i/120.jpg|http://i/80.jpg|http://i/none.jpg|"},
        // A negative limit refuses every size, 0 included.
        {-1, 0, ""},
        {0, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        MaxImageWidth = c.width;
        MaxImageHeight = c.height;
        const QList<RSSItem> items = readAll(feed, QStringLiteral("http://f"), kZero);
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].Images, QString::fromLatin1(c.images));
    }
    MaxImageWidth = 0;
    MaxImageHeight = 0;
}

// An item of a feed with a huge title, author, link or date: each one-line field is cut to its bound
// with a mark where it is read, an image address too long to be one is passed over, and the item's
// other fields are read as they are.
TEST(FeedReading, HugeOneLineFieldsAreBoundedWhereTheyAreRead)
{
    MaxImageWidth = 0;
    MaxImageHeight = 0;
    const QByteArray huge(8 * 1024 * 1024, 'x');
    const QString bounded =
        QString(cvGeneral::kLineFieldChars - 1, QLatin1Char('x')) + QChar(cvGeneral::kCutMark);
    const QByteArray feed = "<rss xmlns:dc=\"d\" xmlns:media=\"m\"><channel><item><title>" + huge +
                            "</title><dc:creator>" + huge + "</dc:creator><link>" + huge +
                            "</link><description>body</description>"
                            "<media:thumbnail url=\"http://i/" +
                            huge +
                            "\"/><media:thumbnail url=\"http://i/a.jpg\"/></item>"
                            "<item><title>dated</title><pubDate>" +
                            huge + "</pubDate></item></channel></rss>";
    const QList<RSSItem> items = readAll(feed, QStringLiteral("http://f"), QDateTime());
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].Title, bounded);
    EXPECT_EQ(items[0].Author, bounded);
    EXPECT_EQ(items[0].Hyperlink, bounded);
    EXPECT_EQ(items[0].Body, QStringLiteral("body"));
    EXPECT_EQ(items[0].Images, QStringLiteral("http://i/a.jpg|"));
    // An unreadable date gives the zero date, which a bound before it still keeps.
    EXPECT_EQ(items[1].Title, QStringLiteral("dated"));
}

TEST(FeedDownload, KeepsToHttpAndItsLimits)
{
    const QString www = test::copyTestData();
    test::FeedServer server(www);
    ASSERT_TRUE(server.isRunning());

    QByteArray body;
    QString error;
    ASSERT_TRUE(DownloadFeed(server.url(QStringLiteral("feed.xml")), body, error)) << error.toStdString();
    EXPECT_EQ(body, testFile("feed.xml"));
    ASSERT_TRUE(DownloadFeed(server.url(QStringLiteral("to-feed")), body, error)) << error.toStdString();
    EXPECT_EQ(body, testFile("feed.xml"));

    DownloadLimits small;
    small.maxBytes = 100;
    const struct
    {
        QString url;
        DownloadLimits limits;
    } failures[] = {
        {server.url(QStringLiteral("missing.xml")), {}}, // HTTP 404
        {server.url(QStringLiteral("loop")), {}},        // endless redirections
        {server.url(QStringLiteral("to-file")), {}},     // redirection to another scheme
        {server.url(QStringLiteral("feed.xml")), small}, // larger than allowed
        {QStringLiteral("file://") + www + QStringLiteral("/feed.xml"), {}},
        {QStringLiteral("ftp://127.0.0.1:1/feed.xml"), {}},
        {QStringLiteral("http://127.0.0.1:1/feed.xml"), {}}, // nobody listens
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.url.toStdString());
        EXPECT_FALSE(DownloadFeed(f.url, body, error, f.limits));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(body.isEmpty());
    }
}

TEST(FeedReading, UndeclaredBytesThatAreNotUtf8AreReadAsWindows1252)
{
    const struct
    {
        const char* what;
        QByteArray feed;
    } cases[] = {
        {"no declaration",
         "<rss><channel><item><title>Caf\xE9 \x93news\x94 \x80 5</title></item></channel></rss>"},
        {"a declaration without an encoding", "<?xml version=\"1.0\"?><rss><channel><item><title>Caf\xE9 "
                                              "\x93news\x94 \x80 5</title></item></channel></rss>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pugi::xml_document doc;
        QString error;
        ASSERT_TRUE(ParseFeedDocument(c.feed, doc, error)) << error.toStdString();
        EXPECT_EQ(NodeText(doc.child("rss").child("channel").child("item").child("title")),
                  QString::fromUtf8("Caf\u00E9 \u201Cnews\u201D \u20AC 5"));
    }
    // Undeclared UTF-8 stays UTF-8.
    pugi::xml_document doc;
    QString error;
    ASSERT_TRUE(ParseFeedDocument("<rss><t>Caf\xC3\xA9</t></rss>", doc, error));
    EXPECT_EQ(NodeText(doc.child("rss").child("t")), QString::fromUtf8("Caf\u00E9"));
}

TEST(FeedReading, AnItemDatedPastTheYear9999GetsTheZeroDateAndALogLine)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    orvana::GeneralServices::instance().DebugLevel_let(5);
    const QByteArray feed =
        "<rss><channel>"
        "<item><title>Far</title><pubDate>Fri, 31 Dec 9999 23:30:00 -0100</pubDate></item>"
        "<item><title>Near</title><pubDate>Fri, 01 Mar 2024 10:00:00 GMT</pubDate></item>"
        "</channel></rss>";
    const QList<RSSItem> items = readAll(feed, QStringLiteral("http://feeds.example.org/news"),
                                         QDateTime(QDate(1800, 1, 1), QTime(0, 0)));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].CreateDate, QStringLiteral("1899-12-30T00:00:00+00:00"));
    EXPECT_EQ(items[1].CreateDate, QStringLiteral("2024-03-01T10:00:00+00:00"));
    QFile log(cvGeneral::CurrentLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll())
                    .contains(QStringLiteral(
                        "Unreadable pubDate \"Fri, 31 Dec 9999 23:30:00 -0100\" of item \"Far\"")));
}
