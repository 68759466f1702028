#pragma once

#include "ui/widgets/ImageList.h"

#include <QDialog>
#include <QPointF>
#include <QtGlobal>

class QGroupBox;
class QToolButton;
class QTreeWidget;
struct News4Context;

namespace orvana {

// The subscription list window: the subscribed Twitter users above, the subscribed RSS feeds below,
// both read from the News Database. Add and Edit open the subscription editor, Delete asks and removes
// the subscription. The window sends nothing to the helper programs: its caller registers the
// subscriptions anew once it has closed.
class frmTwitterRSSSettings : public QDialog
{
    Q_OBJECT
public:
    frmTwitterRSSSettings(News4Context& context, QWidget* owner = nullptr);

    // Fills both lists and lays the window out.
    void Form_Load();
    // Refills the RSS list from the database, keeping the selected row where it is still there.
    void LoadRSSFeeds();

    void cmdAddTwitter_Click();
    void cmdEditTwitter_Click();
    void cmdDeleteTwitter_Click();
    void cmdAddRSS_Click();
    void cmdEditRSS_Click();
    void cmdDeleteRSS_Click();

    // Creates, loads and shows the window modally over `owner`, and lets it go when it closes.
    static void Display(News4Context& context, QWidget* owner);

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
    void loadFeeds(QTreeWidget* list, qint32 feedType);
    void addFeed(qint32 feedType);
    void editFeed(QTreeWidget* list, qint32 feedType);
    void deleteFeed(QTreeWidget* list);
    int twipsToPixels(int twips) const;

    News4Context& ctx_;
    // Where the last left-button press in either list was; (-1, -1) after a press of another button.
    QPointF lastPress_{-1, -1};
};

} // namespace orvana
