#pragma once

#include "base/core/RegistryStore.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

struct archive;

// The pieces a support package is made of: a ZIP archive written with libarchive, registry keys
// exported as text and INI files with their secrets emptied. Private to the generator's library.
namespace orvana::supportfile {

// True when a value's name says that it holds a secret: it holds "password", "passwd", "token",
// "secret" or "credential" (any letter case), or "key" as a word of its own or at its end.
bool namesSecret(const QString& name);

// The text with the user information (user name and password) of every address in it removed:
// "https://user:pw@host/x" becomes "https://host/x". `changed` tells whether anything was removed.
QString withoutAddressUserInfo(const QString& text, bool* changed = nullptr);

// The registry key with its values and every key below it, as text in the layout of a registry
// export ("[ROOT\key]" headers, "name"="value" lines). Values stored protected, values whose names
// say they hold a secret (namesSecret) and lists holding a protected item are left out, each named in a
// comment line; addresses in the values kept lose their user information.
// Lines end with `lineBreak`. At most `maxKeys` keys are written (deeper trees are cut with a note).
QString exportRegistryKey(RegistryRoot root, const QString& key, const QString& lineBreak,
                          int maxKeys = 10000);

// The INI text with the value of every key whose name says it holds a secret (namesSecret) and every
// value in the protected form emptied, and addresses in the other values without their user
// information; everything else is kept byte for byte. `changed` tells whether a value was changed.
QByteArray scrubIniText(const QByteArray& bytes, bool& changed);

// True for a file that never goes into a package: anything in the configuration folder (the registry
// hives with their protected values, the installation's key file).
bool isSecretFile(const QString& path);

// The name of a file's entry in the archive: "Files" followed by its absolute path.
QString fileEntryName(const QString& path);

// A ZIP archive being written to a file. Entries are deflated; their sizes go after their data, so
// that a file that grows while it is read is packed as far as it was read.
class ZipWriter
{
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool open(const QString& path);
    // One whole entry from memory.
    bool addData(const QString& name, const QByteArray& data);
    // One entry from a file, read in pieces; `progress` is called with the bytes written so far of this
    // file after every piece and returns False to stop (the entry and the archive are then unusable).
    // `stopped` tells whether progress stopped it.
    bool addFile(const QString& name, const QString& path, const std::function<bool(qint64)>& progress,
                 bool& stopped);
    bool close();
    // The reason of the last failure.
    QString error() const { return error_; }

private:
    bool header(const QString& name, qint64 size, qint64 modified);
    bool fail(const QString& what);

    archive* archive_ = nullptr;
    QString error_;
};

} // namespace orvana::supportfile
