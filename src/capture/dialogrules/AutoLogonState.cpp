/*
 * Reads the three logon values of the Winlogon key into a plain value object and derives from them
 * the tests and the status line the settings dialog shows. read fills the object; the other
 * methods only look at the three copied strings, so they mean nothing until read has run.
 */
#include "capture/dialogrules/AutoLogonState.h"

#include "base/common/Programs.h"
#include "base/core/RegistryServices.h"
#include "capture/dialogrules/TypedNumbers.h"

namespace orvana::dialogs {

AutoLogonState AutoLogonState::read()
{
    const RegistryServices& reg = RegistryServices::instance();
    AutoLogonState state;
    state.AutoAdminLogon =
        reg.ReadRegistryString(HKEY_LOCAL_MACHINE, kWinlogonKey, QStringLiteral("AutoAdminLogon"));
    state.UserName =
        reg.ReadRegistryString(HKEY_LOCAL_MACHINE, kWinlogonKey, QStringLiteral("DefaultUserName"));
    state.DomainName =
        reg.ReadRegistryString(HKEY_LOCAL_MACHINE, kWinlogonKey, QStringLiteral("DefaultDomainName"));
    return state;
}

bool AutoLogonState::configured() const
{
    // A stored "2" passes this test but not ticked, so the status line and the tick box can
    // disagree.
    return typedValue(AutoAdminLogon) != 0;
}

bool AutoLogonState::ticked() const
{
    return typedValue(AutoAdminLogon) == 1;
}

QString AutoLogonState::account() const
{
    return DomainName.isEmpty() ? UserName : DomainName + QLatin1Char('\\') + UserName;
}

QString AutoLogonState::statusText() const
{
    if (cvGeneral::IsWow64())
        return QStringLiteral(" Gatewise cannot be checked on computers running 64 bit versions of Windows.");
    if (configured())
        return QStringLiteral("This computer will automatically Logon to Windows as '") + account() +
               QLatin1Char('\'');
    return QStringLiteral("This computer is not configured to automatically Logon to Windows");
}

} // namespace orvana::dialogs
