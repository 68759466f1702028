#include "capture/feeds/Subscriptions.h"

#include "base/common/DebugLog.h"
#include "base/common/TextBounds.h"
#include "base/core/DateTimeServices.h"
#include "base/core/PromptService.h"
#include "capture/feeds/IntakeRules.h"
#include "services/categories/CategoryImages.h"
#include "services/categories/DirectoryFNShared.h"
#include "services/newsdb/NewsDatabase.h"

namespace orvana::feeds {

namespace {

const QString kCategoryPrefix = QStringLiteral("scat");
const QDateTime kNothingRetrieved = FeedSubscription().LastRetrieval_get();

bool retrieved(const QDateTime& lastRetrieval)
{
    return newsdb::isDateSet(lastRetrieval) && lastRetrieval != kNothingRetrieved;
}

enum class Advice { GoOn, CreateCategory, Stop };

// The advice to give the feed a category of its own: Yes makes one, No goes on without, Cancel stops.
Advice askToCreateCategory(const QString& question)
{
    switch (MsgBox(question, vbQuestion | vbYesNoCancel)) {
    case vbYes:
        return Advice::CreateCategory;
    case vbNo:
        return Advice::GoOn;
    default:
        return Advice::Stop;
    }
}

Advice twitterAdvice(NewsDatabase* db, const QString& typed, SubscriptionEntries& entries,
                     const std::function<std::optional<CategoryChoice>(qint32)>& selectCategory)
{
    const QString wanted = OfferedCategoryName(ftTwitter, typed);
    if (entries.category->text.contains(wanted, Qt::CaseInsensitive))
        return Advice::GoOn;
    const NewsLookupListPtr existing =
        DirectoryFNShared::FindCategoryByName(db ? db->StoryCategories_get() : nullptr, wanted);
    if (!existing)
        return askToCreateCategory(
            QStringLiteral("It is best practice to store each persons tweets into their "
                           "own category.\n\nWould you like to create a new Category "
                           "for this Twitter feed?"));
    switch (MsgBox(QStringLiteral("A Twitter category called '") + existing->Description_get() +
                       QStringLiteral("' already exists, do you want to use this category instead?"),
                   vbQuestion | vbYesNoCancel)) {
    case vbYes: {
        const std::optional<CategoryChoice> chosen =
            selectCategory ? selectCategory(existing->ItemNumber_get()) : std::nullopt;
        if (!chosen)
            return Advice::Stop;
        entries.category = chosen;
        return Advice::GoOn;
    }
    case vbNo:
        return Advice::GoOn;
    default:
        return Advice::Stop;
    }
}

Advice rssAdvice(NewsDatabase* db, const SubscriptionEntries& entries)
{
    if (GetParentCategory(db, entries.category->itemNumber) != 0)
        return Advice::GoOn;
    return askToCreateCategory(QStringLiteral("It is best practice to store each RSS feed in a separate "
                                              "sub-category.\n\nWould you like to create a new Category "
                                              "for this RSS feed?"));
}

} // namespace

const SubscriptionTexts* subscriptionTexts(qint32 feedType)
{
    static const SubscriptionTexts twitter{
        QStringLiteral("Twitter user name:"),
        QStringLiteral("@"),
        QStringLiteral("This user's Twitter feed was last checked at:"),
        15,
        kDefaultTweetCategory,
        QStringLiteral("Twitter"),
        QStringLiteral("You must enter a Twitter username to subscribe to."),
        QStringLiteral("You must enter a Category to put this user's tweets into."),
        QStringLiteral("You must enter a Priority for this user's tweets."),
        QStringLiteral("Twitter user '"),
    };
    static const SubscriptionTexts rss{
        QStringLiteral("RSS Feed:"),
        QStringLiteral("http://"),
        QStringLiteral("This RSS feed was last checked at:"),
        255,
        kDefaultRSSCategory,
        QStringLiteral("RSS"),
        QStringLiteral("You must enter a RSS feed URL to subscribe to."),
        QStringLiteral("You must enter a Category to put this RSS feed's items into."),
        QStringLiteral("You must enter a Priority for this RSS feed."),
        QStringLiteral("RSS Feed '"),
    };
    if (feedType == ftTwitter)
        return &twitter;
    if (feedType == ftRSS)
        return &rss;
    return nullptr;
}

QString StoredSubscriptionName(qint32 feedType, const QString& typed)
{
    return NewsDatabase::subscriptionName(feedType, typed);
}

QString AddressLeavingField(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return trimmed.mid(7);
    return text;
}

QString OfferedCategoryName(qint32 feedType, const QString& typed)
{
    if (feedType != ftTwitter)
        return {};
    return QLatin1Char('@') + StoredSubscriptionName(ftTwitter, typed);
}

ListResult ListSubscriptions(NewsDatabase* db, qint32 feedType, const ImageListTarget* images,
                             std::vector<SubscriptionRow>& rows, QString* error)
{
    rows.clear();
    if (!db)
        return ListResult::NoDatabase;
    if (!db->Connection_get())
        return ListResult::NoConnection;
    std::vector<FeedSubscriptionPtr> subscriptions;
    if (!db->GetFeedSubscriptions(feedType, subscriptions, error))
        return ListResult::ReadFailed;

    const NewsLookupListPtr categories = db->StoryCategories_get();
    const NewsLookupListPtr priorities = db->Priorities_get();
    const SubscriptionTexts* texts = subscriptionTexts(feedType);
    for (const FeedSubscriptionPtr& s : subscriptions) {
        SubscriptionRow row;
        row.key = QLatin1Char('t') + QString::number(s->Reference_get());
        row.source = cvGeneral::BoundedLine(s->Source_get(), cvGeneral::kShownLineChars);
        row.reference = s->Reference_get();

        NewsLookupListPtr category = categories ? categories->Find(s->Category_get()) : nullptr;
        if (!category && categories && texts)
            category = categories->Find(texts->defaultCategory);
        if (category) {
            const NewsLookupListPtr parent = category->ParentItemNumber_get() != 0
                                                 ? categories->Find(category->ParentItemNumber_get())
                                                 : nullptr;
            if (parent) {
                row.imageKey = News4_Shared::GetCategoryImageKey(parent, kCategoryPrefix, images);
                row.category = parent->Description_get() + QLatin1Char('\\') + category->Description_get();
            } else {
                row.imageKey = News4_Shared::GetCategoryImageKey(category, kCategoryPrefix, images);
                row.category = category->Description_get();
            }
        }
        row.category = cvGeneral::BoundedLine(row.category, cvGeneral::kShownLineChars);
        if (const NewsLookupListPtr priority = priorities ? priorities->Find(s->Priority_get()) : nullptr)
            row.priority = cvGeneral::BoundedLine(priority->Description_get(), cvGeneral::kShownLineChars);
        row.lastChecked = retrieved(s->LastRetrieval_get())
                              ? DateTimeServices::FormatGeneralDate(s->LastRetrieval_get().toLocalTime())
                              : QStringLiteral("unknown");
        rows.push_back(std::move(row));
    }
    return ListResult::Listed;
}

ListButtons ListButtonStates(int rows, bool rowSelected)
{
    ListButtons buttons;
    buttons.add = rows < kMaxListedSubscriptions;
    buttons.edit = rows > 0 && rowSelected;
    buttons.remove = buttons.edit;
    return buttons;
}

int SelectionAfterDelete(int removedIndex, int rowsLeft)
{
    if (rowsLeft <= 0)
        return -1;
    return removedIndex >= rowsLeft ? rowsLeft - 1 : qMax(removedIndex, 0);
}

SubscriptionDetails LoadSubscriptionDetails(NewsDatabase* db, qint32 reference)
{
    SubscriptionDetails details;
    const FeedSubscriptionPtr stored = db && reference != 0 ? db->GetFeedSubscription(reference) : nullptr;
    if (!stored)
        return details;
    details.found = true;
    details.source = stored->Source_get();
    details.category = stored->Category_get();
    details.priority = stored->Priority_get();
    if (retrieved(stored->LastRetrieval_get()))
        details.lastChecked = DateTimeServices::FormatGeneralDate(stored->LastRetrieval_get().toLocalTime());
    return details;
}

qint32 GetParentCategory(NewsDatabase* db, qint32 category)
{
    newsdb::SqlConnection* connection = db ? db->Connection_get() : nullptr;
    if (!connection)
        return 0;
    return connection
        ->scalar(
            QStringLiteral("SELECT \"ParentItemNumber\" FROM \"StoryCategories\" WHERE \"ItemNumber\" = ?"),
            {category})
        .toInt();
}

OkOutcome ConfirmSubscription(NewsDatabase* db, qint32 feedType, qint32 reference,
                              SubscriptionEntries entries,
                              const std::function<std::optional<CategoryChoice>(qint32)>& selectCategory)
{
    OkOutcome outcome;
    const SubscriptionTexts* texts = subscriptionTexts(feedType);
    if (!texts)
        return outcome;
    const QString& name = entries.name;
    const QString stored = StoredSubscriptionName(feedType, name);

    // A name that is nothing once stored ("@", "http://") is as empty as blanks.
    if (stored.isEmpty()) {
        MsgBox(texts->emptyName, vbExclamation);
        outcome.result = OkOutcome::Refused;
        outcome.focus = EditorControl::Name;
        return outcome;
    }
    if (!entries.category) {
        MsgBox(texts->noCategory, vbExclamation);
        outcome.result = OkOutcome::Refused;
        outcome.focus = EditorControl::Category;
        return outcome;
    }

    const Advice advice =
        feedType == ftTwitter ? twitterAdvice(db, name, entries, selectCategory) : rssAdvice(db, entries);
    if (advice == Advice::CreateCategory) {
        outcome.result = OkOutcome::CreateCategory;
        return outcome;
    }
    if (advice == Advice::Stop)
        return outcome;

    if (!entries.priority) {
        MsgBox(texts->noPriority, vbExclamation);
        outcome.result = OkOutcome::Refused;
        outcome.focus = EditorControl::Priority;
        return outcome;
    }

    const bool duplicate = db && (feedType == ftTwitter ? db->IsTwitterUserSubscribed(reference, name)
                                                        : db->IsRSSFeedSubscribed(reference, name));
    if (duplicate) {
        MsgBox(texts->duplicateStart + name + QStringLiteral("' is already subscribed to."), vbInformation);
        outcome.result = OkOutcome::Refused;
        return outcome;
    }

    auto subscription = FeedSubscription::create();
    subscription->FeedType_let(feedType);
    subscription->Reference_let(reference);
    subscription->Source_let(stored);
    subscription->Category_let(entries.category->itemNumber);
    subscription->Priority_let(*entries.priority);
    subscription->LastRetrieval_let(kNothingRetrieved);
    subscription->LastStatusID_let(QString());
    // What the intake has already taken of the same user or feed is not taken again.
    if (reference != 0 && db) {
        const FeedSubscriptionPtr before = db->GetFeedSubscription(reference);
        if (before && before->FeedType_get() == feedType &&
            NewsDatabase::FeedSourceKey(feedType, before->Source_get()) ==
                NewsDatabase::FeedSourceKey(feedType, stored)) {
            subscription->LastRetrieval_let(before->LastRetrieval_get());
            subscription->LastStatusID_let(before->LastStatusID_get());
        }
    }

    if (!db || !db->SaveFeedSubscription(subscription)) {
        cvGeneral::WriteDebugLog(QStringLiteral("The subscription to '") + stored +
                                 QStringLiteral("' could not be stored"));
        outcome.result = OkOutcome::NotStored;
        return outcome;
    }
    outcome.result = OkOutcome::Stored;
    outcome.subscription = std::move(subscription);
    return outcome;
}

qint16 AddSubscriptionCategory(NewsDatabase* db, qint32 feedType, qint32 parentNumber,
                               const QString& description)
{
    const SubscriptionTexts* texts = subscriptionTexts(feedType);
    const NewsLookupListPtr root = db ? db->StoryCategories_get() : nullptr;
    if (!texts || !root || !db->Connection_get() || description.trimmed().isEmpty())
        return 0;

    NewsLookupListPtr node = NewsLookupList::create();
    node->ParentItemNumber_let(qint16(parentNumber));
    node->Description_let(description);
    node->IconReference_let(texts->iconReference);
    node->KillHours_let(kNewCategoryKillHours);
    node->ItemNumber_let(DirectoryFNShared::GetNextCategoryNumber(root, 0));
    const qint16 number = node->ItemNumber_get();
    if (number == 0)
        return 0;

    const NewsLookupListPtr parent = parentNumber == 0 ? root : root->Find(parentNumber);
    if (!parent || !parent->AddChild(node))
        return 0;
    if (!DirectoryFNShared::SaveCategoryTree(db->Connection_get(), QStringLiteral("StoryCategories"), 0, root,
                                             true, true, false)) {
        // The lists go back to what the table holds, so that a later write does not store this one.
        db->RefreshCategories();
        return 0;
    }
    db->RefreshCategories();
    return number;
}

} // namespace orvana::feeds
