#pragma once

#include <QString>

// Whether the capture program starts by itself with the desktop session of this user: an autostart
// entry of the freedesktop.org desktop (a ".desktop" file in the autostart folder, see
// folders::autostartFolder) that starts the program with its profile ("/Profile=<name>"). Every desktop
// that follows the autostart rules (GNOME, KDE Plasma, Xfce, LXQt, openbox with its session) reads it.
// Logging a user on by itself when the computer starts is set in the desktop's login manager, never here.
namespace orvana::dialogs {

// Where the automatic logon dialog's reminder switch ("NoReminder") is kept.
inline const QString kReminderKey = QStringLiteral("SOFTWARE\\Corvane\\Utils\\Gatewise");

class AutoStartEntry
{
public:
    // The entry of `profile`: "OrvanaNewsCap4-<profile>.desktop" in the autostart folder (the profile
    // name percent-encoded where it is more than letters, digits, '-', '_' and '.').
    static QString entryFile(const QString& profile);
    // The entry's text: the program `program` started with "/Profile=<profile>", quoted and escaped as
    // the desktop entry rules ask, so that any profile name and path start the program as they are.
    static QString entryText(const QString& program, const QString& profile);
    // True when the profile's entry is there and not switched off ("Hidden=true").
    static bool isOn(const QString& profile);
    // Writes the entry (atomically; the folder is made when missing). False with the reason.
    static bool switchOn(const QString& program, const QString& profile, QString& reason);
    // Removes the entry; True when it is gone (also when it was never there). False with the reason.
    static bool switchOff(const QString& profile, QString& reason);
    // The program settings dialog's line: whether the program starts with the desktop session.
    static QString statusText(const QString& profile);
    // How to have the desktop log a user on by itself, for the dialog.
    static QString logonAdvice();
};

} // namespace orvana::dialogs
