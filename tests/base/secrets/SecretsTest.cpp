/*
 * Tests password protection, where protect turns a password into a stored string and reveal turns
 * it back, using a key file named secret.key in the config folder. The checks cover the round
 * trip, passwords written in clear, empty and unreadable values, and the key file's permissions. A
 * helper forks several processes that protect passwords at the same moment, to show that this
 * process can open every result with one shared key. A key that is cut short is kept as it is: the
 * passwords it sealed are reported, nothing new is protected, and restoring the key opens them all
 * again.
 */
#include "base/secrets/Secrets.h"

#include "TestEnvironment.h"
#include "base/core/Folders.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

using namespace orvana;

TEST(Secrets, ProtectedPasswordsRoundTripAndClearOnesStillRead)
{
    const QString stored = secrets::protect(QStringLiteral("pa ss=wörd"));
    EXPECT_TRUE(secrets::isProtected(stored));
    EXPECT_FALSE(stored.contains(QStringLiteral("pa ss")));
    EXPECT_EQ(secrets::reveal(stored), QStringLiteral("pa ss=wörd"));
    // Protection is not deterministic. The same password protected twice gives two different
    // stored strings.
    EXPECT_NE(secrets::protect(QStringLiteral("same")), secrets::protect(QStringLiteral("same")));
    // A value not in protected form is returned unchanged.
    EXPECT_EQ(secrets::reveal(QStringLiteral("written in clear")), QStringLiteral("written in clear"));
    EXPECT_EQ(secrets::protect(QString()), QString());
    // A value taken as protected that cannot be opened reveals as an empty string, never as its
    // raw text.
    EXPECT_EQ(secrets::reveal(QStringLiteral("enc1:damaged")), QString());
    const QString key = folders::configFolder() + QStringLiteral("/secret.key");
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Group and others must have no permission bits at all on the key file.
    EXPECT_EQ(QFile::permissions(key) & others, QFileDevice::Permissions());
}

namespace {

// Protects five passwords in `count` processes started at once (each one's first use of the key);
// returns what each stored, in order.
QStringList protectInProcesses(int count)
{
    QStringList stored;
    std::vector<std::pair<pid_t, int>> children;
    for (int n = 0; n < count; ++n) {
        int pipe[2];
        // If a pipe cannot be made, an empty list is returned, which fails the callers' size
        // assertions.
        if (::pipe(pipe) != 0)
            return {};
        const pid_t pid = ::fork();
        // The child closes its copy of the read end. It then writes its five values, one per line,
        // for the parent to split.
        if (pid == 0) {
            ::close(pipe[0]);
            QByteArray out;
            for (int i = 0; i < 5; ++i)
                out += secrets::protect(QStringLiteral("password %1.%2").arg(n).arg(i)).toLatin1() + '\n';
            // The exit code is 0 only for a full write. _exit ends the child without running the
            // parent's exit handlers or static destructors.
            const ssize_t written = ::write(pipe[1], out.constData(), static_cast<size_t>(out.size()));
            ::_exit(written == out.size() ? 0 : 1);
        }
        ::close(pipe[1]);
        // Every child is forked before any is read, so all of them reach the key at about the same
        // time.
        children.emplace_back(pid, pipe[0]);
    }
    // Children are read in fork order, so value i of child n ends up at index n * 5 + i. Each read
    // loop stops at end of file, which comes once the child exits, because the parent closed its
    // own write end.
    for (const auto& [pid, fd] : children) {
        QByteArray in;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            in.append(buffer, got);
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (const QByteArray& line : in.split('\n'))
            if (!line.isEmpty())
                stored << QString::fromLatin1(line);
    }
    return stored;
}

} // namespace

TEST(Secrets, OneKeyIsMadeWhenManyProcessesAskAtOnce)
{
    // Eight children with five passwords each make 40 values.
    const QStringList stored = protectInProcesses(8);
    ASSERT_EQ(stored.size(), 40);
    for (int n = 0; n < 8; ++n) {
        for (int i = 0; i < 5; ++i) {
            QString clear;
            QString reason;
            // Every value, whichever child made it, must open in this process, which shows that
            // all of them used one key.
            EXPECT_TRUE(secrets::reveal(stored.at(n * 5 + i), clear, reason)) << reason.toStdString();
            EXPECT_EQ(clear, QStringLiteral("password %1.%2").arg(n).arg(i));
        }
    }
}

TEST(Secrets, ADamagedKeyIsKeptAndItsPasswordsAreReportedNotLost)
{
    const QString keyFile = folders::configFolder() + QStringLiteral("/secret.key");
    // Made and used by another process, then damaged (cut short) while this one did not hold it yet.
    const QStringList stored = protectInProcesses(1);
    ASSERT_EQ(stored.size(), 5);
    const QByteArray key = test::readFile(keyFile);
    // The key file holds 32 bytes. It is rewritten with only its first 20.
    ASSERT_EQ(key.size(), 32);
    test::writeFile(QDir(test::homeFolder()).relativeFilePath(keyFile), key.left(20));

    QString clear = QStringLiteral("left over");
    QString reason;
    // The failed reveal empties the output, names the key file in its reason, and marks the value
    // as unrevealable.
    EXPECT_FALSE(secrets::reveal(stored.first(), clear, reason));
    EXPECT_TRUE(clear.isEmpty());
    EXPECT_TRUE(reason.contains(keyFile)) << reason.toStdString();
    EXPECT_TRUE(secrets::isUnrevealable(stored.first()));
    EXPECT_EQ(secrets::protect(QStringLiteral("new")), QString()); // nothing protected with another key
    EXPECT_EQ(test::readFile(keyFile), key.left(20));              // never replaced
    // A password kept in clear still reads.
    EXPECT_TRUE(secrets::reveal(QStringLiteral("in clear"), clear, reason));
    EXPECT_EQ(clear, QStringLiteral("in clear"));

    // Mended: every password opens again.
    test::writeFile(QDir(test::homeFolder()).relativeFilePath(keyFile), key);
    // With the full key back, a value fails no longer, so the damaged state was not kept.
    EXPECT_TRUE(secrets::reveal(stored.last(), clear, reason)) << reason.toStdString();
    EXPECT_EQ(clear, QStringLiteral("password 0.4"));
}
