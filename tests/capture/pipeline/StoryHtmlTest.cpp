/*
 * Checks the story HTML helpers: plainTextToHtml escapes markup characters and turns line breaks
 * into <br>, and applyStoryFont wraps story HTML in a styled div, placed inside the body when
 * given a whole document, and leaves it unchanged when no font name is set.
 */
#include "capture/pipeline/StoryHtml.h"

#include <gtest/gtest.h>

using namespace orvana::pipeline;

TEST(StoryHtml, PlainTextToHtml)
{
    // Each case pairs an input with its expected HTML; "\r\n", "\n" and "\r" each become one <br>,
    // and a null string stays null.
    const struct
    {
        QString text;
        QString html;
    } cases[] = {
        {QStringLiteral("a < b & \"c\" > d"), QStringLiteral("a &lt; b &amp; &quot;c&quot; &gt; d")},
        {QStringLiteral("one\r\ntwo\nthree\rfour"), QStringLiteral("one<br>two<br>three<br>four")},
        {QStringLiteral("\r\n\r\n"), QStringLiteral("<br><br>")},
        {QStringLiteral("<script>alert(1)</script>"),
         QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plainTextToHtml(c.text), c.html) << c.text.toStdString();
}

TEST(StoryHtml, ApplyStoryFont)
{
    StoryFontSpec font;
    EXPECT_EQ(applyStoryFont(QStringLiteral("<p>x</p>"), font), QStringLiteral("<p>x</p>")); // no name

    // The expected style shows the name's quote characters dropped, so it cannot close its
    // single-quoted font-family value.
    font.Name = QStringLiteral("Times\" onload=\"x'; New Roman");
    font.Italic = true;
    font.Underline = true;
    font.Strikethrough = true;
    font.Colour = 0x102030; // blue 0x10, green 0x20, red 0x30
    // The CSS colour reverses the stored bytes into red, green, blue order, so 0x102030 becomes
    // #302010.
    const QString open =
        QStringLiteral("<div style=\"font-family:'Times onload=x New Roman';font-weight:normal;"
                       "font-style:italic;text-decoration:underline line-through;"
                       "color:#302010\">");
    EXPECT_EQ(applyStoryFont(QStringLiteral("<p>x</p>"), font), open + QStringLiteral("<p>x</p></div>"));
    // Inside the body of a whole document.
    EXPECT_EQ(applyStoryFont(QStringLiteral("<html><BODY bgcolor=white><p>x</p></body></html>"), font),
              QStringLiteral("<html><BODY bgcolor=white>") + open +
                  QStringLiteral("<p>x</p></div></body></html>"));
}
