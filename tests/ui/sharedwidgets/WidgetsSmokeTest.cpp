/*
 * Checks that a plain widget reports itself visible once shown.
 */
#include <QWidget>

#include <gtest/gtest.h>

TEST(SharedWidgets, OffscreenWindowsCanBeShown)
{
    QWidget w;
    w.show();
    EXPECT_TRUE(w.isVisible());
}
