// A NewsML package of many megabytes in a story folder, filed by the source window: the window's events
// go on meanwhile, the memory the filing takes stays within a few times the file's size, and the window
// shows the beginning of the raw text, not the whole of it.
#include "Heartbeat.h"
#include "NewsMLMessage.h"
#include "uitest/SourceWindowSupport.h"

#include "capture/source/CaptureDisplay.h"

#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace sourcewindow;

namespace {

// This process's resident memory now (VmRSS) or at its peak since the last reset (VmHWM), in bytes.
qint64 resident(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

} // namespace

TEST(BigNewsML, APackageOfManyMegabytesHoldsNeitherTheWindowNorTheMemory)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString folder = s.home + QStringLiteral("/in");
    auto window = s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = folder;
        config.TextConfiguration().TextFormat = tftNewsML;
    });
    const QByteArray xml = newsMLMessage(16 * 1024 * 1024, "Big package");
    ASSERT_TRUE(writeAt(folder + QStringLiteral("/package.xml"), xml));

    // The peak from here on (the kernel resets it on "5" in clear_refs).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1);
    clear.close();
    const qint64 before = resident("VmRSS:");
    test::Heartbeat heartbeat;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window->tmrCheckStoryIndex_Timer();
            return s.stories().size() == 1;
        },
        120000))
        << s.dump().toStdString();
    QTest::qWait(100); // what the pass left to show
    EXPECT_LT(heartbeat.longestMs(), 1000);
    const qint64 taken = resident("VmHWM:") - before;
    EXPECT_LT(taken, 8 * xml.size()) << taken / (1024 * 1024) << " MB for a file of "
                                     << xml.size() / (1024 * 1024) << " MB";
    EXPECT_EQ(s.stories().first().first, QStringLiteral("Big package"));

    const QString shown = window->txtRawStory->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("<?xml"))) << shown.left(100).toStdString();
    EXPECT_LE(shown.size(), capture::kShownTextChars + 100);
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" more characters of this text are not shown]")))
        << shown.right(100).toStdString();
}
