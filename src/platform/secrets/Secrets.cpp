/*
 * Protects passwords with libsodium's secretbox under one key per installation. installationKey
 * reads or creates the key once and caches it. protect seals the UTF-8 password under a fresh
 * random nonce and stores nonce plus sealed bytes as base64 behind the "enc1:" prefix. reveal
 * reverses this and passes text without the prefix through unchanged.
 */
#include "platform/secrets/Secrets.h"

#include "platform/core/Folders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sodium.h>

namespace orvana::secrets {
namespace {

const QString kPrefix = QStringLiteral("enc1:");

// The installation's key; created with mode 0600 when missing. Empty when it cannot be had.
QByteArray installationKey()
{
    // Filled only after a successful read or creation, so a call that could not get a key leaves
    // the next call to try again.
    static QByteArray cached;
    if (!cached.isEmpty())
        return cached;
    // sodium_init must succeed before randombytes_buf can be used.
    if (sodium_init() < 0)
        return {};
    const QString folder = folders::configFolder();
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/secret.key");
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray key = f.readAll();
        // A key file of any other length is not used; a newly made key replaces it.
        if (key.size() == crypto_secretbox_KEYBYTES) {
            cached = key;
            return cached;
        }
        f.close();
    }
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    // QSaveFile writes to a temporary file and renames it only on commit, so a partly written key
    // never takes the place of the file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(key);
    if (!out.commit())
        return {};
    cached = key;
    return cached;
}

} // namespace

bool isProtected(const QString& stored)
{
    return stored.startsWith(kPrefix);
}

QString protect(const QString& clear)
{
    if (clear.isEmpty())
        return {};
    const QByteArray key = installationKey();
    if (key.isEmpty())
        return {};
    const QByteArray message = clear.toUtf8();
    // Layout: nonce, then MAC, then ciphertext; a 5-byte password gives 24 + 16 + 5 = 45 bytes
    // before base64.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    return kPrefix + QString::fromLatin1(box.toBase64());
}

QString reveal(const QString& stored)
{
    if (!isProtected(stored))
        return stored;
    const QByteArray key = installationKey();
    const QByteArray box = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Anything shorter than a nonce plus a MAC cannot be a sealed value.
    if (key.isEmpty() || box.size() < overhead)
        return {};
    QByteArray message(box.size() - overhead, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    // The length passed covers MAC and ciphertext; a failed MAC check (wrong key, altered text)
    // gives an empty result.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   reinterpret_cast<const unsigned char*>(key.constData())) != 0)
        return {};
    return QString::fromUtf8(message);
}

} // namespace orvana::secrets
