#pragma once

#include <QDateTime>
#include <QString>

#include <pugixml.hpp>

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Node queries of the NewsML readers. Names are matched as written, prefix included, without namespace
// resolution; a path that begins with "//" searches the whole document, also when asked from an
// element.
namespace orvana::newsml {

// The first match in document order, or a null node.
inline pugi::xml_node firstNode(const pugi::xml_node& from, const char* path)
{
    return from.select_node(path).node();
}

// Every match, in document order.
inline pugi::xpath_node_set allNodes(const pugi::xml_node& from, const char* path)
{
    pugi::xpath_node_set nodes = from.select_nodes(path);
    nodes.sort();
    return nodes;
}

// The part of an indexed document below one of its elements: the elements numbered after it in
// document order up to its last descendant. A default one is the whole document.
struct ElementScope
{
    pugi::xml_node root;
    quint32 first = 0;
    quint32 last = 0;
};

// The elements of a document by name, in document order, gathered in one walk. The readers ask many
// whole-document questions of one document ("//itemMeta/title", "//contentSet//body.content", ...); each
// is then answered from the few elements of the name it ends in instead of by a walk of the whole
// document. The same questions can be asked inside one element (a news item of a message): they are
// answered from the elements below it, found by their place in document order, so that the document
// is walked once however many items it holds. The walk also keeps where each element stands (its
// parent, its last descendant) and the text inside it, so that answers and texts need no further walk
// of the document. The document must outlive the index.
//
// A path here is "//" followed by element names joined by "/" (child) or "//" (descendant), the last
// name optionally followed by one predicate: "[@name]" (the attribute is present) or "[@name='value']"
// (it has that value). It matches what the XPath expression of the same text matches when evaluated
// from the document, in document order; inside an element, what "." followed by the path matches
// when evaluated from that element.
class ElementIndex
{
public:
    using Scope = ElementScope;
    // An element by its place in document order: 1 for the first, 0 for none.
    using Number = quint32;

    // Gathers the elements of the given names (the names the paths asked of it end in); a path that
    // ends in another name finds nothing.
    ElementIndex(const pugi::xml_node& root, std::initializer_list<const char*> names);
    ~ElementIndex();
    ElementIndex(const ElementIndex&) = delete;
    ElementIndex& operator=(const ElementIndex&) = delete;

    // The first element the path matches (inside `scope`), or a null node; a null node for a path not
    // of the form above.
    pugi::xml_node first(const char* path, const Scope& scope = {}) const;
    // The same as a number; 0 when none matches.
    Number find(const char* path, const Scope& scope = {}) const;
    // Every element the path matches (inside `scope`), in document order.
    std::vector<pugi::xml_node> all(const char* path, const Scope& scope = {}) const;
    // The same into `found`, in place of what it held.
    void all(const char* path, const Scope& scope, std::vector<pugi::xml_node>& found) const;
    // The part below each element the path matches, in document order.
    std::vector<Scope> scopes(const char* path) const;
    // The first element of a gathered name directly below the scope's root, or a null node.
    pugi::xml_node firstChild(const Scope& scope, const char* name) const;

    // An element found by number (any element, gathered or not): its node, its name, its text as
    // nodeText gives it, its first element child and the element after it below the same parent (0
    // when there is none).
    pugi::xml_node node(Number element) const { return elements_[element - 1].node; }
    const char* name(Number element) const { return elements_[element - 1].name; }
    QString text(Number element) const;
    // The text as UTF-8, for a text read as a code or a number: a view into the document, or into
    // `joined` where the text is in several pieces.
    std::string_view textBytes(Number element, std::string& joined) const;
    Number firstChildElement(Number element) const;
    Number nextSiblingElement(Number element) const;

private:
    struct Element
    {
        pugi::xml_node node;
        const char* name;
        Number parent;     // 0: the element stands at the top
        Number last;       // its last descendant (itself when it has none)
        quint32 textBegin; // its text: texts_ from textBegin up to textEnd
        quint32 textEnd;
    };
    struct Named
    {
        std::string_view name;
        std::vector<Number> numbers; // the elements of the name, in document order
    };
    struct Path; // a path read from its text
    static Path parse(const char* text);
    // Calls `found` with each element the path matches, in document order, until it returns False.
    template <typename Found> void matches(const char* path, const Scope& scope, Found found) const;
    const Named* named(std::string_view name) const;
    // Adds the element to the list of its name when that name is gathered; `bucket` is that of its
    // first two bytes (see bucket_).
    void gather(quint8 bucket, const char* name, Number element);
    // True when the steps of `path` before `step` lead to `element` (which matched `step`), through
    // elements strictly below `top` (0: anywhere).
    bool leadsTo(const Path& path, size_t step, Number element, Number top) const;
    // The first element from `child` on among the nodes numbered below `parent`, each after the last
    // of the one before; 0 when there is none.
    Number childElementFrom(Number child, Number parent) const;

    // The paths asked so far, read once each (a reader asks the same few of every item).
    struct ReadPath;
    ReadPath& readPath(const char* text) const;
    mutable std::vector<std::unique_ptr<ReadPath>> paths_;
    mutable std::vector<const char*> asked_; // where each path's text was when it was first asked
    mutable size_t lastAsked_ = 0;           // the place of the path asked last

    static size_t bucketOf(unsigned char first, unsigned char second)
    {
        return (first * 33u + second) & 1023u;
    }

    std::vector<Element> elements_;  // every element, in document order (number - 1)
    std::vector<const char*> texts_; // every text and CDATA node, in document order
    std::vector<Named> byName_;
    // The gathered names by their first two bytes: bucket_ holds the index in byName_ plus 1 of the
    // first name of a bucket (0: none), chain_ that of the next name of the same bucket.
    std::array<quint8, 1024> bucket_{};
    std::vector<quint8> chain_;
};

// What a reading asks its questions of: an indexed document, whole or below one of its elements.
struct IndexedPart
{
    const ElementIndex& index;
    ElementIndex::Scope scope;
};

inline pugi::xml_node firstNode(const IndexedPart& part, const char* path)
{
    return part.index.first(path, part.scope);
}

// The text of the first element the path matches, as nodeText gives it, into `text`; false, leaving
// `text` as it was, when none matches.
inline bool firstText(const IndexedPart& part, const char* path, QString& text)
{
    const ElementIndex::Number found = part.index.find(path, part.scope);
    if (found)
        text = part.index.text(found);
    return found != 0;
}

// The same as UTF-8 into `bytes` (see ElementIndex::textBytes).
inline bool firstText(const IndexedPart& part, const char* path, std::string& joined, std::string_view& bytes)
{
    const ElementIndex::Number found = part.index.find(path, part.scope);
    if (found)
        bytes = part.index.textBytes(found, joined);
    return found != 0;
}

inline QString attributeText(const pugi::xml_attribute& attribute)
{
    return QString::fromUtf8(attribute.value());
}

// The value of an attribute the reader cannot do without; false with `error` set when the node or the
// attribute is missing.
inline bool requiredAttribute(const pugi::xml_node& node, const char* name, QString& value, QString& error)
{
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!node || !attribute) {
        error = QStringLiteral("The attribute \"%1\" of the element \"%2\" is missing")
                    .arg(QString::fromUtf8(name), QString::fromUtf8(node.name()));
        return false;
    }
    value = attributeText(attribute);
    return true;
}

// A date value within the years 100 to 9999 into `date`; false with `error` set when it lies outside
// them.
inline bool dateInRange(const QDateTime& value, QDateTime& date, QString& error)
{
    if (!value.isValid() || value.date().year() < 100 || value.date().year() > 9999) {
        error = QStringLiteral("The date is out of the range of date values");
        return false;
    }
    date = value;
    return true;
}

// The UTF-8 text with leading and trailing blanks (spaces only) removed.
inline std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

} // namespace orvana::newsml
