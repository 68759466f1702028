/*
 * Builds the panel's heading, reason and what-to-do labels over a right-aligned Cancel button. The
 * panel starts hidden. Show fills the labels from a DatabaseStateText and keeps the cancel hook
 * only while the state allows cancelling. It also makes the panel visible for every state except
 * an open News Database.
 */
#include "ui/shell/DatabaseStatePanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// Plain text format keeps the state texts from being read as markup; selection by mouse and
// keyboard lets the user copy them.
QLabel* textLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

DatabaseStatePanel::DatabaseStatePanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("picDatabaseState"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("News Database"));
    lblHeading = textLabel(this, "lblDatabaseState");
    QFont bold = lblHeading->font();
    bold.setBold(true);
    lblHeading->setFont(bold);
    lblReason = textLabel(this, "lblDatabaseReason");
    lblWhatToDo = textLabel(this, "lblDatabaseWhatToDo");
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancelConnecting"));
    cmdCancel->hide();
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        // The hook may end the opening and show another state: it is taken out first.
        if (const auto cancel = std::exchange(cancel_, {}))
            cancel();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblHeading);
    layout->addWidget(lblReason);
    layout->addWidget(lblWhatToDo);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);
    // The panel stays hidden until the first Show.
    hide();
}

void DatabaseStatePanel::Show(const News4Rules::DatabaseStateText& text, std::function<void()> cancel)
{
    lblHeading->setText(text.heading);
    lblReason->setText(text.reason);
    // An empty reason hides its label, so no blank line is left between the heading and what to
    // do.
    lblReason->setVisible(!text.reason.isEmpty());
    lblWhatToDo->setText(text.whatToDo);
    // A state that can cancel but comes with an empty hook shows Cancel disabled.
    cancel_ = text.canCancel ? std::move(cancel) : std::function<void()>();
    cmdCancel->setVisible(text.canCancel);
    cmdCancel->setEnabled(static_cast<bool>(cancel_));
    // Example: heading "Connecting", an empty reason and "Please wait." give "Connecting. Please
    // wait."
    setAccessibleDescription(text.heading + QStringLiteral(". ") +
                             (text.reason.isEmpty() ? QString() : text.reason + QStringLiteral(" ")) +
                             text.whatToDo);
    setVisible(text.kind != News4Rules::DatabaseStateKind::Open);
}
