// A mailbox source in the source window against a real dovecot POP3 server: what the window shows of a
// check whose log-on is refused, on its light and its labels, and of the next check that logs on.
#include "Pop3Server.h"
#include "uitest/SourceWindowSupport.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace sourcewindow;

TEST(MailCapture, TheSourceWindowShowsTheMailboxOnItsLightAndLabelsUntilALogOnSucceeds)
{
    const QString user = QStringLiteral("newsdesk");
    test::Pop3Server server(user, QStringLiteral("Mail-Pa55 word"), {}, true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    Station s;
    ASSERT_TRUE(s.open);
    auto window = s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstEmail;
        config.TextConfiguration().EMailServer = server.host();
        config.TextConfiguration().EMailUsername = user;
        config.TextConfiguration().EMailPassword = QStringLiteral("wrong");
    });
    ASSERT_EQ(window->TextCaptureCaption(), QStringLiteral("POP3 Email: ") + server.host());
    window->tmrCheckStoryIndex_Timer();
    EXPECT_EQ(window->StatusText(), QStringLiteral("Checking email..."));
    const QString expected = QStringLiteral("Email Login failed: [AUTH] Authentication failed.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->DisplayStatusText() == expected; }, 60000))
        << window->DisplayStatusText().toStdString();
    EXPECT_EQ(window->StatusIconKey(), QStringLiteral("redled"));
    EXPECT_EQ(window->StatusText(), expected);
    EXPECT_EQ(window->StatusBarStatus->toolTip(), expected); // read whole where the bar is too narrow
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->lblCurrentStatus->text().isEmpty(); }, 30000));

    // The right password: the next check logs on, and the light turns green again.
    window->Capture()->clsSourceConfig->TextConfiguration().EMailPassword = QStringLiteral("Mail-Pa55 word");
    window->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->DisplayStatusText() == QStringLiteral("Running OK"); }, 60000))
        << window->DisplayStatusText().toStdString();
    EXPECT_EQ(window->StatusIconKey(), QStringLiteral("greenled"));
    // The mailbox is empty: once the check has ended, the status no longer says it is checking.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->StatusText().isEmpty(); }, 10000))
        << window->StatusText().toStdString();
}
