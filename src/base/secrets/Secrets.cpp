/*
 * Protects passwords with libsodium secretbox under a key that belongs to the installation, kept
 * in a file in the configuration folder. installationKey caches that key in process-wide state
 * under a mutex, together with the folder it came from. It reads the key file, or makes one under
 * a file lock when none exists. protect seals the UTF-8 text with a fresh random nonce and stores
 * the nonce and the box in Base64 after the "enc1:" prefix. reveal reverses this and passes any
 * value without the prefix through as clear text.
 */
#include "base/secrets/Secrets.h"

#include "base/core/AtomicFile.h"
#include "base/core/FileLock.h"
#include "base/core/Folders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <mutex>

#include <sodium.h>

namespace orvana::secrets {
namespace {

// Values without this prefix are treated as passwords written in clear.
const QString kPrefix = QStringLiteral("enc1:");

std::mutex g_keyMutex;
// Stays empty until a key has been read or made for g_keyFolder.
QByteArray g_key;    // the installation's key once read or made
QString g_keyFolder; // the configuration folder it belongs to

enum class KeyRead { Missing, Read, Unusable };

KeyRead readKey(const QString& path, QByteArray& key, QString& reason)
{
    QFile f(path);
    if (!f.exists())
        return KeyRead::Missing;
    if (!f.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("The password key file '") + path + QStringLiteral("' cannot be read: ") +
                 f.errorString();
        return KeyRead::Unusable;
    }
    // One byte more than a key is read, so a file that is too long shows up as the wrong size and
    // is not silently cut.
    const QByteArray bytes = f.read(crypto_secretbox_KEYBYTES + 1);
    if (bytes.size() != crypto_secretbox_KEYBYTES) {
        reason = QStringLiteral("The password key file '") + path +
                 QStringLiteral("' is damaged (it does not hold a key of %1 bytes); it is kept as it is, and "
                                "passwords protected with it cannot be read until it is mended")
                     .arg(crypto_secretbox_KEYBYTES);
        return KeyRead::Unusable;
    }
    key = bytes;
    return KeyRead::Read;
}

// The installation's key: read, or made once when there is none. Empty, with the reason, when it cannot
// be had; an existing key file is never replaced.
QByteArray installationKey(QString& reason)
{
    // The lock covers the whole lookup, so threads of one process never make two keys.
    const std::lock_guard<std::mutex> guard(g_keyMutex);
    const QString folder = folders::configFolder();
    // The cache counts only for the same configuration folder. A changed folder forces a fresh
    // read.
    if (!g_key.isEmpty() && g_keyFolder == folder)
        return g_key;
    // The cache is emptied before any attempt, so a failure below leaves no stale key behind.
    g_key.clear();
    g_keyFolder = folder;
    // sodium_init returns a negative value only on failure; it returns 1 when the library is
    // already initialised.
    if (sodium_init() < 0) {
        reason = QStringLiteral("The encryption library cannot be started");
        return {};
    }
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/secret.key");
    QByteArray key;
    // True when the key file settles it: the key read (and kept), or a file that cannot serve (g_key stays
    // empty).
    const auto existingKeyFile = [&] {
        const KeyRead read = readKey(path, key, reason);
        if (read == KeyRead::Read)
            g_key = key;
        return read != KeyRead::Missing;
    };
    // This first check runs without the file lock, because reading an existing key needs none.
    if (existingKeyFile())
        return g_key;

    // The lock file sits beside the key file, so every process using this folder takes the same
    // lock before making a key.
    const FileLock lock(path + QStringLiteral(".lock"));
    if (!lock.locked()) {
        reason =
            QStringLiteral("The password key file '") + path + QStringLiteral("' cannot be made: no lock");
        return {};
    }
    // Another process may have made it while this one waited for the lock.
    if (existingKeyFile())
        return g_key;
    // The new key comes from libsodium's random source.
    key = QByteArray(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    AtomicWriteOptions options;
    options.replace = false; // a key that appeared after all is kept
    options.newFileMode = 0600;
    QString error;
    if (!writeFileAtomically(path, key, &error, options)) {
        // A failed write may mean another writer's key is already in place. If that key can be
        // read, it is used.
        if (readKey(path, key, reason) == KeyRead::Read) {
            g_key = key;
            return g_key;
        }
        reason = QStringLiteral("The password key file cannot be made: ") + error;
        return {};
    }
    g_key = key;
    return g_key;
}

} // namespace

bool isProtected(const QString& stored)
{
    return stored.startsWith(kPrefix);
}

QString protect(const QString& clear)
{
    // An empty password stays empty and needs no key.
    if (clear.isEmpty())
        return {};
    QString reason;
    const QByteArray key = installationKey(reason);
    if (key.isEmpty())
        return {};
    const QByteArray message = clear.toUtf8();
    // The buffer is laid out as nonce, then MAC, then ciphertext. For a 5-byte password that is 24
    // + 16 + 5 = 45 bytes, which becomes 60 Base64 characters.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // The MAC and the ciphertext are written right after the nonce, into the same buffer.
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    return kPrefix + QString::fromLatin1(box.toBase64());
}

bool reveal(const QString& stored, QString& clear, QString& reason)
{
    // Both outputs are cleared first, so every return leaves them in a known state.
    clear.clear();
    reason.clear();
    if (!isProtected(stored)) {
        clear = stored;
        return true;
    }
    const QByteArray key = installationKey(reason);
    if (key.isEmpty())
        return false;
    const QByteArray box = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // The size is floored at zero so that a box too short for its overhead does not give a
    // negative size before the size test below rejects it.
    QByteArray message(std::max<qsizetype>(box.size() - overhead, 0), '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    // The opening step checks the MAC and returns non-zero on a mismatch, so a wrong key and
    // damaged text are caught by the same test.
    if (box.size() < overhead ||
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES),
                                   nonce, reinterpret_cast<const unsigned char*>(key.constData())) != 0) {
        reason = QStringLiteral("A stored password cannot be read with this installation's key (it was "
                                "protected with another key, or it is damaged)");
        return false;
    }
    clear = QString::fromUtf8(message);
    return true;
}

QString reveal(const QString& stored)
{
    QString clear;
    QString reason;
    // The result of the full reveal is dropped; `clear` is left empty whenever it fails.
    reveal(stored, clear, reason);
    return clear;
}

bool isUnrevealable(const QString& stored)
{
    QString clear;
    QString reason;
    // A value without the prefix is never unrevealable, because reveal passes it through.
    return isProtected(stored) && !reveal(stored, clear, reason);
}

} // namespace orvana::secrets
