/*
 * Checks how cNewsML follows the itemRef entries of a NewsML-G2 package. Each test writes item and
 * package files under the test home folder with writeFile, loads the package with LoadFromFile,
 * and compares the titles read with lines of the diagnostic log. The cases cover order and
 * content-type filtering, letter case in file names, self-reference, the nesting bound, references
 * that leave the package folder or name network addresses, and a package given as text. Most tests
 * also expect the log indent level to be back at 0 after the load.
 */
#include "model/newsml/cNewsML.h"

#include "NewsMLTestSupport.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace newsmltest;
using orvana::test::homeFolder;
using orvana::test::writeFile;

namespace {

// Wraps one news item, titled with the given text in its itemMeta, in a full news message, as
// UTF-8 bytes ready for writeFile.
QByteArray titledItem(const QString& title)
{
    return g2Message(g2Item(QStringLiteral("<itemMeta><title>%1</title></itemMeta>").arg(title))).toUtf8();
}

// Collects the titles in reading order; newsItem is indexed from 1 up to NewsItemCount inclusive,
// so the loop starts at 1 and an empty reader gives an empty list.
QStringList titles(const cNewsML& reader)
{
    QStringList out;
    for (qint32 i = 1; i <= reader.NewsItemCount; ++i)
        out << reader.newsItem(i)->Title;
    return out;
}

} // namespace

TEST(NewsMLPackage, FollowsNitfReferencesInOrder)
{
    enableLog();
    writeFile(QStringLiteral("feed/one.xml"), titledItem(QStringLiteral("One")));
    const QString two = writeFile(QStringLiteral("feed/sub/two.xml"), titledItem(QStringLiteral("Two")));
    writeFile(QStringLiteral("feed/three.xml"), titledItem(QStringLiteral("Three")));
    // Of the five references only one.xml and sub\two.xml give items: three.xml carries a content
    // type other than NITF, missing.xml names no file, and the last has no href. The backslash
    // separator and the mixed-case content type are still accepted.
    const QString package =
        writeFile(QStringLiteral("feed/package.xml"),
                  g2Package(itemRef(QStringLiteral("one.xml")) +
                            itemRef(QStringLiteral("three.xml"), QStringLiteral("text/xml")) +
                            itemRef(QStringLiteral("missing.xml")) +
                            itemRef(QStringLiteral("sub\\two.xml"), QStringLiteral("Application/NITF+XML")) +
                            QStringLiteral("<itemRef contenttype=\"application/nitf+xml\"/>"))
                      .toUtf8());

    cNewsML reader;
    EXPECT_TRUE(reader.LoadFromFile(package));
    ASSERT_EQ(titles(reader), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
    // XMLFilePath and the second item's BasePath are both expected to be the canonical path of
    // two.xml, the last file read, rather than the package's own path.
    EXPECT_EQ(reader.XMLFilePath, QFileInfo(two).canonicalFilePath());
    EXPECT_EQ(reader.newsItem(2)->BasePath, QFileInfo(two).canonicalFilePath());
    // The log counts four items for the package's five itemRef elements.
    EXPECT_TRUE(logText().contains(QStringLiteral("Found 4 items in package")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

// Agency packages name files in any letter case and leave out content types: a reference without one is
// passed over (and logged) and the reading goes on; a file is found ignoring letter case in its folder.
TEST(NewsMLPackage, ItemRefWithoutContentTypeIsPassedOverAndNamesIgnoreLetterCase)
{
    enableLog();
    writeFile(QStringLiteral("feed/one.xml"), titledItem(QStringLiteral("One")));
    writeFile(QStringLiteral("feed/Stories/Two.xml"), titledItem(QStringLiteral("Two")));
    // ONE.XML matches one.xml, and stories/two.xml matches Stories/Two.xml, by letter case alone.
    // The href-only reference has no contenttype, so One is not read twice, and three.xml does not
    // exist, so two titles come back.
    const QString package = writeFile(
        QStringLiteral("feed/package.xml"),
        g2Package(itemRef(QStringLiteral("ONE.XML")) + QStringLiteral("<itemRef href=\"one.xml\"/>") +
                  itemRef(QStringLiteral("stories/two.xml")) + itemRef(QStringLiteral("stories/three.xml")))
            .toUtf8());
    cNewsML reader;
    EXPECT_TRUE(reader.LoadFromFile(package));
    EXPECT_EQ(titles(reader), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "The attribute \"contenttype\" of the element \"itemRef\" is missing: read as empty")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLPackage, PackagesThatReferToThemselvesStop)
{
    enableLog();
    writeFile(QStringLiteral("feed/item.xml"), titledItem(QStringLiteral("Item")));
    writeFile(QStringLiteral("feed/b.xml"),
              g2Package(itemRef(QStringLiteral("a.xml")) + itemRef(QStringLiteral("item.xml"))).toUtf8());
    // a.xml lists itself, then b.xml, which lists a.xml again, then itself once more through
    // ../feed/a.xml. Each of these three loops is logged as a self-reference, and only item.xml,
    // reached through b.xml, yields an item.
    const QString a =
        writeFile(QStringLiteral("feed/a.xml"),
                  g2Package(itemRef(QStringLiteral("a.xml")) + itemRef(QStringLiteral("./b.xml")) +
                            itemRef(QStringLiteral("../feed/a.xml")))
                      .toUtf8());
    cNewsML reader;
    EXPECT_TRUE(reader.LoadFromFile(a));
    EXPECT_EQ(titles(reader), QStringList{QStringLiteral("Item")});
    EXPECT_EQ(logText().count(QStringLiteral(" - the package refers to itself")), 3);
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLPackage, NestingIsBounded)
{
    enableLog();
    // Builds a chain p0 → p1 → … in which each package refers to the next, three levels beyond the
    // bound, and ends in the item Deep.
    const int levels = cNewsML::kMaxPackageDepth + 3;
    for (int i = 0; i < levels; ++i) {
        writeFile(QStringLiteral("feed/p%1.xml").arg(i),
                  g2Package(itemRef(QStringLiteral("p%1.xml").arg(i + 1))).toUtf8());
    }
    writeFile(QStringLiteral("feed/p%1.xml").arg(levels), titledItem(QStringLiteral("Deep")));
    // Replacing p<kMaxPackageDepth> with an item makes it the first item in the chain. It is
    // reached after kMaxPackageDepth packages, so it is still read, and Deep is never reached.
    writeFile(QStringLiteral("feed/p%1.xml").arg(cNewsML::kMaxPackageDepth),
              titledItem(QStringLiteral("Reached")));

    cNewsML reader;
    EXPECT_TRUE(reader.LoadFromFile(homeFolder() + QStringLiteral("/feed/p0.xml")));
    EXPECT_EQ(titles(reader), QStringList{QStringLiteral("Reached")});

    // Turning that file back into a package puts every item past the bound. The second reader then
    // gets nothing and logs the nesting limit, yet LoadFromFile still returns true.
    writeFile(QStringLiteral("feed/p%1.xml").arg(cNewsML::kMaxPackageDepth),
              g2Package(itemRef(QStringLiteral("p%1.xml").arg(cNewsML::kMaxPackageDepth + 1))).toUtf8());
    cNewsML deeper;
    EXPECT_TRUE(deeper.LoadFromFile(homeFolder() + QStringLiteral("/feed/p0.xml")));
    EXPECT_EQ(deeper.NewsItemCount, 0);
    EXPECT_TRUE(logText().contains(QStringLiteral(" - packages nested too deeply")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLPackage, ReferencesOutsideThePackageFolderAreNotRead)
{
    enableLog();
    const QString outside = writeFile(QStringLiteral("outside.xml"), titledItem(QStringLiteral("OUTSIDE")));
    writeFile(QStringLiteral("feed/inside.xml"), titledItem(QStringLiteral("Inside")));
    QDir().mkpath(homeFolder() + QStringLiteral("/feed/sub"));
    // link.xml points at the outside file and up points at the home folder above feed, so paths
    // through them look inside the folder but resolve outside it.
    ASSERT_TRUE(QFile::link(outside, homeFolder() + QStringLiteral("/feed/link.xml")));
    ASSERT_TRUE(QFile::link(homeFolder(), homeFolder() + QStringLiteral("/feed/up")));
    const QString package = writeFile(
        QStringLiteral("feed/package.xml"),
        g2Package(itemRef(QStringLiteral("../outside.xml")) + itemRef(outside) +
                  itemRef(QStringLiteral("sub/../../outside.xml")) +
                  itemRef(QStringLiteral("..\\outside.xml")) + itemRef(QStringLiteral("link.xml")) +
                  itemRef(QStringLiteral("up/outside.xml")) + itemRef(QStringLiteral("file://") + outside) +
                  itemRef(QStringLiteral("//localhost") + outside) + itemRef(QStringLiteral("inside.xml")))
            .toUtf8());
    cNewsML reader;
    EXPECT_TRUE(reader.LoadFromFile(package));
    EXPECT_EQ(titles(reader), QStringList{QStringLiteral("Inside")});
    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("Start LoadFromFile with file ") + outside));
    EXPECT_EQ(log.count(QStringLiteral(" - outside the package folder")), 7);
    EXPECT_EQ(log.count(QStringLiteral(" - not a file name inside the package folder")), 1);
}

TEST(NewsMLPackage, AddressesAreNeverRequested)
{
    enableLog();
    // A listening server on the loopback address makes any request for the http or HTTPS reference
    // show up as a connection.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("http://127.0.0.1:%1/item.xml").arg(server.serverPort());
    writeFile(QStringLiteral("feed/inside.xml"), titledItem(QStringLiteral("Inside")));
    const QString package =
        writeFile(QStringLiteral("feed/package.xml"),
                  g2Package(itemRef(address) +
                            itemRef(QStringLiteral("HTTPS://127.0.0.1:%1/x").arg(server.serverPort())) +
                            itemRef(QStringLiteral("inside.xml")))
                      .toUtf8());
    cNewsML reader;
    EXPECT_TRUE(reader.LoadFromFile(package));
    EXPECT_EQ(titles(reader), QStringList{QStringLiteral("Inside")});
    // waitForNewConnection(0) returns at once; together with hasPendingConnections it confirms
    // that nothing connected during the load.
    EXPECT_FALSE(server.waitForNewConnection(0));
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_EQ(logText().count(QStringLiteral(" - not a file name inside the package folder")), 2);
}

TEST(NewsMLPackage, PackageGivenAsTextFollowsNothing)
{
    enableLog();
    writeFile(QStringLiteral("one.xml"), titledItem(QStringLiteral("One")));
    const QString keep = QDir::currentPath();
    // Even with the current folder set to where one.xml lives, a package read by LoadFromXML has
    // no folder of its own, so its reference is logged and not followed.
    ASSERT_TRUE(QDir::setCurrent(homeFolder()));
    cNewsML reader;
    EXPECT_TRUE(reader.LoadFromXML(g2Package(itemRef(QStringLiteral("one.xml")))));
    QDir::setCurrent(keep);
    EXPECT_EQ(reader.NewsItemCount, 0);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("Not following package item one.xml - the package was not read from a file")));
}
