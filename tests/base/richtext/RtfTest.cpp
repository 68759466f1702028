// The RTF reader and writer: what the reader shows of RTF as text boxes and word processors write it,
// what it refuses, and the writer's output read back by our reader and by unrtf.
#include "TestEnvironment.h"

#include "base/richtext/RichText.h"

#include <QFile>
#include <QProcess>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// The runs of a document: text with "*" around bold, "/" around italic, "_" around underlined text and
// "^n" before a size other than 12 points; blocks joined by "|".
QString describe(const QTextDocument& document)
{
    // Builds one string per block and joins them with "|". A document always has at least one
    // block, so an empty document describes as an empty string.
    QStringList blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString out;
        // Each fragment is a run of characters with one format, so a run that a reader splits into
        // pieces of the same format still comes out as plain text between the same markers.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat c = f.charFormat();
            QString run = f.text();
            // A size of 0 means the format sets no size, and 12 is the expected default, so
            // neither is marked. RTF's \fs36 is in half points, so it reads as 18 and shows as
            // "^18big".
            if (c.fontPointSize() > 0 && c.fontPointSize() != 12)
                run.prepend(QStringLiteral("^%1").arg(c.fontPointSize()));
            if (c.fontUnderline())
                run = QLatin1Char('_') + run + QLatin1Char('_');
            if (c.fontItalic())
                run = QLatin1Char('/') + run + QLatin1Char('/');
            // Any weight at or above bold counts, so a heavier weight set by a writer also shows
            // as stars.
            if (c.fontWeight() >= QFont::Bold)
                run = QLatin1Char('*') + run + QLatin1Char('*');
            out += run;
        }
        blocks << out;
    }
    return blocks.join(QLatin1Char('|'));
}

// The result of readRtf reaches the caller only when `ok` is given. The description of the
// document is returned in every case, even when the read fails.
QString read(const QByteArray& rtf, bool* ok = nullptr)
{
    QTextDocument document;
    const bool read = richtext::readRtf(rtf, document);
    if (ok)
        *ok = read;
    return describe(document);
}

} // namespace

TEST(RtfReader, ShowsTextAndFormattingOfWhatWritersProduce)
{
    struct Case
    {
        const char* rtf;
        QString shown;
    };
    const Case cases[] = {
        {R"({\rtf1\ansi Hello {\b bold} world\par Second})", QStringLiteral("Hello *bold* world|Second")},
        {R"({\rtf1{\fonttbl{\f0\fswiss Arial;}{\f1 Courier;}}{\colortbl;\red255\green0\blue0;}{\stylesheet{\s0 Normal;}})"
         R"({\info{\title T}{\author A}}Text})",
         QStringLiteral("Text")},
        {R"({\rtf1 \b on\b0  off \i it\i0  \ul un\ulnone  \ul0x\fs36 big\plain  plain})",
         QStringLiteral("*on* off /it/ _un_ x^18big plain")},
        {"{\\rtf1 caf\\'e9 \\'80 na\xEFve}", QStringLiteral("caf\u00E9 \u20AC na\u00EFve")},
        {R"({\rtf1 \u8364? \uc0\u8364 x \uc2\u8364 ab c \u-10179?\u-8704?})",
         QStringLiteral("\u20AC \u20ACx \u20AC c \U0001F600")},
        {R"({\rtf1 a\\b\{c\}d\tab e\line f\~g})", QStringLiteral("a\\b{c}d\te\u2028f\u00A0g")},
        {R"({\rtf1 {\*\generator Writer 1.0;}{\*\unknowndest hidden}shown{\pict\pngblip 89504e47}})",
         QStringLiteral("shown")},
        {R"({\rtf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt link text}}})", QStringLiteral("link text")},
        {"{\\rtf1 a\\bin4 {}\\zb}", QStringLiteral("ab")},
        {R"({\rtf1 open {\b groups)", QStringLiteral("open *groups*")},
        {R"({\rtf1 body} trailing text)", QStringLiteral("body")},
        {"{\\rtf1 line\r\nends\\\r\nkept}", QStringLiteral("lineends|kept")},
    };
    // Each case is traced by its RTF, so a failure names the input. Every case must both read
    // successfully and show exactly the expected runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf);
        bool ok = false;
        EXPECT_EQ(read(QByteArray(c.rtf), &ok), c.shown);
        EXPECT_TRUE(ok);
    }
}

TEST(RtfReader, RefusesWhatIsNotRtfAndGroupsNestedTooDeep)
{
    QTextDocument document;
    QString reason;
    // Input that does not open as RTF is refused, and the reason given is not empty.
    EXPECT_FALSE(richtext::readRtf("Plain text named .rtf", document, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(richtext::readRtf(QByteArray(), document));
    // A single blank before the header is enough to refuse the input, so the header has to start
    // at the very first byte.
    EXPECT_FALSE(richtext::readRtf(" {\\rtf1 leading blank}", document));

    // nested(depth) opens depth groups in all, the outer "{\rtf1 " plus depth - 1 more, and closes
    // every one of them. For example, nested(3) gives "{\rtf1 {{deep}}}".
    const auto nested = [](int depth) {
        return QByteArray("{\\rtf1 ") + QByteArray(depth - 1, '{') + "deep" + QByteArray(depth, '}');
    };
    // Exactly kMaxDepth groups is accepted and still shows the innermost text.
    EXPECT_TRUE(richtext::readRtf(nested(richtext::kMaxDepth), document));
    EXPECT_EQ(document.toPlainText(), QStringLiteral("deep"));
    // One group more is refused with a reason that mentions depth. The reused document is left
    // empty rather than part filled.
    EXPECT_FALSE(richtext::readRtf(nested(richtext::kMaxDepth + 1), document, &reason));
    EXPECT_TRUE(document.isEmpty());
    EXPECT_TRUE(reason.contains(QStringLiteral("deep")));
}

TEST(RtfWriter, WritesWhatTheReaderReadsBack)
{
    QTextDocument document;
    // With a 12-point default font and every run set to 12 points, describe marks a size only on
    // the 16-point run.
    document.setDefaultFont(QFont(QStringLiteral("Arial"), 12));
    QTextCursor cursor(&document);
    QTextCharFormat plain;
    plain.setFontPointSize(12);
    QTextCharFormat bold = plain;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat styled = plain;
    styled.setFontItalic(true);
    styled.setFontUnderline(true);
    styled.setFontPointSize(16);
    cursor.insertText(QStringLiteral("Update "), plain);
    cursor.insertText(QStringLiteral("4.0"), bold);
    cursor.insertText(QStringLiteral(" notes"), styled);
    cursor.insertBlock();
    // This paragraph mixes characters RTF must escape (backslash and braces), a Latin-1 letter,
    // characters beyond Latin-1, one outside the Basic Multilingual Plane (a surrogate pair), a
    // tab and a line separator.
    cursor.insertText(QStringLiteral("a\\b{c} caf\u00E9 \u20AC \u4E2D \U0001F600\ttab\u2028line"), plain);
    cursor.insertBlock();
    // Two block breaks in a row leave an empty paragraph between them, which the round trip has to
    // keep.
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("after an empty paragraph"), plain);

    const QByteArray rtf = richtext::writeRtf(document);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    // Every byte must be below 0x80, so the writer has to put all non-ASCII text into escapes.
    for (const char c : rtf)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "RTF is 7-bit text";

    QTextDocument back;
    ASSERT_TRUE(richtext::readRtf(rtf, back));
    // The description catches formatting and run boundaries, and the plain text catches each
    // character, including the empty paragraph.
    EXPECT_EQ(describe(back), describe(document));
    EXPECT_EQ(back.toPlainText(), document.toPlainText());
}

TEST(RtfWriter, UnrtfReadsTheSameText)
{
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("Arial"), 12));
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // A default-constructed format sets no point size, unlike the formats used in the previous
    // test.
    cursor.insertText(QStringLiteral("Orvana News Capture "), QTextCharFormat());
    cursor.insertText(QStringLiteral("update"), bold);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("{Caf\u00E9} and \\ paths"), QTextCharFormat());

    const QString path = test::writeFile(QStringLiteral("notes.rtf"), richtext::writeRtf(document));
    QProcess unrtf;
    unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--text"), path});
    ASSERT_TRUE(unrtf.waitForFinished(30000));
    ASSERT_EQ(unrtf.exitCode(), 0) << unrtf.readAllStandardError().toStdString();
    // unrtf writes comment lines, a rule, then the text in Latin-1.
    QStringList body = QString::fromLatin1(unrtf.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The text starts after the rule line. Asserting a found index stops the test before mid()
    // could take the whole output, comments included.
    const qsizetype rule = body.indexOf(QStringLiteral("-----------------"));
    ASSERT_GE(rule, 0);
    body = body.mid(rule + 1);
    // Both sides are simplified because unrtf breaks lines and spaces text its own way. The
    // paragraph break, for example, compares as a single space.
    EXPECT_EQ(body.join(QLatin1Char(' ')).simplified(), document.toPlainText().simplified());
}
