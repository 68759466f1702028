/*
 * Checks how cNewsML reads NewsML 1.2 documents. It covers the fields of a rich fixture file, the
 * priority rules, attributes whose absence or bad value makes LoadFromXML fail, how the body and
 * media files are picked from ContentItem elements, documents with several NewsItems, and entity
 * expansion. Most cases build a document in memory with v1 and load it with readOne, which hands
 * back the single item or null. Log lines and the log indent level are checked where the reader's
 * diagnostics matter.
 */
#include "model/newsml/cNewsML.h"

#include "NewsMLTestSupport.h"

#include <gtest/gtest.h>

using namespace newsmltest;

namespace {

// A NewsML 1.2 document around the given NewsComponent content and envelope.
QString v1(const QString& component, const QString& envelope = QString(),
           const QString& management = QString())
{
    // The arguments go in envelope, management, component order to fill %1, %2 and %3, although
    // the parameters are declared component first.
    return QStringLiteral(
               "<NewsML><NewsEnvelope>%1</NewsEnvelope><NewsItem><NewsManagement>%2</NewsManagement>"
               "<NewsComponent>%3</NewsComponent></NewsItem></NewsML>")
        .arg(envelope, management, component);
}

// Returns null when loading fails or the text gives anything other than exactly one item, so
// callers can ASSERT_TRUE on the result; the shared pointer keeps the item alive after the local
// reader is gone.
std::shared_ptr<cNewsMLItem> readOne(const QString& xml)
{
    cNewsML reader;
    if (!reader.LoadFromXML(xml) || reader.NewsItemCount != 1)
        return nullptr;
    return reader.newsItem(1);
}

} // namespace

TEST(NewsMLv1, RichItem)
{
    // The fixture's time of 12:30 at +01:00 is 11:30 UTC, which is 13:30 here because 1 May falls
    // in summer time (UTC+2).
    setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    enableLog();
    cNewsML reader;
    ASSERT_TRUE(reader.LoadFromFile(fixture("v1-rich.xml")));
    ASSERT_EQ(reader.NewsItemCount, 1);
    const auto item = reader.newsItem(1);
    // The double space in the title is expected exactly as written.
    EXPECT_EQ(item->Title, QStringLiteral("Harbour  bridge reopens"));
    // Markup inside the content gives its text; escaped markup stays as written.
    EXPECT_EQ(item->Body, QStringLiteral("The bridge & its roadreopened <b>today</b>."));
    EXPECT_EQ(item->ExternalRef, QStringLiteral("item-4711"));
    // XMLDate keeps the raw text, while CreateDate holds the same instant converted to local time.
    EXPECT_EQ(item->XMLDate, QStringLiteral("20100501T123000+0100"));
    EXPECT_EQ(item->CreateDate, QDateTime(QDate(2010, 5, 1), QTime(13, 30)));
    EXPECT_EQ(item->Author, QStringLiteral("wire.example"));
    EXPECT_EQ(item->Priority, 4); // the envelope wins over the urgency
    EXPECT_EQ(item->OutWords, QStringLiteral("ends on a high"));
    EXPECT_EQ(item->Category, QStringLiteral("LOCAL")); // the property wins over the topic
    ASSERT_EQ(item->AudioFileCount, 1);
    EXPECT_EQ(item->AudioFile(1), QStringLiteral("audio/clip.wav"));
    ASSERT_EQ(item->ImageFileCount, 1); // the thumbnail is passed over
    EXPECT_EQ(item->ImageFile(1), QStringLiteral("pics/main.jpg"));
    EXPECT_TRUE(item->BasePath.isEmpty());
    EXPECT_FALSE(item->HasCorvaneCustomFields);

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Start prvLoadNewsMLv1")));
    EXPECT_TRUE(log.contains(QStringLiteral("Start AddNewsItem - Harbour  bridge reopens")));
    EXPECT_TRUE(log.contains(QStringLiteral("Finish prvLoadNewsMLv1")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLv1, PriorityFromEnvelopeThenUrgency)
{
    // A number in the envelope's Priority wins over Urgency. Halves round to the even neighbour
    // (2.5 → 2, 3.5 → 4), a leading number is read and trailing words are ignored, and text that
    // is empty or not a number gives 0. A Priority without FormalName falls back to Urgency, and
    // with neither the result is 1.
    const struct
    {
        const char* envelope;
        const char* management;
        qint16 priority;
    } cases[] = {
        {"<Priority FormalName=\"4\"/>", "<Urgency FormalName=\"2\"/>", 4},
        {"<Priority FormalName=\"\"/>", "", 0},
        {"<Priority FormalName=\"2.5\"/>", "", 2},
        {"<Priority FormalName=\"3.5\"/>", "", 4},
        {"<Priority FormalName=\" 7 high\"/>", "", 7},
        {"<Priority FormalName=\"high\"/>", "", 0},
        {"<Priority/>", "<Urgency FormalName=\"3\"/>", 3},
        {"", "", 1},
    };
    for (const auto& c : cases) {
        const auto item =
            readOne(v1(QString(), QString::fromUtf8(c.envelope), QString::fromUtf8(c.management)));
        ASSERT_TRUE(item) << c.envelope;
        EXPECT_EQ(item->Priority, c.priority) << c.envelope << c.management;
        // None of these documents has a headline, so each title falls back to Unknown Title.
        EXPECT_EQ(item->Title, QStringLiteral("Unknown Title"));
    }
}

TEST(NewsMLv1, MissingRequiredAttributesFailTheDocument)
{
    // Each case carries one bad element: an Urgency without FormalName, an Out Words or Category
    // property without a value, an out-of-range priority, or an invalid FirstCreated date. With
    // the document's only item failing, LoadFromXML returns false, whereas the multi-item test
    // below keeps the other items.
    const QString cases[] = {
        v1(QString(), QString(), QStringLiteral("<Urgency/>")),
        v1(QStringLiteral("<DescriptiveMetadata><Property FormalName=\"Out Words\"/></DescriptiveMetadata>")),
        v1(QStringLiteral("<DescriptiveMetadata><Property FormalName=\"Category\"/></DescriptiveMetadata>")),
        v1(QString(), QStringLiteral("<Priority FormalName=\"99999\"/>")),
        v1(QString(), QString(), QStringLiteral("<FirstCreated>99999999T000000+00:00</FirstCreated>")),
    };
    for (const QString& xml : cases) {
        enableLog();
        cNewsML reader;
        EXPECT_FALSE(reader.LoadFromXML(xml)) << xml.toStdString();
        EXPECT_EQ(reader.NewsItemCount, 0);
    }
    // The log builds up across the loop, so one error line is checked for all the cases together.
    EXPECT_TRUE(logText().contains(QStringLiteral("Finish prvLoadNewsMLv1, error ")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLv1, BodyComesFromTheFirstTextItemWithContent)
{
    // The first Text item has no DataContent and the Photo is not text, so the body comes from the
    // third item's first DataContent, reduced to its text ("chosen one"). Neither "second data"
    // nor the later item is used. With no Category property, the category comes from the
    // MediaCategory topic.
    const auto item = readOne(v1(QStringLiteral(
        "<ContentItem><MediaType FormalName=\"Text\"/></ContentItem>"
        "<ContentItem><MediaType FormalName=\"Photo\"/><DataContent>photo data</DataContent></ContentItem>"
        "<ContentItem><Role FormalName=\"Main\"/><DataContent>chosen <i>one</i></DataContent>"
        "<MediaType FormalName=\"Text\"/><DataContent>second data</DataContent></ContentItem>"
        "<ContentItem><MediaType FormalName=\"Text\"/><DataContent>later</DataContent></ContentItem>"
        "<TopicSet><Topic><FormalName Scheme=\"MediaCategory\">SPORT</FormalName></Topic></TopicSet>")));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Body, QStringLiteral("chosen one"));
    EXPECT_EQ(item->Category, QStringLiteral("SPORT"));
}

TEST(NewsMLv1, BadMediaReferencesArePassedOverAndTheItemKept)
{
    enableLog();
    const auto item = readOne(v1(QStringLiteral(
        // A photo first in its parent, and one after an element without FormalName: no role.
        "<ContentItem Href=\"first.jpg\"><MediaType FormalName=\"Photo\"/></ContentItem>"
        "<DescriptiveMetadata/>"
        "<ContentItem Href=\"after-metadata.jpg\"><MediaType FormalName=\"Photo\"/></ContentItem>"
        "<Role FormalName=\"Preview\"/>"
        "<ContentItem><MediaType FormalName=\"Photo\"/></ContentItem>"
        "<Role FormalName=\"IMAGE\"/>"
        "<ContentItem Href=\"Kept.PNG\"><MediaType FormalName=\"Photo\"/></ContentItem>"
        "<ContentItem><MediaType FormalName=\"Audio\"/></ContentItem>"
        "<ContentItem Href=\"file:///Kept.mp3\"><MediaType FormalName=\"Audio\"/></ContentItem>")));
    ASSERT_TRUE(item);
    ASSERT_EQ(item->ImageFileCount, 1);
    EXPECT_EQ(item->ImageFile(1), QStringLiteral("kept.png"));
    ASSERT_EQ(item->AudioFileCount, 1);
    EXPECT_EQ(item->AudioFile(1), QStringLiteral("kept.mp3"));
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("Skipping photo content item without a role before it")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("Skipping photo content item without Href")));
    EXPECT_TRUE(log.contains(QStringLiteral("Skipping audio content item without Href")));
}

// An agency file of several NewsItems: each item is read inside its own NewsItem; an item that fails
// its checks is passed over and the others kept.
TEST(NewsMLv1, EachNewsItemOfADocumentIsItsOwnItem)
{
    enableLog();
    // %1 fills both NewsItemId and HeadLine, so ExternalRef equals the title; %3 places an
    // optional NewsManagement between Identification and NewsComponent.
    const auto newsItem = [](const QString& title, const QString& body, const QString& more = {}) {
        return QStringLiteral("<NewsItem><Identification><NewsIdentifier><ProviderId>AP</ProviderId>"
                              "<NewsItemId>%1</NewsItemId></NewsIdentifier></Identification>%3"
                              "<NewsComponent><NewsLines><HeadLine>%1</HeadLine></NewsLines>"
                              "<ContentItem><MediaType FormalName=\"Text\"/><DataContent>%2</DataContent>"
                              "</ContentItem></NewsComponent></NewsItem>")
            .arg(title, body, more);
    };
    cNewsML reader;
    ASSERT_TRUE(reader.LoadFromXML(
        QStringLiteral("<NewsML>") + newsItem(QStringLiteral("One"), QStringLiteral("Body of one")) +
        QStringLiteral("<NewsItem><NewsComponent><NewsLines/></NewsComponent></NewsItem>") +
        newsItem(QStringLiteral("Three"), QStringLiteral("Body of three"),
                 QStringLiteral("<NewsManagement><FirstCreated>20240301T100000Z</FirstCreated>"
                                "<Urgency FormalName=\"2\"/></NewsManagement>")) +
        newsItem(QStringLiteral("Four"), QStringLiteral("Body of four"),
                 QStringLiteral("<NewsManagement><Urgency/></NewsManagement>")) +
        QStringLiteral("</NewsML>")));
    // Four NewsItem elements give three items: the fourth has an Urgency without FormalName and is
    // logged by its position as NewsItem 4, while the empty second one is still kept with default
    // values.
    ASSERT_EQ(reader.NewsItemCount, 3);
    EXPECT_EQ(reader.newsItem(1)->Title, QStringLiteral("One"));
    EXPECT_EQ(reader.newsItem(1)->Body, QStringLiteral("Body of one"));
    EXPECT_EQ(reader.newsItem(1)->ExternalRef, QStringLiteral("One"));
    // Without NewsManagement the priority defaults to 1 and XMLDate stays empty.
    EXPECT_EQ(reader.newsItem(1)->Priority, 1);
    EXPECT_EQ(reader.newsItem(1)->XMLDate, QString());
    EXPECT_EQ(reader.newsItem(2)->Title, QStringLiteral("Unknown Title"));
    EXPECT_TRUE(reader.newsItem(2)->Body.isEmpty());
    EXPECT_TRUE(reader.newsItem(2)->Author.isEmpty());
    EXPECT_EQ(reader.newsItem(3)->Title, QStringLiteral("Three"));
    EXPECT_EQ(reader.newsItem(3)->Body, QStringLiteral("Body of three"));
    EXPECT_EQ(reader.newsItem(3)->Author, QStringLiteral("AP"));
    EXPECT_EQ(reader.newsItem(3)->XMLDate, QStringLiteral("20240301T100000Z"));
    EXPECT_EQ(reader.newsItem(3)->Priority, 2);
    EXPECT_TRUE(logText().contains(QStringLiteral("NewsItem 4 not read, error ")));
}

// Entities of the document's own type declaration are expanded; a document built to explode is refused.
TEST(NewsMLv1, InternalEntitiesAreExpandedWithinBounds)
{
    // The internal entity is replaced by its text, while the SYSTEM entity is not fetched and
    // stays in the title as written.
    const auto item = readOne(
        QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE NewsML [<!ENTITY agency \"Example Agency\">"
                       "<!ENTITY ext SYSTEM \"http://169.254.169.254/\">]><NewsML><NewsItem><NewsComponent>"
                       "<NewsLines><HeadLine>&agency; reports "
                       "&ext;</HeadLine></NewsLines></NewsComponent></NewsItem></NewsML>"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Title, QStringLiteral("Example Agency reports &ext;"));

    // Ten levels of entities, each made of ten references to the level below, so &l9; would expand
    // to 10^9 copies of "lol", or 3·10^9 characters. LoadFromXML must return false and give no
    // item.
    QString laughs = QStringLiteral("<!DOCTYPE NewsML [<!ENTITY l0 \"lol\">");
    for (int i = 1; i <= 9; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 \"%2\">")
                      .arg(i)
                      .arg(QStringLiteral("&l%1;").arg(i - 1).repeated(10));
    laughs += QStringLiteral("]><NewsML><NewsItem><NewsComponent><NewsLines><HeadLine>&l9;</HeadLine>"
                             "</NewsLines></NewsComponent></NewsItem></NewsML>");
    cNewsML reader;
    EXPECT_FALSE(reader.LoadFromXML(laughs));
    EXPECT_EQ(reader.NewsItemCount, 0);
}
