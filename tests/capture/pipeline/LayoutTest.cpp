#include "capture/pipeline/SourceWindowLayout.h"

#include <gtest/gtest.h>

using namespace orvana::pipeline;

namespace {

// A window of 12000 x 3370 twips inner size, laid out as the window is built.
SourceWindowInput window(qint32 width = 12000, qint32 height = 3370)
{
    SourceWindowInput in;
    in.InnerWidth = width;
    in.InnerHeight = height;
    in.cmdSettings = {10000, 60, 1200, 375};
    in.picStatus = {60, 60, 9000, 600};
    in.picStatusBorder = 30;
    in.lblSourceName = {120, 60, 4000, 300};
    in.pnlSourceDisabled = {0, 0, 100, 100};
    in.picMain = {60, 700, 100, 100};
    in.StatusBar1 = {0, height - 330, width, 330};
    in.ProgressPanelLeft = 8000;
    in.cmdRecordHeight = 375;
    in.lblRecordingDurationHeight = 255;
    in.Main.RecordingPanelWidth = 1500;
    in.Main.ColumnWidths = {360, 2000, 3500, 900, 1200};
    return in;
}

} // namespace

TEST(Layout, WindowSizeTest)
{
    SourceWindowInput minimised = window();
    minimised.Minimised = true;
    EXPECT_FALSE(layoutSourceWindow(minimised).Applied);
    EXPECT_FALSE(layoutSourceWindow(window(1000, 3370)).Applied);
    EXPECT_FALSE(layoutSourceWindow(window(12000, 2000)).Applied);
    EXPECT_TRUE(layoutSourceWindow(window(1001, 2001)).Applied);
}

TEST(Layout, FormResize)
{
    const SourceWindowLayout out = layoutSourceWindow(window());
    ASSERT_TRUE(out.Applied);
    EXPECT_EQ(out.cmdSettings, (TwipRect{12000 - 60 - 1200, 60, 1200, 375}));
    EXPECT_EQ(out.picStatus, (TwipRect{60, 60, 10740 - 60 - 60, 600}));
    EXPECT_EQ(out.lblSourceName, (TwipRect{120, 60, 10620 - 30 - 60 - 120, 300}));
    EXPECT_EQ(out.pnlSourceDisabled, (TwipRect{60, 60, 10740 - 30 - 60, 3370 - 330 - 90}));
    // Same margin right as left; 90 above the status bar.
    EXPECT_EQ(out.picMain, (TwipRect{60, 700, 12000 - 120, 3370 - 330 - 700 - 90}));
    EXPECT_EQ(out.prgProgress, (TwipRect{8000, 3040 + 15, 12000 - 15 - 8000, 300}));

    // The recording panel hidden: the list reaches the right edge of the main area.
    EXPECT_EQ(out.Main.lvwRecentItems, (TwipRect{780, 300, 11880 - 780, 2250 - 300}));
    // The Title column takes what the others leave less 320, after the main area's own sizing.
    ASSERT_TRUE(out.TitleColumnWidth.has_value());
    EXPECT_EQ(*out.TitleColumnWidth, 11100 - (360 + 2000 + 900 + 1200) - 320);

    SourceWindowInput fewColumns = window();
    fewColumns.Main.ColumnWidths = {360, 2000, 3500};
    EXPECT_FALSE(layoutSourceWindow(fewColumns).TitleColumnWidth.has_value());
}

TEST(Layout, MainArea)
{
    MainAreaInput in;
    in.InnerWidth = 9000;
    in.InnerHeight = 2000;
    in.RecordingPanelWidth = 1500;
    in.RecordingPanelShown = true;
    in.ColumnWidths = {360, 2000, 3500, 900, 1200};
    MainAreaLayout out = layoutMainArea(in);
    EXPECT_EQ(out.picRecording, (TwipRect{7500, 300, 1500, 1700}));
    // With the panel shown the list stops 60 short of it.
    EXPECT_EQ(out.lvwRecentItems, (TwipRect{780, 300, 7500 - 60 - 780, 1700}));
    EXPECT_EQ(out.TitleColumnWidth, 6660 - 315 - (360 + 2000 + 900 + 1200));

    // Never below 1000 here; sizes that would be negative are 0.
    in.InnerWidth = 2000;
    in.InnerHeight = 200;
    out = layoutMainArea(in);
    EXPECT_EQ(out.TitleColumnWidth, 1000);
    EXPECT_EQ(out.lvwRecentItems.Width, 0);
    EXPECT_EQ(out.lvwRecentItems.Height, 0);

    in.ColumnWidths.clear();
    EXPECT_FALSE(layoutMainArea(in).TitleColumnWidth.has_value());
}

// With a diagnostic log level the raw story box shows: it takes a third of the list's room (never less
// than its design width) and the list starts 60 to its right; without, it keeps its design place.
TEST(Layout, RawStoryBoxIsWideEnoughToReadWhileItShows)
{
    MainAreaInput in;
    in.InnerWidth = 11000;
    in.InnerHeight = 2000;
    in.RecordingPanelWidth = 1500;
    in.ColumnWidths = {360, 2000, 3500, 900, 1200};
    MainAreaLayout out = layoutMainArea(in);
    EXPECT_EQ(out.txtRawStory, (TwipRect{0, 300, 720, 1700}));
    EXPECT_EQ(out.lvwRecentItems, (TwipRect{780, 300, 11000 - 780, 1700}));

    in.RawStoryShown = true;
    out = layoutMainArea(in);
    EXPECT_EQ(out.txtRawStory, (TwipRect{0, 300, 11000 / 3, 1700}));
    EXPECT_EQ(out.lvwRecentItems, (TwipRect{11000 / 3 + 60, 300, 11000 - 11000 / 3 - 60, 1700}));
    in.RecordingPanelShown = true;
    out = layoutMainArea(in);
    EXPECT_EQ(out.txtRawStory.Width, (9500 - 60) / 3);
    EXPECT_EQ(out.lvwRecentItems.Left + out.lvwRecentItems.Width, 9500 - 60);
    in.InnerWidth = 2000;
    EXPECT_EQ(layoutMainArea(in).txtRawStory.Width, 720);
}

TEST(Layout, RecordingPanel)
{
    const RecordingPanelLayout out = layoutRecordingPanel(1501, 1700, 375, 255);
    EXPECT_EQ(out.cmdRecord, (TwipRect{0, 1325, 1501, 375}));
    EXPECT_EQ(out.lblRecordingDuration, (TwipRect{0, 1325 - 30 - 255, 1501, 255}));
    EXPECT_EQ(out.rvmLeftVol, (TwipRect{0, 0, 750, 1040 - 30}));
    EXPECT_EQ(out.rvmRightVol, (TwipRect{750, 0, 750, 1010}));

    const RecordingPanelLayout tiny = layoutRecordingPanel(-20, 100, 375, 255);
    EXPECT_EQ(tiny.cmdRecord.Width, 0);
    EXPECT_EQ(tiny.rvmLeftVol.Height, 0);
}

TEST(Layout, FixedFiguresGrowWithTheFontsAndGiveTheLeastHeight)
{
    // Small fonts keep the designed figures.
    SourceWindowMetrics m;
    m.LabelHeight = 200;
    m.ButtonHeight = 300;
    m.StatusBarHeight = 330;
    m.ListHeaderHeight = 300;
    m.ListRowHeight = 270;
    m.ListBorder = 30;
    SourceWindowFigures f = sourceWindowFigures(m);
    EXPECT_EQ(f.LabelHeight, 240);
    EXPECT_EQ(f.StripHeight, 330);
    EXPECT_EQ(f.MainTop, 450);
    // The main area's top, the list under its caption row with four rows, 90 and the status bar.
    EXPECT_EQ(f.MinimumInnerHeight, 450 + 300 + 30 + 300 + 4 * 270 + 90 + 330);

    // A taller font grows the labels, the strip around them and the main area's top with it; a taller
    // button grows the strip further.
    m.LabelHeight = 300;
    m.StripBorder = 30;
    f = sourceWindowFigures(m);
    EXPECT_EQ(f.LabelHeight, 300);
    EXPECT_EQ(f.StripHeight, 45 + 300 + 45 + 30);
    EXPECT_EQ(f.MainTop, 60 + 420 + 60);
    m.ButtonHeight = 480;
    m.MainBorder = 30;
    f = sourceWindowFigures(m);
    EXPECT_EQ(f.StripHeight, 480);
    EXPECT_EQ(f.MainTop, 600);
    EXPECT_EQ(f.MinimumInnerHeight, 600 + 30 + 300 + 30 + 300 + 4 * 270 + 90 + 330);
}
