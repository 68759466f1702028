#pragma once

#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace orvana {

// One page of the wizard control: its number, the title and question shown above it, and the frame
// that holds its controls.
struct WizardPage
{
    qint32 Id = 0;
    QString Title;
    QString Question;
    QPointer<QWidget> Frame;
};

// The wizard control: a welcome page, the pages added to it and a closing page, with a title and a
// question above each page and Back, Next and Cancel buttons below.
//
// Next on a page raises PageChanging (forwards); a handler that sets the cancel flag keeps the page.
// Back raises PageChanging (backwards) as well. Once a page is shown PageChanged follows. Next on the
// last page leads to the closing page, and Next there (the "Finish" button) closes the wizard; Cancel
// closes it as cancelled. Either way WizardClosed is raised.
//
// The buttons: Back is never enabled on the welcome page. Moving to any page but the closing page
// enables the three buttons; the closing page keeps them as the page handlers set them. Apart from
// that, BackEnabled, NextEnabled and CancelEnabled enable and disable them.
class uWizard : public QWidget
{
    Q_OBJECT
public:
    explicit uWizard(QWidget* parent = nullptr);

    QString Title;
    QString WelcomeText;
    // Kept for the window's sake; the control stores nothing under it.
    QString RegistryKey;
    QString FinishTitle;
    QString FinishText;

    bool BackEnabled_get() const { return backEnabled_; }
    void BackEnabled_let(bool value);
    bool NextEnabled_get() const { return nextEnabled_; }
    void NextEnabled_let(bool value);
    bool CancelEnabled_get() const { return cancelEnabled_; }
    void CancelEnabled_let(bool value);

    void ClearPages();
    // Adds a page after the others; its frame moves into the control.
    void AddPage(const WizardPage& page);
    // Shows the welcome page.
    void Start();

    // The page shown now; null on the welcome and closing pages.
    const WizardPage* CurrentPage() const;
    bool OnWelcomePage() const { return position_ < 0; }
    bool OnClosingPage() const { return position_ >= pages_.size(); }

    // The buttons' work, as a click does it (nothing when the button is disabled).
    void GoNext();
    void GoBack();
    void CancelWizard();

    QLabel* lblTitle = nullptr;
    QLabel* lblQuestion = nullptr;
    QPushButton* cmdBack = nullptr;
    QPushButton* cmdNext = nullptr;
    QPushButton* cmdCancel = nullptr;

signals:
    // `page` is about to be left for `nextPage` (null for the closing page); setting `*cancel` keeps it.
    void PageChanging(const orvana::WizardPage* page, const orvana::WizardPage* nextPage, bool backwards,
                      bool* cancel);
    // `page` has been shown.
    void PageChanged(const orvana::WizardPage* page, bool backwards);
    void WizardClosed(bool cancelled);

private:
    void moveTo(int position, bool backwards);
    void showPosition();
    void updateButtons();

    QStackedWidget* stack_ = nullptr;
    QLabel* lblWelcome_ = nullptr;
    QLabel* lblFinish_ = nullptr;
    QWidget* welcome_ = nullptr;
    QWidget* finish_ = nullptr;
    QVector<WizardPage> pages_;
    int position_ = -1; // -1 welcome, 0.. pages, pages_.size() closing
    bool backEnabled_ = true;
    bool nextEnabled_ = true;
    bool cancelEnabled_ = true;
    bool closed_ = false;
};

} // namespace orvana
