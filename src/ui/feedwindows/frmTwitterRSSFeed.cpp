/*
 * Edits one feed subscription: its source name or address, story category and priority. The
 * constructor builds the controls, loads category icons and both lists from the News Database, and
 * leaves OK disabled. The caller then sets FeedType, which sets the labels and length limit and is
 * later read for the default category and address handling, and calls LoadDetails, which clears or
 * fetches the stored subscription and hands it to showDetails. User edits enable OK through
 * BeenEdited; OK passes the entries to feeds::ConfirmSubscription, whose later outcome either
 * focuses a control, starts a new category, or stores and accepts.
 */
#include "ui/feedwindows/frmTwitterRSSFeed.h"

#include "base/common/DebugLog.h"
#include "capture/context/News4_API.h"
#include "services/categories/CategoryImages.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/Targets.h"
#include "ui/sharedwidgets/modGoodInputBox.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/uComboImageBox.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvana {

namespace {

// The priority list is a plain combo box; the library fills it through this.
class PriorityList : public ComboBoxTarget
{
public:
    // Adapter through which the lookup list fills the priority box; each priority number goes in
    // as the item's user data, which cmdOK_Click reads back with currentData, and the third
    // argument and images are ignored.
    explicit PriorityList(QComboBox* box) : box_(box) {}
    void AddItem(const QString& text, qint32 itemData, const QString&) override
    {
        box_->addItem(text, itemData);
    }
    ImageListTarget* ImageList() const override { return nullptr; }

private:
    QComboBox* box_;
};

} // namespace

frmTwitterRSSFeed::frmTwitterRSSFeed(News4Context& context, QWidget* owner) : QDialog(owner), ctx_(context)
{
    setObjectName(QStringLiteral("frmTwitterRSSFeed"));
    setWindowTitle(QStringLiteral("Twitter / RSS Feed Settings"));

    fraDetails = new QGroupBox(QStringLiteral("Details"), this);
    fraDetails->setObjectName(QStringLiteral("fraDetails"));
    lblUsername = new QLabel(fraDetails);
    lblUsername->setObjectName(QStringLiteral("lblUsername"));
    lblPrefix = new QLabel(fraDetails);
    lblPrefix->setObjectName(QStringLiteral("lblPrefix"));
    txtUsername = new QLineEdit(fraDetails);
    txtUsername->setObjectName(QStringLiteral("txtUsername"));
    lblCategory = new QLabel(QStringLiteral("Category:"), fraDetails);
    lblCategory->setObjectName(QStringLiteral("lblCategory"));
    comboCategory = new uComboImageBox(fraDetails);
    comboCategory->setObjectName(QStringLiteral("comboCategory"));
    comboCategory->SetImageList(&imgIcons);
    cmdNewCategory = new QToolButton(fraDetails);
    cmdNewCategory->setObjectName(QStringLiteral("cmdNewCategory"));
    cmdNewCategory->setToolTip(QStringLiteral("New Sub-Category"));
    cmdNewCategory->setAutoRaise(true);
    cmdNewCategory->setIcon(QIcon::fromTheme(QStringLiteral("folder-new"),
                                             style()->standardIcon(QStyle::SP_FileDialogNewFolder)));
    lblPriority = new QLabel(QStringLiteral("Priority:"), fraDetails);
    lblPriority->setObjectName(QStringLiteral("lblPriority"));
    comboPriority = new QComboBox(fraDetails);
    comboPriority->setObjectName(QStringLiteral("comboPriority"));
    lblLastChecked = new QLabel(fraDetails);
    lblLastChecked->setObjectName(QStringLiteral("lblLastChecked"));
    lblLastCheckedValue = new QLabel(fraDetails);
    lblLastCheckedValue->setObjectName(QStringLiteral("lblLastCheckedValue"));
    // Each field reaches a screen reader by its label, not by the frame's title.
    lblUsername->setBuddy(txtUsername);
    lblCategory->setBuddy(comboCategory);
    lblPriority->setBuddy(comboPriority);
    // The button shows only an icon, so its tooltip doubles as its accessible name.
    cmdNewCategory->setAccessibleName(cmdNewCategory->toolTip());
    auto* grid = new QGridLayout(fraDetails);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(lblPrefix);
    nameRow->addWidget(txtUsername, 1);
    grid->addWidget(lblUsername, 0, 0);
    grid->addLayout(nameRow, 0, 1);
    auto* categoryRow = new QHBoxLayout;
    categoryRow->addWidget(comboCategory, 1);
    categoryRow->addWidget(cmdNewCategory);
    grid->addWidget(lblCategory, 1, 0);
    grid->addLayout(categoryRow, 1, 1);
    grid->addWidget(lblPriority, 2, 0);
    grid->addWidget(comboPriority, 2, 1);
    grid->addWidget(lblLastChecked, 3, 0);
    grid->addWidget(lblLastCheckedValue, 3, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fraDetails, 1);
    layout->addLayout(ControlHelpers::okCancelRow(this, cmdOK, cmdCancel));
    // Sizes are given in twips and converted at the screen's DPI (see twipsToPixels).
    resize(twipsToPixels(5700), twipsToPixels(3435));

    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(cmdNewCategory, &QToolButton::clicked, this, [this] { cmdNewCategory_Click(); });
    // textChanged also fires on setText, so code that fills the box afterwards calls
    // BeenEdited(false); the priority box uses activated, which fires only on a user's choice.
    connect(txtUsername, &QLineEdit::textChanged, this, [this] { BeenEdited(true); });
    connect(comboCategory, &uComboImageBox::SelectionChanged, this, [this] { BeenEdited(true); });
    connect(comboPriority, &QComboBox::activated, this, [this] { BeenEdited(true); });
    ControlHelpers::SelectAllOnFocus(txtUsername);
    // The filter turns focus leaving the name box into txtUsername_LostFocus.
    txtUsername->installEventFilter(this);

    // Loading: the category icons and lists, category 1 to begin with, and OK disabled.
    fillCategories();
    comboCategory->SelectItemData(1);
    if (NewsDatabase* database = db())
        if (const NewsLookupListPtr priorities = database->Priorities_get()) {
            PriorityList target(comboPriority);
            // Priorities are filled only when both the database and its priority list exist;
            // otherwise the box stays empty.
            priorities->FillComboBox(target, 0, 0);
        }
    // No priority is shown until LoadDetails picks one.
    comboPriority->setCurrentIndex(-1);
    // Comes last so that any SelectionChanged raised by selecting category 1 does not leave OK
    // enabled.
    BeenEdited(false);
}

NewsDatabase* frmTwitterRSSFeed::db() const
{
    return ctx_.NewsDB.get();
}

int frmTwitterRSSFeed::twipsToPixels(int twips) const
{
    // 1440 twips make an inch: 5700 twips at 96 DPI give 5700 × 96 / 1440 = 380 pixels.
    return qRound(twips * logicalDpiX() / 1440.0);
}

void frmTwitterRSSFeed::fillCategories()
{
    imgIcons.Clear();
    News4_Shared::LoadCategoryIcons(db(), &imgIcons);
    // Blocks signals so clearing and refilling the box does not emit SelectionChanged and mark the
    // dialog edited; the image list is set again after Clear. Without a database the box stays
    // empty.
    const QSignalBlocker quiet(comboCategory);
    comboCategory->Clear();
    comboCategory->SetImageList(&imgIcons);
    if (NewsDatabase* database = db())
        News4_Common_API::FillCategoryCombo(comboCategory, QStringLiteral("scat"),
                                            database->StoryCategories_get(), 0);
}

void frmTwitterRSSFeed::FeedType(qint32 feedType)
{
    // The type is stored even when it has no texts, in which case the labels and length limit are
    // left as they were.
    feedType_ = feedType;
    const feeds::SubscriptionTexts* texts = feeds::subscriptionTexts(feedType);
    if (!texts)
        return;
    lblUsername->setText(texts->nameLabel);
    lblPrefix->setText(texts->prefix);
    lblLastChecked->setText(texts->lastCheckedLabel);
    txtUsername->setMaxLength(texts->maxLength);
}

void frmTwitterRSSFeed::LoadDetails(qint32 Reference, std::function<void()> loaded)
{
    lblLastCheckedValue->clear();
    reference_ = Reference;
    // Reference 0 is a new subscription: the last-checked row is hidden, the type's default
    // category and the last listed priority are chosen, and loaded runs before this call returns.
    if (Reference == 0) {
        lblLastChecked->setVisible(false);
        lblLastCheckedValue->setVisible(false);
        if (const feeds::SubscriptionTexts* texts = feeds::subscriptionTexts(feedType_))
            comboCategory->SelectItemData(texts->defaultCategory);
        if (comboPriority->count() > 0)
            comboPriority->setCurrentIndex(comboPriority->count() - 1);
        BeenEdited(false);
        if (loaded)
            loaded();
        return;
    }
    const auto show = [this, loaded](const FeedSubscriptionPtr& stored) {
        showDetails(feeds::LoadSubscriptionDetails(stored));
        if (loaded)
            loaded();
    };
    if (NewsDatabase* database = db()) {
        database->GetFeedSubscription(Reference, this, show);
        return;
    }
    // Without a database, show(nullptr) is queued so that loaded still arrives later from the
    // event loop rather than inside this call.
    QMetaObject::invokeMethod(
        this, [show] { show(nullptr); }, Qt::QueuedConnection);
}

void frmTwitterRSSFeed::showDetails(const feeds::SubscriptionDetails& details)
{
    // When nothing was found the boxes keep their current values; a stored priority missing from
    // the list leaves the priority as it was.
    if (details.found) {
        txtUsername->setText(details.source);
        comboCategory->SelectItemData(details.category);
        const int priority = ControlHelpers::FindItemData(comboPriority, details.priority);
        if (priority >= 0)
            comboPriority->setCurrentIndex(priority);
    }
    // The last-checked row is shown only when there is a time to show.
    const bool shown = !details.lastChecked.isEmpty();
    lblLastChecked->setVisible(shown);
    lblLastCheckedValue->setVisible(shown);
    lblLastCheckedValue->setText(details.lastChecked);
    // Resets OK after setText and the selections above fired their change signals.
    BeenEdited(false);
}

void frmTwitterRSSFeed::BeenEdited(bool Edited)
{
    cmdOK->setEnabled(Edited);
}

std::optional<feeds::CategoryChoice> frmTwitterRSSFeed::selectedCategory() const
{
    const qint32 index = comboCategory->ListIndex();
    // Nothing selected gives nullopt, which reaches ConfirmSubscription as "no category".
    if (index < 0)
        return std::nullopt;
    return feeds::CategoryChoice{comboCategory->ItemData(index), comboCategory->Text()};
}

std::optional<feeds::CategoryChoice> frmTwitterRSSFeed::selectCategory(qint32 itemNumber)
{
    // Lets ConfirmSubscription select a category by number and learn what the box actually shows
    // afterwards.
    comboCategory->SelectItemData(itemNumber);
    return selectedCategory();
}

void frmTwitterRSSFeed::focus(QWidget* control)
{
    // A disabled control is left unfocused rather than given focus it cannot use.
    if (control && control->isEnabled())
        control->setFocus();
}

void frmTwitterRSSFeed::cmdOK_Click()
{
    // One OK at a time: a second click while the first asks the database stores nothing twice.
    if (confirming_)
        return;
    feeds::SubscriptionEntries entries;
    entries.name = txtUsername->text();
    entries.category = selectedCategory();
    // With no priority selected the entry keeps its default, unset value.
    if (comboPriority->currentIndex() >= 0)
        entries.priority = comboPriority->currentData().toInt();
    confirming_ = true;
    feeds::ConfirmSubscription(
        db(), feedType_, reference_, entries, [this](qint32 number) { return selectCategory(number); }, this,
        [this](const feeds::OkOutcome& outcome) {
            // Cleared first so any outcome, including a refusal, allows OK again.
            confirming_ = false;
            switch (outcome.result) {
            case feeds::OkOutcome::Refused:
                // A refusal moves focus to the control it names, if enabled; other controls keep
                // the focus.
                if (outcome.focus == feeds::EditorControl::Name)
                    focus(txtUsername);
                else if (outcome.focus == feeds::EditorControl::Category)
                    focus(comboCategory);
                else if (outcome.focus == feeds::EditorControl::Priority)
                    focus(comboPriority);
                break;
            case feeds::OkOutcome::CreateCategory:
                cmdNewCategory_Click();
                break;
            case feeds::OkOutcome::Stored:
                // Cancelled is cleared only when the subscription was stored; Stopped and
                // NotStored leave the dialog open.
                Cancelled = false;
                accept();
                break;
            case feeds::OkOutcome::Stopped:
            case feeds::OkOutcome::NotStored:
                break;
            }
        });
}

void frmTwitterRSSFeed::cmdCancel_Click()
{
    // Set before done so the caller reading Cancelled after exec sees it.
    Cancelled = true;
    done(QDialog::Rejected);
}

void frmTwitterRSSFeed::cmdNewCategory_Click()
{
    QString name;
    // A true return from GoodInputBox ends here and adds nothing. The offered name is built from
    // the feed type and the current name box.
    if (modGoodInputBox::GoodInputBox(QStringLiteral("What is the name for the Category?"),
                                      QStringLiteral("Add Story Category"),
                                      feeds::OfferedCategoryName(feedType_, txtUsername->text()), 0, name,
                                      this, {}, true, palette().color(QPalette::Button)))
        return;
    // The new category goes under the one currently selected.
    const qint32 parent = comboCategory->ItemData(comboCategory->ListIndex());
    feeds::AddSubscriptionCategory(db(), feedType_, parent, name, this, [this](qint16 number) {
        // Number 0 means no category was added. Otherwise the list is reloaded with signals
        // blocked, so the new category is selected and the dialog marked edited by hand.
        if (number == 0)
            return;
        fillCategories();
        comboCategory->SelectItemData(number);
        BeenEdited(true);
    });
}

void frmTwitterRSSFeed::txtUsername_LostFocus()
{
    // Only RSS addresses are adjusted on leaving the box. setText runs only when the text changes,
    // so an unchanged address does not fire textChanged and enable OK.
    if (feedType_ != ftRSS)
        return;
    const QString text = feeds::AddressLeavingField(txtUsername->text());
    if (text != txtUsername->text())
        txtUsername->setText(text);
}

bool frmTwitterRSSFeed::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the box within the dialog; a switch to another window is no leaving.
    if (watched == txtUsername && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Focus lost to another window or to a popup such as the box's own menu is not treated as
        // leaving; the event is always passed on.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            txtUsername_LostFocus();
    }
    return QDialog::eventFilter(watched, event);
}

void frmTwitterRSSFeed::keyPressEvent(QKeyEvent* event)
{
    // Escape is the Cancel button; the close box only closes.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape without modifiers clicks Cancel so Cancelled is set exactly as by the button;
        // every other key takes the default handling.
        cmdCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace orvana
