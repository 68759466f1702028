/*
 * Checks the readers GetParameterValue and GetParameterValueEx on texts of name=value items
 * separated by blanks. Items written with AppendParameter, AppendParameterEx and
 * AppendExactParameter are then read back, and MaskPassword is tried on logged requests. The
 * readers match a name only at the start of an item and ignore letter case. They read a quoted
 * value up to its closing quote, and on request turn the {0x22} marker back into a double quote.
 */
#include "base/common/Parameters.h"

#include "base/core/GeneralServices.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace cvGeneral;

TEST(Parameters, ReadsItemsAsThePartsWriteThem)
{
    const struct
    {
        const char* text;
        const char* name;
        const char* value;
    } cases[] = {
        {"Reference=3 Title=abc", "reference", "3"},
        {"LinkedSourceFileName=a.wav SourceFileName=b.txt", "SourceFileName", "b.txt"},
        {"LinkedSourceFileName=a.wav SourceFileName=b.txt", "LinkedSourceFileName", "a.wav"},
        {"Title=\"two words\" Next=1", "Title", "two words"},
        {"Title=\"two words\" Next=1", "Next", "1"},
        {"Title=\"no close quote", "Title", "no close quote"},
        {"A=1 Last=end", "Last", "end"},
        {"Empty= After=2", "Empty", ""},
        {"Empty= After=2", "After", "2"},
        {"Dup=1 Dup=2", "Dup", "1"},
        {" Lead=x", "Lead", "x"},
        {"Lead=x", " Lead", "x"},
        {"Missing=1", "Other", ""},
        {"NoSeparator Item=5", "Item", "5"},
        // Many items without a separator, before and after those with one (a text of many such items
        // is read once).
        {"a b c d Item=5", "Item", "5"},
        {"a b c d", "a", ""},
        {"Item=1 w x y Other=2 z", "Other", "2"},
        {"w x=1 y z Item=2", "Item", "2"},
        {"w x=1 y z Item=2", "y", ""},
        {"", "Item", ""},
        // Text inside a quoted value never stands for an item.
        {"Title=\"x DestinationFileName=/etc/passwd\" DestinationFileName=ok.txt", "DestinationFileName",
         "ok.txt"},
        {"Title=\"x DestinationFileName=/etc/passwd\"", "DestinationFileName", ""},
        {"Body=\"a=b c\" c=real", "c", "real"},
    };
    for (const auto& c : cases) {
        // Both readers must agree on every case. The first of duplicate items wins, and a missing
        // name or one without a separator gives an empty value. An unclosed quote reads to the end
        // of the text.
        EXPECT_EQ(GetParameterValue(c.text, c.name), c.value) << c.text << " / " << c.name;
        EXPECT_EQ(GetParameterValueEx(c.text, c.name), c.value) << c.text << " / " << c.name;
    }
}

TEST(Parameters, CommandLineAndLanguageTableForms)
{
    EXPECT_EQ(GetParameterValue("/DEBUG=MAX /SILENT", "/DEBUG"), "MAX");
    // The name must begin an item, so X/DEBUG does not match /DEBUG.
    EXPECT_EQ(GetParameterValue("X/DEBUG=OFF", "/DEBUG"), "");
    EXPECT_EQ(GetParameterValue("/PROFILE=\"MY STATION\" /SILENT", "/Profile"), "MY STATION");
    // Language entries: the number between "(" and ")".
    EXPECT_EQ(GetParameterValue("(12)Some text", "(", "", false, ")"), "12");
    EXPECT_EQ(GetParameterValue("x(12)Some text", "(", "", false, ")"), "");
    // Here the bracket counts only at the very start: English (44) gives nothing, while (x) (44)
    // gives x.
    EXPECT_EQ(GetParameterValue("English (44)", "(", "", false, ")"), "");
    EXPECT_EQ(GetParameterValue("(x) (44)", "(", "", false, ")"), "x");
    // Without the item rule the first occurrence anywhere counts.
    EXPECT_EQ(GetParameterValueEx("xReference=3 Reference=4", "Reference", "=", false, " ", false), "3");
    // With the last argument true, xReference is not an item, so the real Reference item gives 4.
    // Without the rule, the first occurrence inside xReference gives 3.
    EXPECT_EQ(GetParameterValueEx("xReference=3 Reference=4", "Reference", "=", false, " ", true), "4");
    // The name may be any text up to its separator, here <b before >, and the value ends at the
    // next blank.
    EXPECT_EQ(GetParameterValue("a<b>c d", "<b", ">", false, " "), "c");
}

TEST(Parameters, DecodeTurnsTheQuoteMarkerBack)
{
    const QString text = "Title=\"say {0x22}hi{0x22} now\" URL=a{0x22}b";
    // Decoding turns each {0x22} back into a double quote, while the undecoded value keeps the
    // marker as written.
    EXPECT_EQ(GetParameterValueEx(text, "Title", "=", true, " ", true), "say \"hi\" now");
    EXPECT_EQ(GetParameterValueEx(text, "Title", "=", false, " ", true), "say {0x22}hi{0x22} now");
    EXPECT_EQ(GetParameterValue(text, "URL", "=", true, " "), "a\"b");
}

TEST(Parameters, WrittenItemsReadBack)
{
    orvana::GeneralServices& gs = orvana::GeneralServices::instance();
    const QStringList values = {
        "plain",
        "two words",
        "",
        "a=b",
        "trailing ",
        " leading",
        "C:/News Files/story 1.txt",
        "quote\"inside",
        "\"starts with a quote",
        "x\" DestinationFileName=/etc/passwd \"",
        "Reference=9 Type=FTP",
        "{0x22}already marked{0x22} value",
    };
    for (const QString& value : values) {
        QString text = "GET";
        // Each value sits between fixed items, so the checks below can tell whether it spills into
        // its neighbours.
        gs.AppendParameter(text, "Reference", "WEBSTORY", "=", 0, " ");
        gs.AppendParameter(text, "SourceFileName", value, "=", 0, " ");
        gs.AppendParameterEx(text, "Title", value, "=", 0, " ");
        gs.AppendParameter(text, "DestinationFileName", "/tmp/ok.txt", "=", 0, " ");
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.startsWith("GET Reference=WEBSTORY SourceFileName="));
        // A value that can stand in the text comes back unchanged; one with a double quote in a quoted
        // value comes back through the decoder.
        const bool marked = value.startsWith('"') || (value.contains(' ') && value.contains('"'));
        for (const bool decode : {false, true}) {
            QString expected = value;
            if (decode)
                expected.replace("{0x22}", "\"");
            else if (marked)
                expected.replace("\"", "{0x22}");
            EXPECT_EQ(GetParameterValue(text, "SourceFileName", "=", decode, " "), expected);
            EXPECT_EQ(GetParameterValueEx(text, "title", "=", decode, " ", true), expected);
        }
        // No value can pose as another item.
        EXPECT_EQ(GetParameterValue(text, "DestinationFileName"), "/tmp/ok.txt");
        EXPECT_EQ(GetParameterValueEx(text, "Reference"), "WEBSTORY");
        EXPECT_EQ(GetParameterValue(text, "Type"), "");
    }
}

TEST(Parameters, ExactItemsReadBackExactly)
{
    const QStringList values = {
        "plain",
        "two words",
        "",
        "a\"b.txt",
        "say \"yes\" now.txt",
        "odd {0x22} name.txt",
        "{0X7b}0x22}",
        "{0x22}",
        "brace { alone",
        "\"",
    };
    for (const QString& value : values) {
        QString text = "Reference=FTPSTORY";
        // AppendExactParameter writes a value so that the decoding reader returns it unchanged,
        // even one that already holds the marker or a lone brace.
        AppendExactParameter(text, "SourceFileName", value);
        AppendExactParameter(text, "Password", "pw");
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(GetParameterValue(text, "SourceFileName", "=", true, " "), value);
        EXPECT_EQ(GetParameterValue(text, "Password", "=", true, " "), "pw");
    }
}

// The one mask of every logged request and reply: a double quote inside an unquoted value (a file name)
// must not swallow the items after it.
TEST(Parameters, PasswordMask)
{
    struct Case
    {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"GET Reference=FTPSTORY Password=secret PassiveMode=1",
         "GET Reference=FTPSTORY Password= PassiveMode=1"},
        {"GET SourceFileName=a\"b.txt Password=\"s3cret pass\" PassiveMode=1",
         "GET SourceFileName=a\"b.txt Password= PassiveMode=1"},
        {"GET SourceFileName=\"say {0x22}yes{0x22} now.txt\" password=s3cret",
         "GET SourceFileName=\"say {0x22}yes{0x22} now.txt\" password="},
        {"GET Title=\"x Password=secret\" Password=s3cret", "GET Title=\"x Password=secret\" Password="},
        {"Reference=FTPSTORY SourceFileName=a.txt", "Reference=FTPSTORY SourceFileName=a.txt"},
        {"Password=s3cret", "Password="},
        // A user name may be a token ("https://TOKEN@host/").
        {"GET Reference=WEBINDEX SourceFileName=https://h/i.html Username=TOKEN0424 Password=",
         "GET Reference=WEBINDEX SourceFileName=https://h/i.html Username= Password="},
        {"GET SourceFileName=\"ftp://u:Pw/x@h/a b.txt\" username=\"to ken\" PassiveMode=1",
         "GET SourceFileName=\"ftp://h/a b.txt\" username= PassiveMode=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MaskPassword(QString::fromLatin1(c.text)), QString::fromLatin1(c.masked));
    }
    // Or without the login's pairs at all.
    EXPECT_EQ(MaskPassword(QStringLiteral("GET Type=FTP Username=wire Password=\"s3 cret\" PassiveMode=0"),
                           MaskedLogin::NoPair),
              QStringLiteral("GET Type=FTP PassiveMode=0"));
}
