/*
 * Draws a level meter from two fields. setValue clamps each reading to 0..100, updates the held
 * peak and repaints only when the level changed; paintEvent draws the colour bands and the peak
 * line from value_ and peak_.
 */
#include "ui/widgets/AudioAmpBar2.h"

#include <QPainter>

#include <algorithm>

namespace orvana {

AudioAmpBar2::AudioAmpBar2(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void AudioAmpBar2::setValue(qint32 value)
{
    value = std::clamp(value, 0, 100);
    // A reading at or above the peak takes it over at once, while a lower one only ages it, even
    // if it repeats the level. E.g. after a peak of 80, the 11th lower reading of 40 makes 40 the
    // peak.
    if (value >= peak_ || ++peakAge_ > kPeakHoldUpdates) {
        peak_ = value;
        peakAge_ = 0;
    }
    if (value == value_)
        return;
    value_ = value;
    update();
}

void AudioAmpBar2::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect area = rect();
    p.fillRect(area, QColor(0x20, 0x20, 0x20));
    if (area.height() <= 0)
        return;
    // The level's height on the scale (100 at the top), as the trigger line above the meter measures it.
    const auto heightOf = [&area](int level) { return area.height() * level / 100; };
    const struct
    {
        int from;
        int to;
        QColor colour;
    } bands[] = {{0, 70, QColor(0x20, 0xc0, 0x20)},
                 {70, 90, QColor(0xe0, 0xc0, 0x00)},
                 {90, 100, QColor(0xe0, 0x20, 0x20)}};
    for (const auto& band : bands) {
        if (value_ <= band.from)
            break;
        // Each band fills from its lower bound up to the level or its own upper bound, whichever
        // is lower. E.g. at height 80 and level 75, green covers 56 px and yellow the 4 px from 56
        // to 60.
        const int top = area.bottom() + 1 - heightOf(std::min(value_, band.to));
        const int bottom = area.bottom() + 1 - heightOf(band.from);
        p.fillRect(QRect(area.left(), top, area.width(), bottom - top), band.colour);
    }
    if (peak_ > 0) {
        const int y = area.bottom() + 1 - heightOf(peak_);
        // The max keeps the 2 px line from starting above the top when the peak is 100.
        p.fillRect(QRect(area.left(), std::max(area.top(), y), area.width(), 2), Qt::white);
    }
}

} // namespace orvana
