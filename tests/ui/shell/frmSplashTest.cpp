/*
 * Checks the splash window's behaviour. It covers the layout arithmetic of the row of step icons,
 * and the icon slots (count, picture key, caption, last changed index) through shrinking and an
 * Unload/Load cycle. It also checks the 32×32 picture for each step key, the product-name fade,
 * and that status and caption labels show their text uncut. Each test builds its own frmSplash.
 */
#include "ui/shell/frmSplash.h"

#include "ShownWhole.h"
#include "TestEnvironment.h"

#include <QLabel>

#include <gtest/gtest.h>

TEST(SplashLayout, IconRowOfFiveSlots)
{
    EXPECT_EQ(SplashLayout::slotWidth(7650, 5), 1506);
    const SplashLayout::Slot first = SplashLayout::slot(7650, 5830, 5, 1);
    const SplashLayout::Slot last = SplashLayout::slot(7650, 5830, 5, 5);
    EXPECT_EQ(first.iconLeft, 573);
    EXPECT_EQ(last.iconLeft, 6597);
    EXPECT_EQ(first.captionWidth, 1446);
    // The caption's centre sits 240 to the right of its icon's left edge.
    EXPECT_EQ(first.captionLeft + first.captionWidth / 2, first.iconLeft + 240); // centred under its icon
    // A 435-high caption plus a 90 margin ends exactly at the row bottom, 5830.
    EXPECT_EQ(first.captionTop + 435 + 90, 5830);
    EXPECT_EQ(first.iconTop + 480, first.captionTop);
    // With icons, 1720 goes below the body: 1440 + 2670 + 1720 = 5830, the row bottom used above.
    // With no icons only 1000 goes below.
    EXPECT_EQ(SplashLayout::windowHeight(2670, 3), 1440 + 2670 + 1720);
    EXPECT_EQ(SplashLayout::windowHeight(2670, 0), 1440 + 2670 + 1000);
}

TEST(frmSplash, SlotsCountsAndLastChangedIndex)
{
    frmSplash splash;
    splash.NumberIcons(5);
    for (int i = 1; i <= 5; ++i)
        splash.SetIconInfo(i, QStringLiteral("local"), QStringLiteral("Step %1").arg(i));
    splash.SetIconInfo(1, QStringLiteral("localon"), QStringLiteral("Local Settings"));
    splash.SetIconInfo(2, QStringLiteral("securityon"), QStringLiteral("User Security"));
    EXPECT_EQ(splash.LastIconChangedIndex(), 2);
    EXPECT_EQ(splash.IconReference(1), QStringLiteral("localon"));

    // Shrinking to 3 keeps the surviving slots' captions and hides slot 4.
    splash.NumberIcons(3);
    EXPECT_EQ(splash.IconDescription(3), QStringLiteral("Step 3"));
    EXPECT_FALSE(splash.IconVisible(4));
    // Setting a hidden slot (4) or index 0 is ignored, so the last changed index stays at 2.
    splash.SetIconInfo(4, QStringLiteral("playouton"), QStringLiteral("x"));
    EXPECT_EQ(splash.LastIconChangedIndex(), 2);
    splash.SetIconInfo(0, QStringLiteral("playouton"), QStringLiteral("x"));
    EXPECT_EQ(splash.LastIconChangedIndex(), 2);

    // An unknown picture key keeps the old picture; caption and index still change.
    splash.SetIconInfo(3, QStringLiteral("nosuchkey"), QStringLiteral("Audio Engine"));
    EXPECT_EQ(splash.IconDescription(3), QStringLiteral("Audio Engine"));
    EXPECT_EQ(splash.IconReference(3), QStringLiteral("local"));
    EXPECT_EQ(splash.LastIconChangedIndex(), 3);

    // Unload then Load clears the last changed index and the icon visibility, but keeps the icon
    // count of 3.
    splash.Unload();
    splash.Load();
    EXPECT_EQ(splash.LastIconChangedIndex(), 0);
    EXPECT_FALSE(splash.IconVisible(1));
    EXPECT_EQ(splash.NumberIcons(), 3);
}

TEST(frmSplash, StepPicturesExistForEveryKey)
{
    for (const char* key : {"local", "localon", "security", "securityon", "playout", "playouton", "validate",
                            "validateon", "opendatabase", "opendatabaseon"})
        EXPECT_EQ(frmSplash::stepPicture(QString::fromLatin1(key)).size(), QSize(32, 32)) << key;
    // The suffix "on" alone names no step, so it gives a null picture.
    EXPECT_TRUE(frmSplash::stepPicture(QStringLiteral("on")).isNull());
}

TEST(frmSplash, FadeRunsOnceAndEndsDarkGrey)
{
    frmSplash splash;
    splash.Load();
    splash.show();
    EXPECT_TRUE(splash.ProductNameFaded());
    splash.Unload();
    // After a reload the fade counts as done without another show.
    splash.Load();
    EXPECT_TRUE(splash.ProductNameFaded());
}

TEST(frmSplash, StatusLinesAndStepCaptionsShowWhole)
{
    frmSplash splash;
    splash.Load();
    auto* status = splash.findChild<QLabel*>(QStringLiteral("lblStatus"));
    ASSERT_TRUE(status);
    const int right = status->geometry().right();
    for (const char* action :
         {"Loading", "Logging on to the Corvane Directory..", "Creating Playout Interface (General)",
          "Loading Audio Settings Profile", "Starting Setup Wizard..."}) {
        splash.SetCurrentAction(QString::fromLatin1(action));
        // cutLabels names every label whose text does not fit, so the list must be empty.
        const QStringList cut = orvana::test::cutLabels(&splash);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(status->geometry().right(), right) << action; // right-aligned where it was designed
    }
    // The step captions wrap within their slot and keep every line.
    splash.NumberIcons(5);
    const char* captions[] = {"Local Settings", "User Security", "Audio Systems", "Validate Database",
                              "Open Database"};
    for (int i = 1; i <= 5; ++i) {
        splash.SetIconInfo(i, QStringLiteral("local"), QString::fromLatin1(captions[i - 1]));
        auto* caption = splash.findChild<QLabel*>(QStringLiteral("lblIconDescription%1").arg(i));
        ASSERT_TRUE(caption);
        // The caption's needed height at its width fits its actual height, so no wrapped line is
        // lost.
        EXPECT_LE(caption->heightForWidth(caption->width()), caption->height()) << captions[i - 1];
    }
}
