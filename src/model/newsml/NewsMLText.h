#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <span>
#include <string>
#include <string_view>

namespace pugi {
class xml_node;
}

// Text helpers shared by the NewsML readers.
namespace orvana::newsml {

// The text of a node as the readers take it: for an element, the text and CDATA of all its
// descendants joined in document order, with XML white space removed at both ends; for a text node its
// value. A null node gives the empty text (callers check for the node first).
QString nodeText(const pugi::xml_node& node);

// Pieces of UTF-8 text (C strings, as the parser holds text) joined in order, with XML white space
// removed at both ends (as nodeText gives the text of an element from those of its descendants).
QString joinedText(std::span<const char* const> pieces);
// The same as UTF-8: a view of the one piece, or of `joined`, where several are joined.
std::string_view joinedBytes(std::span<const char* const> pieces, std::string& joined);

// The last short text made from UTF-8, kept to be shared: the items of an agency message repeat their
// provider, subjects and categories, and a text equal to the last is then shared (texts share their
// characters until one is changed) instead of made again. Longer texts are made each time.
class RepeatedText
{
public:
    QString text(std::string_view utf8);

private:
    static constexpr size_t kKeptBytes = 64;
    std::string bytes_;
    QString text_;
    bool kept_ = false;
};

// The number at the start of a text, as the readers read priorities: blanks, tabs and line feeds are
// skipped anywhere, then an optional sign, digits, a fraction and an exponent are read; 0 when the
// text does not start with a number.
double leadingNumber(const QString& text);

// `value` rounded to a whole number (halves to the even one) into `result`; false when it does not fit
// in 16 bits (the result is then unchanged).
bool roundToInteger16(double value, qint16& result);

// The whole text (blanks around it allowed) as a 16-bit number, rounded as above; false when the text
// is not a decimal number or does not fit (the result is then unchanged).
bool wholeNumber16(const QString& text, qint16& result);
// The same for UTF-8 text.
bool wholeNumber16(std::string_view utf8, qint16& result);

// True when `text` matches `pattern`, where '*' stands for any run of characters (possibly none) and
// every other character for itself.
bool matchesPattern(const QString& text, const QString& pattern);

// The same over any indexable text (bytes, for instance): greedy, back-tracking to the last '*'.
template <typename Text> bool matchesWildcards(const Text& text, const Text& pattern)
{
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    const auto textSize = qsizetype(text.size());
    const auto patternSize = qsizetype(pattern.size());
    while (t < textSize) {
        if (p < patternSize && pattern[p] == u'*') {
            star = p++;
            mark = t;
        } else if (p < patternSize && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < patternSize && pattern[p] == u'*')
        ++p;
    return p == patternSize;
}

// The text that the markup inside an element shows (an XHTML body, for instance): paragraphs and other
// block elements on lines of their own, entities decoded, lines ended by CR LF. A null node gives the
// empty text.
QString markupText(const pugi::xml_node& node);

// The path of an existing file or folder that `path` (absolute) names when letter case is ignored, as
// the systems that write NewsML documents find files: each missing part is looked up ignoring case in
// the folder before it. `path` itself when it exists; empty when some part cannot be found.
QString resolveIgnoringCase(const QString& path);

// The bytes of an XML document as UTF-8 for the parser. Byte-order marks and UTF-16/32 are honoured;
// 8-bit documents are read by their declared encoding: Windows-1252 and its Latin-1 and ASCII subsets
// by the system's ANSI code page, UTF-8 or no declaration as UTF-8 when valid (else the ANSI code page),
// other names by the converter of that name when one exists.
QByteArray documentAsUtf8(const QByteArray& raw);

} // namespace orvana::newsml
