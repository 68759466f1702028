/*
 * ClearScrollBarStyle draws a scroll bar through the style beneath it with the thumb left out,
 * then paints its own outlined, rounded thumb. UseClearScrollBarsEverywhere makes this proxy the
 * application style. UseClearScrollBars gives each bar of one view its own instance, parented to
 * the bar, unless the application style is already the proxy.
 */
#include "ui/widgets/ClearScrollBars.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace orvana::widgets {

namespace {

// The application's style with the scroll bar's thumb drawn over it.
class ClearScrollBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        // Other controls, options that are not a slider, and bars whose thumb is not being drawn
        // go to the underlying style unchanged.
        if (control != CC_ScrollBar || !bar || !(bar->subControls & SC_ScrollBarSlider)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // A copy without the thumb bit lets the base style draw the track and arrows but not its
        // own thumb, so the one painted below is the only thumb.
        QStyleOptionSlider rest(*bar);
        rest.subControls &= ~SC_ScrollBarSlider;
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);
        // A bar with no range to scroll, or a disabled bar, gets no thumb at all.
        if (bar->minimum == bar->maximum || !(bar->state & State_Enabled))
            return;
        const QRect slider = subControlRect(control, bar, SC_ScrollBarSlider, widget);
        // A thumb under 4 px either way is skipped, since the 1.5 px inset on each side would
        // leave it 1 px or less.
        if (slider.width() < 4 || slider.height() < 4)
            return;
        QColor fill = bar->palette.color(QPalette::Mid);
        // Starting from the palette's Mid colour, the thumb is shaded a little darker while
        // hovered and more while pressed.
        if (bar->activeSubControls & SC_ScrollBarSlider)
            fill = (bar->state & State_Sunken) ? fill.darker(120) : fill.darker(108);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(bar->palette.color(QPalette::Dark));
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(slider).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
        painter->restore();
    }
};

bool everywhere()
{
    // True when the application style already is this proxy, so neither entry point wraps it a
    // second time.
    return dynamic_cast<const ClearScrollBarStyle*>(QApplication::style()) != nullptr;
}

void useOn(QScrollBar* bar)
{
    if (everywhere())
        return; // the application's style draws it so already
    auto* style = new ClearScrollBarStyle;
    // Parenting the style to the bar ties its lifetime to the bar, since setStyle does not take
    // ownership.
    style->setParent(bar);
    bar->setStyle(style);
}

} // namespace

void UseClearScrollBars(QAbstractScrollArea* view)
{
    useOn(view->verticalScrollBar());
    useOn(view->horizontalScrollBar());
}

void UseClearScrollBarsEverywhere()
{
    if (everywhere())
        return;
    // The style the application has now (the platform's, or one chosen with -style) stays underneath.
    QApplication::setStyle(new ClearScrollBarStyle(QApplication::style()->name()));
}

} // namespace orvana::widgets
