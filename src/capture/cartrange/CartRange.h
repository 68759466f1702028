#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QObject;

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
// carts of the numbers they walk once (one statement each, judged by the store's highest cart number as
// it last read its settings) and erase what they chose in one more: a few round trips to the store,
// whatever the size of the range. The calls that reach the cart store answer later, on this thread, once
// the store answered them (never inside the call), in the order they were made; an answer is dropped
// when its `context` (when given) or the range is gone by then.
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

    // `reply` gets the cart to fill next: the first empty cart after LastRecordedCart (wrapping round),
    // else the first cart from there that the store agrees to erase (which is then erased); 0 when there
    // is none (no store, or the store cannot be read).
    void Audio_GetNextRecordCartNumber(QObject* context, std::function<void(qint32 cart)> reply);
    // Clears the carts of the next `NumberCartsToClear` numbers from `FromCartNumber` (0: AudioStartCart),
    // wrapping round to the start of the range, never reaching `FromCartNumber` - 1 (the cart just
    // chosen). Carts of a negative length are kept. Numbers without a cart count like the others, so the
    // clearing never reaches further than the count, also while the range is not yet full. `done` (may be
    // empty) comes once the store answered the clearing.
    void Audio_AutoErase(qint32 FromCartNumber, qint32 NumberCartsToClear, QObject* context,
                         std::function<void()> done);
    // Makes `CartNumber` the last cart filled: the member, the News Database's captured-cart notice and
    // "LastCapturedCart" in the settings file. Nothing without a source configuration.
    void Audio_UpdateLastRecordedCart(qint32 CartNumber);
    // Rewrites the index cart: no audio, the lines "Last recorded cart:", the last cart's number and
    // "By '<source name>'". Nothing without a source configuration. `done` (may be empty) comes once the
    // store answered the write.
    void Audio_UpdateIndexCart(QObject* context, std::function<void()> done);

private:
    void log(const QString& text, qint32 indent = 0) const;
    // `reply` as the answer of a call made with `context`: run while the range and the context (when
    // given) live.
    template <class... A>
    std::function<void(A...)> kept(QObject* context, std::function<void(A...)> reply) const;
    // Tries the carts of `candidates` from `next` on, in order, until the store erases one; `reply` gets
    // its number, or 0.
    struct Choice;
    void eraseFirst(const std::shared_ptr<Choice>& choice, qsizetype next);

    CartRangeHost host_;
    // Lives as long as the range: answers of the store hold it weakly.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};
