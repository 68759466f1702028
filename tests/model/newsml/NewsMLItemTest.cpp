#include "model/newsml/cNewsMLItem.h"

#include "NewsMLTestSupport.h"

#include <gtest/gtest.h>

using namespace newsmltest;

TEST(NewsMLItem, StartsEmptyWithDayZero)
{
    const cNewsMLItem item;
    EXPECT_EQ(item.CreateDate, QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(item.Priority, 0);
    EXPECT_EQ(item.AudioFileCount, 0);
    EXPECT_FALSE(item.HasCorvaneCustomFields);
}

TEST(NewsMLItem, ReferencesAreLowerCasedAndLoseOneLeadingMarker)
{
    const struct
    {
        const char* given;
        const char* stored;
    } cases[] = {
        {"./Audio/News.WAV", "audio/news.wav"},
        {"/media/a.mp3", "media/a.mp3"},
        {"file:///C:/Feeds/Clip.mp3", "c:/feeds/clip.mp3"},
        {"file://server/share/a.wav", "file://server/share/a.wav"},
        {"../a.wav", "../a.wav"},
        {"HTTP://Example.COM/Path/A.WAV", "http://example.com/path/a.wav"},
        {" ./a.wav", " ./a.wav"},
        {".//a.wav", "/a.wav"},
        {"a%20b.wav", "a%20b.wav"},
    };
    cNewsMLItem item;
    for (const auto& c : cases) {
        item.AddAudioFile(QString::fromUtf8(c.given));
        item.AddImageFile(QString::fromUtf8(c.given));
        EXPECT_EQ(item.AudioFile(item.AudioFileCount), QString::fromUtf8(c.stored)) << c.given;
        EXPECT_EQ(item.ImageFile(item.ImageFileCount), QString::fromUtf8(c.stored)) << c.given;
    }
    EXPECT_EQ(item.AudioFileCount, static_cast<qint32>(std::size(cases)));
}

TEST(NewsMLItem, BlankReferenceIsRefusedAndLogged)
{
    enableLog();
    cNewsMLItem item;
    item.AddAudioFile(QStringLiteral("  "));
    item.AddImageFile(QString());
    EXPECT_EQ(item.AudioFileCount, 0);
    EXPECT_EQ(item.ImageFileCount, 0);
    EXPECT_EQ(item.AudioFile(1), QString());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Start cNewsMLItem.AddAudioFile(  )")));
    EXPECT_TRUE(log.contains(QStringLiteral("Finish cNewsMLItem.AddAudioFile - no href")));
    EXPECT_TRUE(log.contains(QStringLiteral("Finish cNewsMLItem.AddImageFile - no href")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLItem, DuplicatesAreKeptAndIndexesOutsideTheListGiveNothing)
{
    cNewsMLItem item;
    item.AddImageFile(QStringLiteral("a.jpg"));
    item.AddImageFile(QStringLiteral("a.jpg"));
    EXPECT_EQ(item.ImageFileCount, 2);
    EXPECT_EQ(item.ImageFile(2), QStringLiteral("a.jpg"));
    EXPECT_EQ(item.ImageFile(0), QString());
    EXPECT_EQ(item.ImageFile(3), QString());
    EXPECT_EQ(item.ImageFile(-1), QString());
    // The lists, not the counts, decide what exists.
    item.ImageFileCount = 10;
    EXPECT_EQ(item.ImageFile(5), QString());
}
