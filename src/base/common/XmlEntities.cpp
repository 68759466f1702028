#include "base/common/XmlEntities.h"

#include <QHash>

#include <cstring>

namespace cvGeneral {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == ':' || c == '-' || c == '.';
}

bool startsWith(const QByteArray& text, qsizetype at, const char* what)
{
    const auto n = static_cast<qsizetype>(std::strlen(what));
    return at + n <= text.size() && std::memcmp(text.constData() + at, what, size_t(n)) == 0;
}

// The position after the next `end` from `at`, or -1.
qsizetype after(const QByteArray& text, qsizetype at, const char* end)
{
    const qsizetype found = text.indexOf(end, at);
    return found < 0 ? -1 : found + qsizetype(std::strlen(end));
}

// The position after a markup declaration that begins at `at` ("<!" ... ">"), quoted parts skipped.
qsizetype afterDeclaration(const QByteArray& text, qsizetype at)
{
    for (qsizetype i = at + 2; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '"' || c == '\'') {
            const qsizetype close = text.indexOf(c, i + 1);
            if (close < 0)
                return -1;
            i = close;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return -1;
}

struct Declarations
{
    QHash<QByteArray, QByteArray> values; // general entities with a literal value
    qsizetype bodyStart = 0;              // where the document continues after its type declaration
};

// Reads the entity declarations of the internal subset. False when the document has no type
// declaration with an internal subset (nothing to expand).
bool readDeclarations(const QByteArray& text, Declarations& out)
{
    qsizetype i = startsWith(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
    // Only the prolog may hold the type declaration: declarations, comments, instructions and blanks.
    for (;;) {
        while (i < text.size() && isSpace(text.at(i)))
            ++i;
        if (startsWith(text, i, "<?"))
            i = after(text, i, "?>");
        else if (startsWith(text, i, "<!--"))
            i = after(text, i, "-->");
        else
            break;
        if (i < 0)
            return false;
    }
    if (!startsWith(text, i, "<!DOCTYPE"))
        return false;
    // The internal subset begins at the first "[" outside quotes, before the declaration ends.
    qsizetype j = i + 9;
    for (; j < text.size() && text.at(j) != '[' && text.at(j) != '>'; ++j) {
        if (text.at(j) == '"' || text.at(j) == '\'') {
            j = text.indexOf(text.at(j), j + 1);
            if (j < 0)
                return false;
        }
    }
    if (j >= text.size() || text.at(j) != '[')
        return false;
    ++j;
    while (j < text.size() && text.at(j) != ']') {
        if (isSpace(text.at(j))) {
            ++j;
        } else if (startsWith(text, j, "<!--")) {
            j = after(text, j, "-->");
        } else if (startsWith(text, j, "<?")) {
            j = after(text, j, "?>");
        } else if (startsWith(text, j, "<!ENTITY")) {
            const qsizetype end = afterDeclaration(text, j);
            if (end < 0)
                return false;
            qsizetype k = j + 8;
            while (k < end && isSpace(text.at(k)))
                ++k;
            const bool parameter = k < end && text.at(k) == '%';
            if (parameter)
                ++k;
            while (k < end && isSpace(text.at(k)))
                ++k;
            const qsizetype nameStart = k;
            while (k < end && isNameChar(text.at(k)))
                ++k;
            const QByteArray name = text.mid(nameStart, k - nameStart);
            while (k < end && isSpace(text.at(k)))
                ++k;
            // Only a literal value is an internal entity; SYSTEM and PUBLIC ones are never read. The
            // first declaration of a name is the one that counts.
            if (!parameter && !name.isEmpty() && k < end && (text.at(k) == '"' || text.at(k) == '\'') &&
                !out.values.contains(name)) {
                const qsizetype close = text.indexOf(text.at(k), k + 1);
                if (close > k && close < end)
                    out.values.insert(name, text.mid(k + 1, close - k - 1));
            }
            j = end;
        } else if (startsWith(text, j, "<!")) {
            j = afterDeclaration(text, j);
        } else if (text.at(j) == '%') {
            // A parameter entity reference of the subset: never read.
            const qsizetype end = text.indexOf(';', j);
            j = end < 0 ? -1 : end + 1;
        } else {
            ++j;
        }
        if (j < 0)
            return false;
    }
    const qsizetype end = text.indexOf('>', j);
    if (end < 0)
        return false;
    out.bodyStart = end + 1;
    return !out.values.isEmpty();
}

class Expander
{
public:
    Expander(const QHash<QByteArray, QByteArray>& values, const EntityLimits& limits, qsizetype baseSize)
        : values_(values), limits_(limits), maxSize_(baseSize + limits.maxGrowth)
    {
    }

    // Appends `text` to `out` with the references to known entities expanded; false with `error` set
    // when a bound is passed.
    bool expand(const QByteArray& text, QByteArray& out, int depth, bool markupAware)
    {
        qsizetype i = 0;
        const qsizetype n = text.size();
        while (i < n) {
            const char c = text.at(i);
            if (markupAware && c == '<') {
                // Comments, CDATA sections and processing instructions are copied as they are.
                qsizetype end = -1;
                if (startsWith(text, i, "<!--"))
                    end = after(text, i, "-->");
                else if (startsWith(text, i, "<![CDATA["))
                    end = after(text, i, "]]>");
                else if (startsWith(text, i, "<?"))
                    end = after(text, i, "?>");
                else {
                    out.append(c);
                    ++i;
                    continue;
                }
                if (end < 0)
                    end = n;
                out.append(text.constData() + i, end - i);
                i = end;
                continue;
            }
            if (c != '&') {
                // Copy the run up to the next character that matters.
                qsizetype next = i + 1;
                while (next < n && text.at(next) != '&' && !(markupAware && text.at(next) == '<'))
                    ++next;
                out.append(text.constData() + i, next - i);
                i = next;
                continue;
            }
            qsizetype k = i + 1;
            while (k < n && isNameChar(text.at(k)))
                ++k;
            const auto found = k < n && text.at(k) == ';' ? values_.constFind(text.mid(i + 1, k - i - 1))
                                                          : values_.constEnd();
            if (found == values_.constEnd()) {
                out.append(c); // a character reference, a predefined or an unknown entity
                ++i;
                continue;
            }
            if (++references_ > limits_.maxReferences) {
                error = QStringLiteral("the document refers to its entities more than %1 times")
                            .arg(limits_.maxReferences);
                return false;
            }
            if (depth >= limits_.maxDepth || active_.contains(found.key())) {
                error = QStringLiteral("the entity \"%1\" refers to itself or nests too deep")
                            .arg(QString::fromUtf8(found.key()));
                return false;
            }
            active_.insert(found.key(), true);
            const bool ok = expand(found.value(), out, depth + 1, true);
            active_.remove(found.key());
            if (!ok)
                return false;
            if (out.size() > maxSize_) {
                error = QStringLiteral("the document's entities would grow it by more than %1 bytes")
                            .arg(limits_.maxGrowth);
                return false;
            }
            i = k + 1;
        }
        return true;
    }

    QString error;

private:
    const QHash<QByteArray, QByteArray>& values_;
    const EntityLimits& limits_;
    const qsizetype maxSize_;
    qint64 references_ = 0;
    QHash<QByteArray, bool> active_;
};

} // namespace

bool ExpandInternalEntities(QByteArray& utf8, QString& error, const EntityLimits& limits)
{
    error.clear();
    // Only the prolog and the internal subset are read to find the declarations: a document without
    // them is not searched further.
    Declarations declarations;
    if (!readDeclarations(utf8, declarations))
        return true;
    QByteArray out;
    out.reserve(utf8.size());
    out.append(utf8.constData(), declarations.bodyStart);
    Expander expander(declarations.values, limits, utf8.size());
    if (!expander.expand(utf8.mid(declarations.bodyStart), out, 0, true)) {
        error = expander.error;
        return false;
    }
    utf8 = out;
    return true;
}

} // namespace cvGeneral
