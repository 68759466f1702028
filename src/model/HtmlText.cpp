#include "model/HtmlText.h"

#include <gumbo.h>

#include <QByteArray>
#include <QVector>

#include <memory>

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

void collect(const GumboNode* node, bool preserve, QVector<Item>& items)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: {
        const QString text = QString::fromUtf8(node->v.text.text);
        if (preserve)
            items.append({Item::Preserved, text, 0});
        else
            items.append({Item::Text, collapseWhiteSpace(text), 0});
        return;
    }
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        break;
    default:
        return; // documents and comments show nothing
    }

    const GumboTag tag = node->v.element.tag;
    if (isHidden(tag))
        return;
    if (tag == GUMBO_TAG_BR) {
        items.append({Item::Preserved, QStringLiteral("\n"), 0});
        return;
    }
    const bool cell = isCell(node);
    const int breaks = blockBreaks(tag);
    if (breaks > 0 || cell)
        items.append({Item::Break, {}, breaks});
    const bool keepSpace = preserve || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA ||
                           tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_PLAINTEXT || tag == GUMBO_TAG_XMP;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        collect(static_cast<const GumboNode*>(children.data[i]), keepSpace, items);
    if (breaks > 0 || cell)
        items.append({Item::Break, {}, breaks});
    if (cell && hasLaterCell(node))
        items.append({Item::Preserved, QStringLiteral("\t"), 0});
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

struct OutputDeleter
{
    GumboOptions options;
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&options, output); }
};

} // namespace

QString htmlInnerText(const QString& html)
{
    if (html.isEmpty())
        return {};
    const QByteArray bytes = html.toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&options, bytes.constData(), static_cast<size_t>(bytes.size())),
        OutputDeleter{options});
    if (!output || !output->root)
        return {};
    QVector<Item> items;
    collect(output->root, false, items);
    return render(items);
}

} // namespace orvana::model
