#include "base/common/Parameters.h"

#include "base/common/AddressLogin.h"
#include "base/core/GeneralServices.h"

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

// Where `needle` next occurs in `text` from `from` on, letter case aside. A needle of one ASCII
// character that is no letter (the blank, "=") has no other case and is looked for as that character,
// which is much quicker over a long text.
qsizetype indexOfAnyCase(const QString& text, const QString& needle, qsizetype from)
{
    if (needle.size() == 1 && needle.at(0).unicode() < 0x80 && !needle.at(0).isLetter())
        return text.indexOf(needle.at(0), from);
    return text.indexOf(needle, from, Qt::CaseInsensitive);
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
    // The first separator at or after pos: looked for again only once pos has passed it, so that a text
    // of many items without one is read once, not once per item.
    qsizetype sep = -1;
    while (pos <= n) {
        const qsizetype nextDelim = indexOfAnyCase(text, delimiter, pos);
        if (sep < pos)
            sep = indexOfAnyCase(text, separator, pos);
        if (sep < 0)
            return {}; // no item from here on has a value
        if (nextDelim >= 0 && nextDelim < sep) {
            // An item without its separator (or an empty item): go on after the delimiter.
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
        const qsizetype end = indexOfAnyCase(text, delimiter, afterValue);
        if (end < 0)
            return {};
        pos = end + delimiter.size();
    }
    return {};
}

// Undoes AppendParameter's escapes in one pass from left to right, so that an escape written for a
// literal "{0x" is never read twice.
QString decoded(const QString& value, bool decode)
{
    if (!decode || !value.contains(QLatin1Char('{')))
        return value;
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size();) {
        const QStringView rest = QStringView(value).mid(i, 6);
        if (rest.compare(QLatin1String("{0x22}"), Qt::CaseInsensitive) == 0) {
            out += QLatin1Char('"');
            i += 6;
        } else if (rest.compare(QLatin1String("{0x7B}"), Qt::CaseInsensitive) == 0) {
            out += QLatin1Char('{');
            i += 6;
        } else {
            out += value.at(i++);
        }
    }
    return out;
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

QString itemName(const QString& item)
{
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : item.left(eq);
}

} // namespace

void AppendExactParameter(QString& text, const QString& name, const QString& value)
{
    const QString escapeStart = QStringLiteral("{0x");
    if (!value.contains(escapeStart, Qt::CaseInsensitive)) {
        GeneralServices::instance().AppendParameter(text, name, value, QStringLiteral("="), 0,
                                                    QStringLiteral(" "));
        return;
    }
    QString inner;
    inner.reserve(value.size() + 16);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('"'))
            inner += QLatin1String("{0x22}");
        else if (c == QLatin1Char('{') &&
                 QStringView(value).mid(i, 3).compare(escapeStart, Qt::CaseInsensitive) == 0)
            inner += QLatin1String("{0x7B}"); // the brace alone: the rest follows as it stands
        else
            inner += c;
    }
    text += QLatin1Char(' ') + name + QLatin1Char('=') + QLatin1Char('"') + inner + QLatin1Char('"');
}

QStringList ParameterItems(const QString& text)
{
    QStringList items;
    QString current;
    bool inQuotes = false;
    bool afterSeparator = false;
    for (const QChar c : text) {
        if (!inQuotes && c == QLatin1Char(' ')) {
            if (!current.isEmpty())
                items << current;
            current.clear();
            afterSeparator = false;
            continue;
        }
        if (c == QLatin1Char('"') && (inQuotes || afterSeparator))
            inQuotes = !inQuotes;
        afterSeparator = !inQuotes && c == QLatin1Char('=') && !current.contains(QLatin1Char('='));
        current += c;
    }
    if (!current.isEmpty())
        items << current;
    return items;
}

QString MaskPassword(const QString& text, MaskedLogin masked)
{
    const QString head = text.section(QLatin1Char(' '), 0, 0);
    const bool hasHead = !head.isEmpty() && !head.contains(QLatin1Char('='));
    QStringList items = ParameterItems(hasHead ? text.mid(head.size()) : text);
    const auto isLogin = [](const QString& item) {
        const QString name = itemName(item);
        return name.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0 ||
               name.compare(QLatin1String("Username"), Qt::CaseInsensitive) == 0;
    };
    if (masked == MaskedLogin::NoPair)
        items.removeIf(isLogin);
    for (QString& item : items) {
        if (isLogin(item))
            item = itemName(item) + QLatin1Char('=');
    }
    if (hasHead)
        items.prepend(head);
    return WithoutAddressLogins(items.join(QLatin1Char(' ')));
}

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
