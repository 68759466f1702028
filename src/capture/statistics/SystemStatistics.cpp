#include "capture/statistics/SystemStatistics.h"

#include "base/common/DebugLog.h"
#include "base/core/FileSystemServices.h"
#include "capture/statistics/StatisticsText.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/playout/PlayoutProfile.h"

#include <map>

namespace orvana {

using namespace statistics;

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

int SystemStatistics::addRow(const QString& item, bool bold)
{
    return sink_.AddRow(item, bold);
}

int SystemStatistics::addRow(const QString& item, const QString& statistic, bool bold, bool statisticBold)
{
    const int row = sink_.AddRow(item, bold);
    sink_.SetStatistic(row, statistic, statisticBold);
    return row;
}

qint64 SystemStatistics::count(newsdb::SqlConnection* connection, const QString& sql,
                               const QVariantList& values)
{
    if (!connection)
        return 0;
    bool ok = false;
    const QVariant value = connection->scalar(sql, values, &ok);
    if (!ok) {
        const QString problem = QStringLiteral("A statistics query failed: ") + sql;
        cvGeneral::WriteDebugLog(problem, cvGeneral::dbmNormal);
        if (!Problems.contains(problem))
            Problems << problem;
        return 0;
    }
    return value.toLongLong();
}

void SystemStatistics::GatherGeneralStatistics()
{
    addRow(QStringLiteral("General Information :"), true);
    addRow(QStringLiteral("Software"),
           ProductName + QStringLiteral(" (v") + versionNumbers(Version) + QLatin1Char(')'));
    sink_.Repaint();
    sink_.ActivityStep();
}

void SystemStatistics::GatherDirectoryStatistics()
{
    blankRow();
    addRow(QStringLiteral("Corvane Directory :"), true);
    DirectoryService* directory = Sources.CVDirectory;
    if (!directory) {
        addRow(QStringLiteral("No Directory Open"), QString());
    } else {
        const QString file = directory->Location_get() + QStringLiteral("/Directory.mdb");
        addRow(QStringLiteral("Database File name"), file);
        addRow(QStringLiteral("Database File Size"),
               fileSizeText(fileLength(file), Locale, QStringLiteral("Not found.")));
        sink_.ActivityStep();
        addRow(QStringLiteral("Number Contacts"),
               QString::number(directory->GetContacts(QString(), 0, 0).size()));
        sink_.ActivityStep();
        addRow(QStringLiteral("Number Users"), QString::number(directory->GetUsers().size()));
        sink_.ActivityStep();
        const auto user = directory->CurrentUser_get();
        addRow(QStringLiteral("Current User"), user ? user->Name_get() + QStringLiteral(" (\"") +
                                                          user->LoginName_get() + QStringLiteral("\")")
                                                    : QStringLiteral("Not logged in"));
        qint64 websites = 0;
        for (const auto& site : directory->GetWebsites(QString()))
            if (site && !site->Address_get().isEmpty())
                ++websites;
        addRow(QStringLiteral("Number Websites"), QString::number(websites));
    }
    sink_.Repaint();
    sink_.ActivityStep();
}

void SystemStatistics::GatherNewsDatabaseStatistics()
{
    NewsDatabase* db = Sources.NewsDB;
    if (!db)
        return;
    const std::shared_ptr<DatabaseInfo> info = db->DatabaseInfo_get();
    if (info) {
        blankRow();
        addRow(QStringLiteral("News Database:"), true);
        // A database on a server has no file: its server and name stand in the file name's place.
        const QString fileName = info->FileName_get().isEmpty()
                                     ? info->Server_get() + QLatin1Char('/') + info->DatabaseName_get()
                                     : info->FileName_get();
        addRow(QStringLiteral("Database File name"), fileName);
        addRow(QStringLiteral("Database Title"), info->Title_get());
        sink_.ActivityStep();

        if (db->IsSqlServer_get()) {
            qint16 dataMb = 0, logMb = 0, dataGb = 0, logGb = 0;
            if (db->GetDatabaseSize(info->DatabaseName_get(), dataMb, logMb, dataGb, logGb))
                addRow(QStringLiteral("Database File Size"),
                       QStringLiteral("DATA: %1Gb %2Mb.  LOG: %3Gb %4Mb.")
                           .arg(dataGb)
                           .arg(dataMb)
                           .arg(logGb)
                           .arg(logMb));
        } else {
            addRow(QStringLiteral("Database File Size"),
                   fileSizeText(qMax<qint64>(fileLength(info->FileName_get()), 0), Locale));
        }
        sink_.ActivityStep();
        StoryTotal = 0;

        const NewsLookupListPtr stories = db->StoryCategories_get();
        blankRow();
        addRow(QStringLiteral("Story Categories"), categoryCountText(stories ? stories->TotalCount_get() : 0),
               true);
        ListCategoryTree(std::nullopt, 0, stories, CategoryTree::Stories);

        blankRow();
        sink_.ActivityStep();
        addRow(QStringLiteral("Total Number Stories"), countText(StoryTotal, Locale));

        const NewsLookupListPtr audio = db->AudioCategories_get();
        blankRow();
        addRow(QStringLiteral("Audio Categories"), categoryCountText(audio ? audio->TotalCount_get() : 0),
               true);
        ListCategoryTree(std::nullopt, 0, audio, CategoryTree::Audio);

        const NewsLookupListPtr bulletins = db->BulletinCategories_get();
        blankRow();
        addRow(QStringLiteral("Bulletin Categories"),
               categoryCountText(bulletins ? bulletins->TotalCount_get() : 0), true);
        ListCategoryTree(std::nullopt, 0, bulletins, CategoryTree::Bulletins);

        sink_.ActivityStep();
        blankRow();
        addRow(QStringLiteral("News Stories:"), true);
        sink_.Repaint();
        newsdb::SqlConnection* connection = db->Connection_get();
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
            sink_.ActivityStep();
            if (c != 0 || described) {
                addRow(label, countText(c, Locale));
                sink_.Repaint();
            }
            sink_.ActivityStep();
        }

        blankRow();
        addRow(QStringLiteral("News Bulletins:"), true);
        const qint64 bulletinCount = count(
            connection, QStringLiteral("SELECT COUNT(\"Reference\") AS \"refCount\" FROM \"Bulletins\""), {});
        sink_.ActivityStep();
        addRow(QStringLiteral("Total Number Bulletins"), countText(bulletinCount, Locale));
    }
    sink_.Repaint();
    sink_.ActivityStep();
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
            sink_.SetStatistic(row, itemCountText(c), false);
    }
    if (depth < kMaxTreeDepth)
        for (qint32 i = 1; i <= node->Count_get(); ++i)
            ListCategoryTree(row, qint16(depth + 1), node->Item(i), tree);
    return row;
}

qint64 SystemStatistics::CountCategoryStories(qint32 itemNumber)
{
    NewsDatabase* db = Sources.NewsDB;
    if (!db || !db->Connection_get())
        return 0;
    const qint64 c = count(
        db->Connection_get(),
        QStringLiteral("SELECT COUNT(\"Reference\") FROM \"Stories\" WHERE \"Category\" = ?"), {itemNumber});
    StoryTotal += c;
    return c;
}

qint64 SystemStatistics::countInTree(CategoryTree tree, qint32 itemNumber)
{
    switch (tree) {
    case CategoryTree::Stories:
        return CountCategoryStories(itemNumber);
    case CategoryTree::Audio: {
        CartStore* store = Sources.PlaySysAudio;
        if (!store || !store->Connection_get())
            return 0;
        return count(store->Connection_get(),
                     QStringLiteral("SELECT COUNT(\"Number\") FROM \"Carts\" WHERE \"Category\" = ?"),
                     {itemNumber});
    }
    case CategoryTree::Bulletins: {
        NewsDatabase* db = Sources.NewsDB;
        if (!db || !db->Connection_get())
            return 0;
        return count(db->Connection_get(),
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
        store->Connection_get()
            ? count(store->Connection_get(), QStringLiteral("SELECT COUNT(\"Number\") FROM \"Carts\""), {})
            : 0;
    addRow(QStringLiteral("Number of Carts"), QString::number(cartCount));

    CartStore* locations = store;
    if (Sources.PlaySysGeneral)
        if (CartStore* profileStore = Sources.PlaySysGeneral->CartStore_get().get())
            locations = profileStore;
    QString folders = locations->FileLocations_get();
    if (folders.isEmpty())
        folders = QStringLiteral("(Unknown)");
    bool first = true;
    for (const QString& folder : folders.split(QLatin1Char('|'))) {
        addRow(first ? QStringLiteral("File Location(s)") : QString(), folder);
        first = false;
    }
    sink_.ActivityStep();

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
    const QString firstText = store->FirstCartNumber(0);
    const QString lastText = store->LastCartNumber(0);
    bool firstOk = false;
    bool lastOk = false;
    const qint64 firstNumber = firstText.toLongLong(&firstOk);
    const qint64 lastNumber = lastText.toLongLong(&lastOk);
    if (firstOk && lastOk && firstNumber <= lastNumber)
        for (qint64 b = blockOf(firstNumber); b <= blockOf(lastNumber); ++b)
            blocks[b] = Block();

    qint64 totalBytes = 0;
    qint64 filesFound = 0;
    qint64 visited = 0;
    QString cart = firstOk ? QString::number(firstNumber) : QString();
    qint64 current = firstNumber;
    while (!cart.isEmpty()) {
        ++visited;
        if (visited % kCartsPerActivityStep == 0)
            sink_.ActivityStep();
        // One look at the file: a missing file (or a cart without one) has no length.
        const qint64 length = fileLength(store->GetCartFileName(cart, -1));
        if (length >= 0) {
            Block& block = blocks[blockOf(current)];
            block.bytes += length;
            ++block.files;
            totalBytes += length;
            ++filesFound;
        }
        const QString next = store->NextCartNumber(cart);
        bool nextOk = false;
        const qint64 nextNumber = next.toLongLong(&nextOk);
        if (!nextOk || nextNumber <= current)
            break; // the end of the store (or a store that does not move on)
        cart = next;
        current = nextNumber;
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
    sink_.Repaint();
}

} // namespace orvana
