// Turning story HTML into text within bounds: hostile stories are refused, ordinary ones converted.
#include "model/HtmlText.h"
#include "model/cTextField.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Builds the text by appending piece the given number of times; a count of zero or less gives an
// empty string.
QString repeat(const QString& piece, int times)
{
    QString text;
    // Reserves the whole length up front, since the cases below repeat pieces up to 50000 times.
    text.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Distinct formatting elements closed by their paragraph: each later paragraph has the parser make all of
// them again (a few hundred kilobytes per paragraph of eight bytes).
QString formattingBomb()
{
    QString text = QStringLiteral("<p>");
    // The id makes each of the 900 elements distinct; with 2000 later paragraphs, that is about
    // 1.8 million elements made again.
    for (int i = 0; i < 900; ++i)
        text += QStringLiteral("<b id=%1>").arg(i);
    return text + QStringLiteral("</p>") + repeat(QStringLiteral("<p>x</p>"), 2000);
}

} // namespace

TEST(HtmlText, HostileStoriesAreRefusedWithAReason)
{
    // Each case pairs an input with a phrase that the refusal's reason must contain.
    const struct
    {
        const char* what;
        QString html;
        const char* reason;
    } cases[] = {
        {"a deep run of unclosed elements (250 KB)",
         QStringLiteral("<p>") + repeat(QStringLiteral("<div>"), 50000), "deeper than"},
        {"closed elements nested too deep",
         repeat(QStringLiteral("<span>"), 1500) + QStringLiteral("x") +
             repeat(QStringLiteral("</span>"), 1500),
         "deeper than"},
        {"formatting made again in every paragraph", formattingBomb(), "more memory"},
        {"more than the size bound", QStringLiteral("<p>") + QString(model::kMaxHtmlBytes, QLatin1Char('a')),
         "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Prefilled so the check below shows that a refusal empties the output rather than leaving
        // the earlier text in place.
        QString text = QStringLiteral("left over");
        QString reason;
        EXPECT_FALSE(model::htmlInnerText(c.html, text, &reason));
        EXPECT_TRUE(text.isEmpty());
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
    }
}

TEST(HtmlText, OrdinaryStoriesStillConvert)
{
    const struct
    {
        const char* what;
        QString html;
        // A null text means the output is checked by counting words, not compared whole.
        QString text;
    } cases[] = {
        {"paragraphs", QStringLiteral("<p>One</p><p>Two &amp; three</p>"),
         QStringLiteral("One\r\n\r\nTwo & three")},
        {"nesting within the bound",
         repeat(QStringLiteral("<div>"), 200) + QStringLiteral("deep") +
             repeat(QStringLiteral("</div>"), 200),
         QStringLiteral("deep")},
        {"many unclosed paragraphs and list items",
         repeat(QStringLiteral("<p>para"), 3000) + QStringLiteral("<ul>") +
             repeat(QStringLiteral("<li>item"), 3000),
         QString()},
        {"a script full of tags",
         QStringLiteral("<script>") + repeat(QStringLiteral("<div>"), 5000) +
             QStringLiteral("</SCRIPT><p>shown</p>"),
         QStringLiteral("shown")},
        {"a comment full of tags",
         QStringLiteral("<!--") + repeat(QStringLiteral("<div>"), 5000) + QStringLiteral("--><p>shown</p>"),
         QStringLiteral("shown")},
    };
    // The script and comment cases hold 5000 "<div>" tags that must be taken as text, not nesting,
    // so no depth refusal follows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString text;
        QString reason;
        EXPECT_TRUE(model::htmlInnerText(c.html, text, &reason)) << reason.toStdString();
        // For the unclosed paragraphs and list items, only each word's 3000 appearances are
        // checked, not the spacing between them.
        if (!c.text.isNull()) {
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(text.count(QStringLiteral("para")), 3000);
            EXPECT_EQ(text.count(QStringLiteral("item")), 3000);
        }
    }
}

TEST(HtmlText, AFieldThatCannotBeConvertedGivesTheDefaultAndSaysWhy)
{
    cTextField rule;
    rule.RawPrefix(QStringLiteral("BODY:"));
    const QString hostile =
        QStringLiteral("BODY:<p>") + repeat(QStringLiteral("<div>"), 5000) + QStringLiteral("</div>");
    // With 5000 unclosed divs the conversion is refused, so GetField returns the default and keeps
    // the reason.
    EXPECT_EQ(rule.GetField(hostile, QStringLiteral("default")), QStringLiteral("default"));
    EXPECT_TRUE(rule.ConversionFailure().contains(QLatin1String("deeper than")));
    EXPECT_EQ(rule.GetField(QStringLiteral("BODY:<p>fine</p>"), QStringLiteral("default")),
              QStringLiteral("fine"));
    // A later field that converts clears the earlier failure, so ConversionFailure describes only
    // the latest call.
    EXPECT_TRUE(rule.ConversionFailure().isEmpty());
}
