/*
 * Computes twip rectangles for the source window's controls from their current figures.
 * layoutSourceWindow first places the window's own controls. It then gives picMain's new inner
 * size to layoutMainArea, and the inner size of the resulting picRecording to
 * layoutRecordingPanel, so all three run in that order within one call. sourceWindowFigures
 * separately grows the fixed header figures to this screen's metrics and derives the least inner
 * height.
 */
#include "capture/pipeline/SourceWindowLayout.h"

#include <algorithm>

namespace orvana::pipeline {

namespace {

qint32 notNegative(qint32 value)
{
    return std::max<qint32>(0, value);
}

} // namespace

RecordingPanelLayout layoutRecordingPanel(qint32 innerWidth, qint32 innerHeight, qint32 cmdRecordHeight,
                                          qint32 lblRecordingDurationHeight)
{
    const qint32 width = notNegative(innerWidth);
    RecordingPanelLayout out;
    // The button sits on the panel's bottom edge, the label 30 above it, and the two meters split
    // the room above the label. Example: inner 2000 x 3000, button 400, label 240: button top
    // 2600, label top 2330, meters 1000 wide and 2300 high, the right one starting at 1000.
    out.cmdRecord = {0, innerHeight - cmdRecordHeight, width, cmdRecordHeight};
    out.lblRecordingDuration = {0, out.cmdRecord.Top - 30 - lblRecordingDurationHeight, width,
                                lblRecordingDurationHeight};
    out.rvmLeftVol = {0, 0, width / 2, notNegative(out.lblRecordingDuration.Top - 30)};
    out.rvmRightVol = {out.rvmLeftVol.Left + out.rvmLeftVol.Width, 0, out.rvmLeftVol.Width,
                       out.rvmLeftVol.Height};
    return out;
}

MainAreaLayout layoutMainArea(const MainAreaInput& input)
{
    MainAreaLayout out;
    // Everything in the main area starts 300 down, and the panel is right-aligned. Example: inner
    // width 9000, panel 2000 and shown: panel left 7000, so the list's right edge is 6940.
    const qint32 height = notNegative(input.InnerHeight - 300);
    out.picRecording = {input.InnerWidth - input.RecordingPanelWidth, 300, input.RecordingPanelWidth, height};
    const qint32 right = input.RecordingPanelShown ? out.picRecording.Left - 60 : input.InnerWidth;
    qint32 listLeft = 780;
    out.txtRawStory = {0, 300, 720, height};
    if (input.RawStoryShown) {
        // With right at 6940 the box is 2313 wide (an integer third, above 720), and the list
        // starts at 2373.
        out.txtRawStory.Width = std::max<qint32>(720, right / 3);
        listLeft = out.txtRawStory.Width + 60;
    }
    out.lvwRecentItems = {listLeft, 300, notNegative(right - listLeft), height};

    if (!input.ColumnWidths.isEmpty()) {
        // The other columns, added as whole numbers.
        qint32 others = 0;
        for (qsizetype i = 0; i < input.ColumnWidths.size(); ++i) {
            // TitleColumn is 1-based, so index i is column i + 1, and the title column is left out
            // of the sum.
            if (i + 1 != input.TitleColumn)
                others += input.ColumnWidths.at(i);
        }
        // Example: list 6000 wide and other columns 3000 gives 6000 - 315 - 3000 = 2685; anything
        // under 1000 becomes 1000.
        out.TitleColumnWidth = std::max<qint32>(1000, out.lvwRecentItems.Width - 90 - 225 - others);
    }
    return out;
}

SourceWindowLayout layoutSourceWindow(const SourceWindowInput& input)
{
    SourceWindowLayout out;
    // Returning early leaves every rectangle at zero and Applied false, so the caller must check
    // Applied before using any of them.
    if (input.Minimised || input.InnerWidth <= 1000 || input.InnerHeight <= 2000)
        return out;
    out.Applied = true;

    out.cmdSettings = input.cmdSettings;
    // Settings is pinned 60 from the right edge. The status strip and then the source-name label
    // shrink to fit before it, so this order of steps matters.
    out.cmdSettings.Left = input.InnerWidth - 60 - input.cmdSettings.Width;

    out.picStatus = input.picStatus;
    out.picStatus.Width = notNegative(out.cmdSettings.Left - 60 - input.picStatus.Left);

    out.lblSourceName = input.lblSourceName;
    out.lblSourceName.Width =
        notNegative(out.picStatus.Width - input.picStatusBorder - 60 - input.lblSourceName.Left);

    out.pnlSourceDisabled = {60, 60, notNegative(out.cmdSettings.Left - 30 - 60),
                             notNegative(input.InnerHeight - input.StatusBar1.Height - 90)};

    out.picMain = input.picMain;
    // picMain keeps its Left as the margin on both sides and ends 90 above the status bar.
    out.picMain.Width = notNegative(input.InnerWidth - 2 * input.picMain.Left);
    out.picMain.Height = notNegative(input.InnerHeight - input.StatusBar1.Height - input.picMain.Top - 90);

    // Moving the main area lays it out, and its recording panel with it.
    MainAreaInput main = input.Main;
    // Removing the border gives the inner size that the nested layout works in.
    main.InnerWidth = notNegative(out.picMain.Width - input.picMainBorder);
    main.InnerHeight = notNegative(out.picMain.Height - input.picMainBorder);
    out.Main = layoutMainArea(main);
    out.Recording = layoutRecordingPanel(notNegative(out.Main.picRecording.Width - input.picRecordingBorder),
                                         notNegative(out.Main.picRecording.Height - input.picRecordingBorder),
                                         input.cmdRecordHeight, input.lblRecordingDurationHeight);

    // The bar keeps 15 twips from the panel's top, right and bottom.
    out.prgProgress = {input.ProgressPanelLeft, input.StatusBar1.Top + 15,
                       notNegative(input.StatusBar1.Width - 15 - input.ProgressPanelLeft),
                       notNegative(input.StatusBar1.Height - 30)};

    const QVector<qint32>& columns = input.Main.ColumnWidths;
    // This rule skips column 3 by position and has no 1000 minimum, so its width can differ from
    // Main.TitleColumnWidth.
    if (columns.size() >= 5) {
        const qint32 others = columns.at(0) + columns.at(1) + columns.at(3) + columns.at(4);
        out.TitleColumnWidth = notNegative(out.Main.lvwRecentItems.Width - others - 320);
    }
    return out;
}

SourceWindowFigures sourceWindowFigures(const SourceWindowMetrics& metrics)
{
    SourceWindowFigures out;
    // Each figure starts at its designed default and only grows, never below it.
    out.LabelHeight = std::max(out.LabelHeight, metrics.LabelHeight);
    // The strip holds its labels with the same margin below them as above, and is as high as the
    // Settings button beside it.
    out.StripHeight =
        std::max({out.StripHeight, SourceWindowFigures::kLabelTop * 2 + out.LabelHeight + metrics.StripBorder,
                  metrics.ButtonHeight});
    // The main area starts as far below the strip as the strip below the window's top.
    out.MainTop = std::max(out.MainTop, SourceWindowFigures::kStripTop * 2 + out.StripHeight);
    // Negative row counts count as none. Example: border 30, header 300 and 4 rows of 240 give a
    // list of 1290; the main area adds MainBorder and 300.
    const qint32 list = metrics.ListBorder + metrics.ListHeaderHeight +
                        std::max<qint32>(0, metrics.ListRows) * metrics.ListRowHeight;
    const qint32 main = metrics.MainBorder + SourceWindowFigures::kListTop + list;
    // Below the main area: 90 and the status bar (the rule of Form_Resize).
    out.MinimumInnerHeight = out.MainTop + main + 90 + metrics.StatusBarHeight;
    return out;
}

} // namespace orvana::pipeline
