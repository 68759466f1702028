/*
 * Builds the parts of a support package and writes them into a ZIP archive. Registry keys become
 * export-style text by walking the key tree from RegistryStore. Each value passes through
 * valueLine, which drops it when its name says it is a secret (namesSecret) or when it is in the
 * protected form, and strips address logins from the values it keeps. scrubIniText applies the
 * same rules to INI files line by line, while isSecretFile and fileEntryName decide whether and
 * under what name a file is packed. ZipWriter wraps one libarchive write handle: open first, then
 * any number of addData or addFile calls, then close, with the last failure's reason in error().
 */
#include "services/supportfile/SupportPackageWriter.h"

#include "base/common/AddressLogin.h"
#include "base/core/Folders.h"
#include "base/secrets/Secrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <utility>

namespace orvana::supportfile {

namespace {

// Any root other than HKEY_CURRENT_USER is named HKEY_LOCAL_MACHINE.
QString rootName(RegistryRoot root)
{
    return root == HKEY_CURRENT_USER ? QStringLiteral("HKEY_CURRENT_USER")
                                     : QStringLiteral("HKEY_LOCAL_MACHINE");
}

// The words of a value name: runs of letters split where the letter case turns upwards
// ("BearerToken" gives "Bearer" and "Token", "APIKey" gives "API" and "Key") and at anything that is no
// letter.
QStringList nameWords(const QString& name)
{
    // The first alternative takes an upper-case run followed by a capitalised word, so "APIKey"
    // splits into "API" and "Key". Digits and underscores match nothing and so split words:
    // "api_key2" gives "api" and "key".
    static const QRegularExpression word(QStringLiteral("[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+|[A-Z]+"));
    QStringList words;
    for (auto it = word.globalMatch(name); it.hasNext();)
        words << it.next().captured().toLower();
    return words;
}

} // namespace

bool namesSecret(const QString& name)
{
    // The substring test runs on the lower-cased name, so "UserPassword", "db_passwd" and
    // "AUTHTOKEN" all count, even where the word sits inside a longer one.
    const QString lower = name.toLower();
    for (const char* part : {"password", "passwd", "token", "secret", "credential"}) {
        if (lower.contains(QLatin1String(part)))
            return true;
    }
    // "Key" as a word of its own or at the end of the name (ApiKey, api_key, privatekey, KeyFile), not
    // inside another word (Keyboard, Monkey is a word of its own).
    if (lower.endsWith(QLatin1String("key")) || lower.endsWith(QLatin1String("keys")))
        return true;
    // Reached only when "key" is not at the end: "KeyFile" gives the words "key" and "file" and
    // counts, while "Keyboard" gives the single word "keyboard" and does not.
    const QStringList words = nameWords(name);
    return words.contains(QLatin1String("key")) || words.contains(QLatin1String("keys"));
}

QString withoutAddressUserInfo(const QString& text, bool* changed)
{
    // Whether anything was removed is judged by length alone: the result counts as changed only
    // when its size differs from the input's.
    QString out = cvGeneral::WithoutAddressLogins(text);
    if (changed != nullptr)
        *changed = out.size() != text.size();
    return out;
}

namespace {

QString quoted(QString text)
{
    // Backslashes are doubled first, because escaping them after the quotes would double the
    // backslashes just added. Example: a"b\c becomes "a\"b\\c".
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// One value line; empty (with `why`) when the value is a secret.
QString valueLine(const QString& name, const QVariant& data, QString& why)
{
    // An empty name stands for the key's default value and is written as @, as in registry
    // exports.
    const QString left = name.isEmpty() ? QStringLiteral("@") : quoted(name);
    // The name is checked before the data, so a secret-named value is left out whatever its type,
    // numbers included.
    if (namesSecret(name)) {
        why = QStringLiteral("its name says it holds a secret");
        return {};
    }
    if (data.typeId() == QMetaType::QStringList) {
        const QStringList items = data.toStringList();
        QStringList parts;
        for (const QString& item : items) {
            // A single protected item drops the whole list, not only that item.
            if (secrets::isProtected(item)) {
                why = QStringLiteral("it is stored protected");
                return {};
            }
            parts << quoted(withoutAddressUserInfo(item));
        }
        return left + QStringLiteral("=multi:") + parts.join(QLatin1Char(','));
    }
    // Integers are cut to 32 bits and written as eight hex digits: 255 gives dword:000000ff, -1
    // gives dword:ffffffff.
    if (data.typeId() == QMetaType::Int || data.typeId() == QMetaType::UInt ||
        data.typeId() == QMetaType::LongLong) {
        return left + QStringLiteral("=dword:") +
               QStringLiteral("%1").arg(quint32(data.toLongLong()), 8, 16, QLatin1Char('0'));
    }
    // Every other type goes through its string form, which is checked for the protected form
    // before it is quoted.
    const QString text = data.toString();
    if (secrets::isProtected(text)) {
        why = QStringLiteral("it is stored protected");
        return {};
    }
    return left + QLatin1Char('=') + quoted(withoutAddressUserInfo(text));
}

} // namespace

QString exportRegistryKey(RegistryRoot root, const QString& key, const QString& lineBreak, int maxKeys)
{
    RegistryStore& store = RegistryStore::instance();
    QStringList lines;
    lines << QStringLiteral("; Registry key ") + rootName(root) + QLatin1Char('\\') + key;
    // A missing key still yields its header and a note, so the export always has text to pack.
    if (!store.keyExists(root, key)) {
        lines << QStringLiteral("; the key does not exist");
        return lines.join(lineBreak) + lineBreak;
    }
    // Depth first, each key before the keys below it, in name order.
    QStringList pending{key};
    // Counts the keys written. The limit is checked before each key, so at most maxKeys headers
    // appear, a maxKeys of 0 writes only the note, and a negative value never matches and sets no
    // limit. With maxKeys 2 and a key with two childless children, the key and its first child are
    // written, then the note.
    int written = 0;
    while (!pending.isEmpty()) {
        const QString current = pending.takeFirst();
        if (written == maxKeys) {
            lines << QString() << QStringLiteral("; further keys left out");
            break;
        }
        ++written;
        lines << QString()
              << QLatin1Char('[') + rootName(root) + QLatin1Char('\\') + current + QLatin1Char(']');
        QStringList names = store.valueNames(root, current);
        names.sort(Qt::CaseInsensitive);
        for (const QString& name : std::as_const(names)) {
            const std::optional<QVariant> data = store.value(root, current, name);
            // A value that is listed but cannot be read is skipped without a note.
            if (!data)
                continue;
            QString why;
            const QString line = valueLine(name, *data, why);
            if (line.isEmpty())
                lines << QStringLiteral("; ") + quoted(name) + QStringLiteral(" left out: ") + why;
            else
                lines << line;
        }
        QStringList children;
        for (const QString& child : store.subKeys(root, current))
            children << current + QLatin1Char('\\') + child;
        // Putting the children in front of the keys still pending makes the walk depth first: a
        // child's whole subtree is written before its next sibling.
        pending = children + pending;
    }
    return lines.join(lineBreak) + lineBreak;
}

QByteArray scrubIniText(const QByteArray& bytes, bool& changed)
{
    changed = false;
    // Splitting on LF alone leaves the CR at the end of each CRLF line. The CR is carried along,
    // so line endings, including a final newline, come back unchanged when the lines are joined.
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        // A line with no '=' (index -1) or with '=' in the first column has no key to judge and is
        // kept.
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        // Comment lines and section headers are kept, even when they hold '='.
        if (key.startsWith(';') || key.startsWith('#') || key.startsWith('['))
            continue;
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (value.isEmpty())
            continue;
        // One leading quote is ignored, so a quoted value in the protected form is caught too.
        const QByteArray bare = value.startsWith('"') ? value.mid(1) : value;
        const bool cr = line.endsWith('\r');
        if (!namesSecret(QString::fromUtf8(key)) && !bare.startsWith("enc1:")) {
            // Kept, but an address in it loses its user name and password.
            bool stripped = false;
            // The address scrub runs on the raw text after '=', leading spaces and trailing CR
            // included, so only the user information changes.
            const QString text = withoutAddressUserInfo(QString::fromUtf8(line.mid(eq + 1)), &stripped);
            if (stripped) {
                line = line.left(eq + 1) + text.toUtf8();
                // Puts the CR back in case the scrub dropped it, so CRLF lines stay CRLF.
                if (cr && !line.endsWith('\r'))
                    line += '\r';
                changed = true;
            }
            continue;
        }
        // A secret keeps its key and '=' but loses everything after them: "Password = abc\r"
        // becomes "Password =\r".
        line = line.left(eq + 1) + (cr ? QByteArray("\r") : QByteArray());
        changed = true;
    }
    return lines.join('\n');
}

bool isSecretFile(const QString& path)
{
    const QFileInfo file(path);
    // This is the canonical path of the configuration folder. It is empty when the folder does not
    // exist, which turns the first test off.
    const QString config = QFileInfo(folders::configFolder()).canonicalFilePath();
    // An existing file is compared with its links resolved, so a link outside the folder that
    // points into it is caught. A missing file falls back to its cleaned absolute path.
    const QString resolved =
        file.exists() ? file.canonicalFilePath() : QDir::cleanPath(file.absoluteFilePath());
    if (!config.isEmpty() && (resolved == config || resolved.startsWith(config + QLatin1Char('/'))))
        return true;
    // The second test compares unresolved paths, so a path written inside the folder counts even
    // when it leads elsewhere. The appended '/' keeps a sibling such as config2 from matching
    // config.
    const QString plainConfig = QDir::cleanPath(folders::configFolder());
    const QString plain = QDir::cleanPath(file.absoluteFilePath());
    return plain == plainConfig || plain.startsWith(plainConfig + QLatin1Char('/'));
}

QString fileEntryName(const QString& path)
{
    // Leading slashes are dropped so the entry name is relative: /var/log/app.log becomes
    // Files/var/log/app.log.
    QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (clean.startsWith(QLatin1Char('/')))
        clean.remove(0, 1);
    return QStringLiteral("Files/") + clean;
}

ZipWriter::~ZipWriter()
{
    // Frees a handle that close never reached.
    if (archive_)
        archive_write_free(archive_);
}

bool ZipWriter::fail(const QString& what)
{
    // The reason replaces any earlier one and gets libarchive's own message appended when there is
    // one. Returning false lets callers write return fail(...).
    error_ = what;
    if (archive_) {
        const char* text = archive_error_string(archive_);
        if (text)
            error_ += QStringLiteral(": ") + QString::fromUtf8(text);
    }
    return false;
}

bool ZipWriter::open(const QString& path)
{
    archive_ = archive_write_new();
    if (!archive_)
        return fail(QStringLiteral("the archive could not be prepared"));
    // Sets deflate compression and UTF-8 entry names; any option that is refused fails the open.
    if (archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
        archive_write_set_format_option(archive_, "zip", "compression", "deflate") != ARCHIVE_OK ||
        archive_write_set_format_option(archive_, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK)
        return fail(QStringLiteral("the archive format could not be set"));
    if (archive_write_open_filename(archive_, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return fail(QStringLiteral("the package could not be created"));
    return true;
}

bool ZipWriter::header(const QString& name, qint64 size, qint64 modified)
{
    // The entry object is needed only until its header is written and is freed on every path.
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    if (!entry)
        return fail(QStringLiteral("out of memory"));
    archive_entry_set_pathname_utf8(entry.get(), name.toUtf8().constData());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // addFile passes -1 to leave the size unset; addData passes the exact length.
    if (size >= 0)
        archive_entry_set_size(entry.get(), size);
    else
        archive_entry_unset_size(entry.get());
    archive_entry_set_mtime(entry.get(), modified, 0);
    if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK)
        return fail(QStringLiteral("the entry ") + name + QStringLiteral(" could not be written"));
    return true;
}

bool ZipWriter::addData(const QString& name, const QByteArray& data)
{
    if (!archive_)
        return fail(QStringLiteral("the package is not open"));
    // Entries from memory are stamped with the current time.
    if (!header(name, data.size(), time(nullptr)))
        return false;
    // Nothing is written for empty data, but the entry is still finished, which gives an empty
    // file in the archive.
    if (!data.isEmpty() && archive_write_data(archive_, data.constData(), size_t(data.size())) != data.size())
        return fail(QStringLiteral("the entry ") + name + QStringLiteral(" could not be written"));
    return archive_write_finish_entry(archive_) == ARCHIVE_OK ||
           fail(QStringLiteral("the entry ") + name + QStringLiteral(" could not be written"));
}

bool ZipWriter::addFile(const QString& name, const QString& path, const std::function<bool(qint64)>& progress,
                        bool& stopped)
{
    stopped = false;
    if (!archive_)
        return fail(QStringLiteral("the package is not open"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Set without fail, so no libarchive message is appended; no header has been written yet.
        error_ = QStringLiteral("the file could not be read");
        return false;
    }
    const qint64 modified = QFileInfo(file).lastModified().toSecsSinceEpoch();
    if (!header(name, -1, modified))
        return false;
    // Reads in 64 KiB pieces: a 150 KiB file reports 65536, then 131072, then 153600 bytes.
    constexpr qint64 kPiece = 64 * 1024;
    QByteArray piece(kPiece, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 n = file.read(piece.data(), kPiece);
        if (n < 0)
            return fail(QStringLiteral("the file ") + path + QStringLiteral(" could not be read"));
        // End of file: a file that grew is packed as far as this read reached.
        if (n == 0)
            break;
        if (archive_write_data(archive_, piece.constData(), size_t(n)) != n)
            return fail(QStringLiteral("the entry ") + name + QStringLiteral(" could not be written"));
        done += n;
        if (progress && !progress(done)) {
            // Reported through stopped so callers can tell a Stop from a failure, since both
            // return false.
            stopped = true;
            error_ = QStringLiteral("stopped");
            return false;
        }
    }
    return archive_write_finish_entry(archive_) == ARCHIVE_OK ||
           fail(QStringLiteral("the entry ") + name + QStringLiteral(" could not be written"));
}

bool ZipWriter::close()
{
    if (!archive_)
        return fail(QStringLiteral("the package is not open"));
    // The handle is freed whether or not closing succeeded, so every later call fails with "not
    // open".
    const bool ok = archive_write_close(archive_) == ARCHIVE_OK;
    if (!ok)
        fail(QStringLiteral("the package could not be completed"));
    archive_write_free(archive_);
    archive_ = nullptr;
    return ok;
}

} // namespace orvana::supportfile
