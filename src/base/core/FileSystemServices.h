#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvana {

// A Windows FILETIME: 100-nanosecond ticks since 1 January 1601, UTC, in two 32-bit halves.
struct FILETIME
{
    quint32 dwLowDateTime = 0;
    quint32 dwHighDateTime = 0;

    quint64 ticks() const { return (quint64(dwHighDateTime) << 32) | dwLowDateTime; }
    static FILETIME fromTicks(quint64 ticks);
    static FILETIME fromDateTime(const QDateTime& dt); // any time zone; stored as UTC
    QDateTime toUtc() const;
};

// The times of a file. The second one is the time of the last change to its contents, the one a caller
// means by "the file's date".
struct FileTimes
{
    FILETIME Creation;
    FILETIME LastWrite;
    FILETIME LastAccess;
};

// Special folders the program asks for by their shell numbers.
enum SpecialFolder : int { CSIDL_COMMON_APPDATA = 35, CSIDL_WINDOWS = 36, CSIDL_PROGRAM_FILES_COMMON = 43 };

class FileSystemServices
{
public:
    static FileSystemServices& instance();

    bool FileExists(const QString& path) const;
    // Length in bytes; -1 when the file is missing.
    double GetFileLength(const QString& path) const;
    // Creates the folder with all missing parents; true when it exists afterwards.
    bool CreateFolder(const QString& path, int unused = 0) const;
    QString GetFolder(const QString& path, int unused = 0) const;
    QString GetParentFolder(const QString& folder) const;
    QString GetBaseName(const QString& path) const;
    QString RemoveExtension(const QString& path) const;
    QString GetSpecialFolder(int csidl) const;
    bool GetFileTimes(const QString& path, FileTimes& times) const;

    // Copies the files that match `sourcePattern` (a folder and a wildcard name) into `destination`,
    // reporting progress through the installed progress hook (the GUI shows a window). The copies are
    // private, or shared with the group of a group folder (filemodes::sharedFileMode). True on success.
    bool CopyFilesWithProgress(const QString& sourcePattern, const QString& destination, const QString& title,
                               qintptr owner = 0, int unused = 0, bool overwrite = true) const;

    // Progress hook: called with the title, the number of files done and the total; returns false to
    // stop. Installed by the GUI; none by default.
    using ProgressHook = std::function<bool(const QString& title, int done, int total)>;
    void setProgressHook(ProgressHook hook) { progress_ = std::move(hook); }
    // Called once when a copy that reported progress ends, whether it succeeded or not, so that the
    // progress window can close.
    using ProgressFinishedHook = std::function<void(const QString& title)>;
    void setProgressFinishedHook(ProgressFinishedHook hook) { finished_ = std::move(hook); }

private:
    FileSystemServices() = default;
    ProgressHook progress_;
    ProgressFinishedHook finished_;
};

} // namespace orvana
