// A local audio folder's pass hands its files to a chain of imports, one after another, each answered
// after its call returned: the pass holds the source busy until the chain ends, and a source closed while
// an import waits for its answer leaves the file to a later pass.
#include "capturetest/DirectCapture.h"

#include "capture/scanning/ProcessedKeys.h"
#include "capture/source/MediaImport.h"

#include <QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace orvana;
using namespace directcapture;

namespace {

// An import that keeps its answers until the test gives them, each filling the next cart from 9001.
class HeldImport : public orvana::capture::IMediaImport
{
public:
    void ProcessAudio(const QString& FileName, const QString&, bool, qint32, capture::AudioCapture capture,
                      capture::AudioImported reply) override
    {
        calls << QFileInfo(FileName).fileName();
        // The key the import makes of a file of a local folder: with the identity of what it read.
        struct stat status
        {
        };
        EXPECT_EQ(::lstat(QFile::encodeName(FileName).constData(), &status), 0);
        capture.key = sourcescan::KeyWithIdentity(
            sourcescan::LocalFileKey(FileName, QFileInfo(FileName).lastModified()),
            sourcescan::FileIdentity(sourcescan::ContentDigest(test::readFile(FileName)), status));
        held.append([reply, capture, cart = 9000 + qint32(calls.size())] { reply(cart, capture); });
    }
    void ProcessAttachment(const QString&, const QString&, bool, qint32,
                           capture::AttachmentDone reply) override
    {
        QMetaObject::invokeMethod(
            qApp, [reply] { reply(0); }, Qt::QueuedConnection);
    }
    // Gives the oldest answer kept, on a turn of its own.
    void answer()
    {
        ASSERT_FALSE(held.isEmpty());
        QMetaObject::invokeMethod(qApp, held.takeFirst(), Qt::QueuedConnection);
    }
    QStringList calls;
    QList<std::function<void()>> held;
};

} // namespace

TEST(AudioFolderChain, ThePassHoldsTheSourceUntilItsImportsEndAndACloseLeavesTheRestForLater)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString folder = test::homeFolder() + QStringLiteral("/audio-in");
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        ASSERT_TRUE(writeAt(folder + QLatin1Char('/') + QLatin1String(name), QByteArray(64, 'x')));
    const auto audioFolder = [&](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstNone;
        config.AudioConfiguration().SourceType = astAudioFolder;
        config.AudioConfiguration().AudioPath = folder;
        config.AudioConfiguration().AudioCheckInterval = 0;
    };
    auto source = s.load(audioFolder);
    const auto import = std::make_shared<HeldImport>();
    source->setMediaImport(import);
    const auto taken = [&](const QString& name) {
        return source->AlreadyProcessedAudio(
            sourcescan::GetProcessedFileKey(folder + QLatin1Char('/') + name));
    };

    // The pass hands the first file to the import and returns; until the chain ends no pass starts, of
    // either kind, and the pass's stamp waits for the end.
    EXPECT_EQ(source->AudioScanTick(), CaptureSource::Tick::Ran);
    EXPECT_EQ(import->calls.size(), 1);
    EXPECT_TRUE(source->Busy());
    EXPECT_EQ(source->LastAudioScan.Day, 0);
    EXPECT_EQ(source->AudioScanTick(), CaptureSource::Tick::Busy);
    EXPECT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Busy);
    EXPECT_EQ(import->calls.size(), 1);

    // Each answer records its file and hands the next one to the import.
    import->answer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return import->calls.size() == 2; }, 10000));
    EXPECT_TRUE(taken(import->calls.at(0)));
    EXPECT_TRUE(source->Busy());

    // The source closes while the second import waits: its answer changes nothing, no third file is
    // handed over, and the pass ends without its stamp.
    source->Close();
    import->answer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !source->Busy(); }, 10000));
    EXPECT_FALSE(taken(import->calls.at(1)));
    EXPECT_EQ(import->calls.size(), 2);
    EXPECT_EQ(source->LastAudioScan.Day, 0);

    // The next source takes the files left, and only those.
    source = s.reload();
    source->setMediaImport(import);
    EXPECT_EQ(source->AudioScanTick(), CaptureSource::Tick::Ran);
    for (int answered = 0; answered < 2; ++answered) {
        ASSERT_EQ(import->calls.size(), 3 + answered);
        import->answer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !import->held.isEmpty() || !source->Busy(); }, 10000));
    }
    EXPECT_FALSE(source->Busy());
    EXPECT_GT(source->LastAudioScan.Day, 0);
    QStringList again = import->calls.mid(2);
    again.sort();
    QStringList left{QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav")};
    left.removeOne(import->calls.at(0));
    EXPECT_EQ(again, left);
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        EXPECT_TRUE(taken(QLatin1String(name))) << name;
}
