#include "ui/tools/frmStatistics.h"

#include "base/common/ErrorReporting.h"
#include "base/core/PromptService.h"
#include "capture/context/News4_API.h"
#include "capture/statistics/StatisticsWindowRules.h"
#include "services/newsdb/NewsDatabase.h"
#include "ui/printing/Printers.h"
#include "ui/printing/cPrinting.h"
#include "ui/widgets/ClearScrollBars.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace orvana;
using namespace orvana::statistics;

QPointer<frmStatistics> frmStatistics::instance_;

namespace {

constexpr int kActivityIntervalMs = 100;
// What a screen reader says of the list while the figures are counted.
const QString kGatheringText = QStringLiteral("Gathering the statistics...");

// Measures a cell within its column's width, so that a text wider than the column (a database file's
// path) gets the lines it wraps onto instead of being cut.
class WrappingDelegate : public QStyledItemDelegate
{
public:
    explicit WrappingDelegate(QTreeView* view) : QStyledItemDelegate(view), view_(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem within(option);
        // A valid rectangle: the style wraps only within one; the height comes from the wrapped text.
        within.rect = QRect(0, 0, view_->columnWidth(index.column()), 1);
        return QStyledItemDelegate::sizeHint(within, index);
    }

private:
    QTreeView* view_;
};
constexpr int kBarWidthTwips = 2400;

} // namespace

frmStatistics::frmStatistics(News4Context& context, QWidget* owner)
    : QWidget(owner, Qt::Dialog), ctx_(context), gatherer_(*this)
{
    setObjectName(QStringLiteral("frmStatistics"));
    setWindowTitle(QStringLiteral("System Statistics"));

    lblDesc =
        new QLabel(QStringLiteral("This process examines the entire System so it may take some time:"), this);
    lblDesc->setObjectName(QStringLiteral("lblDesc"));
    cmdGather = new QPushButton(QStringLiteral("Gather Statistics"), this);
    cmdGather->setObjectName(QStringLiteral("cmdGather"));
    cmdPrint = new QPushButton(this);
    cmdPrint->setObjectName(QStringLiteral("cmdPrint"));
    cmdPrint->setIcon(printing::printerIcon());
    cmdPrint->setToolTip(QStringLiteral("Print"));
    cmdPrint->setAccessibleName(QStringLiteral("Print"));
    cmdPrint->setEnabled(false);
    lvwItems = new QTreeWidget(this);
    lvwItems->setObjectName(QStringLiteral("lvwItems"));
    lvwItems->setAccessibleName(QStringLiteral("Statistics"));
    lvwItems->setRootIsDecorated(false);
    // A statistic wider than its column (a database file's path) wraps onto more lines: shown whole. The
    // whole text is its tool tip too.
    lvwItems->setUniformRowHeights(false);
    lvwItems->setWordWrap(true);
    lvwItems->setTextElideMode(Qt::ElideNone);
    lvwItems->setItemDelegateForColumn(1, new WrappingDelegate(lvwItems));
    lvwItems->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwItems->header()->setStretchLastSection(false); // the columns keep the widths given them
    widgets::UseClearScrollBars(lvwItems);
    picActivity = new QFrame(this);
    picActivity->setObjectName(QStringLiteral("picActivity"));
    picActivity->setFrameShape(QFrame::StyledPanel);
    picActivity->hide();
    prgProgress = new QProgressBar(picActivity);
    prgProgress->setObjectName(QStringLiteral("prgProgress"));
    prgProgress->setTextVisible(false);
    tmrActivity = new QTimer(this);
    tmrActivity->setObjectName(QStringLiteral("tmrActivity"));
    tmrActivity->setInterval(kActivityIntervalMs);
    tmrActivity->setProperty("Tag", QStringLiteral("0"));
    lblAutoSize = new QLabel(this);
    lblAutoSize->setObjectName(QStringLiteral("lblAutoSize"));
    lblAutoSize->hide();

    // The fixed places of the controls (twips).
    const StatisticsLayout layout = statisticsLayout(false);
    const int right = layout.list.left + layout.list.width;
    lblDesc->setGeometry(toPixelsX(120), toPixelsY(150), toPixelsX(6900), toPixelsY(255));
    cmdPrint->setGeometry(toPixelsX(right - 375), toPixelsY(60), toPixelsX(375), toPixelsY(375));
    cmdGather->setGeometry(toPixelsX(right - 375 - 120 - 1815), toPixelsY(60), toPixelsX(1815),
                           toPixelsY(375));
    picActivity->setGeometry(toPixelsX(layout.strip.left), toPixelsY(layout.strip.top),
                             toPixelsX(layout.strip.width), toPixelsY(layout.strip.height));
    prgProgress->setGeometry(0, 0, toPixelsX(kBarWidthTwips), picActivity->contentsRect().height());
    setFixedSize(toPixelsX(right + 120), toPixelsY(layout.strip.bottom() + 120));
    applyLayout(false);

    connect(cmdGather, &QPushButton::clicked, this, [this] { cmdGather_Click(); });
    connect(cmdPrint, &QPushButton::clicked, this, [this] { cmdPrint_Click(); });
    connect(tmrActivity, &QTimer::timeout, this, [this] { tmrActivity_Timer(); });

    Form_Load();
}

frmStatistics::~frmStatistics() = default;

frmStatistics* frmStatistics::Instance()
{
    return instance_.data();
}

frmStatistics* frmStatistics::Display(News4Context& context, QWidget* owner)
{
    if (!instance_) {
        instance_ = new frmStatistics(context, owner);
        instance_->setAttribute(Qt::WA_DeleteOnClose);
        instance_->setAttribute(Qt::WA_QuitOnClose, false);
    }
    instance_->show();
    instance_->raise();
    instance_->activateWindow();
    return instance_.data();
}

int frmStatistics::toPixelsX(int twips) const
{
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

int frmStatistics::toPixelsY(int twips) const
{
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

int frmStatistics::toTwipsX(int pixels) const
{
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    return static_cast<int>(std::lround(pixels * 1440.0 / dpi));
}

void frmStatistics::applyLayout(bool gathering)
{
    const TwipRect list = statisticsLayout(gathering).list;
    lvwItems->setGeometry(toPixelsX(list.left), toPixelsY(list.top), toPixelsX(list.width),
                          toPixelsY(list.height));
}

void frmStatistics::Form_Load()
{
    prgProgress->setRange(0, 100);
    prgProgress->setValue(prgProgress->maximum());
    lvwItems->clear();
    lvwItems->setColumnCount(2);
    lvwItems->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Statistic")});
    lvwItems->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    lvwItems->headerItem()->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    const ColumnWidths widths = initialColumnWidths(statisticsLayout(false).list.width);
    lvwItems->setColumnWidth(0, toPixelsX(widths.item));
    lvwItems->setColumnWidth(1, toPixelsX(widths.statistic));
    lvwItems->doItemsLayout(); // rows wrapped in the old widths are measured again
}

void frmStatistics::cmdGather_Click()
{
    if (gathering_)
        return;
    gathering_ = true;
    cmdGather->setEnabled(false);
    cmdGather->setText(QStringLiteral("Gathering.."));
    applyLayout(true);
    barLeftTwips_ = 0;
    prgProgress->move(0, 0);
    picActivity->show();
    picActivity->raise();
    tmrActivity->setProperty("Tag", QStringLiteral("0"));
    tmrActivity->start();
    // The program goes on while the figures are counted: the pointer is busy over this window only.
    setCursor(Qt::BusyCursor);
    lvwItems->setAccessibleDescription(kGatheringText);
    repaint();
    lvwItems->clear();
    lvwItems->viewport()->repaint();
    step([this] {
        // The process-wide objects are read at every gathering: the News Database may have been changed.
        gatherer_.Sources.NewsDB = ctx_.NewsDB.get();
        gatherer_.Sources.CVDirectory = ctx_.CVDirectory.get();
        gatherer_.Sources.PlaySysGeneral = ctx_.PlaySysGeneral.get();
        gatherer_.Sources.PlaySysAudio = ctx_.PlaySysAudio.get();
        gatherer_.Version = QStringLiteral(ORVANA_VERSION);
        gatherer_.Locale = QLocale();
        gatherer_.Problems.clear();

        GatherGeneralStatistics();
        GatherDirectoryStatistics();
        // The figures of the databases are counted on a thread of their own with sessions of their own (a
        // count may wait for a table another station holds): the window and the program go on meanwhile,
        // the strip moving, and the rows follow once they are in.
        gatherer_.TakeSnapshot();
        gatherer_.CountFigures(SystemStatistics::Part::NewsDatabase, this,
                               [this] { step([this] { newsDatabaseCounted(); }); });
    });
}

void frmStatistics::step(const std::function<void()>& work)
{
    try {
        work();
        return;
    } catch (const std::exception& e) {
        cvGeneral::ReportError(QStringLiteral("while gathering the System Statistics"), 0, false,
                               QString::fromLocal8Bit(e.what()));
    } catch (...) {
        cvGeneral::ReportError(QStringLiteral("while gathering the System Statistics"), 0, false,
                               QStringLiteral("unknown error"));
    }
    gatherer_.CancelCounting();
    asking_ = false;
    finishGathering();
}

void frmStatistics::newsDatabaseCounted()
{
    GatherNewsDatabaseStatistics();
    asking_ = true;
    const int answer =
        MsgBox(QStringLiteral("Do you want to include Cartaro statistics?"), vbYesNo | vbQuestion);
    asking_ = false;
    if (answer == vbYes) {
        repaint();
        gatherer_.CountFigures(SystemStatistics::Part::CartStore, this,
                               [this] { step([this] { cartStoreCounted(); }); });
        return;
    }
    AutoSizeStatisticsColumns();
    finishGathering();
}

void frmStatistics::cartStoreCounted()
{
    GatherCartStoreStatistics();
    AutoSizeStatisticsColumns();
    finishGathering();
}

void frmStatistics::finishGathering()
{
    gatherer_.DropSnapshot();
    setIdle();
    // What could not be read is told once the window is idle again; the rows gathered stay.
    if (!gatherer_.Problems.isEmpty())
        cvGeneral::ShowProblemMessage(QStringLiteral("while gathering the System Statistics"),
                                      gatherer_.Problems.join(QStringLiteral("; ")), false);
}

void frmStatistics::setIdle()
{
    tmrActivity->stop();
    picActivity->hide();
    barLeftTwips_ = 0;
    prgProgress->move(0, 0);
    tmrActivity->setProperty("Tag", QStringLiteral("0"));
    applyLayout(false);
    unsetCursor();
    lvwItems->setAccessibleDescription(QString());
    cmdGather->setText(QStringLiteral("Refresh"));
    cmdGather->setEnabled(true);
    gathering_ = false;
    // Print is offered after every gathering; without a printer it says so in its failure box.
    cmdPrint->setEnabled(true);
}

void frmStatistics::tmrActivity_Timer()
{
    ActivityStep();
}

void frmStatistics::ActivityStep()
{
    ActivityBar bar{barLeftTwips_, tmrActivity->property("Tag").toString() == QLatin1String("0") ? 0 : 1};
    const int inner = toTwipsX(picActivity->contentsRect().width());
    bar = nextActivityStep(bar, kBarWidthTwips, inner, toTwipsX(2));
    barLeftTwips_ = bar.left;
    tmrActivity->setProperty("Tag", QString::number(bar.direction));
    prgProgress->move(toPixelsX(barLeftTwips_), prgProgress->y());
    prgProgress->repaint();
    picActivity->repaint();
}

int frmStatistics::AddRow(const QString& item, bool bold)
{
    auto* row = new QTreeWidgetItem(lvwItems, {item});
    if (bold) {
        QFont font = row->font(0);
        font.setBold(true);
        row->setFont(0, font);
    }
    fitItemColumn(row);
    return lvwItems->topLevelItemCount() - 1;
}

int frmStatistics::itemWidthNeeded(const QTreeWidgetItem* row) const
{
    const QModelIndex index = lvwItems->indexFromItem(row, 0);
    return static_cast<const QAbstractItemView*>(lvwItems)->sizeHintForIndex(index).width();
}

void frmStatistics::fitItemColumn(const QTreeWidgetItem* row)
{
    // The "Item" column widens as rows come in, so that no text of it (a bold heading above all) is cut
    // while the gathering runs; the "Statistic" column gives up what it takes.
    const int growth = itemWidthNeeded(row) - lvwItems->columnWidth(0);
    if (growth <= 0)
        return;
    lvwItems->setColumnWidth(0, lvwItems->columnWidth(0) + growth);
    lvwItems->setColumnWidth(1, std::max(0, lvwItems->columnWidth(1) - growth));
    lvwItems->doItemsLayout();
}

void frmStatistics::SetStatistic(int row, const QString& statistic, bool bold)
{
    QTreeWidgetItem* item = lvwItems->topLevelItem(row);
    if (!item)
        return;
    item->setText(1, statistic);
    item->setToolTip(1, statistic);
    QFont font = item->font(1);
    font.setBold(bold);
    item->setFont(1, font);
}

void frmStatistics::Repaint()
{
    lvwItems->viewport()->repaint();
}

void frmStatistics::AutoSizeStatisticsColumns()
{
    QStringList items;
    for (int i = 0; i < lvwItems->topLevelItemCount(); ++i)
        items << lvwItems->topLevelItem(i)->text(0);
    lblAutoSize->setText(longestItemText(items));
    lblAutoSize->adjustSize();
    const int labelWidth = lblAutoSize->text().isEmpty() ? 0 : toTwipsX(lblAutoSize->width());
    // The longest text is measured in the list's font; a bold heading may need more than that: the column
    // is then as wide as the widest text in its own font.
    int widest = 0;
    for (int i = 0; i < lvwItems->topLevelItemCount(); ++i)
        widest = std::max(widest, itemWidthNeeded(lvwItems->topLevelItem(i)));
    const ColumnWidths widths =
        autoSizedColumnWidths(std::max(labelWidth, toTwipsX(widest) - 255), toTwipsX(lvwItems->width()));
    lvwItems->setColumnWidth(0, toPixelsX(widths.item));
    lvwItems->setColumnWidth(1, toPixelsX(widths.statistic));
    lvwItems->doItemsLayout(); // rows wrapped in the old widths are measured again
}

void frmStatistics::cmdPrint_Click()
{
    MousePointerGuard hourglass(vbHourglass);
    QCoreApplication::processEvents();
    cPrinting printing;
    TreeWidgetList list(lvwItems);
    try {
        if (printing.PrintListView(&list, QStringLiteral("System Statistics"), false))
            MsgBox(QStringLiteral("Your Statistics have been printed on ") + printing.DeviceName(),
                   vbInformation);
        else
            MsgBox(printFailureText(printing.DeviceName(), printing.GetLastError()), vbInformation);
    } catch (const std::exception& e) {
        cvGeneral::ReportError(QStringLiteral("while printing the System Statistics"), 0, false,
                               QString::fromLocal8Bit(e.what()));
    }
}

bool frmStatistics::Form_QueryUnload() const
{
    return !asking_;
}

void frmStatistics::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmStatistics::closeEvent(QCloseEvent* event)
{
    if (!Form_QueryUnload()) {
        event->ignore();
        return;
    }
    // A counting under way ends with the window, at once.
    if (gathering_) {
        gatherer_.CancelCounting();
        gatherer_.DropSnapshot();
        setIdle();
    }
    QWidget::closeEvent(event);
}
