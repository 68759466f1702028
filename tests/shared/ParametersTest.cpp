#include "shared/Parameters.h"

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
        {"", "Item", ""},
        // Text inside a quoted value never stands for an item.
        {"Title=\"x DestinationFileName=/etc/passwd\" DestinationFileName=ok.txt", "DestinationFileName", "ok.txt"},
        {"Title=\"x DestinationFileName=/etc/passwd\"", "DestinationFileName", ""},
        {"Body=\"a=b c\" c=real", "c", "real"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetParameterValue(c.text, c.name), c.value) << c.text << " / " << c.name;
        EXPECT_EQ(GetParameterValueEx(c.text, c.name), c.value) << c.text << " / " << c.name;
    }
}

TEST(Parameters, CommandLineAndLanguageTableForms)
{
    EXPECT_EQ(GetParameterValue("/DEBUG=MAX /SILENT", "/DEBUG"), "MAX");
    EXPECT_EQ(GetParameterValue("X/DEBUG=OFF", "/DEBUG"), "");
    EXPECT_EQ(GetParameterValue("/PROFILE=\"MY STATION\" /SILENT", "/Profile"), "MY STATION");
    // Language entries: the number between "(" and ")".
    EXPECT_EQ(GetParameterValue("(12)Some text", "(", "", false, ")"), "12");
    EXPECT_EQ(GetParameterValue("x(12)Some text", "(", "", false, ")"), "");
}
