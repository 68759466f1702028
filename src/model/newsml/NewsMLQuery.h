#pragma once

#include "platform/core/TimeStamp.h"

#include <QDateTime>
#include <QString>

#include <pugixml.hpp>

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
