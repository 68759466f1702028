#pragma once

#include "services/newsdb/Cart.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QtGlobal>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvana {

class CartListing;
class CartStore;

// The cart browser control: the carts of a cart store in number order (number, title, length, second
// and third line, in the carts' own colours), a search box that narrows the list to carts whose number
// or text holds the words typed, and a view mode: 1 the list with the current cart's details beside
// it, 2 the list alone, 3 search results, which a view update leaves as they are.
//
// The current cart is named by its reference (the store's own name of its record). Choosing a cart (a
// double click, Enter or the Choose button) asks the host to close the browser (CloseRequested).
//
// The browser never waits for the store: a listing is asked (see CartListing) and the rows follow when
// the store answers; meanwhile an empty list tells that its carts are being read.
class uAudioBrowser : public QWidget
{
    Q_OBJECT
public:
    enum ViewModes : qint32 { vmDetails = 1, vmList = 2, vmSearch = 3 };
    // Carts listed at most: a store holds up to 99999.
    static constexpr qint32 kMaxListed = 100000;
    // Rows added or removed one by one when the list is brought up to the store; more and it is built
    // anew.
    static constexpr qint32 kMaxRowsMoved = 64;

    explicit uAudioBrowser(QWidget* parent = nullptr);
    ~uAudioBrowser() override;

    // The two options the host switches on: the search box is shown, and rows take their carts'
    // colours.
    void setShowSearchBox(bool on);
    bool ShowSearchBox() const { return showSearchBox_; }
    void setShowColours(bool on);
    bool ShowColours() const { return showColours_; }

    qint32 ViewMode() const { return viewMode_; }
    // Sets the mode (1 to 3; other values are ignored) and raises ViewModeChanged when it changed.
    void setViewMode(qint32 mode);

    // The store to list; the next activation lists it anew.
    void setCartStore(std::shared_ptr<CartStore> store);
    std::shared_ptr<CartStore> cartStore() const;
    void setUser(const QString& loginName) { user_ = loginName; }
    QString user() const { return user_; }

    // The layout (view mode and column widths) of the user, stored in the registry below
    // "Software\Corvane\<application>\<section>".
    void LoadLayout(const QString& application, const QString& section);
    void SaveLayout(const QString& application, const QString& section);
    // The user changed the layout (chose a view mode, searched, or dragged a column's width) since it
    // was loaded or saved: only then has a browser a layout of its own to store.
    bool LayoutChanged() const { return layoutChanged_; }

    // Asks for the store's carts; the list fills when they come.
    void Start();
    // Asks for them again when the store changed since (see CartStore::ChangeStamp), keeping the current
    // cart: when they come, only the rows of carts that were added, changed or deleted are touched.
    void UpdateView();
    // A listing is under way; Stop drops it (the list stays as it is).
    bool Busy() const;
    void Stop();
    // Lets go of the list and the store.
    void Shutdown();

    // The current cart's reference ("" when none); setting it moves to that cart, at once when the list
    // holds it, else once a listing of the store (asked when the store changed) brings it.
    QString CurrentReference() const;
    void setCurrentReference(const QString& reference);
    // The current cart's number (0 when none) and the cart.
    qint32 CurrentNumber() const;
    CartPtr CurrentCart() const;
    // Moves to the cart with the number; False when the list does not hold it.
    bool selectNumber(qint32 number);
    // Moves to the cart with the number at once when the list holds it, else once the listing under way
    // (when one is) brings it.
    void setCurrentNumber(qint32 number);

    QTreeWidget* lvwCarts = nullptr;
    QLineEdit* txtSearch = nullptr;
    QComboBox* cboViewMode = nullptr;
    QLabel* lblDetails = nullptr;
    QPushButton* cmdChoose = nullptr;
    // Shown over the empty list while its carts are being read.
    QLabel* lblListing = nullptr;

signals:
    void ViewModeChanged(qint32 mode);
    void SelectionChanged(const QString& reference);
    void CloseRequested();
    // Raised by hosts that offer them; this control has no command of its own for them.
    void SendToPad(const QList<orvana::CartPtr>& carts);
    void EditItem(const QString& reference);
    void ShowWizard(const QString& reference);
    void ShowWizardAlternate(const QString& reference);
    void QuickPlay(const QString& reference);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Brings the list up to the carts of a listing (nothing when the store did not change) and moves to
    // the cart wanted, else keeps the current one.
    void fill(const std::optional<QList<CartPtr>>& listed);
    // The rows follow the carts listed.
    void fillRows(QList<CartPtr> carts);
    // Moves to the cart with the reference; False when the list does not hold it.
    bool selectReference(const QString& reference);
    void showListing();
    void showCart(QTreeWidgetItem* row, const Cart& cart) const;
    QStringList searchWords() const;
    static bool matchesSearch(const QTreeWidgetItem* row, const QStringList& words);
    void applySearch();
    void applyColours(QTreeWidgetItem* row, const Cart& cart) const;
    void showDetails();
    static QString layoutKey(const QString& application, const QString& section, const QString& user);
    // In the details view, beside the cart's details, the text columns share the list's width, so that
    // every column shows without a scroll bar; the other views keep the widths as they are.
    void fitColumns();

    CartListing* listing_ = nullptr;
    QList<CartPtr> carts_;    // the listed carts, one per row in the same order
    QString wanted_;          // the reference to move to once the listing under way comes
    qint32 wantedNumber_ = 0; // the same by its number (0: none)
    QString user_;
    qint32 viewMode_ = vmList;
    bool showSearchBox_ = false;
    bool showColours_ = false;
    bool layoutChanged_ = false;
    bool settingWidths_ = false; // the columns are sized by the browser, not the user
};

} // namespace orvana
