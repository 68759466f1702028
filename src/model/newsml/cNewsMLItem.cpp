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
    QString ref = href;
    if (ref.startsWith(QLatin1String("./")))
        ref.remove(0, 2);
    else if (ref.startsWith(QLatin1Char('/')))
        ref.remove(0, 1);
    else if (ref.startsWith(QLatin1String("file:///"), Qt::CaseInsensitive))
        ref.remove(0, 8);
    return ref;
}

// Appends to `list` (lower case) and `asWritten` and counts in `count`; `kind` names the routine in the
// log.
void addReference(const QString& href, const char* kind, QStringList& list, QStringList& asWritten,
                  qint32& count)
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
    list.append(reference.toLower());
    asWritten.append(reference);
    ++count;
    if (logged)
        WriteDebugLog(QStringLiteral("Finish ") + name, dbmNormal, cvOutdent);
}

QString referenceAt(const QStringList& list, qint32 index)
{
    if (index < 1 || index > list.size())
        return {};
    return list.at(index - 1);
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
    addReference(href, "AddAudioFile", audioFiles_, audioFilesAsWritten_, AudioFileCount);
}

void cNewsMLItem::AddImageFile(const QString& href)
{
    addReference(href, "AddImageFile", imageFiles_, imageFilesAsWritten_, ImageFileCount);
}

QString cNewsMLItem::AudioFile(qint32 index) const
{
    return referenceAt(audioFiles_, index);
}

QString cNewsMLItem::ImageFile(qint32 index) const
{
    return referenceAt(imageFiles_, index);
}

QString cNewsMLItem::AudioFileAsWritten(qint32 index) const
{
    return referenceAt(audioFilesAsWritten_, index);
}

QString cNewsMLItem::ImageFileAsWritten(qint32 index) const
{
    return referenceAt(imageFilesAsWritten_, index);
}
