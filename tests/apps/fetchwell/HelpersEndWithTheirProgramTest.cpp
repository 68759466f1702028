// The station's helper programs end within a few seconds of the program that started them, however it
// ended: the download helper, the Twitter capture program, and the RSS fetcher in the middle of a
// download from a server that hardly sends.
#include "Eventually.h"
#include "HelperStarter.h"
#include "StaticWebServer.h"
#include "TestEnvironment.h"

#include "net/windowmessages/WindowMessages.h"

#include <gtest/gtest.h>

TEST(HelperPrograms, EachHelperEndsWhenTheProgramThatStartedItIsKilled)
{
    StaticWebServer web(orvana::test::homeFolder());
    ASSERT_NE(web.port, 0);
    const struct
    {
        const char* program;
        QStringList arguments;
        const char* window; // the helper's window, up once it runs; none for the fetcher
    } helpers[] = {
        {"fetchwell", {QStringLiteral("/TIMEOUT=5")}, "Corvane Fetchwell v4"},
        {"twittercapture", {}, "Corvane Twitter Capture"},
        {"OrvanaNewsCaptureRSS",
         {QStringLiteral("/HWND=1"), QStringLiteral("/URL=") + web.url(QStringLiteral("trickle"))},
         nullptr},
    };
    for (const auto& h : helpers) {
        SCOPED_TRACE(h.program);
        HelperStarter starter;
        ASSERT_TRUE(
            starter.start(QStringLiteral(ORVANA_BUILD_DIR "/") + QLatin1String(h.program), h.arguments));
        if (h.window) {
            ASSERT_EVENTUALLY(orvana::FindWindow(QString::fromLatin1(h.window)) != 0, 30000);
        }
        ASSERT_FALSE(processEnded(starter.helperPid));
        ASSERT_TRUE(starter.killStarter());
        ASSERT_EVENTUALLY(processEnded(starter.helperPid), 5000);
    }
}
