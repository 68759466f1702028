#pragma once

#include "base/core/TimeStamp.h"
#include "model/newsml/cNewsMLItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <string_view>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
} // namespace pugi

namespace orvana::newsml {
class ElementIndex;
}

// Reads NewsML documents (NewsML 1.2 and NewsML-G2), given as text or as a file, into a list of news
// items. Items accumulate over the loads of one object; nothing removes them. Only references of
// linked media are recorded; nothing is fetched. Reporting goes to the diagnostic log only.
class cNewsML
{
public:
    cNewsML();
    ~cNewsML();
    cNewsML(const cNewsML&) = delete;
    cNewsML& operator=(const cNewsML&) = delete;

    QString XMLFilePath; // the path of the last file that parsed; LoadFromXML leaves it unchanged
    qint32 NewsItemCount = 0;
    qint32 PostbackHWND = 0; // kept for callers; the reader sends no messages
    // The most news items a load adds (0: every one). A caller that takes only the first item sets 1:
    // a document of thousands of items then costs its parse and one item, not a copy of every item.
    qint32 ItemLimit = 0;

    // Parses NewsML text and reads its items. True when a reader ran to its end without failure; text
    // that is not well-formed gives False. A package read from text has no folder, so its references
    // are not followed.
    bool LoadFromXML(const QString& sXML);
    // The same for a file. On a parse failure the parser's reason, the faulty line and its number are
    // logged and False returned.
    bool LoadFromFile(const QString& XMLFile);

    // The name of the root element of the last document that parsed (empty when none did). A NewsML-G2
    // package as the root ("packageItem") is not read: no reader runs for it.
    QString DocumentRoot() const { return documentRoot_; }
    static bool IsPackageRoot(const QString& root) { return root == QLatin1String("packageItem"); }

    // The item at a 1-based position, or null outside 1..NewsItemCount.
    std::shared_ptr<cNewsMLItem> newsItem(qint32 index) const;

    QString TempFolder_get() const { return tempFolder_; }
    // Stores the folder with a trailing '/' added when missing (the empty text becomes "/").
    void TempFolder_let(const QString& folder);

    // An ISO 8601 date and time (extended or basic form) as a stamp in local time. A text without "T"
    // is read as a time of today. A zone (a zero one too) moves the stamp to UTC, a stamp without one is
    // taken as UTC; the stamp is then given in local time (the system's time zone read anew).
    static orvana::TimeStamp ParseXMLDate(const QString& text);
    // The same, also giving the moment on the local clock (its local date and time with the offset from
    // UTC in force then), in the time zone as the system last read it: the readers read it once for
    // each document.
    static orvana::TimeStamp ParseXMLDate(const QString& text, QDateTime& local);
    // The same for UTF-8 text.
    static orvana::TimeStamp ParseXMLDate(std::string_view utf8, QDateTime& local);
    // The text after the first ':' of a code; the empty text when there is none.
    static QString StripNamespacePrefix(const QString& code);

    // How many packages deep a file is still read (a package that the caller loaded is depth 0);
    // a reference beyond is logged and not followed.
    static constexpr int kMaxPackageDepth = 8;

    // The attributes of a NewsML-G2 rendition (a remoteContent element) that the readers look at, as
    // the document holds them (valid while it is loaded). What they are compared with is plain ASCII in
    // lower case, which no other character lower-cases to: they are compared byte by byte, ASCII
    // letters in lower case.
    struct Rendition
    {
        bool hasAttributes = false;
        bool hasRendition = false;
        std::string_view rendition;
        std::string_view contentType;
        std::string_view format;
        std::string_view href;
    };

private:
    bool prvLoad();
    void AddNewsItem(const std::shared_ptr<cNewsMLItem>& item);
    // True once the items reach ItemLimit: no more are read.
    bool itemsFull() const { return ItemLimit > 0 && NewsItemCount >= ItemLimit; }
    bool prvLoadNewsMLv1();
    bool prvLoadNewsMLG2();
    bool ExtractImagesNewsMLG2(const pugi::xml_node& newsItem, cNewsMLItem& item);
    bool ExtractAudioNewsMLG2(const pugi::xml_node& newsItem, cNewsMLItem& item);
    void followPackage();
    // The file a package reference names, or the empty text (with the reason) when it is not followed.
    QString packageReferencePath(const QString& packageFile, const QString& href, QString& reason) const;

    std::unique_ptr<pugi::xml_document> document_;
    QByteArray documentBytes_; // what document_ was parsed from in place, when it came as text
    std::unique_ptr<orvana::newsml::ElementIndex> index_; // of document_ while a G2 document is read
    std::vector<Rendition> renditions_;                   // the remote contents of the G2 item in hand
    std::vector<pugi::xml_node> contents_;                // their elements
    QString documentFile_;         // the file the current document came from; empty for text
    QStringList packagesFollowed_; // canonical paths of the packages being followed, outermost first
    std::vector<std::shared_ptr<cNewsMLItem>> items_;
    QString tempFolder_;
    QString documentRoot_;
};
