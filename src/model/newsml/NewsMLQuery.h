#pragma once

#include "base/core/TimeStamp.h"

#include <QDateTime>
#include <QString>

#include <pugixml.hpp>

#include <initializer_list>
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

// The elements of a document by name, in document order, gathered in one walk. The readers ask many
// whole-document questions of one document ("//itemMeta/title", "//contentSet//body.content", ...); each
// is then answered from the few elements of the name it ends in instead of by a walk of the whole
// document. The document must outlive the index.
//
// A path here is "//" followed by element names joined by "/" (child) or "//" (descendant), the last
// name optionally followed by one predicate: "[@name]" (the attribute is present) or "[@name='value']"
// (it has that value). It matches what the XPath expression of the same text matches when evaluated
// from the document, in document order.
class ElementIndex
{
public:
    // Gathers the elements of the given names (the names the paths asked of it end in); a path that
    // ends in another name finds nothing.
    ElementIndex(const pugi::xml_node& root, std::initializer_list<const char*> names);

    // The first element the path matches, or a null node; a null node for a path not of the form above.
    pugi::xml_node first(const char* path) const;
    // Every element the path matches, in document order.
    std::vector<pugi::xml_node> all(const char* path) const;

private:
    std::vector<pugi::xml_node> matches(const char* path, bool firstOnly) const;

    struct Named
    {
        std::string_view name;
        std::vector<pugi::xml_node> elements;
    };
    const Named* named(std::string_view name) const;

    std::vector<Named> byName_;
    // For each first byte of a name, the indexes in byName_ of the names that begin with it.
    std::vector<std::vector<quint8>> byFirstByte_;
};

inline pugi::xml_node firstNode(const ElementIndex& index, const char* path)
{
    return index.first(path);
}

inline std::vector<pugi::xml_node> allNodes(const ElementIndex& index, const char* path)
{
    return index.all(path);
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

// A stamp as a date value; false with `error` set when it lies outside the years 100 to 9999.
inline bool stampToDate(const TimeStamp& stamp, QDateTime& date, QString& error)
{
    const QDateTime value = fromTimeStamp(stamp);
    if (!value.isValid() || value.date().year() < 100 || value.date().year() > 9999) {
        error = QStringLiteral("The date is out of the range of date values");
        return false;
    }
    date = value;
    return true;
}

// The text with leading and trailing blanks (spaces only) removed.
inline QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace orvana::newsml
