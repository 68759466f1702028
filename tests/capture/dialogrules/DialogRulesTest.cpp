// The editor's rules apart from its widgets: the serial settings reader, the key filters, typed numbers,
// the catch-word field names and keys, the string list, and the grid sizes.
#include "capture/dialogrules/CatchWordRules.h"
#include "capture/dialogrules/KeyFilters.h"
#include "capture/dialogrules/SerialSettings.h"
#include "capture/dialogrules/SourceConfigurationRules.h"
#include "capture/dialogrules/StringListEditor.h"
#include "capture/dialogrules/TypedNumbers.h"

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::dialogs;

// Each case checks only whether a value comes back, and the tail checks the fields of one valid
// text. Four comma-separated fields are accepted with spaces around them, parity N, E, O, M or S
// in either case, data bits 5 to 8 and stop bits 1 or 2. A rate such as 9601, zero, a negative
// rate, a missing or fifth field, and spaces used as separators are refused.
TEST(SerialSettings, AcceptsWhatASerialPortTakesAndRefusesTheRest)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"9600,N,8,1", true},         {"9600,n,8,1", true},    {"19200,e,7,2", true},
        {"115200,O,8,1", true},       {"300,M,5,1", true},     {"2400,s,6,2", true},
        {" 9600 , N , 8 , 1 ", true}, {"9600,X,8,1", false},   {"9600,,8,1", false},
        {"9600,NO,8,1", false},       {"9601,N,8,1", false},   {"0,N,8,1", false},
        {"-9600,N,8,1", false},       {"96OO,N,8,1", false},   {"9600,N,9,1", false},
        {"9600,N,4,1", false},        {"9600,N,8,3", false},   {"9600,N,8,1.5", false},
        {"9600,N,8", false},          {"9600,N,8,1,1", false}, {"", false},
        {"9600 N 8 1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSerialSettings(QString::fromLatin1(c.text)).has_value(), c.valid) << c.text;

    const auto s = parseSerialSettings(QStringLiteral("19200,e,7,2"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->BaudRate, 19200);
    // The parity letter comes back upper-case, so 'e' typed gives 'E'.
    EXPECT_EQ(s->Parity, QLatin1Char('E'));
    EXPECT_EQ(s->DataBits, 7);
    EXPECT_EQ(s->StopBits, 2);
}

TEST(KeyRules, DigitsExtensionsAndTheMailServerBox)
{
    struct Case
    {
        KeyRule rule;
        char key;
        bool passes;
    };
    // A rule passes a key when it hands back the same character. Carriage return and backspace
    // pass Digits. Extensions takes commas, letters and digits but not space, '*' or '.'.
    // EmailServer refuses space and '@' but takes '.'. None passes anything.
    const Case cases[] = {
        {KeyRule::Digits, '7', true},       {KeyRule::Digits, 'a', false},
        {KeyRule::Digits, '.', false},      {KeyRule::Digits, '\r', true},
        {KeyRule::Digits, '\b', true},      {KeyRule::Extensions, ',', true},
        {KeyRule::Extensions, 'w', true},   {KeyRule::Extensions, '3', true},
        {KeyRule::Extensions, ' ', false},  {KeyRule::Extensions, '*', false},
        {KeyRule::Extensions, '.', false},  {KeyRule::EmailServer, ' ', false},
        {KeyRule::EmailServer, '@', false}, {KeyRule::EmailServer, '.', true},
        {KeyRule::None, 'x', true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(applyKeyRule(c.rule, c.key) == c.key, c.passes) << int(c.rule) << " " << c.key;

    // The rule follows the whole control name: txtScanInterval gets None, although
    // txtAudioScanInterval, which ends the same way, gets Digits.
    EXPECT_EQ(keyRuleOf(QStringLiteral("txtAudioScanInterval")), KeyRule::Digits);
    EXPECT_EQ(keyRuleOf(QStringLiteral("txtScanInterval")), KeyRule::None);
    EXPECT_EQ(keyRuleOf(QStringLiteral("txtEmailAttachedAudio")), KeyRule::Extensions);
}

TEST(TypedNumbers, RoundHalfToEvenAndRefuseWhatDoesNotFit)
{
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Leading spaces and trailing
    // text are skipped, and text with no number, even empty text, reads as 0 and is not refused.
    EXPECT_EQ(typedNumber(QStringLiteral("2.5")), 2);
    EXPECT_EQ(typedNumber(QStringLiteral("3.5")), 4);
    EXPECT_EQ(typedNumber(QStringLiteral(" 42 seconds")), 42);
    EXPECT_EQ(typedNumber(QStringLiteral("abc")), 0);
    EXPECT_EQ(typedNumber(QStringLiteral("")), 0);
    // Only a number too big for the type is refused. 99999999999 exceeds 32 bits, and 40000
    // exceeds the 16 bits of typedNumber16, whose lowest value -32768 still fits.
    EXPECT_FALSE(typedNumber(QStringLiteral("99999999999")));
    EXPECT_FALSE(typedNumber16(QStringLiteral("40000")));
    EXPECT_EQ(typedNumber16(QStringLiteral("-32768")), -32768);
    EXPECT_DOUBLE_EQ(typedValue(QStringLiteral("100.4")), 100.4);

    struct Clamp
    {
        const char* typed;
        const char* shown;
    };
    // Within the bounds 1 and 100, the texts 0, -5 and empty rise to 1 and 250 falls to 100. By
    // halves-to-even 2.5 gives 2 and 99.5 gives 100, and the trailing '%' of 80% is dropped.
    const Clamp clamps[] = {{"0", "1"},   {"250", "100"},  {"", "1"},   {"63", "63"},
                            {"2.5", "2"}, {"99.5", "100"}, {"-5", "1"}, {"80%", "80"}};
    for (const Clamp& c : clamps)
        EXPECT_EQ(clampedNumberText(QString::fromLatin1(c.typed), 1, 100), QString::fromLatin1(c.shown))
            << c.typed;
}

TEST(CatchWordRules, FieldNamesKeysAndRefusals)
{
    struct Mask
    {
        qint32 mask;
        const char* names;
    };
    // The bits read as 1 Category, 2 Title, 4 Body and 8 Cut, listed in the order Title, Body,
    // Category, Cut. So 10 gives Title,Cut and 15 gives all four, while 16 sets none of these bits
    // and gives empty text.
    const Mask masks[] = {{10, "Title,Cut"}, {15, "Title,Body,Category,Cut"},
                          {1, "Category"},   {6, "Title,Body"},
                          {0, ""},           {16, ""}};
    for (const Mask& m : masks)
        EXPECT_EQ(fieldNamesOfMask(m.mask), QString::fromLatin1(m.names)) << m.mask;

    // Keys are 'c' followed by the number, and an empty key reads as 0, the same as c0.
    EXPECT_EQ(numberOfKey(QStringLiteral("c200")), 200);
    EXPECT_EQ(numberOfKey(QStringLiteral("c0")), 0);
    EXPECT_EQ(numberOfKey(QString()), 0);
    EXPECT_EQ(keyOf(17), QStringLiteral("c17"));

    // Refusals come in order: text that is blank after trimming comes first, even with fields
    // chosen, then no fields (0), then no match type. ' vote ' with fields 2 and a match type is
    // not refused.
    EXPECT_EQ(ruleRefusal(QString(), 0, true), QStringLiteral("You must enter the string to look for."));
    EXPECT_EQ(ruleRefusal(QStringLiteral("   "), 2, true),
              QStringLiteral("You must enter the string to look for."));
    EXPECT_EQ(ruleRefusal(QStringLiteral("vote"), 0, true),
              QStringLiteral("You must select which fields to search for the string."));
    EXPECT_EQ(ruleRefusal(QStringLiteral("vote"), 2, false),
              QStringLiteral("You must select what text match type you want to use."));
    EXPECT_FALSE(ruleRefusal(QStringLiteral(" vote "), 2, true));
}

TEST(StringListEditor, RoundTripsAndRefusals)
{
    struct RoundTrip
    {
        const char* list;
        int items;
    };
    // Splitting keeps empty pieces and spaces, so joined() gives back the input. a||b holds 3
    // items, '|' holds two empty ones, and the empty text holds none rather than one empty item.
    const RoundTrip trips[] = {{"a|b|c", 3}, {"", 0}, {"a||b", 3}, {" a | b ", 2}, {"|", 2}};
    for (const RoundTrip& t : trips) {
        StringListEditor e;
        e.load(QString::fromLatin1(t.list), QStringLiteral("|"));
        EXPECT_EQ(e.items().size(), t.items) << t.list;
        EXPECT_EQ(e.joined(), QString::fromLatin1(t.list)) << t.list;
    }

    StringListEditor e;
    e.load(QStringLiteral("News|Sport"), QStringLiteral("|"));
    // A duplicate is found without regard to case, so NEWS matches News. Blank text, text holding
    // the separator and text holding a double quote are refused too, and an accepted item keeps
    // its spaces.
    EXPECT_EQ(e.add(QStringLiteral("NEWS")), StringListEditor::AddResult::Duplicate);
    EXPECT_EQ(e.add(QStringLiteral("   ")), StringListEditor::AddResult::Empty);
    EXPECT_EQ(e.add(QStringLiteral("Old|Archive")), StringListEditor::AddResult::HoldsSeparator);
    EXPECT_EQ(e.add(QStringLiteral("Say \"hi\"")), StringListEditor::AddResult::HoldsQuote);
    EXPECT_EQ(e.add(QStringLiteral(" Weather ")), StringListEditor::AddResult::Added);
    EXPECT_EQ(e.joined(), QStringLiteral("News|Sport| Weather "));
    EXPECT_EQ(e.remove(2), 1);  // the last removed: the new last is selected
    EXPECT_EQ(e.remove(0), 0);  // the same position
    EXPECT_EQ(e.remove(0), -1); // the only one: nothing left to select
    EXPECT_EQ(e.remove(0), -1);
    EXPECT_EQ(e.joined(), QString());
}

TEST(EditorLayout, GridWidthsInTwips)
{
    // At width 8000 there are seven columns: the names column is 1000 and the six value columns
    // share the rest.
    const QVector<int> fields = fieldGridColumnWidthsTwips(8000);
    ASSERT_EQ(fields.size(), 7);
    EXPECT_EQ(fields[0], 1000);
    EXPECT_EQ(fields[1], 1107); // (8000 - 270 - 90 - 1000) / 6 = 1106.67
    EXPECT_EQ(fields[6], 1107);
    // Names that need more than 1000 twips widen their column; the value columns share what is left.
    EXPECT_EQ(fieldGridColumnWidthsTwips(8000, 900), fields);
    // A name width of 1600 takes its column and leaves (8000 - 270 - 90 - 1600) / 6 = 1006.67,
    // shown as 1007 each. The width 900 is below 1000 and changes nothing.
    EXPECT_EQ(fieldGridColumnWidthsTwips(8000, 1600),
              (QVector<int>{1600, 1007, 1007, 1007, 1007, 1007, 1007}));
    EXPECT_EQ(priorityGridColumnWidthsTwips(6000), (QVector<int>{2000, 3745}));
    EXPECT_EQ(ruleLocationColumnWidthTwips(6000, 2000), 3685);
}
