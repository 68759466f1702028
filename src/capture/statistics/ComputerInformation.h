#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// What the About box's "System Info..." shows of this computer, without the window: the system and its
// kernel, the Qt version the program runs on, the processors, the memory and the free space of the
// station's folders. Read from /proc, uname, QSysInfo and statvfs; nothing is started.
namespace orvana::statistics {

struct InformationRow
{
    QString item;
    QString value;
};

// A folder of the station whose disk space is shown, with what it holds ("News data folder").
struct StationFolder
{
    QString caption;
    QString path;
};

// "8 x Intel(R) Core(TM) i7 CPU" from the text of /proc/cpuinfo and the number of processors online;
// without a model name in the text, "8". Empty for a count below 1.
QString processorText(const QString& cpuinfo, int count);

struct MemoryFigures
{
    qint64 totalBytes = 0;
    qint64 availableBytes = -1; // -1: the kernel does not say
};
// The memory of this computer from the text of /proc/meminfo ("MemTotal", "MemAvailable"); nothing when
// the total is missing.
std::optional<MemoryFigures> memoryFromMeminfo(const QString& meminfo);

// "12.50 GB free of 99.00 GB" for the file system that holds `path`, or of the nearest folder above it
// that is there; the reason when it cannot be read.
QString diskSpaceText(const QString& path);

// The rows shown, in order: program (`program`, e.g. "Orvana News Capture 4.0.25"), computer name,
// system, kernel, architecture, Qt version, processors, memory, time since the start of the system, and
// the free space of each of `folders`. A figure that cannot be read says so in its row.
QList<InformationRow> computerInformation(const QString& program, const QList<StationFolder>& folders);

// The rows as plain text, one "item: value" a line, for the clipboard.
QString informationText(const QList<InformationRow>& rows);

} // namespace orvana::statistics
