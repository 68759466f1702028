// The notification e-mails of the capture program against a real SMTP server on 127.0.0.1.
#include "PeerProcess.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/common/DebugLog.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"
#include "capture/context/News4_API.h"
#include "capture/shellrules/Notifications.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "net/clients/cEmail.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// The Demo profile's notification key under HKEY_LOCAL_MACHINE. The tests write the switches,
// threshold and addresses here, and read back the held-back story list and the time of the last
// Twitter failure mail.
const QString kKey =
    QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo\\Notifications");
// The key under HKEY_CURRENT_USER whose FailureEmailFrequencyHours value sets the minimum gap
// between Twitter failure mails.
const QString kTwitterKey = QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Twitter");

class NotificationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = test::homeFolder() + QStringLiteral("/received");
        QDir().mkpath(folder);
        ASSERT_TRUE(server.start(QStringLiteral("smtp_server.py"), {QStringLiteral("--folder"), folder}))
            << server.errors().toStdString();
        const QString location = test::homeFolder() + QStringLiteral("/news");
        ASSERT_TRUE(test::createNewsDatabase(location, QStringLiteral("sqlite"), QStringLiteral("Mail"),
                                             QStringLiteral("Mail")));
        // This matches the Profiles\Demo segment of kKey, the key from which the notices take
        // their settings.
        context.ProfileName = QStringLiteral("Demo");
        context.NewsDB = std::make_shared<NewsDatabase>();
        ASSERT_EQ(
            test::openDatabase(*context.NewsDB, location, QStringLiteral("sqlite"), QStringLiteral("Mail")),
            0);
        NewsDatabaseSettings* settings = context.NewsDB->Settings_get();
        settings->EmailEnabled_let(true);
        settings->SmtpServer_let(QStringLiteral("127.0.0.1"));
        context.clsSettings = std::make_shared<cSettings>();
        // The switches of the program settings as a profile without a settings file has them.
        context.clsSettings->EmailNotificationsEnabled = true;
        context.clsSettings->NotifyCorruptedStoriesEnabled = true;
        context.clsSettings->EmailNotifyFrom = QStringLiteral("capture@station.test");
        context.clsSettings->EmailNotifyTo = QStringLiteral("engineer@station.test");
        // The ampersand lets the tests check that the source name is escaped as &amp; in HTML
        // bodies.
        source.Name = QStringLiteral("Wire & Co");
        auto& reg = RegistryServices::instance();
        reg.WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("email.to"),
                                QStringLiteral("editor@station.test"));
        reg.WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("email.from"),
                                QStringLiteral("desk@station.test"));
        notifications = std::make_unique<NotificationEmails>(context);
        notifications->ServerPort = server.port;
    }

    // A stored story; a body with an undecodable character makes the database judge it corrupted.
    NewsStoryPtr story(const QString& title, bool corrupted = true)
    {
        NewsStoryPtr s = context.NewsDB->NewStory();
        s->Title_let(title);
        s->Body_let(corrupted ? QStringLiteral("Text \uFFFD here") : QStringLiteral("Sound text"));
        EXPECT_TRUE(test::saveStory(*context.NewsDB, s));
        return s;
    }

    // The messages the server kept, read back, oldest first.
    QList<std::shared_ptr<cEmail>> received() const
    {
        QList<std::shared_ptr<cEmail>> all;
        for (const QString& name :
             QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            const QByteArray bytes = test::readFile(folder + QLatin1Char('/') + name);
            // Each saved file starts with a part that ends at the first blank line. The copy keeps
            // only what follows, which cEmail then loads.
            const QString copy =
                test::writeFile(QStringLiteral("copy-") + name, bytes.mid(bytes.indexOf("\n\n") + 2));
            auto email = std::make_shared<cEmail>();
            EXPECT_TRUE(email->LoadFromFile(copy));
            all.append(email);
        }
        return all;
    }

    // The stories held back under the threshold, as the notifications store them in the key.
    QStringList listed() const
    {
        return RegistryServices::instance().ReadRegistryStringList(HKEY_LOCAL_MACHINE, kKey,
                                                                   QStringLiteral("CorruptedStories.List"));
    }

    QString folder;
    PeerProcess server;
    News4Context context;
    cSourceConfiguration source;
    std::unique_ptr<NotificationEmails> notifications;
};

} // namespace

TEST_F(NotificationTest, CorruptedStoriesAreReportedOnceTheThresholdIsPassed)
{
    // A report is held in the list until the count passes the threshold; then one mail lists every
    // held entry and the list is emptied. With the default of 10, ten reports stay listed and the
    // eleventh sends all eleven. With 0, each report goes alone, and 500 acts as 100. Any switch
    // turned off sends nothing and keeps nothing listed.
    const struct
    {
        const char* what;
        qint32 threshold;        // -1: not set (10)
        qint32 enabled;          // "Enabled"
        qint32 corruptedEnabled; // "CorruptedStories.Enabled"
        bool emailEnabled;       // the database's e-mail switch
        int stories;
        int mails;
        int listedInMail;
        int listedAfter;
        bool programNotifications = true; // the program settings' switches
        bool programCorrupted = true;
    } cases[] = {
        {"default threshold: ten are kept", -1, 1, 1, true, 10, 0, 0, 10},
        {"default threshold: the eleventh sends all", -1, 1, 1, true, 11, 1, 11, 0},
        {"threshold 0: every story", 0, 1, 1, true, 2, 2, 1, 0},
        {"500 counts as 100", 500, 1, 1, true, 101, 1, 101, 0},
        {"notices off: cleared, not sent", 1, 0, 1, true, 2, 0, 0, 0},
        {"corrupted notice off", 1, 1, 0, true, 2, 0, 0, 0},
        {"database e-mail off", 1, 1, 1, false, 2, 0, 0, 0},
        {"program settings: notifications off", 1, 1, 1, true, 2, 0, 0, 0, false, true},
        {"program settings: corrupted notice off", 1, 1, 1, true, 2, 0, 0, 0, true, false},
    };
    auto& reg = RegistryServices::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder and the list are emptied for each row, so received() and listed() see only
        // that row's results.
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            QFile::remove(folder + QLatin1Char('/') + name);
        reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("CorruptedStories.List"));
        if (c.threshold >= 0)
            reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("CorruptedStories.Threshold"),
                                  c.threshold);
        else
            reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("CorruptedStories.Threshold"));
        reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("Enabled"), c.enabled);
        reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("CorruptedStories.Enabled"),
                              c.corruptedEnabled);
        context.NewsDB->Settings_get()->EmailEnabled_let(c.emailEnabled);
        context.clsSettings->EmailNotificationsEnabled = c.programNotifications;
        context.clsSettings->NotifyCorruptedStoriesEnabled = c.programCorrupted;
        // The same story is reported repeatedly. Repeats are counted and listed as separate
        // entries, so eleven reports of it give eleven lines.
        const NewsStoryPtr s = story(QStringLiteral("Flood warning"));
        for (int i = 0; i < c.stories; ++i)
            notifications->CorruptedStoryReceived(&source, s.get());
        const auto mails = received();
        ASSERT_EQ(mails.size(), c.mails);
        if (c.mails > 0) {
            // Each listed entry carries the escaped title and source name, so their count in the
            // last mail's body equals the number of entries it listed.
            EXPECT_EQ(
                mails.last()->Message().HTMLBody.count(QStringLiteral("Flood warning From Wire &amp; Co")),
                c.listedInMail);
        }
        EXPECT_EQ(listed().size(), c.listedAfter);
    }
}

TEST_F(NotificationTest, NoticeCarriesFromAndSenderAndEscapesWhatTheStoriesBring)
{
    // With a threshold of 1, the second counted report sends. The hostile title is held, and the
    // sound story's report with a source then sends both entries.
    RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE, kKey,
                                                   QStringLiteral("CorruptedStories.Threshold"), 1);
    const NewsStoryPtr hostile = story(QStringLiteral("<b>&x"));
    const NewsStoryPtr sound = story(QStringLiteral("Weather"), false);
    notifications->CorruptedStoryReceived(&source, hostile.get());
    notifications->CorruptedStoryReceived(nullptr, sound.get()); // nothing without a source
    notifications->CorruptedStoryReceived(&source, sound.get());

    const auto mails = received();
    ASSERT_EQ(mails.size(), 1);
    const EmailMessage& m = mails[0]->Message();
    // The corrupted-story notice uses the key's from address with a display name, for both From
    // and Sender, and the key's to address.
    EXPECT_EQ(m.From, QStringLiteral("Orvana News Capture <desk@station.test>"));
    EXPECT_EQ(m.Sender, QStringLiteral("Orvana News Capture <desk@station.test>"));
    EXPECT_EQ(m.To, QStringLiteral("editor@station.test"));
    EXPECT_EQ(m.Subject,
              QStringLiteral("Orvana News Capture Notification - Several corrupted stories received"));
    const QString body = m.HTMLBody;
    EXPECT_TRUE(body.startsWith(QStringLiteral("<html><font face='Arial'>")));
    EXPECT_TRUE(body.trimmed().endsWith(QStringLiteral("</font></html>")));
    // Titles and source names are HTML-escaped, and a corrupted body adds the decoding reason in
    // parentheses before the line break.
    EXPECT_TRUE(body.contains(
        QStringLiteral("&lt;b&gt;&amp;x From Wire &amp; Co (Reason: Body contains characters that "
                       "could not be decoded)<br>")));
    EXPECT_FALSE(body.contains(QStringLiteral("<b>&x")));
    // The sound story's entry has no reason part; the entries come oldest first.
    const qsizetype weather = body.indexOf(QStringLiteral("Weather From Wire &amp; Co<br>"));
    EXPECT_GT(weather, body.indexOf(QStringLiteral("&lt;b&gt;")));
    // The entry itself is plain text: the creation date from GeneralDate, then " - ", then the
    // title and source unescaped. The HTML body carries them escaped.
    EXPECT_EQ(NotificationEmails::CorruptedStoryEntry(source, *sound),
              NotificationEmails::GeneralDate(sound->Created_get()) +
                  QStringLiteral(" - Weather From Wire & Co"));
    // The last pointer change recorded by the scripted prompts is vbDefault, so the send ends on
    // the default pointer.
    EXPECT_EQ(test::prompts().pointerHistory.last(), vbDefault);
}

TEST_F(NotificationTest, TwitterFailuresAreMailedAtTheConfiguredRate)
{
    const QDateTime morning(QDate(2026, 12, 14), QTime(10, 30));
    // The gap is counted in hour boundaries crossed, not in elapsed time. From 10:30, 21:59 counts
    // 11 and waits for the default of 12, while 22:00 counts 12 and sends after only 11.5 hours. A
    // setting of 2.6 rounds to 3, so 12:59 (2) waits and 13:00 (3) sends. A setting of 0 means no
    // limit, and an unreadable last time never blocks a send.
    const struct
    {
        const char* what;
        const char* lastSent; // "" = never
        const char* hours;    // nullptr = not set ("12")
        QDateTime now;
        bool sent;
    } cases[] = {
        {"first report", "", nullptr, morning, true},
        {"eleven clock hours later", "2026-12-14 10:30:00", nullptr, morning.addSecs(11 * 3600 + 29 * 60),
         false},
        {"twelve clock hours later", "2026-12-14 10:30:00", nullptr,
         QDateTime(QDate(2026, 12, 14), QTime(22, 0)), true},
        {"no limit with 0", "2026-12-14 10:30:00", "0", morning.addSecs(60), true},
        {"2.6 hours round to 3: not yet", "2026-12-14 10:30:00", "2.6",
         QDateTime(QDate(2026, 12, 14), QTime(12, 59)), false},
        {"2.6 hours round to 3: due", "2026-12-14 10:30:00", "2.6",
         QDateTime(QDate(2026, 12, 14), QTime(13, 0)), true},
        {"unreadable last time", "yesterday", nullptr, morning, true},
    };
    auto& reg = RegistryServices::instance();
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake clock fixes "now" for the notification code, and it is detached again at the
        // end of each row.
        test::FakeClock clock(c.now);
        setClock(&clock);
        if (*c.lastSent)
            reg.WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("TwitterCaptureLastFailEmail"),
                                    QString::fromLatin1(c.lastSent));
        else
            reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("TwitterCaptureLastFailEmail"));
        if (c.hours)
            reg.WriteRegistryString(HKEY_CURRENT_USER, kTwitterKey,
                                    QStringLiteral("FailureEmailFrequencyHours"),
                                    QString::fromLatin1(c.hours));
        else
            reg.DeleteRegistryValue(HKEY_CURRENT_USER, kTwitterKey,
                                    QStringLiteral("FailureEmailFrequencyHours"));
        notifications->SendTwitterCaptureFailureEmail(QStringLiteral("Feed <x> & \"y\" failed"));
        // The folder is not cleared in this test, so the expected count is a running total across
        // rows.
        expected += c.sent ? 1 : 0;
        ASSERT_EQ(received().size(), expected);
        const QString stamp =
            reg.ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("TwitterCaptureLastFailEmail"));
        // A send stores the clock's time in this format, while a skipped send leaves the previous
        // value as it was.
        EXPECT_EQ(stamp, c.sent ? c.now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                : QString::fromLatin1(c.lastSent));
        setClock(nullptr);
    }
    const auto mails = received();
    const EmailMessage& m = mails.last()->Message();
    // Unlike the corrupted-story notice, this mail ignores the key's addresses and takes the
    // program settings' plain From and To, with no display name.
    EXPECT_EQ(m.From, QStringLiteral("capture@station.test"));
    EXPECT_EQ(m.Sender, QStringLiteral("capture@station.test"));
    EXPECT_EQ(m.To, QStringLiteral("engineer@station.test"));
    EXPECT_EQ(m.Subject, QStringLiteral("Orvana News Capture Notification - Twitter Capture Error"));
    // The body is the failure text alone, HTML-escaped including double quotes, without the html
    // and font wrapper.
    EXPECT_EQ(m.HTMLBody.trimmed(), QStringLiteral("Feed &lt;x&gt; &amp; &quot;y&quot; failed"));

    // Notices switched off, in the program settings or in the notification key: nothing goes, the
    // last-send time stays, and the log keeps the notice with the reason.
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    // The last send time is removed, so the rate limit cannot be what holds these mails back.
    reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("TwitterCaptureLastFailEmail"));
    context.clsSettings->EmailNotificationsEnabled = false;
    notifications->SendTwitterCaptureFailureEmail(QStringLiteral("again"));
    EXPECT_EQ(received().size(), expected);
    EXPECT_TRUE(QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()))
                    .contains(QStringLiteral("Twitter Capture Failure Notification Email not sent as e-mail "
                                             "notifications are off.  Body: again")));
    GeneralServices::instance().DebugLevel_let(0);
    context.clsSettings->EmailNotificationsEnabled = true;
    // The program switch is on again here, so only the key's Enabled value of 0 holds the mail
    // back.
    reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("Enabled"), 0);
    notifications->SendTwitterCaptureFailureEmail(QStringLiteral("again"));
    EXPECT_EQ(received().size(), expected);
    EXPECT_EQ(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("TwitterCaptureLastFailEmail")),
              QString());
}

TEST_F(NotificationTest, NoticeTakesTheProgramSettingsAddressesWhereTheKeyHasNone)
{
    auto& reg = RegistryServices::instance();
    reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("email.to"));
    reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("email.from"));
    // A threshold of 0 makes the first report send at once.
    reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("CorruptedStories.Threshold"), 0);
    notifications->CorruptedStoryReceived(&source, story(QStringLiteral("Garbled")).get());
    const auto mails = received();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0]->Message().To, QStringLiteral("engineer@station.test"));
    // From still gets the display name when its address comes from the program settings.
    EXPECT_EQ(mails[0]->Message().From, QStringLiteral("Orvana News Capture <capture@station.test>"));
}

TEST_F(NotificationTest, AFailedSendIsOnlyLoggedAndTheListStaysCleared)
{
    // closedPort() gives a port with nothing listening on it, so the connection fails.
    notifications->ServerPort = closedPort();
    RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE, kKey,
                                                   QStringLiteral("CorruptedStories.Threshold"), 0);
    const NewsStoryPtr s = story(QStringLiteral("Lost"));
    notifications->CorruptedStoryReceived(&source, s.get());
    EXPECT_TRUE(received().isEmpty());
    EXPECT_TRUE(listed().isEmpty());
}
