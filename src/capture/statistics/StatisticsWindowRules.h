#pragma once

#include <QStringList>

// The geometry rules of the system statistics window, in twips, as pure functions.
namespace orvana::statistics {

struct TwipRect
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int bottom() const { return top + height; }
    bool operator==(const TwipRect&) const = default;
};

// The list and the activity strip under it. At rest the list reaches down over the hidden strip; while
// gathering it ends where the strip begins.
struct StatisticsLayout
{
    TwipRect list;
    TwipRect strip;
};
StatisticsLayout statisticsLayout(bool gathering);

// The widths of the "Item" and "Statistic" columns when the window opens, and after a gathering given
// the width of the longest "Item" text.
struct ColumnWidths
{
    int item = 0;
    int statistic = 0;
    bool operator==(const ColumnWidths&) const = default;
};
ColumnWidths initialColumnWidths(int listWidth);
ColumnWidths autoSizedColumnWidths(int longestItemWidth, int listWidth);

// The box after a print run that failed: the printer's name where there is one, then why. Without a
// printer it reads "There was a problem printing your Statistics: No printer is installed".
QString printFailureText(const QString& deviceName, const QString& reason);

// The "Item" text with the most characters (of several equally long ones the first); "" for none.
QString longestItemText(const QStringList& items);

// One step of the activity animation: the bar slides by `step` towards the side the direction names
// (0 right, 1 left) and turns at the strip's edges.
struct ActivityBar
{
    int left = 0;
    int direction = 0;
    bool operator==(const ActivityBar&) const = default;
};
ActivityBar nextActivityStep(ActivityBar bar, int barWidth, int innerWidth, int step);

} // namespace orvana::statistics
