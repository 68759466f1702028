/*
 * Builds the wizard control: a bold title and a question sit above a stacked widget holding the
 * welcome panel, the added page frames and the finish panel, with Back, Next and Cancel below.
 * position_ runs from -1 (welcome) through the page indexes to pages_.size() (closing). Page
 * frames are inserted just before the finish panel, so the stack order follows the positions.
 * Every move goes through moveTo, which asks PageChanging handlers first and then redraws through
 * showPosition. updateButtons combines the three stored enable flags with the position and
 * closed_. Once closed_ is set, the buttons and Go methods do nothing until Start.
 */
#include "ui/widgets/uWizard.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvana {

namespace {
QLabel* wrappingLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}
} // namespace

uWizard::uWizard(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ctlWizard"));
    auto* layout = new QVBoxLayout(this);

    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = lblTitle->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    lblTitle->setFont(bold);
    lblQuestion = wrappingLabel(this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    layout->addWidget(lblTitle);
    layout->addWidget(lblQuestion);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    layout->addWidget(rule);

    stack_ = new QStackedWidget(this);
    welcome_ = new QWidget(stack_);
    lblWelcome_ = wrappingLabel(welcome_);
    (new QVBoxLayout(welcome_))->addWidget(lblWelcome_);
    finish_ = new QWidget(stack_);
    lblFinish_ = wrappingLabel(finish_);
    (new QVBoxLayout(finish_))->addWidget(lblFinish_);
    // The welcome panel is first and the finish panel last. AddPage inserts each frame just before
    // the finish panel, keeping the pages in order between the two.
    stack_->addWidget(welcome_);
    stack_->addWidget(finish_);
    layout->addWidget(stack_, 1);

    auto* rule2 = new QFrame(this);
    rule2->setFrameShape(QFrame::HLine);
    layout->addWidget(rule2);
    auto* buttons = new QHBoxLayout;
    cmdBack = new QPushButton(QStringLiteral("< &Back"), this);
    cmdBack->setObjectName(QStringLiteral("cmdBack"));
    cmdNext = new QPushButton(QStringLiteral("&Next >"), this);
    cmdNext->setObjectName(QStringLiteral("cmdNext"));
    cmdNext->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    buttons->addStretch();
    buttons->addWidget(cmdBack);
    buttons->addWidget(cmdNext);
    buttons->addSpacing(12);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);

    connect(cmdBack, &QPushButton::clicked, this, &uWizard::GoBack);
    connect(cmdNext, &QPushButton::clicked, this, &uWizard::GoNext);
    connect(cmdCancel, &QPushButton::clicked, this, &uWizard::CancelWizard);
    // Before Start, position_ is -1, so Back starts disabled.
    updateButtons();
}

// Each setter takes effect at once. A later move to any page but the closing page sets all three
// flags back to true.
void uWizard::BackEnabled_let(bool value)
{
    backEnabled_ = value;
    updateButtons();
}

void uWizard::NextEnabled_let(bool value)
{
    nextEnabled_ = value;
    updateButtons();
}

void uWizard::CancelEnabled_let(bool value)
{
    cancelEnabled_ = value;
    updateButtons();
}

void uWizard::ClearPages()
{
    // Frames are only taken out of the stack, not deleted. A frame deleted elsewhere has a null
    // QPointer and is skipped.
    for (const WizardPage& page : pages_) {
        if (page.Frame)
            stack_->removeWidget(page.Frame);
    }
    pages_.clear();
    // The labels keep their last text until Start shows the welcome page again.
    position_ = -1;
}

void uWizard::AddPage(const WizardPage& page)
{
    pages_.append(page);
    // A page without a frame still counts as a position. When it is shown, showPosition leaves the
    // previous stack widget on display.
    if (page.Frame)
        stack_->insertWidget(stack_->indexOf(finish_), page.Frame);
}

void uWizard::Start()
{
    // Clears an earlier close and resets all three flags before showing the welcome page. No
    // PageChanged is raised.
    closed_ = false;
    position_ = -1;
    backEnabled_ = nextEnabled_ = cancelEnabled_ = true;
    showPosition();
}

const WizardPage* uWizard::CurrentPage() const
{
    return position_ >= 0 && position_ < pages_.size() ? &pages_[position_] : nullptr;
}

void uWizard::GoNext()
{
    // Checks the button's actual enabled state. A call made from code while moveTo has the buttons
    // disabled, during a handler, is therefore ignored.
    if (!cmdNext->isEnabled() || closed_)
        return;
    // Next on the closing page is Finish: the wizard closes without raising PageChanging.
    if (OnClosingPage()) {
        closed_ = true;
        emit WizardClosed(false);
        return;
    }
    moveTo(position_ + 1, false);
}

void uWizard::GoBack()
{
    // The welcome check holds even if the flags leave Back enabled.
    if (!cmdBack->isEnabled() || closed_ || OnWelcomePage())
        return;
    moveTo(position_ - 1, true);
}

void uWizard::CancelWizard()
{
    if (!cmdCancel->isEnabled() || closed_)
        return;
    closed_ = true;
    emit WizardClosed(true);
}

void uWizard::moveTo(int position, bool backwards)
{
    // The handlers may show message boxes: the buttons stay disabled until the move is decided.
    cmdBack->setEnabled(false);
    cmdNext->setEnabled(false);
    cmdCancel->setEnabled(false);
    // On the welcome and closing pages there is no current page, so no PageChanging is raised when
    // leaving them. Leaving the last page passes null as nextPage.
    if (const WizardPage* page = CurrentPage()) {
        const WizardPage* nextPage = position >= 0 && position < pages_.size() ? &pages_[position] : nullptr;
        bool refused = false;
        emit PageChanging(page, nextPage, backwards, &refused);
        // A handler that refuses, or that has closed the wizard meanwhile, keeps the position.
        // updateButtons then restores the buttons from the stored flags.
        if (refused || closed_) {
            updateButtons();
            return;
        }
    }
    // Clamps the position between welcome and closing. With 3 pages, moving to 3 shows the closing
    // page, and nothing lies past it.
    position_ = qBound(-1, position, int(pages_.size()));
    // On the closing page the flags keep what the PageChanging handlers set, so a handler can
    // disable Back or Cancel there. Everywhere else all three are enabled again.
    if (!OnClosingPage())
        backEnabled_ = nextEnabled_ = cancelEnabled_ = true;
    showPosition();
    // PageChanged is raised only for added pages, never for the welcome or closing page.
    if (const WizardPage* page = CurrentPage())
        emit PageChanged(page, backwards);
}

void uWizard::showPosition()
{
    if (OnWelcomePage()) {
        lblTitle->setText(Title);
        lblQuestion->clear();
        lblWelcome_->setText(WelcomeText);
        stack_->setCurrentWidget(welcome_);
    } else if (OnClosingPage()) {
        lblTitle->setText(FinishTitle);
        lblQuestion->clear();
        lblFinish_->setText(FinishText);
        stack_->setCurrentWidget(finish_);
    } else {
        const WizardPage& page = pages_[position_];
        lblTitle->setText(page.Title);
        lblQuestion->setText(page.Question);
        if (page.Frame)
            stack_->setCurrentWidget(page.Frame);
    }
    // On the closing page Next reads Finish, and GoNext there closes the wizard.
    cmdNext->setText(OnClosingPage() ? QStringLiteral("&Finish") : QStringLiteral("&Next >"));
    updateButtons();
}

void uWizard::updateButtons()
{
    // Back needs its flag, a position past the welcome page and an open wizard. Next and Cancel
    // need only their flag and an open wizard.
    cmdBack->setEnabled(backEnabled_ && !OnWelcomePage() && !closed_);
    cmdNext->setEnabled(nextEnabled_ && !closed_);
    cmdCancel->setEnabled(cancelEnabled_ && !closed_);
}

} // namespace orvana
