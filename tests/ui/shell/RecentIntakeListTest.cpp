// The recent-intake list of the main window: what the Twitter and RSS intake filed, newest last.
#include "uitest/ShellTestSupport.h"

#include <QListWidget>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using shelltest::Program;

TEST(RecentIntakeList, KeepsTheNewest101LinesWithTheNewestSelected)
{
    Program p(QStringLiteral("/Profile=Demo"));
    QListWidget* list = p.main->listRecentTweets;
    for (int i = 1; i <= 150; ++i)
        p.main->AddToTwitterRSSLog(QStringLiteral("desk: item %1").arg(i));
    // Shown together once the batch is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 101; }, 10000));
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral(" desk: item 50")));
    EXPECT_TRUE(list->item(100)->text().endsWith(QStringLiteral(" desk: item 150")));
    EXPECT_EQ(list->currentRow(), 100);
    // Each line begins with the day and time it was added.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\S+ \\d\\d:\\d\\d:\\d\\d desk: item 150$"))
                    .match(list->item(100)->text())
                    .hasMatch())
        << list->item(100)->text().toStdString();

    p.main->AddToTwitterRSSLog(QStringLiteral("   "));
    QTest::qWait(200);
    EXPECT_EQ(list->count(), 101);
    EXPECT_TRUE(list->item(100)->text().endsWith(QStringLiteral(" desk: item 150")));
}

TEST(RecentIntakeList, StretchesWithItsPanel)
{
    Program p(QStringLiteral("/Profile=Demo"));
    QWidget* panel = p.main->picDirectCapture;
    QListWidget* list = p.main->listRecentTweets;
    const QPoint corner = list->pos();
    panel->resize(600, panel->height());
    p.main->picDirectCapture_Resize();
    EXPECT_EQ(list->pos(), corner);
    EXPECT_EQ(list->x() + list->width() + corner.x(), panel->contentsRect().width());
    EXPECT_EQ(list->y() + list->height() + corner.y(), panel->contentsRect().height());
}
