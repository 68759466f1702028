/*
 * Keeps no state of its own: registry calls go to RegistryStore's single instance, and INI reads
 * go to the profile functions, which read the file afresh on each call. Reads fall back to the
 * caller's default when the store has no value, and convert between single strings and lists where
 * needed.
 */
#include "base/core/RegistryServices.h"

#include "base/core/IniFile.h"

namespace orvana {

RegistryServices& RegistryServices::instance()
{
    static RegistryServices services;
    return services;
}

QString RegistryServices::ReadRegistryString(RegistryRoot root, const QString& key, const QString& name,
                                             const QString& defaultValue) const
{
    // A missing value gives the default; a stored list comes back joined with LF, so {"a", "b"}
    // gives "a\nb".
    const auto v = RegistryStore::instance().value(root, key, name);
    if (!v)
        return defaultValue;
    if (v->typeId() == QMetaType::QStringList)
        return v->toStringList().join(QLatin1Char('\n'));
    return v->toString();
}

qint32 RegistryServices::ReadRegistryLong(RegistryRoot root, const QString& key, const QString& name,
                                          qint32 defaultValue) const
{
    const auto v = RegistryStore::instance().value(root, key, name);
    if (!v)
        return defaultValue;
    // The default is also used when the stored value does not convert to an integer; a value that
    // converts is read as 64-bit and then cast to qint32.
    bool ok = false;
    const qint64 n = v->toLongLong(&ok);
    return ok ? static_cast<qint32>(n) : defaultValue;
}

bool RegistryServices::WriteRegistryString(RegistryRoot root, const QString& key, const QString& name,
                                           const QString& text, const QString&) const
{
    // The last parameter is ignored.
    return RegistryStore::instance().setValue(root, key, name, text);
}

bool RegistryServices::WriteRegistryLong(RegistryRoot root, const QString& key, const QString& name,
                                         qint32 value, qint32) const
{
    // The last parameter is ignored; the value is stored as a 32-bit integer variant.
    return RegistryStore::instance().setValue(root, key, name, QVariant::fromValue(value));
}

bool RegistryServices::DeleteRegistryValue(RegistryRoot root, const QString& key, const QString& name) const
{
    return RegistryStore::instance().deleteValue(root, key, name);
}

QStringList RegistryServices::ReadRegistryStringList(RegistryRoot root, const QString& key,
                                                     const QString& name) const
{
    const auto v = RegistryStore::instance().value(root, key, name);
    if (!v)
        return {};
    if (v->typeId() == QMetaType::QStringList)
        return v->toStringList();
    // A single string becomes a one-item list; an empty string or a missing value gives an empty
    // list.
    const QString s = v->toString();
    return s.isEmpty() ? QStringList() : QStringList{s};
}

bool RegistryServices::WriteRegistryStringList(RegistryRoot root, const QString& key, const QString& name,
                                               const QStringList& list) const
{
    return RegistryStore::instance().setValue(root, key, name, list);
}

QString RegistryServices::ReadIniString(const QString& section, const QString& key,
                                        const QString& defaultValue, const QString& file) const
{
    // Reads the file anew on each call; a missing or unreadable file gives the default.
    return GetPrivateProfileString(section, key, defaultValue, file);
}

QStringList RegistryServices::ReadIniSection(const QString& section, const QString& file) const
{
    return GetPrivateProfileSection(section, file);
}

} // namespace orvana
