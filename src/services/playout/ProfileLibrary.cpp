/*
 * Reads the station profiles from registry subkeys and resolves the user's choice through one
 * chooser shared by all instances; when none is installed, the instance's suggestion is taken.
 */
#include "services/playout/ProfileLibrary.h"

#include "base/core/Folders.h"
#include "base/core/RegistryStore.h"

#include <algorithm>

namespace orvana {

namespace {
ProfileLibrary::Chooser& chooser()
{
    // This is a function-local static, so setChooser affects every ProfileLibrary and every later
    // ChooseProfile call.
    static ProfileLibrary::Chooser c;
    return c;
}
} // namespace

void ProfileLibrary::setChooser(Chooser c)
{
    chooser() = std::move(c);
}

ProfileLibrary::Chooser ProfileLibrary::answeringChooser(const QString& answer)
{
    const QString name = answer.trimmed();
    return
        [name](const QStringList&, const QString& suggestion) { return name.isEmpty() ? suggestion : name; };
}

QStringList ProfileLibrary::profiles(const QString& listKey)
{
    QStringList list = RegistryStore::instance().subKeys(HKEY_LOCAL_MACHINE, listKey);
    list.removeIf([](const QString& name) { return !folders::isSafeName(name); });
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return list;
}

QString ProfileLibrary::ChooseProfile(const QString& listKey, qintptr)
{
    const QStringList list = profiles(listKey);
    const QString chosen = (chooser() ? chooser()(list, suggestion_) : suggestion_).trimmed();
    if (chosen.isEmpty() || !folders::isSafeName(chosen))
        return {};
    const auto known = std::find_if(list.cbegin(), list.cend(), [&](const QString& name) {
        return name.compare(chosen, Qt::CaseInsensitive) == 0;
    });
    // A known name is returned in the list's spelling: choosing "studio" when "Studio" is listed
    // gives "Studio" and writes nothing.
    if (known != list.cend())
        return *known;
    // A new name gets its own subkey with a "Name" value, which makes it appear in the next
    // profiles() call.
    RegistryStore::instance().setValue(HKEY_LOCAL_MACHINE, listKey + QStringLiteral("\\") + chosen,
                                       QStringLiteral("Name"), chosen);
    return chosen;
}

} // namespace orvana
