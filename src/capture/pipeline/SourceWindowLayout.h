#pragma once

#include <QVector>
#include <QtGlobal>

#include <optional>

// Where the source window's controls go for a given size, in twips. The window reads the current figures
// of its controls, asks these functions, and applies the answer; nothing here touches a widget. Widths
// and heights that the rules would make negative (a window too small for them) are given as 0.
namespace orvana::pipeline {

struct TwipRect
{
    qint32 Left = 0;
    qint32 Top = 0;
    qint32 Width = 0;
    qint32 Height = 0;

    bool operator==(const TwipRect&) const = default;
};

// picRecording_Resize: on the panel's inner size, where the record button, the duration label and the two
// level meters go. Heights of the button and the label are theirs and kept.
struct RecordingPanelLayout
{
    TwipRect cmdRecord;
    TwipRect lblRecordingDuration;
    TwipRect rvmLeftVol;
    TwipRect rvmRightVol;
};
RecordingPanelLayout layoutRecordingPanel(qint32 innerWidth, qint32 innerHeight, qint32 cmdRecordHeight,
                                          qint32 lblRecordingDurationHeight);

// picMain_Resize: on the main area's inner size, the recording panel hugs the right edge and the
// recent-items list fills the rest; the Title column takes what the other columns leave, less 315, but at
// least 1000.
struct MainAreaInput
{
    qint32 InnerWidth = 0;
    qint32 InnerHeight = 0;
    qint32 RecordingPanelWidth = 0;
    bool RecordingPanelShown = false; // the recording-panel flag of the source
    QVector<qint32> ColumnWidths;     // the list's columns in order
    qint32 TitleColumn = 3;           // 1-based index of the column keyed "TITLE"
    bool RawStoryShown = false;       // the raw story box shows (a diagnostic log level is set)
};
struct MainAreaLayout
{
    TwipRect picRecording;
    TwipRect lvwRecentItems;
    // The raw story box at the list's left: 720 wide beside a list starting at 780, or, while it shows,
    // a third of the room (at least 720) so that its lines can be read, the list 60 to its right.
    TwipRect txtRawStory;
    std::optional<qint32> TitleColumnWidth; // none for a list without columns
};
MainAreaLayout layoutMainArea(const MainAreaInput& input);

// Form_Resize: the window's own controls. Nothing is laid out (Applied false) while the window is minimised
// or its inner width is 1000 or less or its inner height 2000 or less. Moving the main area lays it out in
// turn (Main), and the recording panel with it (Recording); the Title column is then sized from the list's
// new width, less the columns 1, 2, 4 and 5 and 320 (left alone for a list of fewer than five columns).
struct SourceWindowInput
{
    bool Minimised = false;
    qint32 InnerWidth = 0;
    qint32 InnerHeight = 0;
    TwipRect cmdSettings;
    TwipRect picStatus;
    qint32 picStatusBorder = 0; // picStatus width less its inner width
    TwipRect lblSourceName;
    TwipRect pnlSourceDisabled;
    TwipRect picMain;
    qint32 picMainBorder = 0; // picMain width (and height) less its inner width (and height)
    TwipRect StatusBar1;
    qint32 ProgressPanelLeft = 0; // left of the status-bar panel keyed "progress", read after its refresh
    qint32 picRecordingBorder = 0;
    qint32 cmdRecordHeight = 0;
    qint32 lblRecordingDurationHeight = 0;
    MainAreaInput Main; // inner size taken from the laid-out picMain
};
struct SourceWindowLayout
{
    bool Applied = false;
    TwipRect cmdSettings;
    TwipRect picStatus;
    TwipRect lblSourceName;
    TwipRect pnlSourceDisabled;
    TwipRect picMain;
    TwipRect prgProgress;
    MainAreaLayout Main;
    RecordingPanelLayout Recording;
    std::optional<qint32> TitleColumnWidth; // the Form_Resize width, which the window sets last
};
SourceWindowLayout layoutSourceWindow(const SourceWindowInput& input);

// The figures the resize rules leave as they are (the header strip's height, the main area's top, the
// height of the labels), at the fonts and metrics of this screen: each is its designed figure, grown
// where a control needs more to show its text whole. And the least inner height of the window that shows
// every control whole with `ListRows` rows of the recent-items list under its header.
struct SourceWindowMetrics
{
    qint32 LabelHeight = 0;     // the height a label needs for one line of its font
    qint32 ButtonHeight = 0;    // the Settings button's own height
    qint32 StripBorder = 0;     // picStatus height less its inner height
    qint32 MainBorder = 0;      // picMain height less its inner height
    qint32 StatusBarHeight = 0; // the status bar's own height
    qint32 ListHeaderHeight = 0;
    qint32 ListRowHeight = 0;
    qint32 ListBorder = 0; // the list's height less its viewport's and header's
    qint32 ListRows = 4;
};
struct SourceWindowFigures
{
    static constexpr qint32 kStripTop = 60;
    static constexpr qint32 kLabelTop = 45;   // the labels' top inside the header strip
    static constexpr qint32 kListTop = 300;   // the list's top inside the main area
    static constexpr qint32 kCaptionTop = 30; // the "Text:" and "Audio:" row inside the main area
    qint32 LabelHeight = 240;
    qint32 StripHeight = 330;
    qint32 MainTop = 450;
    qint32 MinimumInnerHeight = 0;
};
SourceWindowFigures sourceWindowFigures(const SourceWindowMetrics& metrics);

} // namespace orvana::pipeline
