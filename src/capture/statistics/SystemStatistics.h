#pragma once

#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsLookupList.h"
#include "services/newsdb/StatisticsFigures.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace orvana {

class CartStore;
class DirectoryService;
class NewsDatabase;
class PlayoutProfile;

// Where the statistics rows go: a list of two columns ("Item" and "Statistic") that only ever grows.
class StatisticsSink
{
public:
    virtual ~StatisticsSink() = default;
    // Appends a row with the text of its "Item" column; returns the row's number (from 0).
    virtual int AddRow(const QString& item, bool bold) = 0;
    // Fills the "Statistic" column of a row.
    virtual void SetStatistic(int row, const QString& statistic, bool bold) = 0;
    // Shows the rows added so far.
    virtual void Repaint() = 0;
    // Moves the activity animation on by one step.
    virtual void ActivityStep() = 0;
};

// What the statistics are gathered from: the process-wide objects, each of them possibly absent.
struct StatisticsSources
{
    NewsDatabase* NewsDB = nullptr;
    DirectoryService* CVDirectory = nullptr;
    PlayoutProfile* PlaySysGeneral = nullptr;
    CartStore* PlaySysAudio = nullptr;
};

// Gathers the system statistics into a sink: general information about the program, the contacts-and-
// users directory, the News Database (file, title and size, its three category trees with a count per
// category, the stories of each top-level story category, the bulletins) and the cart store (number of
// carts, folders, carts and bytes per block of 1,000 cart numbers).
//
// The figures of the databases are counted first (CountFigures), on a thread of their own with a session
// of their own to each database (see newsdb::countNewsFigures), and the rows of a part are then added from
// them (GatherNewsDatabaseStatistics, GatherCartStoreStatistics) on this thread: the program's thread never
// waits for a database server. A statement that fails counts as 0 and its failure is kept in Problems, so
// that one broken table never stops the gathering. Story categories are counted in the stories, audio
// categories in the cart store's carts and bulletin categories in the bulletins.
class SystemStatistics
{
public:
    // The kinds of category tree and where each is counted.
    enum class CategoryTree { Stories, Audio, Bulletins };

    explicit SystemStatistics(StatisticsSink& sink) : sink_(&sink) {}
    // Ends a counting under way (see CancelCounting).
    ~SystemStatistics();
    SystemStatistics(const SystemStatistics&) = delete;
    SystemStatistics& operator=(const SystemStatistics&) = delete;

    StatisticsSources Sources;
    // Reads, on the thread of the objects, what the gathering takes from them besides the figures (the
    // database's name and kind, its category trees, where its sessions are opened, the cart folders), so
    // that the figures can be counted meanwhile on a thread of their own. Forgets the figures counted.
    void TakeSnapshot();
    // Forgets the snapshot and the figures counted for it.
    void DropSnapshot();

    enum class Part { NewsDatabase, CartStore };
    // Counts the figures of one part (of the snapshot: taken now when none was) on a thread of its own
    // (the size of a database on a server is asked of the News Database's owner meanwhile), then keeps them
    // for the part's rows and runs `done` on this thread: later, never inside this call, and not when
    // `context` went first or the counting was cancelled. What could not be read is added to Problems. A
    // count that waits for a lock another session holds is tried again until the lock goes. A counting under
    // way is cancelled first.
    void CountFigures(Part part, QObject* context, std::function<void()> done);
    // Ends the counting under way at once: its thread lets go of its sessions at its next step, and its
    // `done` does not run.
    void CancelCounting();
    bool Counting() const { return counting_ != nullptr; }
    // The program's name and version ("major.minor.revision") for the "Software" row.
    QString ProductName = QStringLiteral("Orvana News Capture");
    QString Version;
    // The grouping and decimal characters of the figures.
    QLocale Locale;

    // The running story total: reset before the story-category tree is listed, added to by every count.
    qint64 StoryTotal = 0;
    // What failed during the gathering (one line each); empty when everything could be read.
    QStringList Problems;

    void GatherGeneralStatistics();
    void GatherDirectoryStatistics();
    // The rows of the two parts, from the figures counted for them (0 for every figure not counted).
    void GatherNewsDatabaseStatistics();
    void GatherCartStoreStatistics();

    // Adds the node's row (indented four blanks per level) and, depth first, the rows of all nodes below
    // it; every node but the root of the tree gets its count when that is above 0. Returns the row added,
    // or none for a missing node.
    std::optional<int> ListCategoryTree(std::optional<int> parentRow, qint16 depth,
                                        const NewsLookupListPtr& node,
                                        CategoryTree tree = CategoryTree::Stories);
    // The rows of every node below the tree's root, depth first, under the tree's heading row (which
    // stands for the root and carries the tree's size), each indented from the heading and with its count.
    void ListCategoriesBelow(int headingRow, const NewsLookupListPtr& root,
                             CategoryTree tree = CategoryTree::Stories);
    // The number of stories in the category as counted; added to the running total. 0 when no News
    // Database is open.
    qint64 CountCategoryStories(qint32 itemNumber);

    // Trees deeper than this are not listed further (a broken table cannot recurse without end).
    static constexpr qint16 kMaxTreeDepth = 64;

private:
    int addRow(const QString& item, bool bold = false);
    int addRow(const QString& item, const QString& statistic, bool bold = false, bool statisticBold = false);
    void blankRow() { addRow(QString()); }
    qint64 countInTree(CategoryTree tree, qint32 itemNumber);

    struct Snapshot
    {
        bool newsPresent = false;
        bool newsOpen = false;
        std::shared_ptr<DatabaseInfo> info;
        bool sqlServer = false;
        NewsLookupListPtr stories;
        NewsLookupListPtr audio;
        NewsLookupListPtr bulletins;
        newsdb::ConnectionRecipe newsRecipe;
        bool cartsPresent = false;
        newsdb::ConnectionRecipe cartRecipe;
        QString cartFolders; // as the profile's cart store names them
        QString cartFolder;  // where the store keeps its carts' audio files
    };
    Snapshot snapshotOrNow() const;

    // The figures of the News Database's part, and of the cart store's (counted with their files).
    struct NewsCounted
    {
        newsdb::NewsFigures figures;
        qint64 fileBytes = -1;   // the database file's length; -1 when missing
        NewsDatabase::Size size; // of a database on a server, as its owner read it
    };
    struct CartBlock
    {
        qint64 bytes = 0;
        qint64 files = 0;
    };
    struct CartsCounted
    {
        qint64 carts = 0;
        std::map<qint64, CartBlock> blocks;
        qint64 totalBytes = 0;
        qint64 filesFound = 0;
        QStringList problems;
    };
    static CartsCounted countCarts(const newsdb::ConnectionRecipe& recipe, const QString& folder,
                                   const newsdb::WorkCancel& cancel);

    StatisticsSink* sink_;
    std::optional<Snapshot> snapshot_;
    std::optional<NewsCounted> news_;
    std::optional<CartsCounted> carts_;
    std::shared_ptr<newsdb::WorkCancel> counting_; // the counting under way
};

} // namespace orvana
