/*
 * Tests for the uWebBrowser display. HTML given through HTML_let is read back unchanged, while
 * plain text given through Text_let is escaped, its line breaks become <br>, and a font set later
 * is applied through applyStoryFont. The display must not load any image, link or source, whether
 * local or remote. Very deeply nested HTML is shown as its own source text rather than laid out,
 * and the next ordinary HTML is laid out again.
 */
#include "ui/webbrowser/uWebBrowser.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTextDocument>
#include <QUrl>

using namespace orvana::pipeline;

TEST(uWebBrowser, HtmlIsKeptAsGivenAndTextConverted)
{
    uWebBrowser display;
    display.Text_let(QStringLiteral("A & B\r\nC"));
    // The ampersand becomes &amp; and the CRLF pair becomes a single <br>, so the plain text reads
    // back with one newline.
    EXPECT_EQ(display.HTML_get(), QStringLiteral("A &amp; B<br>C"));
    EXPECT_EQ(display.toPlainText(), QStringLiteral("A & B\nC"));

    StoryFontSpec font;
    font.Name = QStringLiteral("Arial");
    display.Font_let(font);
    // A font set after the text rewraps the stored HTML, so it must equal applyStoryFont of the
    // converted text.
    EXPECT_EQ(display.HTML_get(), applyStoryFont(QStringLiteral("A &amp; B<br>C"), font));

    // Even with a font already set, HTML given this way reads back exactly as given.
    display.HTML_let(QStringLiteral("<p>x</p>"));
    EXPECT_EQ(display.HTML_get(), QStringLiteral("<p>x</p>"));
}

TEST(uWebBrowser, LoadsNoResources)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = orvana::test::homeFolder() + QStringLiteral("/pixel.png");
    ASSERT_TRUE(image.save(path));
    const QUrl local = QUrl::fromLocalFile(path);
    // This remote address must not be fetched either.
    const QUrl remote(QStringLiteral("http://127.0.0.1:9/pixel.png"));

    uWebBrowser display;
    // Link following is off from construction, so the anchor below cannot navigate.
    EXPECT_FALSE(display.openLinks());
    EXPECT_FALSE(display.openExternalLinks());
    display.HTML_let(QStringLiteral("<img src=\"%1\"><img src=\"%2\"><a href=\"%2\">link</a>")
                         .arg(local.toString(), remote.toString()));
    display.resize(200, 100);
    display.show();
    for (const QUrl& url : {local, remote}) {
        // An empty resource, not a missing one: the document would read a missing local file itself.
        const QVariant resource = display.document()->resource(QTextDocument::ImageResource, url);
        EXPECT_TRUE(resource.toByteArray().isEmpty()) << url.toString().toStdString();
        EXPECT_TRUE(resource.value<QImage>().isNull());
    }
    // Making the local file the source loads nothing too, so the display stays empty.
    display.setSource(local);
    EXPECT_TRUE(display.toPlainText().isEmpty());
}

TEST(uWebBrowser, HostileHtmlIsShownAsTextNotLaidOut)
{
    QString hostile = QStringLiteral("<p>Hostile");
    // Fifty thousand unclosed divs; the plain text then starts with the markup itself, which shows
    // the source was displayed as text.
    for (int i = 0; i < 50000; ++i)
        hostile += QStringLiteral("<div>");
    uWebBrowser display;
    display.HTML_let(hostile);
    EXPECT_EQ(display.HTML_get(), hostile); // kept as given
    EXPECT_TRUE(display.toPlainText().startsWith(QStringLiteral("<p>Hostile<div><div>")));
    // Ordinary HTML afterwards is laid out again, so the fallback is decided on each call.
    display.HTML_let(QStringLiteral("<p>Fine <b>story</b></p>"));
    EXPECT_EQ(display.toPlainText(), QStringLiteral("Fine story"));
}
