#include "model/HtmlText.h"

#include <gumbo.h>

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace orvana::model {
namespace {

struct Item
{
    enum Kind { Text, Preserved, Break } kind;
    QString text;
    int breaks = 0; // for Break: the number of line breaks required here
};

bool isHidden(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_DATALIST:
        return true;
    default:
        return false;
    }
}

// Line breaks required before and after an element: 2 for a paragraph, 1 for other blocks, 0 inline.
int blockBreaks(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P:
        return 2;
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_TR:
        return 1;
    default:
        return 0;
    }
}

bool isCell(const GumboNode* node)
{
    return node->type == GUMBO_NODE_ELEMENT &&
           (node->v.element.tag == GUMBO_TAG_TD || node->v.element.tag == GUMBO_TAG_TH);
}

// True when another cell follows this one in its row.
bool hasLaterCell(const GumboNode* cell)
{
    const GumboNode* parent = cell->parent;
    if (!parent || parent->type != GUMBO_NODE_ELEMENT)
        return false;
    const GumboVector& siblings = parent->v.element.children;
    for (unsigned i = cell->index_within_parent + 1; i < siblings.length; ++i) {
        if (isCell(static_cast<const GumboNode*>(siblings.data[i])))
            return true;
    }
    return false;
}

QString collapseWhiteSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inSpace = false;
    for (const QChar c : text) {
        const bool space = c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
                           c == QLatin1Char('\r') || c == QLatin1Char('\f');
        if (space) {
            if (!inSpace)
                out.append(QLatin1Char(' '));
            inSpace = true;
        } else {
            out.append(c);
            inSpace = false;
        }
    }
    return out;
}

// False when the tree is deeper than the bound; the items are then incomplete.
bool collect(const GumboNode* node, bool preserve, QVector<Item>& items, int depth)
{
    if (depth > kMaxHtmlDepth)
        return false;
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: {
        const QString text = QString::fromUtf8(node->v.text.text);
        if (preserve)
            items.append({Item::Preserved, text, 0});
        else
            items.append({Item::Text, collapseWhiteSpace(text), 0});
        return true;
    }
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        break;
    default:
        return true; // documents and comments show nothing
    }

    const GumboTag tag = node->v.element.tag;
    if (isHidden(tag))
        return true;
    if (tag == GUMBO_TAG_BR) {
        items.append({Item::Preserved, QStringLiteral("\n"), 0});
        return true;
    }
    const bool cell = isCell(node);
    const int breaks = blockBreaks(tag);
    if (breaks > 0 || cell)
        items.append({Item::Break, {}, breaks});
    const bool keepSpace = preserve || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA ||
                           tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_PLAINTEXT || tag == GUMBO_TAG_XMP;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        if (!collect(static_cast<const GumboNode*>(children.data[i]), keepSpace, items, depth + 1))
            return false;
    }
    if (breaks > 0 || cell)
        items.append({Item::Break, {}, breaks});
    if (cell && hasLaterCell(node))
        items.append({Item::Preserved, QStringLiteral("\t"), 0});
    return true;
}

void trimTrailingBlanks(QString& out)
{
    qsizetype end = out.size();
    while (end > 0 && out.at(end - 1) == QLatin1Char(' '))
        --end;
    out.truncate(end);
}

QString render(const QVector<Item>& items)
{
    QString out;
    int pending = 0;
    bool stripLeading = true; // at the start of a line or block: a collapsed blank is not shown
    for (const Item& item : items) {
        if (item.kind == Item::Break) {
            trimTrailingBlanks(out);
            pending = std::max(pending, item.breaks);
            stripLeading = true;
            continue;
        }
        QString text = item.text;
        if (item.kind == Item::Text) {
            if (stripLeading || out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('\n')))
                while (text.startsWith(QLatin1Char(' ')))
                    text.remove(0, 1);
            if (text.isEmpty())
                continue;
        } else if (text == QLatin1String("\n")) {
            trimTrailingBlanks(out);
        }
        if (pending > 0 && !out.isEmpty()) {
            for (int i = 0; i < pending; ++i)
                out.append(QLatin1Char('\n'));
        }
        pending = 0;
        out.append(text);
        stripLeading = item.kind == Item::Preserved && text.endsWith(QLatin1Char('\n'));
    }
    trimTrailingBlanks(out);
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return out;
}

// --- Bounds of the parser ---------------------------------------------------------------------------

bool nameIs(const char* name, qsizetype length, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (static_cast<qsizetype>(std::strlen(n)) == length &&
            qstrnicmp(name, n, static_cast<size_t>(length)) == 0)
            return true;
    }
    return false;
}

// The deepest nesting the text asks for, counted on its tags before it is parsed: every start tag
// opens a level that its end tag closes, except elements that never hold others or are closed by their
// next sibling. Counts high rather than low (an unclosed element stays open); stops counting once the
// bound is passed. Raw text (scripts, styles) and comments are skipped.
int nestingOfTags(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    int depth = 0;
    int deepest = 0;
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (p < end && deepest <= kMaxHtmlDepth) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!p)
            break;
        ++p;
        if (end - p >= 3 && std::memcmp(p, "!--", 3) == 0) {
            const char* close =
                static_cast<const char*>(memmem(p + 3, static_cast<size_t>(end - p - 3), "-->", 3));
            p = close ? close + 3 : end;
            continue;
        }
        const bool closing = p < end && *p == '/';
        const char* name = closing ? p + 1 : p;
        if (name >= end || !isLetter(*name))
            continue;
        const char* nameEnd = name;
        while (nameEnd < end &&
               (isLetter(*nameEnd) || (*nameEnd >= '0' && *nameEnd <= '9') || *nameEnd == '-'))
            ++nameEnd;
        const qsizetype length = nameEnd - name;
        const char* tagEnd =
            static_cast<const char*>(std::memchr(nameEnd, '>', static_cast<size_t>(end - nameEnd)));
        if (!tagEnd)
            break;
        p = tagEnd + 1;
        if (nameIs(name, length,
                   {"area", "base",   "br",       "col",   "embed",    "hr",     "img",   "input", "link",
                    "meta", "param",  "source",   "track", "wbr",      "keygen", "p",     "li",    "dt",
                    "dd",   "option", "optgroup", "tr",    "td",       "th",     "thead", "tbody", "tfoot",
                    "rb",   "rt",     "rtc",      "rp",    "colgroup", "html",   "head",  "body"}))
            continue;
        if (closing) {
            depth = std::max(0, depth - 1);
            continue;
        }
        if (tagEnd > nameEnd && tagEnd[-1] == '/')
            continue; // written self-closing
        if (nameIs(name, length,
                   {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"})) {
            // Raw text up to the element's own end tag.
            const char* close = p;
            while ((close = static_cast<const char*>(
                        std::memchr(close, '<', static_cast<size_t>(end - close))))) {
                if (end - close > length + 1 && close[1] == '/' &&
                    qstrnicmp(close + 2, name, static_cast<size_t>(length)) == 0)
                    break;
                ++close;
            }
            p = close ? close : end;
            continue;
        }
        if (nameIs(name, length, {"plaintext"}))
            break;
        deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

// Memory handed to the parser, with a budget: every block is known, so that all of it can be let go
// at once, also when the parse is abandoned half-way.
struct alignas(std::max_align_t) Block
{
    Block* previous;
    Block* next;
    size_t size;
};

struct Arena
{
    Block ring{&ring, &ring, 0};
    size_t used = 0;
    size_t budget = 0;
    std::jmp_buf* escape = nullptr;

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena()
    {
        while (ring.next != &ring) {
            Block* block = ring.next;
            ring.next = block->next;
            std::free(block);
        }
    }
};

extern "C" void* arenaAllocate(void* userData, size_t size)
{
    auto* arena = static_cast<Arena*>(userData);
    void* memory = arena->used + size <= arena->budget ? std::malloc(sizeof(Block) + size) : nullptr;
    if (!memory)
        std::longjmp(*arena->escape, 1); // the parse is abandoned; the arena lets its memory go
    auto* block = static_cast<Block*>(memory);
    block->size = size;
    block->previous = &arena->ring;
    block->next = arena->ring.next;
    arena->ring.next->previous = block;
    arena->ring.next = block;
    arena->used += size;
    return block + 1;
}

extern "C" void arenaFree(void* userData, void* memory)
{
    if (!memory)
        return;
    auto* arena = static_cast<Arena*>(userData);
    Block* block = static_cast<Block*>(memory) - 1;
    block->previous->next = block->next;
    block->next->previous = block->previous;
    arena->used -= block->size;
    std::free(block);
}

// The parse, or null when it ran over its memory budget. Holds nothing that needs cleaning up, so that
// the allocator may leave it by a long jump.
GumboOutput* parseWithin(Arena& arena, const GumboOptions& options, const QByteArray& bytes)
{
    std::jmp_buf escape;
    arena.escape = &escape;
    if (setjmp(escape) != 0) {
        arena.escape = nullptr;
        return nullptr;
    }
    GumboOutput* output =
        gumbo_parse_with_options(&options, bytes.constData(), static_cast<size_t>(bytes.size()));
    arena.escape = nullptr;
    return output;
}

} // namespace

namespace {

// The text's size and nesting checked; false with the reason when beyond the bounds.
bool checkBounds(const QByteArray& bytes, QString* reason)
{
    const auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (bytes.size() > kMaxHtmlBytes)
        return refuse(QStringLiteral("the HTML is larger than %1 bytes").arg(kMaxHtmlBytes));
    if (nestingOfTags(bytes) > kMaxHtmlDepth)
        return refuse(QStringLiteral("the HTML nests its elements deeper than %1 levels").arg(kMaxHtmlDepth));
    return true;
}

} // namespace

bool htmlWithinBounds(const QString& html, QString* reason)
{
    return checkBounds(html.toUtf8(), reason);
}

bool htmlInnerText(const QString& html, QString& text, QString* reason)
{
    text.clear();
    if (html.isEmpty())
        return true;
    const auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QByteArray bytes = html.toUtf8();
    if (!checkBounds(bytes, reason))
        return false;

    // The parser's memory is counted and bounded; all of it goes with the arena, so the output is never
    // destroyed element by element.
    Arena arena;
    arena.budget = static_cast<size_t>(kHtmlParserMemoryBase + kHtmlParserMemoryPerByte * bytes.size());
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arenaAllocate;
    options.deallocator = arenaFree;
    options.userdata = &arena;
    options.max_errors = 0; // no error records (each copies the open elements)
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    const GumboOutput* output = parseWithin(arena, options, bytes);
    if (!output)
        return refuse(QStringLiteral("the HTML needs more memory than %1 bytes to read").arg(arena.budget));
    if (!output->root)
        return true;
    QVector<Item> items;
    if (!collect(output->root, false, items, 0))
        return refuse(QStringLiteral("the HTML nests its elements deeper than %1 levels").arg(kMaxHtmlDepth));
    text = render(items);
    return true;
}

} // namespace orvana::model
