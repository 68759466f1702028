#include "model/newsml/cNewsMLItem.h"

#include "base/common/DebugLog.h"
#include "base/core/TimeStamp.h"

using namespace cvGeneral;

namespace {

bool isBlank(const QString& text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' '))
            return false;
    }
    return true;
}

// The reference without one leading "./", "/" or "file:///" (that marker in any letter case).
QString withoutMarker(const QString& href)
{
    // Most references begin with none of the markers' first characters.
    const QChar first = href.isEmpty() ? QChar() : href.front();
    if (first != QLatin1Char('.') && first != QLatin1Char('/') && first != QLatin1Char('f') &&
        first != QLatin1Char('F'))
        return href;
    QString ref = href;
    if (ref.startsWith(QLatin1String("./")))
        ref.remove(0, 2);
    else if (ref.startsWith(QLatin1Char('/')))
        ref.remove(0, 1);
    else if (ref.startsWith(QLatin1String("file:///"), Qt::CaseInsensitive))
        ref.remove(0, 8);
    return ref;
}

// Appends to `list` and counts in `count`; `kind` names the routine in the log.
void addReference(const QString& href, const char* kind, cNewsMLItem::References& list, qint32& count)
{
    // The lines are made only when the log takes them: a message of many items adds many references.
    const bool logged = DebugLogOn(dbmNormal);
    const QString name = logged ? QStringLiteral("cNewsMLItem.") + QLatin1String(kind) : QString();
    if (logged)
        WriteDebugLog(QStringLiteral("Start ") + name + QLatin1Char('(') + href + QLatin1Char(')'), dbmNormal,
                      cvIndent);
    if (isBlank(href)) {
        if (logged)
            WriteDebugLog(QStringLiteral("Finish ") + name + QStringLiteral(" - no href"), dbmNormal,
                          cvOutdent);
        return;
    }
    const QString reference = withoutMarker(href);
    list.append({reference.toLower(), reference});
    ++count;
    if (logged)
        WriteDebugLog(QStringLiteral("Finish ") + name, dbmNormal, cvOutdent);
}

// The reference at a 1-based position, lower-cased or as written; the empty text outside the list.
QString referenceAt(const cNewsMLItem::References& list, qint32 index, bool asWritten)
{
    if (index < 1 || index > list.size())
        return {};
    const cNewsMLItem::Reference& reference = list[index - 1];
    return asWritten ? reference.asWritten : reference.lower;
}

} // namespace

namespace {

// The "not set" date, worked out once: making a local date asks the system's time zone each time.
const QDateTime& notSet()
{
    static const QDateTime date = orvana::fromOleDate(0.0);
    return date;
}

} // namespace

cNewsMLItem::cNewsMLItem() : CreateDate(notSet()) {}

void cNewsMLItem::AddAudioFile(const QString& href)
{
    addReference(href, "AddAudioFile", audioFiles_, AudioFileCount);
}

void cNewsMLItem::AddImageFile(const QString& href)
{
    addReference(href, "AddImageFile", imageFiles_, ImageFileCount);
}

QString cNewsMLItem::AudioFile(qint32 index) const
{
    return referenceAt(audioFiles_, index, false);
}

QString cNewsMLItem::ImageFile(qint32 index) const
{
    return referenceAt(imageFiles_, index, false);
}

QString cNewsMLItem::AudioFileAsWritten(qint32 index) const
{
    return referenceAt(audioFiles_, index, true);
}

QString cNewsMLItem::ImageFileAsWritten(qint32 index) const
{
    return referenceAt(imageFiles_, index, true);
}
