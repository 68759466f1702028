/*
 * Checks Text_CheckPrioritiesCategoriesCutNumber against one fixed wire source: category catch
 * words, priority codes under each search order, the default cut, the author and title modifiers,
 * and defaults that do not fit a 16-bit field. Each case builds the source with classifiedSource,
 * fills a fresh StoryRecord and runs it through classified. A test shares one PipelineContext
 * across its cases, and DefaultsBeyondSixteenBits depends on that sharing to count how many times
 * an out-of-range default is reported.
 */
#include "capture/pipeline/StoryText.h"
#include "model/cSourceConfiguration.h"

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::pipeline;

namespace {

// Defaults are category 1 and priority 5. The catch words are "harbour" anywhere in the body (20),
// "sport" at the start of the title (30) and "99" as the whole cut (40), with FLASH for priority 1
// and URGENT for priority 2.
cSourceConfiguration classifiedSource()
{
    cSourceConfiguration config;
    config.Name = QStringLiteral("Wire");
    config.DefaultStoryCategory = 1;
    config.DefaultStoryPriority = 5;
    cSourceText& t = config.TextConfiguration();
    t.AddCategoryCode({QStringLiteral("harbour"), cwfBody, cwmAnywhere, 20});
    t.AddCategoryCode({QStringLiteral("sport"), cwfTitle, cwmStartOfField, 30});
    t.AddCategoryCode({QStringLiteral("99"), cwfCut, cwmWholeField, 40});
    t.PriorityCode(1, QStringLiteral("FLASH"));
    t.PriorityCode(2, QStringLiteral("URGENT"));
    return config;
}

// The story is taken by value, so the caller's record is never changed and each call starts from
// the case's own fields.
StoryRecord classified(const cSourceConfiguration& config, StoryRecord story, PipelineContext& context)
{
    Text_CheckPrioritiesCategoriesCutNumber(&story, config, context);
    return story;
}

} // namespace

TEST(Classification, CategoryStrength)
{
    const cSourceConfiguration config = classifiedSource();
    // Traced: "The Harbour plan" matches "harbour" whatever the case and gives 20 over the field's
    // 12. The title's "Sport" wins only when the field is 0, giving 30. "Results" with cut "99"
    // gives 40, but "991" is not the whole field, so the default 1 is used.
    const struct
    {
        const char* body;
        const char* title;
        const char* cut;
        qint16 fromCategoryField;
        qint16 expected;
    } cases[] = {
        {"The Harbour plan", "Sport results", "99", 12, 20}, // body catch words beat the category field
        {"Nothing here", "Sport results", "99", 12, 12},     // title catch words do not
        {"Nothing here", "Sport results", "99", 0, 30},
        {"Nothing here", "Results", "99", 0, 40},
        {"Nothing here", "Results", "991", 0, 1}, // the default
        {"<p>The <b>harbour</b> plan</p>", "", "", 0, 20},
        {"<p class=\"harbour\">News</p>", "", "", 0, 1}, // read as HTML: the markup is not the text
        {"", "", "", 0, 1},
    };
    // One context serves every case.
    PipelineContext context;
    for (const auto& c : cases) {
        StoryRecord story;
        story.Body = QString::fromUtf8(c.body);
        story.Title = QString::fromUtf8(c.title);
        story.Cut = QString::fromUtf8(c.cut);
        story.Category = c.fromCategoryField;
        EXPECT_EQ(classified(config, story, context).Category, c.expected) << c.body << " | " << c.title;
    }
}

TEST(Classification, PrioritySearchOrders)
{
    cSourceConfiguration config = classifiedSource();
    // By these cases, order 0 ignores the codes, and orders 1 and 3 read the title but not the
    // cut. Order 2 finds "flash:" in the title before "URGENT" in the cut, while orders 4 and 5
    // take a code from the cut. A nonzero priority field is never replaced.
    const struct
    {
        qint32 order;
        const char* title;
        const char* cut;
        qint16 fromPriorityField;
        qint16 expected;
    } cases[] = {
        {0, "URGENT: fire", "FLASH", 0, 5},
        {1, "URGENT: fire", "FLASH", 0, 2},
        {1, "Fire URGENT", "FLASH", 0, 5}, // order 1 never looks at the cut
        {2, "Fire URGENT", "cut FLASH", 0, 1},
        {2, "flash: fire", "cut URGENT", 0, 1},
        {3, "Fire URGENT", "FLASH", 0, 2},
        {4, "Fire", "cut URGENT", 0, 2},
        {4, "Fire", "", 0, 5},
        {5, "URGENT: fire", "", 0, 5},
        {5, "URGENT: fire", "cut flash", 0, 1},
        {7, "URGENT: fire", "FLASH", 0, 5}, // an unknown order takes the default
        {4, "URGENT: fire", "FLASH", 3, 3}, // a priority from the priority field stays
    };
    PipelineContext context;
    for (const auto& c : cases) {
        // The same config is reused, so only the search order differs between cases.
        config.TextConfiguration().PriorityFieldSearchOrder = c.order;
        StoryRecord story;
        story.Title = QString::fromUtf8(c.title);
        story.Cut = QString::fromUtf8(c.cut);
        story.Priority = c.fromPriorityField;
        EXPECT_EQ(classified(config, story, context).Priority, c.expected) << c.order << " " << c.title;
    }
}

TEST(Classification, DefaultCutAndModifiers)
{
    cSourceConfiguration config = classifiedSource();
    cSourceText& t = config.TextConfiguration();
    // "   " is blank, so the cut becomes "000", while "0" is kept as it stands.
    t.DefaultCut = QStringLiteral("000");
    t.modAuthor.RawPrefix(QStringLiteral("By "));
    t.modStoryTitle.RawSuffix(QStringLiteral(" (W)"));
    PipelineContext context;

    StoryRecord story;
    story.Title = QStringLiteral("Fire");
    story.Author = QStringLiteral("Desk");
    story.Cut = QStringLiteral("   ");
    const StoryRecord out = classified(config, story, context);
    EXPECT_EQ(out.Cut, "000");
    EXPECT_EQ(out.Author, "By Desk");
    EXPECT_EQ(out.Title, "Fire (W)");

    story.Cut = QStringLiteral("0");
    EXPECT_EQ(classified(config, story, context).Cut, "0");

    StoryRecord* none = nullptr;
    // A null story must simply return.
    Text_CheckPrioritiesCategoriesCutNumber(none, config, context);
}

// A default that a story cannot hold leaves 0 and is reported once, so that the same file does not fail
// on every pass.
TEST(Classification, DefaultsBeyondSixteenBits)
{
    cSourceConfiguration config = classifiedSource();
    // 70000 is above 32767 and -40000 is below -32768, so neither fits a qint16.
    config.DefaultStoryCategory = 70000;
    config.DefaultStoryPriority = -40000;
    QStringList reports;
    PipelineContext context;
    context.ReportStatus = [&](const QString& text) { reports << text; };
    for (int i = 0; i < 3; ++i) {
        // Three passes give two reports, one per bad default, because the context remembers what
        // it already reported.
        const StoryRecord out = classified(config, StoryRecord{}, context);
        EXPECT_EQ(out.Category, 0);
        EXPECT_EQ(out.Priority, 0);
    }
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports.at(0).contains(QStringLiteral("70000")));
    EXPECT_TRUE(reports.at(1).contains(QStringLiteral("-40000")));

    // 32767 is the largest value that fits and is kept as it is.
    config.DefaultStoryCategory = 32767;
    EXPECT_EQ(classified(config, StoryRecord{}, context).Category, 32767);
}
