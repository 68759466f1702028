/*
 * Holds the subscription windows' logic without widgets: list rows, button states, the editor's
 * loaded values, and the editor's OK as a chain of checks that ends in storing a FeedSubscription.
 * ConfirmSubscription checks name and category at once and works out the category advice, then a
 * shared Confirmation object travels through queued calls and database replies (afterAdvice, the
 * duplicate test, the read of the old record, store) and so outlives each step. Each outcome
 * reaches the caller through Confirmation::finish, which drops it once the given context object is
 * destroyed.
 */
#include "capture/feeds/Subscriptions.h"

#include "base/common/DebugLog.h"
#include "base/common/TextBounds.h"
#include "base/core/DateTimeServices.h"
#include "base/core/PromptService.h"
#include "capture/feeds/IntakeRules.h"
#include "services/categories/CategoryImages.h"
#include "services/categories/DirectoryFNShared.h"
#include "services/newsdb/NewsDatabase.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace orvana::feeds {

namespace {

const QString kCategoryPrefix = QStringLiteral("scat");
// Taken from a default-constructed FeedSubscription; store writes it into each new subscription,
// and retrieved() treats it as "never".
const QDateTime kNothingRetrieved = FeedSubscription().LastRetrieval_get();

bool retrieved(const QDateTime& lastRetrieval)
{
    // Both an unset date and that default count as nothing retrieved, showing "unknown" in the
    // list and an empty line in the editor.
    return newsdb::isDateSet(lastRetrieval) && lastRetrieval != kNothingRetrieved;
}

enum class Advice { GoOn, CreateCategory, Stop };

// The advice to give the feed a category of its own: Yes makes one, No goes on without, Cancel stops.
Advice askToCreateCategory(const QString& question)
{
    // Any answer other than Yes or No, Cancel included, stops the OK.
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
    // When the selected category's shown text already contains "@name" (any letter case), it
    // counts as the user's own category and no question is asked.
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
    // Yes selects the existing category through selectCategory; when nothing is selected (no
    // callback, or it returns nothing) the OK stops, otherwise that entry replaces the editor's
    // category so store files the subscription there.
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

Advice rssAdvice(qint32 parent)
{
    // A sub-category (any non-zero parent) passes without a question; only a top-level category
    // prompts one.
    if (parent != 0)
        return Advice::GoOn;
    return askToCreateCategory(QStringLiteral("It is best practice to store each RSS feed in a separate "
                                              "sub-category.\n\nWould you like to create a new Category "
                                              "for this RSS feed?"));
}

// Runs `work` on a later turn of this thread, unless `context` (when given) is gone by then.
void later(QObject* context, std::function<void()> work)
{
    // The work never runs inside the caller; Qt drops the queued call if the context object is
    // destroyed first, and without a context it is queued on the application object.
    QMetaObject::invokeMethod(context ? context : QCoreApplication::instance(), std::move(work),
                              Qt::QueuedConnection);
}

// The editor's OK from the duplicate test on, once the advice and the priority have passed.
struct Confirmation
{
    NewsDatabase* db = nullptr;
    qint32 feedType = 0;
    qint32 reference = 0;
    SubscriptionEntries entries;
    const SubscriptionTexts* texts = nullptr;
    QPointer<QObject> context;
    // QPointer is null both when no context was given and when it was destroyed, so gone() needs
    // this flag to be true only in the second case.
    bool watch = false;
    std::function<void(const OkOutcome&)> done;

    bool gone() const { return watch && !context; }

    void finish(const OkOutcome& outcome) const
    {
        if (!gone() && done)
            done(outcome);
    }

    void refused(EditorControl focus = EditorControl::None) const
    {
        OkOutcome outcome;
        outcome.result = OkOutcome::Refused;
        outcome.focus = focus;
        finish(outcome);
    }

    // Steps 4 on: the priority, the duplicate test, the store.
    static void afterAdvice(const std::shared_ptr<Confirmation>& self, Advice advice)
    {
        // The editor may have closed while a question or the parent lookup was pending; the chain
        // then ends without any outcome.
        if (self->gone())
            return;
        if (advice == Advice::CreateCategory) {
            OkOutcome outcome;
            outcome.result = OkOutcome::CreateCategory;
            self->finish(outcome);
            return;
        }
        if (advice == Advice::Stop) {
            self->finish(OkOutcome());
            return;
        }
        // The priority is checked only after the advice, so a user who asked for a new category is
        // not told first that a priority is missing.
        if (!self->entries.priority) {
            MsgBox(self->texts->noPriority, vbExclamation);
            self->refused(EditorControl::Priority);
            return;
        }
        // Without a database store still runs on a later turn; finding no database there, it
        // reports NotStored.
        if (!self->db) {
            later(self->context, [self] { store(self, nullptr); });
            return;
        }
        self->db->IsSubscribed(self->feedType, self->reference, self->entries.name, self->context,
                               [self](bool duplicate, bool) {
                                   if (duplicate) {
                                       MsgBox(self->texts->duplicateStart + self->entries.name +
                                                  QStringLiteral("' is already subscribed to."),
                                              vbInformation);
                                       self->refused();
                                       return;
                                   }
                                   // Reference 0 is a new subscription, so there is no stored
                                   // record whose retrieval state could carry over.
                                   if (self->reference == 0) {
                                       store(self, nullptr);
                                       return;
                                   }
                                   self->db->GetFeedSubscription(
                                       self->reference, self->context,
                                       [self](const FeedSubscriptionPtr& before) { store(self, before); });
                               });
    }

    // Stores the subscription; what the intake has already taken of the same user or feed, as `before`
    // holds it, is not taken again.
    static void store(const std::shared_ptr<Confirmation>& self, const FeedSubscriptionPtr& before)
    {
        const qint32 feedType = self->feedType;
        const QString stored = StoredSubscriptionName(feedType, self->entries.name);
        auto subscription = FeedSubscription::create();
        subscription->FeedType_let(feedType);
        subscription->Reference_let(self->reference);
        subscription->Source_let(stored);
        // Both dereferences rest on earlier checks: the category was required in
        // ConfirmSubscription and twitterAdvice replaces it only with a selected entry; the
        // priority was required in afterAdvice.
        subscription->Category_let(self->entries.category->itemNumber);
        subscription->Priority_let(*self->entries.priority);
        subscription->LastRetrieval_let(kNothingRetrieved);
        subscription->LastStatusID_let(QString());
        // LastRetrieval and LastStatusID carry over only when the feed type matches and both names
        // give the same FeedSourceKey; a rename to another user or feed keeps the defaults set
        // above, so the intake starts over for it.
        if (before && before->FeedType_get() == feedType &&
            NewsDatabase::FeedSourceKey(feedType, before->Source_get()) ==
                NewsDatabase::FeedSourceKey(feedType, stored)) {
            subscription->LastRetrieval_let(before->LastRetrieval_get());
            subscription->LastStatusID_let(before->LastStatusID_get());
        }
        const auto notStored = [self, stored] {
            cvGeneral::WriteDebugLog(QStringLiteral("The subscription to '") + stored +
                                     QStringLiteral("' could not be stored"));
            OkOutcome outcome;
            outcome.result = OkOutcome::NotStored;
            self->finish(outcome);
        };
        if (!self->db) {
            notStored();
            return;
        }
        // The lambda keeps the subscription alive so the outcome hands over exactly the object
        // that was saved.
        self->db->SaveFeedSubscription(subscription, self->context, [self, subscription, notStored](bool ok) {
            if (!ok) {
                notStored();
                return;
            }
            OkOutcome outcome;
            outcome.result = OkOutcome::Stored;
            outcome.subscription = subscription;
            self->finish(outcome);
        });
    }
};

} // namespace

const SubscriptionTexts* subscriptionTexts(qint32 feedType)
{
    // Fields follow SubscriptionTexts' order: the maximum name length is 15 for Twitter and 255
    // for RSS, and "Twitter" and "RSS" are the icon references. The static objects are built on
    // first call, so the returned pointers stay valid afterwards.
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
    // The "@" goes before the stored form of the name, and twitterAdvice compares that same text
    // against the selected category and the existing ones.
    return QLatin1Char('@') + StoredSubscriptionName(ftTwitter, typed);
}

std::vector<SubscriptionRow> ListSubscriptions(NewsDatabase* db, qint32 feedType,
                                               const std::vector<FeedSubscriptionPtr>& subscriptions,
                                               const ImageListTarget* images)
{
    std::vector<SubscriptionRow> rows;
    // Without a database no rows are built, even for a non-empty subscription list.
    if (!db)
        return rows;
    const NewsLookupListPtr categories = db->StoryCategories_get();
    const NewsLookupListPtr priorities = db->Priorities_get();
    const SubscriptionTexts* texts = subscriptionTexts(feedType);
    for (const FeedSubscriptionPtr& s : subscriptions) {
        SubscriptionRow row;
        // Reference 42 gives the key "t42".
        row.key = QLatin1Char('t') + QString::number(s->Reference_get());
        row.source = cvGeneral::BoundedLine(s->Source_get(), cvGeneral::kShownLineChars);
        row.reference = s->Reference_get();

        NewsLookupListPtr category = categories ? categories->Find(s->Category_get()) : nullptr;
        // A category number the table no longer holds is shown as the feed type's default (400 for
        // Twitter, 500 for RSS); if that is missing too, the row has no category text or picture.
        if (!category && categories && texts)
            category = categories->Find(texts->defaultCategory);
        if (category) {
            // Only one level of parent is looked at; a category whose parent number is not found
            // shows with its own name and picture.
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
        // Cut after the join, so "Parent\Child" as a whole fits one row.
        row.category = cvGeneral::BoundedLine(row.category, cvGeneral::kShownLineChars);
        if (const NewsLookupListPtr priority = priorities ? priorities->Find(s->Priority_get()) : nullptr)
            row.priority = cvGeneral::BoundedLine(priority->Description_get(), cvGeneral::kShownLineChars);
        row.lastChecked = retrieved(s->LastRetrieval_get())
                              ? DateTimeServices::FormatGeneralDate(s->LastRetrieval_get().toLocalTime())
                              : QStringLiteral("unknown");
        rows.push_back(std::move(row));
    }
    return rows;
}

ListButtons ListButtonStates(int rows, bool rowSelected)
{
    ListButtons buttons;
    // 99 rows still allow Add and 100 do not; Edit and Remove need a non-empty list and a
    // selection.
    buttons.add = rows < kMaxListedSubscriptions;
    buttons.edit = rows > 0 && rowSelected;
    buttons.remove = buttons.edit;
    return buttons;
}

int SelectionAfterDelete(int removedIndex, int rowsLeft)
{
    if (rowsLeft <= 0)
        return -1;
    // Removing index 2 from six rows leaves five and selects 2; removing index 5, the last,
    // selects 4; a negative index selects 0; no rows left gives -1.
    return removedIndex >= rowsLeft ? rowsLeft - 1 : qMax(removedIndex, 0);
}

SubscriptionDetails LoadSubscriptionDetails(const FeedSubscriptionPtr& stored)
{
    SubscriptionDetails details;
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

void GetParentCategory(NewsDatabase* db, qint32 category, QObject* context, std::function<void(qint32)> reply)
{
    if (db) {
        db->ParentCategory(category, context, std::move(reply));
        return;
    }
    QPointer<QObject> watched(context);
    const bool watch = context != nullptr;
    // Without a database the answer is 0, posted through the application object; the QPointer test
    // keeps it from reaching a destroyed context.
    later(nullptr, [reply = std::move(reply), watched, watch] {
        if ((!watch || watched) && reply)
            reply(0);
    });
}

void ConfirmSubscription(NewsDatabase* db, qint32 feedType, qint32 reference, SubscriptionEntries entries,
                         std::function<std::optional<CategoryChoice>(qint32)> selectCategory,
                         QObject* context, std::function<void(const OkOutcome&)> done)
{
    auto self = std::make_shared<Confirmation>();
    self->db = db;
    self->feedType = feedType;
    self->reference = reference;
    self->entries = std::move(entries);
    self->texts = subscriptionTexts(feedType);
    self->context = context;
    self->watch = context != nullptr;
    self->done = std::move(done);
    // Early refusals go through answer, which posts finish to a later turn, so done is never
    // called before this function returns even though the message box was already shown.
    const auto answer = [self](OkOutcome outcome) {
        later(self->context, [self, outcome] { self->finish(outcome); });
    };
    // An unknown feed type ends with a Stopped outcome and no message.
    if (!self->texts) {
        answer(OkOutcome());
        return;
    }
    const QString& name = self->entries.name;

    // A name that is nothing once stored ("@", "http://") is as empty as blanks.
    if (StoredSubscriptionName(feedType, name).isEmpty()) {
        MsgBox(self->texts->emptyName, vbExclamation);
        OkOutcome outcome;
        outcome.result = OkOutcome::Refused;
        outcome.focus = EditorControl::Name;
        answer(outcome);
        return;
    }
    if (!self->entries.category) {
        MsgBox(self->texts->noCategory, vbExclamation);
        OkOutcome outcome;
        outcome.result = OkOutcome::Refused;
        outcome.focus = EditorControl::Category;
        answer(outcome);
        return;
    }
    if (feedType == ftTwitter) {
        // The Twitter advice, its questions included, is worked out inside this call and
        // afterAdvice runs on a later turn; the RSS advice needs the category's parent and so
        // waits for that reply.
        const Advice advice = twitterAdvice(db, name, self->entries, selectCategory);
        later(self->context, [self, advice] { Confirmation::afterAdvice(self, advice); });
        return;
    }
    GetParentCategory(db, self->entries.category->itemNumber, context,
                      [self](qint32 parent) { Confirmation::afterAdvice(self, rssAdvice(parent)); });
}

void AddSubscriptionCategory(NewsDatabase* db, qint32 feedType, qint32 parentNumber,
                             const QString& description, QObject* context, std::function<void(qint16)> done)
{
    QPointer<QObject> watched(context);
    const bool watch = context != nullptr;
    const auto answer = [done, watched, watch](qint16 number) {
        if ((!watch || watched) && done)
            done(number);
    };
    const SubscriptionTexts* texts = subscriptionTexts(feedType);
    const NewsLookupListPtr root = db ? db->StoryCategories_get() : nullptr;
    // No texts, no category tree, a closed database or a blank description each answer 0 on a
    // later turn without touching the tree.
    if (!texts || !root || !db->IsOpen() || description.trimmed().isEmpty()) {
        later(nullptr, [answer] { answer(0); });
        return;
    }

    NewsLookupListPtr node = NewsLookupList::create();
    // parentNumber is narrowed to qint16, the width the tree's item numbers use here.
    node->ParentItemNumber_let(qint16(parentNumber));
    node->Description_let(description);
    node->IconReference_let(texts->iconReference);
    node->KillHours_let(kNewCategoryKillHours);
    node->ItemNumber_let(DirectoryFNShared::GetNextCategoryNumber(root, 0));
    const qint16 number = node->ItemNumber_get();
    const NewsLookupListPtr parent = parentNumber == 0 ? root : root->Find(parentNumber);
    // A number of 0, a parent not in the tree or a refused AddChild all answer 0 before anything
    // is written.
    if (number == 0 || !parent || !parent->AddChild(node)) {
        later(nullptr, [answer] { answer(0); });
        return;
    }
    // The lists are read again whatever became of the write, so that after a failure they are what the
    // table holds and a later write does not store this one.
    DirectoryFNShared::SaveCategoryTree(
        db, QStringLiteral("StoryCategories"), 0, root, true, true, false, nullptr,
        [db, number, answer](bool written) {
            // The refresh's own result is ignored; the new number goes out only when the write
            // succeeded, otherwise 0.
            db->RefreshCategories(nullptr, [written, number, answer](bool) { answer(written ? number : 0); });
        });
}

} // namespace orvana::feeds
