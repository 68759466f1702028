/*
 * Checks cSourceText and cSourceAudio rules through their public methods: priority codes, category
 * catch words by field and mode, include and exclude folder lists, allowed audio extensions and
 * the audio format a source holds. Table cases run on a fresh object and put their inputs in the
 * failure message.
 */
#include "model/cSourceAudio.h"
#include "model/cSourceText.h"

#include <gtest/gtest.h>

using namespace orvana;

TEST(SourceText, PriorityCodes)
{
    cSourceText t;
    t.PriorityCode(1, "FLASH");
    t.PriorityCode(2, "URGENT");
    t.PriorityCode(0, "zero");
    t.PriorityCode(10, "ten");
    // Codes set at indexes 0 and 10 read back empty.
    EXPECT_EQ(t.PriorityCode(0), "");
    EXPECT_EQ(t.PriorityCode(10), "");
    const struct
    {
        const char* source;
        bool anywhere;
        qint16 expected;
    } cases[] = {{"Urgent: road closed", false, 2},
                 {"Road closed URGENT", true, 2},
                 {"Road closed URGENT", false, 0},
                 {"", true, 0}};
    // Case is ignored at the start ("Urgent" finds code 2). A code later in the text counts only
    // when anywhere is true. An empty source finds 0.
    for (const auto& c : cases)
        EXPECT_EQ(t.FindPriorityCode(c.source, c.anywhere), c.expected) << c.source;

    cSourceText order;
    order.PriorityCode(1, "A");
    order.PriorityCode(2, "AB");
    order.PriorityCode(3, "   ");
    order.PriorityCode(4, "UR ");
    // "A" and "AB" both match "ABC", and the lower index wins, not the longer code.
    EXPECT_EQ(order.FindPriorityCode("ABC", false), 1);
    // A code of spaces matches nothing. The trailing space of "UR " must be matched, so "UR gent"
    // finds 4 and "URGENT" finds 0.
    EXPECT_EQ(order.FindPriorityCode("   x", false), 0);
    EXPECT_EQ(order.FindPriorityCode("UR gent", false), 4);
    EXPECT_EQ(order.FindPriorityCode("URGENT", false), 0);
}

TEST(SourceText, CatchWords)
{
    const struct
    {
        qint32 mode;
        const char* field;
        bool matches;
    } cases[] = {{cwmWholeField, "SPORT", true},        {cwmWholeField, "Sport news", false},
                 {cwmStartOfField, "Sport news", true}, {cwmStartOfField, "Latest sport", false},
                 {cwmAnywhere, "SPORT", true},          {cwmAnywhere, "Sport news", true},
                 {cwmAnywhere, "Latest sport", true},   {3, "sport", false}};
    for (const auto& c : cases) {
        cSourceText t;
        // AddCategoryCode returns the new entry's index, counted from 1. A title rule never
        // matches the body field.
        ASSERT_EQ(t.AddCategoryCode({"sport", cwfTitle, c.mode, 130}), 1);
        EXPECT_EQ(t.FindMatchingCategoryCatchWords(c.field, cwfTitle), c.matches ? 130 : 0)
            << c.mode << " " << c.field;
        EXPECT_EQ(t.FindMatchingCategoryCatchWords(c.field, cwfBody), 0);
    }

    cSourceText t;
    t.AddCategoryCode({"news", cwfBody | cwfTitle, cwmAnywhere, 100});
    t.AddCategoryCode({"news", cwfBody, cwmAnywhere, 200});
    // Both rules match the body; the one added first gives its category, 100.
    EXPECT_EQ(t.FindMatchingCategoryCatchWords("late news", cwfBody), 100);
    EXPECT_EQ(t.FindMatchingCategoryCatchWords("", cwfBody), 0);

    // A zero category, no fields or empty catch words are refused with 0.
    EXPECT_EQ(t.AddCategoryCode({"x", cwfBody, 0, 0}), 0);
    EXPECT_EQ(t.AddCategoryCode({"x", 0, 0, 5}), 0);
    EXPECT_EQ(t.AddCategoryCode({"", cwfBody, 0, 5}), 0);
    EXPECT_EQ(t.AddCategoryCode({"  ", cwfBody, cwmAnywhere, 5}), 3); // accepted, never matches
    EXPECT_EQ(t.FindMatchingCategoryCatchWords("a  b", cwfBody), 0);
    EXPECT_EQ(t.NumberCategoryCodes(), 3);

    // Indexes count from 1. Removing entry 2 moves the blank entry from 3 into its place, and an
    // index past the end reads as a default entry.
    EXPECT_FALSE(t.RemoveCategoryCode(0));
    EXPECT_FALSE(t.RemoveCategoryCode(4));
    EXPECT_TRUE(t.RemoveCategoryCode(2));
    EXPECT_EQ(t.GetCategoryCode(2).CatchWords, "  ");
    EXPECT_EQ(t.GetCategoryCode(9), CategoryCodeEntry{});
    // The entry with empty catch words still counts for category 100, so both come back in index
    // order.
    t.SetCategoryCode(2, {"", 0, 0, 100});
    const auto rules = t.GetCategoryCodesForCategory(100);
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0].Index, 1);
    EXPECT_EQ(rules[1].Index, 2);
    EXPECT_TRUE(t.GetCategoryCodesForCategory(999).isEmpty());
}

TEST(SourceText, FolderListsAndAudioExtensions)
{
    const struct
    {
        const char* include;
        const char* exclude;
        const char* name;
        bool allowed;
    } folders[] = {{"", "Archive|Old", "archive", false},
                   {"", "Archive|Old", "News", true},
                   {"", "Archive|Old", "Arch", true},
                   {"News", "", "Sport", false},
                   {"News", "News", "News", false},
                   {"News", "", "NEWS", true},
                   {"", "", "", false}};
    // Exclude names are split at "|" and compared whole, ignoring case: "Arch" passes, "archive"
    // does not. A non-empty include list admits only its names, exclude beats include, and an
    // empty name never passes.
    for (const auto& c : folders) {
        cSourceText t;
        t.ScanPathIncludeFolders = c.include;
        t.ScanPathExcludeFolders = c.exclude;
        EXPECT_EQ(t.CanScanFolder(c.name), c.allowed) << c.include << "/" << c.exclude << "/" << c.name;
    }

    cSourceAudio a;
    a.ScanPathExcludeFolders = "Done";
    EXPECT_FALSE(a.CanScanFolder("DONE"));
    EXPECT_TRUE(a.CanScanFolder("Done2"));

    const struct
    {
        const char* list;
        const char* extension;
        bool allowed;
    } extensions[] = {{"wav,mp3", "MP3", true}, {"wav,mp3", "mp", false}, {"wav, mp3", "mp3", false}};
    // Extensions are split at commas and compared whole, ignoring case. The space in "wav, mp3" is
    // kept, so "mp3" fails there.
    for (const auto& c : extensions) {
        cSourceText t;
        t.StoryLinkedAudioExtensions = c.list;
        EXPECT_EQ(t.IsAllowedAudioExtension(c.extension), c.allowed) << c.list << "/" << c.extension;
    }
}

TEST(SourceAudio, FormatObjectIsSharedAndStartsAsMonoWav)
{
    cSourceAudio a;
    EXPECT_EQ(a.AudioFormatClass().FormatType, aftWAV);
    EXPECT_EQ(a.AudioFormatClass().Channels, 1);
    EXPECT_EQ(a.AudioFormatClass().SampleRate, 44100);
    EXPECT_EQ(a.AudioFormatClass().BitsPerSample, 16);
    // AudioFormatClass returns one object the source keeps, so the new channel count is read back.
    a.AudioFormatClass().Channels = 2;
    EXPECT_EQ(a.AudioFormatClass().Channels, 2);

    AudioFormat copy;
    // The format string carries every setting into a separate object. A string that cannot be read
    // is refused and leaves the copy as it was.
    ASSERT_TRUE(copy.FormatString_let(a.AudioFormatClass().FormatString_get()));
    EXPECT_EQ(copy, a.AudioFormatClass());
    EXPECT_FALSE(copy.FormatString_let("nonsense"));
    EXPECT_EQ(copy, a.AudioFormatClass());
}
