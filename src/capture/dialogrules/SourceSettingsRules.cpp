/*
 * Converts the per-source settings file's port and cart values to what the settings dialog shows
 * and back, and decides which cart entries are refused or only warned about. Port values go one
 * way through portListPosition (stored value to list position) and back through portToStore (box
 * text to stored value); both rely on the list that portListEntries builds. The cart checks come
 * in two steps. cartRangeRefusal judges the typed texts alone. otherSourcesCarts then reads the
 * other sources' settings and configuration files, and nextFreeCarts and cartRangeOverlapWarning
 * compare against them through the shared meets test.
 */
#include "capture/dialogrules/SourceSettingsRules.h"

#include <algorithm>

#include "capture/dialogrules/TypedNumbers.h"

#include "base/core/IniFile.h"
#include "capture/comm/uComm3.h"
#include "model/cSettings.h"

#include <QDir>
#include <QFileInfo>

namespace orvana::dialogs {

namespace {
// Both the list entries and portToStore's recognition of them use this prefix, so changing its
// text changes both together.
const QString kSerialPortEntry = QStringLiteral("<Serial port ");
} // namespace

QStringList portListEntries()
{
    QStringList entries{QStringLiteral("<Not Used>")};
    // Because "<Not Used>" holds position 0, positions 1 to 4 line up with the port numbers.
    for (int n = 1; n <= 4; ++n)
        entries << kSerialPortEntry + QString::number(n) + QStringLiteral(": ") +
                       uComm3::serialDevicePath(QString::number(n)) + QLatin1Char('>');
    return entries;
}

std::optional<int> portListPosition(const QString& stored)
{
    const QString value = stored.trimmed();
    // Three characters or more are shown as typed, so a network address or device name never
    // becomes a list position, while "12" still reaches the number test.
    if (value.size() > 2)
        return std::nullopt;
    const std::optional<qint32> number = typedNumber(value);
    // Text without a leading number reads as 0 here, so "", "x" and "0" all select "<Not Used>".
    if (!number || *number == 0)
        return 0;
    // The list holds 5 entries, so "4" selects position 4, while "9" or "12" fall through and are
    // shown as they stand.
    if (*number >= 1 && *number < portListEntries().size())
        return *number;
    return std::nullopt;
}

std::optional<QString> portToStore(const QString& boxText)
{
    const QString text = boxText.trimmed();
    // Short text whose leading number is 0, such as "0" or "ab", removes the key; longer text is
    // kept even without a number.
    if (text.isEmpty() || (text.size() <= 2 && typedValue(text) == 0))
        return std::nullopt;
    if (text.startsWith(QLatin1Char('<'))) {
        // A list entry: "<Serial port n: device>" writes n; any other ("<Not Used>") nothing.
        if (!text.startsWith(kSerialPortEntry, Qt::CaseInsensitive))
            return std::nullopt;
        // Only the one character after the prefix is read, which matches the one-digit ports 1 to
        // 4 that portListEntries builds.
        const std::optional<qint32> number = typedNumber(text.mid(kSerialPortEntry.size(), 1));
        if (number && *number > 0)
            return QString::number(*number);
        return std::nullopt;
    }
    return text;
}

QString cartRangeRefusal(const QString& start, const QString& end, const QString& index,
                         const QString& clearCount)
{
    // value_or(0) counts text that does not fit 32 bits as not positive, so the dereferences below
    // always find a value.
    const auto positive = [](const QString& text) { return typedNumber(text).value_or(0) > 0; };
    if (!positive(start) || !positive(end) || !positive(index) || !positive(clearCount))
        return QStringLiteral(
            "You must enter a range of carts for this source to use, even if you don't expect it to "
            "actually capture any audio.");
    // Widened to 64 bits so that the subtraction cannot overflow. Example: start 9001, end 9099
    // gives a span of 98; a clear count of 10 needs 20 and passes, a count of 50 needs 100 and is
    // refused.
    const qint64 span = qint64(*typedNumber(end)) - qint64(*typedNumber(start));
    if (span < 2 * qint64(*typedNumber(clearCount)))
        return QStringLiteral(
            "Orvana News Capture cannot clear more than half of the cart range that it uses to "
            "capture audio when it has run out of empty carts.");
    return {};
}

QString configurationNameShown(const QString& name)
{
    return name.left(255);
}

bool configurationFileEditable(const QString& path)
{
    const QFileInfo file(path.trimmed());
    // A folder is refused even when it exists.
    if (path.trimmed().isEmpty() || file.isDir())
        return false;
    // A missing file passes only with an absolute path whose folder exists; a relative name, which
    // would resolve against the working folder, is refused.
    return file.isFile() || (file.isAbsolute() && !file.fileName().isEmpty() && file.dir().exists());
}

QList<SourceCarts> otherSourcesCarts(const cSettings& settings, const QString& ownSettingsFile)
{
    // Both paths are cleaned, so "a/./b.ini" matches "a/b.ini"; the comparison is exact in letter
    // case and does not follow links.
    const QString own = QDir::cleanPath(ownSettingsFile);
    QList<SourceCarts> carts;
    for (qint16 n = 1; n <= settings.NumberSources(); ++n) {
        const QString file = settings.SourceIniFile(n);
        if (QDir::cleanPath(file) == own)
            continue;
        const IniFile ini(file);
        const QString configuration =
            ini.readString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename")).trimmed();
        if (configuration.isEmpty())
            continue; // a source without a configuration captures nothing
        // A cart key that is missing or holds -1 stands for its default, as the source reads it.
        const auto cart = [&ini](const char* key, qint32 defaultValue) {
            const QString text = ini.readString(QStringLiteral("Audio"), QLatin1String(key));
            // Blank text, or a number too large for 32 bits, becomes -1 and so the default; text
            // without a leading number reads as 0, not as the default.
            const qint32 value = text.trimmed().isEmpty() ? -1 : typedNumber(text).value_or(-1);
            return value == -1 ? defaultValue : value;
        };
        SourceCarts source;
        source.SourceNumber = n;
        // The name is read from the configuration file itself, not from the settings file.
        source.Name =
            IniFile(configuration).readString(QStringLiteral("General"), QStringLiteral("Name")).trimmed();
        source.Start = cart("CaptureCartStart", kDefaultCaptureCartStart);
        source.End = cart("CaptureCartEnd", kDefaultCaptureCartEnd);
        source.Index = cart("CaptureCartIndex", kDefaultCaptureCartIndex);
        carts.append(source);
    }
    return carts;
}

namespace {

// Whether the carts `start` to `end` with index cart `index` meet another source's carts.
bool meets(qint32 start, qint32 end, qint32 index, const SourceCarts& other)
{
    const auto within = [](qint32 cart, qint32 first, qint32 last) { return cart >= first && cart <= last; };
    // The ranges overlap as closed intervals, or either index cart lies in the other's range, or
    // both index carts are the same. Example: 9001–9099 with index 9000 against 9101–9199 with
    // index 9100 meets on none of these.
    return (start <= other.End && other.Start <= end) || within(index, other.Start, other.End) ||
           within(other.Index, start, end) || index == other.Index;
}

} // namespace

SourceCarts nextFreeCarts(const QList<SourceCarts>& others)
{
    constexpr qint32 kStep = 100;
    constexpr qint32 kHighestCart = 99999;
    // The loop stops once a block's end would pass 99999, so the last block tried is 91901–99999
    // (offset 90900).
    for (qint32 offset = 0; kDefaultCaptureCartEnd + offset <= kHighestCart; offset += kStep) {
        SourceCarts carts;
        carts.Start = kDefaultCaptureCartStart + offset;
        carts.End = kDefaultCaptureCartEnd + offset;
        carts.Index = kDefaultCaptureCartIndex + offset;
        // Example: one other source on the defaults; offset 0 meets it, and offset 100 (9101–9199,
        // index 9100) is offered.
        if (std::none_of(others.cbegin(), others.cend(), [&](const SourceCarts& other) {
                return meets(carts.Start, carts.End, carts.Index, other);
            }))
            return carts;
    }
    // The struct's member defaults give the default range and index cart, with source number 0.
    return SourceCarts{}; // every block taken: the defaults, which the warning then names
}

QString cartRangeOverlapWarning(qint32 start, qint32 end, qint32 index, const QList<SourceCarts>& others)
{
    QStringList met;
    for (const SourceCarts& other : others) {
        if (!meets(start, end, index, other))
            continue;
        // Each source met adds one line: its number, its name in quotes when it has one, its range
        // and its index cart.
        QString who = QStringLiteral("Source ") + QString::number(other.SourceNumber);
        if (!other.Name.isEmpty())
            who += QStringLiteral(" \"") + other.Name + QLatin1Char('"');
        met << who + QStringLiteral(" uses carts ") + QString::number(other.Start) + QStringLiteral(" to ") +
                   QString::number(other.End) + QStringLiteral(" (index cart ") +
                   QString::number(other.Index) + QStringLiteral(").");
    }
    // An empty text tells the caller there is nothing to warn about.
    if (met.isEmpty())
        return {};
    return QStringLiteral("The carts of this source (") + QString::number(start) + QStringLiteral(" to ") +
           QString::number(end) + QStringLiteral(", index cart ") + QString::number(index) +
           QStringLiteral(") meet those of another source:\n\n") + met.join(QLatin1Char('\n')) +
           QStringLiteral(
               "\n\nEach source clears the carts ahead of the one it fills, erases its oldest carts "
               "when its range is full and rewrites its index cart, so these sources will erase "
               "and overwrite each other's carts, even one being recorded. Give each source a "
               "range and an index cart of its own.\n\nDo you want to save these settings anyway?");
}

} // namespace orvana::dialogs
