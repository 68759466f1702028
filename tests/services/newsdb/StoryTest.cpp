// Stories: saving, reading, cart links, corruption, attachments, history, and the callers' own SQL.
#include "NewsDatabaseTestBase.h"
#include "newsdbtest/WaitedCalls.h"

#include <QFile>

using namespace orvana;
using namespace orvana::test;

namespace {

// Adds nothing to NewsDatabaseTest; the tests below are parameterized with TEST_P and are
// instantiated at the end of the file by ORVANA_FOR_EACH_ENGINE, so each body runs against a fresh
// db for every engine parameter given there.
class StoryTest : public NewsDatabaseTest
{
};

// The values are chosen to trip up text-built SQL: double quotes and non-ASCII letters in the
// title, an apostrophe in the author, CR LF and a tab in the body, and an ampersand and single
// quotes in the link must all read back unchanged.
TEST_P(StoryTest, SavedStoryReadsBackWithEveryField)
{
    auto story = db->NewStory();
    EXPECT_EQ(story->Title_get(), QString());
    EXPECT_EQ(story->Author_get(), QString());
    // The 250 milliseconds must survive the round trip, since the read-back compares the whole
    // QDateTime for equality.
    const QDateTime created(QDate(2026, 12, 13), QTime(18, 26, 11, 250));
    story->Created_let(created);
    story->KillDate_let(QDateTime(QDate(2026, 12, 20), QTime(6, 0)));
    // Set to day 0, this start date must read back as an invalid QDateTime, just like the end
    // date, which is never set.
    story->StartDate_let(QDateTime(QDate(1899, 12, 30), QTime(0, 0))); // day 0: not set
    story->SourceReference_let(7);
    story->Category_let(400);
    story->Priority_let(3);
    story->StoryType_let(1);
    story->Flags_let(512);
    story->Title_let(QStringLiteral("Flood \"warning\" – Zürich"));
    story->Author_let(QStringLiteral("O'Brien"));
    story->Body_let(QStringLiteral("Line one\r\nLine two\twith tab"));
    story->Cut_let(QStringLiteral("AB123"));
    story->OriginalAudioFile_let(QStringLiteral("ab123.mp3"));
    story->Hyperlink_let(QStringLiteral("http://example.org/a?b=1&c='2'"));
    story->HasHighlightWords_let(true);
    story->FromFeed_let(true);
    auto cart = Cart::create();
    cart->Number_let(QStringLiteral("9001"));
    cart->Title_let(QStringLiteral("Flood audio"));
    bool added = false;
    // The added flag reports whether the link was taken; the read-back later finds it with Item(1)
    // while Count_get() is 1.
    story->Carts_get().Add(cart, 1, 0, QString(), 0, added);
    ASSERT_TRUE(added);

    bool ok = false;
    // Both the helper's result and the ok flag must be true, the story must get a positive number,
    // and an empty corruption reason means the save judged it sound.
    ASSERT_TRUE(test::saveStory(*db, story, ok));
    EXPECT_TRUE(ok);
    ASSERT_GT(story->ID_get(), 0);
    EXPECT_EQ(story->CorruptionReason_get(), QString());

    const auto read = test::getStory(*db, story->ID_get());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ID_get(), story->ID_get());
    EXPECT_EQ(read->Created_get(), created);
    EXPECT_EQ(read->KillDate_get(), story->KillDate_get());
    EXPECT_FALSE(read->StartDate_get().isValid());
    EXPECT_FALSE(read->EndDate_get().isValid());
    EXPECT_EQ(read->SourceReference_get(), 7);
    EXPECT_EQ(read->Category_get(), 400);
    EXPECT_EQ(read->Priority_get(), 3);
    EXPECT_EQ(read->Flags_get(), 512);
    EXPECT_EQ(read->Title_get(), story->Title_get());
    EXPECT_EQ(read->Author_get(), QStringLiteral("O'Brien"));
    EXPECT_EQ(read->Body_get(), story->Body_get());
    EXPECT_EQ(read->Hyperlink_get(), story->Hyperlink_get());
    EXPECT_TRUE(read->HasHighlightWords_get());
    EXPECT_TRUE(read->FromFeed_get());
    ASSERT_EQ(read->Carts_get().Count_get(), 1);
    EXPECT_EQ(read->Carts_get().Item(1)->Number_get(), QStringLiteral("9001"));

    // A change of a stored story is written to the same row; its cart links are replaced.
    read->Title_let(QStringLiteral("Changed"));
    // Clearing the links and saving the read copy must keep the same number and leave no cart
    // links behind, which shows the save updated the row rather than adding a new one.
    read->Carts_get().Clear();
    ASSERT_TRUE(test::saveStory(*db, read));
    EXPECT_EQ(read->ID_get(), story->ID_get());
    const auto again = test::getStory(*db, story->ID_get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Title_get(), QStringLiteral("Changed"));
    EXPECT_EQ(again->Carts_get().Count_get(), 0);

    // Looking up a number 1000 past the saved one, or 0, must give nullptr rather than an empty
    // story.
    EXPECT_EQ(test::getStory(*db, story->ID_get() + 1000), nullptr);
    EXPECT_EQ(test::getStory(*db, 0), nullptr);
}

// A story given no creation time must be stamped with the fake clock's now() when it is saved;
// setClock(nullptr) at the end puts the normal clock back.
TEST_P(StoryTest, StoryWithoutCreationTimeGetsNow)
{
    FakeClock clock;
    orvana::setClock(&clock);
    auto story = db->NewStory();
    ASSERT_TRUE(test::saveStory(*db, story));
    EXPECT_EQ(test::getStory(*db, story->ID_get())->Created_get(), clock.now());
    orvana::setClock(nullptr);
}

TEST_P(StoryTest, CorruptedStoriesAreStoredWithTheirReason)
{
    // Each case either must be stored as sound (reasonPart empty) or must carry a corruption
    // reason that contains reasonPart.
    struct Case
    {
        QString title;
        QString body;
        QString reasonPart; // "" = sound
    };
    // Tab, CR LF and form feed count as sound. A U+FFFD in the title, a \x01 in the body, and a
    // NUL in the body are each flagged.
    const Case cases[] = {
        {QStringLiteral("Sound"), QStringLiteral("Tabs\tand\r\nbreaks\fare fine"), QString()},
        {QStringLiteral("Bad \uFFFD title"), QStringLiteral("ok"),
         QStringLiteral("Title contains characters that could not be decoded")},
        {QStringLiteral("ok"), QStringLiteral("Body with a \x01 control"),
         QStringLiteral("Body contains control characters")},
        {QStringLiteral("ok"), QString(QStringLiteral("NUL ")) + QChar(0) + QStringLiteral(" inside"),
         QStringLiteral("Body contains control characters")},
    };
    for (const Case& c : cases) {
        auto story = db->NewStory();
        story->Title_let(c.title);
        story->Body_let(c.body);
        bool ok = false;
        ASSERT_TRUE(test::saveStory(*db, story, ok)) << c.title.toStdString();
        EXPECT_GT(story->ID_get(), 0);
        if (c.reasonPart.isEmpty())
            EXPECT_EQ(story->CorruptionReason_get(), QString());
        else
            EXPECT_TRUE(story->CorruptionReason_get().contains(c.reasonPart))
                << story->CorruptionReason_get().toStdString();
        // The reason is stored with the row as well as set on the object, so a fresh read must
        // report the same text.
        EXPECT_EQ(test::getStory(*db, story->ID_get())->CorruptionReason_get(),
                  story->CorruptionReason_get());
        QString stored = c.body;
        EXPECT_EQ(test::getStory(*db, story->ID_get())->Body_get(), stored.replace(QChar(0), QChar(0xFFFD)));
    }
}

TEST_P(StoryTest, CallersFindStoriesByTheirAudioFileInAnyLetterCase)
{
    // As the audio import does: its own statement on the database's connection, the columns named in
    // another letter case than the table was made with.
    for (const QString& file :
         {QStringLiteral("ab123.mp3"), QStringLiteral("ab123"), QStringLiteral("other.mp3")}) {
        auto story = db->NewStory();
        story->OriginalAudioFile_let(file);
        ASSERT_TRUE(test::saveStory(*db, story));
    }
    // Of the three saved files, only "ab123.mp3" and "ab123" match, which gives 2 rows. The
    // statement names "reference" and "originalaudiofile" in lower case, and the loop reads the
    // column back as "Reference", so both the SQL and value() must accept a different letter case.
    auto result =
        sql().exec(QStringLiteral("SELECT \"reference\" FROM \"Stories\" WHERE \"OriginalAudioFile\" = ? "
                                  "OR \"originalaudiofile\" = ? ORDER BY \"Reference\""),
                   {QStringLiteral("ab123.mp3"), QStringLiteral("ab123")});
    ASSERT_TRUE(result.ok());
    int rows = 0;
    while (result.next()) {
        EXPECT_GT(result.value(QStringLiteral("Reference")).toInt(), 0);
        ++rows;
    }
    EXPECT_EQ(rows, 2);
    // Text that looks like SQL stays a value.
    auto injected =
        sql().exec(QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"OriginalAudioFile\" = ?"),
                   {QStringLiteral("x' OR '1'='1")});
    // The quoted text is bound as a value, so it must match no file name and the count stays 0.
    ASSERT_TRUE(injected.next());
    EXPECT_EQ(injected.value(0).toInt(), 0);
}

TEST_P(StoryTest, AttachmentIsAnOwnCopy)
{
    auto story = db->NewStory();
    // The explicit length of 20 keeps the embedded zero bytes in the file's contents.
    const QString path =
        writeFile(QStringLiteral("in/picture.jpg"), QByteArray("\xff\xd8 picture bytes \x00\x01", 20));
    // Attaching to a story that has no number yet must fail, so the first successful attach only
    // comes after the save.
    EXPECT_FALSE(test::attachFile(*db, story, path)) << "a story that is not stored";
    ASSERT_TRUE(test::saveStory(*db, story));
    ASSERT_TRUE(test::attachFile(*db, story, path));
    ASSERT_TRUE(test::attachFile(*db, story, path, QStringLiteral("Shown name.jpg")));
    // Once the source file is deleted, a further attach must fail. The stored rows must still hold
    // the full bytes, which shows each attachment is a copy kept in the database.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(test::attachFile(*db, story, path, QString())) << "a missing file";

    // Exactly two rows must exist, in the order they were attached: the first without a display
    // name takes the file's own name, and the second keeps the name it was given.
    auto rows = sql().exec(QStringLiteral("SELECT \"DisplayName\", \"Content\" FROM \"StoryAttachments\" "
                                          "WHERE \"StoryReference\" = ? ORDER BY \"Reference\""),
                           {story->ID_get()});
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toString(), QStringLiteral("picture.jpg"));
    EXPECT_EQ(rows.value(1).toByteArray(), QByteArray("\xff\xd8 picture bytes \x00\x01", 20));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toString(), QStringLiteral("Shown name.jpg"));
    EXPECT_FALSE(rows.next());
}

TEST_P(StoryTest, HistoryAndEventLogLines)
{
    // The current user set here is the login name the EventLog line must carry.
    db->CurrentUser_set(QStringLiteral("newsroom"));
    auto story = db->NewStory();
    ASSERT_TRUE(test::saveStory(*db, story));
    bool ok = false;
    db->AddStoryHistory(NewsDatabase::shCaptured, story->ID_get(), QDateTime::currentDateTime(),
                        QStringLiteral("newsroom"), QStringLiteral("Captured from Source 1"));
    EXPECT_TRUE(db->LogEvent(QStringLiteral("Orvana News Capture v4.0.25 Loaded OK"), ok));
    db->NotifyCartCaptured(QStringLiteral("9001"));
    // The row checks below run only after test::settleFiling has returned true for this db.
    ASSERT_TRUE(test::settleFiling(*db));

    EXPECT_EQ(
        sql()
            .scalar(
                QStringLiteral(
                    "SELECT \"Text\" FROM \"StoryHistory\" WHERE \"Code\" = 41 AND \"StoryReference\" = ?"),
                {story->ID_get()})
            .toString(),
        QStringLiteral("Captured from Source 1"));
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT \"LoginName\" FROM \"EventLog\" WHERE \"Text\" = ?"),
                          {QStringLiteral("Orvana News Capture v4.0.25 Loaded OK")})
                  .toString(),
              QStringLiteral("newsroom"));
    // NotifyCartCaptured must leave exactly one CapturedCarts row for the cart number.
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM \"CapturedCarts\" WHERE \"CartNumber\" = '9001'"))
            .toInt(),
        1);
}

TEST_P(StoryTest, CapturedStoryKeepsItsKeyInTheSameTransaction)
{
    // The Sources row of a computer and configuration file: added once, found again by both, its name kept.
    const QString longPath =
        QStringLiteral("/profiles/") + QString(300, QLatin1Char('x')) + QStringLiteral("/Wire.ini");
    // The path is 10 + 300 + 9 = 319 characters long. The stored ConfigurationFile is checked
    // below to be its last 250 characters.
    const qint32 wire = test::registerSource(*db, QStringLiteral("NEWSPC"), longPath, QStringLiteral("Wire"));
    ASSERT_GT(wire, 0);
    // Registering the same computer and file again must return the same row and must not rename it
    // to "Renamed". A different computer with the same file must get a row of its own.
    EXPECT_EQ(test::registerSource(*db, QStringLiteral("NEWSPC"), longPath, QStringLiteral("Renamed")), wire);
    EXPECT_NE(test::registerSource(*db, QStringLiteral("OTHERPC"), longPath, QStringLiteral("Wire")), wire);
    // A second row of the same computer and file (another program's) does not take the first one's place.
    ASSERT_TRUE(sql()
                    .exec(QStringLiteral("INSERT INTO \"Sources\" (\"CaptureNetworkName\", "
                                         "\"ConfigurationFile\", \"Name\") VALUES ('NEWSPC', ?, 'Later')"),
                          {longPath.right(250)})
                    .ok());
    // Even with a second matching row inserted by hand, the original row is the one returned. The
    // checks then show it still carries its first name "Wire" and a non-empty LastUsed.
    EXPECT_EQ(test::registerSource(*db, QStringLiteral("NEWSPC"), longPath, QStringLiteral("Again")), wire);
    auto row = test::connectionOf(*db)->exec(
        QStringLiteral("SELECT \"Name\", \"ConfigurationFile\", \"LastUsed\" FROM \"Sources\" WHERE "
                       "\"ItemNumber\" = ?"),
        {wire});
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toString(), QStringLiteral("Wire"));
    EXPECT_EQ(row.value(1).toString(), longPath.right(250));
    EXPECT_FALSE(row.value(2).toString().isEmpty()); // marked used
    row = {};

    auto story = db->NewStory();
    story->Title_let(QStringLiteral("Keyed"));
    // The key, which holds $, a slash, a space and double quotes, must be stored and found again
    // verbatim under its source.
    ASSERT_EQ(test::fileCapturedStory(*db, story, wire, QStringLiteral("2024-05-06T07:01:09$/in/a \"b\".txt"))
                  .outcome,
              newsdb::FilingOutcome::Filed);
    EXPECT_GT(story->ID_get(), 0);
    EXPECT_EQ(test::capturedKeys(*db, wire),
              QStringList{QStringLiteral("2024-05-06T07:01:09$/in/a \"b\".txt")});
    // An unknown source must have no keys, and an unknown key must give 0. Once the key table is
    // dropped, the same lookup must give -1, so callers can tell a failed lookup from a missing
    // key.
    EXPECT_TRUE(test::capturedKeys(*db, wire + 1000).isEmpty());
    EXPECT_EQ(test::capturedStoryNumber(*db, wire, QStringLiteral("2024-05-06T07:01:09$/in/a \"b\".txt")),
              story->ID_get());
    EXPECT_EQ(test::capturedStoryNumber(*db, wire, QStringLiteral("never taken")), 0);

    // When the key cannot be written the story is not stored either, and the object stays unsaved.
    test::connectionOf(*db)->exec(QStringLiteral("DROP TABLE \"CapturedKeys\""));
    // A look-up that fails is no "none": it cannot tell.
    EXPECT_EQ(test::capturedStoryNumber(*db, wire, QStringLiteral("never taken")), -1);
    auto lost = db->NewStory();
    lost->Title_let(QStringLiteral("Not kept"));
    // With the key table gone, the filing must not report Filed, the object must keep number 0,
    // and no Stories row may exist with its title, so the story and its key are stored together or
    // not at all.
    EXPECT_NE(test::fileCapturedStory(*db, lost, wire, QStringLiteral("key")).outcome,
              newsdb::FilingOutcome::Filed);
    EXPECT_EQ(lost->ID_get(), 0);
    auto count = test::connectionOf(*db)->exec(
        QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"Title\" = ?"), {QStringLiteral("Not kept")});
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.value(0).toInt(), 0);
}

TEST_P(StoryTest, CapturedStoryWritesItsHistoryAndEventLineWithIt)
{
    db->CurrentUser_set(QStringLiteral("desk"));
    const qint32 wire =
        test::registerSource(*db, QStringLiteral("NEWSPC"), QStringLiteral("/Wire.ini"), QStringLiteral("W"));
    // Every capture in this test uses login "desk", one history text, and either the plain or the
    // corrupt event line for its title.
    const auto entriesFor = [](const QString& title) {
        NewsDatabase::CaptureEntries entries;
        entries.loginName = QStringLiteral("desk");
        entries.historyText = QStringLiteral("Captured from Wire");
        entries.eventText = QStringLiteral("Saved Story ") + title;
        entries.corruptEventText = QStringLiteral("Saved (corrupt?) Story ") + title;
        return entries;
    };
    const auto count = [&](const QString& sqlText, const QVariantList& values) {
        return sql().scalar(sqlText, values).toInt();
    };

    // A sound story and a corrupted one (without a key, as a serial story): each with its history entry
    // and the event line that fits it.
    auto sound = db->NewStory();
    sound->Title_let(QStringLiteral("Sound"));
    auto soundEntries = entriesFor(QStringLiteral("Sound"));
    ASSERT_EQ(test::fileCapturedStory(*db, sound, wire, QStringLiteral("k1"), &soundEntries).outcome,
              newsdb::FilingOutcome::Filed);
    auto corrupt = db->NewStory();
    corrupt->Title_let(QStringLiteral("Bad"));
    corrupt->Body_let(QStringLiteral("bad \x01 byte"));
    auto corruptEntries = entriesFor(QStringLiteral("Bad"));
    // The corrupt story is filed with an empty key, so afterwards only "k1" may be listed for the
    // source.
    ASSERT_EQ(test::fileCapturedStory(*db, corrupt, wire, QString(), &corruptEntries).outcome,
              newsdb::FilingOutcome::Filed);
    EXPECT_FALSE(corrupt->CorruptionReason_get().isEmpty());
    for (const auto* entries : {&soundEntries, &corruptEntries}) {
        EXPECT_TRUE(entries->historyWritten);
        EXPECT_TRUE(entries->eventWritten);
    }
    EXPECT_EQ(test::capturedKeys(*db, wire), QStringList{QStringLiteral("k1")});
    // Each story must have exactly one history row matching its number, Code 41, login "desk" and
    // the history text. Each kind must have exactly one fitting event line: the corrupt story uses
    // corruptEventText.
    for (const auto& story : {sound, corrupt})
        EXPECT_EQ(count(QStringLiteral(
                            "SELECT COUNT(*) FROM \"StoryHistory\" WHERE \"StoryReference\" = ? AND "
                            "\"Code\" = 41 AND \"LoginName\" = 'desk' AND \"Text\" = 'Captured from Wire'"),
                        {story->ID_get()}),
                  1);
    for (const char* line : {"Saved Story Sound", "Saved (corrupt?) Story Bad"})
        EXPECT_EQ(count(QStringLiteral(
                            "SELECT COUNT(*) FROM \"EventLog\" WHERE \"Text\" = ? AND \"LoginName\" = ?"),
                        {QString::fromLatin1(line), QStringLiteral("desk")}),
                  1)
            << line;

    // Without a history table the story is not held back: it is stored with its key and event line.
    ASSERT_TRUE(sql().exec(QStringLiteral("DROP TABLE \"StoryHistory\"")).ok());
    // With StoryHistory dropped, filing must still report Filed. historyWritten must be false
    // while eventWritten stays true, and "k2" must join "k1" in the key list.
    auto kept = db->NewStory();
    kept->Title_let(QStringLiteral("Kept"));
    auto keptEntries = entriesFor(QStringLiteral("Kept"));
    ASSERT_EQ(test::fileCapturedStory(*db, kept, wire, QStringLiteral("k2"), &keptEntries).outcome,
              newsdb::FilingOutcome::Filed);
    EXPECT_GT(kept->ID_get(), 0);
    EXPECT_FALSE(keptEntries.historyWritten);
    EXPECT_TRUE(keptEntries.eventWritten);
    EXPECT_EQ(test::capturedKeys(*db, wire), (QStringList{QStringLiteral("k1"), QStringLiteral("k2")}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"Title\" = ?"),
                    {QStringLiteral("Kept")}),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM \"EventLog\" WHERE \"Text\" = ?"),
                    {QStringLiteral("Saved Story Kept")}),
              1);
}

TEST_P(StoryTest, CapturedKeysAreForgottenByAge)
{
    test::FakeClock clock;
    setClock(&clock);
    // Each story is filed and then the clock moves on 8 days (691,200,000 ms). "old" is filed at
    // t, "new" at t+8 days, and now is t+16 days, so the cutoff of now minus 10 days falls at t+6
    // days. Only "old", filed before the cutoff, is forgotten.
    const qint32 source =
        test::registerSource(*db, QStringLiteral("NEWSPC"), QStringLiteral("/Wire.ini"), QStringLiteral("W"));
    for (const char* key : {"old", "new"}) {
        auto story = db->NewStory();
        ASSERT_EQ(test::fileCapturedStory(*db, story, source, QString::fromLatin1(key)).outcome,
                  newsdb::FilingOutcome::Filed);
        clock.advance(8LL * 24 * 3600 * 1000);
    }
    ASSERT_TRUE(test::forgetCapturedKeys(*db, source, clock.now().addDays(-10)));
    EXPECT_EQ(test::capturedKeys(*db, source), QStringList{QStringLiteral("new")});
    setClock(nullptr);
}

// This instantiates every StoryTest case above once for each engine.
ORVANA_FOR_EACH_ENGINE(StoryTest);

} // namespace
