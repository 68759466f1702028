/*
 * Keeps the items of a separator-joined list so the dialog can add and remove them and hand back
 * the joined text. load must come first: it sets the separator that add refuses and that joined
 * uses.
 */
#include "capture/dialogrules/StringListEditor.h"

#include <algorithm>

namespace orvana::dialogs {

void StringListEditor::load(const QString& list, const QString& separator)
{
    items_.clear();
    separator_ = separator;
    // Without this test, an empty list would give one empty item.
    if (!list.isEmpty() && !separator.isEmpty())
        items_ = list.split(separator);
}

StringListEditor::AddResult StringListEditor::add(const QString& typed)
{
    if (typed.trimmed().isEmpty())
        return AddResult::Empty;
    // The quote is tested first, so text holding both a quote and the separator reports
    // HoldsQuote.
    if (typed.contains(QLatin1Char('"')))
        return AddResult::HoldsQuote;
    if (!separator_.isEmpty() && typed.contains(separator_))
        return AddResult::HoldsSeparator;
    for (const QString& item : items_) {
        // Only letter case is ignored: "a " and "a" count as different items.
        if (item.compare(typed, Qt::CaseInsensitive) == 0)
            return AddResult::Duplicate;
    }
    items_.append(typed);
    return AddResult::Added;
}

int StringListEditor::remove(int position)
{
    if (position < 0 || position >= items_.size())
        return -1;
    items_.removeAt(position);
    if (items_.isEmpty())
        return -1;
    // Example: with 3 items, removing position 2 returns 1, and removing position 0 returns 0.
    return std::min<int>(position, int(items_.size()) - 1);
}

} // namespace orvana::dialogs
