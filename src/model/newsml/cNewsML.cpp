#include "model/newsml/cNewsML.h"

#include "base/common/DebugLog.h"
#include "base/common/XmlEntities.h"
#include "base/core/Clock.h"
#include "base/core/DateTimeServices.h"
#include "model/newsml/NewsMLQuery.h"
#include "model/newsml/NewsMLText.h"

#include <QFile>
#include <QFileInfo>

#include <pugixml.hpp>

#include <exception>
#include <limits>
#include <string>
#include <string_view>

using namespace cvGeneral;
using orvana::TimeStamp;

namespace {

// The text of the line that holds byte `offset` of `buffer`, and its 1-based number.
void faultyLine(const QByteArray& buffer, qsizetype offset, QString& lineText, qint32& lineNumber)
{
    offset = std::clamp<qsizetype>(offset, 0, buffer.size());
    const qsizetype start = offset > 0 ? buffer.lastIndexOf('\n', offset - 1) + 1 : 0;
    qsizetype end = buffer.indexOf('\n', offset);
    if (end < 0)
        end = buffer.size();
    QByteArray line = buffer.mid(start, end - start);
    if (line.endsWith('\r'))
        line.chop(1);
    lineText = QString::fromUtf8(line);
    lineNumber = static_cast<qint32>(buffer.left(offset).count('\n') + 1);
}

// The whole of an open file, read in one allocation of its size (a file that grows meanwhile is read to
// its end).
QByteArray readWhole(QFile& file)
{
    QByteArray bytes;
    const qint64 size = file.size();
    if (size > 0 && size < std::numeric_limits<qsizetype>::max() / 2) {
        bytes.resize(qsizetype(size));
        qsizetype got = 0;
        while (got < bytes.size()) {
            const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
            if (n <= 0)
                break;
            got += qsizetype(n);
        }
        bytes.truncate(got);
    }
    if (const QByteArray rest = file.readAll(); !rest.isEmpty())
        bytes += rest;
    return bytes;
}

} // namespace

cNewsML::cNewsML() = default;
cNewsML::~cNewsML() = default;

bool cNewsML::LoadFromXML(const QString& sXML)
{
    WriteDebugLog(QStringLiteral("Start LoadFromXML"), dbmNormal, cvIndent);
    bool result = false;
    try {
        renditions_.clear();
        index_.reset();
        document_ = std::make_unique<pugi::xml_document>();
        documentFile_.clear();
        QByteArray utf8 = sXML.toUtf8();
        QString entityError;
        if (!cvGeneral::ExpandInternalEntities(utf8, entityError)) {
            WriteDebugLog(QStringLiteral("Finish LoadFromXML  - error : ") + entityError, dbmNormal,
                          cvOutdent);
            return false;
        }
        // Parsed where it lies: the bytes are kept while the document lives.
        documentBytes_ = std::move(utf8);
        const pugi::xml_parse_result parsed =
            document_->load_buffer_inplace(documentBytes_.data(), static_cast<size_t>(documentBytes_.size()),
                                           pugi::parse_default, pugi::encoding_utf8);
        if (!parsed)
            document_->reset();
        if (parsed.status == pugi::status_out_of_memory) {
            WriteDebugLog(QStringLiteral("Finish LoadFromXML  - error : ") +
                              QString::fromUtf8(parsed.description()),
                          dbmNormal, cvOutdent);
            return false;
        }
        // Text that is not well-formed leaves an empty document, in which no reader runs.
        result = prvLoad();
        if (!document_)
            documentBytes_.clear();
    } catch (const std::exception& e) {
        WriteDebugLog(QStringLiteral("LoadFromXML failure : ") + QString::fromUtf8(e.what()));
        result = false;
    }
    WriteDebugLog(QStringLiteral("Finish LoadFromXML"), dbmNormal, cvOutdent);
    return result;
}

bool cNewsML::LoadFromFile(const QString& XMLFile)
{
    WriteDebugLog(QStringLiteral("Start LoadFromFile with file ") + XMLFile, dbmNormal, cvIndent);
    bool result = false;
    try {
        renditions_.clear();
        index_.reset();
        document_ = std::make_unique<pugi::xml_document>();
        documentFile_.clear();

        QFile file(XMLFile);
        if (!file.open(QIODevice::ReadOnly)) {
            const QString reason = file.exists()
                                       ? file.errorString()
                                       : QStringLiteral("The system cannot locate the object specified.");
            WriteDebugLog(QStringLiteral("Finish LoadFromFile  - XML Parser reported: '") + reason +
                              QStringLiteral("' in '' on line 0"),
                          dbmNormal, cvOutdent);
            return false;
        }
        // The document's bytes as UTF-8 with its internal entities expanded; False (logged) when they
        // cannot be.
        const auto prepared = [&file](QByteArray& utf8) {
            utf8 = orvana::newsml::documentAsUtf8(readWhole(file));
            QString entityError;
            if (cvGeneral::ExpandInternalEntities(utf8, entityError))
                return true;
            WriteDebugLog(QStringLiteral("Finish LoadFromFile  - error : ") + entityError, dbmNormal,
                          cvOutdent);
            return false;
        };
        QByteArray utf8;
        if (!prepared(utf8))
            return false;

        // Parsed where it lies, as text is: the bytes are kept while the document lives.
        const pugi::xml_parse_result parsed = document_->load_buffer_inplace(
            utf8.data(), static_cast<size_t>(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
        if (!parsed) {
            document_->reset();
            // The parse has rewritten what it read: the faulty line is quoted from the file read again.
            file.seek(0);
            if (!prepared(utf8))
                return false;
            if (parsed.status == pugi::status_out_of_memory) {
                WriteDebugLog(QStringLiteral("Finish LoadFromFile  - error : ") +
                                  QString::fromUtf8(parsed.description()),
                              dbmNormal, cvOutdent);
            } else if (parsed.status == pugi::status_internal_error) {
                WriteDebugLog(QStringLiteral("Finish LoadFromFile  - unknown error "), dbmNormal, cvOutdent);
            } else {
                QString lineText;
                qint32 lineNumber = 0;
                faultyLine(utf8, static_cast<qsizetype>(parsed.offset), lineText, lineNumber);
                WriteDebugLog(QStringLiteral("Finish LoadFromFile  - XML Parser reported: '") +
                                  QString::fromUtf8(parsed.description()) + QStringLiteral("' in '") +
                                  lineText + QStringLiteral("' on line ") + QString::number(lineNumber),
                              dbmNormal, cvOutdent);
            }
            return false;
        }
        documentBytes_ = std::move(utf8);
        XMLFilePath = XMLFile;
        documentFile_ = XMLFile;
        result = prvLoad();
        if (!document_)
            documentBytes_.clear();
    } catch (const std::exception& e) {
        WriteDebugLog(QStringLiteral("LoadFromFile failure : ") + QString::fromUtf8(e.what()));
        result = false;
    }
    WriteDebugLog(QStringLiteral("Finish LoadFromFile"), dbmNormal, cvOutdent);
    return result;
}

std::shared_ptr<cNewsMLItem> cNewsML::newsItem(qint32 index) const
{
    if (index < 1 || index > NewsItemCount || static_cast<size_t>(index) > items_.size())
        return nullptr;
    return items_[static_cast<size_t>(index) - 1];
}

void cNewsML::TempFolder_let(const QString& folder)
{
    tempFolder_ = folder;
    if (!tempFolder_.endsWith(QLatin1Char('/')))
        tempFolder_ += QLatin1Char('/');
}

bool cNewsML::prvLoad()
{
    WriteDebugLog(QStringLiteral("Start prvLoad"), dbmNormal, cvIndent);
    // The system's time zone is read once for the document; its dates are then placed on the local
    // clock without asking the system again.
    orvana::rereadTimeZone();
    bool result = false;
    const QString root = document_ ? QString::fromUtf8(document_->document_element().name()) : QString();
    documentRoot_ = root;
    if (root == QLatin1String("NewsML"))
        result = prvLoadNewsMLv1();
    else if (root == QLatin1String("newsMessage") || root == QLatin1String("newsItem"))
        result = prvLoadNewsMLG2();
    else if (IsPackageRoot(root))
        WriteDebugLog(
            QStringLiteral("The document is a NewsML-G2 package (packageItem): package roots are not read"));
    WriteDebugLog(QStringLiteral("Finish prvLoad"), dbmNormal, cvOutdent);
    return result;
}

void cNewsML::AddNewsItem(const std::shared_ptr<cNewsMLItem>& item)
{
    if (DebugLogOn(dbmNormal))
        WriteDebugLog(QStringLiteral("Start AddNewsItem - ") + item->Title, dbmNormal, cvIndent);
    items_.push_back(item);
    ++NewsItemCount;
    WriteDebugLog(QStringLiteral("Finish AddNewsItem"), dbmNormal, cvOutdent);
}

QString cNewsML::StripNamespacePrefix(const QString& code)
{
    const qsizetype colon = code.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : code.mid(colon + 1);
}

namespace {

char16_t unit(QChar c)
{
    return c.unicode();
}

char16_t unit(char c)
{
    return static_cast<unsigned char>(c);
}

// The stamp in UTC of an ISO 8601 date and time (see ParseXMLDate), its characters given by `text`
// (QChar or ASCII bytes), read with their ASCII letters in either case.
// The digits of one part of a date text: the first `Capacity` of them (more are never read), and how
// many there were.
template <size_t Capacity> struct Digits
{
    char kept[Capacity] = {};
    size_t size = 0;
    void push(char c)
    {
        if (size < Capacity)
            kept[size] = c;
        ++size;
    }
    std::string_view view() const { return {kept, std::min(size, Capacity)}; }
};

template <typename Text> TimeStamp readXMLDate(const Text& text)
{
    const auto upperCase = [](auto c) {
        const char16_t u = unit(c);
        return u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u;
    };
    enum class Part { None, Date, Time, Zone };

    TimeStamp stamp;
    Part part = Part::Date;
    bool hasT = false;
    for (const auto c : text)
        hasT = hasT || upperCase(c) == u'T';
    if (!hasT) {
        stamp.Day = orvana::oleDayNumber(orvana::clock().now().date());
        part = Part::Time;
    }

    Digits<8> dateDigits;
    Digits<6> timeDigits;
    Digits<8> zone; // of more than four characters only the first are looked at
    bool zoneNegative = false;
    for (const auto character : text) {
        const char16_t c = upperCase(character);
        if (c >= u'0' && c <= u'9') {
            if (part == Part::Date)
                dateDigits.push(char(c));
            else if (part == Part::Time && timeDigits.size < 6)
                timeDigits.push(char(c));
            else if (part == Part::Zone)
                zone.push(char(c));
        } else if (c == u'T') {
            part = Part::Time;
        } else if (c == u'+') {
            part = Part::Zone;
            zoneNegative = false;
        } else if (c == u'-') {
            if (part != Part::Date) {
                part = Part::Zone;
                zoneNegative = true;
            }
        } else if (c == u'Z') {
            part = Part::None;
            zone.push('Z');
        }
    }

    // The whole number `count` characters from `from` write, 0 when they are not all digits.
    const auto number = [](std::string_view digits, size_t from, size_t count) {
        if (from >= digits.size())
            return 0;
        int value = 0;
        for (const char d : digits.substr(from, count)) {
            if (d < '0' || d > '9')
                return 0;
            value = value * 10 + (d - '0');
        }
        return value;
    };
    int year = -1;
    int month = 0;
    int day = 0;
    if (dateDigits.size == 8) {
        year = number(dateDigits.view(), 0, 4);
        month = number(dateDigits.view(), 4, 2);
        day = number(dateDigits.view(), 6, 2);
    } else if (dateDigits.size == 6) {
        year = number(dateDigits.view(), 0, 2);
        month = number(dateDigits.view(), 2, 2);
        day = number(dateDigits.view(), 4, 2);
    }
    if (year >= 0) {
        // Years below 100 fall in the window 1930-2029, and months and days overflow into the
        // following ones, as the platform's date arithmetic does.
        if (year < 30)
            year += 2000;
        else if (year < 100)
            year += 1900;
        const QDate date = month >= 1 && month <= 12 && day >= 1 && day <= 28
                               ? QDate(year, month, day)
                               : QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
        stamp.Day = orvana::oleDayNumber(date);
    }

    if (timeDigits.size == 6) {
        stamp.Seconds =
            static_cast<float>(number(timeDigits.view(), 0, 2) * 3600 + number(timeDigits.view(), 2, 2) * 60 +
                               number(timeDigits.view(), 4, 2));
    } else if (timeDigits.size == 4) {
        stamp.Seconds =
            static_cast<float>(number(timeDigits.view(), 0, 2) * 3600 + number(timeDigits.view(), 2, 2) * 60);
    }

    // Every zone, a zero one ("+00:00", "-00:00", "+0000") included, moves the stamp to UTC; a stamp
    // without a zone is taken as UTC. A zone counts when the digits it begins with are not all zero.
    bool zoneCounts = false;
    for (const char d : zone.view()) {
        if (d < '0' || d > '9')
            break;
        zoneCounts = zoneCounts || d != '0';
    }
    if (zoneCounts) {
        double offset = 0;
        if (zone.size == 4)
            offset = number(zone.view(), 0, 2) * 3600.0 + number(zone.view(), 2, 2) * 60.0;
        else if (zone.size == 1 || zone.size == 2)
            offset = number(zone.view(), 0, zone.size) * 3600.0;
        const orvana::DateTimeServices& dts = orvana::DateTimeServices::instance();
        stamp = zoneNegative ? dts.AddSeconds(offset, stamp) : dts.SubtractSeconds(offset, stamp);
    }
    return stamp;
}

// The stamp in UTC placed on the local clock, as ParseXMLDate gives it.
TimeStamp onLocalClock(const TimeStamp& utc, QDateTime& local)
{
    // The moment on the local clock, made once from the moment itself.
    local = orvana::onLocalClock(orvana::fromTimeStamp(utc, Qt::UTC));
    return orvana::toTimeStamp(local);
}

} // namespace

TimeStamp cNewsML::ParseXMLDate(const QString& text)
{
    orvana::rereadTimeZone();
    QDateTime local;
    return ParseXMLDate(text, local);
}

TimeStamp cNewsML::ParseXMLDate(const QString& text, QDateTime& local)
{
    WriteDebugLog(QStringLiteral("Start ParseXMLDate"), dbmNormal, cvIndent);
    // Letters count in either case. A text of ASCII characters only is read as it is; any other is
    // upper-cased as a whole first, as a few characters upper-case to more than one.
    bool ascii = true;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    const TimeStamp stamp = onLocalClock(readXMLDate(ascii ? text : text.toUpper()), local);
    WriteDebugLog(QStringLiteral("Finish ParseXMLDate"), dbmNormal, cvOutdent);
    return stamp;
}

TimeStamp cNewsML::ParseXMLDate(std::string_view utf8, QDateTime& local)
{
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return ParseXMLDate(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), local);
    }
    WriteDebugLog(QStringLiteral("Start ParseXMLDate"), dbmNormal, cvIndent);
    const TimeStamp stamp = onLocalClock(readXMLDate(utf8), local);
    WriteDebugLog(QStringLiteral("Finish ParseXMLDate"), dbmNormal, cvOutdent);
    return stamp;
}
