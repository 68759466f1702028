/*
 * Holds each hook in a function-local static, so it exists from its first use whatever the
 * start-up order; each set call replaces it, and an empty std::function brings the headless
 * default back.
 */
#include "model/ModelHooks.h"

#include "base/core/AudioFormat.h"
#include "base/core/RegistryServices.h"

namespace orvana::model {
namespace {

SettingsDialogHook& dialogHook()
{
    static SettingsDialogHook hook;
    return hook;
}

ProfileNameProvider& profileProvider()
{
    static ProfileNameProvider provider;
    return provider;
}

DefaultAudioFormatProvider& formatProvider()
{
    static DefaultAudioFormatProvider provider;
    return provider;
}

} // namespace

const char* const kDefaultFtpPassword = "newscapture@orvana.invalid";

void setSettingsDialogHook(SettingsDialogHook hook)
{
    dialogHook() = std::move(hook);
}

bool showSettingsDialog(cSettings& settings)
{
    // No dialog: reports a cancel, so callers leave the settings as they are.
    if (!dialogHook())
        return true;
    return dialogHook()(settings);
}

void setProfileNameProvider(ProfileNameProvider provider)
{
    profileProvider() = std::move(provider);
}

QString processProfileName()
{
    return profileProvider() ? profileProvider()() : QString();
}

void setDefaultAudioFormatProvider(DefaultAudioFormatProvider provider)
{
    formatProvider() = std::move(provider);
}

QString defaultAudioFormatText()
{
    if (formatProvider())
        return formatProvider()();
    return AudioFormat().FormatString_get();
}

QString defaultFtpPassword()
{
    // The registry value wins; the built-in password is only the fallback when it is missing.
    return RegistryServices::instance().ReadRegistryString(
        HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture"),
        QStringLiteral("DefaultFTPPassword"), QString::fromLatin1(kDefaultFtpPassword));
}

} // namespace orvana::model
