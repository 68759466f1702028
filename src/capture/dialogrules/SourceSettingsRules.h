#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The rules of the source settings dialog, apart from its window: how the per-source settings file's
// ports and carts are shown and written back, and which entries are refused.
namespace orvana {
class cSettings;
}

namespace orvana::dialogs {

// The entries of the port lists, in order: "<Not Used>", then position n (1 to 4) is serial port n with
// the device it stands for on this computer ("<Serial port 1: /dev/ttyS0>", see uComm3).
QStringList portListEntries();

// How a stored port value is shown: the position in portListEntries() to select, or nothing when the
// value is shown as it stands in the box. Values of more than two characters (a network address, a
// device name) and numbers the list has no entry for (such as "9" or "12") are shown as they stand, so
// that saving keeps them; "1" to "4" select their serial port; an empty value, 0 or text without a
// number select "<Not Used>".
std::optional<int> portListPosition(const QString& stored);

// What a port box's text writes to the settings file: nothing when the key is to be removed ("<Not
// Used>", an empty box, a number 0 or short text without a number), the port's digit for a list entry
// ("<Serial port 3: /dev/ttyS2>" writes "3"), otherwise the text as typed (blanks around it removed).
std::optional<QString> portToStore(const QString& boxText);

// The defaults of the cart keys of section [Audio], shown for a missing key or one holding -1.
inline constexpr qint32 kDefaultCaptureCartStart = 9001;
inline constexpr qint32 kDefaultCaptureCartEnd = 9099;
inline constexpr qint32 kDefaultCaptureCartIndex = 9000;
inline constexpr qint32 kDefaultCaptureCartClearCount = 10;

// The message that refuses the cart entries (the typed numbers of start, end, index and the number of
// carts to clear), or an empty text when they may be saved: all four must be above 0, and the range
// must hold at least twice the carts cleared in advance.
QString cartRangeRefusal(const QString& start, const QString& end, const QString& index,
                         const QString& clearCount);

// The text of the configuration file's name as the dialog shows it: at most 255 characters.
QString configurationNameShown(const QString& name);

// Whether the editor may open the configuration file named in the box: a file that exists, or a new
// file (an absolute path that names no folder) in a folder that exists, which the editor's save then
// creates.
bool configurationFileEditable(const QString& path);

// The carts one source fills (its range) and rewrites (its index cart), as its settings file has them.
struct SourceCarts
{
    qint16 SourceNumber = 0;
    QString Name; // the name of its source configuration
    qint32 Start = kDefaultCaptureCartStart;
    qint32 End = kDefaultCaptureCartEnd;
    qint32 Index = kDefaultCaptureCartIndex;
};

// The carts of the profile's other sources that capture (whose settings file names a configuration
// file), read from their settings files; the source of `ownSettingsFile` is left out.
QList<SourceCarts> otherSourcesCarts(const cSettings& settings, const QString& ownSettingsFile);

// The carts offered to a source whose settings file holds none (a new source): the default range, index
// cart and all, or the first block of 100 carts above it that meets no other source's carts.
SourceCarts nextFreeCarts(const QList<SourceCarts>& others);

// The warning when the carts typed for a source meet another source's carts, or an empty text when they
// meet none. Every source clears the carts ahead of the one it fills, erases its oldest carts once its
// range is full and rewrites its index cart, whatever they hold: two sources whose ranges overlap, or
// whose index cart lies in the other's range or is the same cart, erase and overwrite each other's
// carts, a recording in progress included. The text names each source met and ends with the question
// whether to save anyway.
QString cartRangeOverlapWarning(qint32 start, qint32 end, qint32 index, const QList<SourceCarts>& others);

} // namespace orvana::dialogs
