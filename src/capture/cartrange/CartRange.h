#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace orvana {
class CartStore;
class NewsDatabase;
} // namespace orvana

// What a cart range needs of the source window that owns it. Each is asked when it is needed, so the
// window may change its store, database, name or settings file between calls.
struct CartRangeHost
{
    // The process's cart store; null when none is open.
    std::function<orvana::CartStore*()> cartStore;
    // The News Database connection; null when none is open (the captured-cart notice is then skipped).
    std::function<orvana::NewsDatabase*()> newsDatabase;
    // The source's name; nullopt while the source has no configuration.
    std::function<std::optional<QString>()> sourceName;
    // The per-source settings file (section "Audio" takes "LastCapturedCart").
    std::function<QString()> settingsFile;
    // The source's diagnostic log (the window's WriteSourceLog: text, level, indent action).
    std::function<void(const QString& text, qint32 level, qint32 indent)> log;
};

// The range of numbered carts a source fills with the audio it captures, and its index cart, which
// tells which cart was filled last. The range is a ring: the search for the next cart starts after the
// last cart filled and wraps round, so the oldest captures are cleared and overwritten first.
//
// Recording and import use it in this order: Audio_GetNextRecordCartNumber picks the cart (0: none),
// Audio_AutoErase(cart + 1, AudioClearCartCount) clears carts ahead, the caller fills the cart,
// Audio_UpdateLastRecordedCart(cart) notes it and Audio_UpdateIndexCart rewrites the index cart.
//
// Every cart it searches, chooses or clears lies in AudioStartCart..AudioEndCart; the index cart is only
// ever written. Runs on the window thread; shows no message. The choice and the clearing each read the
// store's highest cart number and the carts of the numbers they walk once (one statement each) and erase
// what they chose in one more: a few round trips to the store, whatever the size of the range.
class CartRange
{
public:
    explicit CartRange(CartRangeHost host);

    // The five values of the source (section "Audio" of the per-source settings file:
    // CaptureCartStart, CaptureCartEnd, CaptureCartIndex, CaptureCartClearCount, LastCapturedCart).
    qint32 AudioStartCart = 9001;
    qint32 AudioEndCart = 9099;
    qint32 AudioIndexCart = 9000;
    qint32 AudioClearCartCount = 10;
    qint32 LastRecordedCart = 9001;

    // The cart to fill next: the first empty cart after LastRecordedCart (wrapping round), else the first
    // cart from there that the store agrees to erase (which is then erased); 0 when there is none.
    qint32 Audio_GetNextRecordCartNumber();
    // Clears the carts of the next `NumberCartsToClear` numbers from `FromCartNumber` (0: AudioStartCart),
    // wrapping round to the start of the range, never reaching `FromCartNumber` - 1 (the cart just
    // chosen). Carts of a negative length are kept. Numbers without a cart count like the others, so the
    // clearing never reaches further than the count, also while the range is not yet full.
    void Audio_AutoErase(qint32 FromCartNumber, qint32 NumberCartsToClear);
    // Makes `CartNumber` the last cart filled: the member, the News Database's captured-cart notice and
    // "LastCapturedCart" in the settings file. Nothing without a source configuration.
    void Audio_UpdateLastRecordedCart(qint32 CartNumber);
    // Rewrites the index cart: no audio, the lines "Last recorded cart:", the last cart's number and
    // "By '<source name>'". Nothing without a source configuration.
    void Audio_UpdateIndexCart();

private:
    void log(const QString& text, qint32 indent = 0) const;

    CartRangeHost host_;
};
