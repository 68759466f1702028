/*
 * Runs the window of one capture source: a strip with a status light, the source's name, status
 * captions and a Settings button; a main area with recent captured items, raw text and a recording
 * panel; and a status bar. The capture work lives in a CaptureSource that reports through the
 * nested Display, which batches what comes in. Form_Load prepares the list and calls LoadSettings;
 * Begin starts polling and opens the serial ports; Form_QueryUnload and Unload close them.
 * Pipeline functions compute the layout in twips, and per-input faults in inputFaults_ drive the
 * status text and the red light.
 */
#include "ui/source/frmSource.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/DateTimeServices.h"
#include "base/core/FileSystemServices.h"
#include "base/core/GeneralServices.h"
#include "base/core/IniFile.h"
#include "base/core/PromptService.h"
#include "base/core/SystemInformation.h"
#include "base/core/TextCodec.h"
#include "capture/audioimport/AudioImport.h"
#include "capture/comm/uComm3.h"
#include "capture/context/News4_API.h"
#include "capture/pipeline/SourceWindowLayout.h"
#include "capture/pipeline/StoryFieldRoute.h"
#include "capture/pipeline/StoryText.h"
#include "capture/source/CaptureDisplay.h"
#include "capture/source/SerialInput.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "net/clients/cFTP.h"
#include "net/windowmessages/WindowMessages.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/recorder/uDriftenRecorder4.h"
#include "ui/webbrowser/uWebBrowser.h"
#include "ui/widgets/AudioAmpBar2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <utility>

using namespace cvGeneral;
using orvana::MsgBox;
using orvana::NewsStoryPtr;
namespace pl = orvana::pipeline;

namespace {

// One dialog callable, made on first use and shared by every source window;
// setSourceSettingsDialog replaces it. cmdSettings_Click calls it only when it tests true, so
// until one is set the Settings button confirms nothing.
frmSource::SourceSettingsDialog& settingsDialog()
{
    static frmSource::SourceSettingsDialog dialog;
    return dialog;
}

// The recent-items columns: key, header, width in twips.
struct RecentColumn
{
    const char* key;
    const char* header;
    int widthTwips;
};
// Column order of the recent-items list. Form_Load converts each width to pixels (360 twips is 24
// px at 96 dpi) and stores each key as the header's user data. The first column has no header and
// shows the row's kind icon.
constexpr RecentColumn kRecentColumns[] = {{"REFERENCE", "", 360},
                                           {"DATETIME", "Captured Date/Time", 2000},
                                           {"TITLE", "Title", 3500},
                                           {"AUDIO", "Audio", 900},
                                           {"CATEGORY", "Category", 1200}};
// Column 3 (index 2) is the Title column: fitRecentColumns leaves it alone, and the layout
// functions give it the width the other columns leave.
constexpr int kTitleColumn = 3; // 1-based

// Design-time figures of the window, in twips, that the resize handlers leave as they are; the heights
// of the header strip, the main area's top and the labels' height grow with the fonts
// (pipeline::sourceWindowFigures).
constexpr int kStripLeft = 60;
constexpr int kMainLeft = 60;
// kSettingsWidth and kRecordingWidth also set the widths of the Settings button, of the recording
// panel and of two of its children in buildControls.
constexpr int kSettingsWidth = 1200;
constexpr int kRecordingWidth = 1500;

// Draws the 16×16 pictures the window uses, by key. The five led keys give a circle in their
// colour, "enrecord" a red disc, "enstop" a black square and "waveform" nine blue bars centred on
// y 8. Any other key gives a white page, with text lines only for "page", so "blankpage" or an
// unknown key gives an empty page.
QIcon drawIcon(const QString& key)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    static const QHash<QString, QColor> leds = {{QStringLiteral("redled"), QColor(0xd0, 0x20, 0x20)},
                                                {QStringLiteral("yellowled"), QColor(0xe0, 0xc0, 0x00)},
                                                {QStringLiteral("greenled"), QColor(0x20, 0xb0, 0x20)},
                                                {QStringLiteral("blueled"), QColor(0x20, 0x60, 0xd0)},
                                                {QStringLiteral("greyled"), QColor(0x90, 0x90, 0x90)}};
    if (leds.contains(key)) {
        p.setPen(Qt::darkGray);
        p.setBrush(leds.value(key));
        p.drawEllipse(2, 2, 12, 12);
    } else if (key == QLatin1String("enrecord")) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xc0, 0, 0));
        p.drawEllipse(3, 3, 10, 10);
    } else if (key == QLatin1String("enstop")) {
        p.fillRect(4, 4, 8, 8, Qt::black);
    } else if (key == QLatin1String("waveform")) {
        p.setPen(QPen(QColor(0x20, 0x60, 0xd0), 1.5));
        const int heights[] = {3, 7, 11, 5, 9, 13, 6, 10, 4};
        // Bar i stands at x 2 + 1.5i and is heights[i] tall about the middle: bar 5, 13 high, runs
        // from y 1.5 to 14.5 at x 9.5.
        for (int i = 0; i < 9; ++i)
            p.drawLine(QPointF(2 + i * 1.5, 8 - heights[i] / 2.0),
                       QPointF(2 + i * 1.5, 8 + heights[i] / 2.0));
    } else {
        p.setPen(Qt::darkGray);
        p.setBrush(Qt::white);
        p.drawRect(3, 1, 10, 14);
        if (key == QLatin1String("page"))
            for (int y = 4; y <= 12; y += 2)
                p.drawLine(5, y, 11, y);
    }
    return QIcon(pixmap);
}

} // namespace

// What the source's capture work shows, shown on the window while it lives. The story texts, the recent
// rows and the status text are shown together, at most once per DisplayIntervalMs: what comes during one
// turn of the event loop (a batch of filed stories) is shown on the next, and what comes within the
// interval after a showing waits for its end; the newest text wins, recent rows all come, in order, with
// one scroll. A pass's end shows what waits at once. The light and the other captions are shown at once.
class frmSource::Display : public orvana::capture::ICaptureDisplay
{
public:
    // The timer is a member, so it and its connection end with the Display; a timeout shows
    // whatever waits.
    explicit Display(frmSource& window) : window_(&window)
    {
        showTimer_.setSingleShot(true);
        QObject::connect(&showTimer_, &QTimer::timeout, [this] { showWaiting(); });
    }
    // Only the newest status waits; an earlier one not yet shown is dropped. An empty text still
    // counts, because hasStatus tells it apart from no text at all.
    void SetStatusText(const QString& text) override
    {
        waiting_.status = text;
        waiting_.hasStatus = true;
        showSoon();
    }
    // The light goes straight to the window. window_ is a guarded pointer that becomes null once
    // the window is gone, so reports after that are dropped.
    void SetDisplayStatus(qint32 light, const QString& text) override
    {
        if (window_)
            window_->SetDisplayStatus(light, text);
    }
    // A fault sets the status text: what waits is shown first, so that the texts come in their order.
    void SetInputFault(const QString& input, const QString& text) override
    {
        showWaiting();
        if (window_)
            window_->SetInputFault(input, text);
    }
    // An input with no recorded fault changes nothing, so nothing waiting is shown early for it;
    // otherwise the waiting texts go first, as they do for a fault.
    void ClearInputFault(const QString& input) override
    {
        if (!window_ || !window_->inputFaults_.contains(input))
            return;
        showWaiting();
        window_->ClearInputFault(input);
    }
    void AddRecentItem(qint32 kind, qint32 reference, const QDateTime& captured, const QString& title,
                       const QString& audio, const QString& category) override
    {
        (void)reference; // rows carry no reference
        // Rows gather in arrival order, with the fields in RecentRow's order: kind, time, title,
        // audio, category.
        waiting_.rows.append({kind, captured, title, audio, category});
        // Only the newest rows stay in the list.
        if (waiting_.rows.size() > kMaxRecentItems)
            waiting_.rows.removeFirst();
        showSoon();
    }
    // A text of any size shows only its beginning (cut when it is shown): the window is held no longer
    // by a big one.
    void ShowRawStory(const QString& text) override
    {
        waiting_.raw = text;
        waiting_.hasRaw = true;
        showSoon();
    }
    // As with the raw text, only the newest story body waits, and ShownPart cuts it only when it
    // is shown.
    void ShowStory(const QString& body) override
    {
        waiting_.story = body;
        waiting_.hasStory = true;
        showSoon();
    }
    void SetCurrentStatusCaption(const QString& caption) override
    {
        if (window_ && window_->lblCurrentStatus)
            window_->SetCurrentStatusCaption(caption);
    }
    void SetTextCaptureCaption(const QString& caption) override
    {
        if (window_ && window_->lblTextCapture)
            window_->lblTextCapture->setText(caption);
    }
    // Only the end of a busy spell matters here: busy false shows what waits at once, and busy
    // true does nothing.
    void SetBusyMark(bool busy) override
    {
        if (!busy)
            showWaiting();
    }
    void SetAudioStatus(const QString& text) override
    {
        if (window_ && window_->lblAudioStatus)
            window_->SetAudioStatusCaption(text);
    }
    // The bar takes focus when it is shown and is repainted at once, so it appears before control
    // returns to the event loop.
    void ShowProgress(bool visible) override
    {
        if (!window_ || !window_->prgProgress)
            return;
        QProgressBar* bar = window_->prgProgress;
        bar->setVisible(visible);
        if (visible)
            bar->setFocus();
        bar->repaint();
    }
    void SetProgress(qint32 percent) override
    {
        if (window_ && window_->prgProgress)
            window_->prgProgress->setValue(percent);
    }

private:
    // What has come in since the last showing. The has flags tell a text set to empty, which
    // clears its place, from a text not set at all, which leaves its place as it is.
    struct Waiting
    {
        bool hasStatus = false;
        QString status;
        bool hasRaw = false;
        QString raw;
        bool hasStory = false;
        QString story;
        QList<RecentRow> rows;
    };

    // Shows what waits on the next turn of the event loop, or once the interval since the last showing
    // is over.
    void showSoon()
    {
        // A running timer already covers what comes in now, so one showing carries the whole
        // batch.
        if (showTimer_.isActive())
            return;
        const qint64 interval = DisplayIntervalMs;
        // Before any showing, since counts as the whole interval, so the timer starts at 0 ms and
        // fires on the next turn of the event loop. Were the interval 200 ms, a showing 50 ms ago
        // would give a wait of 150 ms, and a showing longer ago than the interval gives 0.
        const qint64 since = shown_.isValid() ? shown_.elapsed() : interval;
        showTimer_.start(int(std::max<qint64>(0, interval - since)));
    }

    void showWaiting()
    {
        // Stops a pending timer so the same batch is not shown twice, and takes the batch with
        // std::exchange, leaving an empty one in its place: anything reported while the window
        // handles this batch waits for the next.
        showTimer_.stop();
        const Waiting waiting = std::exchange(waiting_, Waiting{});
        if (!window_)
            return;
        if (!waiting.hasStatus && !waiting.hasRaw && !waiting.hasStory && waiting.rows.isEmpty())
            return;
        // The interval restarts only when something is shown; an empty batch keeps the time of the
        // last showing. The order is status, raw text, story, then all rows in one call.
        shown_.start();
        if (waiting.hasStatus)
            window_->SetStatusText(waiting.status);
        if (waiting.hasRaw && window_->txtRawStory)
            window_->txtRawStory->setPlainText(orvana::capture::ShownPart(waiting.raw));
        if (waiting.hasStory && window_->ctlWebStoryDisplay)
            window_->ctlWebStoryDisplay->HTML_let(orvana::capture::ShownPart(waiting.story, true));
        if (!waiting.rows.isEmpty())
            window_->addRecentRows(waiting.rows);
    }

    // window_ is a QPointer that becomes null once the window is destroyed; the window owns this
    // Display through display_.
    QPointer<frmSource> window_;
    Waiting waiting_;
    QElapsedTimer shown_;
    QTimer showTimer_;
};

// Builds the pictures and controls first, because the Loading light at the end uses imgList and
// imgStatus. The capture work gets the Display and an audio importer before serial capture and
// recording are set up.
frmSource::frmSource(News4Context& context, QWidget* parent)
    : QWidget(parent), capture_(orvana::capture::CaptureSource::create(context)), ctx_(context)
{
    setObjectName(QStringLiteral("frmSource"));
    buildIcons();
    buildControls();
    display_ = std::make_unique<Display>(*this);
    // The capture work is given a raw pointer to the Display that display_ owns.
    capture_->setDisplay(display_.get());
    capture_->setMediaImport(std::make_shared<orvana::audioimport::AudioImport>(capture_));
    uHWndGrab1 = capture_->ReplyWindow();
    setUpSerialCapture();
    setUpRecording();

    SetDisplayStatus(ledRed, QStringLiteral("Loading..."));
}

frmSource::~frmSource()
{
    // A pass or pipeline still running in a wait holds the capture work; it ends at its next wait.
    tearDownRecording();
    serial_->Close();
    capture_->Close();
}

// Applies to every source window, open now or made later, since they all read the one shared
// callable.
void frmSource::setSourceSettingsDialog(SourceSettingsDialog dialog)
{
    settingsDialog() = std::move(dialog);
}

// Draws each picture once into imgList, by key; SetDisplayStatus, makeRecentRow and Form_Load take
// their pictures from there.
void frmSource::buildIcons()
{
    for (const char* key : {"enrecord", "yellowled", "blueled", "greenled", "greyled", "redled", "enstop",
                            "waveform", "page", "blankpage"})
        imgList.insert(QLatin1String(key), drawIcon(QLatin1String(key)));
}

// Creates every control with its parent, places the ones the resize handlers never move, and wires
// the clicks. The strip, the light, the main area and the recording panel get this window as their
// event filter, which turns their resizes and mouse releases into the handlers in eventFilter.
void frmSource::buildControls()
{
    auto named = [](QObject* o, const char* name) { o->setObjectName(QLatin1String(name)); };

    picStatus = new QFrame(this);
    named(picStatus, "picStatus");
    picStatus->setFrameShape(QFrame::StyledPanel);
    picStatus->installEventFilter(this);
    imgStatus = new QLabel(picStatus);
    named(imgStatus, "imgStatus");
    imgStatus->installEventFilter(this);
    lblSourceName = new QLabel(picStatus);
    named(lblSourceName, "lblSourceName");
    QFont bold = lblSourceName->font();
    bold.setBold(true);
    lblSourceName->setFont(bold);
    // The name and status labels let mouse clicks pass through, so a click on them reaches
    // picStatus and opens the settings. imgStatus does not, so a click on the light is handled as
    // the light's own.
    lblSourceName->setAttribute(Qt::WA_TransparentForMouseEvents);
    lblCurrentStatus = new QLabel(picStatus);
    named(lblCurrentStatus, "lblCurrentStatus");
    lblCurrentStatus->setAttribute(Qt::WA_TransparentForMouseEvents);
    lblAudioStatus = new QLabel(picStatus);
    named(lblAudioStatus, "lblAudioStatus");
    lblAudioStatus->setAttribute(Qt::WA_TransparentForMouseEvents);

    cmdSettings = new QPushButton(QStringLiteral("Settings"), this);
    named(cmdSettings, "cmdSettings");
    connect(cmdSettings, &QPushButton::clicked, this, [this] { cmdSettings_Click(); });

    picMain = new QFrame(this);
    named(picMain, "picMain");
    picMain->installEventFilter(this);
    lblText = new QLabel(QStringLiteral("Text:"), picMain);
    named(lblText, "lblText");
    lblTextCapture = new QLabel(QStringLiteral("(Not in use)"), picMain);
    named(lblTextCapture, "lblTextCapture");
    lblAudio = new QLabel(QStringLiteral("Audio:"), picMain);
    named(lblAudio, "lblAudio");
    lblAudioCapture = new QLabel(picMain);
    named(lblAudioCapture, "lblAudioCapture");
    lvwRecentItems = new QTreeWidget(picMain);
    named(lvwRecentItems, "lvwRecentItems");
    lvwRecentItems->setRootIsDecorated(false);
    lvwRecentItems->setUniformRowHeights(true);
    lvwRecentItems->setSelectionMode(QAbstractItemView::SingleSelection);
    txtRawStory = new QPlainTextEdit(picMain);
    named(txtRawStory, "txtRawStory");
    txtRawStory->setReadOnly(true);
    // The box is narrow: its lines are not wrapped (wrapping would break every word into fragments);
    // each line starts at the left edge and the box scrolls to the rest.
    txtRawStory->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The recording panel stays hidden until LoadSettings finds an audio input that listens.
    picRecording = new QFrame(picMain);
    named(picRecording, "picRecording");
    picRecording->installEventFilter(this);
    picRecording->hide();
    cmdRecord = new QPushButton(picRecording);
    named(cmdRecord, "cmdRecord");
    // Record starts disabled, and LoadSettings and Begin disable it again.
    cmdRecord->setEnabled(false);
    connect(cmdRecord, &QPushButton::clicked, this, [this] { cmdRecord_Click(); });
    lblRecordingDuration = new QLabel(picRecording);
    named(lblRecordingDuration, "lblRecordingDuration");
    lblRecordingDuration->setAlignment(Qt::AlignCenter);
    rvmLeftVol = new orvana::AudioAmpBar2(picRecording);
    rvmRightVol = new orvana::AudioAmpBar2(picRecording);
    named(rvmLeftVol, "rvmLeftVol");
    named(rvmRightVol, "rvmRightVol");
    // The trigger line marks the activation level across the meters.
    picLevelTrigger = new QFrame(picRecording);
    named(picLevelTrigger, "picLevelTrigger");
    picLevelTrigger->setStyleSheet(QStringLiteral("background-color: rgb(255, 64, 64);"));
    // The trigger line is 10×2 px and stays hidden until it is placed across the meters.
    picLevelTrigger->setGeometry(0, 0, 10, 2);
    picLevelTrigger->setAttribute(Qt::WA_TransparentForMouseEvents);
    picLevelTrigger->hide();

    pnlSourceDisabled = new QLabel(this);
    named(pnlSourceDisabled, "pnlSourceDisabled");
    pnlSourceDisabled->setAlignment(Qt::AlignCenter);
    pnlSourceDisabled->setFrameShape(QFrame::Panel);
    pnlSourceDisabled->setFrameShadow(QFrame::Sunken);
    pnlSourceDisabled->setAutoFillBackground(true); // the notice covers the controls behind it
    pnlSourceDisabled->hide();

    StatusBar1 = new QStatusBar(this);
    named(StatusBar1, "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    StatusBarCaption = new QLabel(QStringLiteral("Current Status:"), StatusBar1);
    StatusBarStatus = new QLabel(StatusBar1);
    named(StatusBarStatus, "status");
    // A reason (a refused certificate, a mail server that refuses) is read in the window itself: the
    // status wraps onto the bar's second line.
    StatusBarStatus->setWordWrap(true);
    StatusBarStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StatusBarCaption->setBuddy(StatusBarStatus);
    StatusBarProgress = new QLabel(StatusBar1);
    named(StatusBarProgress, "progress");
    StatusBar1->addWidget(StatusBarCaption);
    // The status text takes three parts of the bar's spare width and the progress panel one.
    StatusBar1->addWidget(StatusBarStatus, 3);
    StatusBar1->addWidget(StatusBarProgress, 1);
    prgProgress = new QProgressBar(this);
    named(prgProgress, "prgProgress");
    prgProgress->setTextVisible(false);
    prgProgress->setValue(0);
    prgProgress->hide(); // shown while an audio conversion runs

    // The story display shows the story in hand; it is not part of the laid-out window.
    ctlWebStoryDisplay = new uWebBrowser(this);
    named(ctlWebStoryDisplay, "ctlWebStoryDisplay");
    ctlWebStoryDisplay->hide();

    // When the source listens for audio, tmrStartListening_Timer runs once, one second after
    // Begin. HoldPolling stops the timer and ResumePolling starts it again.
    tmrStartListening = new QTimer(this);
    tmrStartListening->setObjectName(QStringLiteral("tmrStartListening"));
    tmrStartListening->setInterval(1000);
    tmrStartListening->setSingleShot(true);
    connect(tmrStartListening, &QTimer::timeout, this, &frmSource::tmrStartListening_Timer);

    // cvCommCapture is the capture port, which also runs the TCP listener; cvCommBounce is the
    // bounce port used for data re-feed.
    cvCommCapture = new uComm3(this);
    cvCommCapture->setObjectName(QStringLiteral("cvCommCapture"));
    cvCommBounce = new uComm3(this);
    cvCommBounce->setObjectName(QStringLiteral("cvCommBounce"));

    // Design-time places of the controls the resize handlers do not move.
    measureFigures();
    const pl::SourceWindowFigures& f = figures_;
    // Places a control from twips: left and width through the horizontal dpi, top and height
    // through the vertical dpi.
    const auto place = [this](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(twipsToPixelsX(left), twipsToPixelsY(top), twipsToPixelsX(width),
                       twipsToPixelsY(height));
    };
    const int labelTop = pl::SourceWindowFigures::kLabelTop;
    const int captionTop = pl::SourceWindowFigures::kCaptionTop;
    place(picStatus, kStripLeft, pl::SourceWindowFigures::kStripTop, 9000, f.StripHeight);
    // The 240-twip light is centred on the label line: with a label height of 300 twips, its top
    // is 30 twips below the labels' top.
    place(imgStatus, 30, labelTop + (f.LabelHeight - 240) / 2, 240, 240);
    place(lblSourceName, 330, labelTop, 3600, f.LabelHeight);
    place(lblCurrentStatus, 4000, labelTop, 3000, f.LabelHeight);
    place(lblAudioStatus, 7100, labelTop, 2500, f.LabelHeight);
    place(cmdSettings, 10000, pl::SourceWindowFigures::kStripTop, kSettingsWidth, f.StripHeight);
    place(picMain, kMainLeft, f.MainTop, 11000, 2000);
    place(lblText, 0, captionTop, 700, f.LabelHeight);
    place(lblTextCapture, 780, captionTop, 4800, f.LabelHeight);
    place(lblAudio, 5700, captionTop, 700, f.LabelHeight);
    place(lblAudioCapture, 6400, captionTop, 4500, f.LabelHeight);
    place(txtRawStory, 0, pl::SourceWindowFigures::kListTop, 720, 1200);
    place(picRecording, 9000, 300, kRecordingWidth, 1500);
    place(cmdRecord, 0, 1170, kRecordingWidth, 330);
    place(lblRecordingDuration, 0, 900, kRecordingWidth, 240);
    place(lvwRecentItems, 780, 300, 8000, 1500);
    // These three are raised over the controls made before them, so they stay on top wherever
    // widened neighbours overlap them.
    lblCurrentStatus->raise();
    lblAudioStatus->raise();
    imgStatus->raise();
}

// Builds a name such as "source 2 (Wire)", or "source 2" when the label is blank, and gives each
// main control an accessible name that includes it. LoadSettings calls it once before reading the
// configuration, with the name left from the last load, and again after setting the new name.
void frmSource::nameControls()
{
    // Several source windows share the main window: a screen reader tells their controls apart by this.
    const QString name = lblSourceName->text().trimmed();
    const QString of = QStringLiteral("source ") + QString::number(capture_->SourceNumber) +
                       (name.isEmpty() ? QString() : QStringLiteral(" (") + name + QLatin1Char(')'));
    cmdSettings->setAccessibleName(QStringLiteral("Settings of ") + of);
    lvwRecentItems->setAccessibleName(QStringLiteral("Recent items of ") + of);
    txtRawStory->setAccessibleName(QStringLiteral("Raw text of the story in hand, ") + of);
    cmdRecord->setAccessibleName(QStringLiteral("Record, ") + of);
    ctlWebStoryDisplay->setAccessibleName(QStringLiteral("Story shown, ") + of);
}

// Measures in pixels what the layout needs, converts it to twips and lets
// pipeline::sourceWindowFigures derive the window's figures. The label height is the taller of the
// bold name font and the plain label font. The list's row height is the sample row's measured
// height once fitRecentColumns has run, and before that the larger of the list's font and icon
// heights.
void frmSource::measureFigures()
{
    pl::SourceWindowMetrics m;
    QFont bold = lblSourceName->font();
    bold.setBold(true);
    m.LabelHeight = pixelsToTwipsY(std::max(QFontMetrics(bold).height(), lblText->fontMetrics().height()));
    m.ButtonHeight = pixelsToTwipsY(cmdSettings->sizeHint().height());
    m.StripBorder = pixelsToTwipsY(2 * picStatus->frameWidth());
    m.MainBorder = pixelsToTwipsY(2 * picMain->frameWidth());
    m.StatusBarHeight = pixelsToTwipsY(statusBarHeight());
    m.ListHeaderHeight = pixelsToTwipsY(lvwRecentItems->header()->sizeHint().height());
    m.ListRowHeight = pixelsToTwipsY(recentRowHeight_ > 0 ? recentRowHeight_
                                                          : std::max(lvwRecentItems->fontMetrics().height(),
                                                                     lvwRecentItems->iconSize().height()));
    m.ListBorder = pixelsToTwipsY(2 * lvwRecentItems->frameWidth());
    figures_ = pl::sourceWindowFigures(m);
}

// Takes the largest of the bar's own hint, 300 twips, and two text lines plus 6 px: with a line
// spacing of 16 px that is 38 px, more than the 20 px that 300 twips make at 96 dpi.
int frmSource::statusBarHeight() const
{
    // Room for two lines of the status text.
    const int twoLines = 2 * StatusBarStatus->fontMetrics().lineSpacing() + 6;
    return std::max({StatusBar1->sizeHint().height(), twipsToPixelsY(300), twoLines});
}

void frmSource::fitRecentColumns()
{
    // A sample row in the longest form each column shows, measured and taken away again.
    QTreeWidgetItem* sample =
        makeRecentRow({nitStory, QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58)), QStringLiteral("Title"),
                       QStringLiteral("99999,99999"), QStringLiteral("Category")});
    // The sample must be in the tree for sizeHintForRow and resizeColumnToContents to see it; its
    // row height becomes recentRowHeight_, which measureFigures uses from now on.
    lvwRecentItems->addTopLevelItem(sample);
    recentRowHeight_ = lvwRecentItems->sizeHintForRow(lvwRecentItems->indexOfTopLevelItem(sample));
    for (int i = 0; i < lvwRecentItems->columnCount(); ++i) {
        if (i == kTitleColumn - 1)
            continue; // the Title column takes what the others leave
        const int designed = lvwRecentItems->columnWidth(i);
        lvwRecentItems->resizeColumnToContents(i); // the header and the sample
        // A column only ever widens: the designed width stays when the header and the sample fit
        // inside it.
        lvwRecentItems->setColumnWidth(i, std::max(designed, lvwRecentItems->columnWidth(i)));
    }
    // Deleting the item removes it from the list; measureFigures then runs again with the measured
    // row height.
    delete sample;
    measureFigures();
}

// The window may shrink to 1000 twips wide and to the figures' minimum inner height.
QSize frmSource::minimumSizeHint() const
{
    return {twipsToPixelsX(1000), twipsToPixelsY(figures_.MinimumInnerHeight)};
}

// Converts twips to pixels at the logical dpi, using 96 when none is reported, and rounds to the
// nearest pixel. At 96 dpi 1440 twips are 96 px and 15 twips are 1 px, while 7 twips round to 0.
// The Y forms use the vertical dpi.
int frmSource::twipsToPixelsX(int twips) const
{
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

int frmSource::twipsToPixelsY(int twips) const
{
    const double dpi = logicalDpiY() > 0 ? logicalDpiY() : 96.0;
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

// The reverse conversion, also rounded: at 96 dpi 10 px are 150 twips, so a round trip through
// pixels can shift a value by up to 7 twips.
int frmSource::pixelsToTwipsX(int pixels) const
{
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    return static_cast<int>(std::lround(pixels * 1440.0 / dpi));
}

int frmSource::pixelsToTwipsY(int pixels) const
{
    const double dpi = logicalDpiY() > 0 ? logicalDpiY() : 96.0;
    return static_cast<int>(std::lround(pixels * 1440.0 / dpi));
}

// ---------------------------------------------------------------------------------------------------------
// Status display

void frmSource::WriteSourceLog(const QString& text, qint32 level, qint32 indentAction)
{
    // Forwards to the capture work's source log, whose indent and outdent actions nest the entries
    // written below.
    capture_->WriteSourceLog(text, level, indentAction);
}

void frmSource::SetStatusText(const QString& text)
{
    // The standing status (none) of a source whose input fails is that fault: a pass that ends and says
    // its status again never hides it.
    const QString shown = text.isEmpty() && !inputFaults_.isEmpty() ? inputFaults_.first() : text;
    StatusBarStatus->setText(shown);
    // A reason longer than the window is wide is read whole by pointing at it.
    StatusBarStatus->setToolTip(shown);
}

// Returns the text shown, which may be a held fault rather than the last text set.
QString frmSource::StatusText() const
{
    return StatusBarStatus->text();
}

// Logs its start and end, nested, then shows the light for a known value. Yellow also appends "
// (click to clear)" to the tooltip, so DisplayStatusText then returns the text with that suffix.
// An unknown value keeps the last picture and colour but still sets the tooltips and the stored
// value.
void frmSource::SetDisplayStatus(qint32 StatusLED, QString ToolTipText)
{
    WriteSourceLog(QStringLiteral("Starting SetDisplayStatus ") + QString::number(StatusLED) +
                       QLatin1Char(',') + ToolTipText,
                   dbmNormal, cvIndent);
    QString key;
    switch (StatusLED) {
    case ledRed:
        key = QStringLiteral("redled");
        break;
    case ledYellow:
        key = QStringLiteral("yellowled");
        ToolTipText += QStringLiteral(" (click to clear)");
        break;
    case ledGreen:
        key = QStringLiteral("greenled");
        break;
    case ledNotInUse:
        key = QStringLiteral("greyled");
        break;
    default:
        break;
    }
    if (!key.isEmpty()) {
        // statusIconKey_ remembers the last picture so the accessible name can give its colour;
        // the 240-twip picture is drawn at the pixel size for the current dpi.
        statusIconKey_ = key;
        imgStatus->setPixmap(imgList.value(key).pixmap(twipsToPixelsX(240), twipsToPixelsY(240)));
    }
    imgStatus->setToolTip(ToolTipText);
    picStatus->setToolTip(ToolTipText);
    // A screen reader reads the light's colour and text.
    static const QHash<QString, QString> colours{{QStringLiteral("redled"), QStringLiteral("red")},
                                                 {QStringLiteral("yellowled"), QStringLiteral("yellow")},
                                                 {QStringLiteral("greenled"), QStringLiteral("green")},
                                                 {QStringLiteral("greyled"), QStringLiteral("grey")}};
    imgStatus->setAccessibleName(QStringLiteral("Status light ") + colours.value(statusIconKey_) +
                                 QStringLiteral(": ") + ToolTipText);
    // The value is kept as a string property: DisplayState reads it back, and imgStatus_Click
    // compares it.
    imgStatus->setProperty("Tag", QString::number(StatusLED));
    WriteSourceLog(QStringLiteral("Finished SetDisplayStatus"), dbmNormal, cvOutdent);
}

// Keeps one text per input, a later fault of the same input replacing the earlier one, and records
// the text in faultTexts_ for RestoreDisplayStatus. Once that set holds 64 texts it is emptied
// before the next one goes in, even when that text is already there.
void frmSource::SetInputFault(const QString& input, const QString& text)
{
    inputFaults_.insert(input, text);
    // Kept small: a fault of a fetch names its address.
    if (faultTexts_.size() >= 64)
        faultTexts_.clear();
    faultTexts_.insert(text);
    SetStatusText(text);
    // Said again at every failed try: the light is set (and logged) only when it changes.
    if (DisplayState() != ledRed || DisplayStatusText() != text)
        SetDisplayStatus(ledRed, text);
}

// Forgets the input's fault, if it has one. The status is cleared only while it still shows that
// text, and SetStatusText then falls back to another input's fault. The light changes only while
// it is red with that text, and showRunningLight then picks another fault or the running light.
void frmSource::ClearInputFault(const QString& input)
{
    const auto fault = inputFaults_.constFind(input);
    if (fault == inputFaults_.cend())
        return;
    const QString text = fault.value();
    inputFaults_.erase(fault);
    if (StatusText() == text)
        SetStatusText(QString());
    if (DisplayState() == ledRed && DisplayStatusText() == text)
        showRunningLight();
}

// Puts back a light that a caller held. A red light whose text was a fault that no input still
// holds gives way to the running light; any other light is shown again as it was, including a red
// one whose text did not come from an input fault.
void frmSource::RestoreDisplayStatus(qint32 StatusLED, const QString& ToolTipText)
{
    // An input's fault that cleared while the light was held is not shown again.
    if (StatusLED == ledRed && faultTexts_.contains(ToolTipText) &&
        std::find(inputFaults_.cbegin(), inputFaults_.cend(), ToolTipText) == inputFaults_.cend())
        showRunningLight();
    else
        SetDisplayStatus(StatusLED, ToolTipText);
}

// Reads back the value SetDisplayStatus stored; before any is stored, the empty property gives 0.
qint32 frmSource::DisplayState() const
{
    return imgStatus->property("Tag").toString().toInt();
}

QString frmSource::DisplayStatusText() const
{
    return imgStatus->toolTip();
}

// A click clears the light only when its stored value is "1"; showRunningLight then shows another
// held fault or the running light.
void frmSource::imgStatus_Click()
{
    if (imgStatus->property("Tag").toString() == QLatin1String("1"))
        showRunningLight();
}

// Chooses the light when nothing else holds it: the last held fault in inputFaults_' order, else
// green "Running OK" when LoadSettings found the source takes something, else grey.
void frmSource::showRunningLight()
{
    // A fault of another input that still holds shows before the running light.
    if (!inputFaults_.isEmpty()) {
        SetDisplayStatus(ledRed, inputFaults_.last());
        return;
    }
    if (takesSomething_)
        SetDisplayStatus(ledGreen, QStringLiteral("Running OK"));
    else
        SetDisplayStatus(ledNotInUse, kNotInUse);
}

// A click on the strip outside the light opens the settings, as the Settings button does.
void frmSource::picStatus_Click()
{
    cmdSettings_Click();
}

// Adds one row at once, without the Display's batching; the reference is dropped, as it is there.
void frmSource::AddRecentItem(qint32 kind, qint32 reference, const QDateTime& captured, const QString& title,
                              const QString& audio, const QString& category)
{
    (void)reference; // rows carry no reference
    addRecentRows({{kind, captured, title, audio, category}});
}

// Makes a detached row. The kind picks the picture: a page for a story, a waveform for audio, a
// blank page for anything else. The picture's key is also stored as column 0's user data. The
// caller owns the item until it goes into the list.
QTreeWidgetItem* frmSource::makeRecentRow(const RecentRow& from) const
{
    const QString icon = from.kind == nitStory   ? QStringLiteral("page")
                         : from.kind == nitAudio ? QStringLiteral("waveform")
                                                 : QStringLiteral("blankpage");
    auto* row = new QTreeWidgetItem;
    row->setIcon(0, imgList.value(icon));
    row->setData(0, Qt::UserRole, icon);
    row->setText(1, orvana::DateTimeServices::FormatGeneralDate(from.captured));
    row->setText(2, from.title);
    row->setText(3, from.audio);
    row->setText(4, from.category);
    return row;
}

void frmSource::addRecentRows(const QList<RecentRow>& rows)
{
    // Of the rows only the newest that the list keeps are made; the oldest rows of the list go in one
    // removal, the new ones come in one insertion, and the list scrolls once.
    const qsizetype made = std::min<qsizetype>(rows.size(), kMaxRecentItems);
    if (made == 0)
        return;
    QList<QTreeWidgetItem*> items;
    items.reserve(made);
    for (qsizetype i = rows.size() - made; i < rows.size(); ++i)
        items.append(makeRecentRow(rows.at(i)));
    // Rows over the limit once the new ones are in come off the top: were the limit 50, a list of
    // 48 taking 5 rows loses its first 3. When more rows come than the list keeps, only the last
    // ones are made, and the whole old list can go.
    const int excess = int(lvwRecentItems->topLevelItemCount() + made - kMaxRecentItems);
    if (excess > 0)
        lvwRecentItems->model()->removeRows(0, excess);
    lvwRecentItems->addTopLevelItems(items);
    lvwRecentItems->scrollToItem(items.constLast());
}

void frmSource::AddStoryToRecentList(const NewsStoryPtr& story)
{
    capture_->AddStoryToRecentList(story);
}

// Repaints at once so the caption shows before control returns to the event loop.
void frmSource::SetCurrentStatusCaption(const QString& caption)
{
    lblCurrentStatus->setText(caption);
    lblCurrentStatus->repaint();
}

void frmSource::SetAudioStatusCaption(const QString& caption)
{
    // The room is the label's inner width less its margin on both sides. The caption is cut at its
    // start, so its end stays readable, while the accessible name keeps it whole.
    const int room = lblAudioStatus->contentsRect().width() - 2 * lblAudioStatus->margin();
    lblAudioStatus->setText(lblAudioStatus->fontMetrics().elidedText(caption, Qt::ElideLeft, room));
    lblAudioStatus->setAccessibleName(caption);
    lblAudioStatus->repaint();
}

// A source counts as enabled once its configuration has a file name.
bool frmSource::IsSourceEnabled() const
{
    return !capture_->ConfigurationFileName.isEmpty();
}

QString frmSource::SourceNameCaption() const
{
    return lblSourceName->text();
}

QString frmSource::TextCaptureCaption() const
{
    return lblTextCapture->text();
}

QString frmSource::AudioCaptureCaption() const
{
    return lblAudioCapture->text();
}

// ---------------------------------------------------------------------------------------------------------
// Lifecycle

void frmSource::Form_Load()
{
    WriteSourceLog(QStringLiteral("Started Loading Source ") + QString::number(capture_->SourceNumber),
                   dbmNormal, cvIndent);
    txtRawStory->setVisible(orvana::GeneralServices::instance().DebugLevel_get() != 0);
    cmdRecord->setIcon(imgList.value(QStringLiteral("enrecord")));
    WriteSourceLog(QStringLiteral("Set Audio Icons OK"));
    resize(twipsToPixelsX(12000), twipsToPixelsY(3370));
    lvwRecentItems->clear();
    lvwRecentItems->setColumnCount(static_cast<int>(std::size(kRecentColumns)));
    QStringList headers;
    for (const RecentColumn& column : kRecentColumns)
        headers << QLatin1String(column.header);
    lvwRecentItems->setHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(std::size(kRecentColumns)); ++i) {
        lvwRecentItems->headerItem()->setData(i, Qt::UserRole, QLatin1String(kRecentColumns[i].key));
        lvwRecentItems->setColumnWidth(i, twipsToPixelsX(kRecentColumns[i].widthTwips));
    }
    // Fitting needs the columns and designed widths that were just set.
    fitRecentColumns();
    const qint32 level = orvana::GeneralServices::instance().DebugLevel_get();
    cvCommCapture->DebugLevel = level;
    cvCommBounce->DebugLevel = level;
    capture_->clsFTP = std::make_unique<orvana::cFTP>();
    WriteSourceLog(QStringLiteral("Positioned and Set default text formats"));
    LoadSettings();
    WriteSourceLog(QStringLiteral("Finished Loading Source ") + QString::number(capture_->SourceNumber),
                   dbmNormal, cvOutdent);
}

// Applies what the capture side decided for one input. A configuration error sets bConfigError,
// which only LoadSettings resets. Each red-light step becomes this input's fault, replacing the
// one before, and each other step is logged. The caption changes only when one is given.
void frmSource::applyReadiness(const orvana::capture::InputReadiness& ready, const QString& input,
                               QLabel* caption)
{
    if (ready.ConfigError)
        bConfigError = true;
    for (const orvana::capture::ReadinessStep& step : ready.Steps) {
        if (step.kind == orvana::capture::ReadinessStep::RedLight)
            SetInputFault(input, step.text);
        else
            WriteSourceLog(step.text);
    }
    if (ready.Caption)
        caption->setText(*ready.Caption);
}

// Closes any port that is open, listening, or down and being retried, then clears the line flags
// and the pending open, so the next Begin starts from closed ports.
void frmSource::closePorts()
{
    for (uComm3* port : {cvCommCapture, cvCommBounce})
        if (port->IsOpen() || port->IsListening() || port->LineDown())
            port->ClosePort();
    captureLineDown_ = false;
    bounceLineDown_ = false;
    captureOpenPending_ = false;
}

void frmSource::stopTimers()
{
    capture_->Polling().Stop();
    tmrStartListening->stop();
}

// Reloads the source from its configuration and returns whether the source is usable. It forgets
// the faults, shows a red Loading light, stops polling and the listening timer, closes the ports
// and ends any recording; then it either shows the disabled notice or reads the settings and
// checks the text and audio inputs. bLoading stays set for the main part, so Form_QueryUnload
// refuses meanwhile. Only Begin restarts polling and the ports.
bool frmSource::LoadSettings()
{
    orvana::MousePointerGuard hourglass(orvana::vbHourglass);
    WriteSourceLog(QStringLiteral("Starting LoadSettings"), dbmNormal, cvIndent);
    bConfigError = false;
    // The inputs are made afresh: what their tries find from now on is shown.
    const bool faultShown =
        std::find(inputFaults_.cbegin(), inputFaults_.cend(), StatusText()) != inputFaults_.cend();
    // A status showing one of the forgotten faults is cleared; any other status stays.
    inputFaults_.clear();
    if (faultShown)
        SetStatusText(QString());
    SetDisplayStatus(ledRed, QStringLiteral("Loading..."));
    stopTimers();
    capture_->Polling().Reset();
    cmdRecord->setEnabled(false);
    bStartListening = false;
    // Source 0 has no configuration: it is dropped and the light says so, before bLoading is set.
    if (capture_->SourceNumber == 0) {
        capture_->clsSourceConfig.reset();
        bConfigError = true;
        SetDisplayStatus(ledRed, QStringLiteral("Internal error - SourceNumber = 0"));
        WriteSourceLog(QStringLiteral("Exit - SourceNumber=0"), dbmNormal, cvOutdent);
        return false;
    }
    bLoading = true;
    nameControls();
    WriteSourceLog(QStringLiteral("Closing Serial Capture"));
    closePorts();
    WriteSourceLog(QStringLiteral("Closing Serial Capture OK"));
    lblTextCapture->setText(QStringLiteral("(Not in use)"));
    Audio_EndRecording(false);
    WriteSourceLog(QStringLiteral("End Recording OK"));

    // Without a configuration, the notice covers the main area, the name, the recording panel and
    // the list go, and Form_Resize lays out the window for that state; the red light names the
    // cause.
    if (!capture_->LoadConfiguration()) {
        WriteSourceLog(QStringLiteral("Disabling Source Display"));
        pnlSourceDisabled->setGeometry(twipsToPixelsX(900), twipsToPixelsY(90), twipsToPixelsX(8715),
                                       twipsToPixelsY(2025));
        pnlSourceDisabled->setText(
            QStringLiteral("This Source has not been enabled") + QLatin1Char('\n') +
            QStringLiteral("(To enable it, click the Settings button in the top right corner)"));
        pnlSourceDisabled->show();
        lblSourceName->clear();
        picRecording->hide();
        bRecordingPanel = false;
        lvwRecentItems->hide();
        pnlSourceDisabled->raise();
        bConfigError = true;
        SetDisplayStatus(ledRed, QStringLiteral("This source is not configured"));
        bLoading = false;
        Form_Resize();
        WriteSourceLog(QStringLiteral("Finished - Source Display disabled"), dbmNormal, cvOutdent);
        return false;
    }

    capture_->UpdateSourceRow();
    // Wire stories kept before the program last stopped are filed as soon as the source is loaded.
    resumeSerialCapture();
    WriteSourceLog(QStringLiteral("Enabling Source Display"));
    pnlSourceDisabled->hide();
    lvwRecentItems->show();

    capture_->ReadSourceSettings();

    lblSourceName->setText(capture_->clsSourceConfig->Name + QLatin1Char(' '));
    nameControls();

    // The inputs: what the capture side decided is shown here; a ready input has armed its polling.
    applyReadiness(capture_->CheckTextInput(), orvana::capture::kTextSettingsFault, lblTextCapture);
    capture_->RemovePlaceholderCarts();
    const orvana::capture::InputReadiness audio = capture_->CheckAudioInput();
    applyReadiness(audio, orvana::capture::kAudioSettingsFault, lblAudioCapture);
    // takesSomething_ decides whether the running light is green or grey; it comes from the text
    // source type, the capture port and whether audio is ready.
    takesSomething_ = orvana::capture::SourceTakesSomething(
        capture_->clsSourceConfig->TextConfiguration().SourceType, capture_->CapturePort, audio.Ready);
    bRecordingPanel = audio.Listen;
    // A listening audio input turns off the directory's automatic backups when a directory service
    // is present, zeroes the meters, selects the recorder's input device and shows its name, and
    // sets bStartListening so that Begin starts the listening timer.
    if (audio.Listen) {
        WriteSourceLog(QStringLiteral("Disabling Corvane Directory AutoBackups"));
        if (ctx_.CVDirectory)
            ctx_.CVDirectory->DisableAutoBackups_let(true);
        WriteSourceLog(QStringLiteral("Resizing Level Bar"));
        rvmLeftVol->setValue(0);
        rvmRightVol->setValue(0);
        drRecorder->InputDevice_let(capture_->SoundCard, capture_->SoundCardId);
        lblAudioCapture->setText(QLatin1Char(' ') + drRecorder->InputDeviceName());
        bStartListening = true;
    }
    // The panel shows only for a listening audio input; bRecordingPanel also feeds the main area's
    // layout.
    picRecording->setVisible(bRecordingPanel);

    bLoading = false;
    WriteSourceLog(QStringLiteral("Finished LoadSettings"), dbmNormal, cvOutdent);
    return true;
}

bool frmSource::SaveSettings()
{
    return capture_->SaveSettings();
}

// Starts the loaded source, and does nothing for source 0. Polling starts, the listening timer
// restarts only when LoadSettings set bStartListening, and Record stays disabled. For a serial
// source, both ports get its settings, or "9600,n,8,1" (9600 baud, no parity, 8 data bits, 1 stop
// bit) when none are set, and the capture port opens when one is named. The running light follows
// only when no configuration error was found; otherwise the red light set earlier stays.
void frmSource::Begin()
{
    if (capture_->SourceNumber == 0)
        return;
    capture_->Polling().Start();
    tmrStartListening->stop();
    if (bStartListening)
        tmrStartListening->start();
    cmdRecord->setEnabled(false);

    if (capture_->clsSourceConfig &&
        capture_->clsSourceConfig->TextConfiguration().SourceType == orvana::tstSerial) {
        const orvana::cSourceText& text = capture_->clsSourceConfig->TextConfiguration();
        WriteSourceLog(QStringLiteral("Initialising Capture (and bounce) RS232 Settings"));
        for (uComm3* port : {cvCommCapture, cvCommBounce}) {
            port->Settings =
                text.ComPortSettings.isEmpty() ? QStringLiteral("9600,n,8,1") : text.ComPortSettings;
            port->Handshaking = text.ComPortHandShake;
        }
        // Without a capture port the serial input takes nothing (the light says whether anything else does).
        if (!capture_->CapturePort.isEmpty())
            openCapturePort();
    }
    if (!bConfigError)
        showRunningLight();
}

// Opens the capture port named by the configuration. On failure it logs the reason, shows it as
// the status, names the port in the caption, tells the user in a modal message, keeps the earlier
// error state in configErrorBeforeCapture_, sets the error and the red light, and lets the port
// keep trying. The line-down flag and the pending open then follow the port's LineDown. On
// success, captureLineOpened sets up the rest.
void frmSource::openCapturePort()
{
    WriteSourceLog(QStringLiteral("Setting Capture address to ") + capture_->CapturePort);
    cvCommCapture->Port = capture_->CapturePort;
    openSerialJournal();
    WriteSourceLog(QStringLiteral("Opening Capture Port"));
    cvCommCapture->OpenPort();
    if (!cvCommCapture->IsOpen()) {
        WriteSourceLog(QStringLiteral("Capture port not opened: ") + cvCommCapture->LastError());
        SetStatusText(cvCommCapture->LastError());
        lblTextCapture->setText(QStringLiteral("Serial : Problem opening Com Port ") + capture_->CapturePort);
        MsgBox(QStringLiteral("Couldn't open port ") + cvCommCapture->Port +
                   QStringLiteral(" for data capture"),
               orvana::vbExclamation);
        configErrorBeforeCapture_ = bConfigError;
        bConfigError = true;
        SetDisplayStatus(ledRed, QStringLiteral("Serial port could not be opened"));
        // A line that is not there yet (an adapter not plugged in, a sender not started) is tried
        // again; the capture starts once it opens.
        cvCommCapture->KeepTrying();
        captureOpenPending_ = captureLineDown_ = cvCommCapture->LineDown();
    } else {
        captureLineOpened();
    }
}

// Decides whether the window may go. Mode 0 always refuses, and while LoadSettings runs the user
// is told to wait. Otherwise the ports, the FTP client and the timers are closed, recording is
// ended unless RecorderState() is 18, and the settings are saved whatever the save returns.
bool frmSource::Form_QueryUnload(qint16 unloadMode)
{
    WriteSourceLog(QStringLiteral("Started QueryUnload 0,") + QString::number(unloadMode), dbmNormal,
                   cvIndent);
    if (unloadMode == 0) {
        WriteSourceLog(QStringLiteral("Exit as from Control Menu"), dbmNormal, cvOutdent);
        return false;
    }
    if (bLoading) {
        MsgBox(QStringLiteral("You must wait for the source to finish loading before you can quit"),
               orvana::vbExclamation);
        WriteSourceLog(QStringLiteral("Exit as still loading"), dbmNormal, cvOutdent);
        return false;
    }
    closePorts();
    WriteSourceLog(QStringLiteral("Closing internet handle"));
    capture_->clsFTP.reset();
    stopTimers();
    if (RecorderState() != 18)
        Audio_EndRecording(false);
    SaveSettings();
    WriteSourceLog(QStringLiteral("Finished QueryUnload"), dbmNormal, cvOutdent);
    return true;
}

// Runs once the capture port is open. The caption names a leading number from 1 to 4 as a Com
// Port: "3" gives "Serial : Using Com Port 3", while "COM7" or "12" give "Serial : Using COM7" and
// "Serial : Using 12". The re-feed listener takes TCP port 6970 plus the source number, so 6972
// for source 2. A named bounce port is opened when it is neither open nor marked down.
void frmSource::captureLineOpened()
{
    bool ok = false;
    const int number =
        QRegularExpression(QStringLiteral("^\\s*(\\d+)")).match(capture_->CapturePort).captured(1).toInt(&ok);
    if (ok && number >= 1 && number <= 4)
        lblTextCapture->setText(QStringLiteral("Serial : Using Com Port ") + capture_->CapturePort);
    else
        lblTextCapture->setText(QStringLiteral("Serial : Using ") + capture_->CapturePort.trimmed());
    WriteSourceLog(QStringLiteral("Opening TCP Bounce Port"));
    cvCommCapture->TCPPort = 6970 + capture_->SourceNumber;
    if (!cvCommCapture->IsListening() && !cvCommCapture->Listen())
        WriteSourceLog(QStringLiteral("Re-feed listener not started: ") + cvCommCapture->LastError());
    if (!capture_->BouncePort.isEmpty() && !cvCommBounce->IsOpen() && !cvCommBounce->LineDown()) {
        cvCommBounce->Port = capture_->BouncePort;
        WriteSourceLog(QStringLiteral("Opening RS232 Bounce Port"));
        cvCommBounce->OpenPort();
        // A bounce failure is handled like a capture failure, but the earlier error state is not
        // kept, and only the bounce line flag follows the port.
        if (!cvCommBounce->IsOpen()) {
            WriteSourceLog(QStringLiteral("Bounce port not opened: ") + cvCommBounce->LastError());
            SetStatusText(cvCommBounce->LastError());
            MsgBox(QStringLiteral("Couldn't open Bounce port ") + cvCommBounce->Port +
                       QStringLiteral(" for data re-feed"),
                   orvana::vbExclamation);
            bConfigError = true;
            SetDisplayStatus(ledRed, QStringLiteral("Bounce Serial Port could not be opened"));
            cvCommBounce->KeepTrying();
            bounceLineDown_ = cvCommBounce->LineDown();
        }
    }
}

// Unloads the window for the program: the query runs in mode 1, so it refuses only while the
// source is loading. The serial input then files the text it still holds, and the window goes by
// deleteLater: its MDI sub-window when it sits in one, otherwise the window itself.
bool frmSource::Unload()
{
    if (!Form_QueryUnload(1))
        return false;
    // Text a split run still waits to split is filed before the window goes.
    if (const auto serial = serial_)
        serial->FinishRun();
    QWidget* frame = parentWidget() && parentWidget()->inherits("QMdiSubWindow") ? parentWidget() : this;
    frame->hide();
    frame->deleteLater();
    return true;
}

// Mode 0 always refuses in Form_QueryUnload, so a close from the window's own controls is ignored
// and the window stays.
void frmSource::closeEvent(QCloseEvent* event)
{
    // Only the user's own close arrives here: the program unloads source windows through Unload.
    if (!Form_QueryUnload(0))
        event->ignore();
}

// Opens the settings dialog for this source's ini file, creating its folder first, and on confirm
// reloads and restarts the source. The hourglass covers only the first check. self guards against
// deletion while the modal dialog, and later processEvents, run the event loop: if the window is
// gone, the method returns without touching members. The reload order is LoadSettings, then the
// main area's layout for the new recording panel, then the host's audio range, then Begin.
void frmSource::cmdSettings_Click()
{
    WriteSourceLog(QStringLiteral("Starting Manual Display Settings"), dbmNormal, cvIndent);
    bool confirmed = false;
    {
        orvana::MousePointerGuard hourglass(orvana::vbHourglass);
        if (!ctx_.clsSettings || capture_->SourceNumber == 0) {
            WriteSourceLog(QStringLiteral("Finished Manual Display Settings"), dbmNormal, cvOutdent);
            return;
        }
    }
    const QString ini = ctx_.clsSettings->SourceIniFile(capture_->SourceNumber);
    QDir().mkpath(QFileInfo(ini).absolutePath());
    QPointer<frmSource> self(this);
    // The dialog gets the host's owner window when there is a host, otherwise this window's
    // top-level window.
    if (const SourceSettingsDialog dialog = settingsDialog())
        confirmed = dialog(ini, ctx_.Host ? ctx_.Host->OwnerWindow() : window());
    if (!self)
        return;
    if (confirmed) {
        orvana::MousePointerGuard hourglass(orvana::vbHourglass);
        repaint();
        QCoreApplication::processEvents();
        if (!self)
            return;
        LoadSettings();
        picMain_Resize();
        if (ctx_.Host)
            ctx_.Host->UpdateCaptureAudioRange();
        Begin();
    }
    WriteSourceLog(QStringLiteral("Finished Manual Display Settings"), dbmNormal, cvOutdent);
}

// ---------------------------------------------------------------------------------------------------------
// Layout

void frmSource::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

// Turns events of the watched children into the handlers: a resize of the main area or the
// recording panel lays out its inside, and a mouse release on the light or the strip counts as a
// click, consumed so it goes no further. The light is a child of the strip, so a click on it never
// also opens the settings.
bool frmSource::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == picMain)
            picMain_Resize();
        else if (watched == picRecording)
            picRecording_Resize();
    } else if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == imgStatus) {
            imgStatus_Click();
            return true;
        }
        if (watched == picStatus) {
            picStatus_Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Lays out the whole window: the status bar first, then the rest from
// pipeline::layoutSourceWindow, which is given every control's current position in twips and the
// main area's inputs. When the layout reports it was not applied, nothing but the status bar
// moves.
void frmSource::Form_Resize()
{
    const bool minimised = isMinimized() || (parentWidget() && parentWidget()->isMinimized());
    // The status bar sits along the bottom of the window.
    const int barHeight = statusBarHeight();
    StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);
    // Activating the bar's layout now places the progress panel, whose x is read below as
    // ProgressPanelLeft.
    if (StatusBar1->layout())
        StatusBar1->layout()->activate();

    const auto rect = [this](const QWidget* w) {
        return pl::TwipRect{pixelsToTwipsX(w->x()), pixelsToTwipsY(w->y()), pixelsToTwipsX(w->width()),
                            pixelsToTwipsY(w->height())};
    };
    pl::SourceWindowInput in;
    in.Minimised = minimised;
    in.InnerWidth = pixelsToTwipsX(width());
    in.InnerHeight = pixelsToTwipsY(height());
    in.cmdSettings = rect(cmdSettings);
    in.picStatus = rect(picStatus);
    in.picStatusBorder = pixelsToTwipsX(picStatus->width() - picStatus->contentsRect().width());
    in.lblSourceName = rect(lblSourceName);
    in.pnlSourceDisabled = rect(pnlSourceDisabled);
    in.picMain = rect(picMain);
    in.picMainBorder = pixelsToTwipsX(picMain->width() - picMain->contentsRect().width());
    in.StatusBar1 = rect(StatusBar1);
    in.ProgressPanelLeft = pixelsToTwipsX(StatusBarProgress->x());
    in.picRecordingBorder = pixelsToTwipsX(picRecording->width() - picRecording->contentsRect().width());
    in.cmdRecordHeight = pixelsToTwipsY(cmdRecord->height());
    in.lblRecordingDurationHeight = pixelsToTwipsY(lblRecordingDuration->height());
    fillMainArea(in.Main);
    const pl::SourceWindowLayout out = pl::layoutSourceWindow(in);
    if (!out.Applied)
        return;

    const auto apply = [this](QWidget* w, const pl::TwipRect& r) {
        w->setGeometry(twipsToPixelsX(r.Left), twipsToPixelsY(r.Top), twipsToPixelsX(r.Width),
                       twipsToPixelsY(r.Height));
    };
    apply(cmdSettings, out.cmdSettings);
    apply(picStatus, out.picStatus);
    apply(lblSourceName, out.lblSourceName);
    apply(pnlSourceDisabled, out.pnlSourceDisabled);
    apply(picMain, out.picMain);
    apply(prgProgress, out.prgProgress);
    // The progress bar is raised above its siblings, so no control placed after it covers it.
    prgProgress->raise();
    // (The window's own title width, when it has one, wins over the main area's.)
    applyMainArea(out.Main, out.TitleColumnWidth ? out.TitleColumnWidth : out.Main.TitleColumnWidth);
    apply(cmdRecord, out.Recording.cmdRecord);
    apply(lblRecordingDuration, out.Recording.lblRecordingDuration);
    apply(rvmLeftVol, out.Recording.rvmLeftVol);
    apply(rvmRightVol, out.Recording.rvmRightVol);
}

// Lays out the inside of the main area alone, from its inner size, when the main area changes
// size; the Title column takes the width the layout gives.
void frmSource::picMain_Resize()
{
    pl::MainAreaInput in;
    const QRect inner = picMain->contentsRect();
    in.InnerWidth = pixelsToTwipsX(inner.width());
    in.InnerHeight = pixelsToTwipsY(inner.height());
    fillMainArea(in);
    const pl::MainAreaLayout out = pl::layoutMainArea(in);
    applyMainArea(out, out.TitleColumnWidth);
}

// The main area's layout depends on the recording panel's width, on whether the panel and the raw
// text show, and on every column's width in twips; the Title column is passed 1-based.
void frmSource::fillMainArea(pl::MainAreaInput& in) const
{
    in.RecordingPanelWidth = pixelsToTwipsX(picRecording->width());
    in.RecordingPanelShown = bRecordingPanel;
    in.RawStoryShown = !txtRawStory->isHidden();
    for (int i = 0; i < lvwRecentItems->columnCount(); ++i)
        in.ColumnWidths << pixelsToTwipsX(lvwRecentItems->columnWidth(i));
    in.TitleColumn = kTitleColumn;
}

// Places the recording panel, the list and the raw text; the Title column changes only when a
// width is given, so an empty optional keeps the current width.
void frmSource::applyMainArea(const pl::MainAreaLayout& out, std::optional<qint32> titleWidth)
{
    const auto apply = [this](QWidget* w, const pl::TwipRect& r) {
        w->setGeometry(twipsToPixelsX(r.Left), twipsToPixelsY(r.Top), twipsToPixelsX(r.Width),
                       twipsToPixelsY(r.Height));
    };
    apply(picRecording, out.picRecording);
    apply(lvwRecentItems, out.lvwRecentItems);
    apply(txtRawStory, out.txtRawStory);
    if (titleWidth)
        lvwRecentItems->setColumnWidth(kTitleColumn - 1, twipsToPixelsX(*titleWidth));
}

// Lays out the recording panel's inside from its inner size and the current heights of the Record
// button and the duration label.
void frmSource::picRecording_Resize()
{
    const QRect inner = picRecording->contentsRect();
    const pl::RecordingPanelLayout out = pl::layoutRecordingPanel(
        pixelsToTwipsX(inner.width()), pixelsToTwipsY(inner.height()), pixelsToTwipsY(cmdRecord->height()),
        pixelsToTwipsY(lblRecordingDuration->height()));
    const auto apply = [this](QWidget* w, const pl::TwipRect& r) {
        w->setGeometry(twipsToPixelsX(r.Left), twipsToPixelsY(r.Top), twipsToPixelsX(r.Width),
                       twipsToPixelsY(r.Height));
    };
    apply(cmdRecord, out.cmdRecord);
    apply(lblRecordingDuration, out.lblRecordingDuration);
    apply(rvmLeftVol, out.rvmLeftVol);
    apply(rvmRightVol, out.rvmRightVol);
}

// --- Hold and resume of the polling (the main window holds it while it changes the News Database) ------

void frmSource::HoldPolling()
{
    capture_->Polling().Hold();
    if (tmrStartListening->isActive()) {
        listeningHeld_ = true;
        tmrStartListening->stop();
    }
}

// Tells the capture work the database can be reached again, then lets serial capture resume.
void frmSource::NewsDatabaseReachable()
{
    capture_->NewsDatabaseReachable();
    resumeSerialCapture();
}

// Resumes polling, restarts a listening start that HoldPolling stopped, and resumes serial
// capture.
void frmSource::ResumePolling()
{
    capture_->Polling().Resume();
    if (listeningHeld_)
        tmrStartListening->start();
    listeningHeld_ = false;
    resumeSerialCapture();
}
