/*
 * Geometry, column-width, animation and message rules for the statistics window, all in twips and
 * with no window needed. The list and strip rectangles are fixed; the list's height alone changes
 * with the gathering state.
 */
#include "capture/statistics/StatisticsWindowRules.h"

namespace orvana::statistics {

namespace {
const TwipRect kList{120, 480, 9375, 7515};
const TwipRect kStrip{120, 7740, 9375, 255};
} // namespace

StatisticsLayout statisticsLayout(bool gathering)
{
    StatisticsLayout layout{kList, kStrip};
    // Gathering: 7740 - 480 = 7260, ending at the strip's top. At rest: 7740 + 255 - 480 = 7515,
    // the list's full height covering the strip.
    layout.list.height = gathering ? kStrip.top - kList.top : kStrip.bottom() - kList.top;
    return layout;
}

ColumnWidths initialColumnWidths(int listWidth)
{
    // The "Item" column is fixed at 2000, and "Statistic" takes the rest after 225 and 90 more.
    // For a 9375 list that is 9375 - 2315 = 7060.
    return {2000, listWidth - 225 - 90 - 2000};
}

ColumnWidths autoSizedColumnWidths(int longestItemWidth, int listWidth)
{
    // For a longest item of 1500 the item column is 1755 and, in a 9375 list, the statistic column
    // is 9375 - 1755 - 320 = 7300.
    const int item = longestItemWidth + 255;
    return {item, listWidth - item - 320};
}

QString longestItemText(const QStringList& items)
{
    QString longest;
    for (const QString& item : items)
        if (item.size() > longest.size())
            longest = item;
    return longest;
}

ActivityBar nextActivityStep(ActivityBar bar, int barWidth, int innerWidth, int step)
{
    if (bar.direction == 0) {
        bar.left += step;
        // The turn happens on the step that brings the right edge to or past innerWidth. Nothing
        // clamps `left`, so the bar moves back from wherever that step left it.
        if (bar.left + barWidth >= innerWidth)
            bar.direction = 1;
    } else {
        bar.left -= step;
        if (bar.left <= 0)
            bar.direction = 0;
    }
    return bar;
}

QString printFailureText(const QString& deviceName, const QString& reason)
{
    QString text = QStringLiteral("There was a problem printing your Statistics");
    if (!deviceName.isEmpty())
        text += QStringLiteral(" on ") + deviceName;
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    return text;
}

} // namespace orvana::statistics
