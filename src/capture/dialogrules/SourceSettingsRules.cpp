#include "capture/dialogrules/SourceSettingsRules.h"

#include "capture/dialogrules/TypedNumbers.h"

namespace orvana::dialogs {

QStringList portListEntries()
{
    return {QStringLiteral("<Not Used>"), QStringLiteral("<Com 1>"), QStringLiteral("<Com 2>"),
            QStringLiteral("<Com 3>"), QStringLiteral("<Com 4>")};
}

std::optional<int> portListPosition(const QString& stored)
{
    const QString value = stored.trimmed();
    if (value.size() > 2)
        return std::nullopt;
    const std::optional<qint32> number = typedNumber(value);
    if (!number || *number == 0)
        return 0;
    if (*number >= 1 && *number < portListEntries().size())
        return *number;
    return std::nullopt;
}

std::optional<QString> portToStore(const QString& boxText)
{
    const QString text = boxText.trimmed();
    if (text.isEmpty() || (text.size() <= 2 && typedValue(text) == 0))
        return std::nullopt;
    if (text.startsWith(QLatin1Char('<'))) {
        // A list entry: the digit before its closing bracket.
        const std::optional<qint32> number = text.size() >= 2 ? typedNumber(text.mid(text.size() - 2, 1)) : 0;
        if (number && *number > 0)
            return QString::number(*number);
        return std::nullopt;
    }
    return text;
}

QString cartRangeRefusal(const QString& start, const QString& end, const QString& index,
                         const QString& clearCount)
{
    const auto positive = [](const QString& text) { return typedNumber(text).value_or(0) > 0; };
    if (!positive(start) || !positive(end) || !positive(index) || !positive(clearCount))
        return QStringLiteral(
            "You must enter a range of carts for this source to use, even if you don't expect it to "
            "actually capture any audio.");
    const qint64 span = qint64(*typedNumber(end)) - qint64(*typedNumber(start));
    if (span < 2 * qint64(*typedNumber(clearCount)))
        return QStringLiteral(
            "Orvana News Capture cannot clear more than half of the cart range that it uses to "
            "capture audio when it has run out of empty carts.");
    return {};
}

QString configurationNameShown(const QString& name)
{
    return name.left(255);
}

} // namespace orvana::dialogs
