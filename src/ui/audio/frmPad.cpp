/*
 * Hosts the cart pad control in its own window, sized in twips converted to pixels, and wires the
 * pad's request for a cart to the main window's pad browser. Form_Load hands the pad the profile's
 * cart store and the current directory user; resizes keep the pad filling the window inside a
 * fixed margin. BrowseForCart disables the pad, shows the shared browser and waits for it to hide
 * before reading its reference back.
 */
#include "ui/audio/frmPad.h"

#include "capture/context/News4_API.h"
#include "services/directory/DirectoryService.h"
#include "ui/newsdbdialogs/uPad.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>

frmPad::frmPad(News4Context& context, QWidget* parent) : QWidget(parent, Qt::Window), ctx_(context)
{
    setObjectName(QStringLiteral("frmPad"));
    setWindowTitle(QStringLiteral("Pad"));
    ctlPad = new orvana::uPad(this);
    connect(ctlPad, &orvana::uPad::BrowseForCart, this, &frmPad::BrowseForCart);
    // 1440 twips make an inch, so at 96 dpi the designed minimum of 3480 by 3675 twips becomes 232
    // by 245 pixels; a DPI of zero falls back to 96.
    const auto px = [this](int twips, bool vertical) {
        const double dpi = vertical ? logicalDpiY() : logicalDpiX();
        return int(std::lround(twips * (dpi > 0 ? dpi : 96.0) / 1440.0));
    };
    setMinimumSize(px(HWndGrab1.MinWidth, false), px(HWndGrab1.MinHeight, true));
    setMaximumSize(px(HWndGrab1.MaxWidth, false), px(HWndGrab1.MaxHeight, true));
}

void frmPad::Form_Load()
{
    // Left and top stay; the width is the least the pad allows.
    resize(minimumWidth(), std::max(height(), minimumHeight()));
    ctlPad->setCartStore(ctx_.PlaySysAudio);
    ctlPad->setPlayer(nullptr); // no quick player in this program
    if (ctx_.CVDirectory)
        if (const auto user = ctx_.CVDirectory->CurrentUser_get())
            ctlPad->setUser(user->LoginName_get());
}

void frmPad::Form_Resize()
{
    if (isMinimized())
        return;
    const double dpiX = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    const double dpiY = logicalDpiY() > 0 ? logicalDpiY() : 96.0;
    // The margin is 60 twips on each side, 4 pixels at 96 dpi; max(0, …) keeps the pad's size from
    // going negative in a window narrower than two margins.
    const int marginX = int(std::lround(60 * dpiX / 1440.0));
    const int marginY = int(std::lround(60 * dpiY / 1440.0));
    ctlPad->setGeometry(marginX, marginY, std::max(0, width() - 2 * marginX),
                        std::max(0, height() - 2 * marginY));
}

bool frmPad::Form_KeyDown(int keyCode, Qt::KeyboardModifiers)
{
    // The key only goes through the capture hotkey filter; the result is always false, so
    // keyPressEvent still gives the key to QWidget.
    News4_Capture_API::FilterHotKey(keyCode, 0, 0, 0);
    return false;
}

void frmPad::BrowseForCart(QString& reference)
{
    QPointer<frmAudioBrowser> browser = ctx_.PadAudioBrowser;
    if (!browser)
        return;
    browser->setHDReference(reference.isEmpty() ? News4_Capture_API::GetDefaultPadReference() : reference);
    // The wait runs events, so the pad itself may be destroyed meanwhile; self is checked before
    // touching any member again.
    QPointer<frmPad> self(this);
    setEnabled(false);
    browser->show();
    const bool stayed = browser->waitWhileVisible();
    if (!self)
        return;
    setEnabled(true);
    setFocus();
    // False from waitWhileVisible means the browser was destroyed, so it is not read.
    if (!stayed || browser->Cancelled)
        return;
    const QString chosen = browser->HDReference();
    // `reference` stays unchanged unless the host accepts the browsed audio.
    if (News4_Capture_API::AcceptBrowsedAudio(chosen, false))
        reference = chosen;
}

void frmPad::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmPad::keyPressEvent(QKeyEvent* event)
{
    if (!Form_KeyDown(event->key(), event->modifiers()))
        QWidget::keyPressEvent(event);
}
