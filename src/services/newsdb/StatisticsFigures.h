#pragma once

#include "services/newsdb/BackgroundWork.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// The figures of the statistics window: counts over whole tables of the News Database and the cart store.
// A count may take long on a large table and wait for a lock another session holds, so the figures are
// read on sessions of their own, on a thread of their own (see startDetached): while they are read the
// station holds one more session of each database counted, and the databases' owners go on with their own
// work. A statement that meets a lock, a busy file or a lost connection is tried again until it passes or
// the counting is cancelled (see retryWhileBusy); one that fails for good counts as nothing, and its
// failure is noted ("A statistics query failed: " and the statement) in the figures' problems and the log.
//
// Both calls block: for a thread of their own. Each opens its sessions from the recipes given and closes
// them before it returns, on its own thread.
namespace orvana::newsdb {

// What the News Database's part of the statistics counts.
struct NewsCountRequest
{
    ConnectionRecipe news;
    // The audio categories are counted in the cart store's carts; not valid: they are not counted.
    ConnectionRecipe carts;
    // The top-level story categories whose stories are counted together with those of their direct
    // sub-categories (as the table of story categories holds them now).
    QList<qint32> topCategories;
};

struct NewsFigures
{
    // Stories, bulletins and carts by the number of their category (a row without one counts nowhere).
    QHash<qint32, qint64> stories;
    QHash<qint32, qint64> bulletins;
    QHash<qint32, qint64> carts;
    // Of each top-level category asked for: its own stories and those of its direct sub-categories.
    QHash<qint32, qint64> storiesWithSubcategories;
    qint64 bulletinTotal = 0;
    // What could not be read, one line each.
    QStringList problems;
};

// Reads the News Database's figures (a few statements, each over a whole table). A database that cannot
// be reached leaves every figure 0, with its reason in the problems.
NewsFigures countNewsFigures(const NewsCountRequest& request, const WorkCancel& cancel);

// A cart as the store's table holds it: its number and the audio file its row names ("" none).
struct CartRow
{
    qint32 number = 0;
    QString audioFile;
};

struct CartFigures
{
    // How many carts the store holds.
    qint64 carts = 0;
    // Every cart, lowest number first, as one read found them.
    std::vector<CartRow> rows;
    QStringList problems;
};

// Reads the cart store's figures: its number of carts and every cart's row.
CartFigures countCartFigures(const ConnectionRecipe& carts, const WorkCancel& cancel);

} // namespace orvana::newsdb
