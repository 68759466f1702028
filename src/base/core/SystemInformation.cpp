#include "base/core/SystemInformation.h"

#include <QFile>
#include <QSysInfo>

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
    info.dwPlatformId = 2;
    if (::uname(&u) != 0)
        return false;
    unsigned major = 0, minor = 0, build = 0;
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
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> parts = f.readAll().simplified().split(' ');
    if (parts.size() < 6)
        return;
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    workingSet = parts.at(1).toLongLong() * page;
    privateBytes = parts.at(5).toLongLong() * page; // data and stack
}

} // namespace orvana
