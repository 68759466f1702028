/*
 * Manages one autostart desktop entry file per profile: entryFile names it, entryText composes its
 * contents, switchOn writes it atomically, isOn reads it back and switchOff deletes it. The file
 * name depends only on the profile, so the same profile always maps to the same file and switchOn
 * overwrites rather than adds. statusText calls isOn, so it reads the file again on each call.
 */
#include "capture/dialogrules/AutoStartEntry.h"

#include "base/core/AtomicFile.h"
#include "base/core/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace orvana::dialogs {
namespace {

// An argument of the entry's Exec line: quoted when it holds a character the desktop entry rules reserve,
// with '"', '`', '$' and '\' escaped inside the quotes.
QString execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted so it stays an argument of its own, written as "".
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        if (reserved.contains(c))
            quote = true;
    if (!quote)
        return argument;
    QString quoted = QStringLiteral("\"");
    // Example: a$b becomes "a\$b" in quotes, and /opt/my app becomes "/opt/my app" in quotes.
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// A value of a desktop entry: backslashes doubled, line ends written as escapes.
QString entryValue(QString value)
{
    // Backslashes go first: done later, this step would double the backslashes that the three
    // escapes below add.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    value.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return value;
}

} // namespace

QString AutoStartEntry::entryFile(const QString& profile)
{
    // Example: "My News" becomes "My%20News", and a '/' becomes "%2F", so the profile stays inside
    // a single file name in the autostart folder.
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(profile, "-_."));
    return folders::autostartFolder() + QStringLiteral("/OrvanaNewsCap4-") + name +
           QStringLiteral(".desktop");
}

QString AutoStartEntry::entryText(const QString& program, const QString& profile)
{
    // Field codes start with '%': a literal one is doubled.
    QString exec =
        execArgument(program) + QLatin1Char(' ') + execArgument(QStringLiteral("/Profile=") + profile);
    // Done after the quoting, so a '%' in a path or profile is doubled once: "/Profile=50%"
    // becomes "/Profile=50%%". entryValue then doubles every backslash, so a character escaped
    // inside a quoted argument ends up with two backslashes in the file.
    exec.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=") +
           entryValue(QStringLiteral("Orvana News Capture (") + profile + QLatin1Char(')')) +
           QStringLiteral("\nComment=Starts Orvana News Capture with the desktop session\n"
                          "Exec=") +
           entryValue(exec) +
           QStringLiteral("\nTerminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n");
}

bool AutoStartEntry::isOn(const QString& profile)
{
    QFile file(entryFile(profile));
    // A missing or unreadable entry counts as off; any readable one, even an empty file, counts as
    // on unless a line below switches it off.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A bounded read: an entry is a few lines.
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // Lines are compared after trimming and case-sensitively, so "hidden=true" does not switch
        // the entry off.
        if (trimmed.compare(QLatin1String("Hidden=true"), Qt::CaseSensitive) == 0 ||
            trimmed.compare(QLatin1String("X-GNOME-Autostart-enabled=false"), Qt::CaseSensitive) == 0)
            return false;
    }
    return true;
}

bool AutoStartEntry::switchOn(const QString& program, const QString& profile, QString& reason)
{
    const QString folder = folders::autostartFolder();
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        reason = QStringLiteral("The folder '") + folder + QStringLiteral("' cannot be made");
        return false;
    }
    // A link put at the entry's name is replaced, never written through; the entry is private to its user
    // whatever mode a file at its name had.
    AtomicWriteOptions options;
    options.linkAtPath = AtomicWriteOptions::LinkAtPath::Replace;
    options.newFileMode = 0600;
    options.keepMode = false;
    QString why;
    if (!writeFileAtomically(entryFile(profile), entryText(program, profile).toUtf8(), &why, options)) {
        reason =
            QStringLiteral("The file '") + entryFile(profile) + QStringLiteral("' cannot be written: ") + why;
        return false;
    }
    return true;
}

bool AutoStartEntry::switchOff(const QString& profile, QString& reason)
{
    const QString file = entryFile(profile);
    QFile entry(file);
    // QFileInfo::exists follows links, so a link whose target is gone reports false; the symlink
    // test makes such a link still be removed instead of being reported as already gone.
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
        return true;
    if (!entry.remove()) {
        reason = QStringLiteral("The file '") + file + QStringLiteral("' cannot be removed: ") +
                 entry.errorString();
        return false;
    }
    return true;
}

QString AutoStartEntry::statusText(const QString& profile)
{
    return isOn(profile) ? QStringLiteral("Orvana News Capture starts with the desktop session of this user "
                                          "(profile '") +
                               profile + QStringLiteral("')")
                         : QStringLiteral("Orvana News Capture does not start by itself with the desktop "
                                          "session of this user");
}

QString AutoStartEntry::logonAdvice()
{
    return QStringLiteral(
        "To have this computer log this user on by itself when it starts, turn on automatic login in the "
        "settings of the desktop's login manager (GNOME: Settings > Users > Automatic Login; LightDM: "
        "autologin-user in /etc/lightdm/lightdm.conf; SDDM: [Autologin] in /etc/sddm.conf). The program "
        "keeps no logon password.");
}

} // namespace orvana::dialogs
