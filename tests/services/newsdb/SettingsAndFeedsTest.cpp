// Named settings, the lists of a fresh database, feed subscriptions, and the SQL wrapper's transactions.
#include "NewsDatabaseTestBase.h"

#include <QTest>

#include <QScopeGuard>

#include "base/secrets/Secrets.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabaseSettingsForm.h"

using namespace orvana;
using namespace orvana::test;

namespace {

// Adds nothing to NewsDatabaseTest: the TEST_P cases below take db, sql(), location, setting and
// name from that base, and they run only once the instantiation at the end of the namespace names
// this fixture.
class SettingsAndFeedsTest : public NewsDatabaseTest
{
};

TEST_P(SettingsAndFeedsTest, NamedSettingsAndTheirProperties)
{
    NewsDatabaseSettings* settings = db->Settings_get();
    // A fresh database has no Capture.ComputerName, so GetSetting hands back its second argument,
    // "none", as the value.
    EXPECT_EQ(settings->GetSetting(QStringLiteral("Capture.ComputerName"), QStringLiteral("none")),
              QStringLiteral("none"));
    ASSERT_TRUE(
        settings->Setting_let(QStringLiteral("Capture.ComputerName"), QString(), QStringLiteral("studio-1")));
    // Writing the same name a second time must replace the value rather than add a second one: the
    // read that follows expects studio-2, not studio-1.
    ASSERT_TRUE(
        settings->Setting_let(QStringLiteral("Capture.ComputerName"), QString(), QStringLiteral("studio-2")));
    EXPECT_EQ(settings->GetSetting(QStringLiteral("Capture.ComputerName"), QString()),
              QStringLiteral("studio-2"));

    // The capture range properties and the named settings are the same values.
    ASSERT_TRUE(settings->CaptureRangeStart_let(9001));
    // The start is written through its typed setter and read by name, and the end is written by
    // name and read through its typed getter, so both directions of the mapping are checked.
    ASSERT_TRUE(settings->Setting_let(QStringLiteral("Audio.CaptureRangeEnd"), QStringLiteral("0"),
                                      QStringLiteral("9099")));
    EXPECT_EQ(settings->GetSetting(QStringLiteral("Audio.CaptureRangeStart"), QString()),
              QStringLiteral("9001"));
    EXPECT_EQ(settings->CaptureRangeEnd_get(), 9099);

    // The values a fresh database reads as: e-mail off, a font with an empty name and colour -1,
    // no post-processing, and a maximum image width of 0.
    EXPECT_FALSE(settings->EmailEnabled_get());
    EXPECT_EQ(settings->StoryFont_get()->Name_get(), QString());
    EXPECT_EQ(settings->StoryFont_get()->Colour_get(), -1);
    EXPECT_FALSE(settings->PostProcessRecordings_get());
    EXPECT_EQ(settings->MaxImageWidth_get(), 0);
}

// The font is read in one statement: each of its values comes back as written, a value that is no
// number reads as its default.
TEST_P(SettingsAndFeedsTest, TheStoryFontIsReadWhole)
{
    NewsDatabaseSettings* settings = db->Settings_get();
    // Every field of the font is set, and the four flags mix 1 and 0, so if two flag columns were
    // swapped on write or read at least one EXPECT below would fail.
    StoryFont font;
    font.Name_let(QStringLiteral("DejaVu Sans"));
    font.Size_let(14);
    font.Colour_let(0x102030);
    font.StyleFlag1_let(1);
    font.StyleFlag2_let(0);
    font.StyleFlag3_let(1);
    font.StyleFlag4_let(1);
    ASSERT_TRUE(settings->StoryFont_let(font));
    const auto read = settings->StoryFont_get();
    EXPECT_EQ(read->Name_get(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(read->Size_get(), 14);
    EXPECT_EQ(read->Colour_get(), 0x102030);
    EXPECT_EQ(read->StyleFlag1_get(), 1);
    EXPECT_EQ(read->StyleFlag2_get(), 0);
    EXPECT_EQ(read->StyleFlag3_get(), 1);
    EXPECT_EQ(read->StyleFlag4_get(), 1);

    // "red" is no number, so the colour falls back to -1, while the size read in the same
    // statement still comes back as 14: one bad value does not spoil the others.
    ASSERT_TRUE(settings->Setting_let(QStringLiteral("StoryFont.Colour"), QString(), QStringLiteral("red")));
    EXPECT_EQ(settings->StoryFont_get()->Colour_get(), -1);
    EXPECT_EQ(settings->StoryFont_get()->Size_get(), 14);
}

// The settings are kept once read: a change written by another station (straight into the table) is seen
// once they are read again, one written through the settings at once, and a database opened anew is read
// anew.
TEST_P(SettingsAndFeedsTest, TheStoryFontIsKeptUntilTheSettingsChange)
{
    FakeClock clock;
    setClock(&clock);
    // The guard clears the clock on every way out of the test, including the early return of a
    // failed ASSERT, so later tests never inherit the fake one.
    const auto restore = qScopeGuard([] { setClock(nullptr); });
    NewsDatabaseSettings* settings = db->Settings_get();
    const QString size = QStringLiteral("StoryFont.Size");
    ASSERT_TRUE(settings->Setting_let(size, QString(), QStringLiteral("12")));
    EXPECT_EQ(settings->StoryFont_get()->Size_get(), 12);
    // Writes the size straight into the Settings table with sql(), past NewsDatabaseSettings,
    // standing for another station. An ASSERT inside the lambda returns only from the lambda, not
    // from the test.
    const auto elsewhere = [&](int value) {
        ASSERT_TRUE(sql()
                        .exec(QStringLiteral("UPDATE \"Settings\" SET \"Value\" = ? WHERE \"Name\" = ?"),
                              {QString::number(value), size})
                        .ok());
    };
    // Filing is settled before each direct write, so the direct UPDATE comes after whatever the
    // settings wrote rather than being overtaken by it.
    ASSERT_TRUE(settleFiling(*db));
    elsewhere(20);
    // What was read stays until the settings are read again (every minute), without asking the database.
    EXPECT_EQ(settings->StoryFont_get()->Size_get(), 12);
    bool read = false;
    // RefreshSettings reports through its callback; read is set only when the bool is true, so a
    // refresh that fails lets qWaitFor run out its 10000 ms and the ASSERT fails.
    db->RefreshSettings(nullptr, [&](bool ok) { read = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10000));
    EXPECT_EQ(settings->StoryFont_get()->Size_get(), 20);
    // A value written through the settings is kept at once, without a refresh: 9 is read straight
    // back.
    ASSERT_TRUE(settings->Setting_let(size, QString(), QStringLiteral("9")));
    EXPECT_EQ(settings->StoryFont_get()->Size_get(), 9);
    ASSERT_TRUE(settleFiling(*db));
    elsewhere(16);
    db->CloseDatabase();
    // Reopening reads the settings anew, so the 16 written directly replaces the kept 9; the
    // settings are fetched again from db instead of through the earlier pointer.
    ASSERT_EQ(test::openDatabase(*db, location, setting, name), NewsDatabase::ndbOK);
    EXPECT_EQ(db->Settings_get()->StoryFont_get()->Size_get(), 16);
}

TEST_P(SettingsAndFeedsTest, SmtpPasswordIsStoredProtected)
{
    NewsDatabaseSettings* settings = db->Settings_get();
    ASSERT_TRUE(settings->EmailEnabled_let(true));
    ASSERT_TRUE(settings->SmtpServer_let(QStringLiteral("127.0.0.1:2525")));
    ASSERT_TRUE(settings->SmtpAuthentication_let(1));
    ASSERT_TRUE(settings->SmtpUserName_let(QStringLiteral("news")));
    ASSERT_TRUE(settings->SmtpPassword_let(QStringLiteral("s3cret pass")));
    EXPECT_TRUE(settings->EmailEnabled_get());
    EXPECT_EQ(settings->SmtpAuthentication_get(), 1);
    EXPECT_EQ(settings->SmtpPassword_get(), QStringLiteral("s3cret pass"));
    ASSERT_TRUE(settleFiling(*db));
    // Read with raw SQL, so the stored text is seen as it lies in the table, not as the getter
    // turns it back into clear text.
    const QString stored =
        sql()
            .scalar(QStringLiteral("SELECT \"Value\" FROM \"Settings\" WHERE \"Name\" = ?"),
                    {QStringLiteral("Email.SmtpPassword")})
            .toString();
    EXPECT_FALSE(stored.contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(secrets::isProtected(stored));
    // Written through the general setter it is protected as well; a clear value stored elsewhere is read.
    ASSERT_TRUE(
        settings->Setting_let(QStringLiteral("Email.SmtpPassword"), QString(), QStringLiteral("other")));
    // The general setter, given the password's name, stores it protected too, and the getter still
    // hands back the clear value.
    EXPECT_EQ(settings->SmtpPassword_get(), QStringLiteral("other"));
    ASSERT_TRUE(settleFiling(*db));
    // A value that is not protected, written straight into the table, is read as it stands once
    // the settings are refreshed.
    ASSERT_TRUE(sql()
                    .exec(QStringLiteral(
                        "UPDATE \"Settings\" SET \"Value\" = 'plain' WHERE \"Name\" = 'Email.SmtpPassword'"))
                    .ok());
    bool read = false;
    db->RefreshSettings(nullptr, [&](bool ok) { read = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10000));
    EXPECT_EQ(settings->SmtpPassword_get(), QStringLiteral("plain"));
}

TEST_P(SettingsAndFeedsTest, SettingsFormKeepsTheStoredPasswordUnlessANewOneIsTyped)
{
    NewsDatabaseSettings* settings = db->Settings_get();
    ASSERT_TRUE(settings->SmtpPassword_let(QStringLiteral("kept")));
    // read fills the form from the stored settings; a fresh database gives HousekeepingLogDays 90,
    // and HasSmtpPassword reports the password just stored.
    NewsDatabaseSettingsForm form = NewsDatabaseSettingsForm::read(*settings);
    EXPECT_TRUE(form.HasSmtpPassword);
    EXPECT_EQ(form.HousekeepingLogDays, 90);
    form.EmailEnabled = true;
    // The spaces around the server name are removed on write: the getter below expects
    // "mail.station.test".
    form.SmtpServer = QStringLiteral(" mail.station.test ");
    form.SmtpAuthentication = true;
    form.SmtpUserName = QStringLiteral("news");
    form.MaxImageWidth = 800;
    form.MaxImageHeight = 600;
    // 0 days is accepted: refusal() stays empty and 0 is what is stored.
    form.HousekeepingLogDays = 0;
    ASSERT_TRUE(form.refusal().isEmpty());
    // NewSmtpPassword is still empty here, so the write leaves the stored password "kept" in
    // place.
    ASSERT_TRUE(form.write(*settings));
    EXPECT_EQ(settings->SmtpServer_get(), QStringLiteral("mail.station.test"));
    EXPECT_EQ(settings->SmtpAuthentication_get(), 1);
    EXPECT_EQ(settings->SmtpPassword_get(), QStringLiteral("kept"));
    EXPECT_EQ(settings->MaxImageWidth_get(), 800);
    EXPECT_EQ(settings->MaxImageHeight_get(), 600);
    EXPECT_EQ(settings->HousekeepingLogDays_get(), 0);
    // Once a new password is typed, the write replaces the old one, and the table still holds it
    // in a form other than the clear text.
    form.NewSmtpPassword = QStringLiteral("typed");
    ASSERT_TRUE(form.write(*settings));
    EXPECT_EQ(settings->SmtpPassword_get(), QStringLiteral("typed"));
    EXPECT_NE(sql()
                  .scalar(QStringLiteral("SELECT \"Value\" FROM \"Settings\" WHERE \"Name\" = ?"),
                          {QStringLiteral("Email.SmtpPassword")})
                  .toString(),
              QStringLiteral("typed"));

    // Each case fills a fresh form with only these fields; refused says whether refusal() must
    // return a non-empty text. A server of a single space counts as no server, and a width of -1
    // is refused even with e-mail off.
    const struct
    {
        const char* what;
        bool email;
        const char* server;
        bool login;
        const char* user;
        qint32 width;
        bool refused;
    } cases[] = {
        {"e-mail off needs nothing", false, "", true, "", 0, false},
        {"e-mail on needs a server", true, " ", false, "", 0, true},
        {"a login needs a user name", true, "mail", true, "", 0, true},
        {"sizes are not negative", false, "", false, "", -1, true},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the case's description, so it is clear which row
        // broke.
        SCOPED_TRACE(c.what);
        NewsDatabaseSettingsForm f;
        f.EmailEnabled = c.email;
        f.SmtpServer = QLatin1String(c.server);
        f.SmtpAuthentication = c.login;
        f.SmtpUserName = QLatin1String(c.user);
        f.MaxImageWidth = c.width;
        EXPECT_EQ(!f.refusal().isEmpty(), c.refused);
    }
}

TEST_P(SettingsAndFeedsTest, FreshDatabaseHasItsListsAndTheyRefresh)
{
    const auto categories = db->StoryCategories_get();
    ASSERT_TRUE(categories);
    // The root of the tree carries ItemNumber 0; Find searches it for the seeded categories 1, 400
    // and 500.
    EXPECT_EQ(categories->ItemNumber_get(), 0);
    ASSERT_TRUE(categories->Find(1));
    ASSERT_TRUE(categories->Find(400));
    EXPECT_EQ(categories->Find(400)->IconReference_get(), QStringLiteral("Twitter"));
    ASSERT_TRUE(categories->Find(500));
    ASSERT_TRUE(db->Priorities_get());
    const qint32 priorities = db->Priorities_get()->Count_get();
    EXPECT_GE(priorities, 1);
    // Items are counted from 1: the last one, Item(Count), must carry the number that equals the
    // count.
    EXPECT_EQ(db->Priorities_get()->Item(priorities)->ItemNumber_get(), priorities);
    ASSERT_TRUE(db->AudioCategories_get());
    ASSERT_TRUE(db->BulletinCategories_get());

    // Rows written by a caller's own SQL show after a refresh: a sub-category, an orphan, and an icon.
    ASSERT_TRUE(
        sql()
            .exec(QStringLiteral(
                "INSERT INTO \"StoryCategories\" (\"ItemNumber\", \"Description\", \"ParentItemNumber\") "
                "VALUES (401, 'BBC', 400), (900, 'Orphan', 899)"))
            .ok());
    // The icon is written with raw SQL under the key that category 400 refers to, so it is seen
    // only after the refresh below.
    ASSERT_TRUE(sql()
                    .exec(QStringLiteral("INSERT INTO \"Icons\" (\"IconKey\", \"Picture\") VALUES (?, ?)"),
                          {QStringLiteral("Twitter"), QByteArray("\x89PNG-bytes")})
                    .ok());
    // The earlier categories pointer still holds the tree from before the refresh; the total count
    // then grows by exactly one because 401 joins under 400 while 900, whose parent 899 does not
    // exist, stays out.
    ASSERT_TRUE(test::refreshCategories(*db));
    const auto refreshed = db->StoryCategories_get();
    ASSERT_TRUE(refreshed->Find(401));
    EXPECT_EQ(refreshed->Find(401)->Parent()->ItemNumber_get(), 400);
    EXPECT_FALSE(refreshed->Find(900)) << "a row whose parent is not in the tree stays out";
    EXPECT_EQ(refreshed->TotalCount_get(), categories->TotalCount_get() + 1);
    // Icons are indexed from 1; asking past the last one, Icon(2), gives nullptr.
    ASSERT_EQ(db->IconCount_get(), 1);
    EXPECT_EQ(db->Icon(1)->Key_get(), QStringLiteral("Twitter"));
    EXPECT_EQ(db->Icon(1)->Picture_get(), QByteArray("\x89PNG-bytes"));
    EXPECT_EQ(db->Icon(2), nullptr);
}

TEST_P(SettingsAndFeedsTest, FeedSubscriptionsRoundTrip)
{
    auto twitter = FeedSubscription::create();
    twitter->FeedType_let(ftTwitter);
    twitter->Source_let(QStringLiteral("BBCBreaking"));
    twitter->Category_let(401);
    twitter->Priority_let(2);
    // Saving a new subscription gives it a reference greater than 0, which the lookups below use.
    ASSERT_TRUE(test::saveFeedSubscription(*db, twitter));
    ASSERT_GT(twitter->Reference_get(), 0);

    auto rss = FeedSubscription::create();
    rss->FeedType_let(ftRSS);
    rss->Source_let(QStringLiteral("feeds.example.org/news.xml"));
    rss->Category_let(500);
    rss->Priority_let(3);
    ASSERT_TRUE(test::saveFeedSubscription(*db, rss));

    // Stored as new: nothing retrieved yet (the date value 1).
    const auto read = test::getFeedSubscription(*db, rss->Reference_get());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->LastRetrieval_get(), QDateTime(QDate(1899, 12, 31), QTime(0, 0)));
    EXPECT_EQ(read->Source_get(), QStringLiteral("feeds.example.org/news.xml"));
    // A reference with no row behind it gives nullptr rather than an empty subscription.
    EXPECT_EQ(test::getFeedSubscription(*db, rss->Reference_get() + 100), nullptr);

    // Names as typed and as the helpers send them.
    EXPECT_TRUE(test::isTwitterUserSubscribed(*db, 0, QStringLiteral("@bbcbreaking")));
    // With 0 the name is found, but with the subscription's own reference it is not: the row of
    // the reference passed is left out of the match.
    EXPECT_FALSE(test::isTwitterUserSubscribed(*db, twitter->Reference_get(), QStringLiteral("BBCBreaking")));
    // The RSS check does not see a Twitter row of the same name; the two kinds are matched apart.
    EXPECT_FALSE(test::isRSSFeedSubscribed(*db, 0, QStringLiteral("BBCBreaking")));
    EXPECT_TRUE(test::isRSSFeedSubscribed(*db, 0, QStringLiteral("http://feeds.example.org/news.xml")));
    // Names are matched without regard to case: "bbcbreaking" finds category 401. An unknown name
    // gives category 0.
    EXPECT_EQ(test::getTwitterFeedCategory(*db, QStringLiteral("bbcbreaking")), 401);
    EXPECT_EQ(test::getTwitterFeedPriority(*db, QStringLiteral("BBCBreaking")), 2);
    EXPECT_EQ(test::getRSSFeedCategory(*db, QStringLiteral("http://feeds.example.org/news.xml")), 500);
    EXPECT_EQ(test::getRSSFeedPriority(*db, QStringLiteral("http://feeds.example.org/news.xml")), 3);
    EXPECT_EQ(test::getTwitterFeedCategory(*db, QStringLiteral("nobody")), 0);

    // What the intake writes is read back exactly by the next check.
    const QDateTime retrieved(QDate(2026, 12, 13), QTime(18, 26, 11, 500));
    EXPECT_TRUE(test::updateFeedLastItem(*db, QStringLiteral("BBCBreaking"),
                                         QStringLiteral("1234567890123456789"), retrieved, ftTwitter));
    EXPECT_TRUE(test::updateFeedLastItem(*db, QStringLiteral("http://feeds.example.org/news.xml"), QString(),
                                         retrieved, ftRSS));
    // Returns false: no RSS row has the source BBCBreaking, so nothing is updated.
    EXPECT_FALSE(test::updateFeedLastItem(*db, QStringLiteral("BBCBreaking"), QString(), retrieved, ftRSS));
    // Read back with raw SQL so the stored values are checked directly: the 500 ms of the
    // retrieval time must survive, and the nineteen-digit status ID comes back as the same text.
    auto rows = sql().exec(
        QStringLiteral("SELECT \"source\", \"lastretrieval\", \"LastStatusID\" FROM \"TwitterRSSFeeds\" "
                       "WHERE \"FeedType\" = ? ORDER BY \"source\""),
        {qint32(ftTwitter)});
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(QStringLiteral("Source")).toString(), QStringLiteral("BBCBreaking"));
    EXPECT_EQ(rows.value(QStringLiteral("LastRetrieval")).toDateTime(), retrieved);
    EXPECT_EQ(rows.value(QStringLiteral("LastStatusID")).toString(), QStringLiteral("1234567890123456789"));
    EXPECT_EQ(test::getFeedSubscription(*db, rss->Reference_get())->LastRetrieval_get(), retrieved);

    // The first delete removes the row and returns true; the second finds no row and returns
    // false.
    EXPECT_TRUE(test::deleteFeedSubscription(*db, twitter->Reference_get()));
    EXPECT_FALSE(test::deleteFeedSubscription(*db, twitter->Reference_get()));
    EXPECT_FALSE(test::isTwitterUserSubscribed(*db, 0, QStringLiteral("BBCBreaking")));

    const qint32 tweets = test::twitterSourceReference(*db);
    EXPECT_GT(tweets, 0);
    // A second call returns the same reference, so asking for it does not make a new one each
    // time.
    EXPECT_EQ(test::twitterSourceReference(*db), tweets);
}

// Feed addresses reach the library in several forms: as typed, as stored by other writers of the
// table, and as the RSS fetcher sends them back ("http://" put in front). All name one subscription.
TEST_P(SettingsAndFeedsTest, FeedAddressesMatchInOneForm)
{
    // A row written by another program, with its scheme.
    ASSERT_TRUE(sql()
                    .exec(QStringLiteral("INSERT INTO \"TwitterRSSFeeds\" (\"FeedType\", \"source\", "
                                         "\"Category\", \"Priority\") VALUES (?, ?, ?, ?)"),
                          {qint32(ftRSS), QStringLiteral("http://a.example.org/feed"), 501, 1})
                    .ok());
    auto secure = FeedSubscription::create();
    secure->FeedType_let(ftRSS);
    secure->Source_let(QStringLiteral("  https://B.example.org/Feed "));
    secure->Category_let(502);
    ASSERT_TRUE(test::saveFeedSubscription(*db, secure));
    auto plain = FeedSubscription::create();
    plain->FeedType_let(ftRSS);
    plain->Source_let(QStringLiteral("HTTP://c.example.org/feed"));
    plain->Category_let(503);
    ASSERT_TRUE(test::saveFeedSubscription(*db, plain));
    auto tweets = FeedSubscription::create();
    // No FeedType is set; the subscription is still found as Twitter below, both by
    // isTwitterUserSubscribed and in the ftTwitter list.
    tweets->Source_let(QStringLiteral("@Someone"));
    ASSERT_TRUE(test::saveFeedSubscription(*db, tweets));

    // Stored: "https://" kept (the feed is loaded as given), "http://" and "@" dropped.
    EXPECT_EQ(test::getFeedSubscription(*db, secure->Reference_get())->Source_get(),
              QStringLiteral("https://B.example.org/Feed"));
    EXPECT_EQ(test::getFeedSubscription(*db, plain->Reference_get())->Source_get(),
              QStringLiteral("c.example.org/feed"));
    EXPECT_EQ(test::getFeedSubscription(*db, tweets->Reference_get())->Source_get(),
              QStringLiteral("Someone"));

    const struct
    {
        const char* asked;
        qint32 category;
    } cases[] = {
        {"a.example.org/feed", 501},         {"http://a.example.org/feed", 501},
        {"HTTPS://A.example.org/feed", 501}, {"http://b.example.org/feed", 502},
        {"b.example.org/feed", 502},         {"https://b.example.org/feed", 502},
        {"http://c.example.org/feed", 503},  {"https://c.example.org/feed", 503},
        {"http://c.example.org/feed/", 0},   {"ftp://c.example.org/feed", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::getRSSFeedCategory(*db, QString::fromLatin1(c.asked)), c.category) << c.asked;
    EXPECT_TRUE(test::isRSSFeedSubscribed(*db, 0, QStringLiteral("https://a.example.org/feed")));
    // The leading space and the "@" are ignored, and so is case.
    EXPECT_TRUE(test::isTwitterUserSubscribed(*db, 0, QStringLiteral(" @someone")));

    // The fetcher's form of the stored https address moves that row's last retrieval.
    const QDateTime retrieved(QDate(2026, 3, 1), QTime(10, 0, 0));
    EXPECT_TRUE(test::updateFeedLastItem(*db, QStringLiteral("http://B.example.org/Feed"), QString(),
                                         retrieved, ftRSS));
    EXPECT_EQ(test::getFeedSubscription(*db, secure->Reference_get())->LastRetrieval_get(), retrieved);
    EXPECT_TRUE(test::updateFeedLastItem(*db, QStringLiteral("http://a.example.org/feed"), QString(),
                                         retrieved, ftRSS));
    // No row has this address, so the update reports false.
    EXPECT_FALSE(test::updateFeedLastItem(*db, QStringLiteral("http://d.example.org/feed"), QString(),
                                          retrieved, ftRSS));

    // One kind at a time, ordered by name without regard to case.
    std::vector<FeedSubscriptionPtr> list;
    QString error;
    ASSERT_TRUE(test::getFeedSubscriptions(*db, ftRSS, list, &error)) << error.toStdString();
    QStringList names;
    for (const auto& s : list)
        names << s->Source_get();
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("c.example.org/feed"), QStringLiteral("http://a.example.org/feed"),
                           QStringLiteral("https://B.example.org/Feed")}));
    // The second entry is the a.example.org row, whose retrieval was moved just above.
    EXPECT_EQ(list[1]->LastRetrieval_get(), retrieved);
    // The same list is filled again with the one kind asked for; its earlier contents do not stay.
    ASSERT_TRUE(test::getFeedSubscriptions(*db, ftTwitter, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->Reference_get(), tweets->Reference_get());

    db->CloseDatabase();
    // With the database closed the call fails and leaves the list empty.
    EXPECT_FALSE(test::getFeedSubscriptions(*db, ftRSS, list, &error));
    EXPECT_TRUE(list.empty());
}

TEST_P(SettingsAndFeedsTest, TransactionsRollBackAndNest)
{
    auto count = [&] { return sql().scalar(QStringLiteral("SELECT COUNT(*) FROM \"Bulletins\"")).toInt(); };
    const auto insert = [&](const QString& title) {
        return sql().exec(QStringLiteral("INSERT INTO \"Bulletins\" (\"Title\") VALUES (?)"), {title}).ok();
    };
    {
        newsdb::SqlTransaction outer(sql());
        ASSERT_TRUE(outer.ok());
        ASSERT_TRUE(insert(QStringLiteral("kept")));
        {
            // The inner transaction nests on the same connection and is never committed: leaving
            // its scope undoes "undone" and the failed statement, while the outer one still
            // commits "kept".
            newsdb::SqlTransaction inner(sql());
            ASSERT_TRUE(inner.ok());
            ASSERT_TRUE(insert(QStringLiteral("undone")));
            // A failing statement inside the inner transaction is undone with it.
            EXPECT_FALSE(sql().exec(QStringLiteral("INSERT INTO \"NoSuchTable\" VALUES (1)")).ok());
        }
        // The commit succeeds although a statement failed, because that failure was undone with
        // the inner transaction.
        EXPECT_TRUE(outer.commit());
    }
    EXPECT_EQ(count(), 1);
    {
        // Never committed: the insert is dropped when the transaction leaves scope, and the count
        // stays 1.
        newsdb::SqlTransaction dropped(sql());
        ASSERT_TRUE(insert(QStringLiteral("dropped")));
    }
    EXPECT_EQ(count(), 1);
    {
        newsdb::SqlTransaction failed(sql());
        ASSERT_TRUE(insert(QStringLiteral("with a failure")));
        EXPECT_FALSE(sql().exec(QStringLiteral("INSERT INTO \"NoSuchTable\" VALUES (1)")).ok());
        // A failure in the same transaction makes commit() return false, and "with a failure" is
        // not kept either.
        EXPECT_FALSE(failed.commit()) << "a failure inside refuses the commit";
    }
    EXPECT_EQ(count(), 1);
}

// Instantiates this fixture's parameterized tests; without it no TEST_P above would run.
ORVANA_FOR_EACH_ENGINE(SettingsAndFeedsTest);

} // namespace
