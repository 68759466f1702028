#pragma once

#include "services/newsdb/Cart.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <optional>

class QCloseEvent;
class QKeyEvent;
class frmPad;
struct News4Context;

namespace orvana {
class uAudioBrowser;
}

// Size limits of a window in twips (the window-message control HWndGrab1 of the browser and the pad).
struct WindowSizeLimits
{
    qint32 MinWidth = 0;
    qint32 MinHeight = 0;
    qint32 MaxWidth = 0;
    qint32 MaxHeight = 0;
    bool operator==(const WindowSizeLimits&) const = default;
};

// The cart browser window over the profile's cart store (the browser control ctlBrowser).
//
// Three uses: the main window's "Display Cart Browser" shows it modeless; a cart picker shows it modally
// and reads the cart chosen from Tag (pickCart); the main window keeps a hidden second instance for the
// cart pad. Escape and the close box only hide it (Cancelled True); choosing a cart hides it with
// Cancelled False and, when a cart is current, its number in Tag. Unload (from code) stores the
// control's layout and lets the window go.
class frmAudioBrowser : public QWidget
{
    Q_OBJECT
public:
    explicit frmAudioBrowser(News4Context& context, QWidget* parent = nullptr);
    ~frmAudioBrowser() override;

    // The last browse ended by cancelling (Escape or the close box).
    bool Cancelled = false;
    // The window's tag: the cart number of a picker (see CloseRequested).
    QString Tag;
    // A text that becomes the caption ("Audio Browser" when empty).
    QString Description() const { return description_; }
    void setDescription(const QString& text);
    // The browser's current item; setting it moves the browser there, once its list holds it (see
    // uAudioBrowser::setCurrentReference).
    QString HDReference() const;
    void setHDReference(const QString& reference);

    // Size limits as designed, and those of view modes 1 to 3 (none for other modes).
    static WindowSizeLimits designedLimits() { return {5610, 2000, 90000, 90000}; }
    static std::optional<WindowSizeLimits> viewModeLimits(qint32 mode);
    WindowSizeLimits HWndGrab1 = designedLimits();
    // Twips of this window's screen as pixels.
    int twipsToPixelsX(int twips) const;
    int twipsToPixelsY(int twips) const;

    // Window events.
    void Form_Load();
    void Form_Activate();
    // A key pressed in the window; True when it was consumed.
    bool Form_KeyDown(int keyCode, Qt::KeyboardModifiers shift);
    void Form_Unload();
    // Unloads from code: the browser's layout is stored and the window goes.
    void Unload();
    bool IsBoundToCartStore() const { return boundToCartStore_; }
    QString BoundUser() const { return boundUser_; }

    // Browser control events.
    void ViewModeChanged(qint32 mode);
    void SendToPad(const QList<orvana::CartPtr>& carts);
    void EditItem(const QString& reference);
    void ShowWizard(const QString& reference);
    void ShowWizardAlternate(const QString& reference);
    void SelectionChanged(const QString& reference);
    void CloseRequested();
    void QuickPlay(const QString& reference);

    // Waits, letting events run, until the window is hidden or gone. False when it went.
    bool waitWhileVisible();
    // The pad window the browser sends carts to; loaded hidden on first use.
    frmPad* Pad() const;

    orvana::uAudioBrowser* ctlBrowser = nullptr;

signals:
    void Hidden();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyLimits();
    void hideAsCancelled();
    // Stores the browser's layout for the user when it was changed in this window.
    void saveLayout();
    // The first showing opens centred over the owner (the window it was opened from, else the main
    // window), not wherever the window system would put it.
    void placeOverOwner();

    News4Context& ctx_;
    QString description_;
    QPointer<frmPad> pad_;
    bool boundToCartStore_ = false;
    bool unloading_ = false;
    bool placed_ = false;
    QString boundUser_;
};
