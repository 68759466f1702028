// Index files through the source's capture work directly: the link scan, the order of the requests, a
// local index pass and a downloaded index, with a stand-in of the download helper's window that keeps
// the requests.
#include "HelperRecorder.h"
#include "capturetest/DirectCapture.h"

#include "base/common/DebugLog.h"
#include "base/common/Parameters.h"
#include "base/core/GeneralServices.h"
#include "capture/source/IndexFileInput.h"
#include "capture/source/SourcePolling.h"
#include "model/cSourceText.h"

#include <QTimer>

#include <utility>

#include <gtest/gtest.h>

using namespace orvana;
using namespace directcapture;
using orvana::capture::IndexFileInput;
using orvana::capture::IndexLinkScanner;
using orvana::capture::IndexRequestOrder;
using orvana::capture::IndexRequestSlot;

namespace {

const QString kBase = QStringLiteral("http://wire.example/news/");

QString links(const QStringList& names)
{
    QString text;
    for (const QString& name : names)
        text += QStringLiteral("<li><a href=\"") + name + QStringLiteral("\">") + name +
                QStringLiteral("</a></li>\n");
    return text;
}

// What a source shows of an index pass.
class IndexDisplay : public orvana::capture::ICaptureDisplay
{
public:
    void SetStatusText(const QString& text) override { statuses << text; }
    void SetTextCaptureCaption(const QString& text) override { caption = text; }
    void AddRecentItem(qint32, qint32, const QDateTime&, const QString& title, const QString&,
                       const QString& category) override
    {
        recent << title + QLatin1Char('|') + category;
    }
    QStringList statuses;
    QStringList recent;
    QString caption;
};

// A source whose text comes from the index `index`, its links written as href="...", each put after
// `wrap` to make its address.
std::shared_ptr<CaptureSource> indexSource(Station& s, IndexDisplay& display, const QString& index,
                                           bool latestAtTop, bool linkedAudio, const QString& wrap = kBase)
{
    auto source = s.load([&](cSourceConfiguration& config) {
        auto& text = config.TextConfiguration();
        text.SourceType = tstIndexFile;
        text.StoryIndexFilename = index;
        text.StoryIndexLatestAtTop = latestAtTop;
        text.StoryIndexStoryFilename.RawPrefix(QStringLiteral("href=\""));
        text.StoryIndexStoryFilename.RawSuffix(QStringLiteral("\""));
        text.ModStoryFileFilename.RawPrefix(wrap);
        if (linkedAudio) {
            config.AudioConfiguration().SourceType = astStoryLinkedAudio;
            config.AudioConfiguration().AudioPath = QStringLiteral("http://wire.example/audio");
        }
    });
    source->setDisplay(&display);
    return source;
}

} // namespace

// The scan of an index that arrives in reads of 8192 characters.
TEST(IndexLinks, TheScanFindsEveryNewLinkOnce)
{
    const auto filler = [](qsizetype size) { return QString(size, QLatin1Char('x')); };
    QStringList many;
    for (int i = 1; i <= 1500; ++i)
        many << QStringLiteral("s%1.txt").arg(i);
    QStringList first1001;
    for (int i = 1; i <= 1001; ++i)
        first1001 << kBase + QStringLiteral("s%1.txt").arg(i);

    const struct
    {
        const char* what;
        QString index;
        QStringList processed;
        QStringList expected;
    } cases[] = {
        {"a prefix split between two reads",
         filler(IndexLinkScanner::kReadSize - 3) + QStringLiteral("href=\"Story A.txt\" x"),
         {},
         {kBase + QStringLiteral("Story%20A.txt")}},
        {"a link split between two reads",
         filler(IndexLinkScanner::kReadSize - 10) + QStringLiteral("href=\"long-story-name.txt\" x"),
         {},
         {kBase + QStringLiteral("long-story-name.txt")}},
        {"a prefix in other letter case, its link split between two reads",
         filler(IndexLinkScanner::kReadSize - 12) + QStringLiteral("HREF=\"Cased.TXT\" x"),
         {},
         {kBase + QStringLiteral("Cased.TXT")}},
        {"the three duplicate tests: last added, processed, already listed (letter case ignored)",
         links({QStringLiteral("a.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                QStringLiteral("C.txt"), QStringLiteral("A.TXT"), QStringLiteral("b.txt"),
                QStringLiteral("d.txt")}),
         {kBase + QStringLiteral("c.TXT")},
         {kBase + QStringLiteral("a.txt"), kBase + QStringLiteral("b.txt"), kBase + QStringLiteral("d.txt")}},
        {"a link that is only part of a processed address is new",
         links({QStringLiteral("e.txt"), QStringLiteral("f.txt")}),
         {kBase + QStringLiteral("e.txt?v=2"), QStringLiteral("old ") + kBase + QStringLiteral("f.txt")},
         {kBase + QStringLiteral("e.txt"), kBase + QStringLiteral("f.txt")}},
        {"1500 new links give the first 1001", links(many), {}, first1001},
        {"a prefix without a suffix at the end of the index",
         QStringLiteral("href=\"g.txt\" href=\"h.txt"),
         {},
         {kBase + QStringLiteral("g.txt")}},
        {"a prefix that no suffix follows for longer than a link can be",
         QStringLiteral("href=\"") + filler(3 * IndexLinkScanner::kMaxLinkLength) +
             QStringLiteral("href=\"j.txt\""),
         {},
         {kBase + QStringLiteral("j.txt")}},
        {"an empty link", QStringLiteral("href=\"\" href=\"i.txt\""), {}, {kBase + QStringLiteral("i.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cSourceText text;
        for (const QString& key : c.processed)
            text.AddStoryToProcessedList(key);
        int searches = 0;
        IndexLinkScanner scanner(
            QStringLiteral("href=\""), QStringLiteral("\""), [](const QString& link) { return kBase + link; },
            [&text](const QString& address) { return text.AlreadyProcessedStory(address); });
        for (qsizetype at = 0; at < c.index.size(); at += IndexLinkScanner::kReadSize)
            ASSERT_TRUE(scanner.Feed(c.index.mid(at, IndexLinkScanner::kReadSize), [&searches] {
                ++searches;
                return true;
            }));
        EXPECT_EQ(scanner.Addresses(), c.expected);
        // Between links only what may still begin one is kept.
        EXPECT_LE(scanner.BufferSize(), IndexLinkScanner::kMaxLinkLength + IndexLinkScanner::kReadSize);
        EXPECT_GT(searches, 0);
    }

    // A stop asked for during the scan ends it at the next search.
    IndexLinkScanner stopped(QStringLiteral("href=\""), QStringLiteral("\""), {}, {});
    EXPECT_FALSE(stopped.Feed(links(many), [] { return false; }));
    EXPECT_TRUE(stopped.Addresses().isEmpty());

    // Without the characters that begin a link, or those that end one, nothing of the index is a link.
    for (const auto& [prefix, suffix] :
         {std::pair{QString(), QStringLiteral("\"")}, std::pair{QStringLiteral("href=\""), QString()}}) {
        IndexLinkScanner unmarked(
            prefix, suffix, [](const QString& link) { return kBase + link; },
            [](const QString&) { return false; });
        EXPECT_TRUE(unmarked.Feed(links(many)));
        EXPECT_TRUE(unmarked.Addresses().isEmpty());
        EXPECT_EQ(unmarked.BufferSize(), 0);
    }
}

TEST(IndexLinks, RequestsBeginWithTheOldestStory)
{
    const auto list = [](std::initializer_list<IndexRequestSlot> entries) {
        return QList<IndexRequestSlot>(entries);
    };
    const auto range = [](qsizetype from, qsizetype to, qsizetype of) {
        QList<IndexRequestSlot> out;
        const qsizetype step = from <= to ? 1 : -1;
        qsizetype x = 0;
        for (qsizetype i = from; i != to + step; i += step)
            out.append({i, ++x, of});
        return out;
    };
    const struct
    {
        qsizetype count;
        bool latestAtTop;
        bool linkedAudio;
        QList<IndexRequestSlot> expected;
    } cases[] = {
        {25, true, false, range(25, 1, 25)},
        {25, true, true, range(25, 15, 11)},
        {25, false, false, range(1, 25, 25)},
        {25, false, true, range(1, 10, 10)},
        {11, true, true, range(11, 1, 11)},
        {10, false, true, range(1, 10, 10)},
        {3, true, true, list({{3, 1, 3}, {2, 2, 3}, {1, 3, 3}})},
        {0, true, false, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IndexRequestOrder(c.count, c.latestAtTop, c.linkedAudio), c.expected)
            << c.count << " " << c.latestAtTop << " " << c.linkedAudio;
}

TEST(IndexFile, ALocalIndexPassRequestsItsNewStoriesOnce)
{
    logToHome();
    Station s;
    ASSERT_TRUE(s.open);
    QStringList names;
    for (int i = 1; i <= 25; ++i)
        names << QStringLiteral("Story-%1.txt").arg(i);
    const QString index = test::homeFolder() + QStringLiteral("/index.html");
    ASSERT_TRUE(writeAt(index, (QStringLiteral("<ul>\n") + links(names) + QStringLiteral("</ul>")).toUtf8()));
    IndexDisplay display;
    auto source = indexSource(s, display, index, true, true);
    ASSERT_TRUE(IndexFileInput::Of(*source));
    // The helper is only needed for web indexes: a local one is read at every story check.
    HelperRecorder helper;
    helper.onRequest = [&](const QString&) { EXPECT_TRUE(source->bProcessing); };
    EXPECT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Ran);

    // Newest first, stories from links: the 11 oldest, the oldest first.
    QStringList expected;
    QStringList statuses;
    for (int i = 25; i >= 15; --i)
        expected << kBase + QStringLiteral("Story-%1.txt").arg(i);
    for (int x = 1; x <= 11; ++x)
        statuses << QStringLiteral("Requesting Story Files...(%1 of 11)").arg(x);
    EXPECT_EQ(helper.values("SourceFileName"), expected);
    EXPECT_EQ(helper.values("Reference"), QStringList(11, QStringLiteral("WEBSTORY")));
    EXPECT_EQ(helper.values("Type"), QStringList(11, QStringLiteral("HTTP")));
    for (const QString& destination : helper.values("DestinationFileName"))
        EXPECT_TRUE(source->IsDownloadFile(destination)) << destination.toStdString();
    EXPECT_EQ(display.statuses.filter(QStringLiteral("Requesting Story Files...(")), statuses);
    ASSERT_GE(display.statuses.size(), 2);
    EXPECT_EQ(display.statuses.mid(0, 2), (QStringList{QStringLiteral("Opening Index File..."),
                                                       QStringLiteral("Scanning Index File...")}));
    EXPECT_EQ(display.statuses.last(), QString());
    EXPECT_FALSE(source->bProcessing);
    EXPECT_TRUE(QFile::exists(index)); // a local index stays

    // Once the replies have recorded the stories, the next pass asks for the ones still new.
    for (const QString& address : helper.values("SourceFileName"))
        source->RecordStoryKey(address);
    helper.requests.clear();
    source->StoryCheckTick();
    ASSERT_EQ(helper.requests.size(), 11);
    EXPECT_EQ(helper.values("SourceFileName").first(), kBase + QStringLiteral("Story-14.txt"));
    for (int i = 1; i <= 25; ++i)
        source->RecordStoryKey(kBase + QStringLiteral("story-%1.TXT").arg(i)); // letter case does not count
    helper.requests.clear();
    source->StoryCheckTick();
    EXPECT_TRUE(helper.requests.isEmpty());

    // An empty local index is read and gives nothing; it is not deleted.
    ASSERT_TRUE(writeAt(index, QByteArray()));
    source->StoryCheckTick();
    EXPECT_TRUE(helper.requests.isEmpty());
    EXPECT_TRUE(QFile::exists(index));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

// A long index lets other work run while it is read and its stories are asked for: a timer of another
// source keeps firing through the pass, and every link is still asked for once.
TEST(IndexFile, ALongIndexLetsOtherWorkRun)
{
    logToHome();
    Station s;
    ASSERT_TRUE(s.open);
    QStringList names;
    for (int i = 1; i <= int(IndexLinkScanner::kMaxAddresses); ++i)
        names << QStringLiteral("Story-%1.txt").arg(i);
    const QString index = test::homeFolder() + QStringLiteral("/long.html");
    ASSERT_TRUE(writeAt(index, links(names).toUtf8()));
    IndexDisplay display;
    auto source = indexSource(s, display, index, false, false);
    HelperRecorder helper;
    int ticks = 0;
    QList<int> ticksAtRequest;
    helper.onRequest = [&](const QString&) { ticksAtRequest << ticks; };
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { ++ticks; });
    other.start(0);
    EXPECT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Ran);
    other.stop();
    ASSERT_EQ(helper.requests.size(), names.size());
    EXPECT_GT(ticksAtRequest.first(), 0); // during the scan
    EXPECT_EQ(helper.values("SourceFileName").last(), kBase + names.last());
}

TEST(IndexFile, AWebIndexIsDownloadedThenReadAndRemoved)
{
    logToHome();
    Station s;
    ASSERT_TRUE(s.open);
    IndexDisplay display;
    // A secure address is a web page too; its letter case is kept.
    const QString page = QStringLiteral("https://Wire.example/News/Index.html?day=Monday");
    auto source = indexSource(s, display, page, false, false, QString());

    // No helper: nothing is requested, and the window says what it waits for.
    EXPECT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Ran);
    EXPECT_EQ(display.caption, QStringLiteral("(Waiting for Corvane Fetchwell..)"));
    EXPECT_TRUE(logText().contains(QStringLiteral("S01-Exit as Waiting for Fetchwell")));

    HelperRecorder helper;
    source->StoryCheckTick();
    ASSERT_EQ(helper.requests.size(), 1);
    EXPECT_EQ(helper.values("Reference"), QStringList{QStringLiteral("WEBINDEX")});
    EXPECT_EQ(helper.values("SourceFileName"), QStringList{page});
    const QString download = helper.values("DestinationFileName").first();
    EXPECT_TRUE(download.endsWith(QStringLiteral(".html"))) << download.toStdString();
    EXPECT_EQ(display.caption, page);

    // The helper's reply hands the copy to the polling's timer, which gives it back a second later.
    // Links that are no web addresses are never asked for.
    ASSERT_TRUE(writeAt(download, links({QStringLiteral("http://wire.example/One.txt"),
                                         QStringLiteral("mailto:desk@wire.example"),
                                         QStringLiteral("ftp://files.example/Three.txt"),
                                         QStringLiteral("HTTPS://Wire.example/Two.txt")})
                                      .toUtf8()));
    QString reply;
    for (const auto& [name, value] :
         QList<QPair<const char*, QString>>{{"Reference", QStringLiteral("webindex")},
                                            {"Type", QStringLiteral("HTTP")},
                                            {"SourceFileName", page},
                                            {"DestinationFileName", download}})
        cvGeneral::AppendExactParameter(reply, QString::fromLatin1(name), value);
    source->LastStoryCheck = {};
    helper.requests.clear();
    source->HandleReply(reply);
    EXPECT_EQ(source->Polling().PendingIndexFile(), download);
    EXPECT_TRUE(source->Polling().tmrProcessDownloadedStoryIndex().isActive());
    EXPECT_GT(source->LastStoryCheck.Day, 0);
    EXPECT_TRUE(helper.requests.isEmpty());

    EXPECT_FALSE(IndexFileInput::DownloadedIndexTick(*source, QString()));
    EXPECT_TRUE(logText().contains(QStringLiteral("S01-Exit - no file")));
    EXPECT_TRUE(IndexFileInput::DownloadedIndexTick(*source, download));
    EXPECT_EQ(helper.values("SourceFileName"), (QStringList{QStringLiteral("http://wire.example/One.txt"),
                                                            QStringLiteral("HTTPS://Wire.example/Two.txt")}));
    EXPECT_FALSE(QFile::exists(download));
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "S01-Skipping the link 'mailto:desk@wire.example' as it is not an http:// or https:// address")));

    // An empty download is deleted and asks for nothing; a reply without a download changes nothing.
    const QString empty = source->DownloadDestination(QStringLiteral("index.html"));
    ASSERT_TRUE(writeAt(empty, QByteArray()));
    helper.requests.clear();
    EXPECT_TRUE(IndexFileInput::DownloadedIndexTick(*source, empty));
    EXPECT_FALSE(QFile::exists(empty));
    EXPECT_TRUE(helper.requests.isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral("S01-Exit - Index File Length =0 ")));
    source->Polling().Stop();
    source->HandleReply(QStringLiteral("Reference=WEBINDEX SourceFileName=") + page +
                        QStringLiteral(" DestinationFileName= Error=\"HTTP 404\""));
    EXPECT_TRUE(source->Polling().PendingIndexFile().isEmpty());
    EXPECT_FALSE(source->Polling().tmrProcessDownloadedStoryIndex().isActive());
    EXPECT_TRUE(logText().contains(QStringLiteral(" was not downloaded: HTTP 404")));

    // A file outside the download folder is neither read nor deleted.
    const QString outside = test::homeFolder() + QStringLiteral("/kept.html");
    ASSERT_TRUE(writeAt(outside, links({QStringLiteral("Three.txt")}).toUtf8()));
    helper.requests.clear();
    EXPECT_TRUE(IndexFileInput::DownloadedIndexTick(*source, outside));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(helper.requests.isEmpty());
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

// The index and story requests are logged at the normal level, so a station logging at that level sees
// what it asked the helper for.
TEST(IndexFile, RequestsAreLoggedAtTheNormalLevel)
{
    logToHome(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    IndexDisplay display;
    const QString page = QStringLiteral("http://wire.example/index.html");
    auto source = indexSource(s, display, page, false, false, QString());
    HelperRecorder helper;
    source->StoryCheckTick();
    ASSERT_EQ(helper.requests.size(), 1);
    const QString download = helper.values("DestinationFileName").first();
    ASSERT_TRUE(writeAt(download, links({QStringLiteral("http://wire.example/One.txt")}).toUtf8()));
    EXPECT_TRUE(IndexFileInput::DownloadedIndexTick(*source, download));
    const QString log = logText();
    EXPECT_TRUE(log.contains(
        QStringLiteral("S01-Requesting Index file via HTTP from Fetchwell GET Reference=WEBINDEX")))
        << log.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("S01-Requesting file via HTTP from Fetchwell GET Reference=WEBSTORY")))
        << log.toStdString();
}

// A login written inside the index page's address: the page is asked for without it in its address and
// with it as the request's login, and so is every story link of the page's own server; a link of another
// server goes without it, one with a login of its own with that one. A story an earlier release kept
// under its address with the index's login is on record and not asked for again.
TEST(IndexFile, ALoginInsideTheIndexAddressGoesWithItsOwnServersRequestsOnly)
{
    logToHome(-1);
    Station s;
    ASSERT_TRUE(s.open);
    IndexDisplay display;
    auto source = indexSource(s, display, QStringLiteral("https://desk:Pa%2455@Wire.example/News/Index.html"),
                              false, false, QString());
    source->RecordStoryKey(QStringLiteral("https://desk:Pa%2455@wire.example/News/Old.txt"));
    HelperRecorder helper;
    source->StoryCheckTick();
    ASSERT_EQ(helper.requests.size(), 1);
    EXPECT_EQ(helper.values("SourceFileName"),
              QStringList{QStringLiteral("https://Wire.example/News/Index.html")});
    EXPECT_EQ(helper.values("Username"), QStringList{QStringLiteral("desk")});
    EXPECT_EQ(helper.values("Password"), QStringList{QStringLiteral("Pa$55")});

    const QString download = helper.values("DestinationFileName").first();
    ASSERT_TRUE(writeAt(download, links({QStringLiteral("Old.txt"), QStringLiteral("New.txt"),
                                         QStringLiteral("https://other.example/x.txt"),
                                         QStringLiteral("https://own:Own%20Pw@other.example/y.txt")})
                                      .toUtf8()));
    helper.requests.clear();
    EXPECT_TRUE(IndexFileInput::DownloadedIndexTick(*source, download));
    EXPECT_EQ(helper.values("SourceFileName"),
              (QStringList{QStringLiteral("https://wire.example/News/New.txt"),
                           QStringLiteral("https://other.example/x.txt"),
                           QStringLiteral("https://other.example/y.txt")}));
    EXPECT_EQ(helper.values("Username"),
              (QStringList{QStringLiteral("desk"), QString(), QStringLiteral("own")}));
    EXPECT_EQ(helper.values("Password"),
              (QStringList{QStringLiteral("Pa$55"), QString(), QStringLiteral("Own Pw")}));
    EXPECT_TRUE(source->AlreadyProcessedStory(QStringLiteral("https://wire.example/News/Old.txt")));

    for (const QString& text : QStringList{logText(), display.caption} + display.statuses)
        for (const char* secret : {"Pa$55", "Pa%2455", "Own Pw", "Own%20Pw"})
            EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
}
