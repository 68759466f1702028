#pragma once

#include "capture/statistics/SystemStatistics.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCloseEvent;
class QKeyEvent;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
struct News4Context;

// The "System Statistics" window: on request it examines the system and fills a two-column list
// ("Item", "Statistic") with what it finds: general information, the directory, the News Database and,
// when the user agrees, the cart store; the list can then be printed as a table. The gathering itself
// is SystemStatistics' work; the window shows the rows, the activity strip and the printing. It is a
// window of its owner (kept above it), not a dialog; Escape closes it as its close box does (not while a
// gathering runs).
class frmStatistics : public QWidget, private orvana::StatisticsSink
{
    Q_OBJECT
public:
    frmStatistics(News4Context& context, QWidget* owner);
    ~frmStatistics() override;

    // Shows the window, not modal, owned by `owner`. While one is open it is brought forward with the
    // rows it holds; after it was closed a new one opens.
    static frmStatistics* Display(News4Context& context, QWidget* owner);
    // The open window; null when none is open.
    static frmStatistics* Instance();

    QLabel* lblDesc = nullptr;
    QPushButton* cmdGather = nullptr;
    QPushButton* cmdPrint = nullptr;
    QTreeWidget* lvwItems = nullptr;
    QFrame* picActivity = nullptr;
    QProgressBar* prgProgress = nullptr;
    QTimer* tmrActivity = nullptr;
    QLabel* lblAutoSize = nullptr;

    void Form_Load();
    // Starts gathering the statistics into the list and returns: the figures of the databases are counted
    // on a thread of their own, and the gathering goes on as they come in (the question whether to include
    // the cart store between its two parts). The window is back to idle at the end, whatever happened.
    void cmdGather_Click();
    // True while a gathering runs (from the click until the window is idle again).
    bool Gathering() const { return gathering_; }
    // Prints the list on the default printer and says how it went.
    void cmdPrint_Click();
    // False (the window stays) while the gathering's question box is open. Closed while the figures are
    // counted, the window ends the counting at once.
    bool Form_QueryUnload() const;
    void tmrActivity_Timer();

    void GatherGeneralStatistics() { gatherer_.GatherGeneralStatistics(); }
    void GatherDirectoryStatistics() { gatherer_.GatherDirectoryStatistics(); }
    void GatherNewsDatabaseStatistics() { gatherer_.GatherNewsDatabaseStatistics(); }
    void GatherCartStoreStatistics() { gatherer_.GatherCartStoreStatistics(); }
    void AutoSizeStatisticsColumns();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // StatisticsSink
    int AddRow(const QString& item, bool bold) override;
    void SetStatistic(int row, const QString& statistic, bool bold) override;
    void Repaint() override;
    void ActivityStep() override;

    // The width the "Item" text of a row needs in its own font, margins included (pixels).
    int itemWidthNeeded(const QTreeWidgetItem* row) const;
    void fitItemColumn(const QTreeWidgetItem* row);
    // Runs a step of the gathering as an error boundary: an error is reported and the window is idle again.
    void step(const std::function<void()>& work);
    void newsDatabaseCounted();
    void cartStoreCounted();
    void finishGathering();
    void applyLayout(bool gathering);
    void setIdle();
    int toPixelsX(int twips) const;
    int toPixelsY(int twips) const;
    int toTwipsX(int pixels) const;

    News4Context& ctx_;
    orvana::SystemStatistics gatherer_;
    bool gathering_ = false;
    bool asking_ = false; // the question box between the two parts is open
    int barLeftTwips_ = 0;
    static QPointer<frmStatistics> instance_;
};
