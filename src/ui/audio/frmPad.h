#pragma once

#include "ui/audio/frmAudioBrowser.h"

#include <QWidget>

struct News4Context;

namespace orvana {
class uPad;
}

// The cart pad window (the pad control ctlPad). Nothing in this program shows it: the cart browser
// loads it, hidden, when it sends carts to the pad. The pad's request for a cart opens the main
// window's pad browser.
class frmPad : public QWidget
{
    Q_OBJECT
public:
    explicit frmPad(News4Context& context, QWidget* parent = nullptr);

    static WindowSizeLimits designedLimits() { return {3480, 3675, 4575, 20000}; }
    WindowSizeLimits HWndGrab1 = designedLimits();

    void Form_Load();
    void Form_Resize();
    bool Form_KeyDown(int keyCode, Qt::KeyboardModifiers shift);
    // The pad asks for a cart: the pad browser moves to `reference` (or the default pad reference),
    // the pad waits disabled until the browser is hidden, and unless it was cancelled the browser's
    // reference is offered to the host, and handed back in `reference` only when the host accepts it.
    void BrowseForCart(QString& reference);

    orvana::uPad* ctlPad = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    News4Context& ctx_;
};
