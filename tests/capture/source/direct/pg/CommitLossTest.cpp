// A story whose commit reached the server while the server's reply was lost (the server went away right
// after COMMIT, through tests/peers/pg_commit_proxy.py): the filing cannot tell whether it was stored, and
// its next try, once the server answers again, finds the story among the captured keys instead of filing
// it again.
#include "OwnPgServer.h"
#include "PeerProcess.h"
#include "capturetest/DirectCapture.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/SqlConnection.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace directcapture;

TEST(CommitLoss, AStoryWhoseCommitReplyWasLostIsFiledOnce)
{
    logToHome(cvGeneral::dbmNormal);
    test::OwnPgServer server;
    ASSERT_FALSE(server.setting().isEmpty());
    // The station reaches its server only through the proxy.
    static const QRegularExpression port(QStringLiteral(":(\\d+)/$"));
    const QRegularExpressionMatch found = port.match(server.setting());
    ASSERT_TRUE(found.hasMatch()) << server.setting().toStdString();
    PeerProcess proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_commit_proxy.py"), {found.captured(1)}))
        << proxy.errors().toStdString();
    QString setting = server.setting();
    setting.replace(found.capturedStart(1), found.capturedLength(1), QString::number(proxy.port));

    Station s;
    const QString location = test::newsDataLocation();
    ASSERT_TRUE(test::createNewsDatabase(location, setting, QStringLiteral("news"), QStringLiteral("News")));
    s.context.NewsDB = std::make_shared<NewsDatabase>();
    ASSERT_EQ(test::openDatabase(*s.context.NewsDB, location, setting, QStringLiteral("news")),
              NewsDatabase::ndbOK);
    test::connectionOf(*s.context.NewsDB)->setReopenInterval(100);

    const QString root = test::homeFolder() + QStringLiteral("/in");
    const QString file = root + QStringLiteral("/a.txt");
    ASSERT_TRUE(writeAt(file, storyText(QStringLiteral("ONCE"))));
    auto source = s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = root;
        config.TextConfiguration().DeleteAfterImport = true;
    });

    proxy.write("arm\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("armed"));
    passAndSettle(*source);
    EXPECT_EQ(proxy.readLine(), QStringLiteral("dropped"));
    // The filing reopens its connection and tries the story again: it finds it saved with the file's key,
    // files nothing twice, and the file goes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            passAndSettle(*source);
            return !QFile::exists(file);
        },
        30000));
    EXPECT_EQ(s.storyCount(QStringLiteral("ONCE")), 1);
    EXPECT_TRUE(logText().contains(QStringLiteral("was saved although its save was reported as failed; it is "
                                                  "not filed again")))
        << logText().toStdString();
}
