/*
 * Builds the locations dialog from ProfileLocations::shown(), keeping each row's label, field and,
 * for folders, Browse button in maps keyed by location number. All checking, browsing, trying and
 * saving is left to the ProfileLocations object it holds. OK copies every field into that object
 * and stops at a refusal; it then either saves at once or starts an asynchronous connection try
 * whose callback decides whether to save. While a try is pending, try_ holds its cancel handle,
 * which blocks a second OK and is cancelled by reject. fitField sizes each field to its text and
 * grows the window around its centre.
 */
#include "ui/playoutdialogs/frmFileLocations.h"

#include "base/core/PromptService.h"
#include "services/newsdb/BackgroundWork.h"
#include "services/playout/PlayoutProfile.h"
#include "ui/widgets/ControlHelpers.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvana {

namespace {

// Sets the object name and returns the same pointer, so creating, naming and using a widget fit in
// one expression.
template <typename W> W* named(W* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

// Room the window's own frame takes beside its contents.
constexpr int kWindowFramePixels = 24;

} // namespace

frmFileLocations::frmFileLocations(PlayoutProfile& profile, QWidget* parent)
    : QDialog(parent), locations_(profile)
{
    setObjectName(QStringLiteral("frmFileLocations"));
    setWindowTitle(QStringLiteral("Orvana File Locations"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    int row = 0;
    // row counts grid rows, not locations: a location without a folder takes two rows, with its
    // hint on the second.
    for (const ProfileLocations::Location& location : ProfileLocations::shown()) {
        const QString number = QString::number(location.index);
        auto* label = named(new QLabel(location.caption, this), QStringLiteral("lblLocation") + number);
        auto* field = named(new LocationField(locations_.value(location.index), this),
                            QStringLiteral("txtLocation") + number);
        label->setBuddy(field);
        lblLocation.insert(location.index, label);
        txtLocation.insert(location.index, field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        connect(field, &LocationField::textChanged, this, [this, field] { fitField(field); });
        if (location.folder) {
            auto* browse = ControlHelpers::button(this, "", QStringLiteral("Browse..."));
            browse->setObjectName(QStringLiteral("cmdBrowseLocation") + number);
            QString caption = location.caption;
            // The trailing colon is dropped, so a caption "Data folder:" gives the accessible name
            // "Browse for the Data folder".
            if (caption.endsWith(QLatin1Char(':')))
                caption.chop(1);
            browse->setAccessibleName(QStringLiteral("Browse for the ") + caption);
            cmdBrowseLocation.insert(location.index, browse);
            grid->addWidget(browse, row, 2);
            connect(browse, &QPushButton::clicked, this,
                    [this, index = location.index] { cmdBrowse_Click(index); });
        } else {
            // A location that is not a folder gets no Browse button; instead its hint spans the
            // field and button columns of the next row.
            ++row;
            auto* hint =
                named(new QLabel(QStringLiteral("\"sqlite\": files in the News data folder, or\n"
                                                "\"postgresql://user@host:port/\": a News Database server"),
                                 this),
                      QStringLiteral("lblConnectionHint"));
            grid->addWidget(hint, row, 1, 1, 2);
        }
        ++row;
    }
    layout->addLayout(grid);
    layout->addStretch();
    lblTrying = named(new QLabel(this), QStringLiteral("lblTrying"));
    lblTrying->setWordWrap(true);
    lblTrying->hide();
    layout->addWidget(lblTrying);
    layout->addLayout(ControlHelpers::okCancelRow(this, cmdOK, cmdCancel));
    connect(cmdOK, &QPushButton::clicked, this, &frmFileLocations::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Fields are fitted only once every row exists, because fitField measures the widest label and
    // button across all the rows.
    for (LocationField* field : std::as_const(txtLocation))
        fitField(field);
    adjustSize();
}

void frmFileLocations::fitField(LocationField* field)
{
    const QFontMetrics metrics(field->font());
    const int x = metrics.horizontalAdvance(QLatin1Char('x'));
    const int frameAndMargins = field->frameAndMargins();
    int besides = kWindowFramePixels;
    if (layout() != nullptr) {
        const QMargins margins = layout()->contentsMargins();
        besides += margins.left() + margins.right();
    }
    int labels = 0;
    for (const QLabel* label : std::as_const(lblLocation))
        labels = std::max(labels, label->sizeHint().width());
    int buttons = 0;
    for (const QPushButton* button : std::as_const(cmdBrowseLocation))
        buttons = std::max(buttons, button->sizeHint().width());
    // The room left for the field is the screen width minus the window frame, the layout margins,
    // the widest label, the widest button and two spacings. For example, with a width of 1920,
    // margins of 22, labels of 150, buttons of 90 and spacing of 6, besides is 24 + 22 + 150 + 90
    // + 12 = 298, leaving at most 1622.
    besides += labels + buttons +
               2 * style()->layoutSpacing(QSizePolicy::Label, QSizePolicy::LineEdit, Qt::Horizontal);
    const QScreen* shownOn = screen();
    const int screenWidth = shownOn != nullptr ? shownOn->availableGeometry().width() : 1024;
    // fittedFieldWidth receives the text width, the frame and margins, a floor of 40 'x' widths
    // plus frame, and the screen ceiling.
    field->setMinimumWidth(fittedFieldWidth(metrics.horizontalAdvance(field->text()), frameAndMargins,
                                            40 * x + frameAndMargins, screenWidth - besides));
    if (isVisible()) {
        // The window grows (the layout may have widened it already) about its middle, so that it stays
        // centred where it was, and stays on the screen.
        const QRect before = frameGeometry();
        const int centre = before.x() + before.width() / 2;
        if (layout() != nullptr) {
            // Invalidating and activating the layout makes it take up the new minimum width now,
            // so the sizeHint below reflects it.
            layout()->invalidate();
            layout()->activate();
        }
        // expandedTo only grows the window; it never shrinks it when a text got shorter.
        const QSize grown = size().expandedTo(sizeHint());
        const int frameExtra = frameGeometry().width() - geometry().width();
        if (grown != size())
            resize(grown);
        const int outerWidth = grown.width() + frameExtra;
        int left = centre - outerWidth / 2;
        if (shownOn != nullptr) {
            const QRect screenArea = shownOn->availableGeometry();
            // The right edge is clamped first and the left edge last, so a window wider than the
            // screen sits at the screen's left edge.
            left = std::min(left, screenArea.x() + screenArea.width() - outerWidth);
            left = std::max(left, screenArea.x());
        }
        if (left != before.x())
            move(left, pos().y());
    }
}

void frmFileLocations::cmdBrowse_Click(qint32 index)
{
    LocationField* field = txtLocation.value(index);
    if (field == nullptr)
        return;
    // The typed text goes into the locations first, so browse starts from what is in the field
    // rather than from the stored value.
    locations_.setValue(index, field->text());
    if (locations_.browse(index))
        field->setText(locations_.value(index));
}

void frmFileLocations::cmdOK_Click()
{
    if (try_)
        return;
    for (auto it = txtLocation.cbegin(); it != txtLocation.cend(); ++it)
        locations_.setValue(it.key(), it.value()->text());
    if (const auto refusal = locations_.check()) {
        MsgBox(refusal->message, vbExclamation);
        if (LocationField* field = txtLocation.value(refusal->index)) {
            field->setFocus(Qt::OtherFocusReason);
            field->selectAll();
        }
        return;
    }
    // When connectionToTry gives nothing, nothing is tried and the locations are saved at once.
    if (!locations_.connectionToTry()) {
        saveAndClose();
        return;
    }
    setTrying(true);
    // The callback first clears try_ and the busy state, so the dialog is usable again whether or
    // not the connection is kept; keepConnection then decides whether to save.
    try_ = locations_.tryConnection(this, [this](const QString& problem) {
        try_.reset();
        setTrying(false);
        if (keepConnection(problem))
            saveAndClose();
    });
}

void frmFileLocations::saveAndClose()
{
    // Unchanged locations close the dialog without writing anything, and saved_ stays false, so
    // ShowLocationsDialog reports no change.
    if (locations_.changed()) {
        QString reason;
        if (!locations_.save(&reason)) {
            MsgBox(reason, vbExclamation);
            return;
        }
        saved_ = true;
    }
    accept();
}

void frmFileLocations::setTrying(bool trying)
{
    const QString connection = locations_.value(PlayoutProfile::kSqlConnectionLocation).trimmed();
    const QString text =
        trying ? QStringLiteral("Trying the News Database server ") + connection + QStringLiteral("...")
               : QString();
    lblTrying->setText(text);
    lblTrying->setVisible(trying);
    // A screen reader hears what the dialog waits for; Cancel ends the wait.
    setAccessibleDescription(text);
    // Fields become read-only rather than disabled, while Browse and OK are disabled, so Cancel is
    // the only control left that acts.
    for (LocationField* field : std::as_const(txtLocation))
        field->setReadOnly(trying);
    for (QPushButton* browse : std::as_const(cmdBrowseLocation))
        browse->setEnabled(!trying);
    cmdOK->setEnabled(!trying);
    if (trying) {
        setCursor(Qt::BusyCursor);
        cmdCancel->setFocus(Qt::OtherFocusReason);
    } else {
        unsetCursor();
    }
}

void frmFileLocations::reject()
{
    // Cancel ends a try of the server at once.
    if (try_) {
        try_->cancel();
        try_.reset();
        setTrying(false);
    }
    QDialog::reject();
}

bool frmFileLocations::keepConnection(const QString& problem)
{
    if (problem.isEmpty())
        return true;
    const qint32 index = PlayoutProfile::kSqlConnectionLocation;
    const QString connection = locations_.value(index).trimmed();
    // No is the default button, so pressing Enter does not keep an unreachable connection.
    if (MsgBox(QStringLiteral("The News Database connection ") + connection +
                   QStringLiteral(" cannot be reached:\n\n") + problem +
                   QStringLiteral("\n\nDo you want to keep it anyway? No News Database can be opened "
                                  "through it until its server answers."),
               vbYesNo | vbExclamation | vbDefaultButton2) == vbYes)
        return true;
    // Answering No leaves the dialog open with the connection field focused and selected for
    // editing.
    if (LocationField* field = txtLocation.value(index)) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    }
    return false;
}

bool ShowLocationsDialog(PlayoutProfile& profile, QWidget* owner)
{
    frmFileLocations dialog(profile, owner);
    // Being accepted is not enough on its own: OK with nothing changed also accepts, but saves
    // nothing.
    return dialog.exec() == QDialog::Accepted && dialog.Saved();
}

} // namespace orvana
