// Two sources side by side, one of them on an FTP server that hangs after its greeting: the other one
// goes on filing while the hung one waits, and neither loses a story.
#include "capturetest/CaptureTestSupport.h"
#include "capturetest/FtpPeers.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;
using namespace capturetest;

namespace {

// Loads source `number` on its own configuration file (a story-folder source that `setup` changes).
std::unique_ptr<LoadedSource> loadSource(Station& s, qint16 number,
                                         const std::function<void(cSourceConfiguration&)>& setup)
{
    cSourceConfiguration config;
    config.Name = QStringLiteral("Wire %1").arg(number);
    config.TextConfiguration().SourceType = tstStoryFolder;
    config.TextConfiguration().StoryCheckInterval = 0;
    config.AutoAssignAudioToStories = false;
    config.TextConfiguration().MinimumStorySize = 70;
    config.TextConfiguration().Body.Start = 1;
    setup(config);
    const QString file = s.home + QStringLiteral("/Wire%1.ini").arg(number);
    config.SaveToIni(file);
    const QString ini = s.context.clsSettings->SourceIniFile(number);
    QDir().mkpath(QFileInfo(ini).absolutePath());
    WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), file, ini);
    auto w = std::make_unique<LoadedSource>(s.context);
    w->Capture()->SourceNumber = number;
    w->Form_Load();
    return w;
}

} // namespace

TEST(StalledServer, AHungFtpServerHoldsUpNoOtherSource)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QDateTime anHourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QString folder = test::homeFolder() + QStringLiteral("/wire1");
    QDir().mkpath(folder);
    auto w1 = loadSource(
        s, 1, [&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = folder; });

    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    ASSERT_TRUE(
        writeAt(root + QStringLiteral("/news/two.txt"), storyText(QStringLiteral("FTPTWO")), anHourAgo));
    const QString stall = test::homeFolder() + QStringLiteral("/stall");
    ASSERT_TRUE(writeAt(stall, "hung"));
    FtpServer ftp(root, kFtpPassword, {QStringLiteral("--stall-flag"), stall});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto w2 = loadSource(s, 2, [&](cSourceConfiguration& config) {
        auto& text = config.TextConfiguration();
        text.StoryPath = QStringLiteral("FTP://") + ftp.host + QStringLiteral("/news");
        text.FTPUsername = kFtpUser;
        text.FTPPassword = kFtpPassword;
        text.FTPPassiveMode = true;
    });
    CaptureTestAccess::setFtpTimeout(*w2, 8);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());

    // Source 2's pass starts and waits on the hung server. Meanwhile source 1's timer ticks as the
    // polling does, a story arrives for it now and then, and a watcher notes when each one is a row.
    constexpr int kLocal = 3;
    const auto marker = [](int i) { return QStringLiteral("LOCAL%1").arg(i); };
    QList<qint64> droppedMs(kLocal, -1);
    QList<qint64> filedMs(kLocal, -1);
    QList<bool> filedDuringStall(kLocal, false);
    bool stalledPass = false;
    qint64 stalledPassMs = -1;
    QElapsedTimer sinceStart;
    sinceStart.start();
    QTimer::singleShot(0, [&] {
        stalledPass = true;
        const qint64 start = sinceStart.elapsed();
        w2->tmrCheckStoryIndex_Timer();
        stalledPassMs = sinceStart.elapsed() - start;
        stalledPass = false;
    });
    QTimer tick1;
    QObject::connect(&tick1, &QTimer::timeout, [&] { w1->tmrCheckStoryIndex_Timer(); });
    tick1.start(250);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (int i = 0; i < kLocal; ++i) {
            if (droppedMs[i] >= 0 && filedMs[i] < 0 && s.storyCount(marker(i)) == 1) {
                filedMs[i] = sinceStart.elapsed();
                filedDuringStall[i] = stalledPass;
            }
        }
    });
    watch.start(50);
    for (int i = 0; i < kLocal; ++i) {
        QTimer::singleShot(300 + 700 * i, [&, i] {
            writeAt(folder + QStringLiteral("/%1.txt").arg(marker(i)), storyText(marker(i)), anHourAgo);
            droppedMs[i] = sinceStart.elapsed();
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalledPassMs >= 0 && !filedMs.contains(-1); }, 120000));
    tick1.stop();
    watch.stop();
    // Each story of source 1 became a row within a few seconds (a new file waits one second to settle),
    // all while source 2 still waited on its server.
    for (int i = 0; i < kLocal; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(filedMs[i] - droppedMs[i], 4000);
        EXPECT_TRUE(filedDuringStall[i]);
    }
    // The hung server held source 2 for its time-out, and that pass took nothing.
    EXPECT_GE(stalledPassMs, 7000);
    EXPECT_EQ(s.storyCount(QStringLiteral("FTPTWO")), 0);
    EXPECT_EQ(CaptureTestAccess::busyMark(*w2, true), QStringLiteral("0"));

    // The server answers again: source 2's next pass takes its story, which was not lost.
    // Two listings the settling time apart find its file unchanged.
    QFile::remove(stall);
    UploadClock uploads;
    w2->tmrCheckStoryIndex_Timer();
    uploads.settle();
    w2->tmrCheckStoryIndex_Timer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("FTPTWO")) == 1; }, 60000));
    for (int i = 0; i < kLocal; ++i)
        EXPECT_EQ(s.storyCount(marker(i)), 1);
    EXPECT_EQ(s.storyCount(), kLocal + 1) << s.dump().toStdString();
}
