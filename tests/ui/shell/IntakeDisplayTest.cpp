// What the intake shows on the main window: the recent-intake lines and the intake's status text, shown
// once a batch.
#include "ui/shell/IntakeDisplay.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

// A burst of lines handed in one batch is laid into the list once, bounded to the newest 101, the newest
// selected; the next batch adds behind it.
TEST(IntakeDisplay, ABurstOfLinesIsLaidOutOnce)
{
    QListWidget list;
    QStatusBar bar;
    IntakeDisplay display(&list, &bar, {});
    QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
    for (int i = 1; i <= 20000; ++i)
        display.addLine(QStringLiteral("item %1").arg(i));
    EXPECT_EQ(list.count(), 0); // not inside the batch that handed them
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.count() > 0; }, 5000));
    EXPECT_EQ(inserted.count(), 1);
    ASSERT_EQ(list.count(), IntakeDisplay::kMaxLines);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("item 19900"));
    EXPECT_EQ(list.currentRow(), IntakeDisplay::kMaxLines - 1);

    display.addLine(QStringLiteral("item 20001"));
    display.addLine(QStringLiteral("item 20002"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.item(list.count() - 1)->text().endsWith("20002"); }, 5000));
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(list.count(), IntakeDisplay::kMaxLines);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("item 19902"));
    EXPECT_EQ(list.currentRow(), IntakeDisplay::kMaxLines - 1);
}

// The status bar ends on the last text handed over; a text another part of the window put there after the
// intake's stays; an empty text clears at once and lets the window show its own.
TEST(IntakeDisplay, TheStatusEndsOnTheNewestText)
{
    QListWidget list;
    QStatusBar bar;
    int cleared = 0;
    IntakeDisplay display(&list, &bar, [&cleared] { ++cleared; });
    display.setStatus(QStringLiteral("Checking RSS feed http://a..."));
    display.setStatus(QStringLiteral("Checking RSS feed http://b..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.currentMessage().isEmpty(); }, 5000));
    EXPECT_EQ(bar.currentMessage(), QStringLiteral("Checking RSS feed http://b..."));

    display.setStatus(QStringLiteral("Checking RSS feed http://c..."));
    bar.showMessage(QStringLiteral("Housekeeping Started..."));
    QTest::qWait(3 * IntakeDisplay::kIntervalMs);
    EXPECT_EQ(bar.currentMessage(), QStringLiteral("Housekeeping Started..."));

    bar.showMessage(QStringLiteral("Housekeeping Finished"));
    display.setStatus(QStringLiteral("Checking RSS feed http://d..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.currentMessage().endsWith("d..."); }, 5000));

    display.setStatus(QStringLiteral("Checking RSS feed http://e..."));
    display.setStatus(QString());
    EXPECT_TRUE(bar.currentMessage().isEmpty());
    EXPECT_EQ(cleared, 1);
    QTest::qWait(3 * IntakeDisplay::kIntervalMs);
    EXPECT_TRUE(bar.currentMessage().isEmpty());
}
