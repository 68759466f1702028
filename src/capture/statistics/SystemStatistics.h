#pragma once

#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsLookupList.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace orvana {

class CartStore;
class DirectoryService;
class NewsDatabase;
class PlayoutProfile;

namespace newsdb {
class SqlConnection;
}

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

// Passes the rows of a gathering that runs on a worker on to a sink of the window thread, in their
// order, as queued calls to `context` (an object of that thread); the row numbers are counted here, from
// `firstRow`, the number of rows the sink already has.
class QueuedSink : public StatisticsSink
{
public:
    QueuedSink(StatisticsSink& target, QObject* context, int firstRow)
        : target_(target), context_(context), next_(firstRow)
    {
    }
    int AddRow(const QString& item, bool bold) override;
    void SetStatistic(int row, const QString& statistic, bool bold) override;
    void Repaint() override;
    void ActivityStep() override;

private:
    void post(std::function<void()> call);

    StatisticsSink& target_;
    QObject* context_;
    int next_;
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
// category, the stories of each top-level story category, the bulletins) and the cart store (highest
// cart number, folders, carts and bytes per block of 1,000 cart numbers).
//
// Every statement is bound and runs on SQLite and PostgreSQL alike. A statement that fails counts as 0
// and its failure is kept in Problems, so that one broken table never stops the gathering. Story
// categories are counted in the stories, audio categories in the cart store's carts and bulletin
// categories in the bulletins.
class SystemStatistics
{
public:
    // The kinds of category tree and where each is counted.
    enum class CategoryTree { Stories, Audio, Bulletins };

    explicit SystemStatistics(StatisticsSink& sink) : sink_(&sink) {}

    StatisticsSources Sources;
    // The sink the rows go to from now on (a gathering on a worker gives it a QueuedSink).
    void Sink_set(StatisticsSink& sink) { sink_ = &sink; }
    // Connections of a worker's own through which the News Database's and the cart store's figures are
    // read (see frmStatistics); none: the objects' own connections, on their thread.
    newsdb::SqlConnection* NewsConnection = nullptr;
    newsdb::SqlConnection* CartConnection = nullptr;
    // Set while a part is gathered on a worker: only the connections above are used, and a count that
    // fails for a lock is tried again until this asks the gathering to end.
    const newsdb::WorkCancel* Cancel = nullptr;
    // Reads, on the thread of the objects, what the gathering takes from them besides the figures (the
    // database's name and kind, its category trees, the cart folders), so that the figures can then be
    // gathered on a worker. Without it the gathering reads them itself.
    void TakeSnapshot();
    void DropSnapshot() { snapshot_.reset(); }

    enum class Part { NewsDatabase, CartStore };
    // Gathers one part (GatherNewsDatabaseStatistics or GatherCartStoreStatistics) on a worker with a
    // connection of its own, its rows reaching the sink through queued calls to `context`, while this
    // thread's events go on (see runOnWorker). A statement that waits for a lock another session holds is
    // tried again until the lock goes; the program's end stops the gathering at its next statement.
    // `firstRow`: the number of rows the sink has. False when the wait was stopped.
    bool GatherOnWorker(Part part, QObject* context, int firstRow);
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
    // The number of stories in the category; added to the running total. 0 when no News Database is open.
    qint64 CountCategoryStories(qint32 itemNumber);

    // Trees deeper than this are not listed further (a broken table cannot recurse without end).
    static constexpr qint16 kMaxTreeDepth = 64;

private:
    int addRow(const QString& item, bool bold = false);
    int addRow(const QString& item, const QString& statistic, bool bold = false, bool statisticBold = false);
    void blankRow() { addRow(QString()); }
    // The first column of the first row of a bound statement as a count; 0 (and a problem noted) when
    // it failed.
    qint64 count(newsdb::SqlConnection* connection, const QString& sql, const QVariantList& values);
    qint64 countInTree(CategoryTree tree, qint32 itemNumber);
    newsdb::SqlConnection* newsConnection() const;
    newsdb::SqlConnection* cartConnection() const;

    struct Snapshot
    {
        bool newsOpen = false;
        std::shared_ptr<DatabaseInfo> info;
        bool sqlServer = false;
        NewsLookupListPtr stories;
        NewsLookupListPtr audio;
        NewsLookupListPtr bulletins;
        QString cartFolders;
    };
    Snapshot snapshotOrNow() const;

    StatisticsSink* sink_;
    std::optional<Snapshot> snapshot_;
};

} // namespace orvana
