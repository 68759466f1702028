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

#include <array>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

using namespace cvGeneral;
using namespace orvana::newsml;

namespace {

// An attribute that agency documents often leave out although the reading needs it: a missing one
// reads as the empty text, so that the reading goes on with its fall-backs, and is logged.
std::string_view listedAttributeBytes(const pugi::xml_node& node, const char* name)
{
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        WriteDebugLog(QStringLiteral("The attribute \"%1\" of the element \"%2\" is missing: read as empty")
                          .arg(QString::fromUtf8(name), QString::fromUtf8(node.name())));
        return {};
    }
    return attribute.value();
}

// The same as a text.
QString listedAttribute(const pugi::xml_node& node, const char* name)
{
    const std::string_view value = listedAttributeBytes(node, name);
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The children of the custom field block by name: text, or a whole number (`number` set).
struct CustomField
{
    std::string_view name;
    QString cNewsMLItem::*text;
    qint16 cNewsMLItem::*number;
};
constexpr CustomField kCustomFields[] = {
    {"guid", &cNewsMLItem::Guid, nullptr},
    {"sourcereference", &cNewsMLItem::SourceReference, nullptr},
    {"category", &cNewsMLItem::Category, nullptr},
    {"type", &cNewsMLItem::StoryType, nullptr},
    {"priority", nullptr, &cNewsMLItem::Priority},
    {"hasHighlightWords", &cNewsMLItem::HasHighlightWords, nullptr},
    {"flags", nullptr, &cNewsMLItem::Flags},
    {"hyperlink", &cNewsMLItem::Hyperlink, nullptr},
    {"body", &cNewsMLItem::Body, nullptr},
    {"bodyShort", &cNewsMLItem::BodyShort, nullptr},
    {"webTitle", &cNewsMLItem::WebTitle, nullptr},
    {"webSubTitle", &cNewsMLItem::WebSubTitle, nullptr},
    {"webBody", &cNewsMLItem::WebBody, nullptr},
    {"webBodyShort", &cNewsMLItem::WebBodyShort, nullptr},
    {"dabBody", &cNewsMLItem::DABBody, nullptr},
    {"outCue", &cNewsMLItem::OutCue, nullptr},
    {"cut", &cNewsMLItem::Cut, nullptr},
    {"originalAudioFile", &cNewsMLItem::OriginalAudioFile, nullptr},
    {"externalReference", &cNewsMLItem::ExternalReference, nullptr},
    {"notes", &cNewsMLItem::Notes, nullptr},
    {"startDate", &cNewsMLItem::StartDate, nullptr},
    {"endDate", &cNewsMLItem::EndDate, nullptr},
    {"killDate", &cNewsMLItem::KillDate, nullptr},
    {"confirmationURL", &cNewsMLItem::confirmURL, nullptr},
};

// The texts kept from one item to the next while a document is read (see RepeatedText).
struct RepeatedFields
{
    RepeatedText author;
    RepeatedText category;
    std::array<RepeatedText, std::size(kCustomFields)> custom;
};

// A byte with an ASCII letter in lower case.
char folded(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Text read with its ASCII letters in lower case, for comparisons with ASCII values in lower case
// (which no other character lower-cases to).
struct Folded
{
    std::string_view text;
    qsizetype size() const { return qsizetype(text.size()); }
    char operator[](qsizetype at) const { return folded(text[size_t(at)]); }
};

// True when the C string is `lower` in any letter case.
bool sameFolded(const char* text, std::string_view lower)
{
    for (const char c : lower) {
        if (folded(*text++) != c)
            return false; // also where the text ends first
    }
    return *text == '\0';
}

// True when the text is `lower` in any letter case.
bool sameFolded(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    const Folded folded{text};
    for (qsizetype at = 0; at < folded.size(); ++at) {
        if (folded[at] != lower[size_t(at)])
            return false;
    }
    return true;
}

bool isAnyOf(std::string_view text, std::initializer_list<std::string_view> values)
{
    for (const std::string_view value : values) {
        if (sameFolded(text, value))
            return true;
    }
    return false;
}

// True when the text in any letter case matches one of the patterns (see matchesWildcards).
bool matchesAnyPattern(std::string_view text, std::initializer_list<std::string_view> patterns)
{
    for (const std::string_view pattern : patterns) {
        if (matchesWildcards(Folded{text}, Folded{pattern}))
            return true;
    }
    return false;
}

// The attributes of a rendition that the readers look at, as the document holds them (see Rendition);
// their names in any letter case, the last of a name counting.
cNewsML::Rendition readRendition(const pugi::xml_node& content)
{
    cNewsML::Rendition read;
    pugi::xml_attribute attribute = content.first_attribute();
    read.hasAttributes = static_cast<bool>(attribute);
    for (; attribute; attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        switch (name[0] | 0x20) { // an ASCII letter in lower case
        case 'r':
            if (sameFolded(name, "rendition")) {
                read.rendition = attribute.value();
                read.hasRendition = true;
            }
            break;
        case 'c':
            if (sameFolded(name, "contenttype"))
                read.contentType = attribute.value();
            break;
        case 'f':
            if (sameFolded(name, "format"))
                read.format = attribute.value();
            break;
        case 'h':
            if (sameFolded(name, "href"))
                read.href = attribute.value();
            break;
        default:
            break;
        }
    }
    return read;
}

// The priority of a role (UTF-8), compared in lower case: text of ASCII characters with its letters
// folded as it stands, other text lower-cased first (a few other characters lower-case to ASCII
// letters).
qint16 rolePriority(std::string_view role)
{
    bool ascii = true;
    for (const char c : role)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    const QString lower =
        ascii ? QString() : QString::fromUtf8(role.data(), static_cast<qsizetype>(role.size())).toLower();
    const auto is = [&](std::string_view name) {
        return ascii ? sameFolded(role, name) : lower == QLatin1String(name.data(), qsizetype(name.size()));
    };
    if (is("lead"))
        return 2;
    if (is("alert") || is("bulletin"))
        return 3;
    return 1; // "flash", "urgent" and anything else
}

void readAuthor(const IndexedPart& doc, cNewsMLItem& item, RepeatedFields& repeated)
{
    QString author;
    if (const pugi::xml_node provider = firstNode(doc, "//itemMeta/provider")) {
        author = repeated.author.text(trimBlanks(listedAttributeBytes(provider, "literal")));
        if (author.isEmpty())
            author = cNewsML::StripNamespacePrefix(listedAttribute(provider, "qcode"));
    } else if (const pugi::xml_node holder = firstNode(doc, "//rightsInfo/copyrightHolder[@literal]")) {
        author = attributeText(holder.attribute("literal"));
    } else {
        firstText(doc, "//contentMeta/creator/name", author);
    }
    if (author.isEmpty())
        firstText(doc, "//contentSet/inlineXML/nitf/body/body.head/byline/byttl", author);
    item.Author = author;
}

// `whole` is the whole document, whose message header holds the last fall-back.
bool readPriority(const IndexedPart& doc, const IndexedPart& whole, cNewsMLItem& item, QString& error)
{
    item.Priority = 1;
    std::string joined;
    std::string_view role;
    if (firstText(doc, "//itemMeta/role", joined, role)) {
        item.Priority = rolePriority(role);
        return true;
    }
    QString urgency;
    if (!firstText(doc, "//contentMeta/urgency", urgency) && !firstText(whole, "//header/priority", urgency))
        return true;
    if (!roundToInteger16(leadingNumber(urgency), item.Priority)) {
        error = QStringLiteral("Overflow");
        return false;
    }
    return true;
}

void readCategory(const IndexedPart& doc, cNewsMLItem& item, RepeatedFields& repeated)
{
    QString category;
    std::string joined;
    if (std::string_view name; firstText(doc, "//contentMeta/subject/name", joined, name))
        category = repeated.category.text(name);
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
// whole document.
bool readDocumentFields(const IndexedPart& doc, const IndexedPart& whole, cNewsMLItem& item,
                        RepeatedFields& repeated, QString& error)
{
    if (!firstText(doc, "//itemMeta/title", item.Title) &&
        !firstText(doc, "//contentMeta/headline", item.Title))
        item.Title = QStringLiteral("Unknown Title");

    readAuthor(doc, item, repeated);

    QString body;
    const bool content = firstText(doc, "//contentSet//body.content", body);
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

    std::string joined;
    if (std::string_view created; firstText(doc, "//itemMeta/versionCreated", joined, created)) {
        QDateTime local;
        cNewsML::ParseXMLDate(created, local);
        if (!dateInRange(local, item.CreateDate, error))
            return false;
    }

    if (!readPriority(doc, whole, item, error))
        return false;
    readCategory(doc, item, repeated);

    if (const pugi::xml_node outWords =
            firstNode(doc, "//NewsComponent/DescriptiveMetadata/Property[@FormalName='Out Words']")) {
        if (!requiredAttribute(outWords, "Value", item.OutWords, error))
            return false;
    }
    return true;
}

// The custom field block: each child present replaces its field, also with the empty text; a number
// that does not convert leaves its field as it was.
void readCustomBlock(const IndexedPart& doc, cNewsMLItem& item, RepeatedFields& repeated)
{
    const ElementIndex& index = doc.index;
    const ElementIndex::Number block = index.find("//corvaneCustom", doc.scope);
    if (!block)
        return;
    // The children by name (see kCustomFields); a name's first child counts.
    constexpr size_t count = std::size(kCustomFields);
    bool seen[count] = {};
    std::string joined;
    // One look at each child, as a block holds few of the fields.
    for (ElementIndex::Number child = index.firstChildElement(block); child;
         child = index.nextSiblingElement(child)) {
        const std::string_view name(index.name(child));
        for (size_t i = 0; i < count; ++i) {
            if (seen[i] || kCustomFields[i].name != name)
                continue;
            seen[i] = true;
            if (kCustomFields[i].text)
                item.*kCustomFields[i].text = repeated.custom[i].text(index.textBytes(child, joined));
            else
                wholeNumber16(index.textBytes(child, joined), item.*kCustomFields[i].number);
            break;
        }
    }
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
    // Every question below asks of the whole document or of one of its items: the elements they ask for
    // are gathered by name in one walk.
    static const std::initializer_list<const char*> names{
        "newsItem",  "packageItem",     "itemRef",       "itemClass", "title",        "headline",
        "provider",  "copyrightHolder", "name",          "byttl",     "body.content", "inlineData",
        "inlineXML", "versionCreated",  "role",          "urgency",   "priority",     "subject",
        "Property",  "corvaneCustom",   "remoteContent", "pubStatus"};
    index_ = std::make_unique<ElementIndex>(*document_, names);
    const IndexedPart whole{*index_, {}};
    const std::vector<ElementIndex::Scope> newsItems = index_->scopes("//newsItem");
    QString error;

    if (newsItems.empty()) {
        if (!firstNode(whole, "//packageItem")) {
            index_.reset();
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
    // A document of one item: its fields are what the whole document gives. A document of several items
    // (an agency message): each item's fields read inside that item.
    const bool perItem = newsItems.size() > 1;
    RepeatedFields repeated;
    for (const ElementIndex::Scope& scope : newsItems) {
        if (itemsFull())
            break;
        const pugi::xml_node& element = scope.root;

        // Items that fail a check are not appended: they carry no story. The codes are plain ASCII,
        // compared in any letter case.
        const pugi::xml_attribute standard = element.attribute("standard");
        if (!standard || !sameFolded(standard.value(), "newsml-g2")) {
            WriteDebugLog(QStringLiteral("Not a NewsML-G2 item: ") + listedAttribute(element, "standard"));
            continue;
        }
        if (const pugi::xml_node pubStatus = index_->firstChild(scope, "pubStatus")) {
            const pugi::xml_attribute qcode = pubStatus.attribute("qcode");
            if (!qcode)
                listedAttribute(pubStatus, "qcode"); // logged as missing
            if (isAnyOf(qcode.value(), {"canceled", "withheld", "cancelled"})) {
                WriteDebugLog(QStringLiteral("PubStatus:") + attributeText(qcode).toLower());
                continue;
            }
        }
        const IndexedPart doc{*index_, perItem ? scope : ElementIndex::Scope()};
        const pugi::xml_node itemClass = firstNode(doc, "//itemMeta/itemClass[@qcode]");
        if (itemClass && !matchesAnyPattern(itemClass.attribute("qcode").value(), {"*:text"})) {
            WriteDebugLog(QStringLiteral("Not a text item"));
            continue;
        }

        auto item = std::make_shared<cNewsMLItem>();
        if (!readDocumentFields(doc, whole, *item, repeated, error)) {
            if (!perItem)
                return fail(error);
            WriteDebugLog(QStringLiteral("News item ") + attributeText(element.attribute("guid")) +
                          QStringLiteral(" not read, error : ") + error);
            continue;
        }
        renditions_.clear();
        index_->all("//contentSet/remoteContent", doc.scope, contents_);
        for (const pugi::xml_node& content : contents_)
            renditions_.push_back(readRendition(content));
        ExtractImagesNewsMLG2(element, *item);
        ExtractAudioNewsMLG2(element, *item);
        readCustomBlock(doc, *item, repeated);
        item->BasePath = XMLFilePath;
        if (const pugi::xml_attribute guid = element.attribute("guid"))
            item->ExternalRef = attributeText(guid);
        AddNewsItem(item);
    }
    renditions_.clear();
    index_.reset();
    document_.reset();
    WriteDebugLog(QStringLiteral("Finish prvLoadNewsMLG2"), dbmNormal, cvOutdent);
    return true;
}

bool cNewsML::ExtractImagesNewsMLG2(const pugi::xml_node& newsItem, cNewsMLItem& item)
{
    // The renditions of the part read (renditions_): the whole document's, or the item's own.
    Q_UNUSED(newsItem);
    WriteDebugLog(QStringLiteral("Start ExtractImagesNewsMLG2"), dbmNormal, cvIndent);
    bool added = false;
    for (const Rendition& read : renditions_) {
        if (!read.hasAttributes)
            continue;
        const std::string_view href = read.href;
        if (!sameFolded(read.hasRendition ? read.rendition : "rnd:thumb", "rnd:thumb") &&
            isAnyOf(read.contentType, {"image/jpeg", "image/jpg", "image/gif", "image/bmp", "image/png"}) &&
            href.find_first_not_of(' ') != std::string_view::npos) {
            item.AddImageFile(QString::fromUtf8(href.data(), qsizetype(href.size())));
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
    const int countBefore = item.AudioFileCount;
    for (const Rendition& read : renditions_) {
        const std::string_view contentType = read.contentType;
        const std::string_view href = read.href;
        // The last four characters of the reference: the bytes of the ending when it is ASCII.
        const std::string_view ending = href.substr(href.size() < 4 ? 0 : href.size() - 4);
        if (isAnyOf(ending, {".wav", ".mp3", ".wma", ".mp2", ".ogg"}) ||
            isAnyOf(contentType, {"video/mpeg", "audio/mpeg", "audio/x-ms-wma", "application/ogg"}) ||
            matchesAnyPattern(contentType, {"audio/*wav", "audio/*wave"}) ||
            matchesAnyPattern(read.format, {"*:*wav", "*:*wave", "*:mp2", "*:mp3", "*:wma", "*:ogg"}))
            item.AddAudioFile(QString::fromUtf8(href.data(), qsizetype(href.size())));
    }
    WriteDebugLog(QStringLiteral("Finish ExtractAudioNewsMLG2"), dbmNormal, cvOutdent);
    return item.AudioFileCount > countBefore;
}

void cNewsML::followPackage()
{
    const QString packageFile = documentFile_;
    const std::vector<pugi::xml_node> found = index_->all("//packageItem//itemRef[@href]");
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
        if (itemsFull())
            break;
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
