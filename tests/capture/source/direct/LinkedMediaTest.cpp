// The requests for the files a story links to, kept until each is settled: the helper started when it is
// not running, a failed download or import tried again after a growing pause and given up after its tries,
// a kept download imported again without fetching it again, a lost reply asked again, the list read back
// after a restart, and every request answered once (a window titled as the download helper stands in for
// it).
#include "HelperRecorder.h"
#include "capturetest/DirectCapture.h"

#include "base/common/Parameters.h"
#include "base/core/GeneralServices.h"
#include "base/core/SystemInformation.h"
#include "capture/source/LinkedMedia.h"
#include "capture/source/MediaImport.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace directcapture;
using orvana::capture::LinkedMediaRequests;
using orvana::capture::OutstandingRequests;

namespace {

// An import that fills a cart (or attaches) only while `works`, and counts what it was given. It
// answers after the call returned, as the audio library's does.
class SwitchedImport : public orvana::capture::IMediaImport
{
public:
    void ProcessAudio(const QString&, const QString& original, bool, qint32 story,
                      capture::AudioCapture capture, capture::AudioImported reply) override
    {
        calls << QStringLiteral("%1 %2").arg(original).arg(story);
        capture.unreachable = !works;
        const qint32 cart = works ? 9001 : 0;
        QMetaObject::invokeMethod(
            qApp, [reply, cart, capture] { reply(cart, capture); }, Qt::QueuedConnection);
    }
    void ProcessAttachment(const QString& file, const QString&, bool, qint32,
                           capture::AttachmentDone reply) override
    {
        calls << file;
        if (works)
            QFile::remove(file);
        QMetaObject::invokeMethod(
            qApp, [reply, result = works ? 1 : 0] { reply(result); }, Qt::QueuedConnection);
    }
    bool works = false;
    QStringList calls;
};

// The helper's reply to the linked-audio request `request`: the file it names holding `bytes`, or, with
// none, a failed download.
QString replyTo(const QString& request, const QByteArray& bytes = {})
{
    const auto value = [&request](const char* key) {
        return cvGeneral::GetParameterValue(request, QLatin1String(key), QStringLiteral("="), true,
                                            QStringLiteral(" "));
    };
    QString reply;
    const QString destination = value("DestinationFileName");
    if (!bytes.isEmpty()) {
        EXPECT_TRUE(writeAt(destination, bytes));
    }
    for (const auto& [name, v] : {std::pair{"Reference", value("Reference")},
                                  {"Type", value("Type")},
                                  {"StoryReference", value("StoryReference")},
                                  {"SourceFileName", value("SourceFileName")},
                                  {"DestinationFileName", bytes.isEmpty() ? QString() : destination},
                                  {"Error", bytes.isEmpty() ? QStringLiteral("HTTP 503") : QString()}})
        GeneralServices::instance().AppendParameter(reply, QLatin1String(name), v);
    return reply.trimmed();
}

} // namespace

TEST(LinkedMedia, AKeptRequestIsTriedUntilSettledAndGivenUpAfterItsTries)
{
    logToHome(cvGeneral::dbmNormal);
    test::FakeClock time;
    setClock(&time);
    Station s;
    ASSERT_TRUE(s.open);
    const auto linked = [](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstNone;
        config.AudioConfiguration().SourceType = astStoryLinkedAudio;
        config.AudioConfiguration().AudioPath = QStringLiteral("http://web.example/media");
    };
    auto source = s.load(linked);
    const auto import = std::make_shared<SwitchedImport>();
    source->setMediaImport(import);
    const auto downloads = [&] { return QDir(s.tempFolder()).entryList(QDir::Files); };
    const auto keptFile = [&] { return QString::fromUtf8(test::readFile(source->LinkedMediaFileName())); };

    // No helper runs: it is started for the request, which it then takes.
    std::unique_ptr<HelperRecorder> helper;
    s.host.launchFetchwell = [&] {
        helper = std::make_unique<HelperRecorder>();
        return true;
    };
    capture::RequestLinkedMedia(*source, 12, {QStringLiteral("a.mp3")}, {}, false);
    EXPECT_EQ(s.host.fetchwellLaunches, 1);
    ASSERT_TRUE(helper);
    ASSERT_EQ(helper->requests.size(), 1);
    EXPECT_EQ(source->LinkedMedia().Kept(), 1);
    EXPECT_TRUE(keptFile().contains(QStringLiteral("http://web.example/media/a.mp3")));

    // A failed download waits its pause (15 s) before it is asked for again; its reply is no longer
    // outstanding meanwhile.
    source->HandleReply(replyTo(helper->requests.last()));
    EXPECT_TRUE(
        logText().contains(QStringLiteral("Not yet settled: the linked audio http://web.example/media/a.mp3 "
                                          "of story 12, as the download failed (HTTP 503); it is asked for "
                                          "again in 15 seconds (try 2 of 10)")))
        << logText().toStdString();
    EXPECT_EQ(source->LinkedMediaTick(), CaptureSource::Tick::NotDue);
    time.advance(15000);
    EXPECT_EQ(source->LinkedMediaTick(), CaptureSource::Tick::Ran);
    ASSERT_EQ(helper->requests.size(), 2);
    EXPECT_EQ(source->LinkedMediaTick(), CaptureSource::Tick::NotDue) << "outstanding";

    // A download whose import fails is kept and taken again after the pause, without fetching it again;
    // a restart meanwhile reads the request back.
    source->HandleReply(replyTo(helper->requests.last(), "audio"));
    EXPECT_EQ(import->calls.size(), 1);
    // The import answers after the call returned: its outcome is waited for.
    const auto importsFailed = [] {
        return logText().count(QStringLiteral("of story 12, as the cart store could not be reached"));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return importsFailed() == 1; }, 10000)) << logText().toStdString();
    EXPECT_EQ(downloads().size(), 1);
    source = s.reload();
    source->setMediaImport(import);
    EXPECT_EQ(source->LinkedMedia().Kept(), 1);
    time.advance(30000);
    EXPECT_EQ(source->LinkedMediaTick(), CaptureSource::Tick::Ran);
    EXPECT_EQ(import->calls.size(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return importsFailed() == 2; }, 10000)) << logText().toStdString();
    EXPECT_EQ(helper->requests.size(), 2);
    EXPECT_TRUE(
        logText().contains(QStringLiteral("Taking the kept download of the linked audio "
                                          "http://web.example/media/a.mp3 of story 12 again (try 3 of 10)")));

    // Without its download (a start of the program clears the download folder) it is asked for again. A
    // reply that never comes counts as a try once its bound has passed, and the request is asked again;
    // the tries end with a log line, and the request and its file go.
    for (const QString& name : downloads())
        QFile::remove(s.tempFolder() + QLatin1Char('/') + name);
    for (int i = 0; i < 40 && source->LinkedMedia().Kept() > 0; ++i) {
        time.advance(LinkedMediaRequests::kLongestPauseMs + OutstandingRequests::kReplyBoundMs);
        source->LinkedMediaTick();
    }
    EXPECT_GT(helper->requests.size(), 2);
    EXPECT_EQ(source->LinkedMedia().Kept(), 0);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("Giving up the linked audio http://web.example/media/a.mp3 of story "
                       "12: its reply did not come within 20 minutes, 10 tries")))
        << logText().toStdString();
    EXPECT_FALSE(QFile::exists(source->LinkedMediaFileName()));
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(QLatin1Char(' ')).toStdString();

    // A late reply of a request given up is not taken.
    source->HandleReply(replyTo(helper->requests.last(), "late"));
    EXPECT_EQ(import->calls.size(), 2);
    EXPECT_TRUE(downloads().isEmpty());
    setClock(nullptr);
}

// Each request is answered once: a second reply of the same request (asked again after its first reply was
// taken for lost, and then both came) is deleted unread. An image whose attachment fails is kept too.
TEST(LinkedMedia, EachRequestIsAnsweredOnce)
{
    logToHome(cvGeneral::dbmNormal);
    test::FakeClock time;
    setClock(&time);
    Station s;
    ASSERT_TRUE(s.open);
    auto source = s.load([](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstNone;
        config.AudioConfiguration().SourceType = astStoryLinkedAudio;
        config.AudioConfiguration().AudioPath = QStringLiteral("http://web.example/media");
    });
    const auto import = std::make_shared<SwitchedImport>();
    source->setMediaImport(import);
    HelperRecorder helper;
    capture::RequestLinkedMedia(*source, 7, {QStringLiteral("b.mp3")}, {QStringLiteral("p.jpg")}, false);
    ASSERT_EQ(helper.requests.size(), 2);
    const QString image = helper.requests.at(0);
    const QString audio = helper.requests.at(1);

    // The image's attachment fails: kept, and attached at the next try.
    source->HandleReply(replyTo(image, "picture"));
    s.settle();
    EXPECT_EQ(source->LinkedMedia().Kept(), 2);
    import->works = true;
    time.advance(OutstandingRequests::kReplyBoundMs);
    source->LinkedMediaTick(); // the image is attached; the audio's reply is taken for lost
    s.settle();
    EXPECT_EQ(source->LinkedMedia().Kept(), 1);
    time.advance(LinkedMediaRequests::kFirstPauseMs);
    source->LinkedMediaTick(); // and asked for again
    ASSERT_EQ(helper.requests.size(), 3);
    EXPECT_EQ(source->LinkedMedia().Kept(), 1);

    // The second comes while the first one's import is being settled.
    source->HandleReply(replyTo(audio, "first"));
    source->HandleReply(replyTo(helper.requests.last(), "second"));
    s.settle();
    EXPECT_EQ(import->calls.filter(QStringLiteral("b.mp3")).size(), 1);
    EXPECT_EQ(source->LinkedMedia().Kept(), 0);
    EXPECT_TRUE(
        logText().contains(QStringLiteral("Not taking the linked audio http://web.example/media/b.mp3 of "
                                          "story 7 again: its request was answered")));
    EXPECT_TRUE(QDir(s.tempFolder()).entryList(QDir::Files).isEmpty());
    setClock(nullptr);
}
