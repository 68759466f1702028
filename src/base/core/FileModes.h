#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/stat.h>

// Who may read what the program keeps. Everything the program writes is private to the user it runs as
// (files 0600, folders 0700: folders::UsePrivateFileModes), except what other programs of the station
// must read (cart audio, the cart and News Database folders, the HTML templates): that follows the folder
// it is written into. A folder with the setgid bit (a group folder: the station gave it the group of the
// programs that read it, such as the playout program's) shares what is written into it with that group,
// files readable (0640) and folders listable (2750, a group folder again); in any other folder they stay
// private.
namespace orvana::filemodes {

// True when `folder` is a folder with the setgid bit (a link to one counts).
bool isGroupFolder(const QString& folder);

// The mode a shared file written into `folder` is made with: 0640 in a group folder, else 0600.
int sharedFileMode(const QString& folder);

// Creates `path` and its missing parents; each folder it makes for something shared gets the mode its
// parent calls for (2750 in a group folder, else 0700). True when `path` is a folder afterwards.
bool makeSharedFolder(const QString& path);

// What a pass of ModeCheck set right, and what it could not.
struct ModeReport
{
    int privateFiles = 0; // files and folders that were open to others, made private
    int privateFolders = 0;
    int sharedFiles = 0; // files and folders given the group modes of their group folder
    int sharedFolders = 0;
    QStringList changed;  // their paths, the first kListed of them
    QStringList failures; // "<path>: <reason>", the first kListed of them
    int failureCount = 0;
    bool cutShort = false; // a tree was larger than a pass looks at

    static constexpr int kListed = 20;
    int changedCount() const { return privateFiles + privateFolders + sharedFiles + sharedFolders; }
    // The one log line that says what was changed ("" when nothing was), and the one that says what
    // could not be ("" when all could).
    QString changedText() const;
    QString failuresText() const;
};

// Sets right, at a program's start, the modes of what an older release (or a copy, or a hand) left open:
// the program's own trees made private, the shared folders given the modes their folders call for. Links
// are never followed and only what the user owns is changed; a folder that others may write into was
// opened on purpose (a drop folder of another program) and is left as it is, with all it holds; a file
// with more than one name (hard links) is left as it is and said among the failures.
class ModeCheck
{
public:
    // Makes `root` and everything below it private (files 0600 or less; folders 0700, or without the
    // bits for others only when they are group folders). Folders named in `skip` (their paths as given)
    // are passed over with all they hold.
    void privateTree(const QString& root, const QStringList& skip = {});
    // Makes the files directly in `folder` whose names `which` accepts private. A folder a privateTree
    // of this check already walked to its end (the same folder by its cleaned absolute path) is not read
    // again: its files were made private then.
    void privateFiles(const QString& folder, const std::function<bool(const QString& name)>& which);
    // A shared folder (`folder` may be a link to it): in a group folder it keeps its group's bits with
    // group read and search added, and the files directly in it that `shared` accepts are given its group
    // and mode 0640 (made private when the group cannot be given); other files and a folder that is no
    // group folder are made private. Subfolders are left to their own calls.
    void sharedFolder(const QString& folder, const std::function<bool(const QString& name)>& shared);

    const ModeReport& report() const { return report_; }

private:
    enum class Kind { PrivateFile, PrivateFolder, SharedFile, SharedFolder };
    void note(const QString& path, Kind kind);
    // Gives the file or folder `path` (reached through `via`, see FileModes.cpp) the mode `want` when it
    // has another (`had`), and notes it under `kind`. True when it was changed.
    bool change(const QString& path, const QByteArray& via, unsigned want, unsigned had, Kind kind);
    void failed(const QString& path, const QString& reason);
    // True (and said among the failures) for a file that has more than one name: a mode set through one
    // name would change it under the others too (a hard link put in the tree to a file elsewhere).
    bool linkedElsewhere(const QString& path, const struct stat& st);

    ModeReport report_;
    qsizetype looked_ = 0;
    QSet<QString> walked_; // the folders privateTree read to their end, by their cleaned absolute paths
};

} // namespace orvana::filemodes
