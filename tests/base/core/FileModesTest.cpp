#include "base/core/FileModes.h"

#include "GroupFolders.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvana;
using namespace orvana::filemodes;
using orvana::test::otherUserReads;
using orvana::test::SharedPlace;
using orvana::test::stationGroup;

namespace {

struct stat statOf(const QString& path)
{
    struct stat st
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

unsigned modeOf(const QString& path)
{
    return statOf(path).st_mode & 07777u;
}

void setMode(const QString& path, unsigned mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

} // namespace

// A folder made for something shared follows its parent: in a group folder it is a group folder too,
// listable by the group (2750); anywhere else private (0700). Shared files are 0640 in a group folder.
TEST(FileModes, SharedFoldersAndFilesFollowTheFolderTheyAreMadeIn)
{
    const gid_t group = stationGroup();
    if (group == gid_t(-1))
        GTEST_SKIP() << "the test user is in no second group";
    SharedPlace place;
    ASSERT_FALSE(place.path().isEmpty());
    const QString station = place.groupFolder(QStringLiteral("station"), group);

    const QString carts = station + QStringLiteral("/Profile/Carts");
    ASSERT_TRUE(makeSharedFolder(carts));
    for (const QString& made : {station + QStringLiteral("/Profile"), carts}) {
        EXPECT_EQ(modeOf(made), 02750u) << made.toStdString();
        EXPECT_EQ(statOf(made).st_gid, group);
        EXPECT_TRUE(isGroupFolder(made));
    }
    EXPECT_EQ(sharedFileMode(carts), 0640);

    const QString own = test::homeFolder() + QStringLiteral("/data/NewsData/HTMLDocs");
    ASSERT_TRUE(makeSharedFolder(own));
    EXPECT_EQ(modeOf(own), 0700u);
    EXPECT_FALSE(isGroupFolder(own));
    EXPECT_EQ(sharedFileMode(own), 0600);
    EXPECT_TRUE(makeSharedFolder(own)); // there already
    EXPECT_FALSE(makeSharedFolder(QString()));
}

// What an older release left open (files 0644, folders 0755) is made private by one pass, and the pass
// says what it changed; links are not followed, and a folder others may write into is left with all it
// holds. A second pass finds nothing to change.
TEST(FileModes, APrivateTreeLeftOpenIsMadePrivate)
{
    const QString root = test::homeFolder() + QStringLiteral("/config");
    const QString outside = test::writeFile(QStringLiteral("outside.txt"), "not the program's");
    const QStringList files{QStringLiteral("secret.key"), QStringLiteral("HKLM.reg"),
                            QStringLiteral("Profiles/P/Settings.ini"),
                            QStringLiteral("Profiles/P/Source01/a.DSL")};
    for (const QString& file : files)
        test::writeFile(QStringLiteral("config/") + file, "x");
    test::writeFile(QStringLiteral("config/drop/in.txt"), "another program's");
    test::writeFile(QStringLiteral("config/skipped/kept.txt"), "looked at elsewhere");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(root + QStringLiteral("/link.txt")).constData()),
              0);
    for (const QString& folder :
         {root, root + QStringLiteral("/Profiles"), root + QStringLiteral("/Profiles/P"),
          root + QStringLiteral("/Profiles/P/Source01"), root + QStringLiteral("/skipped")})
        setMode(folder, 0755);
    for (const QString& file : files)
        setMode(root + QLatin1Char('/') + file, 0644);
    setMode(root + QStringLiteral("/skipped/kept.txt"), 0644);
    setMode(outside, 0644);
    setMode(root + QStringLiteral("/drop"), 0777);
    setMode(root + QStringLiteral("/drop/in.txt"), 0666);

    ModeCheck check;
    check.privateTree(root, {root + QStringLiteral("/skipped")});
    const ModeReport& report = check.report();
    EXPECT_EQ(report.privateFiles, 4);
    EXPECT_EQ(report.privateFolders, 4);
    EXPECT_EQ(report.failureCount, 0);
    for (const QString& file : files)
        EXPECT_EQ(modeOf(root + QLatin1Char('/') + file), 0600u) << file.toStdString();
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/Profiles/P/Source01")), 0700u);
    EXPECT_EQ(modeOf(outside), 0644u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/drop")), 0777u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/drop/in.txt")), 0666u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/skipped")), 0755u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/skipped/kept.txt")), 0644u);
    const QString said = report.changedText();
    EXPECT_TRUE(
        said.startsWith(QStringLiteral("Made private what was open to others: 4 files and 4 folders (")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(root + QStringLiteral("/secret.key"))) << said.toStdString();
    EXPECT_TRUE(report.failuresText().isEmpty());

    ModeCheck again;
    again.privateTree(root, {root + QStringLiteral("/skipped")});
    EXPECT_EQ(again.report().changedCount(), 0);
    EXPECT_TRUE(again.report().changedText().isEmpty());
}

// A shared folder that is a group folder gives the files it shares its group and mode 0640, so that a
// user of that group (the playout program's) reads them; the files it keeps to itself, and everything in
// a folder that is no group folder, are private.
TEST(FileModes, ASharedFolderSharesWithItsGroupOnly)
{
    const gid_t group = stationGroup();
    if (group == gid_t(-1))
        GTEST_SKIP() << "the test user is in no second group";
    SharedPlace place;
    ASSERT_FALSE(place.path().isEmpty());
    const QString carts = place.groupFolder(QStringLiteral("carts"), group);
    const auto make = [](const QString& path, unsigned mode) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        file.close();
        setMode(path, mode);
    };
    setMode(carts, 02755);
    make(carts + QStringLiteral("/9001.wav"), 0644);
    make(carts + QStringLiteral("/9002.mp3"), 0600);
    ASSERT_EQ(
        ::chown(QFile::encodeName(carts + QStringLiteral("/9002.mp3")).constData(), uid_t(-1), ::getegid()),
        0); // made before the folder became a group folder
    make(carts + QStringLiteral("/Carts.sqlite"), 0644);
    make(carts + QStringLiteral("/.unsettled-here"), 0644);

    const auto audio = [](const QString& name) {
        return !name.startsWith(QLatin1Char('.')) && !name.endsWith(QLatin1String(".sqlite"));
    };
    ModeCheck check;
    check.sharedFolder(carts, audio);
    EXPECT_EQ(modeOf(carts), 02750u);
    for (const char* name : {"9001.wav", "9002.mp3"}) {
        const QString path = carts + QLatin1Char('/') + QLatin1String(name);
        EXPECT_EQ(modeOf(path), 0640u) << name;
        EXPECT_EQ(statOf(path).st_gid, group) << name;
        if (const auto reads = otherUserReads(path, group)) {
            EXPECT_TRUE(*reads) << name;
        }
        if (const auto reads = otherUserReads(path, group + 1)) {
            EXPECT_FALSE(*reads) << name;
        }
    }
    EXPECT_EQ(modeOf(carts + QStringLiteral("/Carts.sqlite")), 0600u);
    EXPECT_EQ(modeOf(carts + QStringLiteral("/.unsettled-here")), 0600u);
    EXPECT_EQ(check.report().sharedFiles, 2);
    EXPECT_EQ(check.report().sharedFolders, 1);
    EXPECT_EQ(check.report().privateFiles, 2);

    EXPECT_TRUE(check.report().changedText().startsWith(QStringLiteral(
        "Made private what was open to others: 2 files and 0 folders; shared with the group of "
        "their group folder: 2 files and 1 folder (")))
        << check.report().changedText().toStdString();
    setMode(carts + QStringLiteral("/9001.wav"), 0604);
    ModeCheck again;
    again.sharedFolder(carts, audio);
    EXPECT_EQ(again.report().changedText(),
              QStringLiteral("Shared with the group of their group folder: 1 file "
                             "and 0 folders (") +
                  carts + QStringLiteral("/9001.wav)"));

    // The same folder without the setgid bit: nothing is shared.
    setMode(carts, 0755);
    setMode(carts + QStringLiteral("/9001.wav"), 0644);
    ModeCheck plain;
    plain.sharedFolder(carts, audio);
    EXPECT_EQ(modeOf(carts), 0700u);
    EXPECT_EQ(modeOf(carts + QStringLiteral("/9001.wav")), 0600u);
    EXPECT_EQ(modeOf(carts + QStringLiteral("/9002.mp3")), 0600u);
}

// A file with a second name (a hard link put in the tree, to a file of the tree or to one outside it) is
// not changed through either name, whichever walk meets it, and is said among the failures; a shared
// folder others may write into (a 1777 drop folder named as a data folder) is left with what it holds.
TEST(FileModes, NoModeChangeGoesThroughAHardLinkNorIntoAFolderOthersMayWrite)
{
    const QString root = test::homeFolder() + QStringLiteral("/data");
    const QString outside = test::writeFile(QStringLiteral("elsewhere/shared.txt"), "another file");
    test::writeFile(QStringLiteral("data/inside.txt"), "x");
    test::writeFile(QStringLiteral("data/plain.txt"), "x");
    const auto hardLink = [](const QString& from, const QString& to) {
        ASSERT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    };
    hardLink(outside, root + QStringLiteral("/to-outside.txt"));
    hardLink(root + QStringLiteral("/inside.txt"), root + QStringLiteral("/second-name.txt"));
    for (const char* name : {"to-outside.txt", "inside.txt", "plain.txt"})
        setMode(root + QLatin1Char('/') + QLatin1String(name), 0644);

    const struct
    {
        const char* walk;
        std::function<void(ModeCheck&)> run;
    } walks[] = {
        {"privateTree", [&](ModeCheck& check) { check.privateTree(root); }},
        {"privateFiles",
         [&](ModeCheck& check) { check.privateFiles(root, [](const QString&) { return true; }); }},
        {"sharedFolder",
         [&](ModeCheck& check) { check.sharedFolder(root, [](const QString&) { return true; }); }},
    };
    for (const auto& w : walks) {
        SCOPED_TRACE(w.walk);
        setMode(root, 0755);
        setMode(root + QStringLiteral("/plain.txt"), 0644);
        ModeCheck check;
        w.run(check);
        EXPECT_EQ(modeOf(root + QStringLiteral("/plain.txt")), 0600u);
        EXPECT_EQ(modeOf(outside), 0644u);
        EXPECT_EQ(modeOf(root + QStringLiteral("/inside.txt")), 0644u);
        EXPECT_EQ(check.report().failureCount, 3); // the outside file's name, and both of the inside one
        EXPECT_TRUE(check.report().failuresText().contains(QStringLiteral("hard links")))
            << check.report().failuresText().toStdString();
    }

    const QString drop = test::homeFolder() + QStringLiteral("/drop");
    test::writeFile(QStringLiteral("drop/in.txt"), "another program's");
    setMode(drop, 01777);
    setMode(drop + QStringLiteral("/in.txt"), 0666);
    ModeCheck check;
    check.sharedFolder(drop, [](const QString&) { return true; });
    EXPECT_EQ(modeOf(drop), 01777u);
    EXPECT_EQ(modeOf(drop + QStringLiteral("/in.txt")), 0666u);
    EXPECT_EQ(check.report().changedCount() + check.report().failureCount, 0);
}
