/*
 * Shows the subscribed Twitter users and RSS feeds in two report lists, each with Add, Edit and
 * Delete picture buttons, and reads them from the News Database without waiting for it. Display
 * makes the one window, Form_Load loads the category icons and asks for both lists, and the window
 * is shown modally from the reply to the second request. loadFeeds asks for a list, showFeeds
 * rebuilds it keeping its selected row, and UpdateButtons sets the buttons from
 * feeds::ListButtonStates after each change. Add and Edit open one editor at a time, whose close
 * refills its list unless it was cancelled. An event filter on the children turns F5 into a refill
 * of both lists and a double-click on a row into Edit.
 */
#include "ui/feedwindows/frmTwitterRSSSettings.h"

#include "base/common/DebugLog.h"
#include "base/core/PromptService.h"
#include "capture/context/News4_API.h"
#include "capture/feeds/Subscriptions.h"
#include "services/categories/CategoryImages.h"
#include "services/newsdb/NewsDatabase.h"
#include "ui/feedwindows/frmTwitterRSSFeed.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace cvGeneral;

namespace orvana {

namespace {

// Each row keeps three values in column 0: its subscription number, used by the editor and by
// Delete; a key that finds the row again after a refill; and the key of its picture in imgIcons.
constexpr int kReferenceRole = Qt::UserRole;
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kImageKeyRole = Qt::UserRole + 2;

// The limit is of the window's outer size; a standard frame takes about 240 twips across and 510 down.
constexpr int kMinimumClientWidthTwips = 9000 - 240;
// Traced: 9000 - 240 = 8760 twips across and 5235 - 510 = 4725 down, which twipsToPixels turns
// into 584 by 315 pixels at 96 dpi.
constexpr int kMinimumClientHeightTwips = 5235 - 510;
// The opening client size of 8760 by 6360 twips is 584 by 424 pixels at 96 dpi.
constexpr int kClientWidthTwips = 8760;
constexpr int kClientHeightTwips = 6360;
// The side of each picture button: 375 twips, which is 25 pixels at 96 dpi.
constexpr int kButtonTwips = 375;

// The log lines of one list.
struct ListLog
{
    QString start;
    QString noDatabase;
    QString noConnection;
    QString query;
    QString finish;
};

// Gives the log lines of the Twitter list for ftTwitter and those of the RSS list for any other
// type; each set is built on the first call and kept.
const ListLog& listLog(qint32 feedType)
{
    static const ListLog twitter{
        QStringLiteral("Start frmTwitterSettings:LoadTwitterFeeds"),
        QStringLiteral("Exit frmTwitterSettings:LoadTwitterFeeds - No Database"),
        QStringLiteral("Exit frmTwitterSettings:LoadTwitterFeeds - No DB Connection"),
        QStringLiteral("Getting Twitter Feeds RS"),
        QStringLiteral("Finish frmTwitterSettings:LoadTwitterFeeds")};
    static const ListLog rss{QStringLiteral("Start frmTwitterRSSSettings:LoadRSSFeeds"),
                             QStringLiteral("Exit frmTwitterRSSSettings:LoadRSSFeeds - No Database"),
                             QStringLiteral("Exit frmTwitterRSSSettings:LoadRSSFeeds - No DB Connection"),
                             QStringLiteral("Getting RSS Feeds RS"),
                             QStringLiteral("Finish frmTwitterRSSSettings:LoadRSSFeeds")};
    return feedType == ftTwitter ? twitter : rss;
}

QToolButton* pictureButton(QWidget* parent, const char* name, const QString& tooltip, const QIcon& icon,
                           int size)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    // A flat picture button that is off shows its picture faint: some pictures look the same in the
    // style's own disabled form, and an Edit that cannot act must not look as if it could.
    QIcon shown;
    // The picture is 8 pixels narrower and lower than the button, so 17 pixels in a 25 pixel
    // button.
    const int side = size - 8;
    // Each picture is made at device pixel ratio 1 and 2, so a high-density screen finds a sharp
    // one in the icon.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap normal = icon.pixmap(QSize(side, side), scale);
        shown.addPixmap(normal, QIcon::Normal);
        // The faint copy has the normal one's size and ratio, starts transparent and gets the
        // picture at a quarter of its opacity.
        QPixmap faint(normal.size());
        faint.setDevicePixelRatio(normal.devicePixelRatio());
        faint.fill(Qt::transparent);
        QPainter painter(&faint);
        painter.setOpacity(0.25);
        painter.drawPixmap(0, 0, normal);
        painter.end();
        shown.addPixmap(faint, QIcon::Disabled);
    }
    button->setIcon(shown);
    button->setAutoRaise(true);
    button->setFixedSize(size, size);
    return button;
}

// Builds one report list: rows only, one selected at a time, no editing in place and no expansion
// on double-click, which eventFilter takes for Edit instead.
QTreeWidget* reportList(QWidget* parent, const char* name, const QString& firstColumn)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setExpandsOnDoubleClick(false);
    list->setColumnCount(4);
    list->setHeaderLabels({firstColumn, QStringLiteral("Category"), QStringLiteral("Priority"),
                           QStringLiteral("Last checked")});
    // The four columns share the list's width equally.
    list->header()->setSectionResizeMode(QHeaderView::Stretch);
    return list;
}

// The pictures of the list buttons, drawn plainly in the text colour so that each reads at a glance,
// and faint once it is off (see pictureButton): a plus (add), a pencil (edit), a cross (delete).
enum class Picture { Add, Edit, Delete };
// Draws on a 32 pixel square. The cross is always in a fixed red, while the plus and the pencil
// use `ink`; the pencil's tip and base line are drawn thinner after its shaft.
QIcon drawnIcon(Picture picture, const QColor& ink)
{
    constexpr int side = 32;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(picture == Picture::Delete ? QColor(176, 32, 32) : ink, 4, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    switch (picture) {
    case Picture::Add:
        painter.drawLine(QPointF(16, 5), QPointF(16, 27));
        painter.drawLine(QPointF(5, 16), QPointF(27, 16));
        break;
    case Picture::Edit:
        painter.drawLine(QPointF(8, 24), QPointF(24, 8));
        pen.setWidth(2);
        painter.setPen(pen);
        painter.drawLine(QPointF(5, 27), QPointF(8, 24));
        painter.drawLine(QPointF(5, 28), QPointF(26, 28));
        break;
    case Picture::Delete:
        painter.drawLine(QPointF(7, 7), QPointF(25, 25));
        painter.drawLine(QPointF(25, 7), QPointF(7, 25));
        break;
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace

frmTwitterRSSSettings::frmTwitterRSSSettings(News4Context& context, QWidget* owner)
    : QDialog(owner), ctx_(context)
{
    setObjectName(QStringLiteral("frmTwitterRSSSettings"));
    setWindowTitle(QStringLiteral("Twitter / RSS Settings"));
    setSizeGripEnabled(true);

    // The buttons are sized once, from the logical dots per inch when the window is made, and the
    // icons take the palette's text colour of that moment.
    const int button = twipsToPixels(kButtonTwips);
    const QColor ink = palette().color(QPalette::WindowText);
    const QIcon addIcon = drawnIcon(Picture::Add, ink);
    const QIcon editIcon = drawnIcon(Picture::Edit, ink);
    const QIcon deleteIcon = drawnIcon(Picture::Delete, ink);

    fraTwitter = new QGroupBox(QStringLiteral(" Current Twitter Users subscribed to:"), this);
    fraTwitter->setObjectName(QStringLiteral("fraTwitter"));
    lvwTwitter = reportList(fraTwitter, "lvwTwitter", QStringLiteral("Username"));
    cmdAddTwitter =
        pictureButton(fraTwitter, "cmdAddTwitter",
                      QStringLiteral("Add a new Twitter username to subscribe to"), addIcon, button);
    cmdEditTwitter = pictureButton(fraTwitter, "cmdEditTwitter", QStringLiteral("Edit the Twitter username"),
                                   editIcon, button);
    cmdDeleteTwitter = pictureButton(fraTwitter, "cmdDeleteTwitter",
                                     QStringLiteral("Delete the Twitter username"), deleteIcon, button);
    lvwTwitter->setAccessibleName(QStringLiteral("Current Twitter Users subscribed to"));

    fraRSS = new QGroupBox(QStringLiteral(" Current RSS Feeds subscribed to:"), this);
    fraRSS->setObjectName(QStringLiteral("fraRSS"));
    lvwRSSFeeds = reportList(fraRSS, "lvwRSSFeeds", QStringLiteral("Feed URL"));
    cmdAddRSS = pictureButton(fraRSS, "cmdAddRSS", QStringLiteral("Add a new RSS Feed to subscribe to"),
                              addIcon, button);
    cmdEditRSS = pictureButton(fraRSS, "cmdEditRSS", QStringLiteral("Edit the RSS Feed"), editIcon, button);
    cmdDeleteRSS =
        pictureButton(fraRSS, "cmdDeleteRSS", QStringLiteral("Delete the RSS Feed"), deleteIcon, button);
    lvwRSSFeeds->setAccessibleName(QStringLiteral("Current RSS Feeds subscribed to"));

    // Puts a list to the left of a column of its buttons: the list takes all the spare width, and
    // the stretch keeps the buttons together at the top.
    const auto frame = [](QGroupBox* box, QTreeWidget* list, std::initializer_list<QToolButton*> buttons) {
        auto* row = new QHBoxLayout(box);
        row->addWidget(list, 1);
        auto* column = new QVBoxLayout;
        for (QToolButton* b : buttons)
            column->addWidget(b);
        column->addStretch();
        row->addLayout(column);
    };
    frame(fraTwitter, lvwTwitter, {cmdAddTwitter, cmdEditTwitter, cmdDeleteTwitter});
    frame(fraRSS, lvwRSSFeeds, {cmdAddRSS, cmdEditRSS, cmdDeleteRSS});
    auto* layout = new QVBoxLayout(this);
    // With equal stretch, the two groups split the window's height.
    layout->addWidget(fraTwitter, 1);
    layout->addWidget(fraRSS, 1);
    setMinimumSize(twipsToPixels(kMinimumClientWidthTwips), twipsToPixels(kMinimumClientHeightTwips));
    resize(twipsToPixels(kClientWidthTwips), twipsToPixels(kClientHeightTwips));

    connect(cmdAddTwitter, &QToolButton::clicked, this, [this] { cmdAddTwitter_Click(); });
    connect(cmdEditTwitter, &QToolButton::clicked, this, [this] { cmdEditTwitter_Click(); });
    connect(cmdDeleteTwitter, &QToolButton::clicked, this, [this] { cmdDeleteTwitter_Click(); });
    connect(cmdAddRSS, &QToolButton::clicked, this, [this] { cmdAddRSS_Click(); });
    connect(cmdEditRSS, &QToolButton::clicked, this, [this] { cmdEditRSS_Click(); });
    connect(cmdDeleteRSS, &QToolButton::clicked, this, [this] { cmdDeleteRSS_Click(); });
    // The buttons follow the selection as the user moves it.
    connect(lvwTwitter, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(lvwRSSFeeds, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });

    // Edit and Delete are off until a row is selected, also before the lists are filled.
    UpdateButtons();

    // The window sees key presses before its controls, and every press in the lists.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

// There are 1440 twips to the inch, so 375 twips at 96 logical dpi is 375 * 96 / 1440 = 25 pixels,
// rounded to the nearest pixel.
int frmTwitterRSSSettings::twipsToPixels(int twips) const
{
    return qRound(twips * logicalDpiX() / 1440.0);
}

// The icons are loaded before the lists are asked for, because showFeeds looks up each row's
// picture in imgIcons when a reply comes. Only the RSS request carries `loaded`.
void frmTwitterRSSSettings::Form_Load(std::function<void()> loaded)
{
    WriteDebugLog(QStringLiteral("Start frmTwitterSettings:Form_Load"), dbmMax);
    WriteDebugLog(QStringLiteral("Filling Category Icons"), dbmMax);
    imgIcons.Clear();
    News4_Shared::LoadCategoryIcons(ctx_.NewsDB.get(), &imgIcons);
    // Both lists are asked for together; the second's reply comes after the first's.
    loadFeeds(lvwTwitter, ftTwitter, {});
    loadFeeds(lvwRSSFeeds, ftRSS, std::move(loaded));
}

void frmTwitterRSSSettings::LoadTwitterFeeds()
{
    loadFeeds(lvwTwitter, ftTwitter, {});
}

void frmTwitterRSSSettings::LoadRSSFeeds()
{
    loadFeeds(lvwRSSFeeds, ftRSS, {});
}

void frmTwitterRSSSettings::loadFeeds(QTreeWidget* list, qint32 feedType, std::function<void()> loaded)
{
    NewsDatabase* db = ctx_.NewsDB.get();
    // Without a News Database, or with one that is not open, the list is emptied and `loaded` runs
    // at once, so a window waiting on it still shows; the log line says which of the two cases it
    // was.
    if (!db || !db->IsOpen()) {
        const ListLog& log = listLog(feedType);
        WriteDebugLog(log.start, dbmMax, cvIndent);
        WriteDebugLog(db ? log.noConnection : log.noDatabase, dbmMax, cvOutdent);
        list->clear();
        UpdateButtons();
        if (loaded)
            loaded();
        return;
    }
    db->GetFeedSubscriptions(
        feedType, this,
        [this, list, feedType, loaded](const std::vector<FeedSubscriptionPtr>& subscriptions, bool ok,
                                       const QString& error) {
            const ListLog& log = listLog(feedType);
            WriteDebugLog(log.start, dbmMax, cvIndent);
            WriteDebugLog(log.query, dbmMax);
            // A failed read is logged with its error, and the list is still rebuilt from the rows
            // feeds::ListSubscriptions makes of what was given.
            if (!ok)
                WriteDebugLog(QStringLiteral("The subscriptions could not be read: ") + error, dbmNormal);
            showFeeds(list, feeds::ListSubscriptions(ctx_.NewsDB.get(), feedType, subscriptions, &imgIcons));
            WriteDebugLog(log.finish, dbmMax, cvOutdent);
            if (loaded)
                loaded();
        });
}

// Remembers the key of the selected row, rebuilds every row, then selects the row with that key
// again. When that row is gone, or nothing was selected, no row is selected and UpdateButtons
// turns off what needs a selection.
void frmTwitterRSSSettings::showFeeds(QTreeWidget* list, const std::vector<feeds::SubscriptionRow>& rows)
{
    const QTreeWidgetItem* selected = list->currentItem();
    const QString selectedKey =
        selected && selected->isSelected() ? selected->data(0, kKeyRole).toString() : QString();
    list->clear();
    QTreeWidgetItem* reselect = nullptr;
    for (const feeds::SubscriptionRow& row : rows) {
        auto* item = new QTreeWidgetItem(list, {row.source, row.category, row.priority, row.lastChecked});
        item->setIcon(0, imgIcons.Icon(row.imageKey));
        item->setData(0, kReferenceRole, row.reference);
        item->setData(0, kKeyRole, row.key);
        item->setData(0, kImageKeyRole, row.imageKey);
        if (!selectedKey.isEmpty() && row.key == selectedKey)
            reselect = item;
    }
    if (reselect)
        list->setCurrentItem(reselect);
    UpdateButtons();
}

// feeds::ListButtonStates decides which buttons are on, from each list's row count and whether it
// has a selected row; each list's buttons follow their own list only.
void frmTwitterRSSSettings::UpdateButtons()
{
    const auto apply = [](QTreeWidget* list, QToolButton* add, QToolButton* edit, QToolButton* remove) {
        const feeds::ListButtons states =
            feeds::ListButtonStates(list->topLevelItemCount(), !list->selectedItems().isEmpty());
        add->setEnabled(states.add);
        edit->setEnabled(states.edit);
        remove->setEnabled(states.remove);
    };
    apply(lvwTwitter, cmdAddTwitter, cmdEditTwitter, cmdDeleteTwitter);
    apply(lvwRSSFeeds, cmdAddRSS, cmdEditRSS, cmdDeleteRSS);
}

void frmTwitterRSSSettings::addFeed(qint32 feedType)
{
    // Reference 0 tells the editor to prepare a new subscription.
    openEditor(feedType == ftTwitter ? lvwTwitter : lvwRSSFeeds, feedType, 0);
}

void frmTwitterRSSSettings::editFeed(QTreeWidget* list, qint32 feedType)
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // Only the first selected row counts; with none selected, nothing opens.
    if (selected.isEmpty())
        return;
    openEditor(list, feedType, selected.front()->data(0, kReferenceRole).toInt());
}

void frmTwitterRSSSettings::openEditor(QTreeWidget* list, qint32 feedType, qint32 reference)
{
    // One editor at a time, also while the first one's subscription is still being read.
    if (editor_)
        return;
    auto* editor = new frmTwitterRSSFeed(ctx_, this);
    // The editor deletes itself when it closes, which empties the QPointer editor_ and lets the
    // next editor open.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor_ = editor;
    editor->FeedType(feedType);
    // A close with something stored refills only the list of that kind; a cancelled close leaves
    // the list as it is.
    connect(editor, &QDialog::finished, this, [this, editor, list, feedType] {
        if (!editor->Cancelled)
            loadFeeds(list, feedType, {});
    });
    // The editor is shown modally only once its details are in, which is at once for a new
    // subscription.
    editor->LoadDetails(reference, [editor] { showModal(editor); });
}

void frmTwitterRSSSettings::deleteFeed(QTreeWidget* list)
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // With nothing selected, only the buttons are brought up to date.
    if (selected.isEmpty()) {
        UpdateButtons();
        return;
    }
    QTreeWidgetItem* row = selected.front();
    // No is the default answer, so Enter keeps the subscription.
    if (MsgBox(QStringLiteral("Do you wish to unsubscribe from ") + row->text(0) + QStringLiteral(" ?"),
               vbQuestion | vbYesNo | vbDefaultButton2) != vbYes)
        return;
    // The delete is asked of the database with no reply handler, and the row leaves the list at
    // once, whether a database is there or not.
    if (NewsDatabase* db = ctx_.NewsDB.get())
        db->DeleteFeedSubscription(row->data(0, kReferenceRole).toInt(), this, {});
    const int position = list->indexOfTopLevelItem(row);
    delete list->takeTopLevelItem(position);
    // feeds::SelectionAfterDelete picks the next row to select from the removed position and the
    // number of rows left; a negative answer selects none.
    const int next = feeds::SelectionAfterDelete(position, list->topLevelItemCount());
    if (next >= 0)
        list->setCurrentItem(list->topLevelItem(next));
    UpdateButtons();
    list->setFocus();
}

void frmTwitterRSSSettings::cmdAddTwitter_Click()
{
    addFeed(ftTwitter);
}

void frmTwitterRSSSettings::cmdEditTwitter_Click()
{
    editFeed(lvwTwitter, ftTwitter);
}

void frmTwitterRSSSettings::cmdDeleteTwitter_Click()
{
    deleteFeed(lvwTwitter);
}

void frmTwitterRSSSettings::cmdAddRSS_Click()
{
    addFeed(ftRSS);
}

void frmTwitterRSSSettings::cmdEditRSS_Click()
{
    editFeed(lvwRSSFeeds, ftRSS);
}

void frmTwitterRSSSettings::cmdDeleteRSS_Click()
{
    deleteFeed(lvwRSSFeeds);
}

bool frmTwitterRSSSettings::previewKey(QEvent* event)
{
    // Only a key press of F5 is taken. Both lists are refilled and the event is consumed, so no
    // control sees it.
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F5)
        return false;
    LoadTwitterFeeds();
    LoadRSSFeeds();
    return true;
}

bool frmTwitterRSSSettings::event(QEvent* event)
{
    // Each time the window becomes active, the focus goes to the Twitter list.
    if (event->type() == QEvent::WindowActivate)
        lvwTwitter->setFocus();
    if (previewKey(event))
        return true;
    return QDialog::event(event);
}

bool frmTwitterRSSSettings::eventFilter(QObject* watched, QEvent* event)
{
    // Runs for each child given the filter in the constructor: F5 is handled first, then presses
    // in either list's viewport.
    if (previewKey(event))
        return true;
    for (QTreeWidget* list : {lvwTwitter, lvwRSSFeeds}) {
        if (watched != list->viewport())
            continue;
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* press = static_cast<QMouseEvent*>(event);
            // A left press remembers where it was; a press of any other button clears it.
            lastPress_ = press->button() == Qt::LeftButton ? press->position() : QPointF(-1, -1);
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // Traced: a right press followed by a double-click leaves lastPress_ at (-1, -1), so
            // nothing opens; a left press on a row followed by a double-click opens Edit for that
            // list. Either way the double-click is consumed.
            if (lastPress_.x() >= 0 && list->itemAt(lastPress_.toPoint()))
                editFeed(list, list == lvwTwitter ? ftTwitter : ftRSS);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmTwitterRSSSettings::showModal(QDialog* dialog)
{
    // Modal as a dialog run by exec, without an event loop of its own.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

void frmTwitterRSSSettings::Display(News4Context& context, QWidget* owner, std::function<void()> closed)
{
    // The static QPointer follows the one window and is emptied when the window is deleted on
    // close. It is set before the rows are read, so a second call while the window is still hidden
    // only raises it.
    static QPointer<frmTwitterRSSSettings> open;
    if (open) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* window = new frmTwitterRSSSettings(context, owner);
    window->setAttribute(Qt::WA_DeleteOnClose);
    open = window;
    // `closed` runs on finished, whether the window was accepted or rejected.
    connect(window, &QDialog::finished, window, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    window->Form_Load([window] { showModal(window); });
}

} // namespace orvana
