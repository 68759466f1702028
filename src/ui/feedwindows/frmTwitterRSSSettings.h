#pragma once

#include "capture/feeds/Subscriptions.h"
#include "ui/widgets/ImageList.h"

#include <QDialog>
#include <QPointF>
#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <vector>

class QGroupBox;
class QToolButton;
class QTreeWidget;
struct News4Context;

namespace orvana {

// The subscription list window: the subscribed Twitter users above, the subscribed RSS feeds below,
// both read from the News Database. Add and Edit open the subscription editor, Delete asks and removes
// the subscription. The window sends nothing to the helper programs: its caller registers the
// subscriptions anew once it has closed. The rows are asked of the News Database and shown in its reply
// (the window and the editor show once theirs are read); the window never waits for the database.
class frmTwitterRSSSettings : public QDialog
{
    Q_OBJECT
public:
    frmTwitterRSSSettings(News4Context& context, QWidget* owner = nullptr);

    // Fills both lists once their rows are read; `loaded` (may be empty) runs then.
    void Form_Load(std::function<void()> loaded = {});
    // Refills the RSS list once its rows are read, keeping the selected row where it is still there.
    void LoadRSSFeeds();

    void cmdAddTwitter_Click();
    void cmdEditTwitter_Click();
    void cmdDeleteTwitter_Click();
    void cmdAddRSS_Click();
    void cmdEditRSS_Click();
    void cmdDeleteRSS_Click();

    // Creates the window, asks for its rows and shows it modally over `owner` once they are read; it is
    // let go when it closes, and `closed` (may be empty) runs then. While it is open (or its rows are
    // being read) another call only brings it to the front.
    static void Display(News4Context& context, QWidget* owner, std::function<void()> closed = {});

    QGroupBox* fraTwitter = nullptr;
    QTreeWidget* lvwTwitter = nullptr;
    QToolButton* cmdAddTwitter = nullptr;
    QToolButton* cmdEditTwitter = nullptr;
    QToolButton* cmdDeleteTwitter = nullptr;
    QGroupBox* fraRSS = nullptr;
    QTreeWidget* lvwRSSFeeds = nullptr;
    QToolButton* cmdAddRSS = nullptr;
    QToolButton* cmdEditRSS = nullptr;
    QToolButton* cmdDeleteRSS = nullptr;
    ImageList imgIcons;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadTwitterFeeds();
    // F5 refills both lists, wherever the focus is in the window.
    bool previewKey(QEvent* event);
    void UpdateButtons();
    void loadFeeds(QTreeWidget* list, qint32 feedType, std::function<void()> loaded);
    void showFeeds(QTreeWidget* list, const std::vector<feeds::SubscriptionRow>& rows);
    void addFeed(qint32 feedType);
    void editFeed(QTreeWidget* list, qint32 feedType);
    // Opens the editor for the subscription `reference` (0: a new one) once its row is read; once it is
    // closed with something stored, the list is read again.
    void openEditor(QTreeWidget* list, qint32 feedType, qint32 reference);
    static void showModal(QDialog* dialog);
    void deleteFeed(QTreeWidget* list);
    int twipsToPixels(int twips) const;

    News4Context& ctx_;
    // Where the last left-button press in either list was; (-1, -1) after a press of another button.
    QPointF lastPress_{-1, -1};
    QPointer<QDialog> editor_;
};

} // namespace orvana
