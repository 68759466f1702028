// The NewsML-G2 reader of cNewsML: every newsItem of a document becomes a news item; a package is
// followed into the files it references.
#include "model/newsml/NewsMLQuery.h"
#include "model/newsml/NewsMLText.h"
#include "model/newsml/cNewsML.h"

#include "base/common/DebugLog.h"
#include "base/core/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

using namespace cvGeneral;
using namespace orvana::newsml;

namespace {

// An attribute that agency documents often leave out although the reading needs it: a missing one
// reads as the empty text, so that the reading goes on with its fall-backs, and is logged.
QString listedAttribute(const pugi::xml_node& node, const char* name)
{
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        WriteDebugLog(QStringLiteral("The attribute \"%1\" of the element \"%2\" is missing: read as empty")
                          .arg(QString::fromUtf8(name), QString::fromUtf8(node.name())));
        return {};
    }
    return attributeText(attribute);
}

qint16 rolePriority(const QString& role)
{
    if (role == QLatin1String("lead"))
        return 2;
    if (role == QLatin1String("alert") || role == QLatin1String("bulletin"))
        return 3;
    return 1; // "flash", "urgent" and anything else
}

void readAuthor(const ElementIndex& doc, cNewsMLItem& item)
{
    QString author;
    if (const pugi::xml_node provider = firstNode(doc, "//itemMeta/provider")) {
        author = trimBlanks(listedAttribute(provider, "literal"));
        if (author.isEmpty())
            author = cNewsML::StripNamespacePrefix(listedAttribute(provider, "qcode"));
    } else if (const pugi::xml_node holder = firstNode(doc, "//rightsInfo/copyrightHolder[@literal]")) {
        author = attributeText(holder.attribute("literal"));
    } else if (const pugi::xml_node name = firstNode(doc, "//contentMeta/creator/name")) {
        author = nodeText(name);
    }
    if (author.isEmpty()) {
        if (const pugi::xml_node byline =
                firstNode(doc, "//contentSet/inlineXML/nitf/body/body.head/byline/byttl"))
            author = nodeText(byline);
    }
    item.Author = author;
}

// `whole` is the index of the whole document, whose message header holds the last fall-back.
bool readPriority(const ElementIndex& doc, const ElementIndex& whole, cNewsMLItem& item, QString& error)
{
    item.Priority = 1;
    if (const pugi::xml_node role = firstNode(doc, "//itemMeta/role")) {
        item.Priority = rolePriority(nodeText(role).toLower());
        return true;
    }
    pugi::xml_node urgency = firstNode(doc, "//contentMeta/urgency");
    if (!urgency)
        urgency = firstNode(whole, "//header/priority");
    if (urgency && !roundToInteger16(leadingNumber(nodeText(urgency)), item.Priority)) {
        error = QStringLiteral("Overflow");
        return false;
    }
    return true;
}

void readCategory(const ElementIndex& doc, cNewsMLItem& item)
{
    QString category;
    if (const pugi::xml_node name = firstNode(doc, "//contentMeta/subject/name"))
        category = nodeText(name);
    if (category.isEmpty()) {
        if (const pugi::xml_node subject = firstNode(doc, "//contentMeta/subject"))
            category = cNewsML::StripNamespacePrefix(listedAttribute(subject, "qcode"));
    }
    if (category.isEmpty()) {
        const pugi::xml_node subject = firstNode(doc, "//contentMeta/descriptiveMetadata/subject");
        if (subject && subject.first_attribute()) {
            const QString qcode = listedAttribute(subject, "qcode");
            if (matchesPattern(qcode.toLower(), QStringLiteral("*cat:*")))
                category = cNewsML::StripNamespacePrefix(qcode);
        }
    }
    item.Category = category;
}

// The XHTML body of an inline XML block: the body of its html element (any prefix), else the whole
// block when it is declared as (X)HTML; a null node for other inline XML, such as NITF.
pugi::xml_node xhtmlBody(const pugi::xml_node& inlineXml)
{
    const auto named = [](const pugi::xml_node& node, const char* local) {
        if (node.type() != pugi::node_element)
            return false;
        const QString name = QString::fromUtf8(node.name());
        const QString wanted = QString::fromLatin1(local);
        return name == wanted || name.endsWith(QLatin1Char(':') + wanted);
    };
    const pugi::xml_node html =
        inlineXml.find_node([&named](const pugi::xml_node& node) { return named(node, "html"); });
    if (html) {
        for (const pugi::xml_node& child : html.children()) {
            if (named(child, "body"))
                return child;
        }
        return html;
    }
    if (QString::fromUtf8(inlineXml.attribute("contenttype").value())
            .toLower()
            .contains(QLatin1String("html")))
        return inlineXml;
    return {};
}

// The fields of an item: title, author, body, creation time, priority, category and out words, read
// from `doc` (the whole document when it holds one item, else the item's own elements); `whole` is the
// whole document's index.
bool readDocumentFields(const ElementIndex& doc, const ElementIndex& whole, cNewsMLItem& item, QString& error)
{
    if (const pugi::xml_node title = firstNode(doc, "//itemMeta/title")) {
        item.Title = nodeText(title);
    } else {
        const pugi::xml_node headline = firstNode(doc, "//contentMeta/headline");
        item.Title = headline ? nodeText(headline) : QStringLiteral("Unknown Title");
    }

    readAuthor(doc, item);

    QString body;
    const pugi::xml_node content = firstNode(doc, "//contentSet//body.content");
    if (content)
        body = nodeText(content);
    if (body.isEmpty()) {
        if (const pugi::xml_node inlineData = firstNode(doc, "//contentSet/inlineData")) {
            if (listedAttribute(inlineData, "contenttype") == QLatin1String("text/plain"))
                body = nodeText(inlineData);
        }
    }
    if (body.isEmpty() && !content) {
        // A body given as XHTML: the text its body element shows.
        if (const pugi::xml_node inlineXml = firstNode(doc, "//contentSet/inlineXML"))
            body = markupText(xhtmlBody(inlineXml));
    }
    item.Body = body;

    if (const pugi::xml_node created = firstNode(doc, "//itemMeta/versionCreated")) {
        if (!stampToDate(cNewsML::ParseXMLDate(nodeText(created)), item.CreateDate, error))
            return false;
    }

    if (!readPriority(doc, whole, item, error))
        return false;
    readCategory(doc, item);

    if (const pugi::xml_node outWords =
            firstNode(doc, "//NewsComponent/DescriptiveMetadata/Property[@FormalName='Out Words']")) {
        if (!requiredAttribute(outWords, "Value", item.OutWords, error))
            return false;
    }
    return true;
}

// The custom field block: each child present replaces its field, also with the empty text; a number
// that does not convert leaves its field as it was.
void readCustomBlock(const ElementIndex& doc, cNewsMLItem& item)
{
    const pugi::xml_node block = firstNode(doc, "//corvaneCustom");
    if (!block)
        return;
    const auto text = [&block](const char* name, QString& field) {
        if (const pugi::xml_node child = block.child(name))
            field = nodeText(child);
    };
    const auto number = [&block](const char* name, qint16& field) {
        if (const pugi::xml_node child = block.child(name))
            wholeNumber16(nodeText(child), field);
    };
    text("guid", item.Guid);
    text("sourcereference", item.SourceReference);
    text("category", item.Category);
    text("type", item.StoryType);
    number("priority", item.Priority);
    text("hasHighlightWords", item.HasHighlightWords);
    number("flags", item.Flags);
    text("hyperlink", item.Hyperlink);
    text("body", item.Body);
    text("bodyShort", item.BodyShort);
    text("webTitle", item.WebTitle);
    text("webSubTitle", item.WebSubTitle);
    text("webBody", item.WebBody);
    text("webBodyShort", item.WebBodyShort);
    text("dabBody", item.DABBody);
    text("outCue", item.OutCue);
    text("cut", item.Cut);
    text("originalAudioFile", item.OriginalAudioFile);
    text("externalReference", item.ExternalReference);
    text("notes", item.Notes);
    text("startDate", item.StartDate);
    text("endDate", item.EndDate);
    text("killDate", item.KillDate);
    text("confirmationURL", item.confirmURL);
    item.HasCorvaneCustomFields = true;
}

} // namespace

bool cNewsML::prvLoadNewsMLG2()
{
    WriteDebugLog(QStringLiteral("Start "), dbmNormal, cvIndent);
    const auto fail = [](const QString& error) {
        WriteDebugLog(QStringLiteral("Finish prvLoadNewsMLG2, error : ") + error, dbmNormal, cvOutdent);
        return false;
    };
    // Every question below asks of the whole document: the elements they ask for are gathered by name
    // in one walk.
    static const std::initializer_list<const char*> names{
        "newsItem",  "packageItem",     "itemRef",      "itemClass", "title",        "headline",
        "provider",  "copyrightHolder", "name",         "byttl",     "body.content", "inlineData",
        "inlineXML", "versionCreated",  "role",         "urgency",   "priority",     "subject",
        "Property",  "corvaneCustom",   "remoteContent"};
    index_ = std::make_unique<ElementIndex>(*document_, names);
    const ElementIndex& doc = *index_;
    const std::vector<pugi::xml_node> newsItems = allNodes(doc, "//newsItem");
    QString error;

    if (newsItems.empty()) {
        if (!firstNode(doc, "//packageItem")) {
            WriteDebugLog(QStringLiteral("Finish prvLoadNewsMLG2"), dbmNormal, cvOutdent);
            return false;
        }
        followPackage();
        index_.reset();
        WriteDebugLog(QStringLiteral("Finish prvLoadNewsMLG2"), dbmNormal, cvOutdent);
        return true;
    }

    WriteDebugLog(QStringLiteral("Found ") + QString::number(newsItems.size()) +
                  QStringLiteral(" news items"));
    // A document of one item: what the whole document gives, read once. A document of several items
    // (an agency message): each item's fields read inside that item.
    const bool perItem = newsItems.size() > 1;
    const std::unique_ptr<ElementIndex> wholeIndex = perItem ? std::move(index_) : nullptr;
    std::optional<cNewsMLItem> shared;
    std::optional<bool> textItems; // the item class, also of the whole document
    static const QStringList withdrawn = {QStringLiteral("canceled"), QStringLiteral("withheld"),
                                          QStringLiteral("cancelled")};
    for (const pugi::xml_node& element : newsItems) {

        // Items that fail a check are not appended: they carry no story.
        const QString standard = listedAttribute(element, "standard");
        if (standard.toLower() != QLatin1String("newsml-g2")) {
            WriteDebugLog(QStringLiteral("Not a NewsML-G2 item: ") + standard);
            continue;
        }
        if (const pugi::xml_node pubStatus = element.child("pubStatus")) {
            const QString qcode = listedAttribute(pubStatus, "qcode");
            if (withdrawn.contains(qcode.toLower())) {
                WriteDebugLog(QStringLiteral("PubStatus:") + qcode.toLower());
                continue;
            }
        }
        if (perItem) {
            index_ = std::make_unique<ElementIndex>(element, names);
            textItems.reset();
        }
        if (!textItems) {
            const pugi::xml_node itemClass = firstNode(*index_, "//itemMeta/itemClass[@qcode]");
            textItems = !itemClass || matchesPattern(attributeText(itemClass.attribute("qcode")).toLower(),
                                                     QStringLiteral("*:text"));
        }
        if (!*textItems) {
            WriteDebugLog(QStringLiteral("Not a text item"));
            continue;
        }

        if (perItem) {
            cNewsMLItem fields;
            if (!readDocumentFields(*index_, *wholeIndex, fields, error)) {
                WriteDebugLog(QStringLiteral("News item ") + attributeText(element.attribute("guid")) +
                              QStringLiteral(" not read, error : ") + error);
                continue;
            }
            ExtractImagesNewsMLG2(element, fields);
            ExtractAudioNewsMLG2(element, fields);
            readCustomBlock(*index_, fields);
            shared = fields;
        } else if (!shared) {
            cNewsMLItem fields;
            if (!readDocumentFields(doc, doc, fields, error))
                return fail(error);
            ExtractImagesNewsMLG2(element, fields);
            ExtractAudioNewsMLG2(element, fields);
            readCustomBlock(doc, fields);
            shared = fields;
        }
        auto item = std::make_shared<cNewsMLItem>(*shared);
        item->BasePath = XMLFilePath;
        if (const pugi::xml_attribute guid = element.attribute("guid"))
            item->ExternalRef = attributeText(guid);
        AddNewsItem(item);
    }
    index_.reset();
    document_.reset();
    WriteDebugLog(QStringLiteral("Finish prvLoadNewsMLG2"), dbmNormal, cvOutdent);
    return true;
}

bool cNewsML::ExtractImagesNewsMLG2(const pugi::xml_node& newsItem, cNewsMLItem& item)
{
    Q_UNUSED(newsItem); // the renditions of the index in use: the whole document's, or the item's own
    WriteDebugLog(QStringLiteral("Start ExtractImagesNewsMLG2"), dbmNormal, cvIndent);
    static const QStringList imageTypes = {QStringLiteral("image/jpeg"), QStringLiteral("image/jpg"),
                                           QStringLiteral("image/gif"), QStringLiteral("image/bmp"),
                                           QStringLiteral("image/png")};
    bool added = false;
    for (const pugi::xml_node& content : allNodes(*index_, "//contentSet/remoteContent")) {
        if (!content.first_attribute())
            continue;
        QString rendition = QStringLiteral("rnd:thumb");
        QString contentType;
        QString href;
        for (const pugi::xml_attribute& attribute : content.attributes()) {
            const QString name = QString::fromUtf8(attribute.name()).toLower();
            if (name == QLatin1String("rendition"))
                rendition = attributeText(attribute);
            else if (name == QLatin1String("contenttype"))
                contentType = attributeText(attribute).toLower();
            else if (name == QLatin1String("href"))
                href = attributeText(attribute); // the item keeps it lower-cased and as written
        }
        if (rendition.toLower() != QLatin1String("rnd:thumb") && imageTypes.contains(contentType) &&
            !QString(href).remove(QLatin1Char(' ')).isEmpty()) {
            item.AddImageFile(href);
            added = true;
        }
    }
    WriteDebugLog(QStringLiteral("Finish ExtractImagesNewsMLG2"), dbmNormal, cvOutdent);
    return added;
}

bool cNewsML::ExtractAudioNewsMLG2(const pugi::xml_node& newsItem, cNewsMLItem& item)
{
    Q_UNUSED(newsItem);
    WriteDebugLog(QStringLiteral("Start ExtractAudioNewsMLG2"), dbmNormal, cvIndent);
    static const QStringList formatPatterns = {QStringLiteral("*:*wav"), QStringLiteral("*:*wave"),
                                               QStringLiteral("*:mp2"),  QStringLiteral("*:mp3"),
                                               QStringLiteral("*:wma"),  QStringLiteral("*:ogg")};
    static const QStringList typePatterns = {QStringLiteral("audio/*wav"), QStringLiteral("audio/*wave")};
    static const QStringList audioTypes = {QStringLiteral("video/mpeg"), QStringLiteral("audio/mpeg"),
                                           QStringLiteral("audio/x-ms-wma"),
                                           QStringLiteral("application/ogg")};
    static const QStringList endings = {QStringLiteral(".wav"), QStringLiteral(".mp3"),
                                        QStringLiteral(".wma"), QStringLiteral(".mp2"),
                                        QStringLiteral(".ogg")};
    const auto matchesAny = [](const QString& text, const QStringList& patterns) {
        for (const QString& pattern : patterns) {
            if (matchesPattern(text, pattern))
                return true;
        }
        return false;
    };
    const int countBefore = item.AudioFileCount;
    for (const pugi::xml_node& content : allNodes(*index_, "//contentSet/remoteContent")) {
        QString format;
        QString contentType;
        QString href;
        for (const pugi::xml_attribute& attribute : content.attributes()) {
            const QString name = QString::fromUtf8(attribute.name()).toLower();
            if (name == QLatin1String("format"))
                format = attributeText(attribute).toLower();
            else if (name == QLatin1String("contenttype"))
                contentType = attributeText(attribute).toLower();
            else if (name == QLatin1String("href"))
                href = attributeText(attribute); // the item keeps it lower-cased and as written
        }
        if (matchesAny(format, formatPatterns) || matchesAny(contentType, typePatterns) ||
            audioTypes.contains(contentType) || endings.contains(href.right(4).toLower()))
            item.AddAudioFile(href);
    }
    WriteDebugLog(QStringLiteral("Finish ExtractAudioNewsMLG2"), dbmNormal, cvOutdent);
    return item.AudioFileCount > countBefore;
}

void cNewsML::followPackage()
{
    const QString packageFile = documentFile_;
    const std::vector<pugi::xml_node> found = allNodes(*index_, "//packageItem//itemRef[@href]");
    WriteDebugLog(QStringLiteral("Found ") + QString::number(found.size()) +
                  QStringLiteral(" items in package"));

    // The references are copied before any is loaded: each load replaces the parsed document.
    struct Reference
    {
        bool hasContentType = false;
        QString contentType;
        QString href;
    };
    std::vector<Reference> references;
    references.reserve(found.size());
    for (const pugi::xml_node& node : found) {
        const pugi::xml_attribute contentType = node.attribute("contenttype");
        references.push_back({static_cast<bool>(contentType), attributeText(contentType),
                              attributeText(node.attribute("href"))});
    }
    index_.reset();
    const std::unique_ptr<pugi::xml_document> package = std::move(document_);

    const QString canonical = packageFile.isEmpty() ? QString() : QFileInfo(packageFile).canonicalFilePath();
    packagesFollowed_.append(canonical);
    struct PopOnExit
    {
        QStringList& list;
        ~PopOnExit() { list.removeLast(); }
    } pop{packagesFollowed_};
    for (const Reference& reference : references) {
        if (!reference.hasContentType)
            WriteDebugLog(
                QStringLiteral("The attribute \"contenttype\" of the element \"itemRef\" is missing: "
                               "read as empty"));
        if (reference.contentType.toLower() != QLatin1String("application/nitf+xml") ||
            reference.href.isEmpty())
            continue;
        QString reason;
        const QString path = packageReferencePath(packageFile, reference.href, reason);
        if (path.isEmpty()) {
            WriteDebugLog(QStringLiteral("Not following package item ") + reference.href +
                          QStringLiteral(" - ") + reason);
            continue;
        }
        LoadFromFile(path); // its items join the list; its result is not needed
    }
}

QString cNewsML::packageReferencePath(const QString& packageFile, const QString& href, QString& reason) const
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (packageFile.isEmpty()) {
        reason = QStringLiteral("the package was not read from a file");
        return {};
    }
    if (scheme.match(href).hasMatch()) {
        reason = QStringLiteral("not a file name inside the package folder");
        return {};
    }
    const QString folder = QFileInfo(packageFile).absolutePath();
    QString path = orvana::folders::confinedPath(folder, href);
    if (path.isEmpty()) {
        reason = QStringLiteral("outside the package folder");
        return {};
    }
    if (!QFileInfo::exists(path)) {
        // Written on a system that ignores letter case in file names: find the file the same way.
        const QString found = orvana::newsml::resolveIgnoringCase(path);
        if (!found.isEmpty())
            path = orvana::folders::confinedPath(folder, QDir(folder).relativeFilePath(found));
        if (path.isEmpty()) {
            reason = QStringLiteral("outside the package folder");
            return {};
        }
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && packagesFollowed_.contains(canonical)) {
        reason = QStringLiteral("the package refers to itself");
        return {};
    }
    if (packagesFollowed_.size() > kMaxPackageDepth) {
        reason = QStringLiteral("packages nested too deeply");
        return {};
    }
    return path;
}
