/*
 * Checks the loading side of cNewsML: malformed text and missing or unreadable files fail without
 * items, and the root element chooses the NewsML 1.2 or G2 reader. The tests also cover items
 * gathering across loads on one reader, file parse errors logged with the faulty line and its
 * number, declared encodings and byte-order marks, the temp folder setter, and ItemLimit stopping
 * the reading. Files are written through writeFile under the test home folder.
 */
#include "model/newsml/cNewsML.h"

#include "NewsMLTestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace newsmltest;
using orvana::test::writeFile;

namespace {

// A NewsML 1.2 document with one headline; smallV1 fills %1 through QString::arg.
const char* kSmallV1 = "<NewsML><NewsItem><NewsComponent><NewsLines><HeadLine>%1</HeadLine></NewsLines>"
                       "</NewsComponent></NewsItem></NewsML>";

QString smallV1(const QString& title)
{
    return QString::fromUtf8(kSmallV1).arg(title);
}

} // namespace

TEST(NewsMLLoad, TextThatIsNotWellFormedLeavesNoHalfBuiltDocument)
{
    enableLog();
    cNewsML reader;
    // The parser has read a complete headline before it meets the fault; nothing of it may be used.
    EXPECT_FALSE(reader.LoadFromXML(QStringLiteral(
        "<NewsML><NewsItem><NewsComponent><NewsLines><HeadLine>Half</HeadLine></NewsLines><oops></NewsML>")));
    EXPECT_FALSE(reader.LoadFromXML(QStringLiteral("not xml at all")));
    EXPECT_FALSE(reader.LoadFromXML(QString()));
    EXPECT_EQ(reader.NewsItemCount, 0);
    const QString log = logText();
    // Each of the three failing calls still logs its Start and Finish, and text input never gets
    // the parser-reported line used for files.
    EXPECT_EQ(log.count(QStringLiteral("Start prvLoad")), 3);
    EXPECT_EQ(log.count(QStringLiteral("Finish LoadFromXML")), 3);
    EXPECT_FALSE(log.contains(QStringLiteral("XML Parser reported")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLLoad, RootDecidesTheReader)
{
    // result is what LoadFromXML returns, and items the count kept from one fresh reader.
    const struct
    {
        const char* xml;
        bool result;
        qint32 items;
    } cases[] = {
        // NewsML goes to the 1.2 reader even when it holds elements named newsItem.
        {"<NewsML><newsItem standard='NewsML-G2'/><NewsLines><HeadLine>One</HeadLine></NewsLines></NewsML>",
         true, 1},
        {"<newsItem standard='NewsML-G2'><itemMeta><title>G2</title></itemMeta></newsItem>", true, 1},
        {"<packageItem standard='NewsML-G2'/>", false, 0},
        {"<rss><newsItem standard='NewsML-G2'/></rss>", false, 0},
        {"<newsml/>", false, 0},
    };
    // The 1.2 reader takes the NewsML root; a newsItem root goes to G2; packageItem, rss and the
    // lower-case "newsml" root are refused.
    for (const auto& c : cases) {
        cNewsML reader;
        EXPECT_EQ(reader.LoadFromXML(QString::fromUtf8(c.xml)), c.result) << c.xml;
        EXPECT_EQ(reader.NewsItemCount, c.items) << c.xml;
        // Only the packageItem row has a package root, so this also checks the root is kept after
        // a refused load.
        EXPECT_EQ(cNewsML::IsPackageRoot(reader.DocumentRoot()), QByteArray(c.xml).startsWith("<packageItem"))
            << c.xml;
    }
    // A package as the root says so.
    enableLog();
    cNewsML reader;
    // A package given as text is refused, while a package file is read with its references in
    // AnItemLimitEndsTheReadingOnceReached.
    EXPECT_FALSE(reader.LoadFromXML(QStringLiteral("<packageItem standard='NewsML-G2'/>")));
    EXPECT_TRUE(logText().contains(QStringLiteral("package roots are not read")));
}

TEST(NewsMLLoad, ItemsAccumulateAndAreReachedFromOne)
{
    cNewsML reader;
    ASSERT_TRUE(reader.LoadFromXML(smallV1(QStringLiteral("First"))));
    ASSERT_TRUE(reader.LoadFromXML(smallV1(QStringLiteral("Second"))));
    EXPECT_EQ(reader.NewsItemCount, 2);
    EXPECT_EQ(reader.newsItem(1)->Title, QStringLiteral("First"));
    EXPECT_EQ(reader.newsItem(2)->Title, QStringLiteral("Second"));
    // Indexes outside 1 to NewsItemCount give nullptr.
    EXPECT_EQ(reader.newsItem(0), nullptr);
    EXPECT_EQ(reader.newsItem(3), nullptr);
    EXPECT_EQ(reader.newsItem(-1), nullptr);
    // XMLFilePath is only set by LoadFromFile.
    EXPECT_TRUE(reader.XMLFilePath.isEmpty());
}

TEST(NewsMLLoad, MissingFileIsReportedThroughTheParserLine)
{
    enableLog();
    cNewsML reader;
    const QString good = writeFile(QStringLiteral("good.xml"), smallV1(QStringLiteral("Good")).toUtf8());
    ASSERT_TRUE(reader.LoadFromFile(good));
    EXPECT_EQ(reader.XMLFilePath, good);

    const QString missing = orvana::test::homeFolder() + QStringLiteral("/missing.xml");
    // Failing file loads keep the earlier path and item.
    EXPECT_FALSE(reader.LoadFromFile(missing));
    EXPECT_FALSE(reader.LoadFromFile(orvana::test::homeFolder())); // a folder is no file
    EXPECT_EQ(reader.XMLFilePath, good);
    EXPECT_EQ(reader.NewsItemCount, 1);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Start LoadFromFile with file ") + missing));
    // The log line has the form "' in '<text of the line>' on line N"; a missing file has no line,
    // so it shows '' and 0.
    EXPECT_TRUE(log.contains(QStringLiteral("Finish LoadFromFile  - XML Parser reported: 'The system cannot "
                                            "locate the object specified.' in '' on line 0")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLLoad, ParseFailureOfAFileNamesTheFaultyLine)
{
    enableLog();
    cNewsML reader;
    const QString path =
        writeFile(QStringLiteral("bad.xml"),
                  "<?xml version=\"1.0\"?>\r\n<NewsML>\r\n  <NewsItem attr=\"x></NewsItem>\r\n</NewsML>\r\n");
    EXPECT_FALSE(reader.LoadFromFile(path));
    // A failed first load leaves the path empty.
    EXPECT_TRUE(reader.XMLFilePath.isEmpty());
    EXPECT_EQ(reader.NewsItemCount, 0);
    const QString log = logText();
    const qsizetype at = log.indexOf(QStringLiteral("Finish LoadFromFile  - XML Parser reported: '"));
    ASSERT_GE(at, 0) << log.toStdString();
    // Log lines end in CRLF, so the slice stops at the line's end.
    const QString line = log.mid(at, log.indexOf(QStringLiteral("\r\n"), at) - at);
    // The quoted line text carries no trailing CR.
    EXPECT_TRUE(line.endsWith(QStringLiteral("' in '  <NewsItem attr=\"x></NewsItem>' on line 3")))
        << line.toStdString();

    const QString unclosed = writeFile(QStringLiteral("unclosed.xml"), "<NewsML>\n<NewsItem>\n");
    EXPECT_FALSE(reader.LoadFromFile(unclosed));
    EXPECT_TRUE(logText().contains(
        QRegularExpression(QStringLiteral("XML Parser reported: '[^']+' in '[^']*' on line [23]\r\n"))));
}

TEST(NewsMLLoad, DeclaredEncodingsAreHonoured)
{
    const QByteArray ansi =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
        "<NewsML><NewsLines><HeadLine>Caf\xE9 \x80 \x93quoted\x94</HeadLine></NewsLines></NewsML>";
    const QByteArray latin = "<?xml version='1.0' encoding='ISO-8859-1'?>"
                             "<NewsML><NewsLines><HeadLine>Caf\xE9</HeadLine></NewsLines></NewsML>";
    const QString utf16Text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                       "<NewsML><NewsLines><HeadLine>Caf\u00E9 \u20AC</HeadLine></NewsLines></NewsML>");
    QByteArray utf16("\xFF\xFE");
    // Appends the string's UTF-16 code units in memory order after FF FE, the mark for
    // little-endian order.
    utf16.append(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    const QByteArray utf8Bom =
        "\xEF\xBB\xBF<NewsML><NewsLines><HeadLine>Caf\xC3\xA9</HeadLine></NewsLines></NewsML>";

    const std::pair<QByteArray, QString> cases[] = {
        {ansi, QStringLiteral("Caf\u00E9 \u20AC \u201Cquoted\u201D")},
        {latin, QStringLiteral("Caf\u00E9")},
        {utf16, QStringLiteral("Caf\u00E9 \u20AC")},
        {utf8Bom, QStringLiteral("Caf\u00E9")},
    };
    int n = 0;
    for (const auto& [bytes, title] : cases) {
        cNewsML reader;
        // Each case gets its own file, enc1.xml to enc4.xml.
        ASSERT_TRUE(reader.LoadFromFile(writeFile(QStringLiteral("enc%1.xml").arg(++n), bytes))) << n;
        EXPECT_EQ(reader.newsItem(1)->Title, title) << n;
    }
}

TEST(NewsMLLoad, TempFolderGetsATrailingSeparator)
{
    cNewsML reader;
    // Empty until set.
    EXPECT_EQ(reader.TempFolder_get(), QString());
    reader.TempFolder_let(QStringLiteral("/tmp/news"));
    // A missing separator is added, and one already present is not doubled.
    EXPECT_EQ(reader.TempFolder_get(), QStringLiteral("/tmp/news/"));
    reader.TempFolder_let(QStringLiteral("/tmp/news/"));
    EXPECT_EQ(reader.TempFolder_get(), QStringLiteral("/tmp/news/"));
    reader.TempFolder_let(QString());
    // An empty folder becomes the root separator.
    EXPECT_EQ(reader.TempFolder_get(), QStringLiteral("/"));
}

// A reader that files only the first item reads no more than it: in a NewsML-G2 message the items that
// fail their checks do not count, in a NewsML 1.2 file the NewsItems after the limit are not read, and
// a package's references after it are not followed.
TEST(NewsMLLoad, AnItemLimitEndsTheReadingOnceReached)
{
    const QString text =
        QStringLiteral("<itemMeta><itemClass qcode=\"ninat:text\"/><title>%1</title></itemMeta>");
    const QString message = g2Message(
        g2Item(QStringLiteral("<pubStatus qcode=\"canceled\"/>") + text.arg(QStringLiteral("Cancelled"))) +
        g2Item(text.arg(QStringLiteral("First"))) + g2Item(text.arg(QStringLiteral("Second"))) +
        g2Item(text.arg(QStringLiteral("Third"))));
    // mid(8) removes "<NewsML>" and chopped(9) removes "</NewsML>", leaving each NewsItem so that
    // all three share one root.
    const QString v1 = QStringLiteral("<NewsML>") + smallV1(QStringLiteral("One")).mid(8).chopped(9) +
                       smallV1(QStringLiteral("Two")).mid(8).chopped(9) +
                       smallV1(QStringLiteral("Three")).mid(8).chopped(9) + QStringLiteral("</NewsML>");
    writeFile(QStringLiteral("feed/a.xml"), g2Message(g2Item(text.arg(QStringLiteral("A")))).toUtf8());
    writeFile(QStringLiteral("feed/b.xml"), g2Message(g2Item(text.arg(QStringLiteral("B")))).toUtf8());
    const QString package =
        writeFile(QStringLiteral("feed/package.xml"),
                  g2Package(QStringLiteral("<itemRef href=\"a.xml\" contenttype=\"application/nitf+xml\"/>"
                                           "<itemRef href=\"b.xml\" contenttype=\"application/nitf+xml\"/>"))
                      .toUtf8());
    // A limit of 0 reads everything; a cancelled item does not count toward a limit of 1 or 2.
    const struct
    {
        const char* what;
        qint32 limit;
        QStringList titles;
    } cases[] = {
        {"message", 0, {QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")}},
        {"message", 1, {QStringLiteral("First")}},
        {"message", 2, {QStringLiteral("First"), QStringLiteral("Second")}},
        {"v1", 0, {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}},
        {"v1", 1, {QStringLiteral("One")}},
        {"package", 0, {QStringLiteral("A"), QStringLiteral("B")}},
        {"package", 1, {QStringLiteral("A")}},
    };
    for (const auto& c : cases) {
        cNewsML reader;
        reader.ItemLimit = c.limit;
        const QByteArray what(c.what);
        // The package goes through LoadFromFile so that its hrefs resolve next to it in feed/; the
        // other cases are text.
        const bool read = what == "package" ? reader.LoadFromFile(package)
                                            : reader.LoadFromXML(what == "v1" ? v1 : message);
        EXPECT_TRUE(read) << c.what << ' ' << c.limit;
        QStringList titles;
        // One-based, as newsItem requires.
        for (qint32 i = 1; i <= reader.NewsItemCount; ++i)
            titles << reader.newsItem(i)->Title;
        EXPECT_EQ(titles.join(QLatin1Char(',')).toStdString(), c.titles.join(QLatin1Char(',')).toStdString())
            << c.what << ' ' << c.limit;
    }
}
