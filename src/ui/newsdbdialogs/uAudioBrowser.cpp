/*
 * The cart browser builds its search box, view-mode chooser, cart list, details label and Choose
 * button, then keeps the list's rows matched one to one with carts_. A CartListing asks the store
 * for carts and hands each answer to fill, which passes them to fillRows and then restores the
 * wanted or current cart. The search text hides rows that lack any typed word, and the view mode
 * decides whether the details label shows and whether fitColumns shares the width among the text
 * columns. The layout is kept in the registry, and settingWidths_ keeps the browser's own resizes
 * from counting as the user's changes in layoutChanged_.
 */
#include "ui/newsdbdialogs/uAudioBrowser.h"

#include "base/core/DateTimeServices.h"
#include "base/core/RegistryServices.h"
#include "services/newsdb/CartStore.h"
#include "ui/newsdbdialogs/CartListing.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace orvana {

namespace {

// Column indexes in header order; kColumns (5) bounds the colour, width and layout loops.
enum Column { colNumber, colTitle, colLength, colLine2, colLine3, kColumns };

// A Windows RGB value (red in the low byte) as a colour.
QColor fromRgb(qint32 value)
{
    // Example: 0x0000FF gives red 255, green 0, blue 0, and 0x00FF00 gives pure green; bits above
    // the third byte are dropped.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

} // namespace

uAudioBrowser::uAudioBrowser(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ctlBrowser"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    txtSearch = new QLineEdit(this);
    txtSearch->setObjectName(QStringLiteral("txtSearch"));
    txtSearch->setPlaceholderText(QStringLiteral("Search"));
    txtSearch->setClearButtonEnabled(true);
    txtSearch->setAccessibleName(QStringLiteral("Search the carts"));
    txtSearch->hide();
    top->addWidget(txtSearch, 1);
    cboViewMode = new QComboBox(this);
    cboViewMode->setObjectName(QStringLiteral("cboViewMode"));
    auto* viewLabel = new QLabel(QStringLiteral("&View:"), this);
    viewLabel->setObjectName(QStringLiteral("lblViewMode"));
    viewLabel->setBuddy(cboViewMode);
    top->addWidget(viewLabel);
    cboViewMode->addItem(QStringLiteral("Details"), vmDetails);
    cboViewMode->addItem(QStringLiteral("List"), vmList);
    cboViewMode->addItem(QStringLiteral("Search Results"), vmSearch);
    // Items are added in mode order from 1, so a mode's combo index is mode - 1; index 1 matches
    // viewMode_'s initial vmList without raising ViewModeChanged.
    cboViewMode->setCurrentIndex(vmList - 1);
    top->addWidget(cboViewMode);
    layout->addLayout(top);

    auto* middle = new QHBoxLayout;
    lvwCarts = new QTreeWidget(this);
    lvwCarts->setObjectName(QStringLiteral("lvwCarts"));
    lvwCarts->setAccessibleName(QStringLiteral("Carts"));
    lvwCarts->setRootIsDecorated(false);
    lvwCarts->setUniformRowHeights(true);
    lvwCarts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwCarts->setHeaderLabels({QStringLiteral("Cart"), QStringLiteral("Title"), QStringLiteral("Length"),
                               QStringLiteral("Line 2"), QStringLiteral("Line 3")});
    lvwCarts->setColumnWidth(colNumber, 60);
    lvwCarts->setColumnWidth(colTitle, 220);
    lvwCarts->setColumnWidth(colLength, 60);
    middle->addWidget(lvwCarts, 1);
    // A child of the viewport, so it lies over the rows; eventFilter keeps it sized to the
    // viewport.
    lblListing = new QLabel(QStringLiteral("Reading the carts..."), lvwCarts->viewport());
    lblListing->setObjectName(QStringLiteral("lblListing"));
    lblListing->setAlignment(Qt::AlignCenter);
    lblListing->setEnabled(false);
    lblListing->hide();
    lblDetails = new QLabel(this);
    lblDetails->setObjectName(QStringLiteral("lblDetails"));
    lblDetails->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lblDetails->setWordWrap(true);
    lblDetails->setMinimumWidth(200);
    lblDetails->hide();
    middle->addWidget(lblDetails);
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    cmdChoose = new QPushButton(QStringLiteral("Choose"), this);
    cmdChoose->setObjectName(QStringLiteral("cmdChoose"));
    bottom->addWidget(cmdChoose);
    layout->addLayout(bottom);

    // The view chosen and the widths dragged are the user's layout; the last column stretches with the
    // list, so its width is none of the user's.
    connect(cboViewMode, &QComboBox::activated, this, [this](int index) {
        const qint32 mode = cboViewMode->itemData(index).toInt();
        // This must run before setViewMode, which sets viewMode_ to mode and would hide the
        // change.
        layoutChanged_ = layoutChanged_ || mode != viewMode_;
        setViewMode(mode);
    });
    connect(txtSearch, &QLineEdit::textChanged, this, [this] {
        applySearch();
        // Typing words switches to search results; clearing the box leaves the current mode as it
        // is.
        if (!txtSearch->text().trimmed().isEmpty()) {
            layoutChanged_ = layoutChanged_ || viewMode_ != vmSearch;
            setViewMode(vmSearch);
        }
    });
    connect(lvwCarts->header(), &QHeaderView::sectionResized, this, [this](int column) {
        if (!settingWidths_ && column != colLine3)
            layoutChanged_ = true;
    });
    // Resizes and first showing of the viewport refit the columns and the listing label.
    lvwCarts->viewport()->installEventFilter(this);
    connect(lvwCarts, &QTreeWidget::currentItemChanged, this, [this] {
        showDetails();
        emit SelectionChanged(CurrentReference());
    });
    connect(lvwCarts, &QTreeWidget::itemActivated, this, [this] { emit CloseRequested(); });
    connect(cmdChoose, &QPushButton::clicked, this, [this] { emit CloseRequested(); });
    // The callback receives the listed carts, or nothing when there is nothing new to show, in
    // which case fill leaves the rows alone.
    listing_ = new CartListing(
        kMaxListed, [this](const std::optional<QList<CartPtr>>& carts) { fill(carts); }, this);
}

uAudioBrowser::~uAudioBrowser() = default;

void uAudioBrowser::setShowSearchBox(bool on)
{
    showSearchBox_ = on;
    txtSearch->setVisible(on);
}

void uAudioBrowser::setShowColours(bool on)
{
    showColours_ = on;
    for (int i = 0; i < lvwCarts->topLevelItemCount() && i < carts_.size(); ++i)
        applyColours(lvwCarts->topLevelItem(i), *carts_[i]);
}

void uAudioBrowser::setViewMode(qint32 mode)
{
    if (mode < vmDetails || mode > vmSearch)
        return;
    // The combo and the details label are synced even when the mode is unchanged, so a repeated
    // call refreshes the details.
    cboViewMode->setCurrentIndex(mode - 1);
    lblDetails->setVisible(mode == vmDetails);
    if (mode == vmDetails)
        showDetails();
    if (mode == viewMode_)
        return;
    viewMode_ = mode;
    fitColumns();
    emit ViewModeChanged(mode);
}

void uAudioBrowser::fitColumns()
{
    // Only the details view fits its columns, and only while the list is shown; a hidden list has
    // no useful viewport width.
    if (viewMode_ != vmDetails || !lvwCarts->isVisible())
        return;
    // The number and the length keep their widths; the three texts share the rest in the proportions
    // they had, so that the last column ends at the list's right edge.
    const int available = lvwCarts->viewport()->width();
    const int texts = available - lvwCarts->columnWidth(colNumber) - lvwCarts->columnWidth(colLength);
    const int shown =
        lvwCarts->columnWidth(colTitle) + lvwCarts->columnWidth(colLine2) + lvwCarts->columnWidth(colLine3);
    // Equal totals mean the columns already end at the right edge.
    if (texts <= 0 || shown <= 0 || texts == shown)
        return;
    settingWidths_ = true;
    int left = texts;
    for (const int c : {colTitle, colLine2}) {
        // The 64-bit product keeps wide columns from overflowing; each text column keeps at least
        // 40, so on a very narrow list the columns together exceed its width.
        const int width = std::max(40, int(qint64(lvwCarts->columnWidth(c)) * texts / shown));
        lvwCarts->setColumnWidth(c, width);
        left -= width;
    }
    lvwCarts->setColumnWidth(colLine3, std::max(40, left));
    settingWidths_ = false;
}

bool uAudioBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lvwCarts->viewport() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        fitColumns();
        lblListing->setGeometry(lvwCarts->viewport()->rect());
    }
    // The event always goes on to the viewport; the filter only watches.
    return QWidget::eventFilter(watched, event);
}

QString uAudioBrowser::layoutKey(const QString& application, const QString& section, const QString& user)
{
    // A user name never reaches another key.
    QString who = user;
    // A user name holding a backslash, such as a domain login, stays one key level instead of
    // adding more; an empty user leaves the key at the section.
    who.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("Software\\Corvane\\") + application + QLatin1Char('\\') + section +
           (who.isEmpty() ? QString() : QLatin1Char('\\') + who);
}

void uAudioBrowser::LoadLayout(const QString& application, const QString& section)
{
    const RegistryServices& registry = RegistryServices::instance();
    const QString key = layoutKey(application, section, user_);
    const QStringList widths =
        registry.ReadRegistryStringList(HKEY_CURRENT_USER, key, QStringLiteral("ColumnWidths"));
    settingWidths_ = true;
    // Stored entries beyond kColumns are ignored, and ones that do not parse or fall outside 1 to
    // 3999 leave that column's width as it is.
    for (int i = 0; i < widths.size() && i < kColumns; ++i) {
        bool ok = false;
        const int width = widths[i].toInt(&ok);
        if (ok && width > 0 && width < 4000)
            lvwCarts->setColumnWidth(i, width);
    }
    settingWidths_ = false;
    // A missing value gives vmList; a stored value outside 1 to 3 is ignored by setViewMode and
    // the current mode stays.
    setViewMode(registry.ReadRegistryLong(HKEY_CURRENT_USER, key, QStringLiteral("ViewMode"), vmList));
    // Any change noted before the load is dropped, so only later choices by the user count.
    layoutChanged_ = false;
}

void uAudioBrowser::SaveLayout(const QString& application, const QString& section)
{
    const RegistryServices& registry = RegistryServices::instance();
    const QString key = layoutKey(application, section, user_);
    registry.WriteRegistryLong(HKEY_CURRENT_USER, key, QStringLiteral("ViewMode"), viewMode_);
    QStringList widths;
    // Every column's width is written, the stretched last one included; LoadLayout reads them back
    // in the same order.
    for (int i = 0; i < kColumns; ++i)
        widths << QString::number(lvwCarts->columnWidth(i));
    registry.WriteRegistryStringList(HKEY_CURRENT_USER, key, QStringLiteral("ColumnWidths"), widths);
    layoutChanged_ = false;
}

void uAudioBrowser::setCartStore(std::shared_ptr<CartStore> store)
{
    // Pending cart choices belong to the old store, so they are dropped before the new one is
    // listed.
    wanted_.clear();
    wantedNumber_ = 0;
    listing_->setStore(std::move(store));
    showListing();
}

std::shared_ptr<CartStore> uAudioBrowser::cartStore() const
{
    return listing_->store();
}

void uAudioBrowser::Start()
{
    listing_->Refresh(true);
    showListing();
}

void uAudioBrowser::UpdateView()
{
    // An unchanged store leaves every row, the current one included, as it is.
    listing_->Refresh();
    showListing();
}

bool uAudioBrowser::Busy() const
{
    return listing_->Busy();
}

void uAudioBrowser::Stop()
{
    listing_->Stop();
    wanted_.clear();
    wantedNumber_ = 0;
    showListing();
}

void uAudioBrowser::Shutdown()
{
    // Rows and carts_ are cleared together so the one-row-per-cart pairing that CurrentCart relies
    // on holds.
    lvwCarts->clear();
    carts_.clear();
    setCartStore(nullptr);
}

void uAudioBrowser::showListing()
{
    // Once some carts are listed, a refresh keeps them visible instead of covering them with the
    // label.
    lblListing->setVisible(listing_->Busy() && carts_.isEmpty());
}

namespace {

// Whether a row shows the cart as it is: same record, same texts and colours.
bool sameCart(const Cart& listed, const Cart& stored)
{
    // The number is not compared: fillRows only pairs carts whose numbers are equal.
    return listed.Reference_get() == stored.Reference_get() && listed.Title_get() == stored.Title_get() &&
           listed.Length_get() == stored.Length_get() && listed.Line2_get() == stored.Line2_get() &&
           listed.Line3_get() == stored.Line3_get() && listed.BackColour_get() == stored.BackColour_get() &&
           listed.ForeColour_get() == stored.ForeColour_get();
}

} // namespace

void uAudioBrowser::showCart(QTreeWidgetItem* row, const Cart& cart) const
{
    const DateTimeServices& times = DateTimeServices::instance();
    row->setText(colNumber, cart.Number_get());
    row->setTextAlignment(colNumber, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(colTitle, cart.Title_get());
    // A length of zero or less shows an empty cell rather than a formatted time.
    row->setText(colLength, cart.Length_get() > 0 ? times.FormatSeconds(cart.Length_get(), 3) : QString());
    row->setText(colLine2, cart.Line2_get());
    row->setText(colLine3, cart.Line3_get());
    // The reference is kept in the number cell's user data; CurrentReference and selectReference
    // read it from there.
    row->setData(colNumber, Qt::UserRole, cart.Reference_get());
    applyColours(row, cart);
}

void uAudioBrowser::fill(const std::optional<QList<CartPtr>>& listed)
{
    // The cart asked for, else the current one: a list built anew has lost its current row.
    QString kept = std::exchange(wanted_, QString());
    if (kept.isEmpty())
        kept = CurrentReference();
    const qint32 number = std::exchange(wantedNumber_, 0);
    if (listed)
        fillRows(*listed);
    showListing();
    // A wanted number wins: when it is found, the kept reference is no longer applied.
    if (number > 0 && selectNumber(number))
        kept.clear();
    // Reselecting only when the current cart differs avoids a second SelectionChanged for the same
    // row.
    if (!kept.isEmpty() && kept != CurrentReference())
        selectReference(kept);
    showDetails();
}

void uAudioBrowser::fillRows(QList<CartPtr> carts)
{
    // Signals stay blocked while rows are removed and inserted, so SelectionChanged comes once,
    // from fill's selection afterwards.
    const QSignalBlocker quiet(lvwCarts);
    const QStringList words = searchWords();

    // The rows follow the store in number order: a row whose cart is unchanged is not touched, a
    // changed cart rewrites its row, and rows come and go with their carts. Each row that comes or
    // goes moves every row below it, so a list that changed much is built anew instead.
    const auto number = [](const QList<CartPtr>& list, qsizetype i) { return list[i]->Number_get().toInt(); };
    qsizetype movedRows = 0;
    // Both lists are walked in ascending number order. Example: old 1, 2, 4 and new 1, 3, 4, 5
    // give 1 kept, 2 gone, 3 added, 4 kept and 5 added, so movedRows is 3.
    for (qsizetype o = 0, n = 0; o < carts_.size() || n < carts.size();) {
        const bool gone = n == carts.size() || (o < carts_.size() && number(carts_, o) < number(carts, n));
        const bool added = !gone && (o == carts_.size() || number(carts, n) < number(carts_, o));
        movedRows += gone || added ? 1 : 0;
        o += added ? 0 : 1;
        n += gone ? 0 : 1;
    }
    // A row count that already differs from carts_ cannot be merged row by row, so that list is
    // rebuilt too.
    if (movedRows > kMaxRowsMoved || lvwCarts->topLevelItemCount() != carts_.size()) {
        lvwCarts->clear();
        QList<QTreeWidgetItem*> rows;
        rows.reserve(carts.size());
        for (const CartPtr& cart : std::as_const(carts)) {
            auto* row = new QTreeWidgetItem;
            showCart(row, *cart);
            rows.append(row);
        }
        lvwCarts->addTopLevelItems(rows);
        // Rows are hidden only after they are added, since the search filter runs against their
        // texts once they are shown.
        for (QTreeWidgetItem* row : std::as_const(rows))
            if (!matchesSearch(row, words))
                row->setHidden(true);
    } else {
        // The tree index follows the merge: a removed row leaves index unchanged, so the next row
        // takes its place.
        int index = 0;
        for (qsizetype o = 0, n = 0; o < carts_.size() || n < carts.size();) {
            if (n == carts.size() || (o < carts_.size() && number(carts_, o) < number(carts, n))) {
                delete lvwCarts->takeTopLevelItem(index);
                ++o;
                continue;
            }
            QTreeWidgetItem* row = nullptr;
            if (o == carts_.size() || number(carts, n) < number(carts_, o)) {
                row = new QTreeWidgetItem;
                showCart(row, *carts[n]);
                lvwCarts->insertTopLevelItem(index, row);
            } else {
                row = lvwCarts->topLevelItem(index);
                if (!sameCart(*carts_[o], *carts[n]))
                    showCart(row, *carts[n]);
                else
                    row = nullptr;
                ++o;
            }
            // row is null for an untouched cart, whose hidden state already fits; a new or
            // rewritten row is flipped only when its hidden state disagrees with the search.
            if (row && row->isHidden() == matchesSearch(row, words))
                row->setHidden(!row->isHidden());
            ++index;
            ++n;
        }
    }
    // carts_ is replaced only after the rows match it, so rows and carts stay paired by index.
    carts_ = std::move(carts);
}

void uAudioBrowser::applyColours(QTreeWidgetItem* row, const Cart& cart) const
{
    for (int c = 0; c < kColumns; ++c) {
        // An empty brush gives the row back the view's default colours when colours are off.
        row->setBackground(c, showColours_ ? QBrush(fromRgb(cart.BackColour_get())) : QBrush());
        row->setForeground(c, showColours_ ? QBrush(fromRgb(cart.ForeColour_get())) : QBrush());
    }
}

QStringList uAudioBrowser::searchWords() const
{
    // Runs of spaces yield no empty words; an empty box gives no words, and every row then
    // matches.
    return txtSearch->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool uAudioBrowser::matchesSearch(const QTreeWidgetItem* row, const QStringList& words)
{
    if (words.isEmpty())
        return true;
    // The length is not searched. Each word must appear somewhere, case-insensitively, so "news
    // 12" matches cart 120 titled "Late News".
    const QString text = row->text(colNumber) + QLatin1Char(' ') + row->text(colTitle) + QLatin1Char(' ') +
                         row->text(colLine2) + QLatin1Char(' ') + row->text(colLine3);
    for (const QString& word : words)
        if (!text.contains(word, Qt::CaseInsensitive))
            return false;
    return true;
}

void uAudioBrowser::applySearch()
{
    // Only rows whose state changes are touched: hiding or showing a row costs the view far more than
    // looking at it.
    const QStringList words = searchWords();
    for (int i = 0; i < lvwCarts->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvwCarts->topLevelItem(i);
        const bool hidden = !matchesSearch(row, words);
        if (row->isHidden() != hidden)
            row->setHidden(hidden);
    }
}

void uAudioBrowser::showDetails()
{
    // The label is visible only in the details view, and setViewMode calls this when that view is
    // entered.
    if (!lblDetails->isVisible())
        return;
    const CartPtr cart = CurrentCart();
    if (!cart) {
        lblDetails->setText(QStringLiteral("Select a cart in the list to see its details here."));
        return;
    }
    const DateTimeServices& times = DateTimeServices::instance();
    lblDetails->setText(QStringLiteral("Cart ") + cart->Number_get() + QLatin1Char('\n') + cart->Title_get() +
                        QLatin1Char('\n') + cart->Line2_get() + QLatin1Char('\n') + cart->Line3_get() +
                        QStringLiteral("\nLength ") + times.FormatSeconds(cart->Length_get(), 3) +
                        QStringLiteral("\nIntro ") + times.FormatSeconds(cart->IntroCue_get(), 3) +
                        QStringLiteral("  Segue ") + times.FormatSeconds(cart->SegueCue_get(), 3));
}

QString uAudioBrowser::CurrentReference() const
{
    const QTreeWidgetItem* row = lvwCarts->currentItem();
    return row ? row->data(colNumber, Qt::UserRole).toString() : QString();
}

qint32 uAudioBrowser::CurrentNumber() const
{
    const QTreeWidgetItem* row = lvwCarts->currentItem();
    return row ? row->text(colNumber).toInt() : 0;
}

CartPtr uAudioBrowser::CurrentCart() const
{
    // Relies on row index i showing carts_[i]; a row outside carts_ gives no cart.
    const int index = lvwCarts->currentItem() ? lvwCarts->indexOfTopLevelItem(lvwCarts->currentItem()) : -1;
    return index >= 0 && index < carts_.size() ? carts_[index] : nullptr;
}

void uAudioBrowser::setCurrentReference(const QString& reference)
{
    if (reference.isEmpty() || selectReference(reference))
        return;
    // A cart the list does not hold yet.
    wanted_ = reference;
    listing_->Refresh();
    showListing();
}

bool uAudioBrowser::selectReference(const QString& reference)
{
    for (int i = 0; i < lvwCarts->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvwCarts->topLevelItem(i);
        if (row->data(colNumber, Qt::UserRole).toString() == reference) {
            lvwCarts->setCurrentItem(row);
            lvwCarts->scrollToItem(row);
            return true;
        }
    }
    return false;
}

void uAudioBrowser::setCurrentNumber(qint32 number)
{
    // The number is remembered only while a listing is under way; otherwise a number the list
    // lacks is dropped.
    if (number > 0 && !selectNumber(number) && Busy())
        wantedNumber_ = number;
}

bool uAudioBrowser::selectNumber(qint32 number)
{
    for (int i = 0; i < lvwCarts->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvwCarts->topLevelItem(i);
        if (row->text(colNumber).toInt() == number) {
            lvwCarts->setCurrentItem(row);
            lvwCarts->scrollToItem(row);
            return true;
        }
    }
    return false;
}

void uAudioBrowser::keyPressEvent(QKeyEvent* event)
{
    // Enter chooses only when a row is current; any other key, or Enter with no row, goes to
    // QWidget's default handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && lvwCarts->currentItem()) {
        emit CloseRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvana
