// NewsML sources through the source's capture work directly: NewsML 1.2 and NewsML-G2 documents of a
// story folder become stories, the sender is told only after a save, and the images and audio they link
// to are asked of the download helper (a stand-in window that keeps the requests).
#include "HelperRecorder.h"
#include "capturetest/DirectCapture.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "capture/scanning/ProcessedKeys.h"
#include "capture/source/LinkedMedia.h"
#include "capture/source/NewsMLIntake.h"
#include "model/cSourceAudio.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsStory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace orvana;
using namespace directcapture;

namespace {

const QString kMedia = QStringLiteral("http://media.wire.example/news/");

QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(ORVANA_TEST_DATA "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A story folder of NewsML documents whose audio comes from the links in its stories.
std::shared_ptr<CaptureSource> newsMLSource(Station& s, const QString& folder)
{
    return s.load([&](cSourceConfiguration& config) {
        auto& text = config.TextConfiguration();
        text.StoryPath = folder;
        text.TextFormat = tftNewsML;
        text.StoryLinkedAudioExtensions = QStringLiteral("mp3");
        auto& audio = config.AudioConfiguration();
        audio.SourceType = astStoryLinkedAudio;
        audio.AudioPath = kMedia;
    });
}

NewsStoryPtr storyTitled(Station& s, const QString& title)
{
    auto r = test::connectionOf(*s.context.NewsDB)
                 ->exec(QStringLiteral("SELECT \"Reference\" FROM \"Stories\" WHERE \"Title\" = ?"), {title});
    return r.next() ? test::getStory(*s.context.NewsDB, r.value(0).toInt()) : nullptr;
}

} // namespace

TEST(NewsMLIntake, TheFirstItemOfEachDocumentBecomesAStory)
{
    // Central Europe, summer time: 07:15 UTC is 09:15.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    logToHome();
    Station s;
    ASSERT_TRUE(s.open);
    const QString folder = test::homeFolder() + QStringLiteral("/in");
    ASSERT_TRUE(writeAt(folder + QStringLiteral("/a-harbour.xml"), fixture("newsml12.xml")));
    ASSERT_TRUE(writeAt(folder + QStringLiteral("/b-storm.xml"), fixture("g2-agency.xml")));
    auto source = newsMLSource(s, folder);

    HelperRecorder helper;
    QStringList confirmedWhenStored;
    helper.onRequest = [&](const QString& request) {
        if (request.contains(QStringLiteral("NEWSMLCONFIRM")))
            confirmedWhenStored << (storyTitled(s, QStringLiteral("Storm closes coast road"))
                                        ? QStringLiteral("saved")
                                        : QStringLiteral("not saved"));
    };
    EXPECT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Ran);
    ASSERT_EQ(s.storyCount(), 2) << logText().toStdString();

    // NewsML 1.2: the whole document is one item.
    const NewsStoryPtr harbour = storyTitled(s, QStringLiteral("Council approves harbour plan"));
    ASSERT_TRUE(harbour);
    EXPECT_EQ(harbour->Author_get(), QStringLiteral("Wire Agency"));
    EXPECT_EQ(harbour->OutCue_get(), QStringLiteral("reports Wire"));
    EXPECT_TRUE(harbour->Body_get().contains(QStringLiteral("approved the harbour plan")));
    EXPECT_EQ(harbour->Created_get(), QDateTime(QDate(2024, 5, 6), QTime(9, 15))); // "+0000" is UTC
    EXPECT_EQ(harbour->Flags_get() & 512, 512); // no custom block: the capture flag stays
    EXPECT_EQ(harbour->ExternalReference_get(), folder + QStringLiteral("/a-harbour.xml"));
    EXPECT_FALSE(harbour->StartDate_get().isValid());

    // NewsML-G2 with what agency feeds do: a provider without literal, a "+00:00" time, an XHTML body.
    const NewsStoryPtr storm = storyTitled(s, QStringLiteral("Storm closes coast road"));
    ASSERT_TRUE(storm);
    EXPECT_EQ(storm->Author_get(), QStringLiteral("WIREAGENCY"));
    EXPECT_EQ(storm->Created_get(), QDateTime(QDate(2024, 5, 6), QTime(9, 15)));
    EXPECT_TRUE(storm->Body_get().contains(QStringLiteral("closed the coast road this morning.")));
    EXPECT_TRUE(storm->Body_get().contains(QStringLiteral("Police advise drivers")));
    EXPECT_FALSE(storm->Body_get().contains(QStringLiteral("<p>")));
    // The custom field block.
    EXPECT_EQ(storm->Guid_get(), QStringLiteral("{77}"));
    EXPECT_EQ(storm->SourceReference_get(), 42);
    EXPECT_EQ(storm->StoryType_get(), 3);
    EXPECT_EQ(storm->Flags_get(), 7); // replaces the capture flag
    EXPECT_TRUE(storm->HasHighlightWords_get());
    EXPECT_EQ(storm->Hyperlink_get(), QStringLiteral("http://wire.example/77"));
    EXPECT_EQ(storm->WebTitle_get(), QStringLiteral("Storm: coast road shut"));
    EXPECT_EQ(storm->Cut_get(), QStringLiteral("C77"));
    EXPECT_EQ(storm->Notes_get(), QStringLiteral("From the morning desk"));
    EXPECT_EQ(storm->StartDate_get(), QDateTime(QDate(2024, 5, 6), QTime(12, 0)));
    // Custom dates the item leaves empty or out are not set (not 30 December 1899).
    EXPECT_FALSE(storm->EndDate_get().isValid());
    EXPECT_FALSE(storm->KillDate_get().isValid());

    // Requests: each story's images, then its audio (of the allowed kinds), by the references as the
    // document wrote them; the G2 item is confirmed, once it is stored.
    const QStringList expected = {
        QStringLiteral("WEBATTACH ") + kMedia + QStringLiteral("Pics/Harbour.JPG"),
        QStringLiteral("WEBAUDIO ") + kMedia + QStringLiteral("Audio/Harbour-Clip.MP3"),
        QStringLiteral("NEWSMLCONFIRM http://wire.example/Confirm/77"),
        QStringLiteral("WEBATTACH ") + kMedia + QStringLiteral("Pics/Storm.JPG"),
        QStringLiteral("WEBAUDIO ") + kMedia + QStringLiteral("Audio/Storm-Report.mp3"),
    };
    QStringList made;
    const QStringList references = helper.values("Reference");
    const QStringList sources = helper.values("SourceFileName");
    for (int i = 0; i < references.size(); ++i)
        made << references.at(i) + QLatin1Char(' ') + sources.at(i);
    EXPECT_EQ(made, expected);
    EXPECT_EQ(confirmedWhenStored, QStringList{QStringLiteral("saved")});
    const QStringList stories = helper.values("StoryReference");
    EXPECT_EQ(stories.at(0), QString::number(harbour->ID_get()));
    EXPECT_EQ(stories.at(4), QString::number(storm->ID_get()));
    const QString log = logText();
    EXPECT_TRUE(log.contains(
        QStringLiteral("The attribute \"literal\" of the element \"provider\" is missing: read as empty")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("The attribute \"qcode\" of the element \"subject\" is missing: read as empty")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

// A NewsML-G2 package as the document's root gives no story, and the reason says why.
TEST(NewsMLIntake, APackageRootIsNotReadAndSaysSo)
{
    NewsStory story;
    orvana::pipeline::StoryRecord record;
    cSourceText text;
    capture::NewsMLRoute route;
    EXPECT_FALSE(capture::RunNewsMLRoute(
        story, record, text,
        QStringLiteral("<packageItem standard='NewsML-G2'><groupSet root='main'/></packageItem>"), QString(),
        route));
    EXPECT_EQ(route.stopReason,
              QStringLiteral("it is a NewsML-G2 package (packageItem), and package roots are not read"));
    EXPECT_FALSE(capture::RunNewsMLRoute(story, record, text, QStringLiteral("<rss/>"), QString(), route));
    EXPECT_EQ(route.stopReason, QStringLiteral("it is no NewsML document that can be read"));
}

TEST(NewsMLIntake, OnlyAStoredItemIsConfirmed)
{
    logToHome();
    Station s;
    ASSERT_TRUE(s.open);
    const QString folder = test::homeFolder() + QStringLiteral("/in");
    QByteArray agency = fixture("g2-agency.xml");
    ASSERT_TRUE(writeAt(folder + QStringLiteral("/broken.xml"),
                        QByteArray("<newsMessage><itemSet><newsItem standard=\"NewsML-G2\">") +
                            QByteArray(100, ' ') + "</itemSet>"));
    ASSERT_TRUE(writeAt(folder + QStringLiteral("/local-confirm.xml"),
                        QByteArray(agency).replace("http://wire.example/Confirm/77", "file:///etc/passwd")));
    ASSERT_TRUE(writeAt(folder + QStringLiteral("/metadata-confirm.xml"),
                        QByteArray(agency)
                            .replace("http://wire.example/Confirm/77", "http://169.254.169.254/latest/")
                            .replace("Storm closes coast road", "Storm closes the pass")));
    auto source = newsMLSource(s, folder);
    HelperRecorder helper;
    source->StoryCheckTick();

    // A document that cannot be read is never a story: it is not taken again. An address that is not
    // http:// or https://, or whose host is link-local, is not confirmed.
    EXPECT_EQ(s.storyCount(), 2);
    EXPECT_TRUE(source->AlreadyProcessedStory(
        sourcescan::GetProcessedFileKey(folder + QStringLiteral("/broken.xml"))));
    EXPECT_FALSE(helper.values("Reference").contains(QStringLiteral("NEWSMLCONFIRM")));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Exit: couldn't load NewsML File")));
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Not confirming the NewsML item as its confirmation address "
                                            "'file:///etc/passwd' is not an http:// or https:// address")));
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Not confirming the NewsML item as its confirmation address "
                                            "'http://169.254.169.254/latest/' is not fetched: its host is a "
                                            "link-local address")));

    // A store that fails sends no confirmation, and the document is taken again later.
    ASSERT_TRUE(writeAt(folder + QStringLiteral("/again.xml"), agency));
    s.context.NewsDB->CloseDatabase();
    helper.requests.clear();
    source->StoryCheckTick();
    EXPECT_TRUE(helper.requests.isEmpty()) << helper.requests.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(source->AlreadyProcessedStory(
        sourcescan::GetProcessedFileKey(folder + QStringLiteral("/again.xml"))));
}

// The request for one linked file, by the audio path and the link.
TEST(LinkedMedia, RequestsFollowTheAudioPath)
{
    const struct
    {
        bool image;
        const char* path;
        const char* link;
        const char* reference; // "" when nothing is requested
        const char* source;
        const char* logPrefix;
    } cases[] = {
        // The scheme of the audio path decides the transport.
        {false, "ftp://files.example/audio", "a.mp3", "FTPAUDIO", "ftp://files.example/audio/a.mp3",
         "Requesting audio file via FTP from Fetchwell "},
        {true, "FTP://files.example/pics", "a.jpg", "FTPATTACH", "FTP://files.example/pics/a.jpg",
         "Requesting image file via FTP from Fetchwell "},
        {false, "http://web.example/audio", "A.MP3", "WEBAUDIO", "http://web.example/audio/A.MP3",
         "Requesting audio file via HTTP from Fetchwell "},
        {true, "HTTPS://web.example/pics", "Pic.jpg", "WEBATTACH", "HTTPS://web.example/pics/Pic.jpg",
         "Requesting image file via HTTP from Fetchwell "},
        {false, "/srv/audio", "a.mp3", "", "", ""},
        {false, "file:///srv/audio", "a.mp3", "", "", ""},
        // One slash between path and name, unless either brings its own.
        {false, "http://web.example/audio/", "/a.mp3", "WEBAUDIO", "http://web.example/audio//a.mp3", ""},
        {false, "http://web.example/audio/", "a.mp3", "WEBAUDIO", "http://web.example/audio/a.mp3", ""},
        {false, "http://web.example/audio", "/a.mp3", "WEBAUDIO", "http://web.example/audio/a.mp3", ""},
        {false, "http://web.example/audio", "a.mp3", "WEBAUDIO", "http://web.example/audio/a.mp3", ""},
        // Images come from the attachment page of a server that serves audio from GetAudio.aspx.
        {true, "http://web.example", "GetAudio.aspx?id=5&Kind=Pic", "WEBATTACH",
         "http://web.example/GetAttachment.aspx?id=5&Kind=Pic", ""},
        {false, "http://web.example", "GetAudio.aspx?id=5", "WEBAUDIO",
         "http://web.example/GetAudio.aspx?id=5", ""},
        {true, "http://web.example", "getaudio.aspx?id=5", "WEBATTACH",
         "http://web.example/getaudio.aspx?id=5", ""},
        // A link that would lead the fetch to a link-local or loopback host of its own is not asked for.
        {false, "http://", "169.254.169.254/latest/a.mp3", "", "", ""},
        {true, "http://", "127.0.0.1/a.jpg", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.link);
        cSourceAudio audio;
        audio.AudioPath = QString::fromUtf8(c.path);
        capture::LinkedMediaRequest request;
        QString why;
        const bool built =
            capture::BuildLinkedMediaRequest(c.image, QString::fromUtf8(c.link), audio, request, why);
        EXPECT_EQ(built, *c.reference != 0);
        if (!built) {
            EXPECT_FALSE(why.isEmpty());
            continue;
        }
        EXPECT_EQ(request.Reference, QString::fromUtf8(c.reference));
        EXPECT_EQ(request.Type, request.Reference.startsWith(QLatin1String("FTP")) ? QStringLiteral("FTP")
                                                                                   : QStringLiteral("HTTP"));
        EXPECT_EQ(request.Source, QString::fromUtf8(c.source));
        if (*c.logPrefix) {
            EXPECT_EQ(request.LogPrefix, QString::fromUtf8(c.logPrefix));
        }
    }

    // The file-name wrapping is part of the name and of its extension.
    cSourceAudio audio;
    audio.AudioPath = QStringLiteral("http://web.example");
    audio.ModAudioFileFilename.RawPrefix(QStringLiteral("clips/"));
    audio.ModAudioFileFilename.RawSuffix(QStringLiteral(".wav"));
    capture::LinkedMediaRequest request;
    QString why;
    ASSERT_TRUE(capture::BuildLinkedMediaRequest(false, QStringLiteral("News 7"), audio, request, why));
    EXPECT_EQ(request.Source, QStringLiteral("http://web.example/clips/News 7.wav"));
    EXPECT_EQ(request.Extension, QStringLiteral("wav"));
}

TEST(LinkedMedia, AStoryWithARecordedCartAsksOnlyForItsImagesAndFtpHidesThePassword)
{
    logToHome(cvGeneral::dbmNormal); // the requests are logged at the normal level
    Station s;
    ASSERT_TRUE(s.open);
    auto source = s.load([](cSourceConfiguration& config) {
        auto& audio = config.AudioConfiguration();
        audio.SourceType = astStoryLinkedAudio;
        audio.AudioPath = QStringLiteral("ftp://files.example/media");
        audio.FTPUsername = QStringLiteral("wire");
        audio.FTPPassword = QStringLiteral("t0p secret");
        audio.FTPPassiveMode = false;
    });
    HelperRecorder helper;
    capture::RequestLinkedMedia(*source, 12, {QStringLiteral("a.mp3")}, {QStringLiteral("p.jpg")}, true);
    ASSERT_EQ(helper.requests.size(), 1);
    EXPECT_EQ(helper.values("Reference"), QStringList{QStringLiteral("FTPATTACH")});
    EXPECT_EQ(helper.values("StoryReference"), QStringList{QStringLiteral("12")});
    EXPECT_EQ(helper.values("Password"), QStringList{QStringLiteral("t0p secret")});
    EXPECT_EQ(helper.values("PassiveMode"), QStringList{QStringLiteral("0")});
    EXPECT_TRUE(helper.values("DestinationFileName").first().endsWith(QStringLiteral(".jpg")));

    helper.requests.clear();
    capture::RequestLinkedMedia(*source, 12, {QStringLiteral("a.mp3")}, {QStringLiteral("p.jpg")}, false);
    EXPECT_EQ(helper.values("Reference"),
              (QStringList{QStringLiteral("FTPATTACH"), QStringLiteral("FTPAUDIO")}));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Requesting audio file via FTP from Fetchwell ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Requesting image file via FTP from Fetchwell ")));
    EXPECT_TRUE(log.contains(QStringLiteral("PassiveMode=0")));
    EXPECT_FALSE(log.contains(QStringLiteral("t0p secret")));
    // The login's pairs are left out.
    EXPECT_FALSE(log.contains(QStringLiteral("Password"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Username"))) << log.toStdString();

    // The HTTP requests of linked media, at the same level.
    auto web = s.load([](cSourceConfiguration& config) {
        config.AudioConfiguration().SourceType = astStoryLinkedAudio;
        config.AudioConfiguration().AudioPath = QStringLiteral("http://web.example/media");
    });
    capture::RequestLinkedMedia(*web, 13, {QStringLiteral("b.mp3")}, {QStringLiteral("q.jpg")}, false);
    const QString webLog = logText();
    EXPECT_TRUE(webLog.contains(QStringLiteral("Requesting audio file via HTTP from Fetchwell ")));
    EXPECT_TRUE(webLog.contains(QStringLiteral("Requesting image file via HTTP from Fetchwell ")));
}
