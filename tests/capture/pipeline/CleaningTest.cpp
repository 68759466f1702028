#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "capture/pipeline/StoryText.h"
#include "model/cSourceConfiguration.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace orvana;
using namespace orvana::pipeline;

namespace {

QString readData(const char* name)
{
    QFile file(QStringLiteral(ORVANA_TEST_DATA "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The fixture's lines end in CR LF, whatever a checkout made of them.
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

QString cropped(const QString& body, const cSourceText& text, PipelineContext& context)
{
    StoryRecord story;
    story.Body = body;
    Text_CropAndNormalFont(&story, text, nullptr, context);
    return story.Body;
}

cSourceText plainText()
{
    cSourceText text;
    text.ForceNormalFont = false;
    return text;
}

QString logText()
{
    QFile log(cvGeneral::CurrentLogFile());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace

// A wire story broken at 72 columns: the first line runs on (73 + 7 columns); a line after a joined one
// stays at 77; a line after a kept one joins at 78; a full stop before trailing blanks keeps its break
// although the next word would not have fitted; an empty line keeps both breaks; a line of one blank goes
// with its break; a line at 77 stays; a short signature stays.
TEST(Unwrap, GoldenWireStory)
{
    const QString input = readData("wire-unwrap.input.txt");
    const QString expected = readData("wire-unwrap.expected.txt");
    ASSERT_FALSE(input.isEmpty());
    PipelineContext context;
    EXPECT_EQ(UnwrapForcedLineBreaks(input, context), expected);

    // Through the cleaning, with LF line ends and trailing control characters, the result is the same.
    QString lf = input;
    lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(cropped(QStringLiteral("\x01\x02") + lf + QStringLiteral("\n\x03\n"), plainText(), context),
              expected);
}

TEST(Unwrap, BreakCases)
{
    const QString line65(65, QLatin1Char('a'));
    const QString line70(70, QLatin1Char('a'));
    const struct
    {
        QString input;
        QString expected;
    } cases[] = {
        // A line of a single character: the line before runs on into it without a blank; its own break stays.
        {QStringLiteral("first line\r\nx\r\nthird line"), QStringLiteral("first linex\r\nthird line")},
        // The next word runs to the next blank, across a line break.
        {line65 + QStringLiteral("\r\nsignoff\r\nBureau"), line65 + QStringLiteral(" signoff\r\nBureau")},
        // Nothing but blanks before the break down to the start: joined.
        {QString(75, QLatin1Char(' ')) + QStringLiteral("\r\nwordword"), QStringLiteral(" wordword")},
        // A line of blanks only after the break: the next word is empty, the break stays.
        {line70 + QStringLiteral("\r\n   \r\nwordword"), line70 + QStringLiteral("\r\n   \r\nwordword")},
        // A short line keeps its break.
        {QStringLiteral("ab\r\ncd"), QStringLiteral("ab\r\ncd")},
    };
    PipelineContext context;
    for (const auto& c : cases)
        EXPECT_EQ(UnwrapForcedLineBreaks(c.input, context), c.expected) << c.input.toStdString();
}

TEST(Unwrap, YieldsEveryFiftyBreaksAndFinishesTheTextOnShutDown)
{
    QString text;
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("short line\r\n");
    text += QStringLiteral("end");

    int yields = 0;
    PipelineContext context;
    context.DoEvents = [&] { ++yields; };
    EXPECT_EQ(UnwrapForcedLineBreaks(text, context), text);
    EXPECT_EQ(yields, 3); // passes 1, 51 and 101

    bool unloading = false;
    const QString line80 = QString(80, QLatin1Char('w')) + QStringLiteral(" ");
    QString longLines;
    for (int i = 0; i < 60; ++i)
        longLines += line80 + QStringLiteral("\r\n");
    longLines += QStringLiteral("end");
    // A shut-down that begins while a long story is unwrapped waits for the whole of it: the story
    // is never saved half unwrapped.
    PipelineContext quiet;
    const QString whole = UnwrapForcedLineBreaks(longLines, quiet);
    ASSERT_NE(whole, longLines);
    EXPECT_FALSE(whole.contains(QStringLiteral("\r\n")));
    context.DoEvents = [&] { unloading = true; };
    context.Unloading = [&] { return unloading; };
    EXPECT_EQ(UnwrapForcedLineBreaks(longLines, context), whole);
}

TEST(Crop, SectionsAndBannedCharacters)
{
    cSourceText text = plainText();
    text.RemoveSection(1)->RawPrefix(QStringLiteral("[note]"));
    text.RemoveSection(1)->RawSuffix(QStringLiteral("[/note]"));
    text.RemoveChar(1, 7);
    text.RemoveChar(2, 160);
    text.RemoveChar(3, 0x80); // the euro sign of the ANSI code page
    GeneralServices::instance().DebugLevel_let(5);
    PipelineContext context;
    context.SourceNumber = 3;
    const QString body =
        QStringLiteral("Lead\a in[note]drop[/note] text [NOTE]drop[/Note]with\u00a0\u20ac end");
    EXPECT_EQ(cropped(body, text, context), QStringLiteral("Lead in text with end"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("S03-Removing any Banned Characters - Hex 7")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("S03-Removing any Banned Characters - Hex A0")));
    GeneralServices::instance().DebugLevel_let(0);
}

TEST(Crop, ControlCharactersAndHtml)
{
    PipelineContext context;
    const struct
    {
        QString body;
        QString expected;
    } cases[] = {
        {QStringLiteral(" \t\r\n\x01 "), QStringLiteral(" \t\r\n\x01 ")}, // nothing printable: unchanged
        {QStringLiteral("\r\n\tText\r\n\t"), QStringLiteral("Text")},
        // HTML (the tag in capitals too) is not unwrapped, and keeps what follows its last printable.
        {QStringLiteral("<HTML>") + QString(75, QLatin1Char('a')) + QStringLiteral("\r\nword\r\n"),
         QStringLiteral("<HTML>") + QString(75, QLatin1Char('a')) + QStringLiteral("\r\nword\r\n")},
        {QStringLiteral("ab\rcd\nef"), QStringLiteral("ab\r\ncd\r\nef")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cropped(c.body, plainText(), context), c.expected) << c.body.toStdString();

    StoryRecord* none = nullptr;
    Text_CropAndNormalFont(none, plainText(), nullptr, context);
}

TEST(Crop, NormalFont)
{
    cSourceText text; // forces the normal font
    text.ForceNormalFont = true;
    PipelineContext context;

    // A font without a name: paragraphs from the line breaks, no font.
    EXPECT_EQ(cropped(QStringLiteral("One & two\r\n\r\nThree"), text, context),
              QStringLiteral("<p>One &amp; two</p><p>Three</p>"));
    EXPECT_EQ(cropped(QStringLiteral("<p>Already HTML</p>"), text, context),
              QStringLiteral("<p>Already HTML</p>"));

    context.ReadStoryFont = [] {
        StoryFontSpec font;
        font.Name = QStringLiteral("Arial");
        font.Size = 12;
        font.Bold = true;
        font.Colour = 0x0000FF; // red
        return font;
    };
    StoryHtmlBuffer display;
    StoryRecord story;
    story.Body = QStringLiteral("Line");
    Text_CropAndNormalFont(&story, text, &display, context);
    EXPECT_EQ(
        story.Body,
        QStringLiteral("<div style=\"font-family:'Arial';font-size:12pt;font-weight:bold;font-style:normal;"
                       "text-decoration:none;color:#ff0000\"><p>Line</p></div>"));
    EXPECT_EQ(display.HTML_get(), story.Body);
}
