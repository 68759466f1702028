/*
 * Checks how cTextField finds a field in raw text by line, start, length, prefix, suffix or HTML
 * table cell, and where it reports finding it. Further tests cover turning HTML into plain text,
 * blanking characters, correcting case, ini settings and writing values back with SetField. The
 * last test covers cTextFieldModifier's decoding of "{hex}" codes, its wrapping and its matching.
 * Rule and make() build a field from designated initialisers, so each case names only the settings
 * it changes.
 */
#include "base/core/IniFile.h"
#include "base/core/TimeStamp.h"
#include "model/HtmlText.h"
#include "model/cTextField.h"
#include "model/cTextFieldModifier.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Zero and empty members leave a setting unset.
struct Rule
{
    qint32 line = 0, start = 0, length = 0, cell = 0;
    const char* prefix = "";
    const char* suffix = "";
    bool toEnd = false;
    bool keepMarkup = false;
};

cTextField make(const Rule& r)
{
    cTextField f;
    f.LineNumber = r.line;
    f.Start = r.start;
    f.Length = r.length;
    f.HTMLCellNumber = r.cell;
    // Prefix and suffix go through the raw setters, so codes such as "{0A}" are decoded.
    f.RawPrefix(QString::fromUtf8(r.prefix));
    f.RawSuffix(QString::fromUtf8(r.suffix));
    f.ToEndIfNoSuffix = r.toEnd;
    f.KeepMarkup = r.keepMarkup;
    return f;
}

} // namespace

TEST(TextField, GetFieldCases)
{
    // Each "<td>" counts as a cell, nested ones included. Cell 1 runs to the first "</td>" and so
    // takes the inner table's opening tags; the inner cell is 2 and "Z" is 3.
    const QString nested = "<td>X<table><tr><td>Y</td></tr></table></td><td>Z</td>";
    const QString table = "<table><tr><td>A</td><td class=x>B</td></tr></table>";
    // A length or suffix alone finds nothing, and so does a prefix with nothing after it or a
    // suffix right after it. A suffix past the length gives the default, unless toEnd takes the
    // length instead.
    const struct
    {
        const char* what;
        Rule rule;
        QString source;
        QString field; // "DEF" is the default coming back
        // Positions count from 1, with the end just past the field: "Hello" starts at 8 and ends
        // at 13. Zero for both skips the check.
        qint32 start;
        qint32 end;
    } cases[] = {
        {"empty source", {.prefix = "A"}, "", "DEF", 0, 0},
        {"only a length", {.length = 3}, "ABCDEF", "DEF", 0, 0},
        {"only a suffix", {.suffix = "C"}, "ABCDEF", "DEF", 0, 0},
        {"length and suffix", {.length = 3, .suffix = "C"}, "ABCDEF", "DEF", 0, 0},
        {"prefix ignores case, line feed suffix",
         {.prefix = "TITLE: ", .suffix = "{0A}"},
         "Title: Hello\nmore",
         "Hello",
         8,
         13},
        {"line 2, start 3, length 3", {.line = 2, .start = 3, .length = 3}, "AB\nCDEFG", "EFG", 7, 10},
        {"line 3 of two lines", {.line = 3}, "AB\nCD", "DEF", 0, 0},
        {"line 2 after the last line feed", {.line = 2}, "AB\n", "DEF", 0, 0},
        {"carriage return stays on the line before", {.line = 1, .suffix = "{0A}"}, "AB\r\nCD", "AB\r", 1, 4},
        {"start beyond the text", {.start = 10}, "123456789", "DEF", 0, 0},
        {"prefix at the very end", {.prefix = "END"}, "the END", "DEF", 0, 0},
        {"prefix not found", {.prefix = "X"}, "abc", "DEF", 0, 0},
        {"suffix beyond the length", {.start = 1, .length = 5, .suffix = "F"}, "ABCDEFG", "DEF", 0, 0},
        {"suffix beyond the length, to the end",
         {.start = 1, .length = 5, .suffix = "F", .toEnd = true},
         "ABCDEFG",
         "ABCDE",
         1,
         6},
        {"body runs to the end without suffix",
         {.prefix = "Body:", .suffix = "###", .toEnd = true},
         "Body:text\nmore",
         "text\nmore",
         6,
         15},
        {"suffix at the first character", {.prefix = "A", .suffix = "B"}, "ABC", "DEF", 0, 0},
        {"cell 2", {.cell = 2}, table, "B", 0, 0},
        {"cell 3 missing", {.cell = 3}, table, "DEF", 0, 0},
        {"outer cell of a nested table", {.cell = 1}, nested, "X<table><tr><td>Y", 5, 22},
        {"inner cell", {.cell = 2}, nested, "Y", 0, 0},
        {"cell after the nested table", {.cell = 3}, nested, "Z", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cTextField f = make(c.rule);
        EXPECT_EQ(f.GetField(c.source, "DEF"), c.field);
        if (c.start || c.end) {
            EXPECT_EQ(f.LastStartPosition(), c.start);
            EXPECT_EQ(f.LastEndPosition(), c.end);
        }
        // Returning the default also leaves the end position at 0.
        if (c.field == "DEF") {
            EXPECT_EQ(f.LastEndPosition(), 0);
        }
    }
    EXPECT_TRUE(make({.length = 3}).HasSettings());
    EXPECT_TRUE(make({.suffix = "x"}).HasSettings());
    // A length or suffix alone counts as a setting though it finds nothing. "{" decodes to
    // nothing, so it does not count.
    EXPECT_FALSE(make({.prefix = "{"}).HasSettings()); // decodes to nothing
}

TEST(TextField, HtmlBecomesPlainTextOnlyWithAClosingTag)
{
    const struct
    {
        QString field;
        QString plain;
    } cases[] = {
        {"Tom &amp; Jerry", "Tom &amp; Jerry"},
        {"<b>Tom &amp; Jerry</b>", "Tom & Jerry"},
        {"<p>One</p><p>Two</p>", "One\r\n\r\nTwo"},
        {"A<br>B</span>", "A\r\nB"},
        {"<div>  Line   one </div><div>two</div>", "Line one\r\ntwo"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a\tb\r\nc"},
        {"x<script>alert(1)</script><style>p{}</style>y &lt;z&gt;</i>", "xy <z>"},
        {"<img src=\"http://example.invalid/a.png\">Caf&eacute;</a>", "Caf\u00e9"},
    };
    // Without a closing tag the text stays as it is, entities included. With one, paragraphs
    // become a blank line, breaks and divs a line break, cells a tab, space runs one space; script
    // and style go and entities decode. KeepMarkup returns the markup untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        // A start of 1 alone takes the whole text.
        cTextField f = make({.start = 1});
        EXPECT_EQ(f.GetField(c.field, "DEF"), c.plain);
        cTextField keep = make({.start = 1, .keepMarkup = true});
        EXPECT_EQ(keep.GetField(c.field, "DEF"), c.field);
    }
}

TEST(TextField, BlankOutAndCaseCorrection)
{
    cTextField f = make({.start = 1});
    f.AddToReplaceWithSpaces("-");
    // An empty entry is refused with 0 and not added. "{0D}" decodes to a carriage return, which
    // is blanked like "-".
    EXPECT_EQ(f.AddToReplaceWithSpaces(""), 0);
    EXPECT_EQ(f.ReplaceWithSpaces().size(), 1);
    EXPECT_EQ(f.AddToReplaceWithSpaces("{0D}"), 1);
    EXPECT_EQ(f.GetField("A-B\rC", "DEF"), "A B C");
    f.ClearReplaceWithSpaces();
    f.CorrectCase = ccProper;
    // ccProper raises the first letter of each word and lowers the rest.
    EXPECT_EQ(f.GetField("BREAKING news", "DEF"), "Breaking News");
    f.CorrectCase = ccUpper;
    EXPECT_EQ(f.GetField("abc", "DEF"), "ABC");
}

TEST(TextField, ConfigFileMethodsRoundTrip)
{
    const QString file =
        test::writeFile("rules.ini", "[Fields]\r\nTitle.Start=-3\r\nTitle.ReplaceWithSpaces=a,,b\r\n"
                                     "Title.Prefix=T:\r\nTitle.PadChar=.\r\n");
    cTextField f;
    f.Start = 4;
    // With an empty section nothing is read. Start=-3 is refused and 4 stays, "a,,b" keeps its
    // empty entry, and FieldType falls back to "Text".
    EXPECT_FALSE(f.ReadFromConfigFile(file, "", "Title"));
    EXPECT_TRUE(f.ReadFromConfigFile(file, "Fields", "Title"));
    EXPECT_EQ(f.Start, 4);
    EXPECT_EQ(f.ReplaceWithSpaces(), (QStringList{"a", "", "b"}));
    EXPECT_EQ(f.FieldType, "Text");
    EXPECT_EQ(f.PadChar(), ".");

    f.RawPadChar(" ");
    f.LineNumber = 2;
    f.WriteToConfigFile(file, "Fields", "Title");
    const IniFile ini(file);
    // A space pad character is not written, yet reads back as a space.
    EXPECT_FALSE(ini.hasKey("Fields", "Title.PadChar"));
    EXPECT_EQ(ini.readString("Fields", "Title.LineNumber"), "2");
    EXPECT_EQ(ini.readString("Fields", "Title.Start"), "4");
    EXPECT_EQ(ini.readString("Fields", "Title.FieldType"), "Text");
    EXPECT_EQ(ini.readString("Fields", "Title.ReplaceWithSpaces"), "a,,b");
    cTextField back;
    back.ReadFromConfigFile(file, "Fields", "Title");
    EXPECT_EQ(back.PadChar(), " ");
    EXPECT_EQ(back.LineNumber, 2);
    EXPECT_EQ(back.RawPrefix(), "T:");
}

TEST(TextField, SetFieldWritesAtLineAndColumn)
{
    cTextField f;
    f.LineNumber = 3;
    f.Start = 5;
    f.Length = 4;
    f.RawPrefix("[");
    f.RawSuffix("]");
    f.RawPadChar(".");
    QString text = "x";
    ASSERT_TRUE(f.SetField(text, QStringLiteral("AB")));
    EXPECT_EQ(text, "x\r\n\r\n....[AB..]");

    cTextField append;
    QString line = "Head";
    ASSERT_TRUE(append.SetField(line, QStringLiteral("er")));
    // With no line or start set, the value is appended.
    EXPECT_EQ(line, "Header");

    cTextField number;
    number.FieldType = "Number";
    number.FieldFormat = "#,##0.00";
    QString n;
    ASSERT_TRUE(number.SetField(n, 1234.5));
    EXPECT_EQ(n, "1,234.50");

    cTextField cell;
    cell.HTMLCellNumber = 1;
    QString unchanged = "keep";
    // A field kept in an HTML cell cannot be written and leaves the text unchanged.
    EXPECT_FALSE(cell.SetField(unchanged, QStringLiteral("x")));
    EXPECT_EQ(unchanged, "keep");

    cTextField sdate;
    sdate.FieldType = "sdate";
    sdate.FieldFormat = "yyyy-MM-dd";
    QString d;
    // An sdate field refuses a string and formats only a TimeStamp with FieldFormat.
    EXPECT_FALSE(sdate.SetField(d, QStringLiteral("2024-01-02")));
    ASSERT_TRUE(
        sdate.SetField(d, QVariant::fromValue(toTimeStamp(QDateTime(QDate(2024, 1, 2), QTime(10, 0))))));
    EXPECT_EQ(d, "2024-01-02");
}

TEST(TextFieldModifier, DecodesWrapsAndMatches)
{
    cTextFieldModifier m;
    m.RawPrefix("{0D}{0A}");
    EXPECT_EQ(m.Prefix(), "\r\n");
    // RawPrefix gives back the codes as set, Prefix the decoded characters.
    EXPECT_EQ(m.RawPrefix(), "{0D}{0A}");
    m.RawPrefix("<");
    m.RawSuffix(">");
    // Prefix and suffix wrap even an empty value.
    EXPECT_EQ(m.ProcessField(""), "<>");
    m.RawSuffix(".TXT");
    EXPECT_EQ(m.Prefix(), "<");
    EXPECT_EQ(m.Suffix(), ".TXT");
    // A match needs the prefix at the start and the suffix at the end, ignoring case. A modifier
    // with neither passes values through and matches anything.
    EXPECT_TRUE(m.MatchesField("<story.txt"));
    EXPECT_FALSE(m.MatchesField("story.txt"));
    cTextFieldModifier none;
    EXPECT_EQ(none.ProcessField("v"), "v");
    EXPECT_TRUE(none.MatchesField("anything"));
}
