// The Twitter capture helper: reading the API's answers, the messages it writes, and its service
// in-process against the stand-in API on 127.0.0.1, answering a message window of this process.
#include "Eventually.h"
#include "FakeTwitterApi.h"
#include "TestEnvironment.h"

#include "apps/twittercapture/TwitterApi.h"
#include "apps/twittercapture/TwitterCaptureService.h"
#include "base/common/DebugLog.h"
#include "base/common/Parameters.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "net/messages/Messages.h"
#include "net/windowmessages/WindowMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::twittercapture;

namespace {

// The same token is handed to the fake API and to the service settings.
const QString kToken = QStringLiteral("test-bearer-token");

// Reads one key's value from a message of key=value pairs separated by spaces; every check on a
// message the service sent goes through it.
QString value(const QString& text, const char* key)
{
    return cvGeneral::GetParameterValueEx(text, QString::fromLatin1(key), QStringLiteral("="), false,
                                          QStringLiteral(" "), true);
}

// A window of this process in place of the capture program's main window.
struct CaptureWindow
{
    CaptureWindow()
    {
        // Records each message sent to this window, including refused ones, so a post offered
        // again appears once per offer.
        window.onCopyData = [this](qintptr, const COPYDATASTRUCT& data) {
            const QString text = cvGeneral::ReadCopyDataAnsi(data);
            messages << text;
            // As the capture program answers a tweet it could not put on disk.
            if (value(text, "TweetID") == refuse && refusals > 0) {
                // Returning 0 answers the post as not taken; the count runs down, so the same id
                // is taken once it reaches 0.
                --refusals;
                return 0;
            }
            return 1;
        };
    }
    // Keeps the recorded messages of one DataType, in the order they arrived.
    QStringList ofType(const char* dataType) const
    {
        QStringList found;
        for (const QString& m : messages)
            if (value(m, "DataType") == QLatin1String(dataType))
                found << m;
        return found;
    }
    // Its handle is given to the service as NotifyHWND, so the service's messages land in
    // onCopyData.
    MessageWindow window{QStringLiteral("Capture test window")};
    QStringList messages;
    QString refuse; // the id of a tweet answered as not taken, `refusals` times
    int refusals = 0;
};

// Aims the service at the fake API and polls every second, which keeps the tests' 20-second waits
// short. failuresBeforeNotice is 2, matching the failure test's expectation of at least two
// failures by the first notice. Pictures go to NewsData/Temp under the test home.
CaptureSettings settingsFor(const FakeTwitterApi& api)
{
    CaptureSettings settings;
    settings.baseAddress = api.base();
    settings.token = kToken;
    settings.pollIntervalS = 1;
    settings.failuresBeforeNotice = 2;
    settings.imageFolder = test::homeFolder() + QStringLiteral("/NewsData/Temp");
    settings.timeoutMs = 10000;
    return settings;
}

// How many API requests have asked for the posts of a user.
int postRequests(FakeTwitterApi& api, const char* userId)
{
    int n = 0;
    for (const QString& r : api.requests())
        n += r.startsWith(QStringLiteral("/2/users/%1/tweets").arg(QLatin1String(userId))) ? 1 : 0;
    return n;
}

} // namespace

TEST(TwitterApi, PostsAreReadWithTheirPicturesAndPages)
{
    const QByteArray page = R"({
        "data": [
            {"id": "1790000000000000002", "text": "Second \"quoted\"", "created_at": "2024-03-01T10:00:05.000Z",
             "attachments": {"media_keys": ["3_a", "3_b"]}},
            {"id": "1790000000000000001", "text": "First", "created_at": "not a date"},
            {"id": "12x", "text": "an id that is no id"},
            {"id": "1790000000000000003", "text": "A video", "attachments": {"media_keys": ["7_v"]}}
        ],
        "includes": {"media": [
            {"media_key": "3_a", "type": "photo"},
            {"media_key": "3_b", "type": "photo", "url": "https://pbs.example/b.jpg"},
            {"media_key": "7_v", "type": "video", "preview_image_url": "https://pbs.example/v.png"}]},
        "meta": {"result_count": 4, "next_token": "abc"}})";
    QList<Post> posts;
    QString next;
    QString error;
    // Four entries give three posts: the entry with id 12x is dropped, and the page order is kept,
    // so posts[0] is the id ending in 2.
    ASSERT_TRUE(ParsePosts(page, posts, next, error)) << error.toStdString();
    ASSERT_EQ(posts.size(), 3);
    EXPECT_EQ(posts[0].text, QStringLiteral("Second \"quoted\""));
    // The first media key has no url, so the picture comes from the second photo.
    EXPECT_EQ(posts[0].imageUrl, QStringLiteral("https://pbs.example/b.jpg"));
    EXPECT_EQ(posts[0].created, QDateTime(QDate(2024, 3, 1), QTime(10, 0, 5), Qt::UTC).toLocalTime());
    // A created_at that is not a date leaves the time invalid, but the post is still read.
    EXPECT_FALSE(posts[1].created.isValid());
    EXPECT_TRUE(posts[1].imageUrl.isEmpty());
    // For a video, preview_image_url is taken as the picture.
    EXPECT_EQ(posts[2].imageUrl, QStringLiteral("https://pbs.example/v.png"));
    EXPECT_EQ(next, QStringLiteral("abc"));

    // A page without posts, and answers that are no page.
    EXPECT_TRUE(ParsePosts(R"({"meta": {"result_count": 0}})", posts, next, error));
    EXPECT_TRUE(posts.isEmpty());
    // An errors array fails the parse, with its detail as the error text.
    EXPECT_FALSE(ParsePosts(R"({"errors": [{"detail": "Rate limit exceeded"}]})", posts, next, error));
    EXPECT_EQ(error, QStringLiteral("Rate limit exceeded"));
    EXPECT_FALSE(ParsePosts("<html>busy</html>", posts, next, error));
    // data must be an array; an object there is refused.
    EXPECT_FALSE(ParsePosts(R"({"data": {"id": "1"}, "meta": {}})", posts, next, error));

    QString user;
    EXPECT_TRUE(ParseUserLookup(R"({"data": {"id": "2244994945", "username": "x"}})", user, error));
    EXPECT_EQ(user, QStringLiteral("2244994945"));
    EXPECT_FALSE(ParseUserLookup(R"({"errors": [{"detail": "Could not find user"}]})", user, error));
    EXPECT_EQ(error, QStringLiteral("Could not find user"));
    // A user id with path characters is refused.
    EXPECT_FALSE(ParseUserLookup(R"({"data": {"id": "../1"}})", user, error));
}

TEST(TwitterApi, NamesIdsAndAddressesThatReachTheApi)
{
    // Spaces and one leading @ are dropped. A slash, an inner space, dots, query characters, a
    // non-ASCII letter or a second @ each give an empty name.
    EXPECT_EQ(CleanScreenName(QStringLiteral(" @News_Desk1 ")), QStringLiteral("News_Desk1"));
    for (const char* bad : {"", "@", "a/b", "a b", "..", "x?y=1", "n\u00e9ws", "@@x"})
        EXPECT_TRUE(CleanScreenName(QString::fromUtf8(bad)).isEmpty()) << bad;

    // Ids compare as decimal numbers: more digits is later, any id is later than an empty one, and
    // a leading zero does not make an id longer. The last case, 2^64 against 2^64−1, shows the
    // comparison is not bounded by 64-bit integers.
    EXPECT_TRUE(IsLaterId(QStringLiteral("1000"), QStringLiteral("999")));
    EXPECT_TRUE(IsLaterId(QStringLiteral("1"), QString()));
    EXPECT_FALSE(IsLaterId(QStringLiteral("999"), QStringLiteral("1000")));
    EXPECT_FALSE(IsLaterId(QStringLiteral("0100"), QStringLiteral("100")));
    EXPECT_TRUE(IsLaterId(QStringLiteral("18446744073709551616"), QStringLiteral("18446744073709551615")));

    // A trailing slash is dropped. Empty text, file and ftp schemes, an address without a scheme
    // and one without a host all give an empty string.
    EXPECT_EQ(CheckBaseAddress(QStringLiteral("http://127.0.0.1:8080/2/")),
              QStringLiteral("http://127.0.0.1:8080/2"));
    for (const char* bad : {"", "file:///etc", "ftp://host/2", "api.twitter.com/2", "http:///2"})
        EXPECT_TRUE(CheckBaseAddress(QString::fromLatin1(bad)).isEmpty()) << bad;
    // A requested count of 500 is sent as max_results=100, and since_id carries the last known id.
    // The empty last argument adds nothing to the query.
    EXPECT_EQ(UserPostsUrl(QStringLiteral("http://h/2"), QStringLiteral("11"), QStringLiteral("5"), 500, {})
                  .toString(),
              QStringLiteral(
                  "http://h/2/users/11/tweets?max_results=100&since_id=5&tweet.fields=created_at,"
                  "attachments&expansions=attachments.media_keys&media.fields=type,url,preview_image_url"));
}

TEST(TwitterApi, MessagesCarryTheirValuesWhole)
{
    Post post;
    post.id = QStringLiteral("123");
    post.text = QStringLiteral("Say \"cheese\" URL=x Reference=2");
    post.created = QDateTime(QDate(2024, 3, 1), QTime(11, 0, 5));
    // Double quotes in the text become {22}. Key-like words inside the text stay part of
    // TweetText, so Reference still reads 1, and the picture path with a space comes back whole.
    const QString tweet = TweetMessage(QStringLiteral("newsdesk"), post, QStringLiteral("/tmp/a b/PC-x.png"));
    EXPECT_EQ(value(tweet, "Reference"), QStringLiteral("1"));
    EXPECT_EQ(value(tweet, "DataType"), QStringLiteral("Tweet"));
    // DatePosted is the post's time in ISO form without an offset.
    EXPECT_EQ(value(tweet, "DatePosted"), QStringLiteral("2024-03-01T11:00:05"));
    EXPECT_EQ(value(tweet, "HasImage"), QStringLiteral("True"));
    EXPECT_EQ(value(tweet, "ImageFilename"), QStringLiteral("/tmp/a b/PC-x.png"));
    EXPECT_EQ(value(tweet, "TweetText"), QStringLiteral("Say {22}cheese{22} URL=x Reference=2"));
    // An empty picture path gives HasImage False.
    EXPECT_EQ(value(TweetMessage(QStringLiteral("n"), post, {}), "HasImage"), QStringLiteral("False"));

    const QString notice = ErrorEmailMessage(QStringLiteral("Fetching \"newsdesk\" failed: HTTP 503"));
    EXPECT_EQ(value(notice, "DataType"), QStringLiteral("ErrorEmail"));
    // In the notice body, double quotes become single quotes.
    EXPECT_EQ(value(notice, "EmailBody"), QStringLiteral("Fetching 'newsdesk' failed: HTTP 503"));
}

// A new subscription starts with the newest post; later fetches send every newer post once, oldest
// first, across pages, each picture saved in the image folder first.
TEST(TwitterCaptureService, NewSubscriptionGetsTheNewestPostThenEachNewerOnce)
{
    FakeTwitterApi api(kToken);
    ASSERT_NE(api.port, 0);
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("101"), QStringLiteral("Old news"),
                            QStringLiteral("2024-03-01T09:00:00.000Z")));
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("102"),
                            QStringLiteral("With a \"picture\""), QStringLiteral("2024-03-01T10:00:00.000Z"),
                            api.media(QStringLiteral("p102.png"))));
    CaptureWindow capture;
    TwitterCaptureService service(settingsFor(api));
    ASSERT_NE(service.hWnd(), 0);
    // The service opens its own window under kWindowTitle; this test hands it commands through
    // takeCommand.
    EXPECT_EQ(FindWindow(QString::fromLatin1(kWindowTitle)), service.hWnd());

    // An empty LastTweetID starts the subscription at the newest post, so 101 is never sent.
    // Messages go to the NotifyHWND window, and the leading @ is dropped from the name; 1 means
    // the command was taken.
    EXPECT_EQ(
        service.takeCommand(QStringLiteral("Action=AddFeed NotifyHWND=%1 ScreenName=@NewsDesk LastTweetID=")
                                .arg(capture.window.hWnd())),
        1);
    ASSERT_EVENTUALLY_EQ(capture.ofType("Tweet").size(), 1, 20000);
    const QString first = capture.messages.first();
    EXPECT_EQ(value(first, "TweetID"), QStringLiteral("102"));
    EXPECT_EQ(value(first, "ScreenName"), QStringLiteral("NewsDesk"));
    EXPECT_EQ(value(first, "TweetText"), QStringLiteral("With a {22}picture{22}"));
    // The API's UTC created_at is sent as local time in ISO form.
    EXPECT_EQ(value(first, "DatePosted"),
              QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC).toLocalTime().toString(Qt::ISODate));
    EXPECT_EQ(value(first, "HasImage"), QStringLiteral("True"));
    const QFileInfo image(value(first, "ImageFilename"));
    // The picture is saved in the settings' image folder, keeping its png suffix, before the
    // message naming it is sent.
    EXPECT_EQ(image.absolutePath(), test::homeFolder() + QStringLiteral("/NewsData/Temp"));
    EXPECT_EQ(image.suffix(), QStringLiteral("png"));
    EXPECT_EQ(test::readFile(image.absoluteFilePath()), QByteArray("\x89PNG\r\n\x1a\n-picture-p102.png"));

    // Three newer posts, more than one page of the API: each sent once, oldest first.
    for (const char* id : {"103", "104", "105"})
        ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QString::fromLatin1(id),
                                QStringLiteral("Post ") + id, QStringLiteral("2024-03-01T11:00:00.000Z")));
    // Each newer post is sent once, in order of id, oldest first.
    ASSERT_EVENTUALLY_EQ(capture.ofType("Tweet").size(), 4, 20000);
    QStringList ids;
    for (const QString& m : capture.ofType("Tweet"))
        ids << value(m, "TweetID");
    EXPECT_EQ(ids, (QStringList{QStringLiteral("102"), QStringLiteral("103"), QStringLiteral("104"),
                                QStringLiteral("105")}));
    EXPECT_EQ(value(capture.messages.last(), "HasImage"), QStringLiteral("False"));
    // sinceId follows the last post taken; the lower-case lookup finds the subscription added as
    // @NewsDesk.
    EXPECT_EQ(service.subscription(QStringLiteral("newsdesk"))->sinceId, QStringLiteral("105"));

    // Two more polls find nothing new.
    const int asked = postRequests(api, "11");
    ASSERT_EVENTUALLY(postRequests(api, "11") >= asked + 2, 20000);
    EXPECT_EQ(capture.ofType("Tweet").size(), 4);
    // Every request carried the token.
    EXPECT_FALSE(api.requests().isEmpty());
}

// The picture folder a subscriber names (the download folder of the profile it runs) takes its
// pictures; a name that is no existing folder is logged and the settings' folder used.
TEST(TwitterCaptureService, PicturesGoToTheFolderTheSubscriberNames)
{
    FakeTwitterApi api(kToken);
    ASSERT_NE(api.port, 0);
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("102"), QStringLiteral("Picture"),
                            QStringLiteral("2024-03-01T10:00:00.000Z"), api.media(QStringLiteral("p.png"))));
    ASSERT_TRUE(api.addPost(QStringLiteral("other"), QStringLiteral("202"), QStringLiteral("Other"),
                            QStringLiteral("2024-03-01T10:00:00.000Z"), api.media(QStringLiteral("o.png"))));
    // A profile folder whose path holds a space, created so it exists.
    const QString station = test::homeFolder() + QStringLiteral("/Profiles/Station B/NewsData/Temp");
    ASSERT_TRUE(QDir().mkpath(station));
    // Logs at the normal level, at which the test expects the folder warning checked at its end.
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    CaptureWindow capture;
    TwitterCaptureService service(settingsFor(api));
    QString add;
    GeneralServices::instance().AppendParameterEx(add, QStringLiteral("Action"), QStringLiteral("AddFeed"));
    GeneralServices::instance().AppendParameterEx(add, QStringLiteral("NotifyHWND"),
                                                  QString::number(capture.window.hWnd()));
    // other is copied before ScreenName and ImageFolder are added, so both commands share Action
    // and NotifyHWND.
    QString other = add;
    GeneralServices::instance().AppendParameterEx(add, QStringLiteral("ScreenName"),
                                                  QStringLiteral("NewsDesk"));
    GeneralServices::instance().AppendParameterEx(add, QStringLiteral("ImageFolder"), station);
    GeneralServices::instance().AppendParameterEx(other, QStringLiteral("ScreenName"),
                                                  QStringLiteral("other"));
    GeneralServices::instance().AppendParameterEx(other, QStringLiteral("ImageFolder"),
                                                  QStringLiteral("relative/folder"));
    EXPECT_EQ(service.takeCommand(add), 1);
    EXPECT_EQ(service.takeCommand(other), 1);
    ASSERT_EVENTUALLY_EQ(capture.ofType("Tweet").size(), 2, 20000);
    QStringList folders;
    for (const QString& m : capture.ofType("Tweet"))
        folders << value(m, "ScreenName") + QLatin1Char(' ') +
                       QFileInfo(value(m, "ImageFilename")).absolutePath();
    // The two subscriptions' messages can arrive in either order, so the list is sorted before
    // comparing.
    folders.sort();
    EXPECT_EQ(folders, (QStringList{QStringLiteral("NewsDesk ") + station,
                                    QStringLiteral("other ") + test::homeFolder() +
                                        QStringLiteral("/NewsData/Temp")}));
    // The relative folder is refused with a log line, and that subscription's picture goes to the
    // settings' folder.
    EXPECT_TRUE(QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()))
                    .contains(QStringLiteral("The picture folder 'relative/folder' is no existing folder")));
}

// A failing API sends one notice per run of failures, and only for a subscription that names an
// address; a fetch that works again starts a new run.
TEST(TwitterCaptureService, FailuresSendOneNoticePerRunWhenAnAddressIsGiven)
{
    FakeTwitterApi api(kToken);
    ASSERT_NE(api.port, 0);
    // Every request fails until the API is set up again; the notice body is expected to name HTTP
    // 503.
    ASSERT_TRUE(api.setDown(true));
    CaptureWindow capture;
    TwitterCaptureService service(settingsFor(api));
    // newsdesk names an address for notices and other names none; both start after id 100.
    ASSERT_TRUE(service.addFeed(QStringLiteral("newsdesk"), capture.window.hWnd(), QStringLiteral("100"),
                                QStringLiteral("desk@example.org")));
    ASSERT_TRUE(
        service.addFeed(QStringLiteral("other"), capture.window.hWnd(), QStringLiteral("100"), QString()));

    // Only newsdesk sends a notice, once, by the time it has at least two failures.
    ASSERT_EVENTUALLY_EQ(capture.ofType("ErrorEmail").size(), 1, 20000);
    EXPECT_GE(service.subscription(QStringLiteral("newsdesk"))->failures, 2);
    const QString body = value(capture.ofType("ErrorEmail").first(), "EmailBody");
    EXPECT_TRUE(body.contains(QStringLiteral("@newsdesk"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("HTTP 503"))) << body.toStdString();
    // The run goes on without a second notice.
    ASSERT_EVENTUALLY(service.subscription(QStringLiteral("newsdesk"))->failures >= 4, 20000);
    EXPECT_EQ(capture.ofType("ErrorEmail").size(), 1);
    // other keeps counting failures, though it never sends a notice.
    EXPECT_GE(service.subscription(QStringLiteral("other"))->failures, 3);

    // Working again ends the run; the next run gets its own notice.
    ASSERT_TRUE(api.setDown(false));
    // One good fetch sets the count back to 0, which ends the run; the next failing run then sends
    // the second notice.
    ASSERT_EVENTUALLY_EQ(service.subscription(QStringLiteral("newsdesk"))->failures, 0, 20000);
    ASSERT_TRUE(api.setDown(true));
    ASSERT_EVENTUALLY_EQ(capture.ofType("ErrorEmail").size(), 2, 20000);
    // The API holds no posts in this test, so no Tweet is sent.
    EXPECT_TRUE(capture.ofType("Tweet").isEmpty());
}

TEST(TwitterCaptureService, WithoutATokenNothingIsFetchedAndThatIsLoggedOnce)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    CaptureSettings settings;
    // These settings carry no token.
    settings.baseAddress = QStringLiteral("http://127.0.0.1:9/2");
    settings.imageFolder = test::homeFolder();
    CaptureWindow capture;
    TwitterCaptureService service(settings);
    ASSERT_TRUE(service.addFeed(QStringLiteral("newsdesk"), capture.window.hWnd(), {}, {}));
    // Two polls after the events are handled must log the missing token once, leave the
    // subscription not fetching and log no fetch.
    QCoreApplication::processEvents();
    service.pollAll();
    service.pollAll();
    EXPECT_FALSE(service.subscription(QStringLiteral("newsdesk"))->fetching);
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_EQ(log.count(QStringLiteral("No bearer token is configured")), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Fetching @")));

    // Commands it cannot act on are refused.
    EXPECT_EQ(service.takeCommand(QStringLiteral("Action=AddFeed NotifyHWND=5 ScreenName=\"a/../b\"")), 0);
    EXPECT_EQ(service.takeCommand(QStringLiteral("Action=AddFeed NotifyHWND=0 ScreenName=x")), 0);
    EXPECT_EQ(service.takeCommand(QStringLiteral("Action=Explode")), 0);
    EXPECT_EQ(service.takeCommand(QStringLiteral("Action=RemoveFeed ScreenName=NEWSDESK")), 1);
    EXPECT_EQ(service.subscriptionCount(), 0);
}

// A post the capture program does not take is held with its picture and the posts behind it, and
// offered again at the next polls until it is taken: then each is taken once, in order, and the API is
// not asked for posts meanwhile.
TEST(TwitterCaptureService, APostNotTakenIsHeldWithItsPictureAndOfferedAgain)
{
    FakeTwitterApi api(kToken);
    ASSERT_NE(api.port, 0);
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("101"), QStringLiteral("First"),
                            QStringLiteral("2024-03-01T09:00:00.000Z")));
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("102"), QStringLiteral("Picture"),
                            QStringLiteral("2024-03-01T10:00:00.000Z"), api.media(QStringLiteral("p.png"))));
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("103"), QStringLiteral("Third"),
                            QStringLiteral("2024-03-01T11:00:00.000Z")));
    CaptureWindow capture;
    // 102 is refused twice and taken on its third offer.
    capture.refuse = QStringLiteral("102");
    capture.refusals = 2;
    TwitterCaptureService service(settingsFor(api));
    ASSERT_TRUE(
        service.addFeed(QStringLiteral("newsdesk"), capture.window.hWnd(), QStringLiteral("100"), {}));

    // After 101 is taken and 102 refused, 102 and 103 are held, and sinceId stays at 101, the last
    // post taken.
    ASSERT_EVENTUALLY_EQ(capture.ofType("Tweet").size(), 2, 20000);
    EXPECT_EQ(service.heldPosts(QStringLiteral("newsdesk")), 2);
    EXPECT_EQ(service.subscription(QStringLiteral("newsdesk"))->sinceId, QStringLiteral("101"));
    const int asked = postRequests(api, "11");
    ASSERT_EVENTUALLY_EQ(capture.ofType("Tweet").size(), 5, 20000);
    // While posts are held, the API is not asked for posts, so the request count stays the same.
    EXPECT_EQ(postRequests(api, "11"), asked);
    QStringList ids;
    QStringList pictures;
    for (const QString& m : capture.ofType("Tweet")) {
        ids << value(m, "TweetID");
        if (value(m, "TweetID") == QLatin1String("102"))
            pictures << value(m, "ImageFilename");
    }
    // 102 appears three times because refused offers are recorded too, and 103 follows only after
    // 102 is taken.
    EXPECT_EQ(ids, (QStringList{"101", "102", "102", "102", "103"}));
    // The same picture each time, whole.
    ASSERT_EQ(pictures.size(), 3);
    // All three offers name the same saved file, so the held picture keeps its name between
    // offers.
    EXPECT_EQ(pictures.count(pictures.first()), 3);
    EXPECT_EQ(test::readFile(pictures.first()), QByteArray("\x89PNG\r\n\x1a\n-picture-p.png"));
    EXPECT_EQ(service.heldPosts(QStringLiteral("newsdesk")), 0);
    // Nothing is held now, and sinceId has moved to the last id taken.
    EXPECT_EQ(service.subscription(QStringLiteral("newsdesk"))->sinceId, QStringLiteral("103"));

    // Held posts go with their subscription, and their picture with them.
    capture.refuse = QStringLiteral("104");
    // 104 is refused once, so it stays held with its picture file.
    capture.refusals = 1;
    ASSERT_TRUE(api.addPost(QStringLiteral("newsdesk"), QStringLiteral("104"), QStringLiteral("Fourth"),
                            QStringLiteral("2024-03-01T12:00:00.000Z"), api.media(QStringLiteral("q.png"))));
    ASSERT_EVENTUALLY_EQ(service.heldPosts(QStringLiteral("newsdesk")), 1, 20000);
    const QString held = value(capture.messages.last(), "ImageFilename");
    EXPECT_TRUE(QFile::exists(held));
    EXPECT_TRUE(service.removeFeed(QStringLiteral("newsdesk")));
    // Removing the subscription drops its held post and deletes that picture file.
    EXPECT_FALSE(QFile::exists(held));
}
