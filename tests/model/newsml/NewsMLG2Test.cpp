/*
 * Checks how cNewsML reads NewsML-G2 text into cNewsMLItem objects. Each test builds a message
 * with the newsmltest helpers, or loads a fixture, reads it through LoadFromXML or LoadFromFile,
 * and compares the fields of the items it reaches by one-based index through newsItem. Most tables
 * pair an input fragment with the values it should produce, so each row shows one rule of
 * precedence or fall-back. Tests that turn logging on also check that the log indent level is back
 * at zero, which shows every Start line was closed by its Finish.
 */
#include "model/newsml/cNewsML.h"

#include "NewsMLTestSupport.h"

#include <gtest/gtest.h>

using namespace newsmltest;

namespace {

// Yields null unless the load succeeds and gives exactly one item, so a row that keeps none or two
// fails at its ASSERT_TRUE instead of checking the wrong item.
std::shared_ptr<cNewsMLItem> readOne(const QString& xml)
{
    // A new reader on each call, because items from earlier loads stay on a reader and would shift
    // the count.
    cNewsML reader;
    if (!reader.LoadFromXML(xml) || reader.NewsItemCount != 1)
        return nullptr;
    // Items are numbered from 1, so 1 is the only item here.
    return reader.newsItem(1);
}

// Puts the given markup inside itemMeta and lets the rest follow it as siblings in the same item,
// for rows that also need contentMeta or corvaneCustom.
QString metaItem(const QString& itemMeta, const QString& rest = QString())
{
    return g2Item(QStringLiteral("<itemMeta>%1</itemMeta>%2").arg(itemMeta, rest));
}

} // namespace

TEST(NewsMLG2, RichItem)
{
    // The reader turns creation times to the local clock, so the expected 13:30 is only meaningful
    // in this fixed zone rule.
    setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Logging is on so that the Start and Finish lines checked at the end are recorded.
    enableLog();
    cNewsML reader;
    ASSERT_TRUE(reader.LoadFromFile(fixture("g2-rich.xml")));
    ASSERT_EQ(reader.NewsItemCount, 2);
    const auto item = reader.newsItem(1);
    EXPECT_EQ(item->Title, QStringLiteral("Harbour bridge reopens"));
    EXPECT_EQ(item->Author, QStringLiteral("Wire Agency"));
    // The expected body has no space or break where its two sentences meet.
    EXPECT_EQ(item->Body, QStringLiteral("The bridge reopened today.Traffic is flowing."));
    EXPECT_EQ(item->ExternalRef, QStringLiteral("urn:newsml:wire.example:20100501:first"));
    EXPECT_EQ(item->CreateDate, QDateTime(QDate(2010, 5, 1), QTime(13, 30)));
    EXPECT_EQ(item->Priority, 2); // the role; the custom "high" does not convert
    EXPECT_EQ(item->Category, QStringLiteral("Economy"));
    // BasePath is the path given to LoadFromFile.
    EXPECT_EQ(item->BasePath, fixture("g2-rich.xml"));
    EXPECT_TRUE(item->XMLDate.isEmpty());

    EXPECT_TRUE(item->HasCorvaneCustomFields);
    EXPECT_EQ(item->Guid, QStringLiteral("{A1}"));
    EXPECT_EQ(item->SourceReference, QStringLiteral("SR-9"));
    EXPECT_EQ(item->StoryType, QStringLiteral("Reader"));
    EXPECT_EQ(item->HasHighlightWords, QStringLiteral("True"));
    EXPECT_EQ(item->Flags, 2); // 2.5 rounds to the even 2
    EXPECT_EQ(item->Hyperlink, QStringLiteral("http://example.invalid/story"));
    EXPECT_EQ(item->BodyShort, QStringLiteral("Short"));
    EXPECT_EQ(item->WebTitle, QStringLiteral("Web title"));
    EXPECT_EQ(item->WebSubTitle, QStringLiteral("Web sub"));
    EXPECT_EQ(item->WebBody, QStringLiteral("Web body"));
    EXPECT_EQ(item->WebBodyShort, QStringLiteral("Web short"));
    EXPECT_EQ(item->DABBody, QStringLiteral("DAB"));
    EXPECT_EQ(item->OutCue, QStringLiteral("cue"));
    EXPECT_EQ(item->Cut, QStringLiteral("12"));
    EXPECT_EQ(item->OriginalAudioFile, QStringLiteral("orig.wav"));
    EXPECT_EQ(item->ExternalReference, QStringLiteral("EXT-1"));
    EXPECT_EQ(item->Notes, QStringLiteral("note"));
    EXPECT_EQ(item->StartDate, QStringLiteral("2010-05-01"));
    EXPECT_EQ(item->EndDate, QStringLiteral("2010-05-02"));
    EXPECT_EQ(item->KillDate, QStringLiteral("2010-06-01"));
    EXPECT_EQ(item->confirmURL, QStringLiteral("http://example.invalid/confirm"));

    // Renditions: only the preview image; audio by format, by content type and by ending.
    ASSERT_EQ(item->ImageFileCount, 1);
    // ImageFile gives the reference lower-cased, and ImageFileAsWritten at the same index keeps
    // its case ("Pics/A.jpg" against "pics/a.jpg").
    EXPECT_EQ(item->ImageFile(1), QStringLiteral("pics/a.jpg"));
    // Three audio renditions are kept, while only one image is kept.
    ASSERT_EQ(item->AudioFileCount, 3);
    EXPECT_EQ(item->AudioFile(1), QStringLiteral("clip"));
    EXPECT_EQ(item->AudioFile(2), QStringLiteral("x.bin"));
    EXPECT_EQ(item->AudioFile(3), QStringLiteral("audio/report.mp3"));
    EXPECT_EQ(item->ImageFileAsWritten(1), QStringLiteral("Pics/A.jpg"));
    EXPECT_EQ(item->AudioFileAsWritten(3), QStringLiteral("Audio/Report.MP3"));

    // Each item of a message is read inside its own newsItem; the message header's priority is the
    // last fall-back of each.
    const auto second = reader.newsItem(2);
    EXPECT_EQ(second->Title, QStringLiteral("Second title"));
    EXPECT_EQ(second->Body, QStringLiteral("Second body."));
    EXPECT_EQ(second->ExternalRef, QStringLiteral("urn:second"));
    EXPECT_TRUE(second->Author.isEmpty());
    // This item has no role or urgency, so its 5 comes from the message header.
    EXPECT_EQ(second->Priority, 5);
    EXPECT_EQ(second->AudioFileCount, 0);
    EXPECT_EQ(second->ImageFileCount, 0);
    // No corvaneCustom block in this item, so the flag stays false even though the first item set
    // it.
    EXPECT_FALSE(second->HasCorvaneCustomFields);

    const QString log = logText();
    // One "Found" line counts the items of the whole message.
    EXPECT_TRUE(log.contains(QStringLiteral("Found 2 news items")));
    EXPECT_TRUE(log.contains(QStringLiteral("Start ExtractImagesNewsMLG2")));
    EXPECT_TRUE(log.contains(QStringLiteral("Finish ExtractAudioNewsMLG2")));
    EXPECT_TRUE(log.contains(QStringLiteral("Finish prvLoadNewsMLG2")));
    // Zero means every Start line written while reading was matched by its Finish.
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLG2, PriorityFromRoleElseUrgencyElseHeader)
{
    // meta goes into itemMeta, content into contentMeta and header into the message header;
    // priority is the value expected on the item.
    const struct
    {
        const char* meta;
        const char* content;
        const char* header;
        qint16 priority;
    } cases[] = {
        {"<role>Flash</role>", "<urgency>4</urgency>", "", 1},
        {"<role>urgent</role>", "", "", 1},
        {"<role>Lead</role>", "<urgency>4</urgency>", "", 2},
        {"<role>alert</role>", "", "", 3},
        {"<role>BULLETIN</role>", "", "", 3},
        {"<role>feature</role>", "<urgency>4</urgency>", "", 1},
        {"", "<urgency>4</urgency>", "<priority>6</priority>", 4},
        {"", "<urgency>urgent</urgency>", "", 0},
        {"", "", "<priority>6</priority>", 6},
        {"", "", "", 1},
    };
    // Reading the rows: Flash and urgent give 1, Lead gives 2, alert and BULLETIN give 3 whatever
    // their letter case, and feature gives 1 even beside an urgency of 4. With no role, urgency 4
    // beats header priority 6, while an urgency that is not a number gives 0. The header alone
    // gives 6, and nothing at all gives 1.
    for (const auto& c : cases) {
        // One item in an itemSet, with the header placed before it inside the same newsMessage.
        const QString xml =
            QStringLiteral("<newsMessage><header>%1</header><itemSet>%2</itemSet></newsMessage>")
                .arg(QString::fromUtf8(c.header),
                     metaItem(
                         QString::fromUtf8(c.meta),
                         QStringLiteral("<contentMeta>%1</contentMeta>").arg(QString::fromUtf8(c.content))));
        const auto item = readOne(xml);
        // Streams the role so the failing row can be told apart.
        ASSERT_TRUE(item) << c.meta;
        EXPECT_EQ(item->Priority, c.priority) << c.meta << c.content << c.header;
    }
}

TEST(NewsMLG2, AuthorFromProviderRightsCreatorOrByline)
{
    // A byline in the NITF head, appended to rows that should not reach it as well as to the row
    // that reads it alone.
    const QString byline = QStringLiteral("<contentSet><inlineXML><nitf><body><body.head><byline><byttl>By "
                                          "Line</byttl></byline></body.head></body></nitf>"
                                          "</inlineXML></contentSet>");
    const struct
    {
        QString inner;
        QString author;
    } cases[] = {
        {QStringLiteral("<itemMeta><provider literal=\" Agency \" qcode=\"nprov:X\"/></itemMeta>") + byline,
         QStringLiteral("Agency")},
        {QStringLiteral("<itemMeta><provider literal=\"\" qcode=\"nprov:AGENCY\"/></itemMeta>") + byline,
         QStringLiteral("AGENCY")},
        {QStringLiteral("<itemMeta><provider literal=\"  \" qcode=\"AGENCY\"/></itemMeta>") + byline,
         QStringLiteral("By Line")},
        {QStringLiteral("<itemMeta><provider literal=\"\" qcode=\"AGENCY\"/></itemMeta>"), QString()},
        {QStringLiteral("<rightsInfo><copyrightHolder/><copyrightHolder literal=\" Holder \"/></rightsInfo>"),
         QStringLiteral(" Holder ")},
        {QStringLiteral("<contentMeta><creator><name>Creator</name></creator></contentMeta>") + byline,
         QStringLiteral("Creator")},
        {byline, QStringLiteral("By Line")},
    };
    for (const auto& c : cases) {
        const auto item = readOne(g2Item(c.inner));
        ASSERT_TRUE(item) << c.inner.toStdString();
        EXPECT_EQ(item->Author, c.author) << c.inner.toStdString();
    }
}

TEST(NewsMLG2, ItemsThatFailTheirChecksAreNotAppended)
{
    // Logging is on for the PubStatus and "Not a text item" lines checked at the end.
    enableLog();
    // Only the first item gets this text itemClass; the others have none and are still read.
    const QString text = QStringLiteral("<itemMeta><itemClass qcode=\"ninat:text\"/></itemMeta>");
    cNewsML reader;
    // Items a to e: a has canceled and b has Withheld, so both are dropped. c's qcode
    // "stat:canceled" has a prefix and is kept. d's pubStatus sits inside itemMeta and is kept.
    // e's standard is "NewsML", not NewsML-G2, and it is dropped. The standard is matched without
    // regard to case, since "newsml-g2" is read.
    ASSERT_TRUE(reader.LoadFromXML(
        g2Message(g2Item(QStringLiteral("<pubStatus qcode=\"canceled\"/>") + text,
                         QStringLiteral("standard=\"NewsML-G2\" guid=\"a\"")) +
                  g2Item(QStringLiteral("<pubStatus qcode=\"Withheld\"/>"),
                         QStringLiteral("standard=\"newsml-g2\" guid=\"b\"")) +
                  g2Item(QStringLiteral("<pubStatus qcode=\"stat:canceled\"/>"),
                         QStringLiteral("standard=\"newsml-g2\" guid=\"c\"")) +
                  g2Item(QStringLiteral("<itemMeta><pubStatus qcode=\"canceled\"/></itemMeta>"),
                         QStringLiteral("standard=\"NewsML-G2\" guid=\"d\"")) +
                  g2Item(QString(), QStringLiteral("standard=\"NewsML\" guid=\"e\"")))));
    // c and d are the only ones kept, in their document order.
    ASSERT_EQ(reader.NewsItemCount, 2);
    EXPECT_EQ(reader.newsItem(1)->ExternalRef, QStringLiteral("c"));
    EXPECT_EQ(reader.newsItem(2)->ExternalRef, QStringLiteral("d"));

    // The item class is looked up in the whole document.
    cNewsML pictures;
    // A picture class drops the item despite its title, content and custom body, yet the load
    // still reports success.
    EXPECT_TRUE(pictures.LoadFromXML(g2Item(QStringLiteral(
        "<itemMeta><itemClass qcode=\"ninat:picture\"/><title>Pic</title></itemMeta>"
        "<contentSet><remoteContent rendition=\"rnd:main\" contenttype=\"image/jpeg\" href=\"p.jpg\"/>"
        "</contentSet><corvaneCustom><body>x</body></corvaneCustom>"))));
    EXPECT_EQ(pictures.NewsItemCount, 0);
    cNewsML bareClass;
    // A qcode without the "ninat:" prefix is not taken as text either.
    EXPECT_TRUE(
        bareClass.LoadFromXML(g2Item(QStringLiteral("<itemMeta><itemClass qcode=\"text\"/></itemMeta>"))));
    EXPECT_EQ(bareClass.NewsItemCount, 0);

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("PubStatus:canceled")));
    // The logged status is lower case even for the item written "Withheld".
    EXPECT_TRUE(log.contains(QStringLiteral("PubStatus:withheld")));
    // One line for the picture document and one for the bare class.
    EXPECT_EQ(log.count(QStringLiteral("Not a text item")), 2);
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

// Attributes that agency feeds often leave out read as empty: the reading goes on with its fall-backs and
// logs what was missing.
TEST(NewsMLG2, MissingListedAttributesReadAsEmpty)
{
    // Logging is on for the "read as empty" lines checked after the loop.
    enableLog();
    const QString byline = QStringLiteral("<contentSet><inlineXML><nitf><body><body.head><byline><byttl>By "
                                          "line</byttl></byline></body.head></body></nitf></inlineXML>"
                                          "</contentSet>");
    // items is the message body, count the items kept, and the other fields are checked on the
    // first item.
    const struct
    {
        QString items;
        int count;
        QString author;
        QString category;
        QString body;
    } cases[] = {
        // A newsItem without a standard is not read; the items around it are.
        {g2Item(QStringLiteral("<itemMeta><title>Good</title></itemMeta>")) +
             g2Item(QString(), QStringLiteral("guid=\"no-standard\"")),
         1, QString(), QString(), QString()},
        {g2Item(QStringLiteral("<pubStatus/>")), 1, QString(), QString(), QString()},
        {g2Item(QStringLiteral("<itemMeta><provider qcode=\"nprov:WIRE\"/></itemMeta>")), 1,
         QStringLiteral("WIRE"), QString(), QString()},
        {g2Item(QStringLiteral("<itemMeta><provider literal=\"\"/></itemMeta>") + byline), 1,
         QStringLiteral("By line"), QString(), QString()},
        {g2Item(QStringLiteral("<contentMeta><subject/></contentMeta>")), 1, QString(), QString(), QString()},
        {g2Item(QStringLiteral("<contentMeta><descriptiveMetadata><subject type=\"x\"/></descriptiveMetadata>"
                               "</contentMeta>")),
         1, QString(), QString(), QString()},
        {g2Item(QStringLiteral("<contentSet><inlineData>text</inlineData></contentSet>")), 1, QString(),
         QString(), QString()},
    };
    // Reading the rows: a provider with only a qcode takes "WIRE" after the colon; a subject
    // without a qcode gives no category, inside or outside descriptiveMetadata; inlineData with no
    // contenttype gives no body, because an empty type is not text/plain.
    for (const auto& c : cases) {
        cNewsML reader;
        // Every row must still load, since a missing listed attribute only logs.
        EXPECT_TRUE(reader.LoadFromXML(g2Message(c.items))) << c.items.toStdString();
        ASSERT_EQ(reader.NewsItemCount, c.count) << c.items.toStdString();
        EXPECT_EQ(reader.newsItem(1)->Author, c.author) << c.items.toStdString();
        EXPECT_EQ(reader.newsItem(1)->Category, c.category) << c.items.toStdString();
        EXPECT_EQ(reader.newsItem(1)->Body, c.body) << c.items.toStdString();
    }
    const QString log = logText();
    EXPECT_TRUE(log.contains(
        QStringLiteral("The attribute \"literal\" of the element \"provider\" is missing: read as empty")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("The attribute \"standard\" of the element \"newsItem\" is missing: read as empty")));
    // No error Finish line: none of these gaps ended a reading.
    EXPECT_FALSE(log.contains(QStringLiteral("Finish prvLoadNewsMLG2, error : ")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLG2, OtherFaultsEndTheReading)
{
    enableLog();
    // A Property named "Out Words" with no Value attribute, and an urgency of 40000, each end the
    // reading instead of being read as empty.
    const QString failing[] = {
        g2Item(QStringLiteral("<NewsComponent><DescriptiveMetadata><Property FormalName=\"Out "
                              "Words\"/></DescriptiveMetadata></NewsComponent>")),
        g2Item(QStringLiteral("<contentMeta><urgency>40000</urgency></contentMeta>")),
    };
    for (const QString& bad : failing) {
        cNewsML reader;
        EXPECT_FALSE(reader.LoadFromXML(g2Message(bad))) << bad.toStdString();
        // A failed reading keeps none of its items.
        EXPECT_EQ(reader.NewsItemCount, 0) << bad.toStdString();
    }
    // Ending the reading writes the Finish line with an error, and the indent level still returns
    // to zero.
    EXPECT_TRUE(logText().contains(QStringLiteral("Finish prvLoadNewsMLG2, error : ")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLG2, TitleBodyAndCategoryPrecedence)
{
    // Each row is one item's inner markup with the title, body and category expected.
    const struct
    {
        QString inner;
        QString title;
        QString body;
        QString category;
    } cases[] = {
        {QStringLiteral(
             "<itemMeta><title></title></itemMeta><contentMeta><headline>H</headline></contentMeta>"),
         QString(), QString(), QString()},
        {QStringLiteral(
             "<contentMeta><headline>H</headline><subject qcode=\"subj:04000000\"/></contentMeta>"),
         QStringLiteral("H"), QString(), QStringLiteral("04000000")},
        {QStringLiteral("<contentSet><inlineXML><body.content>Rich</body.content></inlineXML>"
                        "<inlineData contenttype=\"text/plain\">Plain</inlineData></contentSet>"),
         QStringLiteral("Unknown Title"), QStringLiteral("Rich"), QString()},
        {QStringLiteral("<contentSet><inlineXML><body.content> </body.content></inlineXML>"
                        "<inlineData contenttype=\"text/plain\">Plain</inlineData></contentSet>"),
         QStringLiteral("Unknown Title"), QStringLiteral("Plain"), QString()},
        {QStringLiteral("<contentSet><inlineData contenttype=\"TEXT/PLAIN\">Plain</inlineData></contentSet>"),
         QStringLiteral("Unknown Title"), QString(), QString()},
        // A body given as XHTML: the text its body element shows.
        {QStringLiteral(
             "<contentSet><inlineXML contenttype=\"application/xhtml+xml\"><html "
             "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Head</title></head><body><h1>Bridge "
             "opens</h1><p>Traffic is <b>flowing</b>.</p><p>More &amp; more.</p></body></html>"
             "</inlineXML></contentSet>"),
         QStringLiteral("Unknown Title"),
         QStringLiteral("Bridge opens\r\n\r\nTraffic is flowing.\r\n\r\nMore & more."), QString()},
        // An empty body.content is a body all the same: the inline block is not read then.
        {QStringLiteral("<contentSet><inlineXML><nitf><body><body.head><hedline>H</hedline></body.head>"
                        "<body.content/></body></nitf></inlineXML></contentSet>"),
         QStringLiteral("Unknown Title"), QString(), QString()},
        {QStringLiteral(
             "<contentSet><inlineXML><body.content>Rich</body.content></inlineXML></contentSet>"
             "<corvaneCustom><body/><category>Custom</category><priority>3.5</priority></corvaneCustom>"),
         QStringLiteral("Unknown Title"), QString(), QStringLiteral("Custom")},
        {QStringLiteral("<contentMeta><descriptiveMetadata><subject "
                        "qcode=\"xCat:SPORT\"/></descriptiveMetadata></contentMeta>"),
         QStringLiteral("Unknown Title"), QString(), QStringLiteral("SPORT")},
        {QStringLiteral("<contentMeta><descriptiveMetadata><subject "
                        "qcode=\"subj:1\"/></descriptiveMetadata></contentMeta>"),
         QStringLiteral("Unknown Title"), QString(), QString()},
        {QStringLiteral("<contentMeta><subject qcode=\"subj:1\"><name>Named</name></subject></contentMeta>"),
         QStringLiteral("Unknown Title"), QString(), QStringLiteral("Named")},
    };
    // Reading the rows: an empty itemMeta title beats a headline; a subject qcode "subj:04000000"
    // gives the category "04000000". With neither title nor headline, the title is "Unknown
    // Title". A blank body.content falls back to text/plain inlineData, while "TEXT/PLAIN" is not
    // taken. XHTML paragraphs are joined with two CRLF pairs, entities are decoded and the head
    // title is left out. An empty custom body clears the rich body. Under descriptiveMetadata
    // "xCat:SPORT" gives SPORT but "subj:1" gives nothing; a subject name beats its qcode.
    for (const auto& c : cases) {
        const auto item = readOne(g2Item(c.inner));
        ASSERT_TRUE(item) << c.inner.toStdString();
        EXPECT_EQ(item->Title, c.title) << c.inner.toStdString();
        EXPECT_EQ(item->Body, c.body) << c.inner.toStdString();
        EXPECT_EQ(item->Category, c.category) << c.inner.toStdString();
    }
    const auto custom =
        readOne(g2Item(QStringLiteral("<corvaneCustom><priority>3.5</priority></corvaneCustom>")));
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->Priority, 4);
    EXPECT_TRUE(custom->HasCorvaneCustomFields);
}

// The creation times of a message's items on the local clock: the two instants of the hour that the
// autumn change repeats show the same time with their own offsets, an instant at the spring change
// the time after the skipped hour. The zone is read anew for each document.
TEST(NewsMLG2, CreationTimesFollowClockChangesAndTheZone)
{
    // Central European rule: one hour ahead in winter, two in summer, changing on the last Sundays
    // of March and October.
    setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    const auto created = [](const char* instant) {
        return QStringLiteral("<versionCreated>%1</versionCreated>").arg(QLatin1String(instant));
    };
    // Four items, one per creation time, in the order of the expected table.
    const QString xml =
        g2Message(metaItem(created("2010-10-31T00:30:00Z")) + metaItem(created("2010-10-31T01:30:00Z")) +
                  metaItem(created("2010-03-28T00:59:59Z")) + metaItem(created("2010-03-28T01:00:00Z")));
    const struct
    {
        const char* instant;
        QTime shown;
        int offset;
    } expected[] = {
        {"2010-10-31T00:30:00Z", QTime(2, 30), 7200},
        {"2010-10-31T01:30:00Z", QTime(2, 30), 3600},
        {"2010-03-28T00:59:59Z", QTime(1, 59, 59), 3600},
        {"2010-03-28T01:00:00Z", QTime(3, 0), 7200},
    };
    cNewsML reader;
    ASSERT_TRUE(reader.LoadFromXML(xml));
    ASSERT_EQ(reader.NewsItemCount, 4);
    for (int i = 0; i < 4; ++i) {
        const QDateTime date = reader.newsItem(i + 1)->CreateDate;
        // Equality of QDateTime compares the instant, so this checks that no time shifted; the
        // next two lines check how it is shown.
        EXPECT_EQ(date, QDateTime::fromString(QLatin1String(expected[i].instant), Qt::ISODate))
            << expected[i].instant;
        EXPECT_EQ(date.time(), expected[i].shown) << expected[i].instant;
        EXPECT_EQ(date.offsetFromUtc(), expected[i].offset) << expected[i].instant;
    }

    // The system switched to another zone: the next document is read in it.
    setenv("TZ", "IST-5:30", 1);
    cNewsML next;
    ASSERT_TRUE(next.LoadFromXML(g2Message(metaItem(created("2010-10-31T00:30:00Z")))));
    EXPECT_EQ(next.newsItem(1)->CreateDate.time(), QTime(6, 0));
}

// Items one after the other with equal and different providers, subjects and custom fields: each
// item has its own.
TEST(NewsMLG2, RepeatedFieldsAreEachItemsOwn)
{
    // An 80-character value, used for the subject and type to check that long values stay with
    // their own item.
    const QString longName(80, QLatin1Char('n'));
    const struct
    {
        QString provider;
        QString subject;
        QString type;
    } fields[] = {
        {QStringLiteral("Wire"), QStringLiteral("Music"), QStringLiteral("Reader")},
        {QStringLiteral("Wire"), QStringLiteral("Sport"), QStringLiteral("Writer")},
        {QStringLiteral(" Post "), QStringLiteral("Sport"), longName},
        {QStringLiteral("Wire"), longName, longName},
        {QStringLiteral("Wire"), QStringLiteral("Music"), QStringLiteral("")},
    };
    // Equal values follow one another (Wire, Sport) and the last type is empty, so a value carried
    // over from the item before would be seen.
    QString items;
    for (const auto& f : fields)
        items += metaItem(QStringLiteral("<provider literal=\"%1\"/>").arg(f.provider),
                          QStringLiteral("<contentMeta><subject><name>%1</name></subject></contentMeta>"
                                         "<corvaneCustom><type>%2</type></corvaneCustom>")
                              .arg(f.subject, f.type));
    cNewsML reader;
    ASSERT_TRUE(reader.LoadFromXML(g2Message(items)));
    ASSERT_EQ(reader.NewsItemCount, 5);
    for (int i = 0; i < 5; ++i) {
        const auto item = reader.newsItem(i + 1);
        // The provider literal is trimmed, so " Post " is expected as "Post".
        EXPECT_EQ(item->Author, fields[i].provider.trimmed()) << i;
        EXPECT_EQ(item->Category, fields[i].subject) << i;
        // The empty type of the last row must stay empty and not repeat the longName before it.
        EXPECT_EQ(item->StoryType, fields[i].type) << i;
    }
}
