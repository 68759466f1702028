#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The internal entities of an XML document's type declaration, which the XML parser of this program
// does not expand by itself.
namespace cvGeneral {

// Bounds of one expansion, so that a document built to explode (nested entities that multiply, a
// large entity used many times) is refused instead of filling the memory.
struct EntityLimits
{
    qint64 maxReferences = 100000;       // references expanded, nested ones counted
    qint64 maxGrowth = 16 * 1024 * 1024; // bytes the expansion may add to the document
    int maxDepth = 16;                   // entities inside entities
};

// Expands the general entities that the internal subset of the document's type declaration gives a
// literal value (<!ENTITY name "value">) wherever the document refers to them (&name;) in its text
// and attribute values; comments, CDATA sections and processing instructions are left alone. External
// entities (SYSTEM or PUBLIC) and parameter entities are never read: their references stay as they
// are. `utf8` is the document as UTF-8; one without such entities is left untouched. False, with the
// reason in `error` and `utf8` unchanged, when the expansion would pass a bound or an entity refers to
// itself.
bool ExpandInternalEntities(QByteArray& utf8, QString& error, const EntityLimits& limits = {});

} // namespace cvGeneral
