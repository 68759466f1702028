/*
 * Provides one shared object, reached only through instance(), that forwards registry reads and
 * writes to RegistryStore by root, key path and value name, and reads INI files through the
 * per-call profile functions. It holds no state, so every call sees the store and the files as
 * they stand. Reads give the caller's default when a value or file is missing.
 */
#pragma once

#include "base/core/RegistryStore.h"

#include <QString>
#include <QStringList>

namespace orvana {

// Registry and INI reading and writing for the rest of the program.
class RegistryServices
{
public:
    static RegistryServices& instance();

    QString ReadRegistryString(RegistryRoot root, const QString& key, const QString& name,
                               const QString& defaultValue = {}) const;
    qint32 ReadRegistryLong(RegistryRoot root, const QString& key, const QString& name,
                            qint32 defaultValue = 0) const;
    // The trailing parameters of the two writers are accepted and ignored.
    bool WriteRegistryString(RegistryRoot root, const QString& key, const QString& name, const QString& text,
                             const QString& unused = {}) const;
    bool WriteRegistryLong(RegistryRoot root, const QString& key, const QString& name, qint32 value,
                           qint32 unused = 0) const;
    bool DeleteRegistryValue(RegistryRoot root, const QString& key, const QString& name) const;
    // A value stored as a single string comes back as a one-item list.
    QStringList ReadRegistryStringList(RegistryRoot root, const QString& key, const QString& name) const;
    bool WriteRegistryStringList(RegistryRoot root, const QString& key, const QString& name,
                                 const QStringList& list) const;

    QString ReadIniString(const QString& section, const QString& key, const QString& defaultValue,
                          const QString& file) const;
    // Every entry of the section ("key=value"); empty when the section is missing.
    QStringList ReadIniSection(const QString& section, const QString& file) const;

private:
    RegistryServices() = default;
};

} // namespace orvana
