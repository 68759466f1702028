// An index-page source in the source window, its pages fetched by the real download helper from Python's
// web server on 127.0.0.1: an index that cannot be had turns the light red with the reason, read in the
// window itself, and the light turns green again once the index is fetched.
#include "PeerProcess.h"
#include "StaticWebServer.h"
#include "capturetest/FtpPeers.h"
#include "uitest/SourceWindowSupport.h"

#include "model/cSourceConfiguration.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace sourcewindow;

namespace {

// A source reading the links of the index page `index` at every tick.
void readIndex(cSourceConfiguration& config, const QString& index)
{
    auto& text = config.TextConfiguration();
    text.SourceType = tstIndexFile;
    text.StoryIndexFilename = index;
    text.StoryCheckInterval = 0;
    text.StoryIndexStoryFilename.RawPrefix(QStringLiteral("href=\""));
    text.StoryIndexStoryFilename.RawSuffix(QStringLiteral("\""));
}

bool lightShows(const frmSource& w, qint32 light, const QString& start)
{
    return QTest::qWaitFor(
        [&] { return w.DisplayState() == light && w.DisplayStatusText().startsWith(start); }, 60000);
}

} // namespace

TEST(WebWindow, AnIndexThatCannotBeFetchedTurnsTheLightRedUntilItIs)
{
    qunsetenv("CURL_CA_BUNDLE");
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/www");
    QDir().mkpath(root + QStringLiteral("/news"));
    QString certificate;
    QString key;
    ASSERT_TRUE(makeSelfSignedCertificate(test::homeFolder(), certificate, key));
    StaticWebServer secure(root, certificate, key);
    StaticWebServer plain(root);
    ASSERT_TRUE(secure.isRunning() && plain.isRunning());
    capturetest::Fetchwell helper;
    ASSERT_TRUE(helper.ready());

    // A certificate nobody vouches for: red with the library's reason, in the status bar, whole.
    const QString secureIndex = secure.url(QStringLiteral("news/index.html"));
    auto w = s.load([&](cSourceConfiguration& config) { readIndex(config, secureIndex); });
    w->Begin();
    // As wide as the source window is in the main window of a station.
    w->resize(QSize(760, w->minimumSizeHint().height()));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->tmrCheckStoryIndex_Timer();
    const QString refused =
        QStringLiteral("Couldn't fetch ") + secureIndex +
        QStringLiteral(": the server's certificate was refused: SSL certificate problem: ");
    ASSERT_TRUE(lightShows(*w, frmSource::ledRed, refused)) << w->DisplayStatusText().toStdString();
    EXPECT_EQ(w->StatusIconKey(), QStringLiteral("redled"));
    EXPECT_EQ(w->StatusText(), w->DisplayStatusText());
    // The status wraps within the bar: every line of it is there to be read.
    QLabel* status = w->StatusBarStatus;
    EXPECT_TRUE(status->wordWrap());
    EXPECT_LE(status->heightForWidth(status->width()), status->height())
        << status->width() << "x" << status->height();

    // An index the server does not have: red; once it is there, the next fetch turns the light green.
    const QString plainIndex = plain.url(QStringLiteral("news/index.html"));
    w = s.load([&](cSourceConfiguration& config) { readIndex(config, plainIndex); });
    w->Begin();
    EXPECT_EQ(w->DisplayStatusText(), QStringLiteral("Running OK"));
    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(lightShows(*w, frmSource::ledRed, QStringLiteral("Couldn't fetch ") + plainIndex))
        << w->DisplayStatusText().toStdString();
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/index.html"), QByteArray("<html><body></body></html>")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            w->tmrCheckStoryIndex_Timer();
            return w->DisplayState() == frmSource::ledGreen;
        },
        60000))
        << w->DisplayStatusText().toStdString();
    EXPECT_EQ(w->DisplayStatusText(), QStringLiteral("Running OK"));
    EXPECT_FALSE(w->StatusText().startsWith(QStringLiteral("Couldn't fetch ")));
}
