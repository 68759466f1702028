/*
 * Answers host name, kernel version and own-process memory from uname and /proc, behind a
 * function-local singleton.
 */
#include "base/core/SystemInformation.h"

#include <QByteArray>
#include <QList>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace orvana {

SystemInformation& SystemInformation::instance()
{
    static SystemInformation info;
    return info;
}

QString SystemInformation::ComputerName_get() const
{
    return QSysInfo::machineHostName();
}

bool SystemInformation::GetVersionInfo(OSVERSIONINFO& info) const
{
    struct utsname u
    {
    };
    info = OSVERSIONINFO{};
    // Set before uname, so the platform id is filled even when the call fails.
    info.dwPlatformId = 2;
    if (::uname(&u) != 0)
        return false;
    unsigned major = 0, minor = 0, build = 0;
    // A release such as "6.1.0-x" gives 6, 1 and 0. Parts that are absent stay 0.
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.dwBuildNumber = build;
    info.szCSDVersion = QString::fromLocal8Bit(u.version);
    return true;
}

bool SystemInformation::GetVersionInfoEx(OSVERSIONINFOEX& info) const
{
    info = OSVERSIONINFOEX{};
    return GetVersionInfo(info);
}

void SystemInformation::processMemory(qint64& workingSet, qint64& privateBytes)
{
    workingSet = 0;
    privateBytes = 0;
    // Opened once and read again from its start: the figures are asked for every line of a detailed
    // log, which should not cost an open each time.
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm < 0)
        return;
    char text[256];
    // pread at offset 0 reads again from the start without a seek. One byte is left spare in the
    // buffer.
    const ssize_t read = ::pread(statm, text, sizeof text - 1, 0);
    if (read <= 0)
        return;
    // statm fields are counts of pages. Field 1 is resident and field 5 is data. For example,
    // "1000 250 80 10 0 400 0" with 4096-byte pages gives a working set of 1024000.
    const QList<QByteArray> parts = QByteArray(text, read).simplified().split(' ');
    if (parts.size() < 6)
        return;
    static const qint64 page = ::sysconf(_SC_PAGESIZE);
    workingSet = parts.at(1).toLongLong() * page;
    privateBytes = parts.at(5).toLongLong() * page; // data and stack
}

} // namespace orvana
