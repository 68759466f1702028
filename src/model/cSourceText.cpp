/*
 * Implements the lookups behind a source's text settings: fixed slots for priority codes (1 to 9),
 * removed characters and removed-section rules (1 to 5), and a growable list of catch-word rules
 * that map text found in chosen fields to a category code. Every public index is 1-based and
 * range-checked, so a bad index reads as empty or zero and a write to it is dropped. The priority
 * and catch-word searches return the first hit in stored order, so slot or insertion order decides
 * which rule wins. The folder and audio-extension checks wrap both the list and the candidate in
 * separators so only whole entries match.
 */
#include "model/cSourceText.h"

namespace orvana {

cSourceText::cSourceText()
{
    // The body field keeps its HTML and, when its suffix is absent, runs to the end of the text
    // instead of giving the default; the removed-section rules also keep their markup.
    Body.KeepMarkup = true;
    Body.ToEndIfNoSuffix = true;
    for (cTextField& rule : removeSections_)
        rule.KeepMarkup = true;
    processed_.setDescription(QStringLiteral("processed story list"));
}

QString cSourceText::PriorityCode(qint16 index) const
{
    return index >= 1 && index <= 9 ? priorityCodes_[index - 1] : QString();
}

void cSourceText::PriorityCode(qint16 index, const QString& code)
{
    if (index >= 1 && index <= 9)
        priorityCodes_[index - 1] = code;
}

qint16 cSourceText::RemoveChar(qint16 index) const
{
    return index >= 1 && index <= 5 ? removeChars_[index - 1] : qint16(0);
}

void cSourceText::RemoveChar(qint16 index, qint16 code)
{
    if (index >= 1 && index <= 5)
        removeChars_[index - 1] = code;
}

cTextField* cSourceText::RemoveSection(qint16 index)
{
    return index >= 1 && index <= 5 ? &removeSections_[index - 1] : nullptr;
}

const cTextField* cSourceText::RemoveSection(qint16 index) const
{
    return index >= 1 && index <= 5 ? &removeSections_[index - 1] : nullptr;
}

qint16 cSourceText::FindPriorityCode(const QString& source, bool AnywhereInSource) const
{
    if (source.isEmpty())
        return 0;
    // Codes are tried in number order, so with code 2 "UR" and code 5 "URGENT" both at the start
    // of "URGENT: fire", 2 is returned.
    for (qint16 i = 1; i <= 9; ++i) {
        const QString& code = priorityCodes_[i - 1];
        // Unset or whitespace-only slots are passed over rather than searched for.
        if (code.trimmed().isEmpty())
            continue;
        const bool match = AnywhereInSource ? source.contains(code, Qt::CaseInsensitive)
                                            : source.startsWith(code, Qt::CaseInsensitive);
        if (match)
            return i;
    }
    return 0;
}

bool cSourceText::HasCategoryCatchWords(qint32 CatFieldType) const
{
    for (const CategoryCodeEntry& rule : categoryCodes_)
        if (!rule.CatchWords.trimmed().isEmpty() && (rule.FieldMask & CatFieldType) != 0)
            return true;
    return false;
}

qint16 cSourceText::FindMatchingCategoryCatchWords(const QString& source, qint32 CatFieldType) const
{
    if (source.isEmpty())
        return 0;
    // Rules are tried in stored order and the first match wins, even when a later rule matches
    // more closely.
    for (const CategoryCodeEntry& rule : categoryCodes_) {
        if (rule.CatchWords.trimmed().isEmpty() || (rule.FieldMask & CatFieldType) == 0)
            continue;
        bool match = false;
        switch (rule.MatchMode) {
        case cwmWholeField:
            match = source.compare(rule.CatchWords, Qt::CaseInsensitive) == 0;
            break;
        case cwmStartOfField:
            match = source.startsWith(rule.CatchWords, Qt::CaseInsensitive);
            break;
        case cwmAnywhere:
            match = source.contains(rule.CatchWords, Qt::CaseInsensitive);
            break;
        // A rule with an unknown match mode never matches.
        default:
            break;
        }
        if (match)
            return rule.CategoryCode;
    }
    return 0;
}

bool canScanFolder(const QString& testPath, const QString& includeFolders, const QString& excludeFolders)
{
    if (testPath.isEmpty())
        return false;
    // Wrapping in "|" makes only whole names match: "news" is found in "|archive|news|" as
    // "|news|", while "new" is not. Exclusion is tested first, so a name in both lists is refused.
    const QString entry = QLatin1Char('|') + testPath + QLatin1Char('|');
    if (!excludeFolders.isEmpty() &&
        (QLatin1Char('|') + excludeFolders + QLatin1Char('|')).contains(entry, Qt::CaseInsensitive))
        return false;
    // An empty include list admits every name that is not excluded.
    if (includeFolders.isEmpty())
        return true;
    return (QLatin1Char('|') + includeFolders + QLatin1Char('|')).contains(entry, Qt::CaseInsensitive);
}

bool cSourceText::CanScanFolder(const QString& TestPath) const
{
    return canScanFolder(TestPath, ScanPathIncludeFolders, ScanPathExcludeFolders);
}

bool cSourceText::IsAllowedAudioExtension(const QString& FileExtension) const
{
    // The same whole-entry trick with commas: "wav" against "mp3,wav" tests ",mp3,wav," for
    // ",wav,", ignoring case.
    return (QLatin1Char(',') + StoryLinkedAudioExtensions + QLatin1Char(','))
        .contains(QLatin1Char(',') + FileExtension + QLatin1Char(','), Qt::CaseInsensitive);
}

qint16 cSourceText::AddCategoryCode(const CategoryCodeEntry& entry)
{
    // A rule with no category, no field or no words is refused; 0 is never a valid index, so it
    // signals the refusal.
    if (entry.CategoryCode == 0 || entry.FieldMask == 0 || entry.CatchWords.isEmpty())
        return 0;
    if (categoryCodes_.size() >= 32767)
        return 0; // the index must fit its 16-bit result
    categoryCodes_.append(entry);
    // The new rule's 1-based index equals the list's new size.
    return static_cast<qint16>(categoryCodes_.size());
}

bool cSourceText::RemoveCategoryCode(qint16 index)
{
    if (index < 1 || index > categoryCodes_.size())
        return false;
    // Later rules move down one place, so any index held for them afterwards is stale.
    categoryCodes_.removeAt(index - 1);
    return true;
}

CategoryCodeEntry cSourceText::GetCategoryCode(qint16 index) const
{
    // An out-of-range index gives a default entry, whose category 0 is no category.
    if (index < 1 || index > categoryCodes_.size())
        return {};
    return categoryCodes_.at(index - 1);
}

void cSourceText::SetCategoryCode(qint16 index, const CategoryCodeEntry& entry)
{
    if (index >= 1 && index <= categoryCodes_.size())
        categoryCodes_[index - 1] = entry;
}

QVector<IndexedCategoryCode> cSourceText::GetCategoryCodesForCategory(qint16 code) const
{
    QVector<IndexedCategoryCode> out;
    // The stored places are 1-based so they can be passed straight back to GetCategoryCode,
    // SetCategoryCode or RemoveCategoryCode.
    for (qsizetype i = 0; i < categoryCodes_.size(); ++i) {
        if (categoryCodes_.at(i).CategoryCode == code)
            out.append({static_cast<qint16>(i + 1), categoryCodes_.at(i)});
    }
    return out;
}

} // namespace orvana
