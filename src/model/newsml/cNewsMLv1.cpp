// The NewsML 1.2 reader of cNewsML: a document of one NewsItem is read as one news item; a document of
// several NewsItems (an agency file) gives one news item per NewsItem, each read inside its own.
#include "model/newsml/NewsMLQuery.h"
#include "model/newsml/NewsMLText.h"
#include "model/newsml/cNewsML.h"

#include "base/common/DebugLog.h"
#include "base/core/DateTimeServices.h"

using namespace cvGeneral;
using namespace orvana::newsml;

namespace {

// Where the fields of an item are looked for: the whole document, or one NewsItem of it.
struct Scope
{
    pugi::xml_node node;
    bool wholeDocument = true;

    // A path of the whole document ("//Name/...") as seen from this scope.
    std::string path(const char* anywhere) const
    {
        return wholeDocument ? std::string(anywhere) : std::string(".") + anywhere;
    }
    pugi::xml_node first(const char* anywhere) const { return firstNode(node, path(anywhere).c_str()); }
    pugi::xpath_node_set all(const char* anywhere) const { return allNodes(node, path(anywhere).c_str()); }
};

bool readPriority(const pugi::xml_node& node, cNewsMLItem& item, QString& error)
{
    QString formalName;
    if (!requiredAttribute(node, "FormalName", formalName, error))
        return false;
    if (!roundToInteger16(leadingNumber(formalName), item.Priority)) {
        error = QStringLiteral("Overflow");
        return false;
    }
    return true;
}

void readBody(const Scope& doc, cNewsMLItem& item)
{
    for (const pugi::xpath_node& found : doc.all("//NewsComponent/ContentItem")) {
        const pugi::xml_node contentItem = found.node();
        const pugi::xml_node data = contentItem.child("DataContent");
        if (!data || !firstNode(contentItem, "MediaType[@FormalName='Text']"))
            continue;
        item.Body = nodeText(data);
        return;
    }
}

// Audio and photo references. A reference the document leaves incomplete (no Href, a photo whose
// preceding sibling carries no role) is passed over with a log line; the item keeps the others.
void readMedia(const Scope& doc, cNewsMLItem& item)
{
    for (const pugi::xpath_node& found :
         doc.all("//NewsComponent/ContentItem/MediaType[@FormalName='Audio']")) {
        const pugi::xml_attribute href = found.node().parent().attribute("Href");
        if (!href) {
            WriteDebugLog(QStringLiteral("Skipping audio content item without Href"));
            continue;
        }
        item.AddAudioFile(attributeText(href));
    }

    static const QStringList roles = {QStringLiteral("preview"), QStringLiteral("main"),
                                      QStringLiteral("photo"), QStringLiteral("image")};
    for (const pugi::xpath_node& found :
         doc.all("//NewsComponent/ContentItem/MediaType[@FormalName='Photo']")) {
        const pugi::xml_node contentItem = found.node().parent();
        const pugi::xml_node before = contentItem.previous_sibling();
        const pugi::xml_attribute role =
            before.type() == pugi::node_element ? before.attribute("FormalName") : pugi::xml_attribute();
        if (!role) {
            WriteDebugLog(QStringLiteral("Skipping photo content item without a role before it"));
            continue;
        }
        if (!roles.contains(attributeText(role).toLower()))
            continue;
        const pugi::xml_attribute href = contentItem.attribute("Href");
        if (!href) {
            WriteDebugLog(QStringLiteral("Skipping photo content item without Href"));
            continue;
        }
        item.AddImageFile(attributeText(href));
    }
}

// Reads the fields of one item from `doc`; `envelopePriority` is the document's own (found once, so
// that the items of a long file do not each look through all their siblings).
bool readNewsMLv1(const pugi::xml_document& document, const pugi::xml_node& envelopePriority,
                  const Scope& doc, cNewsMLItem& item, QString& error)
{
    const pugi::xml_node headline = doc.first("//NewsLines/HeadLine");
    item.Title = headline ? nodeText(headline) : QStringLiteral("Unknown Title");

    readBody(doc, item);

    if (const pugi::xml_node id = doc.first("//Identification/NewsIdentifier/NewsItemId"))
        item.ExternalRef = nodeText(id);

    if (const pugi::xml_node created = doc.first("//NewsManagement/FirstCreated")) {
        item.XMLDate = nodeText(created);
        QDateTime local;
        cNewsML::ParseXMLDate(item.XMLDate, local);
        QDateTime date;
        if (!dateInRange(local, date, error))
            return false;
        // To the nearest whole second.
        const int ms = date.time().msec();
        item.CreateDate = date.addMSecs(ms >= 500 ? 1000 - ms : -ms);
    }

    if (const pugi::xml_node provider = doc.first("//Identification/NewsIdentifier/ProviderId"))
        item.Author = nodeText(provider);

    item.Priority = 1;
    if (envelopePriority) {
        if (!readPriority(envelopePriority, item, error))
            return false;
    } else if (const pugi::xml_node urgency =
                   doc.wholeDocument ? firstNode(document, "NewsML/NewsItem/NewsManagement/Urgency")
                                     : firstNode(doc.node, "NewsManagement/Urgency")) {
        if (!readPriority(urgency, item, error))
            return false;
    }

    if (const pugi::xml_node outWords =
            doc.first("//NewsComponent/DescriptiveMetadata/Property[@FormalName='Out Words']")) {
        if (!requiredAttribute(outWords, "Value", item.OutWords, error))
            return false;
    }

    if (const pugi::xml_node category =
            doc.first("//NewsComponent/DescriptiveMetadata/Property[@FormalName='Category']")) {
        if (!requiredAttribute(category, "Value", item.Category, error))
            return false;
    } else if (const pugi::xml_node topic =
                   doc.first("//NewsComponent/TopicSet/Topic/FormalName[@Scheme='MediaCategory']")) {
        item.Category = nodeText(topic);
    }

    readMedia(doc, item);
    return true;
}

} // namespace

bool cNewsML::prvLoadNewsMLv1()
{
    WriteDebugLog(QStringLiteral("Start prvLoadNewsMLv1"), dbmNormal, cvIndent);
    std::vector<Scope> scopes;
    for (const pugi::xml_node& newsItem : document_->document_element().children("NewsItem"))
        scopes.push_back({newsItem, false});
    if (scopes.size() < 2)
        scopes = {{*document_, true}};
    const pugi::xml_node envelopePriority =
        firstNode(*document_, "NewsML/NewsEnvelope/Priority[@FormalName]");
    qint32 added = 0;
    QString error;
    for (size_t i = 0; i < scopes.size() && !itemsFull(); ++i) {
        auto item = std::make_shared<cNewsMLItem>();
        QString itemError;
        if (!readNewsMLv1(*document_, envelopePriority, scopes[i], *item, itemError)) {
            // One faulty item of several is passed over; the others are kept.
            if (scopes.size() > 1)
                WriteDebugLog(QStringLiteral("NewsItem ") + QString::number(i + 1) +
                              QStringLiteral(" not read, error ") + itemError);
            error = itemError;
            continue;
        }
        AddNewsItem(item);
        ++added;
    }
    if (added == 0) {
        WriteDebugLog(QStringLiteral("Finish prvLoadNewsMLv1, error ") + error, dbmNormal, cvOutdent);
        return false;
    }
    document_.reset();
    WriteDebugLog(QStringLiteral("Finish prvLoadNewsMLv1"), dbmNormal, cvOutdent);
    return true;
}
