#pragma once

#include <QString>
#include <QStringList>

// Every folder the program uses, in one place. ORVANA_HOME, when set, moves them all under one folder.
namespace orvana::folders {

QString commonAppData();      // shared application data of all programs of the station
QString configFolder();       // where the registry hives live
QString resourceFolder();     // files delivered beside the program: languages, templates, bitmaps, help
QString programFilesFolder(); // common program files: where helper programs are looked for
QString debugFolderDefault(); // default folder of the diagnostic log, ending with '/'
QString tempFolder();         // the user's private temporary folder (mode 0700), created on demand
QString runtimeFolder();      // the user's private runtime folder for message endpoints (mode 0700)
QString usualRuntimeFolder(); // the name runtimeFolder has unless that folder was passed over
QString programFolder();      // the folder of the running executable
QString autostartFolder();    // the desktop session's autostart entries ($XDG_CONFIG_HOME/autostart)

// Makes every file and folder the process creates from now on private to its user (umask 077: files
// 0600, folders 0700): the News Database, the processed lists, the registry, downloads and logs hold
// what only the station's own programs may read. Each program calls it first thing in main().
void UsePrivateFileModes();

// Creates the folder (and its parents) with mode 0700 when missing; true when it exists afterwards
// as a folder owned by this user that nobody else may write into, and not a link (the bits that let
// others read it are taken away).
bool ensurePrivateFolder(const QString& path);

// The temporary and the runtime folder in a shared place (/tmp) could be made first by another local
// user, who could then remove the program's message endpoints or hold its instance claim. A folder at
// their usual name that is not this user's own, or that others may write into, is never used: a private
// folder beside it is, named with a part only this user's programs know (kept in the config folder as
// "runfolder.token", mode 0600). tempFolder and runtimeFolder are empty when neither can be had; this
// lists the folders passed over so far, for the log and for the message that ends the program.
QStringList passedOverFolders();

// True when `name` is one plain path component: not empty, not "." or "..", no separator, no control
// character. Names from outside (profile names, file names in messages) must pass before use.
bool isSafeName(const QString& name);

// `name` joined to `folder`, or an empty text when the result would not lie inside `folder`
// (after resolving ".." and, where they exist, symbolic links).
QString confinedPath(const QString& folder, const QString& name);

} // namespace orvana::folders
