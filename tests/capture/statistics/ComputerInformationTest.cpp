// What "System Info..." reads of this computer: the readers of /proc's texts, and the rows of this one.
#include "TestEnvironment.h"

#include "capture/statistics/ComputerInformation.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace orvana::statistics;

// Checks the two /proc readers on fixed texts, so their results do not depend on the machine
// running the test.
TEST(ComputerInformation, ProcessorsAndMemoryFromProcTexts)
{
    const QString cpuinfo = QStringLiteral("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                           "model name\t: Intel(R) Xeon(R)   CPU E5-2680 v4 @ 2.40GHz\n\n"
                                           "processor\t: 1\nmodel name\t: Intel(R) Xeon(R) CPU E5-2680 v4\n");
    // The count comes from the second argument, 8, not from the two processor blocks; the first
    // block's model name is used and its run of three spaces becomes one.
    EXPECT_EQ(processorText(cpuinfo, 8), QStringLiteral("8 x Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz"));
    // A text with a "Model" line and no "model name" line still yields the model.
    EXPECT_EQ(processorText(QStringLiteral("processor : 0\nModel : Raspberry Pi 4 Model B\n"), 4),
              QStringLiteral("4 x Raspberry Pi 4 Model B"));
    // With no model found, only the count is given.
    EXPECT_EQ(processorText(QString(), 2), QStringLiteral("2"));
    // A count of 0 gives an empty text even though a model is present.
    EXPECT_EQ(processorText(cpuinfo, 0), QString());

    const auto memory = memoryFromMeminfo(QStringLiteral(
        "MemTotal:       16318340 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n"));
    ASSERT_TRUE(memory.has_value());
    // Values are read in kB and multiplied by 1024: 16318340 kB is 16,709,980,160 bytes, past 32
    // bits, hence the 64-bit literal.
    EXPECT_EQ(memory->totalBytes, 16318340LL * 1024);
    EXPECT_EQ(memory->availableBytes, 8000000LL * 1024);
    // Without a MemAvailable line the total still parses and availableBytes is -1.
    const auto old = memoryFromMeminfo(QStringLiteral("MemTotal: 2048 kB\n"));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->availableBytes, -1);
    // Text without a MemTotal line gives no value at all.
    EXPECT_FALSE(memoryFromMeminfo(QStringLiteral("garbage")).has_value());
}

TEST(ComputerInformation, RowsOfThisComputerAndItsFolders)
{
    const QString home = orvana::test::homeFolder();
    // Three folder cases: one that exists, one below it that does not exist yet, and an empty
    // path.
    const QList<InformationRow> rows =
        computerInformation(QStringLiteral("Orvana News Capture 4.0.25"),
                            {{QStringLiteral("News data folder"), home},
                             {QStringLiteral("Cartaro folder"), home + QStringLiteral("/not/made/yet")},
                             {QStringLiteral("Orvana data folder"), QString()}});
    QStringList items;
    for (const InformationRow& row : rows) {
        items << row.item;
        // Every row needs a visible value, the folder rows included; the failing item is printed.
        EXPECT_FALSE(row.value.trimmed().isEmpty()) << row.item.toStdString();
    }
    // The rows come in a fixed order, the folder rows last in the order given, each named after
    // its label; the indexes below rely on it.
    EXPECT_EQ(items, (QStringList{
                         QStringLiteral("Program"), QStringLiteral("Computer name"), QStringLiteral("System"),
                         QStringLiteral("Kernel"), QStringLiteral("Architecture"),
                         QStringLiteral("Qt version"), QStringLiteral("Processors"), QStringLiteral("Memory"),
                         QStringLiteral("Running for"), QStringLiteral("Disk space of the News data folder"),
                         QStringLiteral("Disk space of the Cartaro folder"),
                         QStringLiteral("Disk space of the Orvana data folder")}));
    EXPECT_EQ(rows[0].value, QStringLiteral("Orvana News Capture 4.0.25"));
    EXPECT_TRUE(rows[3].value.startsWith(QStringLiteral("Linux "))) << rows[3].value.toStdString();
    EXPECT_TRUE(rows[5].value.startsWith(QString::fromLatin1(qVersion())));
    // A folder not made yet is measured on the file system that will hold it.
    EXPECT_TRUE(rows[9].value.contains(QStringLiteral(" free of "))) << rows[9].value.toStdString();
    EXPECT_TRUE(rows[10].value.contains(QStringLiteral(" free of "))) << rows[10].value.toStdString();
    // An empty path is not measured; its row says so instead.
    EXPECT_EQ(rows[11].value, QStringLiteral("No folder is set"));
    // informationText writes each row as "item: value" on its own line, in row order.
    EXPECT_TRUE(informationText(rows).startsWith(
        QStringLiteral("Program: Orvana News Capture 4.0.25\nComputer name: ")));
}
