#pragma once

#include <QString>
#include <QtGlobal>

namespace orvana {

// The operating-system version record. Platform id 2 stands for the family whose processes report
// memory figures; Linux reports 2.
struct OSVERSIONINFO
{
    quint32 dwMajorVersion = 0;
    quint32 dwMinorVersion = 0;
    quint32 dwBuildNumber = 0;
    quint32 dwPlatformId = 0;
    QString szCSDVersion;
};

struct OSVERSIONINFOEX : OSVERSIONINFO
{
    quint16 wServicePackMajor = 0;
    quint16 wServicePackMinor = 0;
    quint8 wProductType = 1; // 1 workstation
};

class SystemInformation
{
public:
    static SystemInformation& instance();

    QString ComputerName_get() const;
    bool GetVersionInfo(OSVERSIONINFO& info) const;
    bool GetVersionInfoEx(OSVERSIONINFOEX& info) const;
    // The data-access and browser components are part of this program on Linux.
    bool IsDataAccessInstalled(bool = true, const QString& = {}) const { return true; }
    bool IsBrowserInstalled(bool = true) const { return true; }

    // The own process's resident set and private (anonymous) memory in bytes; 0 and 0 when unknown.
    static void processMemory(qint64& workingSet, qint64& privateBytes);

private:
    SystemInformation() = default;
};

} // namespace orvana
