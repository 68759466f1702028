#include "shared/Parameters.h"

#include "platform/core/GeneralServices.h"

using orvana::GeneralServices;

namespace cvGeneral {
namespace {

// The value that starts at `from` (just after the separator): a quoted value runs to the next quote
// or to the end, any other value to the next delimiter or to the end.
QString valueAt(const QString& text, qsizetype from, const QString& delimiter, bool tokenFlags)
{
    GeneralServices& gs = GeneralServices::instance();
    qint32 position = 0;
    if (from < text.size() && text.at(from) == QLatin1Char('"'))
        return gs.GetNextToken(text, static_cast<qint32>(from + 2), QStringLiteral("\""), position,
                               tokenFlags, tokenFlags);
    if (delimiter.isEmpty())
        return text.mid(from);
    return gs.GetNextToken(text, static_cast<qint32>(from + 1), delimiter, position, true, true);
}

// Plain search: the first occurrence of name and separator anywhere in the text.
QString plainSearch(const QString& text, const QString& name, const QString& separator,
                    const QString& delimiter, bool tokenFlags)
{
    const qsizetype at = text.indexOf(name + separator, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    return valueAt(text, at + name.size() + separator.size(), delimiter, tokenFlags);
}

// Item by item: a name is matched only at the start of an item, and a quoted value is skipped whole.
QString itemSearch(const QString& text, QString name, const QString& separator, const QString& delimiter,
                   bool tokenFlags)
{
    while (name.startsWith(delimiter, Qt::CaseInsensitive))
        name = name.mid(delimiter.size());
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos <= n) {
        const qsizetype nextDelim = text.indexOf(delimiter, pos, Qt::CaseInsensitive);
        const qsizetype sep = text.indexOf(separator, pos, Qt::CaseInsensitive);
        if (sep < 0 || (nextDelim >= 0 && nextDelim < sep)) {
            // An item without its separator (or an empty item): go on after the delimiter.
            if (nextDelim < 0)
                return {};
            pos = nextDelim + delimiter.size();
            continue;
        }
        const qsizetype valueStart = sep + separator.size();
        if (text.mid(pos, sep - pos).compare(name, Qt::CaseInsensitive) == 0)
            return valueAt(text, valueStart, delimiter, tokenFlags);
        qsizetype afterValue = valueStart;
        if (valueStart < n && text.at(valueStart) == QLatin1Char('"')) {
            const qsizetype close = text.indexOf(QLatin1Char('"'), valueStart + 1);
            if (close < 0)
                return {};
            afterValue = close + 1;
        }
        const qsizetype end = text.indexOf(delimiter, afterValue, Qt::CaseInsensitive);
        if (end < 0)
            return {};
        pos = end + delimiter.size();
    }
    return {};
}

QString decoded(QString value, bool decode)
{
    if (decode)
        value.replace(QStringLiteral("{0x22}"), QStringLiteral("\""), Qt::CaseInsensitive);
    return value;
}

QString find(const QString& text, const QString& name, const QString& separator, const QString& delimiter)
{
    const bool itemRule =
        !delimiter.isEmpty() && !name.startsWith(QLatin1Char('<')) && separator != QLatin1String(">");
    if (itemRule && !separator.isEmpty())
        return itemSearch(text, name, separator, delimiter, true);
    if (!itemRule)
        return plainSearch(text, name, separator, delimiter, true);
    // A delimiter but no separator (the language tables): the name must begin the text or follow a
    // delimiter.
    const QString t = text.startsWith(delimiter, Qt::CaseInsensitive) ? text : delimiter + text;
    const QString nm = name.startsWith(delimiter, Qt::CaseInsensitive) ? name : delimiter + name;
    return plainSearch(t, nm, separator, delimiter, true);
}

QString findEx(const QString& text, const QString& name, const QString& separator, const QString& delimiter,
               bool addDelimiters)
{
    if (addDelimiters && !delimiter.isEmpty() && !separator.isEmpty())
        return itemSearch(text, name, separator, delimiter, false);
    if (addDelimiters && !delimiter.isEmpty()) {
        const QString t = text.startsWith(delimiter, Qt::CaseInsensitive) ? text : delimiter + text;
        const QString nm = name.startsWith(delimiter, Qt::CaseInsensitive) ? name : delimiter + name;
        return plainSearch(t, nm, separator, delimiter, false);
    }
    return plainSearch(text, name, separator, delimiter, false);
}

} // namespace

QString GetParameterValue(const QString& text, const QString& name, const QString& separator, bool decode,
                          const QString& delimiter)
{
    return decoded(find(text, name, separator, delimiter), decode);
}

QString GetParameterValueEx(const QString& text, const QString& name, const QString& separator, bool decode,
                            const QString& delimiter, bool addDelimiters)
{
    return decoded(findEx(text, name, separator, delimiter, addDelimiters), decode);
}

} // namespace cvGeneral
