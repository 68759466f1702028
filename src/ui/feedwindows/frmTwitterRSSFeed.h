#pragma once

#include "capture/feeds/Subscriptions.h"
#include "ui/widgets/ImageList.h"

#include <QDialog>
#include <QtGlobal>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
struct News4Context;

namespace orvana {

class NewsDatabase;
class uComboImageBox;

// The subscription editor: one Twitter user or RSS feed with the story category and priority its items
// are filed under. It advises a category of their own for each user and a sub-category for each feed,
// can make such a category in the News Database on the spot, refuses a second subscription of the same
// name and stores the subscription through the News Database library. The rules live in
// feeds/Subscriptions; the window shows and forwards.
//
// Calling order: create, FeedType, LoadDetails, show it once the details are loaded, read Cancelled once it
// has closed (False: something may have been stored; the close box leaves it False as well). What needs
// the News Database (the stored subscription, the checks of OK, a new category) is asked of it and goes on
// in its reply; the window never waits for it.
class frmTwitterRSSFeed : public QDialog
{
    Q_OBJECT
public:
    frmTwitterRSSFeed(News4Context& context, QWidget* owner = nullptr);

    // Sets the kind of subscription (ftTwitter, ftRSS) and the texts that depend on it; other values
    // change no text.
    void FeedType(qint32 feedType);
    // Shows the stored subscription with that number once it is read, or prepares a new one for 0;
    // `loaded` (may be empty) runs once the details are shown: at once for a new one, later for a stored
    // one (not at all once the dialog is gone).
    void LoadDetails(qint32 Reference, std::function<void()> loaded = {});
    // Enables OK exactly when `Edited` is true.
    void BeenEdited(bool Edited);

    // Runs the checks of OK; the dialog closes once the subscription is stored.
    void cmdOK_Click();
    void cmdCancel_Click();
    // Asks for a name and makes a category of it under the chosen one.
    void cmdNewCategory_Click();
    void txtUsername_LostFocus();

    // False when created; True after Cancel.
    bool Cancelled = false;

    QGroupBox* fraDetails = nullptr;
    QLabel* lblUsername = nullptr;
    QLabel* lblPrefix = nullptr;
    QLineEdit* txtUsername = nullptr;
    QLabel* lblCategory = nullptr;
    uComboImageBox* comboCategory = nullptr;
    QToolButton* cmdNewCategory = nullptr;
    QLabel* lblPriority = nullptr;
    QComboBox* comboPriority = nullptr;
    QLabel* lblLastChecked = nullptr;
    QLabel* lblLastCheckedValue = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    ImageList imgIcons;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    NewsDatabase* db() const;
    // Icons and categories read again from the database's lists.
    void fillCategories();
    void showDetails(const feeds::SubscriptionDetails& details);
    std::optional<feeds::CategoryChoice> selectedCategory() const;
    std::optional<feeds::CategoryChoice> selectCategory(qint32 itemNumber);
    void focus(QWidget* control);
    int twipsToPixels(int twips) const;

    News4Context& ctx_;
    qint32 feedType_ = 0;
    qint32 reference_ = 0;
    bool confirming_ = false; // OK's checks wait for the database
};

} // namespace orvana
