/*
 * Checks that ReportError and ShowProblemMessage build one problem text from a context, an error
 * number and the caller's own text, then show it, log it and return it. The shown prompts are read
 * back through the scripted prompts and the log through the current log file. The silent form only
 * logs and leaves the mouse pointer as it found it.
 */
#include "base/common/ErrorReporting.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"

#include <gtest/gtest.h>

using namespace orvana;
using namespace cvGeneral;

TEST(ErrorReporting, TextsShownLoggedAndReturned)
{
    GeneralServices::instance().DebugLevel_let(5);
    const struct
    {
        const char* context;
        qint32 number;
        const char* own;
        const char* expected;
    } cases[] = {
        {"Loading Source Settings from INI on line 7", 0, "",
         "There was a problem Loading Source Settings from INI on line 7"},
        {"  reading  ", 53, "",
         "There was a problem reading and the error's description was reported as : \n\n\"File not found\""},
        {"x", 31000, "Own text",
         "There was a problem x and the error's description was reported as : \n\n\"Own text (31000)\""},
        {"", 0, "", "There was a problem "},
    };
    // Blanks around the context are trimmed. Number 53 brings in its description. A number with
    // own text puts the number in brackets after that text, e.g. Own text (31000). Number 0 gives
    // the short form.
    for (const auto& c : cases) {
        // Cleared each round so that shown holds only this case's prompt.
        test::prompts().shown.clear();
        EXPECT_EQ(ReportError(c.context, c.number, false, c.own), c.expected);
        ASSERT_EQ(test::prompts().shown.size(), 1);
        EXPECT_EQ(test::prompts().shown[0].prompt, c.expected);
        EXPECT_EQ(test::prompts().shown[0].style, vbExclamation);
    }
    EXPECT_TRUE(
        QString::fromUtf8(test::readFile(CurrentLogFile())).contains(" There was a problem reading and"));
}

TEST(ErrorReporting, SilentLogsWithoutBoxAndBlankDescriptionIsShortForm)
{
    test::prompts().setMousePointer(vbHourglass);
    EXPECT_EQ(ShowProblemMessage(" ctx ", "   ", true), "There was a problem ctx");
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    EXPECT_EQ(test::prompts().mousePointer(), vbHourglass);
    // The history records the hourglass set here, the default pointer put while reporting, and
    // then the hourglass restored.
    EXPECT_EQ(test::prompts().pointerHistory, (QList<int>{vbHourglass, vbDefault, vbHourglass}));
}
