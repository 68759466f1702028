/*
 * Wraps the audio browser control in a top-level window and relays its events to the host, the
 * cart store and the pad. Size limits are kept in twips for each view mode and converted with the
 * screen's logical DPI. Form_Load binds the control to the cart store and current user and starts
 * it, and each activation refreshes the view and speaks the selection. The close box and Escape
 * only hide the window and set Cancelled, and only Unload shuts the control down and deletes the
 * window.
 */
#include "ui/audio/frmAudioBrowser.h"

#include "base/core/PromptService.h"
#include "capture/context/News4_API.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "ui/audio/frmPad.h"
#include "ui/newsdbdialogs/uAudioBrowser.h"
#include "ui/newsdbdialogs/uPad.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kLayoutApplication = QStringLiteral("Cartaro3");
const QString kLayoutSection = QStringLiteral("AudioBrowser");

// The key code as the host's key filter knows it (the Windows virtual-key code).
qint32 virtualKey(int key)
{
    // Converts Qt key codes into the numbers the filter expects, and passes other keys through
    // unchanged. For example, Key_F3 becomes 112 + 2 = 114.
    switch (key) {
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    default:
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return 112 + (key - Qt::Key_F1);
        return key;
    }
}

qint32 shiftState(Qt::KeyboardModifiers modifiers)
{
    // The bits are Shift 1, Control 2 and Alt 4, so Ctrl+Shift gives 3.
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
           (modifiers & Qt::AltModifier ? 4 : 0);
}

} // namespace

frmAudioBrowser::frmAudioBrowser(News4Context& context, QWidget* parent)
    : QWidget(parent, Qt::Window), ctx_(context)
{
    setObjectName(QStringLiteral("frmAudioBrowser"));
    setWindowTitle(QStringLiteral("Audio Browser"));
    auto* layout = new QVBoxLayout(this); // the control fills the client area
    layout->setContentsMargins(0, 0, 0, 0);
    ctlBrowser = new orvana::uAudioBrowser(this);
    layout->addWidget(ctlBrowser);
    connect(ctlBrowser, &orvana::uAudioBrowser::ViewModeChanged, this, &frmAudioBrowser::ViewModeChanged);
    connect(ctlBrowser, &orvana::uAudioBrowser::SendToPad, this, &frmAudioBrowser::SendToPad);
    connect(ctlBrowser, &orvana::uAudioBrowser::EditItem, this, &frmAudioBrowser::EditItem);
    connect(ctlBrowser, &orvana::uAudioBrowser::ShowWizard, this, &frmAudioBrowser::ShowWizard);
    connect(ctlBrowser, &orvana::uAudioBrowser::ShowWizardAlternate, this,
            &frmAudioBrowser::ShowWizardAlternate);
    connect(ctlBrowser, &orvana::uAudioBrowser::SelectionChanged, this, &frmAudioBrowser::SelectionChanged);
    connect(ctlBrowser, &orvana::uAudioBrowser::CloseRequested, this, &frmAudioBrowser::CloseRequested);
    connect(ctlBrowser, &orvana::uAudioBrowser::QuickPlay, this, &frmAudioBrowser::QuickPlay);
    // Applies the limits HWndGrab1 holds before any view mode has set them.
    applyLimits();
}

frmAudioBrowser::~frmAudioBrowser() = default;

int frmAudioBrowser::twipsToPixelsX(int twips) const
{
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    // There are 1440 twips to the inch, so at 96 dpi 10950 twips give 730 px. A DPI that is not
    // positive falls back to 96.
    return int(std::lround(twips * dpi / 1440.0));
}

int frmAudioBrowser::twipsToPixelsY(int twips) const
{
    const double dpi = logicalDpiY() > 0 ? logicalDpiY() : 96.0;
    return int(std::lround(twips * dpi / 1440.0));
}

std::optional<WindowSizeLimits> frmAudioBrowser::viewModeLimits(qint32 mode)
{
    // Modes 1 to 3 have fixed limits. Any other mode gives none, and ViewModeChanged then keeps
    // the limits already held.
    switch (mode) {
    case 1:
        return WindowSizeLimits{10950, 9000, 10950, 9000};
    case 2:
        return WindowSizeLimits{5610, 7060, 90000, 7060};
    case 3:
        return WindowSizeLimits{5610, 2000, 90000, 90000};
    default:
        return std::nullopt;
    }
}

void frmAudioBrowser::applyLimits()
{
    setMinimumSize(twipsToPixelsX(HWndGrab1.MinWidth), twipsToPixelsY(HWndGrab1.MinHeight));
    setMaximumSize(twipsToPixelsX(HWndGrab1.MaxWidth), twipsToPixelsY(HWndGrab1.MaxHeight));
}

void frmAudioBrowser::setDescription(const QString& text)
{
    description_ = text;
    setWindowTitle(text.isEmpty() ? QStringLiteral("Audio Browser") : text);
}

QString frmAudioBrowser::HDReference() const
{
    return ctlBrowser->CurrentReference();
}

void frmAudioBrowser::setHDReference(const QString& reference)
{
    orvana::MousePointerGuard hourglass(orvana::vbHourglass);
    ctlBrowser->setCurrentReference(reference);
}

void frmAudioBrowser::Form_Load()
{
    // The window opens at the minimum width of its current limits.
    resize(twipsToPixelsX(HWndGrab1.MinWidth), height());
    ctlBrowser->setShowSearchBox(true);
    ctlBrowser->setShowColours(true);
    ctlBrowser->setViewMode(orvana::uAudioBrowser::vmList);
    // Called directly so the window takes the list mode's limits at once.
    ViewModeChanged(orvana::uAudioBrowser::vmList);
    ctlBrowser->setCartStore(ctx_.PlaySysAudio);
    boundToCartStore_ = ctx_.PlaySysAudio != nullptr;
    boundUser_.clear();
    // Without a directory service no user is bound and no layout is loaded, and saveLayout later
    // stores nothing.
    if (ctx_.CVDirectory) {
        if (const auto user = ctx_.CVDirectory->CurrentUser_get())
            boundUser_ = user->LoginName_get();
        ctlBrowser->setUser(boundUser_);
        ctlBrowser->LoadLayout(kLayoutApplication, kLayoutSection);
    }
    ctlBrowser->Start();
}

void frmAudioBrowser::Form_Activate()
{
    // Search mode keeps its results, while other modes are refreshed.
    if (ctlBrowser->ViewMode() != orvana::uAudioBrowser::vmSearch)
        ctlBrowser->UpdateView();
    SelectionChanged(ctlBrowser->CurrentReference());
    // An activation clears any earlier cancel.
    Cancelled = false;
}

bool frmAudioBrowser::Form_KeyDown(int keyCode, Qt::KeyboardModifiers shift)
{
    bool numeric = false;
    // A reference that is not a number is passed to the filter as 0.
    const qint32 current = ctlBrowser->CurrentReference().toInt(&numeric);
    const qint32 key =
        News4_Capture_API::FilterHotKey(virtualKey(keyCode), shiftState(shift), numeric ? current : 0, 0);
    // Only a filtered result of 27 is handled here. The filter may rewrite keys, so this acts on
    // its result, not on the raw key.
    if (key != 27)
        return false;
    hideAsCancelled();
    return true;
}

void frmAudioBrowser::hideAsCancelled()
{
    // Set before hide, because hide emits Hidden, and a caller waiting in waitWhileVisible reads
    // Cancelled as soon as it wakes.
    Cancelled = true;
    if (ctx_.Host)
        ctx_.Host->StopSpeaking();
    hide();
}

void frmAudioBrowser::Form_Unload()
{
    Cancelled = false;
}

// The unloading_ flag makes the shutdown steps run once, and a repeated call only stops, hides and
// schedules deletion again. The flag is set before hide, so hideEvent skips its own layout save
// and closeEvent accepts.
void frmAudioBrowser::Unload()
{
    if (ctlBrowser->Busy())
        ctlBrowser->Stop();
    if (!unloading_) {
        unloading_ = true;
        saveLayout();
        ctlBrowser->Shutdown();
        boundToCartStore_ = false;
        boundUser_.clear();
        ctlBrowser->setUser(QString());
        Form_Unload();
    }
    hide();
    // Deleted later, from the event loop, so callers on the stack can still return through this
    // object.
    deleteLater();
}

// Form_Activate runs for each activation while the window is visible and not unloading.
bool frmAudioBrowser::event(QEvent* event)
{
    // An activation that arrives after the window was hidden again is none.
    if (event->type() == QEvent::WindowActivate && !unloading_ && isVisible())
        Form_Activate();
    return QWidget::event(event);
}

void frmAudioBrowser::closeEvent(QCloseEvent* event)
{
    if (ctlBrowser->Busy())
        ctlBrowser->Stop();
    // While unloading, a close goes through. Otherwise the close is turned into a cancel.
    if (unloading_) {
        event->accept();
        return;
    }
    // The close box only hides the browser.
    event->ignore();
    hideAsCancelled();
}

void frmAudioBrowser::keyPressEvent(QKeyEvent* event)
{
    if (Form_KeyDown(event->key(), event->modifiers()))
        return;
    QWidget::keyPressEvent(event);
}

void frmAudioBrowser::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A layout the user changed here is stored as the window goes out of sight, so that the next browser
    // (a cart picker, say) opens with it while this one stays loaded.
    if (!unloading_)
        saveLayout();
    // Hidden ends any waitWhileVisible loop.
    emit Hidden();
}

void frmAudioBrowser::saveLayout()
{
    // Only a layout of this window's own: a browser the user did not change leaves the user's layout
    // as another browser stored it.
    if (ctx_.CVDirectory && ctlBrowser->LayoutChanged())
        ctlBrowser->SaveLayout(kLayoutApplication, kLayoutSection);
}

void frmAudioBrowser::showEvent(QShowEvent* event)
{
    // Placed only on the first show the program asks for, so later shows keep wherever the user
    // moved the window.
    if (!event->spontaneous() && !placed_) {
        placed_ = true;
        placeOverOwner();
    }
    QWidget::showEvent(event);
}

void frmAudioBrowser::placeOverOwner()
{
    // The owner is the parent's top window, or else the host's owner window. Nothing moves when
    // there is none, when it is this window, or when it is hidden.
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner && ctx_.Host)
        owner = ctx_.Host->OwnerWindow();
    if (!owner || owner == this || !owner->isVisible())
        return;
    // Centred on its owner, and whole on the owner's screen.
    const QRect over = owner->frameGeometry();
    QRect placed(QPoint(0, 0), frameGeometry().size());
    placed.moveCenter(over.center());
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        // std::max keeps the upper bound no lower than the lower bound. A window wider than the
        // screen area therefore sits at the area's left edge, where clamp would otherwise get an
        // invalid range.
        placed.moveLeft(
            std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width())));
        placed.moveTop(
            std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - placed.height())));
    }
    move(placed.topLeft());
}

bool frmAudioBrowser::waitWhileVisible()
{
    // Returns at once if the window is hidden. Otherwise it runs a nested loop until Hidden or
    // destruction, and returns false if the window was destroyed, in which case the caller must
    // not touch it.
    QPointer<frmAudioBrowser> self(this);
    if (isVisible()) {
        QEventLoop loop;
        connect(this, &frmAudioBrowser::Hidden, &loop, &QEventLoop::quit);
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !self.isNull();
}

// ---- browser control events ----

void frmAudioBrowser::ViewModeChanged(qint32 mode)
{
    // An unknown mode keeps the previous limits, but they are still reapplied and the current size
    // clamped to them.
    const std::optional<WindowSizeLimits> limits = viewModeLimits(mode);
    if (limits)
        HWndGrab1 = *limits;
    applyLimits();
    // For example, at 96 dpi mode 2's minimum width of 5610 twips is 374 px, so a narrower window
    // is widened to 374.
    const int width =
        std::clamp(this->width(), twipsToPixelsX(HWndGrab1.MinWidth), twipsToPixelsX(HWndGrab1.MaxWidth));
    const int height =
        std::clamp(this->height(), twipsToPixelsY(HWndGrab1.MinHeight), twipsToPixelsY(HWndGrab1.MaxHeight));
    resize(width, height);
}

void frmAudioBrowser::SendToPad(const QList<orvana::CartPtr>& carts)
{
    // An empty list does not open the pad.
    if (carts.isEmpty())
        return;
    if (ctx_.Host)
        ctx_.Host->DisplayPad();
    // The pad is created once, as a child of this window, and reused for later sends.
    if (!pad_) {
        pad_ = new frmPad(ctx_, this);
        pad_->Form_Load();
    }
    for (const orvana::CartPtr& cart : carts)
        pad_->ctlPad->AddCart(cart, false);
    // All carts are added first, and the pad then finishes the add once.
    pad_->ctlPad->BeginRedraw();
    pad_->ctlPad->EndAdd();
}

void frmAudioBrowser::EditItem(const QString& reference)
{
    if (const std::shared_ptr<orvana::CartStore> store = ctx_.PlaySysAudio)
        store->CartByReference(reference, this, [reference](const orvana::CartPtr& cart) {
            if (cart)
                News4_Capture_API::DisplayCartDetails(cart, reference);
        });
}

void frmAudioBrowser::ShowWizard(const QString&)
{
    // The host has no wizard object in this program.
}

void frmAudioBrowser::ShowWizardAlternate(const QString&)
{
    // The host has no wizard object in this program.
}

void frmAudioBrowser::SelectionChanged(const QString& reference)
{
    // Nothing is spoken without a selection or while another window is active.
    if (reference.isEmpty() || !isActiveWindow())
        return;
    // Spoken when the cart comes, unless the selection moved on meanwhile.
    if (const std::shared_ptr<orvana::CartStore> store = ctx_.PlaySysAudio)
        store->CartByReference(reference, this, [this, reference](const orvana::CartPtr& cart) {
            // The reference captured at request time is compared with the current one, so a late
            // answer for an old selection stays silent.
            if (cart && ctx_.Host && ctlBrowser->CurrentReference() == reference)
                ctx_.Host->Speak(News4_Common_API::GetCartSpeechText(cart, false));
        });
}

void frmAudioBrowser::CloseRequested()
{
    if (ctx_.Host)
        ctx_.Host->StopSpeaking();
    // Cleared here, unlike hideAsCancelled, so the caller takes the selection as a choice.
    Cancelled = false;
    // The chosen cart goes back to whoever put a number in Tag (the cart pickers).
    if (const qint32 number = ctlBrowser->CurrentNumber(); number > 0)
        Tag = QString::number(number);
    hide();
}

void frmAudioBrowser::QuickPlay(const QString&)
{
    // The host has no quick player in this program.
}

frmPad* frmAudioBrowser::Pad() const
{
    return pad_;
}
