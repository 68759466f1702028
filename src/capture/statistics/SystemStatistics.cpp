#include "capture/statistics/SystemStatistics.h"

#include "base/common/DebugLog.h"
#include "base/core/FileSystemServices.h"
#include "base/core/WorkerWait.h"
#include "capture/statistics/StatisticsText.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"
#include "services/playout/PlayoutProfile.h"

#include <map>

namespace orvana {

using namespace statistics;
using newsdb::SqlResult;

namespace {

constexpr int kCartsPerBlock = 1000;
constexpr int kCartsPerActivityStep = 50;

// The block of 1,000 cart numbers a cart belongs to (block b holds b * 1000 + 1 to b * 1000 + 1000).
qint64 blockOf(qint64 cartNumber)
{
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
    if (path.isEmpty())
        return -1;
    return static_cast<qint64>(FileSystemServices::instance().GetFileLength(path));
}

} // namespace

SystemStatistics::Snapshot SystemStatistics::snapshotOrNow() const
{
    if (snapshot_)
        return *snapshot_;
    Snapshot now;
    if (NewsDatabase* db = Sources.NewsDB) {
        now.info = db->DatabaseInfo_get();
        now.newsOpen = now.info != nullptr;
        now.sqlServer = db->IsSqlServer_get();
        now.stories = db->StoryCategories_get();
        now.audio = db->AudioCategories_get();
        now.bulletins = db->BulletinCategories_get();
    }
    if (CartStore* store = Sources.PlaySysAudio) {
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
    snapshot_.reset();
    snapshot_ = snapshotOrNow();
}

newsdb::SqlConnection* SystemStatistics::newsConnection() const
{
    if (NewsConnection || Cancel)
        return NewsConnection;
    return Sources.NewsDB ? Sources.NewsDB->Connection_get() : nullptr;
}

newsdb::SqlConnection* SystemStatistics::cartConnection() const
{
    if (CartConnection || Cancel)
        return CartConnection;
    return Sources.PlaySysAudio ? Sources.PlaySysAudio->Connection_get() : nullptr;
}

int SystemStatistics::addRow(const QString& item, bool bold)
{
    return sink_->AddRow(item, bold);
}

int SystemStatistics::addRow(const QString& item, const QString& statistic, bool bold, bool statisticBold)
{
    const int row = sink_->AddRow(item, bold);
    sink_->SetStatistic(row, statistic, statisticBold);
    return row;
}

qint64 SystemStatistics::count(newsdb::SqlConnection* connection, const QString& sql,
                               const QVariantList& values)
{
    if (!connection)
        return 0;
    bool ok = false;
    QVariant value;
    if (Cancel) {
        newsdb::retryWhileBusy(*connection, *Cancel, [&](newsdb::StepFailure& failure) {
            SqlResult result = connection->exec(sql, values);
            ok = newsdb::passed(result, failure) && result.next();
            value = ok ? result.value(0) : QVariant();
            return ok;
        });
    } else {
        value = connection->scalar(sql, values, &ok);
    }
    if (!ok) {
        const QString problem = QStringLiteral("A statistics query failed: ") + sql;
        cvGeneral::WriteDebugLog(problem, cvGeneral::dbmNormal);
        if (!Problems.contains(problem))
            Problems << problem;
        return 0;
    }
    return value.toLongLong();
}

// The calls hold the sink, not this object: a call may arrive after the gathering's wait ended (the
// program quit meanwhile); the context drops it once it is gone itself.
int QueuedSink::AddRow(const QString& item, bool bold)
{
    post([&target = target_, item, bold] { target.AddRow(item, bold); });
    return next_++;
}

void QueuedSink::SetStatistic(int row, const QString& statistic, bool bold)
{
    post([&target = target_, row, statistic, bold] { target.SetStatistic(row, statistic, bold); });
}

void QueuedSink::Repaint()
{
    post([&target = target_] { target.Repaint(); });
}

void QueuedSink::ActivityStep()
{
    post([&target = target_] { target.ActivityStep(); });
}

void QueuedSink::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(context_, std::move(call), Qt::QueuedConnection);
}

bool SystemStatistics::GatherOnWorker(Part part, QObject* context, int firstRow)
{
    const bool news = part == Part::NewsDatabase;
    // The News Database's part counts the audio categories in the cart store too.
    const newsdb::ConnectionRecipe newsRecipe =
        news && Sources.NewsDB ? Sources.NewsDB->ConnectionRecipe_get() : newsdb::ConnectionRecipe();
    const newsdb::ConnectionRecipe cartRecipe =
        Sources.PlaySysAudio ? Sources.PlaySysAudio->ConnectionRecipe_get() : newsdb::ConnectionRecipe();
    const bool ownSnapshot = !snapshot_;
    if (ownSnapshot)
        TakeSnapshot();
    StatisticsSink& windowSink = *sink_;
    QueuedSink queued(windowSink, context, firstRow);
    newsdb::WorkCancel cancel;
    sink_ = &queued;
    Cancel = &cancel;
    const auto open = [this](const newsdb::ConnectionRecipe& recipe, const QString& what) {
        if (!recipe.isValid())
            return std::unique_ptr<newsdb::SqlConnection>();
        QString reason;
        std::unique_ptr<newsdb::SqlConnection> connection = recipe.open(reason);
        if (!connection) {
            const QString problem = what + QStringLiteral(" could not be reached: ") + reason;
            cvGeneral::WriteDebugLog(problem, cvGeneral::dbmNormal);
            Problems << problem;
        }
        return connection;
    };
    const bool ended = runOnWorker(
        [&] {
            const std::unique_ptr<newsdb::SqlConnection> newsConnection =
                open(newsRecipe, QStringLiteral("The News Database"));
            const std::unique_ptr<newsdb::SqlConnection> cartConnection =
                open(cartRecipe, QStringLiteral("Cartaro"));
            NewsConnection = newsConnection.get();
            CartConnection = cartConnection.get();
            if (news)
                GatherNewsDatabaseStatistics();
            else
                GatherCartStoreStatistics();
            NewsConnection = nullptr;
            CartConnection = nullptr;
            // The connections are closed here, on the thread that opened them.
        },
        [&] { cancel.cancel(); });
    Cancel = nullptr;
    sink_ = &windowSink;
    if (ownSnapshot)
        DropSnapshot();
    return ended;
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
    if (!Sources.NewsDB)
        return;
    const Snapshot snapshot = snapshotOrNow();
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
            qint16 dataMb = 0, logMb = 0, dataGb = 0, logGb = 0;
            newsdb::SqlConnection* connection = newsConnection();
            if (connection && NewsDatabase::DatabaseSize(*connection, info->DatabaseName_get(), dataMb, logMb,
                                                         dataGb, logGb))
                addRow(QStringLiteral("Database File Size"),
                       QStringLiteral("Data: %1 GB %2 MB, log: %3 GB %4 MB")
                           .arg(dataGb)
                           .arg(dataMb)
                           .arg(logGb)
                           .arg(logMb));
        } else {
            addRow(QStringLiteral("Database File Size"),
                   fileSizeText(qMax<qint64>(fileLength(info->FileName_get()), 0), Locale));
        }
        sink_->ActivityStep();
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
        newsdb::SqlConnection* connection = newsConnection();
        const qint32 topLevel = stories ? stories->Count_get() : 0;
        for (qint32 i = 1; i <= topLevel; ++i) {
            const NewsLookupListPtr node = stories->Item(i);
            const bool described = node && !node->Description_get().isEmpty();
            const QString label = described
                                      ? node->Description_get()
                                      : QStringLiteral("(Category ") + QString::number(i) + QLatin1Char(')');
            // A top-level category counts its own stories and those of its direct sub-categories.
            const qint64 c =
                node ? count(connection,
                             QStringLiteral(
                                 "SELECT COUNT(\"Reference\") AS \"refCount\" FROM \"Stories\" WHERE "
                                 "\"Category\" = ? OR \"Category\" IN (SELECT \"ItemNumber\" FROM "
                                 "\"StoryCategories\" WHERE \"ParentItemNumber\" = ?)"),
                             {qint32(node->ItemNumber_get()), qint32(node->ItemNumber_get())})
                     : 0;
            sink_->ActivityStep();
            if (c != 0 || described) {
                addRow(label, countText(c, Locale));
                sink_->Repaint();
            }
            sink_->ActivityStep();
        }

        blankRow();
        addRow(QStringLiteral("News Bulletins:"), true);
        const qint64 bulletinCount = count(
            connection, QStringLiteral("SELECT COUNT(\"Reference\") AS \"refCount\" FROM \"Bulletins\""), {});
        sink_->ActivityStep();
        addRow(QStringLiteral("Total Number of Bulletins"), countText(bulletinCount, Locale));
    }
    sink_->Repaint();
    sink_->ActivityStep();
}

std::optional<int> SystemStatistics::ListCategoryTree(std::optional<int> parentRow, qint16 depth,
                                                      const NewsLookupListPtr& node, CategoryTree tree)
{
    if (!node)
        return std::nullopt;
    const int row = addRow(QString(depth * 4, QLatin1Char(' ')) + node->Description_get());
    if (parentRow) {
        const qint64 c = countInTree(tree, node->ItemNumber_get());
        if (c > 0)
            sink_->SetStatistic(row, itemCountText(c), false);
    }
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
    newsdb::SqlConnection* connection = newsConnection();
    if (!connection)
        return 0;
    const qint64 c = count(
        connection, QStringLiteral("SELECT COUNT(\"Reference\") FROM \"Stories\" WHERE \"Category\" = ?"),
        {itemNumber});
    StoryTotal += c;
    return c;
}

qint64 SystemStatistics::countInTree(CategoryTree tree, qint32 itemNumber)
{
    switch (tree) {
    case CategoryTree::Stories:
        return CountCategoryStories(itemNumber);
    case CategoryTree::Audio: {
        newsdb::SqlConnection* connection = cartConnection();
        if (!connection)
            return 0;
        return count(connection,
                     QStringLiteral("SELECT COUNT(\"Number\") FROM \"Carts\" WHERE \"Category\" = ?"),
                     {itemNumber});
    }
    case CategoryTree::Bulletins: {
        newsdb::SqlConnection* connection = newsConnection();
        if (!connection)
            return 0;
        return count(connection,
                     QStringLiteral("SELECT COUNT(\"Reference\") FROM \"Bulletins\" WHERE \"Category\" = ?"),
                     {itemNumber});
    }
    }
    return 0;
}

void SystemStatistics::GatherCartStoreStatistics()
{
    CartStore* store = Sources.PlaySysAudio;
    if (!store)
        return;
    blankRow();
    addRow(QStringLiteral("Cartaro:"), true);
    // How many carts there are (the highest cart's number is not that, nor anything in an empty store).
    const qint64 cartCount =
        count(cartConnection(), QStringLiteral("SELECT COUNT(\"Number\") FROM \"Carts\""), {});
    addRow(QStringLiteral("Number of Carts"), QString::number(cartCount));

    QString folders = snapshotOrNow().cartFolders;
    if (folders.isEmpty())
        folders = QStringLiteral("(Unknown)");
    bool first = true;
    for (const QString& folder : folders.split(QLatin1Char('|'))) {
        addRow(first ? QStringLiteral("File Location(s)") : QString(), folder);
        first = false;
    }
    sink_->ActivityStep();

    blankRow();
    addRow(QStringLiteral("Cart Summary:"), true);

    struct Block
    {
        qint64 bytes = 0;
        qint64 files = 0;
    };
    // One entry per block from the lowest cart's to the highest cart's; a cart met outside that range
    // (added while the walk ran) gets a block of its own instead of being lost. An empty store has none.
    std::map<qint64, Block> blocks;
    newsdb::SqlConnection* connection = cartConnection();
    const auto number = [&](const QString& sql) {
        const QVariant value = connection ? connection->scalar(sql) : QVariant();
        return value.isNull() ? std::optional<qint64>() : std::optional<qint64>(value.toLongLong());
    };
    const std::optional<qint64> firstNumber = number(QStringLiteral("SELECT MIN(\"Number\") FROM \"Carts\""));
    const std::optional<qint64> lastNumber = number(QStringLiteral("SELECT MAX(\"Number\") FROM \"Carts\""));
    if (firstNumber && lastNumber && *firstNumber <= *lastNumber)
        for (qint64 b = blockOf(*firstNumber); b <= blockOf(*lastNumber); ++b)
            blocks[b] = Block();

    qint64 totalBytes = 0;
    qint64 filesFound = 0;
    qint64 visited = 0;
    // Cart by cart, each read with its file's name: a cart added during the walk is met too.
    qint64 after = firstNumber ? *firstNumber - 1 : 0;
    while (firstNumber && connection) {
        SqlResult row = connection->exec(
            QStringLiteral("SELECT \"Number\", \"AudioFile\" FROM \"Carts\" WHERE \"Number\" > ? ORDER BY "
                           "\"Number\" LIMIT 1"),
            {after});
        if (!row.next())
            break; // the end of the store (or a statement that failed)
        const qint64 current = row.value(0).toLongLong();
        const QString stored = row.value(1).toString();
        row = SqlResult();
        ++visited;
        if (visited % kCartsPerActivityStep == 0)
            sink_->ActivityStep();
        // One look at the file: a missing file has no length.
        const qint64 length = fileLength(store->CartFileName(qint32(current), stored));
        if (length >= 0) {
            Block& block = blocks[blockOf(current)];
            block.bytes += length;
            ++block.files;
            totalBytes += length;
            ++filesFound;
        }
        after = current;
    }

    for (const auto& [b, block] : blocks)
        addRow(QStringLiteral("Carts ") + QString::number(b * kCartsPerBlock + 1) + QStringLiteral(" to ") +
                   QString::number(b * kCartsPerBlock + kCartsPerBlock),
               QString::number(block.files) + QStringLiteral("    (") + sizeText(block.bytes, Locale) +
                   QLatin1Char(')'));
    addRow(QStringLiteral("Total"),
           QString::number(filesFound) + QStringLiteral("   (") + sizeText(totalBytes, Locale) +
               QLatin1Char(')'),
           true, true);
    sink_->Repaint();
}

} // namespace orvana
