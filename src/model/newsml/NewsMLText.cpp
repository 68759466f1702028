/*
 * Turns parsed XML into the text, numbers, markup and file paths the NewsML readers use. Text is
 * gathered as raw UTF-8 pieces straight from the document, joined only when there are several,
 * trimmed of XML whitespace, and converted to a QString once. Number readers try a fast digit scan
 * first and fall back to a stricter pattern and a double conversion. Thread-local buffers keep
 * their room between calls up to kKeptRoom, and the room of an unusually large text is released.
 * documentAsUtf8 decides a raw document's encoding from a byte order mark, detection, the XML
 * declaration and a UTF-8 check, in that order.
 */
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

// Only the four XML whitespace characters count here, so a no-break space or other Unicode blank
// is never trimmed.
bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The most room the text helpers keep between calls, in bytes.
constexpr std::size_t kKeptRoom = std::size_t(1) << 20;

bool isTextNode(const pugi::xml_node& node)
{
    const pugi::xml_node_type type = node.type();
    return type == pugi::node_pcdata || type == pugi::node_cdata;
}

} // namespace

// One piece gives a view into the document itself and leaves `joined` untouched; several are
// appended into `joined`, so the view lasts only until `joined` changes. No pieces gives an empty
// view.
std::string_view joinedBytes(std::span<const char* const> pieces, std::string& joined)
{
    const auto trimmed = [](std::string_view text) {
        while (!text.empty() && isXmlSpace(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && isXmlSpace(text.back()))
            text.remove_suffix(1);
        return text;
    };
    if (pieces.empty())
        return {};
    if (pieces.size() == 1)
        return trimmed(pieces.front());
    // `joined` may still hold the text of an earlier call, since joinedText passes its
    // thread-local buffer.
    joined.clear();
    for (const char* piece : pieces)
        joined.append(piece);
    return trimmed(joined);
}

QString joinedText(std::span<const char* const> pieces)
{
    // Joined first (in a buffer that keeps its room from one text to the next), then converted at
    // once.
    thread_local std::string joined;
    const std::string_view text = joinedBytes(pieces, joined);
    const QString converted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The room is dropped only after the conversion, because `text` may point into `joined`.
    if (joined.capacity() > kKeptRoom)
        std::string().swap(joined); // the room of an unusually long text is not kept
    return converted;
}

QString RepeatedText::text(std::string_view utf8)
{
    // Bytes longer than kKeptBytes are converted every time and never kept, so the cache holds
    // only short repeated values.
    if (utf8.size() > kKeptBytes)
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // The cached QString is returned when the bytes equal those of the last call; `kept_` tells an
    // empty first value from none.
    if (!kept_ || utf8 != bytes_) {
        bytes_.assign(utf8);
        text_ = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        kept_ = true;
    }
    return text_;
}

QString nodeText(const pugi::xml_node& node)
{
    if (!node)
        return {};
    // A text node, or an element holding one text node (a title, a date): its text as it stands.
    if (isTextNode(node)) {
        const char* value = node.value();
        return joinedText({&value, 1});
    }
    // An element with exactly one text child skips the walk and the list of pieces.
    const pugi::xml_node only = node.first_child();
    if (only && !only.next_sibling() && isTextNode(only)) {
        const char* value = only.value();
        return joinedText({&value, 1});
    }
    // The subtree in document order, by the library's own walk (which does not recurse, so that deep
    // nesting cannot exhaust the stack).
    struct Walker : pugi::xml_tree_walker
    {
        explicit Walker(std::vector<const char*>& kept) : pieces(kept) { pieces.clear(); }
        std::vector<const char*>& pieces;
        bool for_each(pugi::xml_node& current) override
        {
            // Text has no name: elements are passed over without asking for their type.
            if (!*current.name() && isTextNode(current))
                pieces.push_back(current.value());
            return true;
        }
    };
    // The list of pieces keeps its room from one text to the next.
    thread_local std::vector<const char*> pieces;
    // The constructor clears the thread-local list, so pieces of an earlier node never leak into
    // this text.
    Walker walker(pieces);
    pugi::xml_node(node).traverse(walker);
    const QString text = joinedText(pieces);
    if (pieces.capacity() * sizeof(const char*) > kKeptRoom)
        std::vector<const char*>().swap(pieces);
    return text;
}

// Spaces, tabs and newlines are skipped anywhere, also between digits. For "1 2.5d3x", the number
// built is "12.5e3", which gives 12500.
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
    // A text with no digit, such as "-" or ".e", gives 0, and so does an overflow to infinity.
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
    // 2.5 becomes 2 and 3.5 becomes 4. Values outside the qint16 range, NaN and infinity give
    // false and leave `result` unchanged.
    const double rounded = std::nearbyint(value); // the default rounding mode sends halves to even
    if (rounded < -32768.0 || rounded > 32767.0)
        return false;
    result = static_cast<qint16>(rounded);
    return true;
}

bool wholeNumber16(std::string_view utf8, qint16& result)
{
    // Plain digits with blanks and a sign around them, read directly; any other text as text.
    size_t at = 0;
    // Both blank trims and the sign check use spaces only. Text with tabs or newlines misses the
    // fast path and is judged as text.
    size_t end = utf8.size();
    while (at < end && utf8[at] == ' ')
        ++at;
    while (end > at && utf8[end - 1] == ' ')
        --end;
    const bool negative = at < end && utf8[at] == '-';
    if (at < end && (negative || utf8[at] == '+'))
        ++at;
    // At most nine digits keep `value` below 2^31, since 999,999,999 fits in a qint32. `at < end`
    // also sends a lone sign on to the text path.
    if (at < end && end - at <= 9) {
        qint32 value = 0;
        size_t digit = at;
        for (; digit < end && utf8[digit] >= '0' && utf8[digit] <= '9'; ++digit)
            value = value * 10 + (utf8[digit] - '0');
        // Digits that fill the whole span are judged here and never reach the text path. "40000"
        // gives false from the range check, and " -42 " gives -42.
        if (digit == end)
            return roundToInteger16(negative ? -double(value) : double(value), result);
    }
    // Anything else, such as "12.6", is converted and read again by the QString overload. It
    // repeats the fast scan, then matches the pattern and rounds 12.6 to 13.
    return wholeNumber16(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), result);
}

bool wholeNumber16(const QString& text, qint16& result)
{
    // Plain digits (the usual case), blanks and a sign around them allowed, are read directly.
    qsizetype at = 0;
    qsizetype end = text.size();
    while (at < end && text[at] == QLatin1Char(' '))
        ++at;
    while (end > at && text[end - 1] == QLatin1Char(' '))
        --end;
    const bool negative = at < end && text[at] == QLatin1Char('-');
    if (at < end && (negative || text[at] == QLatin1Char('+')))
        ++at;
    if (at < end && end - at <= 9) {
        qint32 value = 0;
        qsizetype digit = at;
        for (; digit < end && text[digit] >= QLatin1Char('0') && text[digit] <= QLatin1Char('9'); ++digit)
            value = value * 10 + (text[digit].unicode() - u'0');
        if (digit == end)
            return roundToInteger16(negative ? -double(value) : double(value), result);
    }
    // Decimals and exponents are allowed, with only spaces around them. "1e3" gives 1000, and
    // "0x10" or "12abc" give false.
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
    return matchesWildcards(text, pattern);
}

QString markupText(const pugi::xml_node& node)
{
    if (!node)
        return {};
    // Children are printed raw with no indentation, so the markup handed to the HTML conversion is
    // exactly the body's content.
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
    // An empty or relative path gives an empty result, and an existing path comes back unchanged.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    if (QFileInfo::exists(path))
        return path;
    // From the root, each part of the cleaned path is matched exactly first. Otherwise the first
    // entry in name order that matches it ignoring case is used, and a part with no match gives an
    // empty result.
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
    // A UTF-8 byte order mark is stripped, and the rest is returned as it stands.
    if (raw.startsWith("\xEF\xBB\xBF"))
        return raw.mid(3);
    // Detection of an encoding other than UTF-8, Latin-1 or the system one has the data decoded
    // and re-encoded as UTF-8.
    const auto detected = QStringConverter::encodingForData(raw, u'<');
    if (detected && *detected != QStringConverter::Utf8 && *detected != QStringConverter::Latin1 &&
        *detected != QStringConverter::System) {
        QStringDecoder decoder(*detected);
        return QString(decoder.decode(raw)).toUtf8();
    }

    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
    // Only the first 1024 bytes are searched for the declared encoding, read as Latin-1. The
    // captured name is lowercased before it is compared.
    const auto match = declaration.match(QString::fromLatin1(raw.left(1024)));
    const QString name = match.hasMatch() ? match.captured(1).toLower() : QString();
    static const QStringList ansiNames = {
        QStringLiteral("windows-1252"), QStringLiteral("cp1252"),     QStringLiteral("x-cp1252"),
        QStringLiteral("iso-8859-1"),   QStringLiteral("iso_8859-1"), QStringLiteral("latin1"),
        QStringLiteral("latin-1"),      QStringLiteral("us-ascii"),   QStringLiteral("ascii")};
    if (ansiNames.contains(name))
        return decodeAnsi(raw).toUtf8();
    // Any other declared name is used when the decoder knows it and decodes without error.
    // Otherwise the checks below decide.
    if (!name.isEmpty() && name != QLatin1String("utf-8") && name != QLatin1String("utf8")) {
        QStringDecoder decoder(name.toLatin1().constData());
        if (decoder.isValid()) {
            const QString text = decoder.decode(raw);
            if (!decoder.hasError())
                return text.toUtf8();
        }
    }
    // Valid UTF-8 is kept as is, and only other bytes go to decodeExternalText.
    if (isValidUtf8(raw))
        return raw;
    return decodeExternalText(raw).toUtf8();
}

} // namespace orvana::newsml
