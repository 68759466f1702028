#include "model/newsml/NewsMLText.h"

#include "base/common/DebugLog.h"
#include "base/core/TextCodec.h"
#include "model/HtmlText.h"

#include <QDir>
#include <QFileInfo>

#include <QRegularExpression>
#include <QStringConverter>
#include <QStringDecoder>

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvana::newsml {
namespace {

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isTextNode(const pugi::xml_node& node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

} // namespace

QString nodeText(const pugi::xml_node& node)
{
    if (!node)
        return {};
    std::string text;
    if (isTextNode(node)) {
        text = node.value();
    } else {
        // The subtree in document order, by the library's own walk (which does not recurse, so that
        // deep nesting cannot exhaust the stack). The pieces are gathered first and joined into one
        // allocation.
        struct Walker : pugi::xml_tree_walker
        {
            std::vector<std::string_view> pieces;
            std::size_t length = 0;
            bool for_each(pugi::xml_node& current) override
            {
                if (isTextNode(current)) {
                    pieces.emplace_back(current.value());
                    length += pieces.back().size();
                }
                return true;
            }
        } walker;
        pugi::xml_node(node).traverse(walker);
        const std::vector<std::string_view>& pieces = walker.pieces;
        const std::size_t length = walker.length;
        text.reserve(length);
        for (const std::string_view piece : pieces)
            text.append(piece);
    }
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isXmlSpace(text[begin]))
        ++begin;
    while (end > begin && isXmlSpace(text[end - 1]))
        --end;
    return QString::fromUtf8(text.data() + begin, static_cast<qsizetype>(end - begin));
}

double leadingNumber(const QString& text)
{
    std::string number;
    bool digits = false;
    bool point = false;
    bool exponent = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\t' || u == u'\n')
            continue;
        if (u >= u'0' && u <= u'9') {
            number += static_cast<char>(u);
            digits = true;
        } else if ((u == u'+' || u == u'-') && (number.empty() || number.back() == 'e')) {
            number += static_cast<char>(u);
        } else if (u == u'.' && !point && !exponent) {
            number += '.';
            point = true;
        } else if ((u == u'e' || u == u'E' || u == u'd' || u == u'D') && digits && !exponent) {
            number += 'e';
            exponent = true;
        } else {
            break;
        }
    }
    if (!digits)
        return 0.0;
    // strtod stops at a dangling exponent or sign by itself.
    const double value = std::strtod(number.c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0;
}

bool roundToInteger16(double value, qint16& result)
{
    if (!std::isfinite(value))
        return false;
    const double rounded = std::nearbyint(value); // the default rounding mode sends halves to even
    if (rounded < -32768.0 || rounded > 32767.0)
        return false;
    result = static_cast<qint16>(rounded);
    return true;
}

bool wholeNumber16(const QString& text, qint16& result)
{
    static const QRegularExpression number(
        QStringLiteral(R"(^ *[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)? *$)"));
    if (!number.match(text).hasMatch())
        return false;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && roundToInteger16(value, result);
}

bool matchesPattern(const QString& text, const QString& pattern)
{
    // Greedy match with back-tracking to the last '*'.
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

QString markupText(const pugi::xml_node& node)
{
    if (!node)
        return {};
    std::ostringstream markup;
    for (const pugi::xml_node& child : node.children())
        child.print(markup, "", pugi::format_raw);
    // A body too large or too deep to be turned into text gives no text (the reason is logged).
    QString text;
    QString reason;
    if (!orvana::model::htmlInnerText(QString::fromStdString(markup.str()), text, &reason)) {
        cvGeneral::WriteDebugLog(QStringLiteral("NewsML body cannot be turned into text - ") + reason);
        return {};
    }
    return text.trimmed();
}

QString resolveIgnoringCase(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    if (QFileInfo::exists(path))
        return path;
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = QStringLiteral("/");
    for (const QString& part : parts) {
        QDir folder(resolved);
        QString found;
        if (QFileInfo::exists(folder.filePath(part))) {
            found = part;
        } else {
            const QStringList entries = folder.entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& entry : entries) {
                if (entry.compare(part, Qt::CaseInsensitive) == 0) {
                    found = entry;
                    break;
                }
            }
        }
        if (found.isEmpty())
            return {};
        resolved = folder.filePath(found);
    }
    return resolved;
}

QByteArray documentAsUtf8(const QByteArray& raw)
{
    if (raw.startsWith("\xEF\xBB\xBF"))
        return raw.mid(3);
    const auto detected = QStringConverter::encodingForData(raw, u'<');
    if (detected && *detected != QStringConverter::Utf8 && *detected != QStringConverter::Latin1 &&
        *detected != QStringConverter::System) {
        QStringDecoder decoder(*detected);
        return QString(decoder.decode(raw)).toUtf8();
    }

    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
    const auto match = declaration.match(QString::fromLatin1(raw.left(1024)));
    const QString name = match.hasMatch() ? match.captured(1).toLower() : QString();
    static const QStringList ansiNames = {
        QStringLiteral("windows-1252"), QStringLiteral("cp1252"),     QStringLiteral("x-cp1252"),
        QStringLiteral("iso-8859-1"),   QStringLiteral("iso_8859-1"), QStringLiteral("latin1"),
        QStringLiteral("latin-1"),      QStringLiteral("us-ascii"),   QStringLiteral("ascii")};
    if (ansiNames.contains(name))
        return decodeAnsi(raw).toUtf8();
    if (!name.isEmpty() && name != QLatin1String("utf-8") && name != QLatin1String("utf8")) {
        QStringDecoder decoder(name.toLatin1().constData());
        if (decoder.isValid()) {
            const QString text = decoder.decode(raw);
            if (!decoder.hasError())
                return text.toUtf8();
        }
    }
    if (isValidUtf8(raw))
        return raw;
    return decodeExternalText(raw).toUtf8();
}

} // namespace orvana::newsml
