/*
 * Counts the News Database and cart store figures on a detached job and then writes the rows of
 * general, directory, News Database and cart store statistics into the sink. A snapshot of the
 * sources is taken on this thread, or read live when none was taken. CountFigures copies that
 * snapshot, starts the job for one part and stores its result into news_ or carts_, but only while
 * the job's cancel token is still counting_. The Gather methods read the snapshot and whatever
 * figures were stored, so a part that was not counted shows zeros. Category trees are listed
 * recursively, and the story counts also build StoryTotal.
 */
#include "capture/statistics/SystemStatistics.h"

#include "base/common/DebugLog.h"
#include "base/core/DetachedWork.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "capture/statistics/StatisticsText.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>

namespace orvana {

using namespace statistics;

namespace {

constexpr int kCartsPerBlock = 1000;

// The block of 1,000 cart numbers a cart belongs to (block b holds b * 1000 + 1 to b * 1000 + 1000).
qint64 blockOf(qint64 cartNumber)
{
    // Integer division truncates towards zero: cart 1000 gives block 0 and cart 1001 gives block
    // 1. Numbers from 0 down to -999 also land in block 0.
    return (cartNumber - 1) / kCartsPerBlock;
}

// "4.0.25" with every number in decimal without leading zeros.
QString versionNumbers(const QString& version)
{
    QStringList numbers;
    for (const QString& part : version.split(QLatin1Char('.')))
        numbers << QString::number(part.toInt());
    return numbers.join(QLatin1Char('.'));
}

qint64 fileLength(const QString& path)
{
    // An empty path gives -1 without asking the file system. countCarts treats any negative length
    // as a file not found.
    if (path.isEmpty())
        return -1;
    return static_cast<qint64>(FileSystemServices::instance().GetFileLength(path));
}

// The audio file of a cart in the store's folder, named as the store names it (CartStore::CartFileName):
// the file its row names, or "<number>.wav".
QString cartFile(const QString& folder, qint32 number, const QString& stored)
{
    // The row's own file name is used only when folders::isSafeName accepts it; otherwise cart 42
    // falls back to "<folder>/42.wav".
    if (!stored.isEmpty() && folders::isSafeName(stored))
        return QDir(folder).filePath(stored);
    return QDir(folder).filePath(QString::number(number) + QStringLiteral(".wav"));
}

} // namespace

SystemStatistics::~SystemStatistics()
{
    // Cancelling marks the token the pending replies hold, so their `take` returns false and they
    // never touch this destroyed object.
    CancelCounting();
}

SystemStatistics::Snapshot SystemStatistics::snapshotOrNow() const
{
    // Without a snapshot every call reads the sources again, so two Gather calls can see different
    // states.
    if (snapshot_)
        return *snapshot_;
    Snapshot now;
    if (NewsDatabase* db = Sources.NewsDB) {
        now.newsPresent = true;
        now.info = db->DatabaseInfo_get();
        now.newsOpen = now.info != nullptr;
        now.sqlServer = db->IsSqlServer_get();
        now.stories = db->StoryCategories_get();
        now.audio = db->AudioCategories_get();
        now.bulletins = db->BulletinCategories_get();
        // The news recipe is read only when DatabaseInfo exists; otherwise it stays default, and
        // the counting job checks isValid before counting.
        if (now.newsOpen)
            now.newsRecipe = db->ConnectionRecipe_get();
    }
    if (CartStore* store = Sources.PlaySysAudio) {
        now.cartsPresent = true;
        now.cartRecipe = store->ConnectionRecipe_get();
        now.cartFolder = store->Location_get();
        // The recipe and the audio folder always come from PlaySysAudio. The folder list is taken
        // from the profile's cart store when the profile has one.
        CartStore* locations = store;
        if (Sources.PlaySysGeneral)
            if (CartStore* profileStore = Sources.PlaySysGeneral->CartStore_get().get())
                locations = profileStore;
        now.cartFolders = locations->FileLocations_get();
    }
    return now;
}

void SystemStatistics::TakeSnapshot()
{
    // Dropping first means figures counted for the old snapshot are never kept beside the new one.
    DropSnapshot();
    snapshot_ = snapshotOrNow();
}

void SystemStatistics::DropSnapshot()
{
    snapshot_.reset();
    news_.reset();
    carts_.reset();
}

void SystemStatistics::CancelCounting()
{
    if (counting_)
        counting_->cancel();
    // After this, Counting() is false and no earlier reply can pass `take`, since its token is
    // cancelled and no longer counting_.
    counting_.reset();
}

void SystemStatistics::CountFigures(Part part, QObject* context, std::function<void()> done)
{
    // Cancelling before the new token is installed makes any earlier reply fail `take`.
    CancelCounting();
    if (!snapshot_)
        TakeSnapshot();
    // A copy, so a later TakeSnapshot or DropSnapshot cannot change what this counting works from.
    const Snapshot snapshot = *snapshot_;
    auto cancel = std::make_shared<newsdb::WorkCancel>();
    counting_ = cancel;
    // The reply touches this object only while the counting is its own: a cancel (this object's end
    // included) comes first on this same thread.
    const auto take = [this, cancel](auto apply) {
        // Both checks are needed. A cancelled token is one case; a newer CountFigures that
        // replaced counting_ is the other. Resetting before apply leaves Counting() false by the
        // time `done` runs.
        if (cancel->cancelled() || counting_ != cancel)
            return false;
        counting_.reset();
        apply();
        return true;
    };
    if (part == Part::NewsDatabase) {
        newsdb::NewsCountRequest request;
        request.news = snapshot.newsRecipe;
        // The audio categories are counted in the cart store's carts.
        request.carts = snapshot.cartRecipe;
        if (snapshot.stories)
            for (qint32 i = 1; i <= snapshot.stories->Count_get(); ++i)
                if (const NewsLookupListPtr node = snapshot.stories->Item(i))
                    request.topCategories << qint32(node->ItemNumber_get());
        // Only a file database has a path to measure. For a server database the path is empty, so
        // fileBytes stays -1.
        const QString file = snapshot.info && !snapshot.sqlServer ? snapshot.info->FileName_get() : QString();
        // The counts are made on a thread of their own; the size of a database on a server is asked of
        // the database's owner meanwhile. `done` follows the last of the two.
        auto counted = std::make_shared<NewsCounted>();
        const bool askSize = snapshot.sqlServer && snapshot.info && Sources.NewsDB;
        // One expected reply per source. With a size request, whichever reply comes first takes 2
        // down to 1 and returns, and the second takes it to 0 and stores the shared `counted`.
        auto waiting = std::make_shared<int>(askSize ? 2 : 1);
        const auto arrived = [take, done = std::move(done), this, counted, waiting] {
            if (--*waiting > 0)
                return;
            // `done` runs only when the result was accepted, never for a stale or cancelled
            // counting.
            if (take([&] {
                    Problems << counted->figures.problems;
                    news_ = std::move(*counted);
                }) &&
                done)
                done();
        };
        startDetached<NewsCounted>(
            context,
            [request, file, cancel](const std::atomic<bool>&) {
                NewsCounted figures;
                // With an invalid recipe the figures stay default, but the file length is still
                // read.
                if (request.news.isValid())
                    figures.figures = newsdb::countNewsFigures(request, *cancel);
                figures.fileBytes = fileLength(file);
                return figures;
            },
            [counted, arrived](NewsCounted figures) {
                counted->figures = std::move(figures.figures);
                counted->fileBytes = figures.fileBytes;
                arrived();
            });
        // The size request runs alongside the job and reports through `context`, feeding the same
        // `arrived` countdown.
        if (askSize)
            Sources.NewsDB->GetDatabaseSize(snapshot.info->DatabaseName_get(), context,
                                            [counted, arrived](NewsDatabase::Size size) {
                                                counted->size = size;
                                                arrived();
                                            });
        // Returning here keeps the cart counting from also starting for the News Database part.
        return;
    }
    startDetached<CartsCounted>(
        context,
        [recipe = snapshot.cartRecipe, folder = snapshot.cartFolder, cancel](const std::atomic<bool>&) {
            // countCarts is static, so the job reads no member of this object, only the copied
            // recipe and folder.
            return countCarts(recipe, folder, *cancel);
        },
        [take, done = std::move(done), this](CartsCounted counted) {
            if (take([&] {
                    Problems << counted.problems;
                    carts_ = std::move(counted);
                }) &&
                done)
                done();
        });
}

SystemStatistics::CartsCounted SystemStatistics::countCarts(const newsdb::ConnectionRecipe& recipe,
                                                            const QString& folder,
                                                            const newsdb::WorkCancel& cancel)
{
    CartsCounted counted;
    // An invalid recipe gives zero carts and no blocks.
    if (!recipe.isValid())
        return counted;
    const newsdb::CartFigures figures = newsdb::countCartFigures(recipe, cancel);
    counted.carts = figures.carts;
    counted.problems = figures.problems;
    // One entry per block from the lowest cart's to the highest cart's; an empty store has none.
    if (!figures.rows.empty())
        for (qint64 b = blockOf(figures.rows.front().number); b <= blockOf(figures.rows.back().number); ++b)
            counted.blocks[b] = CartBlock();
    for (const newsdb::CartRow& row : figures.rows) {
        // A cancel stops at the next row. The partial result is returned, but `take` discards it
        // because the token is cancelled.
        if (cancel.cancelled())
            break;
        // One look at the file: a missing file has no length.
        const qint64 length = fileLength(cartFile(folder, row.number, row.audioFile));
        if (length < 0)
            continue;
        // If a row fell outside the prepared range, operator[] would add its block anyway.
        CartBlock& block = counted.blocks[blockOf(row.number)];
        block.bytes += length;
        ++block.files;
        counted.totalBytes += length;
        ++counted.filesFound;
    }
    return counted;
}

int SystemStatistics::addRow(const QString& item, bool bold)
{
    return sink_->AddRow(item, bold);
}

int SystemStatistics::addRow(const QString& item, const QString& statistic, bool bold, bool statisticBold)
{
    // The statistic is set on the row number the sink just returned.
    const int row = sink_->AddRow(item, bold);
    sink_->SetStatistic(row, statistic, statisticBold);
    return row;
}

void SystemStatistics::GatherGeneralStatistics()
{
    addRow(QStringLiteral("General Information:"), true);
    addRow(QStringLiteral("Software"),
           ProductName + QStringLiteral(" (v") + versionNumbers(Version) + QLatin1Char(')'));
    sink_->Repaint();
    sink_->ActivityStep();
}

void SystemStatistics::GatherDirectoryStatistics()
{
    blankRow();
    addRow(QStringLiteral("Corvane Directory:"), true);
    DirectoryService* directory = Sources.CVDirectory;
    if (!directory) {
        addRow(QStringLiteral("No Directory Open"), QString());
    } else {
        // The directory keeps its records in the settings store (or on its database connection) and its
        // action log in its folder: it has no database file of its own.
        addRow(QStringLiteral("Directory Folder"), directory->Location_get());
        const QString connection = directory->DatabaseConnection_get();
        addRow(QStringLiteral("Records Kept In"),
               connection.isEmpty() ? QStringLiteral("The settings store of this computer") : connection);
        sink_->ActivityStep();
        addRow(QStringLiteral("Number of Contacts"),
               QString::number(directory->GetContacts(QString(), 0, 0).size()));
        sink_->ActivityStep();
        addRow(QStringLiteral("Number of Users"), QString::number(directory->GetUsers().size()));
        sink_->ActivityStep();
        const auto user = directory->CurrentUser_get();
        addRow(QStringLiteral("Current User"), user ? user->Name_get() + QStringLiteral(" (\"") +
                                                          user->LoginName_get() + QStringLiteral("\")")
                                                    : QStringLiteral("Not logged in"));
        qint64 websites = 0;
        // Only non-null sites with a non-empty address are counted.
        for (const auto& site : directory->GetWebsites(QString()))
            if (site && !site->Address_get().isEmpty())
                ++websites;
        addRow(QStringLiteral("Number of Websites"), QString::number(websites));
    }
    sink_->Repaint();
    sink_->ActivityStep();
}

void SystemStatistics::GatherNewsDatabaseStatistics()
{
    // Without counted figures, news_ is empty and every count below falls back to 0.
    const Snapshot snapshot = snapshotOrNow();
    if (!snapshot.newsPresent)
        return;
    const newsdb::NewsFigures figures = news_ ? news_->figures : newsdb::NewsFigures();
    const std::shared_ptr<DatabaseInfo> info = snapshot.info;
    if (info) {
        blankRow();
        addRow(QStringLiteral("News Database:"), true);
        // A database on a server has no file: its server and name stand in the file name's place.
        const QString fileName = info->FileName_get().isEmpty()
                                     ? info->Server_get() + QLatin1Char('/') + info->DatabaseName_get()
                                     : info->FileName_get();
        addRow(QStringLiteral("Database File Name"), fileName);
        addRow(QStringLiteral("Database Title"), info->Title_get());
        sink_->ActivityStep();

        if (snapshot.sqlServer) {
            const NewsDatabase::Size size = news_ ? news_->size : NewsDatabase::Size();
            // The size row is added only when the owner's reply reported success; otherwise the
            // row is left out.
            if (size.ok)
                addRow(QStringLiteral("Database File Size"),
                       QStringLiteral("Data: %1 GB %2 MB, log: %3 GB %4 MB")
                           .arg(size.dataGigabytes)
                           .arg(size.dataMegabytes)
                           .arg(size.logGigabytes)
                           .arg(size.logMegabytes));
        } else {
            addRow(QStringLiteral("Database File Size"),
                   fileSizeText(qMax<qint64>(news_ ? news_->fileBytes : 0, 0), Locale));
        }
        sink_->ActivityStep();
        // Reset just before the story tree, because CountCategoryStories adds each listed node's
        // count and the total is read right after the tree. The audio and bulletin trees leave it
        // alone.
        StoryTotal = 0;

        const NewsLookupListPtr stories = snapshot.stories;
        blankRow();
        const int storyHeading = addRow(QStringLiteral("Story Categories"),
                                        categoryCountText(stories ? stories->TotalCount_get() : 0), true);
        ListCategoriesBelow(storyHeading, stories, CategoryTree::Stories);

        blankRow();
        sink_->ActivityStep();
        addRow(QStringLiteral("Total Number of Stories"), countText(StoryTotal, Locale));

        const NewsLookupListPtr audio = snapshot.audio;
        blankRow();
        const int audioHeading = addRow(QStringLiteral("Audio Categories"),
                                        categoryCountText(audio ? audio->TotalCount_get() : 0), true);
        ListCategoriesBelow(audioHeading, audio, CategoryTree::Audio);

        const NewsLookupListPtr bulletins = snapshot.bulletins;
        blankRow();
        const int bulletinHeading =
            addRow(QStringLiteral("Bulletin Categories"),
                   categoryCountText(bulletins ? bulletins->TotalCount_get() : 0), true);
        ListCategoriesBelow(bulletinHeading, bulletins, CategoryTree::Bulletins);

        sink_->ActivityStep();
        blankRow();
        addRow(QStringLiteral("News Stories:"), true);
        sink_->Repaint();
        const qint32 topLevel = stories ? stories->Count_get() : 0;
        for (qint32 i = 1; i <= topLevel; ++i) {
            const NewsLookupListPtr node = stories->Item(i);
            const bool described = node && !node->Description_get().isEmpty();
            const QString label = described
                                      ? node->Description_get()
                                      : QStringLiteral("(Category ") + QString::number(i) + QLatin1Char(')');
            // A top-level category counts its own stories and those of its direct sub-categories.
            const qint64 c =
                node ? figures.storiesWithSubcategories.value(qint32(node->ItemNumber_get())) : 0;
            sink_->ActivityStep();
            // An undescribed category with no stories is skipped. An undescribed one with stories
            // shows as "(Category 3)" for position 3.
            if (c != 0 || described) {
                addRow(label, countText(c, Locale));
                sink_->Repaint();
            }
            sink_->ActivityStep();
        }

        blankRow();
        addRow(QStringLiteral("News Bulletins:"), true);
        sink_->ActivityStep();
        addRow(QStringLiteral("Total Number of Bulletins"), countText(figures.bulletinTotal, Locale));
    }
    sink_->Repaint();
    sink_->ActivityStep();
}

std::optional<int> SystemStatistics::ListCategoryTree(std::optional<int> parentRow, qint16 depth,
                                                      const NewsLookupListPtr& node, CategoryTree tree)
{
    if (!node)
        return std::nullopt;
    // The indent is four blanks per level: depth 1 gives 4 and depth 2 gives 8.
    const int row = addRow(QString(depth * 4, QLatin1Char(' ')) + node->Description_get());
    // A call with no parent row gets no count. Every node reached through ListCategoriesBelow has
    // one, so each of those nodes is counted.
    if (parentRow) {
        const qint64 c = countInTree(tree, node->ItemNumber_get());
        if (c > 0)
            sink_->SetStatistic(row, itemCountText(c), false);
    }
    // A node at depth 64 is still listed, but its children are not.
    if (depth < kMaxTreeDepth)
        for (qint32 i = 1; i <= node->Count_get(); ++i)
            ListCategoryTree(row, qint16(depth + 1), node->Item(i), tree);
    return row;
}

void SystemStatistics::ListCategoriesBelow(int headingRow, const NewsLookupListPtr& root, CategoryTree tree)
{
    if (!root)
        return;
    for (qint32 i = 1; i <= root->Count_get(); ++i)
        ListCategoryTree(headingRow, 1, root->Item(i), tree);
}

qint64 SystemStatistics::CountCategoryStories(qint32 itemNumber)
{
    if (!news_)
        return 0;
    // A category missing from the counts gives 0, which adds nothing to the total.
    const qint64 c = news_->figures.stories.value(itemNumber);
    StoryTotal += c;
    return c;
}

qint64 SystemStatistics::countInTree(CategoryTree tree, qint32 itemNumber)
{
    switch (tree) {
    case CategoryTree::Stories:
        return CountCategoryStories(itemNumber);
    case CategoryTree::Audio:
        // Audio categories are counted among the cart store's carts, as the NewsDatabase part's
        // request asked.
        return news_ ? news_->figures.carts.value(itemNumber) : 0;
    case CategoryTree::Bulletins:
        return news_ ? news_->figures.bulletins.value(itemNumber) : 0;
    }
    // Reached only for a value outside the three enumerators.
    return 0;
}

void SystemStatistics::GatherCartStoreStatistics()
{
    const Snapshot snapshot = snapshotOrNow();
    if (!snapshot.cartsPresent)
        return;
    // With no counted figures the part shows zero carts, no block rows and a zero total.
    const CartsCounted counted = carts_ ? *carts_ : CartsCounted();
    blankRow();
    addRow(QStringLiteral("Cartaro:"), true);
    // How many carts there are (the highest cart's number is not that, nor anything in an empty store).
    addRow(QStringLiteral("Number of Carts"), QString::number(counted.carts));

    QString folders = snapshot.cartFolders;
    if (folders.isEmpty())
        folders = QStringLiteral("(Unknown)");
    bool first = true;
    // The folders are split on '|', one row each, and only the first row carries the label: "A|B"
    // gives "File Location(s)" with A, then a blank item with B.
    for (const QString& folder : folders.split(QLatin1Char('|'))) {
        addRow(first ? QStringLiteral("File Location(s)") : QString(), folder);
        first = false;
    }
    sink_->ActivityStep();

    blankRow();
    addRow(QStringLiteral("Cart Summary:"), true);
    // std::map keeps the blocks in ascending order. Block 2 reads "Carts 2001 to 3000".
    for (const auto& [b, block] : counted.blocks)
        addRow(QStringLiteral("Carts ") + QString::number(b * kCartsPerBlock + 1) + QStringLiteral(" to ") +
                   QString::number(b * kCartsPerBlock + kCartsPerBlock),
               QString::number(block.files) + QStringLiteral("    (") + sizeText(block.bytes, Locale) +
                   QLatin1Char(')'));
    // The total counts the files found, not the carts, and both of its columns are bold.
    addRow(QStringLiteral("Total"),
           QString::number(counted.filesFound) + QStringLiteral("   (") +
               sizeText(counted.totalBytes, Locale) + QLatin1Char(')'),
           true, true);
    sink_->Repaint();
}

} // namespace orvana
