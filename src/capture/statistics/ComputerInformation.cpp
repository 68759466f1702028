/*
 * Builds the rows of computer facts that the About box shows and copies. Each figure comes from
 * one source (uname or QSysInfo, sysconf, the /proc files, statvfs) and is turned into text by a
 * helper here, with byte figures formatted by sizeText. The /proc helpers read a file's text once
 * and pick values out of its "key : value" lines, so processorText, memoryFromMeminfo and
 * uptimeText work on plain text and can be fed any text. computerInformation calls them in the
 * order the rows are shown, and informationText only joins the finished rows.
 */
#include "capture/statistics/ComputerInformation.h"

#include "base/core/SystemInformation.h"
#include "capture/statistics/StatisticsText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace orvana::statistics {

namespace {

// The text of a small file of /proc; empty when it cannot be read.
QString procText(const char* path)
{
    QFile file(QString::fromLatin1(path));
    // A file that cannot be opened yields empty text. The parsers below then give "Not known" for
    // memory and uptime, while the processor row shows only the count.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The files are generated as they are read: their size says nothing, so they are read to the end.
    return QString::fromUtf8(file.read(1024 * 1024));
}

// The value of the first "key : value" line of /proc/cpuinfo or /proc/meminfo whose key is `key`.
QString procValue(const QString& text, const QString& key)
{
    // The key is escaped so that spaces or brackets in it match literally. MultilineOption lets ^
    // and $ match at each line, and the \s* before the colon takes the tabs that /proc/cpuinfo
    // puts after a key such as "model name". The value is the rest of that line, trimmed; an
    // absent key gives empty text.
    const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(key) +
                                      QStringLiteral("\\s*:\\s*(.*)$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(text);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// A figure of /proc/meminfo ("16318340 kB") in bytes; -1 when missing.
qint64 meminfoBytes(const QString& meminfo, const QString& key)
{
    const QString value = procValue(meminfo, key);
    bool ok = false;
    // Only the first space-separated word is read: "16318340 kB" gives 16318340, and times 1024
    // that is 16709980160 bytes. An empty or non-numeric value fails toLongLong and gives -1.
    const qint64 kilobytes = value.section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
    return ok ? kilobytes * 1024 : -1;
}

// Turns the text of /proc/uptime into days and hours:minutes. For "350735.47 234388.90" the first
// field truncates to 350735 seconds: that is 4 days with 5135 seconds left, so 1 hour, and 350735
// % 3600 = 1535 seconds, so 25 minutes. The result is "4 days 1:25 (hours:minutes)". Minutes are
// padded to two digits and hours are not; an unreadable or negative figure gives "Not known".
QString uptimeText(const QString& uptime)
{
    bool ok = false;
    const qint64 seconds = qint64(uptime.section(QLatin1Char(' '), 0, 0).toDouble(&ok));
    if (!ok || seconds < 0)
        return QStringLiteral("Not known");
    const qint64 days = seconds / 86400;
    const QString clock = QStringLiteral("%1:%2")
                              .arg((seconds % 86400) / 3600)
                              .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
    if (days == 0)
        return clock + QStringLiteral(" (hours:minutes)");
    return QString::number(days) + (days == 1 ? QStringLiteral(" day ") : QStringLiteral(" days ")) + clock +
           QStringLiteral(" (hours:minutes)");
}

} // namespace

QString processorText(const QString& cpuinfo, int count)
{
    // sysconf gives -1 when it cannot tell the count, so a failed count ends as an empty result,
    // which the caller shows as "Not known".
    if (count < 1)
        return {};
    QString model = procValue(cpuinfo, QStringLiteral("model name"));
    if (model.isEmpty())
        model = procValue(cpuinfo, QStringLiteral("Model")); // ARM boards name it so
    // Runs of spaces or tabs inside the model name are collapsed to one space.
    model.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    return model.isEmpty() ? QString::number(count) : QString::number(count) + QStringLiteral(" x ") + model;
}

std::optional<MemoryFigures> memoryFromMeminfo(const QString& meminfo)
{
    MemoryFigures figures;
    figures.totalBytes = meminfoBytes(meminfo, QStringLiteral("MemTotal"));
    // A missing MemTotal (-1), or a total of zero, gives no memory figures at all. A missing
    // MemAvailable stays -1 and only drops the "available" part of the row.
    if (figures.totalBytes <= 0)
        return std::nullopt;
    figures.availableBytes = meminfoBytes(meminfo, QStringLiteral("MemAvailable"));
    return figures;
}

QString diskSpaceText(const QString& path)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("No folder is set");
    // A folder not made yet lies on the file system of the nearest folder above it.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Climbs one folder at a time, e.g. "/data/news/incoming" to "/data/news" to "/data". It stops
    // at the root even when nothing above exists, so statvfs is always handed a path.
    while (!QFileInfo(existing).exists() && existing != QStringLiteral("/"))
        existing = QFileInfo(existing).path();
    struct statvfs figures = {};
    if (::statvfs(QFile::encodeName(existing).constData(), &figures) != 0)
        return QStringLiteral("Cannot be read: ") + QString::fromLocal8Bit(std::strerror(errno));
    // f_frsize is the unit of the block counts, and f_bsize is used when it is 0. f_bavail counts
    // only the blocks an unprivileged process may use, so the free figure can be below the raw
    // free space.
    const qint64 unit = qint64(figures.f_frsize > 0 ? figures.f_frsize : figures.f_bsize);
    const qint64 free = qint64(figures.f_bavail) * unit;
    const qint64 total = qint64(figures.f_blocks) * unit;
    return sizeText(free) + QStringLiteral(" free of ") + sizeText(total);
}

QList<InformationRow> computerInformation(const QString& program, const QList<StationFolder>& folders)
{
    QList<InformationRow> rows;
    rows.append({QStringLiteral("Program"), program});
    rows.append({QStringLiteral("Computer name"), SystemInformation::instance().ComputerName_get()});
    rows.append({QStringLiteral("System"), QSysInfo::prettyProductName()});
    struct utsname names = {};
    // uname gives the release and build string of the running kernel. When it fails, the row falls
    // back to QSysInfo's kernel type and version.
    if (::uname(&names) == 0)
        rows.append({QStringLiteral("Kernel"), QString::fromLocal8Bit(names.sysname) + QLatin1Char(' ') +
                                                   QString::fromLocal8Bit(names.release) +
                                                   QStringLiteral(" (") +
                                                   QString::fromLocal8Bit(names.version) + QLatin1Char(')')});
    else
        rows.append({QStringLiteral("Kernel"),
                     QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()});
    rows.append({QStringLiteral("Architecture"), QSysInfo::currentCpuArchitecture()});
    // qVersion names the Qt library loaded at run time, and QT_VERSION_STR the one the program was
    // compiled against, so a mismatch between them shows in this row.
    rows.append({QStringLiteral("Qt version"), QString::fromLatin1(qVersion()) +
                                                   QStringLiteral(" (the program was built with ") +
                                                   QStringLiteral(QT_VERSION_STR) + QLatin1Char(')')});
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const QString processors = processorText(procText("/proc/cpuinfo"), int(online));
    rows.append(
        {QStringLiteral("Processors"), processors.isEmpty() ? QStringLiteral("Not known") : processors});
    // The memory row shows the total, plus ", N available" only when MemAvailable was read.
    if (const std::optional<MemoryFigures> memory = memoryFromMeminfo(procText("/proc/meminfo")))
        rows.append(
            {QStringLiteral("Memory"),
             sizeText(memory->totalBytes) +
                 (memory->availableBytes >= 0
                      ? QStringLiteral(", ") + sizeText(memory->availableBytes) + QStringLiteral(" available")
                      : QString())});
    else
        rows.append({QStringLiteral("Memory"), QStringLiteral("Not known")});
    rows.append({QStringLiteral("Running for"), uptimeText(procText("/proc/uptime"))});
    // One row per folder, in the order given. A blank path gets diskSpaceText's "No folder is set"
    // and no path in brackets.
    for (const StationFolder& folder : folders)
        rows.append(
            {QStringLiteral("Disk space of the ") + folder.caption,
             diskSpaceText(folder.path) + (folder.path.trimmed().isEmpty()
                                               ? QString()
                                               : QStringLiteral(" (") + folder.path + QLatin1Char(')'))});
    return rows;
}

QString informationText(const QList<InformationRow>& rows)
{
    QString text;
    // Every row, the last included, ends with a newline; an empty list gives empty text.
    for (const InformationRow& row : rows)
        text += row.item + QStringLiteral(": ") + row.value + QLatin1Char('\n');
    return text;
}

} // namespace orvana::statistics
