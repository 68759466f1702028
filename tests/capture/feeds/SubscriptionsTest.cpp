// The rules of the subscription windows without a window: the editor's OK in its order under scripted
// answers, the stored names, editing that keeps what the intake took, and new categories, on SQLite
// and PostgreSQL.
#include "capturetest/SubscriptionTestSupport.h"

#include "capture/feeds/Subscriptions.h"
#include "newsdbtest/WaitedCalls.h"

#include <QTest>

#include <optional>

using namespace orvana;
using namespace orvana::feeds;
using namespace subscriptiontest;

namespace {

// Message box styles that the recorded prompts must carry. kQuestion combines the question icon
// with Yes, No and Cancel, so each advice or existing-category prompt can take any of the three
// scripted answers.
constexpr int kExclamation = vbExclamation;
constexpr int kQuestion = vbQuestion | vbYesNoCancel;
constexpr int kInformation = vbInformation;

// The advice shown when a tweet subscription goes straight into the Twitter category. It is
// compared word for word with the prompts recorded, so the text here must match the rules exactly.
const QString kCreateTweets = QStringLiteral(
    "It is best practice to store each persons tweets into their own category.\n\nWould you like to create a "
    "new Category for this Twitter feed?");
// The same advice for an RSS feed put straight into the RSS category rather than a sub-category.
const QString kCreateRSS = QStringLiteral("It is best practice to store each RSS feed in a separate "
                                          "sub-category.\n\nWould you like to create a new "
                                          "Category for this RSS feed?");

// The category name in this prompt is the existing category's description as stored. For example,
// typing "@carol" yields "'@Carol'".
QString useExisting(const QString& name)
{
    return QStringLiteral("A Twitter category called '") + name +
           QStringLiteral("' already exists, do you want to use this category instead?");
}

// The rules answer later, as the database answers: each call here waits for its answer.
class SubscriptionsTest : public SubscriptionTest
{
protected:
    // Runs the call with a callback that stores the answer, fails the test if that callback has
    // already fired before the call returns, then processes events for up to 30 seconds until it
    // fires. On a timeout it returns a default T, so the checks that follow fail instead of the
    // test hanging.
    template <typename T, typename Call> T answer(Call call)
    {
        std::optional<T> answered;
        call([&answered](const T& value) { answered = value; });
        EXPECT_FALSE(answered.has_value()) << "answered inside the call";
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered.has_value(); }, 30000));
        return answered.value_or(T());
    }
    // A reference of 0 asks for a new row, and an existing row's reference edits that row. select
    // receives the number of an existing category that the rules pick; it is left empty in the
    // editing test, where no such prompt appears.
    OkOutcome confirm(qint32 type, qint32 reference, SubscriptionEntries entries,
                      std::function<std::optional<CategoryChoice>(qint32)> select = {})
    {
        return answer<OkOutcome>(
            [&](auto done) { ConfirmSubscription(&db(), type, reference, entries, select, nullptr, done); });
    }
    // Yields the new category's item number, or 0 when nothing was made.
    qint16 newCategory(qint32 type, qint32 parent, const QString& name)
    {
        return answer<qint16>(
            [&](auto done) { AddSubscriptionCategory(&db(), type, parent, name, nullptr, done); });
    }
    qint32 parentOf(qint32 category)
    {
        return answer<qint32>([&](auto done) { GetParentCategory(&db(), category, nullptr, done); });
    }
};

} // namespace

TEST(SubscriptionNames, StoredNamesAndTheAddressBox)
{
    struct Case
    {
        qint32 type;
        QString typed;
        // Checked only for RSS; for Twitter only the stored name of this text is compared.
        QString leavingField; // the RSS box after it lost the focus
        QString stored;
    };
    const Case cases[] = {
        {ftTwitter, QStringLiteral("@bo@b"), QStringLiteral("@bo@b"), QStringLiteral("bob")},
        {ftTwitter, QStringLiteral("  @Bob "), QStringLiteral("  @Bob "), QStringLiteral("Bob")},
        {ftRSS, QStringLiteral("  HTTP://x"), QStringLiteral("x"), QStringLiteral("x")},
        {ftRSS, QStringLiteral("https://x"), QStringLiteral("https://x"), QStringLiteral("https://x")},
        {ftRSS, QStringLiteral(" x/feed "), QStringLiteral(" x/feed "), QStringLiteral("x/feed")},
        // Only the scheme in front goes: an address carried inside the query stays whole.
        {ftRSS, QStringLiteral("http://a.org/r?to=http://b.org/"), QStringLiteral("a.org/r?to=http://b.org/"),
         QStringLiteral("a.org/r?to=http://b.org/")},
    };
    // Storing the typed text and storing the box's text after it loses focus must give the same
    // name, so leaving the field never changes what is saved.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(StoredSubscriptionName(c.type, c.typed), c.stored);
        EXPECT_EQ(StoredSubscriptionName(c.type, AddressLeavingField(c.typed)), c.stored);
        if (c.type == ftRSS) {
            EXPECT_EQ(AddressLeavingField(c.typed), c.leavingField);
        }
    }
    // A Twitter user is offered a category named after them, trimmed but with the '@' kept; an RSS
    // feed is offered none.
    EXPECT_EQ(OfferedCategoryName(ftTwitter, QStringLiteral(" @bob")), QStringLiteral("@bob"));
    EXPECT_EQ(OfferedCategoryName(ftRSS, QStringLiteral("x/feed")), QString());
}

TEST_P(SubscriptionsTest, OkChecksInOrderUnderScriptedAnswers)
{
    // Categories 401 to 404 under Twitter (400) carry users' names for the existing-category
    // prompt, and 501 is an RSS sub-category. Alice and the x.example.org feed are already
    // subscribed so that the duplicate cases can find them.
    addCategory(401, 400, QStringLiteral("@Carol"));
    addCategory(402, 400, QStringLiteral("@Gina"));
    addCategory(403, 400, QStringLiteral("@Ivan"));
    addCategory(404, 400, QStringLiteral("@Judy"));
    addCategory(501, 500, QStringLiteral("Local"));
    subscribe(ftTwitter, QStringLiteral("alice"));
    subscribe(ftRSS, QStringLiteral("x.example.org/feed"), 501);

    const CategoryChoice twitter{400, QStringLiteral("--Twitter")};
    const CategoryChoice rss{500, QStringLiteral("--RSS")};
    const CategoryChoice local{501, QStringLiteral("----Local")};
    struct Case
    {
        const char* what;
        qint32 type;
        QString name;
        std::optional<CategoryChoice> category;
        std::optional<qint32> priority;
        // answers are queued before the call and used in order by each prompt shown. prompts lists
        // every prompt with its style, in the order the rules must show them.
        QList<int> answers;
        QList<QPair<QString, int>> prompts;
        OkOutcome::Result result;
        EditorControl focus;
        qint32 storedCategory; // of the new row; 0 when none is stored
    };
    // Read together, the cases fix the order of the checks: name, category, then the advice or
    // existing-category prompt, then priority, and the duplicate check last. For example, "Twitter
    // duplicate" answers the advice with No before the duplicate is reported. An existing category
    // is only asked about when its name matches the user. A sub-category or a category named for
    // the user skips the prompts. The RSS duplicate matches despite the different case and the
    // scheme, and the message quotes the address as typed.
    const Case cases[] = {
        {"blank name",
         ftTwitter,
         QStringLiteral("   "),
         twitter,
         3,
         {},
         {{QStringLiteral("You must enter a Twitter username to subscribe to."), kExclamation}},
         OkOutcome::Refused,
         EditorControl::Name,
         0},
        {"a name that is only its prefix",
         ftRSS,
         QStringLiteral("http://"),
         rss,
         3,
         {},
         {{QStringLiteral("You must enter a RSS feed URL to subscribe to."), kExclamation}},
         OkOutcome::Refused,
         EditorControl::Name,
         0},
        {"no category",
         ftTwitter,
         QStringLiteral("dave"),
         std::nullopt,
         3,
         {},
         {{QStringLiteral("You must enter a Category to put this user's tweets into."), kExclamation}},
         OkOutcome::Refused,
         EditorControl::Category,
         0},
        {"advice Yes",
         ftTwitter,
         QStringLiteral("dave"),
         twitter,
         3,
         {vbYes},
         {{kCreateTweets, kQuestion}},
         OkOutcome::CreateCategory,
         EditorControl::None,
         0},
        {"advice No",
         ftTwitter,
         QStringLiteral("erin"),
         twitter,
         3,
         {vbNo},
         {{kCreateTweets, kQuestion}},
         OkOutcome::Stored,
         EditorControl::None,
         400},
        {"advice Cancel",
         ftTwitter,
         QStringLiteral("frank"),
         twitter,
         3,
         {vbCancel},
         {{kCreateTweets, kQuestion}},
         OkOutcome::Stopped,
         EditorControl::None,
         0},
        {"existing category used",
         ftTwitter,
         QStringLiteral("@carol"),
         twitter,
         2,
         {vbYes},
         {{useExisting(QStringLiteral("@Carol")), kQuestion}},
         OkOutcome::Stored,
         EditorControl::None,
         401},
        {"existing category declined",
         ftTwitter,
         QStringLiteral("gina"),
         twitter,
         2,
         {vbNo},
         {{useExisting(QStringLiteral("@Gina")), kQuestion}},
         OkOutcome::Stored,
         EditorControl::None,
         400},
        {"existing category, Cancel",
         ftTwitter,
         QStringLiteral("ivan"),
         twitter,
         2,
         {vbCancel},
         {{useExisting(QStringLiteral("@Ivan")), kQuestion}},
         OkOutcome::Stopped,
         EditorControl::None,
         0},
        {"the chosen category names the user",
         ftTwitter,
         QStringLiteral("@JUDY"),
         CategoryChoice{404, QStringLiteral("----@Judy")},
         1,
         {},
         {},
         OkOutcome::Stored,
         EditorControl::None,
         404},
        {"no priority",
         ftRSS,
         QStringLiteral("feeds.example.org/a"),
         local,
         std::nullopt,
         {},
         {{QStringLiteral("You must enter a Priority for this RSS feed."), kExclamation}},
         OkOutcome::Refused,
         EditorControl::Priority,
         0},
        {"Twitter duplicate",
         ftTwitter,
         QStringLiteral("@Alice"),
         twitter,
         3,
         {vbNo},
         {{kCreateTweets, kQuestion},
          {QStringLiteral("Twitter user '@Alice' is already subscribed to."), kInformation}},
         OkOutcome::Refused,
         EditorControl::None,
         0},
        {"RSS top level, No",
         ftRSS,
         QStringLiteral("http://feeds.example.org/b"),
         rss,
         3,
         {vbNo},
         {{kCreateRSS, kQuestion}},
         OkOutcome::Stored,
         EditorControl::None,
         500},
        {"RSS top level, Yes",
         ftRSS,
         QStringLiteral("feeds.example.org/c"),
         rss,
         3,
         {vbYes},
         {{kCreateRSS, kQuestion}},
         OkOutcome::CreateCategory,
         EditorControl::None,
         0},
        {"RSS sub-category",
         ftRSS,
         QStringLiteral("https://secure.example.org/d"),
         local,
         3,
         {},
         {},
         OkOutcome::Stored,
         EditorControl::None,
         501},
        {"RSS duplicate",
         ftRSS,
         QStringLiteral("HTTPS://X.example.org/feed"),
         local,
         3,
         {},
         {{QStringLiteral("RSS Feed 'HTTPS://X.example.org/feed' is already subscribed to."), kInformation}},
         OkOutcome::Refused,
         EditorControl::None,
         0},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record of shown prompts is cleared per case, so each case sees only its own.
        test::prompts().shown.clear();
        for (int answer : c.answers)
            test::prompts().answer(answer);
        // The row count before the call lets the check below tell whether exactly one row was
        // added.
        const size_t before = stored(c.type).size();
        QList<qint32> selected;
        // The selection callback records each number asked for and gives back a choice with
        // placeholder list text.
        const OkOutcome outcome = confirm(c.type, 0, SubscriptionEntries{c.name, c.category, c.priority},
                                          [&](qint32 number) -> std::optional<CategoryChoice> {
                                              selected << number;
                                              return CategoryChoice{number, QStringLiteral("----chosen")};
                                          });

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.focus, c.focus);
        QList<QPair<QString, int>> shown;
        for (const auto& s : test::prompts().shown)
            shown.append({s.prompt, s.style});
        EXPECT_EQ(shown, c.prompts);
        // Only the use of an existing category selects one in the editor's list.
        EXPECT_EQ(selected, c.storedCategory == 401 ? QList<qint32>{401} : QList<qint32>{});

        const std::vector<FeedSubscriptionPtr> after = stored(c.type);
        // Refused, Stopped and CreateCategory outcomes must add no row; Stored adds exactly one.
        ASSERT_EQ(after.size(), before + (c.storedCategory != 0 ? 1 : 0));
        if (c.storedCategory != 0) {
            // The new row is read back from the database through the reference the outcome
            // carries, not taken from the outcome itself.
            const FeedSubscriptionPtr row =
                test::getFeedSubscription(db(), outcome.subscription->Reference_get());
            ASSERT_TRUE(row);
            EXPECT_EQ(row->Source_get(), StoredSubscriptionName(c.type, c.name));
            EXPECT_EQ(row->Category_get(), c.storedCategory);
            EXPECT_EQ(row->Priority_get(), *c.priority);
            // A new subscription starts with no last status and the default retrieval time, so the
            // intake takes from nothing.
            EXPECT_EQ(row->LastStatusID_get(), QString());
            EXPECT_EQ(row->LastRetrieval_get(), FeedSubscription().LastRetrieval_get());
        }
    }
}

TEST_P(SubscriptionsTest, EditingKeepsWhatWasTakenUntilTheNameChanges)
{
    // Given to both rows, so that an edit which keeps what the intake took can be told from one
    // that resets it.
    const QDateTime taken(QDate(2024, 3, 1), QTime(10, 15, 30));
    const FeedSubscriptionPtr bob =
        subscribe(ftTwitter, QStringLiteral("Bob"), 400, 3, QStringLiteral("1766"), taken);
    const FeedSubscriptionPtr feed =
        subscribe(ftRSS, QStringLiteral("feeds.example.org/news"), 500, 3, QString(), taken);
    const CategoryChoice named{400, QStringLiteral("--Twitter @bob")};
    const CategoryChoice rss{500, QStringLiteral("--RSS")};

    // The same user written another way, another priority: the last tweet taken is kept, and the user's
    // own row is no duplicate of itself.
    OkOutcome outcome =
        confirm(ftTwitter, bob->Reference_get(), SubscriptionEntries{QStringLiteral("@BOB"), named, 1});
    // No answer is queued for this Twitter edit, unlike the RSS edit below, and the rules must
    // still store it.
    ASSERT_EQ(outcome.result, OkOutcome::Stored);
    FeedSubscriptionPtr row = test::getFeedSubscription(db(), bob->Reference_get());
    // The typed "@BOB" is stored as "BOB": the '@' goes and the case is kept.
    EXPECT_EQ(row->Source_get(), QStringLiteral("BOB"));
    EXPECT_EQ(row->Priority_get(), 1);
    EXPECT_EQ(row->LastStatusID_get(), QStringLiteral("1766"));
    EXPECT_EQ(row->LastRetrieval_get(), taken);
    EXPECT_EQ(stored(ftTwitter).size(), 1u);

    // The feed's address given with its scheme names the same feed.
    test::prompts().answer(vbNo);
    // No answers the RSS advice for the top-level category 500, so the feed stays in 500.
    outcome = confirm(ftRSS, feed->Reference_get(),
                      SubscriptionEntries{QStringLiteral("http://feeds.example.org/news"), rss, 2});
    ASSERT_EQ(outcome.result, OkOutcome::Stored);
    // The address with its scheme names the same feed, so the last retrieval survives the edit.
    EXPECT_EQ(test::getFeedSubscription(db(), feed->Reference_get())->LastRetrieval_get(), taken);

    // Another user in the same row starts from nothing taken.
    outcome = confirm(
        ftTwitter, bob->Reference_get(),
        SubscriptionEntries{QStringLiteral("carol"), CategoryChoice{400, QStringLiteral("--@carol")}, 1});
    ASSERT_EQ(outcome.result, OkOutcome::Stored);
    // A different user in the same row loses the last status and the retrieval time.
    row = test::getFeedSubscription(db(), bob->Reference_get());
    EXPECT_EQ(row->Source_get(), QStringLiteral("carol"));
    EXPECT_EQ(row->LastStatusID_get(), QString());
    EXPECT_EQ(row->LastRetrieval_get(), FeedSubscription().LastRetrieval_get());
}

TEST_P(SubscriptionsTest, NewCategoriesGoIntoTheTreeWithBoundNames)
{
    // Taken before the insert, so the new number can be shown to be one not already used.
    const QList<qint16> before = db().StoryCategories_get()->AllItemNumbers();

    // A name with apostrophes, under the intake's Twitter category.
    const QString name = QStringLiteral("@O'Brien's \"tweets\"");
    // The apostrophes and double quotes must reach the row unchanged, as the test's name says of a
    // bound parameter.
    const qint16 first = newCategory(ftTwitter, 400, name);
    ASSERT_NE(first, 0);
    EXPECT_FALSE(before.contains(first));
    auto row = test::connectionOf(db())->exec(
        QStringLiteral("SELECT \"Description\", \"ParentItemNumber\", \"KillHours\", \"IconReference\" "
                       "FROM \"StoryCategories\" WHERE \"ItemNumber\" = ?"),
        {first});
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toString(), name);
    EXPECT_EQ(row.value(1).toInt(), 400);
    // The creation gives a Twitter category 240 kill hours and the "Twitter" icon.
    EXPECT_EQ(row.value(2).toInt(), 240);
    EXPECT_EQ(row.value(3).toString(), QStringLiteral("Twitter"));
    // The query result is dropped before the calls that follow.
    row = {};
    // The lists were read again: the new category is there, found by its name as the advice finds it.
    ASSERT_TRUE(db().StoryCategories_get()->Find(first));
    EXPECT_EQ(parentOf(first), 400);

    // A second one takes another number; an RSS category takes the RSS icon; at the top for parent 0.
    const qint16 second = newCategory(ftRSS, 0, QStringLiteral("Feeds"));
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(db().StoryCategories_get()->Find(second)->IconReference_get(), QStringLiteral("RSS"));
    EXPECT_EQ(parentOf(second), 0);

    // Nothing is made for an empty name or a parent that is not there.
    const qint32 count = db().StoryCategories_get()->TotalCount_get();
    // A name that is blank once trimmed yields 0.
    EXPECT_EQ(newCategory(ftTwitter, 400, QStringLiteral("  ")), 0);
    // A parent number with no category (9999) yields 0.
    EXPECT_EQ(newCategory(ftTwitter, 9999, QStringLiteral("@x")), 0);
    EXPECT_EQ(db().StoryCategories_get()->TotalCount_get(), count);
}

// Runs every SubscriptionsTest case once per database engine, on SQLite and on PostgreSQL.
ORVANA_FOR_EACH_ENGINE(SubscriptionsTest);
