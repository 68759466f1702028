#pragma once

#include "services/newsdb/FeedSubscription.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace orvana {
class ImageListTarget;
class NewsDatabase;
} // namespace orvana

// The rules of the two subscription windows (the list of Twitter and RSS subscriptions and its
// editor), free of widgets: what they show, the checks of the editor's OK in their order, the name a
// subscription is stored under and the category the editor advises.
namespace orvana::feeds {

// A list window offers Add only while its list holds fewer rows than this.
inline constexpr int kMaxListedSubscriptions = 100;
// Kill hours of a category made by the editor.
inline constexpr qint32 kNewCategoryKillHours = 240;

// What the windows show and say for one kind of subscription.
struct SubscriptionTexts
{
    QString nameLabel;
    QString prefix; // shown before the text box
    QString lastCheckedLabel;
    int maxLength = 0;
    qint16 defaultCategory = 0; // of a new subscription, and of a listed one whose category is gone
    QString iconReference;      // of a category made by the editor
    QString emptyName;
    QString noCategory;
    QString noPriority;
    QString duplicateStart; // then the name and "' is already subscribed to."
};
// The texts of ftTwitter and ftRSS; null for any other feed type.
const SubscriptionTexts* subscriptionTexts(qint32 feedType);

// The name a subscription is stored under: without leading and trailing blanks, a Twitter name without
// any "@", an RSS address without a leading "http://" in any letter case. Another scheme ("https://")
// stays, so that the feed is loaded as given.
QString StoredSubscriptionName(qint32 feedType, const QString& typed);
// The RSS address box as it leaves the focus: an address that begins, after blanks, with "http://" in
// any letter case loses the blanks and that prefix; any other text stays as it is.
QString AddressLeavingField(const QString& text);
// The name the editor offers for a new category: "@" and the screen name for a Twitter user, nothing
// for an RSS feed.
QString OfferedCategoryName(qint32 feedType, const QString& typed);

// One row of a list window; each text at most a row's worth (cvGeneral::kShownLineChars).
struct SubscriptionRow
{
    QString key; // "t" and the Reference
    QString source;
    QString imageKey; // the picture of the row's category (its parent's for a sub-category)
    QString category; // the description; "parent\child" for a sub-category
    QString priority;
    QString lastChecked; // "unknown" while nothing was retrieved
    qint32 reference = 0;
};

// The subscriptions of one kind (as read, in the library's order of names) as the list window shows them.
// `images` decides the picture keys (prefix "scat"); the categories and priorities are those `db` holds.
std::vector<SubscriptionRow> ListSubscriptions(NewsDatabase* db, qint32 feedType,
                                               const std::vector<FeedSubscriptionPtr>& subscriptions,
                                               const ImageListTarget* images);

// The buttons of one list.
struct ListButtons
{
    bool add = false;
    bool edit = false;
    bool remove = false;
};
ListButtons ListButtonStates(int rows, bool rowSelected);
// The row to select after the row at `removedIndex` was taken out of a list that now holds `rowsLeft`
// rows: the row that took its place, or the new last row when the last one went; -1 when none is left.
int SelectionAfterDelete(int removedIndex, int rowsLeft);

// What the editor shows of a stored subscription.
struct SubscriptionDetails
{
    bool found = false;
    QString source;
    qint32 category = 0;
    qint32 priority = 0;
    // The last retrieval in the general date form; empty (the line hidden) while nothing was retrieved.
    QString lastChecked;
};
// What the editor shows of the stored subscription `stored` (null: none was found).
SubscriptionDetails LoadSubscriptionDetails(const FeedSubscriptionPtr& stored);

// The number of the category `category` hangs under, read from the category table; 0 for a top-level
// category, for a number the table does not hold and without a database. `reply` gets it later, on this
// thread (dropped once `context` is gone).
void GetParentCategory(NewsDatabase* db, qint32 category, QObject* context,
                       std::function<void(qint32)> reply);

// The entry chosen in the editor's category list.
struct CategoryChoice
{
    qint32 itemNumber = 0;
    QString text; // as the list shows it
};

// What the editor holds when OK is pressed.
struct SubscriptionEntries
{
    QString name; // as typed
    std::optional<CategoryChoice> category;
    std::optional<qint32> priority;
};

enum class EditorControl { None, Name, Category, Priority };

struct OkOutcome
{
    enum Result {
        Refused,        // a message was shown; the dialog stays open (focus: the control concerned)
        Stopped,        // the user cancelled a question, or the chosen category could not be selected
        CreateCategory, // the user wants a new category: run the new sub-category flow
        Stored,         // the subscription was stored; the dialog closes
        NotStored,      // the library did not store it; the dialog stays open
    };
    Result result = Stopped;
    EditorControl focus = EditorControl::None;
    FeedSubscriptionPtr subscription; // what was stored
};

// The editor's OK, in order: a name, a category, the category advice (questions through the prompt
// service), a priority, no second subscription of the same name (compared as the library compares
// them), then the store. Editing keeps the stored LastRetrieval and LastStatusID while the name still
// names the same user or feed; a new or renamed subscription starts with nothing retrieved.
// `selectCategory` selects a category in the editor's list by number and tells what is then selected.
// The checks that need the database ask it and go on in its replies: `done` gets the outcome later, on
// this thread, never inside this call; nothing more happens once `context` is gone.
void ConfirmSubscription(NewsDatabase* db, qint32 feedType, qint32 reference, SubscriptionEntries entries,
                         std::function<std::optional<CategoryChoice>(qint32)> selectCategory,
                         QObject* context, std::function<void(const OkOutcome&)> done);

// Makes a story category named `description` under `parentNumber` (at the top for 0), with the feed
// type's icon and 240 kill hours, writes the category tree and reads the lists again. `done` gets the new
// category's number later, on this thread (dropped once `context` is gone); 0 when nothing was made (an
// empty name, a parent that is not there, no free number, or a failed write, which leaves the lists as
// the table holds them).
void AddSubscriptionCategory(NewsDatabase* db, qint32 feedType, qint32 parentNumber,
                             const QString& description, QObject* context, std::function<void(qint16)> done);

} // namespace orvana::feeds
