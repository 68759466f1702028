#pragma once

#include "services/newsdb/Property.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace orvana {

class Cart;
using CartPtr = std::shared_ptr<Cart>;

// One numbered cart of the cart store: its information, not its audio. Lines and cues take a line
// index as the cart store's callers pass it (always 1: the store keeps one of each).
class Cart
{
    ORVANA_PROPERTY(QString, Number, {})
    ORVANA_PROPERTY(QString, Title, {})
    // Seconds; 0 for a placeholder. A negative length protects the cart from being erased for reuse.
    ORVANA_PROPERTY(float, Length, 0.0f)
    ORVANA_PROPERTY(qint16, Kind, 0)
    ORVANA_PROPERTY(qint16, Category, 0)
    ORVANA_PROPERTY(qint32, BackColour, 0xFFFFFF)
    ORVANA_PROPERTY(qint32, ForeColour, 0)

public:
    static CartPtr create() { return std::make_shared<Cart>(); }

    // The store's own text that names this cart's record for good; empty until the cart is saved.
    QString Reference_get() const { return reference_; }

    QString Line2_get(qint16 = 1) const { return line2_; }
    void Line2_let(qint16, const QString& text) { line2_ = text; }
    QString Line3_get(qint16 = 1) const { return line3_; }
    void Line3_let(qint16, const QString& text) { line3_ = text; }

    float StartCue_get(qint16 = 1) const { return startCue_; }
    void StartCue_let(qint16, float seconds) { startCue_ = seconds; }
    float EndCue_get(qint16 = 1) const { return endCue_; }
    void EndCue_let(qint16, float seconds) { endCue_ = seconds; }
    float IntroCue_get(qint16 = 1) const { return introCue_; }
    void IntroCue_let(qint16, float seconds) { introCue_ = seconds; }
    float FadeCue_get(qint16 = 1) const { return fadeCue_; }
    void FadeCue_let(qint16, float seconds) { fadeCue_ = seconds; }
    float SegueCue_get(qint16 = 1) const { return segueCue_; }
    void SegueCue_let(qint16, float seconds) { segueCue_ = seconds; }

private:
    friend class CartStore;
    friend class CartWork;
    QString reference_;
    QString line2_;
    QString line3_;
    float startCue_ = 0.0f;
    float endCue_ = 0.0f;
    float introCue_ = 0.0f;
    float fadeCue_ = 0.0f;
    float segueCue_ = 0.0f;
};

// The carts linked to a story; kept with the story when it is saved.
class CartList
{
public:
    qint32 Count_get() const { return qint32(items_.size()); }
    // A cart by position from 1; null outside 1..Count.
    CartPtr Item(qint32 index) const;
    // Links a cart to the story. `kind` is stored with the link; the further arguments are accepted as
    // the callers pass them (0, "", 0) and not used. Refused (ok False) for a null cart or a cart
    // without a number.
    bool Add(const CartPtr& cart, qint32 kind, qint32 reserved, const QString& text, double time, bool& ok);
    bool Add(const CartPtr& cart, qint32 kind = 1);
    qint32 Kind(qint32 index) const;
    // True when a cart of `number` is linked.
    bool Holds(const QString& number) const;
    void Clear() { items_.clear(); }

private:
    struct Entry
    {
        CartPtr cart;
        qint32 kind = 1;
    };
    std::vector<Entry> items_;
};

} // namespace orvana
