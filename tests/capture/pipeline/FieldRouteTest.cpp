/*
 * Checks the field route on a wire source whose fields each sit on a "Name: value" line, followed
 * by a body section. ApplyStoryDefaults fills a story's defaults first, and RunFieldRoute then
 * cuts each field from the text into the story. A story the story already brought, such as a
 * mail's subject, sender or body, survives when the text lacks that field. Standalone helpers are
 * checked alongside: line-end normalisation, the size gate and trailing punctuation. The last test
 * carries a story whose HTML cannot be converted through the cleaning and classification steps,
 * and checks that it is refused alone and logged.
 */
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "capture/pipeline/StoryFieldRoute.h"
#include "capture/pipeline/StoryText.h"
#include "model/cSourceConfiguration.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>

using namespace orvana;
using namespace orvana::pipeline;

namespace {

// The suffix ends a field at the line break that storyText puts after each line, so a value never
// runs into the next field.
void lineRule(cTextField& rule, const QString& prefix)
{
    rule.RawPrefix(prefix);
    rule.RawSuffix(QStringLiteral("{0D}{0A}"));
}

// A wire source whose fields each stand on a line of their own, "Name: value".
cSourceConfiguration wireSource()
{
    cSourceConfiguration config;
    config.Name = QStringLiteral("Wire");
    // This becomes the story's SourceReference (7).
    config.SourceDBReference = 7;
    cSourceText& t = config.TextConfiguration();
    lineRule(t.Category, QStringLiteral("Category: "));
    lineRule(t.Priority, QStringLiteral("Priority: "));
    lineRule(t.Title, QStringLiteral("Title: "));
    lineRule(t.Author, QStringLiteral("Author: "));
    lineRule(t.Cut, QStringLiteral("Cut: "));
    lineRule(t.OutCue, QStringLiteral("OutCue: "));
    lineRule(t.CartNo, QStringLiteral("Cart: "));
    lineRule(t.AudioFile, QStringLiteral("Audio: "));
    lineRule(t.PublishTime, QStringLiteral("Time: "));
    lineRule(t.PublishDate, QStringLiteral("Date: "));
    t.Body.RawPrefix(QStringLiteral("Body:{0D}{0A}"));
    // A Category field reading exactly POLITICS gives 12.
    t.AddCategoryCode({QStringLiteral("POLITICS"), cwfCategory, cwmWholeField, 12});
    t.PriorityCode(2, QStringLiteral("URGENT"));
    return config;
}

QString storyText(const QStringList& lines)
{
    // The body's surrounding blanks let the tests check that the route trims them.
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\nBody:\r\n  The council met late.  ");
}

// Defaults go in before the route, so fields found in the text take their place.
StoryRecord routed(const cSourceConfiguration& config, const QString& text, StoryRecord story = {})
{
    ApplyStoryDefaults(story, config);
    RunFieldRoute(story, text, config.TextConfiguration());
    return story;
}

} // namespace

// A lone LF or a lone CR each becomes CR LF. "\n\r" is two line ends, not one pair, so "\r\r\n\n"
// gives three.
TEST(FieldRoute, EveryLineEndBecomesCrLf)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a\r\nb\r\n"), QStringLiteral("a\r\nb\r\n")},
        {QStringLiteral("a\nb\rc\r\nd"), QStringLiteral("a\r\nb\r\nc\r\nd")},
        {QStringLiteral("a\n\rb"), QStringLiteral("a\r\n\r\nb")},
        {QStringLiteral("\r\r\n\n"), QStringLiteral("\r\n\r\n\r\n")},
        {QStringLiteral("\nx\r"), QStringLiteral("\r\nx\r\n")},
        {QStringLiteral("no ends"), QStringLiteral("no ends")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withCrLfLineEnds(c.in), c.out) << c.in.toStdString();
}

// A text passes only when it is longer than the minimum: 70 characters fail at 70 and 71 pass, and
// even an empty text fails at 0.
TEST(FieldRoute, SizeGateDropsTextsOfTheMinimumLength)
{
    const struct
    {
        qsizetype length;
        qint32 minimum;
        bool passes;
    } cases[] = {{70, 70, false}, {71, 70, true}, {0, 0, false}, {1, 0, true}};
    for (const auto& c : cases)
        EXPECT_EQ(PassesSizeGate(QString(c.length, QLatin1Char('x')), c.minimum), c.passes) << c.length;
}

TEST(FieldRoute, DefaultsAndFlags)
{
    const cSourceConfiguration config = wireSource();
    // After the defaults, the category 40 and priority 3 become 0, and the 0x200 bit is added to
    // the existing flag 1. The title and author come from the source name.
    StoryRecord serial;
    serial.Flags = 1;
    serial.Category = 40;
    serial.Priority = 3;
    ApplyStoryDefaults(serial, config);
    EXPECT_EQ(serial.Title, "Unknown from Wire");
    EXPECT_EQ(serial.Author, "Wire");
    EXPECT_EQ(serial.Category, 0);
    EXPECT_EQ(serial.Priority, 0);
    EXPECT_EQ(serial.SourceReference, 7);
    EXPECT_EQ(serial.Flags, 0x201);

    // A mail keeps its subject and sender when the text has no title or author field.
    StoryRecord mail;
    mail.Title = QStringLiteral("Subject line");
    mail.Author = QStringLiteral("desk@example.org");
    const StoryRecord out = routed(config, storyText({QStringLiteral("Cut: 12")}), mail);
    EXPECT_EQ(out.Title, "Subject line");
    EXPECT_EQ(out.Author, "desk@example.org");
    EXPECT_EQ(out.Body, "The council met late.");
}

TEST(FieldRoute, FieldsAreCutAndTrimmed)
{
    const cSourceConfiguration config = wireSource();
    // "  Harbour vote  " and "1234 " are trimmed. "URGENT now" still gives priority 2 although the
    // code is not the whole field.
    const StoryRecord s =
        routed(config, storyText({QStringLiteral("Title:   Harbour vote  "), QStringLiteral("Author: Desk"),
                                  QStringLiteral("Category: POLITICS"),
                                  QStringLiteral("Priority: URGENT now"), QStringLiteral("Cut: 0421"),
                                  QStringLiteral("OutCue: for Orvana News"), QStringLiteral("Cart: 1234 ")}));
    EXPECT_EQ(s.Title, "Harbour vote");
    EXPECT_EQ(s.Author, "Desk");
    EXPECT_EQ(s.Category, 12);
    EXPECT_EQ(s.Priority, 2);
    EXPECT_EQ(s.Cut, "0421");
    EXPECT_EQ(s.OutCue, "for Orvana News");
    EXPECT_EQ(s.CartNoText, QStringLiteral("1234"));
}

TEST(FieldRoute, OutCueOnlyWithACutAndCartLookedUpEvenWhenEmpty)
{
    const cSourceConfiguration config = wireSource();
    // With no Cut line, the out cue is dropped. The cart number is set to an empty string even
    // with no Cart line, whereas a story that has not been routed holds no value.
    const StoryRecord s = routed(config, storyText({QStringLiteral("OutCue: for Orvana News")}));
    EXPECT_EQ(s.Cut, "");
    EXPECT_EQ(s.OutCue, "");
    ASSERT_TRUE(s.CartNoText.has_value());
    EXPECT_EQ(*s.CartNoText, "");

    StoryRecord before;
    EXPECT_FALSE(before.CartNoText.has_value());
}

TEST(FieldRoute, AudioFile)
{
    const cSourceConfiguration config = wireSource();
    const struct
    {
        const char* line; // nullptr: no audio line in the text
        const char* expectedFile;
        const char* expectedLink; // nullptr: no link
    } cases[] = {
        {"Audio: \"harbour 'vote'.wav\"", "harbour vote.wav", "harbour vote.wav"},
        {"Audio: \"\"''", "earlier.mp3", nullptr},
        {"Audio: \" \"", "earlier.mp3", nullptr},
        {nullptr, "earlier.mp3", "earlier.mp3"}, // the rule's default is the story's own audio file
    };
    for (const auto& c : cases) {
        StoryRecord story;
        story.OriginalAudioFile = QStringLiteral("earlier.mp3");
        const QStringList lines = c.line ? QStringList{QString::fromUtf8(c.line)} : QStringList{};
        const StoryRecord s = routed(config, storyText(lines), story);
        EXPECT_EQ(s.OriginalAudioFile, c.expectedFile) << (c.line ? c.line : "none");
        EXPECT_EQ(s.AudioLinks, c.expectedLink ? QStringList{c.expectedLink} : QStringList{})
            << (c.line ? c.line : "none");
    }
}

TEST(FieldRoute, PublishTimeAndDate)
{
    // Day-first dates need this locale. It is set back to C at the end so other tests are not
    // affected.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const cSourceConfiguration config = wireSource();
    const QDateTime brought(QDate(2026, 12, 13), QTime(18, 26, 11));
    const struct
    {
        const char* time;
        const char* date;
        QDateTime expected;
    } cases[] = {
        {"14:30.", "2024-03-01,", QDateTime(QDate(2024, 3, 1), QTime(14, 30))},
        {"14:30:15", "2024-03-01", QDateTime(QDate(2024, 3, 1), QTime(14, 30, 15))},
        {"2:30", "2024-03-01", QDateTime(QDate(2024, 3, 1), QTime(0, 0))},
        {"14:30", "01/03/2024", QDateTime(QDate(2024, 3, 1), QTime(14, 30))}, // the locale's day-first form
        {"14:30", "1 March 2024.", QDateTime(QDate(2024, 3, 1), QTime(14, 30))},
        {"14:30", "Friday, 1 March 2024", QDateTime(QDate(2024, 3, 1), QTime(14, 30))},
        {"14:30", "no date here", brought},
        {"14:30", nullptr, brought},
        {"ab:cd", "2024-03-01", QDateTime(QDate(2024, 3, 1), QTime(0, 0))},
    };
    for (const auto& c : cases) {
        QStringList lines{QStringLiteral("Time: ") + QString::fromUtf8(c.time)};
        if (c.date)
            lines << QStringLiteral("Date: ") + QString::fromUtf8(c.date);
        StoryRecord story;
        story.Created = brought;
        EXPECT_EQ(routed(config, storyText(lines), story).Created, c.expected)
            << c.time << " / " << (c.date ? c.date : "none");
    }
    QLocale::setDefault(QLocale::c());
}

TEST(FieldRoute, TrailingPunctuation)
{
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"14:30.", "14:30"}, {"2024-03-01,-@", "2024-03-01"}, {"...", "..."}, {"", ""}, {"a.b", "a.b"}};
    for (const auto& c : cases)
        EXPECT_EQ(cutTrailingPunctuation(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(FieldRoute, BodyByRuleOrAfterTheHeader)
{
    cSourceConfiguration config = wireSource();
    const QString text = QStringLiteral("ZCZC NWS0421\r\n  The council met late.  ");

    // Neither rule: the whole text is the body of a new story (trimmed of blanks, its words whole); a
    // body the story brought stays.
    config.TextConfiguration().Body = cTextField{};
    EXPECT_EQ(routed(config, text).Body, "ZCZC NWS0421\r\n  The council met late.");
    StoryRecord brought;
    brought.Body = QStringLiteral("from the e-mail");
    EXPECT_EQ(routed(config, text, brought).Body, "from the e-mail");

    // After the header field: from the character after its LastEndPosition (the header's own line end
    // stays for the cleaning to strip).
    lineRule(config.TextConfiguration().Header, QStringLiteral("ZCZC"));
    // The expected body begins at the LF, so the header's CR is the last character the header
    // covers.
    EXPECT_EQ(routed(config, text).Body, "\n  The council met late.");

    // A header that is not found leaves the body.
    StoryRecord story;
    story.Body = QStringLiteral("kept");
    // The body rule was cleared above, and the header is not found, so the brought body stays.
    EXPECT_EQ(routed(config, QStringLiteral("no header in this text at all"), story).Body, "kept");
}

// The crafted story of 250 KB: a paragraph and then 50,000 unclosed division elements.
TEST(FieldRoute, AStoryWhoseHtmlCannotBeConvertedIsRefusedAloneWithALogLine)
{
    // Level 5 makes the refusal lines reach the log file read at the end. The "S03" prefix comes
    // from SourceNumber 3.
    GeneralServices::instance().DebugLevel_let(5);
    QString hostile = QStringLiteral("<p>Hostile");
    for (int i = 0; i < 50000; ++i)
        hostile += QStringLiteral("<div>");
    hostile += QStringLiteral("</div>");
    const cSourceConfiguration config = wireSource();
    PipelineContext context;
    context.SourceNumber = 3;

    // The whole pipeline: the body keeps its markup through the route; the classification refuses it.
    StoryRecord crafted = routed(config, storyText({QStringLiteral("Title: Council")})
                                             .replace(QStringLiteral("The council met late."), hostile));
    Text_CropAndNormalFont(&crafted, config.TextConfiguration(), nullptr, context);
    Text_CheckPrioritiesCategoriesCutNumber(&crafted, config, context);
    EXPECT_TRUE(crafted.Refusal.contains(QStringLiteral("deeper than"))) << crafted.Refusal.toStdString();

    // A field cut as text refuses the story in the route; later steps leave it alone.
    StoryRecord byField = routed(config, storyText({QStringLiteral("Title: ") + hostile}));
    EXPECT_FALSE(byField.Refusal.isEmpty());
    const QString bodyBefore = byField.Body;
    Text_CropAndNormalFont(&byField, config.TextConfiguration(), nullptr, context);
    Text_CheckPrioritiesCategoriesCutNumber(&byField, config, context);
    // A story that is already refused is left untouched by both later steps.
    EXPECT_EQ(byField.Body, bodyBefore);

    // The next story of the source is made as ever.
    StoryRecord next = routed(config, storyText({QStringLiteral("Title: Council")}));
    Text_CropAndNormalFont(&next, config.TextConfiguration(), nullptr, context);
    Text_CheckPrioritiesCategoriesCutNumber(&next, config, context);
    EXPECT_TRUE(next.Refusal.isEmpty());
    EXPECT_EQ(next.Title, QStringLiteral("Council"));

    QFile log(cvGeneral::CurrentLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(
        lines.contains(QStringLiteral("S03-Story refused - The story's HTML cannot be turned into text")));
    EXPECT_TRUE(lines.contains(QStringLiteral("The field's HTML cannot be turned into text")));
}
