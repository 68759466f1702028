#include "base/common/FileHelpers.h"

#include "base/common/DebugLog.h"
#include "base/core/DateTimeServices.h"
#include "base/core/FileSearch.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/IniFile.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "base/core/SystemInformation.h"
#include "base/core/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace cvGeneral {
namespace {

// Creates a new empty file "<folder>/<first three of prefix><hex number>.TMP" that did not exist before.
// Returns its path, or an empty text when no such file can be created in the folder.
QString createUniqueTmpFile(const QString& folder, const QString& prefix)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    base += prefix.left(3);
    constexpr quint32 kNumbers = 0xFFFF; // the numbers 1 to FFFF
    const quint32 start = QRandomGenerator::global()->bounded(kNumbers);
    for (quint32 k = 0; k < kNumbers; ++k) {
        const quint32 number = (start + k) % kNumbers + 1;
        const QString name = base + QString::number(number, 16).toUpper() + QStringLiteral(".TMP");
        const int fd =
            ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

QString GetTempFile(const QString& folder, const QString& extension)
{
    WriteDebugLog(QStringLiteral("Start GetTempFile"), dbmNormal, cvIndent);
    WriteDebugLog(QStringLiteral("Assign a string"), -1, cvNone);
    QString where = folder;
    QString name;
    // A name whose wanted form already stands as a non-empty file is drawn again; the bound only keeps a
    // folder that is full of such files from holding the caller for ever.
    for (int round = 0; round < 0x10000; ++round) {
        WriteDebugLog(QStringLiteral("Get the user's temp path"), -1, cvNone);
        if (where.isEmpty()) {
            // The private folder must exist and belong to this user alone; a folder of the same name
            // that someone else made is not used.
            errno = 0;
            where = orvana::folders::tempFolder();
            if (where.isEmpty() || !orvana::folders::ensurePrivateFolder(where)) {
                const int error = errno != 0 ? errno : EACCES;
                orvana::MsgBox(QStringLiteral("Error getting a temporary file name :") +
                                   QString::number(error),
                               orvana::vbCritical);
                return {};
            }
            where = where.trimmed();
        }
        WriteDebugLog(QStringLiteral("AlphaNum the app.title"), -1, cvNone);
        const QString prefix = orvana::programTitle().toUpper().remove(QLatin1Char(' '));
        WriteDebugLog(QStringLiteral("Call GetTempFilename"), -1, cvNone);
        name = createUniqueTmpFile(where, prefix);
        if (name.isEmpty()) {
            WriteDebugLog(
                QStringLiteral("Exit NewGetTempFile (GetTempFilename returned a non-Null terminated string)"),
                dbmNormal, cvOutdent);
            return {};
        }
        WriteDebugLog(QStringLiteral("Process the return"), -1, cvNone);
        name = name.trimmed();
        if (extension.isEmpty() || extension.compare(QLatin1String("TMP"), Qt::CaseInsensitive) == 0)
            break;
        QFile::remove(name);
        name = name.left(name.size() - 3) + extension;
        if (orvana::FileSystemServices::instance().GetFileLength(name) <= 0)
            break;
        name.clear();
    }
    WriteDebugLog(QStringLiteral("End GetTempFile"), dbmNormal, cvOutdent);
    return name;
}

QString ComputerTempFileName(const QString& folder, const QString& extension)
{
    const QString temp = GetTempFile(folder, extension);
    if (temp.isEmpty())
        return {};
    // GetTempFile keeps its own empty file for these; only the name is wanted.
    if (extension.isEmpty() || extension.compare(QLatin1String("tmp"), Qt::CaseInsensitive) == 0)
        QFile::remove(temp);
    const QFileInfo info(temp);
    return info.absolutePath() + QLatin1Char('/') + orvana::SystemInformation::instance().ComputerName_get() +
           QLatin1Char('-') + info.fileName();
}

qint32 WriteIniValue(const QString& section, const QString& key, const QString& value, const QString& file,
                     const QString& defaultValue)
{
    if (value == defaultValue)
        return orvana::DeletePrivateProfileKey(section, key, file) ? 1 : 0;
    return orvana::WritePrivateProfileString(section, key, value, file) ? 1 : 0;
}

void WriteIniValue(orvana::IniFile& ini, const QString& section, const QString& key, const QString& value,
                   const QString& defaultValue)
{
    if (value == defaultValue)
        ini.deleteKey(section, key);
    else
        ini.writeString(section, key, value);
}

QString FormatDateTimeISO(const orvana::TimeStamp& stamp)
{
    // Day and seconds are formatted as they stand, with no time zone involved: a stamp of a UTC time
    // that the local clock skips keeps its hour.
    double seconds = std::floor(static_cast<double>(stamp.Seconds));
    if (!std::isfinite(seconds))
        seconds = 0;
    const double carry = std::floor(seconds / 86400.0);
    const auto day = static_cast<qint32>(std::clamp(static_cast<double>(stamp.Day) + carry, -1.0e9, 1.0e9));
    seconds -= carry * 86400.0;
    return orvana::dateFromOleDay(day).toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') +
           orvana::DateTimeServices::instance().FormatSeconds(seconds, 2);
}

QString GetUpdateInformationFile()
{
    const QString folder = orvana::folders::resourceFolder();
    const QString own = folder + QLatin1Char('/') +
                        orvana::GeneralServices::instance().Application_get().EXEName +
                        QStringLiteral(".rtf");
    if (orvana::FileSystemServices::instance().FileExists(own))
        return own;
    return folder + QStringLiteral("/Updates.rtf");
}

void StoreUpdateInformationDate(const QString& path, const QString& registryKey)
{
    const auto& files = orvana::FileSystemServices::instance();
    if (!files.FileExists(path))
        return;
    orvana::FileTimes times;
    if (!files.GetFileTimes(path, times))
        return;
    const auto& dates = orvana::DateTimeServices::instance();
    const QDateTime utc = dates.LocalToUtc(dates.FileTimeToDate(times.LastWrite));
    const orvana::TimeStamp stamp = dates.DateToTimeStamp(utc);
    orvana::RegistryServices::instance().WriteRegistryString(orvana::HKEY_CURRENT_USER, registryKey,
                                                             QStringLiteral("UpdateInformationFileDateUTC"),
                                                             FormatDateTimeISO(stamp));
}

void MarkUpdateInformationSeen(const QString& registryKey)
{
    StoreUpdateInformationDate(GetUpdateInformationFile(), registryKey);
}

QString DecodeHexEscapes(QString text)
{
    // The group is recognised by a first digit written as a numeral or a capital letter; the number is
    // then read as far as its characters are hexadecimal digits of either case.
    const auto isGroupDigit = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    };
    const auto hexValue = [](QChar c) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return int(u - u'0');
        if (u >= u'A' && u <= u'F')
            return int(u - u'A' + 10);
        if (u >= u'a' && u <= u'f')
            return int(u - u'a' + 10);
        return -1;
    };
    qsizetype at;
    while ((at = text.indexOf(QLatin1Char('{'))) >= 0) {
        if (at + 3 < text.size() && isGroupDigit(text.at(at + 1)) && text.at(at + 3) == QLatin1Char('}')) {
            int code = hexValue(text.at(at + 1));
            const int second = hexValue(text.at(at + 2));
            if (second >= 0)
                code = code * 16 + second;
            text.replace(at, 4, orvana::ansiToChar(static_cast<unsigned char>(code)));
        } else {
            text.remove(at, 4);
        }
    }
    return text;
}

QString ProperCase(const QString& text)
{
    if (text.isEmpty())
        return text;
    QStringList pieces = text.split(QLatin1Char(' '));
    for (QString& piece : pieces) {
        if (!piece.isEmpty())
            piece = piece.left(1).toUpper() + piece.mid(1).toLower();
    }
    return pieces.join(QLatin1Char(' '));
}

QString EscapeSqlText(const QString& text, bool forSqlServer, bool escapeUnderscore)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    if (!forSqlServer) {
        out.replace(QLatin1Char('%'), QStringLiteral("[%]"));
    } else if (escapeUnderscore) {
        out.replace(QLatin1Char('%'), QStringLiteral("[%]"));
        out.replace(QLatin1Char('_'), QStringLiteral("[_]"));
    }
    return out;
}

void StringToByteArray(std::span<char> bytes, const QString& text)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i < static_cast<std::size_t>(text.size())) {
            const int code = orvana::charToAnsi(text.at(static_cast<qsizetype>(i)));
            bytes[i] = static_cast<char>(code < 0 ? '?' : code);
        } else {
            bytes[i] = 0;
        }
    }
}

void StringToByteArray(QByteArray& bytes, const QString& text)
{
    StringToByteArray(std::span<char>(bytes.data(), static_cast<std::size_t>(bytes.size())), text);
}

void CloseFindHandle(qint32& handle)
{
    orvana::FindClose(handle);
    handle = 0;
}

QString AddressFileExtension(const QString& address)
{
    QString path = address;
    const qsizetype scheme = path.indexOf(QStringLiteral("://"));
    if (scheme >= 0) {
        path = path.mid(scheme + 3);
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        path = slash < 0 ? QString() : path.mid(slash);
    }
    const qsizetype end = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (end >= 0)
        path.truncate(end);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString extension = name.mid(dot + 1);
    if (extension.isEmpty() || extension.size() > 5)
        return {};
    for (const QChar c : extension)
        if (c.unicode() >= 0x80 || !c.isLetterOrNumber())
            return {};
    return extension;
}

} // namespace cvGeneral
