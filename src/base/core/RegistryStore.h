#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mutex>
#include <optional>

namespace orvana {

// The two predefined roots the programs use.
enum RegistryRoot { HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2 };

// The registry: one file per hive in the configuration folder. Key paths (separated by '\') and value
// names ignore letter case. Values are texts, 32-bit numbers or lists of texts. Every change is written
// at once, atomically (temporary file and rename), under a lock, so several processes can share a hive;
// a read sees what another process wrote since. The store may be used from several threads.
//
// A hive file that cannot be read (damaged by a hand edit, say) is never overwritten: it reads as empty,
// every write to it fails, and damage() tells why (also written once to standard error), until the
// file has been mended or removed.
class RegistryStore
{
public:
    static RegistryStore& instance();

    std::optional<QVariant> value(RegistryRoot root, const QString& key, const QString& name);
    bool setValue(RegistryRoot root, const QString& key, const QString& name, const QVariant& value);
    bool deleteValue(RegistryRoot root, const QString& key, const QString& name);
    // Removes the key with its values and all keys below it.
    bool deleteKey(RegistryRoot root, const QString& key);
    bool keyExists(RegistryRoot root, const QString& key);
    QStringList subKeys(RegistryRoot root, const QString& key);
    QStringList valueNames(RegistryRoot root, const QString& key);

    // The file that holds a hive.
    static QString hiveFile(RegistryRoot root);
    // Why the hive's file cannot be read and is left alone; empty when it is sound (or missing).
    QString damage(RegistryRoot root);

private:
    struct Value
    {
        QString name;
        QVariant data;
    };
    struct Key
    {
        QString name;
        QHash<QString, Value> values; // by lower-case name
    };
    struct Hive
    {
        QString file;
        QHash<QString, Key> keys; // by lower-case path
        qint64 stamp = -1;
        qint64 size = -1;
        quint64 inode = 0;
        QString damage;       // why the file cannot be read; empty when it is sound
        qint64 reported = -1; // stamp of the damaged file last reported
    };

    Hive& load(RegistryRoot root);
    bool save(Hive& hive);
    static QString normaliseKey(const QString& key);

    QHash<int, Hive> hives_;
    std::recursive_mutex mutex_; // hives_ is shared by the threads of the process
};

} // namespace orvana
