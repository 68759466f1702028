// The NewsML 1.2 reader of cNewsML: the whole document is read as one news item.
#include "model/newsml/NewsMLQuery.h"
#include "model/newsml/NewsMLText.h"
#include "model/newsml/cNewsML.h"

#include "platform/core/DateTimeServices.h"
#include "shared/DebugLog.h"

using namespace cvGeneral;
using namespace orvana::newsml;

namespace {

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

void readBody(const pugi::xml_document& doc, cNewsMLItem& item)
{
    for (const pugi::xpath_node& found : allNodes(doc, "//NewsComponent/ContentItem")) {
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
void readMedia(const pugi::xml_document& doc, cNewsMLItem& item)
{
    for (const pugi::xpath_node& found :
         allNodes(doc, "//NewsComponent/ContentItem/MediaType[@FormalName='Audio']")) {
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
         allNodes(doc, "//NewsComponent/ContentItem/MediaType[@FormalName='Photo']")) {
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

bool readNewsMLv1(const pugi::xml_document& doc, cNewsMLItem& item, QString& error)
{
    const pugi::xml_node headline = firstNode(doc, "//NewsLines/HeadLine");
    item.Title = headline ? nodeText(headline) : QStringLiteral("Unknown Title");

    readBody(doc, item);

    if (const pugi::xml_node id = firstNode(doc, "//Identification/NewsIdentifier/NewsItemId"))
        item.ExternalRef = nodeText(id);

    if (const pugi::xml_node created = firstNode(doc, "//NewsManagement/FirstCreated")) {
        item.XMLDate = nodeText(created);
        QDateTime date;
        if (!stampToDate(cNewsML::ParseXMLDate(item.XMLDate), date, error))
            return false;
        // To the nearest whole second.
        const int ms = date.time().msec();
        item.CreateDate = date.addMSecs(ms >= 500 ? 1000 - ms : -ms);
    }

    if (const pugi::xml_node provider = firstNode(doc, "//Identification/NewsIdentifier/ProviderId"))
        item.Author = nodeText(provider);

    item.Priority = 1;
    if (const pugi::xml_node priority = firstNode(doc, "NewsML/NewsEnvelope/Priority[@FormalName]")) {
        if (!readPriority(priority, item, error))
            return false;
    } else if (const pugi::xml_node urgency = firstNode(doc, "NewsML/NewsItem/NewsManagement/Urgency")) {
        if (!readPriority(urgency, item, error))
            return false;
    }

    if (const pugi::xml_node outWords =
            firstNode(doc, "//NewsComponent/DescriptiveMetadata/Property[@FormalName='Out Words']")) {
        if (!requiredAttribute(outWords, "Value", item.OutWords, error))
            return false;
    }

    if (const pugi::xml_node category =
            firstNode(doc, "//NewsComponent/DescriptiveMetadata/Property[@FormalName='Category']")) {
        if (!requiredAttribute(category, "Value", item.Category, error))
            return false;
    } else if (const pugi::xml_node topic =
                   firstNode(doc, "//NewsComponent/TopicSet/Topic/FormalName[@Scheme='MediaCategory']")) {
        item.Category = nodeText(topic);
    }

    readMedia(doc, item);
    return true;
}

} // namespace

bool cNewsML::prvLoadNewsMLv1()
{
    WriteDebugLog(QStringLiteral("Start prvLoadNewsMLv1"), dbmNormal, cvIndent);
    auto item = std::make_shared<cNewsMLItem>();
    QString error;
    if (!readNewsMLv1(*document_, *item, error)) {
        WriteDebugLog(QStringLiteral("Finish prvLoadNewsMLv1, error ") + error, dbmNormal, cvOutdent);
        return false;
    }
    AddNewsItem(item);
    document_.reset();
    WriteDebugLog(QStringLiteral("Finish prvLoadNewsMLv1"), dbmNormal, cvOutdent);
    return true;
}
