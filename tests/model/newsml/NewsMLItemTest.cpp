/*
 * Checks cNewsMLItem on its own: its starting values, and how AddAudioFile and AddImageFile store
 * each reference in two forms (lower-cased with one leading marker removed, and as written with
 * only the marker removed). It also checks that blank references are refused and logged, and that
 * the one-based lookups give an empty string for any index outside the stored list.
 */
#include "model/newsml/cNewsMLItem.h"

#include "NewsMLTestSupport.h"

#include <gtest/gtest.h>

using namespace newsmltest;

TEST(NewsMLItem, StartsEmptyWithDayZero)
{
    const cNewsMLItem item;
    // 30 December 1899 is the day-zero date an unset CreateDate holds.
    EXPECT_EQ(item.CreateDate, QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(item.Priority, 0);
    EXPECT_EQ(item.AudioFileCount, 0);
    EXPECT_FALSE(item.HasCorvaneCustomFields);
}

TEST(NewsMLItem, ReferencesAreLowerCasedAndLoseOneLeadingMarker)
{
    // The item keeps each reference as written too, for servers that tell letter case apart.
    const struct
    {
        const char* given;
        const char* stored;
        const char* asWritten;
    } cases[] = {
        {"./Audio/News.WAV", "audio/news.wav", "Audio/News.WAV"},
        {"/media/a.mp3", "media/a.mp3", "media/a.mp3"},
        {"file:///C:/Feeds/Clip.mp3", "c:/feeds/clip.mp3", "C:/Feeds/Clip.mp3"},
        {"FILE:///Clip.mp3", "clip.mp3", "Clip.mp3"},
        {"file://server/share/a.wav", "file://server/share/a.wav", "file://server/share/a.wav"},
        {"../a.wav", "../a.wav", "../a.wav"},
        {"HTTP://Example.COM/Path/A.WAV", "http://example.com/path/a.wav", "HTTP://Example.COM/Path/A.WAV"},
        {" ./a.wav", " ./a.wav", " ./a.wav"},
        {".//a.wav", "/a.wav", "/a.wav"},
        {"a%20b.wav", "a%20b.wav", "a%20b.wav"},
    };
    cNewsMLItem item;
    for (const auto& c : cases) {
        item.AddAudioFile(QString::fromUtf8(c.given));
        item.AddImageFile(QString::fromUtf8(c.given));
        EXPECT_EQ(item.AudioFile(item.AudioFileCount), QString::fromUtf8(c.stored)) << c.given;
        EXPECT_EQ(item.ImageFile(item.ImageFileCount), QString::fromUtf8(c.stored)) << c.given;
        EXPECT_EQ(item.AudioFileAsWritten(item.AudioFileCount), QString::fromUtf8(c.asWritten)) << c.given;
        EXPECT_EQ(item.ImageFileAsWritten(item.ImageFileCount), QString::fromUtf8(c.asWritten)) << c.given;
    }
    // Every row was accepted, so the audio count equals the row count.
    EXPECT_EQ(item.AudioFileCount, static_cast<qint32>(std::size(cases)));
}

TEST(NewsMLItem, BlankReferenceIsRefusedAndLogged)
{
    enableLog();
    cNewsMLItem item;
    // A reference of spaces alone is refused like an empty one.
    item.AddAudioFile(QStringLiteral("  "));
    item.AddImageFile(QString());
    EXPECT_EQ(item.AudioFileCount, 0);
    EXPECT_EQ(item.ImageFileCount, 0);
    // With nothing stored, index 1 gives an empty string.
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
    // With only two stored, index 5 gives an empty string despite the count of 10.
    EXPECT_EQ(item.ImageFile(5), QString());
}
