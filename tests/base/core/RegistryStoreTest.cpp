/*
 * These tests cover the registry emulation, where each root key has its own hive file (hiveFile)
 * read and written through RegistryServices and RegistryStore. They check defaults for missing
 * values, case-insensitive key and value names, separate hives, and string lists. They check
 * listing and deleting keys, that reads see changes made to the file by another process, and that
 * a damaged hive refuses every write until it is mended.
 */
#include "base/core/RegistryStore.h"
#include "base/core/RegistryServices.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace orvana;

TEST(RegistryStore, MissingValuesGiveTheDefaultAndNamesIgnoreCase)
{
    RegistryServices& reg = RegistryServices::instance();
    // Nothing is stored yet, so both reads give the passed default.
    EXPECT_EQ(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugPath", "none"), "none");
    EXPECT_EQ(reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugMode", 7), 7);
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugPath", "/var/log/x"));
    // A trailing backslash and a different case still address the key written above, as the reads
    // with two more spellings show.
    ASSERT_TRUE(reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, "Software\\Corvane\\", "DebugMode", -1));
    EXPECT_EQ(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, "software\\CORVANE", "debugpath"), "/var/log/x");
    EXPECT_EQ(reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, "SOFTWARE\\corvane", "DEBUGMODE"), -1);
    // The two hives are separate.
    EXPECT_EQ(reg.ReadRegistryString(HKEY_CURRENT_USER, "SOFTWARE\\Corvane", "DebugPath", "none"), "none");
    ASSERT_TRUE(reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DEBUGPATH"));
    EXPECT_EQ(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugPath", "gone"), "gone");
    // Deleting a value under a key that does not exist still reports success.
    EXPECT_TRUE(reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", "X"));
}

TEST(RegistryStore, StringListsAndKeysRoundTrip)
{
    RegistryServices& reg = RegistryServices::instance();
    EXPECT_TRUE(reg.ReadRegistryStringList(HKEY_CURRENT_USER, "Software\\Corvane", "List").isEmpty());
    // The list includes an entry with a blank and an empty last entry; both must come back
    // unchanged.
    const QStringList list{"one", "two words", ""};
    ASSERT_TRUE(reg.WriteRegistryStringList(HKEY_CURRENT_USER, "Software\\Corvane", "List", list));
    EXPECT_EQ(reg.ReadRegistryStringList(HKEY_CURRENT_USER, "SOFTWARE\\CORVANE", "list"), list);
    RegistryStore& store = RegistryStore::instance();
    // The key name comes back as it was first written, although it is looked up in lower case.
    EXPECT_EQ(store.subKeys(HKEY_CURRENT_USER, "software"), QStringList{"Corvane"});
    // Deleting the parent key takes its subkeys with it.
    ASSERT_TRUE(store.deleteKey(HKEY_CURRENT_USER, "SOFTWARE"));
    EXPECT_FALSE(store.keyExists(HKEY_CURRENT_USER, "Software\\Corvane"));
}

TEST(RegistryStore, AnotherProcessSeesWritesAndAnInterruptedWriteLosesNothing)
{
    RegistryServices& reg = RegistryServices::instance();
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_CURRENT_USER, "K", "A", "1"));
    const QString file = RegistryStore::hiveFile(HKEY_CURRENT_USER);
    // A write that died before its rename leaves only a temporary file beside the hive.
    test::writeFile(QDir(test::homeFolder()).relativeFilePath(file + ".XyZ123"), "{ half written");
    EXPECT_EQ(reg.ReadRegistryString(HKEY_CURRENT_USER, "K", "A"), "1");
    // Another process writes the hive; this one reads what it wrote.
    QProcess p;
    // sed edits the hive in place, changing the "data" text of the value from 1 to 2; the file
    // path reaches the script as $0.
    p.start("/bin/sh", {"-c", "sed -i 's/\"data\": \"1\"/\"data\": \"2\"/' \"$0\"", file});
    ASSERT_TRUE(p.waitForFinished());
    // The read returns 2, so the store does not answer from a copy kept from before the other
    // process's edit.
    EXPECT_EQ(reg.ReadRegistryString(HKEY_CURRENT_USER, "K", "A"), "2");
}

TEST(RegistryStore, ADamagedHiveIsNeverWrittenUntilItIsMended)
{
    RegistryServices& reg = RegistryServices::instance();
    RegistryStore& store = RegistryStore::instance();
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugPath", "/var/log/x"));
    ASSERT_TRUE(reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugMode", 5));
    // An empty damage list means the hive parsed as sound.
    EXPECT_TRUE(store.damage(HKEY_LOCAL_MACHINE).isEmpty());
    const QString file = RegistryStore::hiveFile(HKEY_LOCAL_MACHINE);
    const QByteArray sound = test::readFile(file);

    // One bad byte, as a hand edit leaves it; and a file that is JSON but not a hive.
    QByteArray oneBadByte = sound;
    // The first ':' becomes ';', so the file no longer parses.
    oneBadByte[oneBadByte.indexOf(':')] = ';';
    for (const QByteArray& damaged : {oneBadByte, QByteArray("[1, 2]")}) {
        SCOPED_TRACE(damaged.left(20).toStdString());
        test::writeFile(QDir(test::homeFolder()).relativeFilePath(file), damaged);
        // The damage report names the hive file, and reads of it fall back to defaults.
        EXPECT_TRUE(store.damage(HKEY_LOCAL_MACHINE).contains(file));
        EXPECT_EQ(reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugMode", 7), 7);
        EXPECT_FALSE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "New", "value"));
        EXPECT_FALSE(store.deleteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugPath"));
        EXPECT_FALSE(store.deleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE"));
        // Every refused write and delete left the damaged bytes exactly as they were.
        EXPECT_EQ(test::readFile(file), damaged);
        // The other hive is not affected.
        EXPECT_TRUE(reg.WriteRegistryString(HKEY_CURRENT_USER, "SOFTWARE\\Corvane", "Other", "fine"));
    }

    // Mended by hand: every value is back and writes go through again.
    test::writeFile(QDir(test::homeFolder()).relativeFilePath(file), sound);
    // Once the sound bytes are back, the damage report is empty again without any other call.
    EXPECT_TRUE(store.damage(HKEY_LOCAL_MACHINE).isEmpty());
    EXPECT_EQ(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugPath"), "/var/log/x");
    EXPECT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "New", "value"));
    EXPECT_EQ(reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugMode"), 5);
}
