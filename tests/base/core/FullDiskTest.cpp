// Saves on a full disk: each fails, says so, and leaves the file it would have replaced as it was.
#include "base/core/AtomicFile.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "base/core/RegistryStore.h"

#include "FullDisk.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace orvana;

namespace {

QByteArray contents(const QString& path)
{
    return test::readFile(path);
}

// Every entry of the folder: a failed save leaves no temporary file behind.
QStringList entries(const QString& folder)
{
    // Hidden is included so that dot-named temporary files count, and the list is sorted by name
    // so two listings compare entry by entry.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Four kinds of save run on a filled disk: the INI writer, the registry store, the one-shot atomic
// write and the streamed AtomicFile. Each case is checked for its result, its old bytes and,
// except for the hive, a reason. Afterwards the folder listing must match the one taken before
// filling.
TEST(FullDisk, EverySaveFailsAndKeepsTheOldFile)
{
    const QString folder = folders::configFolder();
    test::FullDisk disk(folder);
    // The trace names how FullDisk filled the folder, a mounted tmpfs or a file size limit, so a
    // failure report shows which mode the test ran under.
    SCOPED_TRACE(disk.mounted() ? "tmpfs" : "file size limit");
    const QString ini = folder + QStringLiteral("/Settings.ini");
    // The HKEY_LOCAL_MACHINE hive file is one of the files whose old contents must survive, so its
    // path is taken before anything is written.
    const QString hive = RegistryStore::hiveFile(HKEY_LOCAL_MACHINE);
    const QString plain = folder + QStringLiteral("/plain.txt");
    const QString streamed = folder + QStringLiteral("/streamed.bin");

    // What stands before the disk fills.
    {
        IniFile settings(ini);
        settings.writeString(QStringLiteral("Source"), QStringLiteral("ConfigFile"),
                             QStringLiteral("wire.ini"));
        ASSERT_TRUE(settings.save()) << settings.saveError().toStdString();
    }
    // DebugMode is set to 5 before filling so that the end of the test can show this value
    // outlived both the refused hive write and the later accepted one.
    ASSERT_TRUE(RegistryStore::instance().setValue(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane"),
                                                   QStringLiteral("DebugMode"), 5));
    ASSERT_TRUE(writeFileAtomically(plain, "old"));
    ASSERT_TRUE(writeFileAtomically(streamed, "old stream"));
    // The baselines are read only after all four setup saves, so each one holds exactly what the
    // save on a full disk would have replaced.
    const QByteArray iniBefore = contents(ini);
    const QByteArray hiveBefore = contents(hive);
    const QStringList before = entries(folder);

    disk.fill();
    // Each save needs 64 * 1024 = 65536 new bytes; the streamed case writes the same total as 64
    // chunks of 1024 bytes.
    const QByteArray big(64 * 1024, 'x');
    // Each case pairs a trace label, the file that must stay unchanged, its expected old bytes,
    // and a save that returns success and may fill in a reason. The lambdas capture by reference,
    // so cases[0] and cases[1] can run again after the disk is released.
    const struct
    {
        const char* what;
        QString file;
        QByteArray old;
        std::function<bool(QString&)> save;
    } cases[] = {
        {"INI file", ini, iniBefore,
         [&](QString& reason) {
             IniFile settings(ini);
             settings.writeString(QStringLiteral("Source"), QStringLiteral("Notes"),
                                  QString::fromLatin1(big));
             const bool ok = settings.save();
             reason = settings.saveError();
             return ok;
         }},
        {"registry hive", hive, hiveBefore,
         [&](QString&) {
             return RegistryStore::instance().setValue(HKEY_LOCAL_MACHINE,
                                                       QStringLiteral("Software\\Corvane"),
                                                       QStringLiteral("Big"), QString::fromLatin1(big));
         }},
        {"one-shot write", plain, "old",
         [&](QString& reason) { return writeFileAtomically(plain, big, &reason); }},
        {"streamed write", streamed, "old stream",
         [&](QString& reason) {
             AtomicFile file(streamed);
             bool ok = file.open();
             for (int i = 0; ok && i < 64; ++i)
                 ok = file.write(big.left(1024));
             // commit is evaluated before ok, so it runs even when open or a write failed. The
             // case counts as saved only if every write and the commit succeeded.
             ok = file.commit() && ok;
             reason = file.errorString();
             return ok;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh reason for each case keeps a message left by an earlier case from satisfying the
        // non-empty check.
        QString reason;
        EXPECT_FALSE(c.save(reason));
        EXPECT_EQ(contents(c.file), c.old);
        if (c.file != hive) { // the store says why on standard error only
            EXPECT_FALSE(reason.isEmpty());
        }
    }
    QStringList after = entries(folder);
    // With the filler entry dropped, any other difference, such as a temporary file left by a
    // failed save, fails the comparison.
    after.removeAll(QStringLiteral(".filler"));
    EXPECT_EQ(after, before);

    // With room again the same saves go through.
    disk.release();
    QString reason;
    // The reason string is shared, but only the INI case writes to it, so the message printed on
    // failure is the INI's.
    EXPECT_TRUE(cases[0].save(reason)) << reason.toStdString();
    EXPECT_TRUE(cases[1].save(reason));
    // The value written before the disk filled still reads 5 after both the refused hive write and
    // the accepted one.
    EXPECT_EQ(RegistryStore::instance()
                  .value(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane"), QStringLiteral("DebugMode"))
                  ->toInt(),
              5);
}

// This test checks four things: a replace keeps the old modes, create-only never replaces,
// symbolic links are refused unless Replace is asked, and own modes are applied on replace. It
// also checks that a cancelled or abandoned AtomicFile save leaves the folder and the file as they
// were.
TEST(AtomicFile, KeepsModesCreatesOnlyWhenAskedNeverWritesThroughALinkAndCancelsCleanly)
{
    const QString folder = test::homeFolder();
    const QString path = folder + QStringLiteral("/f.txt");
    ASSERT_TRUE(writeFileAtomically(path, "one"));
    // After the mode is narrowed to owner read and write, the second save must keep it. Qt also
    // reports the User flags because the test user owns the file.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(writeFileAtomically(path, "two"));
    EXPECT_EQ(contents(path), "two");
    EXPECT_EQ(QFile::permissions(path),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // Create-only never replaces.
    AtomicWriteOptions createOnly;
    // replace = false makes the save fail, with a reason, when the file exists. newFileMode 0600
    // (owner read and write) applies to the file the save creates.
    createOnly.replace = false;
    createOnly.newFileMode = 0600;
    QString reason;
    EXPECT_FALSE(writeFileAtomically(path, "three", &reason, createOnly));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(contents(path), "two");
    const QString fresh = folder + QStringLiteral("/new.key");
    ASSERT_TRUE(writeFileAtomically(fresh, "k", nullptr, createOnly));
    EXPECT_EQ(QFile::permissions(fresh),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // A link at the name is never written through: refused, the link and its target as they were, also
    // a link that leads nowhere (nothing is made there) and a create-only save; or, where asked, replaced
    // by the file.
    const QString target = folder + QStringLiteral("/target.ini");
    const QString link = folder + QStringLiteral("/link.ini");
    const QString nowhere = folder + QStringLiteral("/nowhere.ini");
    ASSERT_TRUE(writeFileAtomically(target, "a"));
    ASSERT_TRUE(QFile::link(target, link));
    // nowhere points at made.ini, which does not exist, so a save through it would create that
    // file; the check after the loops shows it never appears.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/made.ini"), nowhere));
    // Two replace settings times two links gives four refused saves, each expected to give the
    // same exact message naming its path.
    for (const bool replace : {true, false}) {
        for (const QString& name : {link, nowhere}) {
            AtomicWriteOptions refused;
            refused.replace = replace;
            // The reason is cleared so each pass is checked against its own message, not one kept
            // from the pass before.
            reason.clear();
            EXPECT_FALSE(writeFileAtomically(name, "b", &reason, refused));
            EXPECT_EQ(reason, QStringLiteral("Cannot write '") + name +
                                  QStringLiteral("': a symbolic link stands at its name and is not written "
                                                 "through"));
            EXPECT_TRUE(QFileInfo(name).isSymLink());
        }
    }
    EXPECT_EQ(contents(target), "a");
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/made.ini")));
    AtomicWriteOptions replaced;
    // With LinkAtPath::Replace the link itself is swapped for a regular file holding "c", while
    // its target keeps "a".
    replaced.linkAtPath = AtomicWriteOptions::LinkAtPath::Replace;
    ASSERT_TRUE(writeFileAtomically(link, "c", nullptr, replaced));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(link), "c");
    EXPECT_EQ(contents(target), "a");
    EXPECT_FALSE(QFile::permissions(link) & QFile::WriteOther); // not the link's own 0777

    // A file whose modes are the program's alone gets them when it is replaced too.
    ASSERT_TRUE(QFile::setPermissions(link, QFileDevice::Permissions(0x6666)));
    AtomicWriteOptions ownModes;
    ownModes.newFileMode = 0600;
    // keepMode = false drops the existing file's modes on replace, so newFileMode 0600 applies and
    // the result reads as owner read and write only.
    ownModes.keepMode = false;
    ASSERT_TRUE(writeFileAtomically(link, "d", nullptr, ownModes));
    EXPECT_EQ(QFile::permissions(link),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // A cancelled or abandoned save leaves nothing behind.
    const QStringList before = entries(folder);
    {
        AtomicFile file(path);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("never"));
        // After cancel, commit must report failure and the target must stay as it was.
        file.cancel();
        EXPECT_FALSE(file.commit());
    }
    {
        // This file goes out of scope with no commit and no cancel; the checks below require that
        // nothing of it stays behind.
        AtomicFile file(path);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("abandoned"));
    }
    // before was taken once new.key, target.ini and the links already existed, so only leftovers
    // of the two AtomicFile saves can make these listings differ.
    EXPECT_EQ(entries(folder), before);
    EXPECT_EQ(contents(path), "two");
}
