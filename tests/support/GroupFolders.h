#pragma once

// Group folders for the tests of what the station shares with its playout program: a folder other users
// may pass through, a group of the station, and whether another user of a group reads a file.
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvana::test {

// A group the test user is in besides its own: the station's group of a group folder. As root any number
// will do; otherwise the first supplementary group; (gid_t)-1 when there is none.
inline gid_t stationGroup()
{
    if (::geteuid() == 0)
        return 4242;
    gid_t groups[64];
    const int n = ::getgroups(64, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] != ::getegid())
            return groups[i];
    return gid_t(-1);
}

// Whether a process of another user (uid 4243) in `group` alone can read `path`: a child takes that user
// and opens the file. Needs root to take another user: nullopt otherwise.
inline std::optional<bool> otherUserReads(const QString& path, gid_t group)
{
    if (::geteuid() != 0)
        return std::nullopt;
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {group};
        if (::setgroups(1, groups) != 0 || ::setgid(4243) != 0 || ::setuid(4243) != 0)
            ::_exit(2);
        const int fd = ::open(name.constData(), O_RDONLY);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

// A folder outside the test's private home (mode 0755, so other users pass through it), removed at the end.
class SharedPlace
{
public:
    SharedPlace()
    {
        QByteArray pattern("/tmp/orvana-share-XXXXXX");
        if (::mkdtemp(pattern.data())) {
            path_ = QFile::decodeName(pattern);
            ::chmod(pattern.constData(), 0755);
        }
    }
    ~SharedPlace()
    {
        if (!path_.isEmpty())
            QDir(path_).removeRecursively();
    }
    SharedPlace(const SharedPlace&) = delete;
    SharedPlace& operator=(const SharedPlace&) = delete;

    QString path() const { return path_; }
    // A group folder in it, as a station makes one for its playout: the setgid bit and `group`, 2750.
    QString groupFolder(const QString& name, gid_t group) const
    {
        const QString folder = path_ + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        const QByteArray f = QFile::encodeName(folder);
        EXPECT_EQ(::chown(f.constData(), uid_t(-1), group), 0);
        EXPECT_EQ(::chmod(f.constData(), 02750), 0);
        return folder;
    }

private:
    QString path_;
};

} // namespace orvana::test
