#include "base/common/ErrorReporting.h"

#include "base/common/DebugLog.h"
#include "base/core/PromptService.h"

#include <QHash>

using namespace orvana;

namespace cvGeneral {

QString StandardErrorText(qint32 number)
{
    static const QHash<qint32, QString> texts = {
        {3, QStringLiteral("Return without GoSub")},
        {5, QStringLiteral("Invalid procedure call or argument")},
        {6, QStringLiteral("Overflow")},
        {7, QStringLiteral("Out of memory")},
        {9, QStringLiteral("Subscript out of range")},
        {11, QStringLiteral("Division by zero")},
        {13, QStringLiteral("Type mismatch")},
        {52, QStringLiteral("Bad file name or number")},
        {53, QStringLiteral("File not found")},
        {54, QStringLiteral("Bad file mode")},
        {55, QStringLiteral("File already open")},
        {57, QStringLiteral("Device I/O error")},
        {58, QStringLiteral("File already exists")},
        {61, QStringLiteral("Disk full")},
        {62, QStringLiteral("Input past end of file")},
        {67, QStringLiteral("Too many files")},
        {68, QStringLiteral("Device unavailable")},
        {70, QStringLiteral("Permission denied")},
        {71, QStringLiteral("Disk not ready")},
        {75, QStringLiteral("Path/File access error")},
        {76, QStringLiteral("Path not found")},
        {91, QStringLiteral("Object variable or With block variable not set")},
        {94, QStringLiteral("Invalid use of Null")},
        {429, QStringLiteral("ActiveX component can't create object")},
        {438, QStringLiteral("Object doesn't support this property or method")},
    };
    return texts.value(number);
}

QString ReportError(const QString& context, qint32 number, bool silent, const QString& ownDescription)
{
    QString description;
    if (number != 0) {
        description = StandardErrorText(number).trimmed();
        if (description.isEmpty() && !ownDescription.trimmed().isEmpty())
            description = ownDescription + QStringLiteral(" (") + QString::number(number) + QLatin1Char(')');
    }
    return ShowProblemMessage(context, description, silent);
}

QString ShowProblemMessage(const QString& context, const QString& description, bool silent)
{
    MousePointerGuard pointer(vbDefault); // an hourglass set by the caller must not hide the box
    const QString c = context.trimmed();
    const QString d = description.trimmed();
    QString text = QStringLiteral("There was a problem ") + c;
    if (!d.isEmpty())
        text += QStringLiteral(" and the error's description was reported as : ") + QStringLiteral("\n\n\"") +
                d + QLatin1Char('"');
    if (!silent)
        MsgBox(text, vbExclamation | vbOKOnly);
    WriteDebugLog(text, dbmNormal, cvNone);
    return text;
}

} // namespace cvGeneral
