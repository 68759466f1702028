/*
 * Keeps each registry root as a JSON file of keys and values, and caches its parsed contents in
 * hives_, one Hive per root. Every lookup and change takes the recursive mutex and goes through
 * load(), which rereads the file only when its modification time, size or inode differ from the
 * cached ones, so what another process wrote shows up on the next call. Writers take a lock file
 * beside the hive, load under it, change the cached maps and hand the whole hive to save(), which
 * writes it all back. Keys and value names are stored under lower-case, backslash-separated paths,
 * while their first spelling is kept for listings. A hive whose file cannot be parsed reads as
 * empty and refuses every write.
 */
#include "base/core/RegistryStore.h"

#include "base/core/AtomicFile.h"
#include "base/core/FileLock.h"
#include "base/core/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace orvana {
namespace {

// Tags each value with its kind. A string list becomes multi_sz, any of the three integer types
// becomes dword, and everything else is stored as its text form. Integers are narrowed to qint32
// first, so a dword holds a signed 32-bit number.
QJsonValue toJson(const QVariant& v)
{
    QJsonObject o;
    if (v.typeId() == QMetaType::QStringList) {
        o.insert(QStringLiteral("type"), QStringLiteral("multi_sz"));
        o.insert(QStringLiteral("data"), QJsonArray::fromStringList(v.toStringList()));
    } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
               v.typeId() == QMetaType::UInt) {
        o.insert(QStringLiteral("type"), QStringLiteral("dword"));
        o.insert(QStringLiteral("data"), static_cast<qint64>(static_cast<qint32>(v.toLongLong())));
    } else {
        o.insert(QStringLiteral("type"), QStringLiteral("sz"));
        o.insert(QStringLiteral("data"), v.toString());
    }
    return o;
}

// Reads back what toJson wrote. A missing or unknown type tag falls to the text case, and data of
// the wrong JSON kind converts to an empty or zero value instead of failing.
QVariant fromJson(const QJsonObject& o)
{
    const QString type = o.value(QStringLiteral("type")).toString();
    const QJsonValue data = o.value(QStringLiteral("data"));
    if (type == QLatin1String("dword"))
        return QVariant::fromValue(static_cast<qint32>(data.toInteger()));
    if (type == QLatin1String("multi_sz")) {
        QStringList list;
        for (const QJsonValue& item : data.toArray())
            list.append(item.toString());
        return list;
    }
    return data.toString();
}

} // namespace

RegistryStore& RegistryStore::instance()
{
    static RegistryStore store;
    return store;
}

QString RegistryStore::hiveFile(RegistryRoot root)
{
    // The path is worked out on each call, not kept. Any root other than HKEY_LOCAL_MACHINE uses
    // HKCU.reg.
    return folders::configFolder() +
           (root == HKEY_LOCAL_MACHINE ? QStringLiteral("/HKLM.reg") : QStringLiteral("/HKCU.reg"));
}

QString RegistryStore::normaliseKey(const QString& key)
{
    // For example, "/Software//Acme/" becomes "Software\Acme": slashes turn into backslashes,
    // outer separators go and doubled ones collapse. Letter case is kept, and callers lower-case
    // the result for lookups.
    QString k = key;
    k.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (k.startsWith(QLatin1Char('\\')))
        k.remove(0, 1);
    while (k.endsWith(QLatin1Char('\\')))
        k.chop(1);
    // Repeated because one pass only halves a run: three backslashes become two, then one.
    while (k.contains(QStringLiteral("\\\\")))
        k.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return k;
}

RegistryStore::Hive& RegistryStore::load(RegistryRoot root)
{
    Hive& hive = hives_[root];
    const QString file = hiveFile(root);
    // The cached hive is dropped when the folder now yields another path, so the data of one file
    // never stands in for another.
    if (hive.file != file) {
        hive = Hive{};
        hive.file = file;
    }
    struct stat st
    {
    };
    const QByteArray p = QFile::encodeName(file);
    // A missing file is an empty, undamaged hive. Stamp -1 makes the next call that finds the file
    // read it.
    if (::stat(p.constData(), &st) != 0) {
        hive.keys.clear();
        hive.damage.clear();
        hive.stamp = hive.size = -1;
        return hive;
    }
    // Nanoseconds as one number: 12 s and 5 ns give 12000000005.
    const qint64 stamp = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Unchanged time, size and inode mean the cache still matches the file. A file swapped in by
    // rename has another inode even when its time and size agree.
    if (stamp == hive.stamp && st.st_size == hive.size && st.st_ino == hive.inode)
        return hive;
    hive.keys.clear();
    hive.damage.clear();
    QFile f(file);
    QJsonObject doc;
    if (!f.open(QIODevice::ReadOnly)) {
        hive.damage = f.errorString();
    } else {
        const QByteArray bytes = f.readAll();
        QJsonParseError error{};
        // Three faults count as damage: a read error, non-blank text that does not parse, or a
        // document that is not an object or whose "keys" member is not an object. A file with no
        // "keys" member at all is a sound, empty hive.
        const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &error);
        // An empty file is an empty hive.
        if (f.error() != QFileDevice::NoError)
            hive.damage = f.errorString();
        else if (parsed.isNull() && !bytes.trimmed().isEmpty())
            hive.damage = error.errorString() + QStringLiteral(" at byte ") + QString::number(error.offset);
        else if (!parsed.isNull() &&
                 (!parsed.isObject() || (parsed.object().contains(QStringLiteral("keys")) &&
                                         !parsed.object().value(QStringLiteral("keys")).isObject())))
            hive.damage = QStringLiteral("not a registry file");
        else
            doc = parsed.object();
    }
    if (!hive.damage.isEmpty()) {
        // Every value of the hive would be lost by the next write: the file stays as it is, and no write
        // touches it until it has been mended (or removed).
        hive.damage =
            QStringLiteral("The registry file '") + file + QStringLiteral("' cannot be read (") +
            hive.damage +
            QStringLiteral("); it is kept as it is and nothing is written to it until it is mended");
        // Logged once per version of the damaged file, so a later reload of the same version stays
        // quiet.
        if (hive.reported != stamp)
            qCritical("%s", qUtf8Printable(hive.damage));
        hive.reported = stamp;
    }
    {
        // With damage, doc is empty and the hive gets no keys. The map keys are taken as stored,
        // which save writes as lower-case paths.
        const QJsonObject keys = doc.value(QStringLiteral("keys")).toObject();
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            const QJsonObject ko = it.value().toObject();
            Key k;
            k.name = ko.value(QStringLiteral("name")).toString();
            const QJsonObject values = ko.value(QStringLiteral("values")).toObject();
            for (auto vt = values.begin(); vt != values.end(); ++vt) {
                const QJsonObject vo = vt.value().toObject();
                k.values.insert(vt.key(), Value{vo.value(QStringLiteral("name")).toString(), fromJson(vo)});
            }
            hive.keys.insert(it.key(), k);
        }
    }
    // Recorded also for a damaged file, so it is not parsed again until it changes.
    hive.stamp = stamp;
    hive.size = st.st_size;
    hive.inode = st.st_ino;
    return hive;
}

bool RegistryStore::save(Hive& hive)
{
    // The whole hive is written each time, with the same lower-case map keys and kept spellings
    // that load reads.
    QJsonObject keys;
    for (auto it = hive.keys.cbegin(); it != hive.keys.cend(); ++it) {
        QJsonObject values;
        for (auto vt = it->values.cbegin(); vt != it->values.cend(); ++vt) {
            QJsonObject vo = toJson(vt->data).toObject();
            vo.insert(QStringLiteral("name"), vt->name);
            values.insert(vt.key(), vo);
        }
        QJsonObject ko;
        ko.insert(QStringLiteral("name"), it->name);
        ko.insert(QStringLiteral("values"), values);
        keys.insert(it.key(), ko);
    }
    QJsonObject doc;
    doc.insert(QStringLiteral("keys"), keys);
    hive.stamp = -1; // read back on next access, also when the write failed
    QString reason;
    if (!writeFileAtomically(hive.file, QJsonDocument(doc).toJson(QJsonDocument::Indented), &reason)) {
        qWarning("%s", qUtf8Printable(reason));
        return false;
    }
    return true;
}

std::optional<QVariant> RegistryStore::value(RegistryRoot root, const QString& key, const QString& name)
{
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    Hive& hive = load(root);
    // Both the key path and the value name are lower-cased, the way setValue stores them. A
    // damaged hive has no keys, so a read from it gives nullopt.
    const auto k = hive.keys.constFind(normaliseKey(key).toLower());
    if (k == hive.keys.cend())
        return std::nullopt;
    const auto v = k->values.constFind(name.toLower());
    if (v == k->values.cend())
        return std::nullopt;
    return v->data;
}

bool RegistryStore::setValue(RegistryRoot root, const QString& key, const QString& name,
                             const QVariant& value)
{
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    const QString file = hiveFile(root);
    // The folder is made first because the lock file sits beside the hive. If the folder cannot be
    // made, the write fails.
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    // The hive is loaded only after the lock is held. The change is thus applied to the file's
    // current contents, not to an older cache.
    const FileLock lock(file + QStringLiteral(".lock"));
    Hive& hive = load(root);
    if (!hive.damage.isEmpty())
        return false;
    const QString norm = normaliseKey(key);
    // Create the key and every missing parent, as the registry does.
    const QStringList parts = norm.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path = path.isEmpty() ? part : path + QLatin1Char('\\') + part;
        auto& k = hive.keys[path.toLower()];
        if (k.name.isEmpty())
            k.name = path;
    }
    // Done again for the full path, so an empty key, which has no parts, still gets an entry under
    // the empty path.
    Key& k = hive.keys[norm.toLower()];
    if (k.name.isEmpty())
        k.name = norm;
    // The value keeps the spelling it was first written with. A later write in another case
    // replaces only its data.
    Value& v = k.values[name.toLower()];
    if (v.name.isEmpty())
        v.name = name;
    v.data = value;
    return save(hive);
}

bool RegistryStore::deleteValue(RegistryRoot root, const QString& key, const QString& name)
{
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    const QString file = hiveFile(root);
    // Without a file there is nothing to remove, and no file is created just to hold an empty
    // hive.
    if (!QFileInfo::exists(file))
        return true;
    const FileLock lock(file + QStringLiteral(".lock"));
    Hive& hive = load(root);
    if (!hive.damage.isEmpty())
        return false;
    auto k = hive.keys.find(normaliseKey(key).toLower());
    // Removing something absent succeeds without writing.
    if (k == hive.keys.end() || !k->values.contains(name.toLower()))
        return true;
    k->values.remove(name.toLower());
    return save(hive);
}

bool RegistryStore::deleteKey(RegistryRoot root, const QString& key)
{
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    const QString file = hiveFile(root);
    if (!QFileInfo::exists(file))
        return true;
    const FileLock lock(file + QStringLiteral(".lock"));
    Hive& hive = load(root);
    if (!hive.damage.isEmpty())
        return false;
    const QString norm = normaliseKey(key).toLower();
    bool changed = false;
    for (auto it = hive.keys.begin(); it != hive.keys.end();) {
        // Matching on the path plus a backslash takes descendants only: deleting "a\b" removes
        // "a\b\c" but leaves "a\bc".
        if (it.key() == norm || it.key().startsWith(norm + QLatin1Char('\\'))) {
            it = hive.keys.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    // The file is rewritten only when something was removed.
    return changed ? save(hive) : true;
}

QString RegistryStore::damage(RegistryRoot root)
{
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Reloads first, so a file mended since the last call reports empty.
    return load(root).damage;
}

bool RegistryStore::keyExists(RegistryRoot root, const QString& key)
{
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    return load(root).keys.contains(normaliseKey(key).toLower());
}

QStringList RegistryStore::subKeys(RegistryRoot root, const QString& key)
{
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    Hive& hive = load(root);
    const QString norm = normaliseKey(key).toLower();
    // With an empty key, every path is a candidate and the top-level keys come out.
    const QString prefix = norm.isEmpty() ? QString() : norm + QLatin1Char('\\');
    QStringList out;
    for (auto it = hive.keys.cbegin(); it != hive.keys.cend(); ++it) {
        if (!it.key().startsWith(prefix) || it.key() == norm)
            continue;
        // The name is cut from the stored spelling, not from the lower-case map key. Under
        // "software", "Software\Acme" gives "Acme", while "Software\Acme\Tool" still has a
        // backslash left and is skipped.
        const QString rest = it->name.mid(prefix.size());
        if (!rest.contains(QLatin1Char('\\')))
            out.append(rest);
    }
    out.sort(Qt::CaseInsensitive);
    return out;
}

QStringList RegistryStore::valueNames(RegistryRoot root, const QString& key)
{
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    Hive& hive = load(root);
    QStringList out;
    const auto k = hive.keys.constFind(normaliseKey(key).toLower());
    if (k != hive.keys.cend()) {
        // Sorted without regard to case, since hash order is arbitrary.
        for (const Value& v : k->values)
            out.append(v.name);
    }
    out.sort(Qt::CaseInsensitive);
    return out;
}

} // namespace orvana
