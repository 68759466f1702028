// Every scroll bar of the program reads the right way round: with the program's style, the thumb of a
// long view at its top is the dark block at the top of the track, whatever kind of view it is.
#include "ScrollBarParts.h"

#include "ui/widgets/ClearScrollBars.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The mean lightness of the pixel rows `from` to `to` down the middle of a vertical bar as drawn.
double lightness(const QImage& image, int x, int from, int to)
{
    double sum = 0;
    for (int y = from; y <= to; ++y)
        sum += QColor(image.pixel(x, y)).lightness();
    return sum / std::max(1, to - from + 1);
}

// Where the thumb is drawn and how the rest of the track reads, for a bar at its top.
void expectDarkThumbAtTheTop(QScrollBar* bar)
{
    ASSERT_GT(bar->maximum(), 0) << "the view is not long";
    ASSERT_EQ(bar->value(), 0);
    const QRect thumb = orvana::test::scrollBarPart(bar, QStyle::SC_ScrollBarSlider);
    const QRect groove = orvana::test::scrollBarPart(bar, QStyle::SC_ScrollBarGroove);
    ASSERT_LT(thumb.bottom() + 4, groove.bottom());
    const QImage image = bar->grab().toImage();
    const int x = groove.center().x();
    const double thumbLight = lightness(image, x, thumb.top() + 3, thumb.bottom() - 3);
    const double trackLight = lightness(image, x, thumb.bottom() + 4, groove.bottom() - 1);
    // The thumb is the darker part, clearly: the view is at its top, and the dark block is there.
    EXPECT_LT(thumbLight + 20, trackLight) << "thumb " << thumbLight << ", track " << trackLight;
}

} // namespace

TEST(ClearScrollBars, EveryKindOfViewShowsItsThumbDarkAtTheTop)
{
    orvana::widgets::UseClearScrollBarsEverywhere();
    orvana::widgets::UseClearScrollBarsEverywhere(); // once is enough; a second call changes nothing
    const QStyle* style = QApplication::style();

    auto grid = std::make_unique<QTableWidget>(200, 4);
    auto tree = std::make_unique<QTreeWidget>();
    for (int i = 0; i < 200; ++i)
        new QTreeWidgetItem(tree.get(), {QStringLiteral("Row %1").arg(i)});
    auto list = std::make_unique<QListWidget>();
    for (int i = 0; i < 200; ++i)
        list->addItem(QStringLiteral("Cart %1").arg(9000 + i));
    auto text = std::make_unique<QPlainTextEdit>(QString(QStringLiteral("line\n")).repeated(300));
    for (QAbstractScrollArea* view :
         std::initializer_list<QAbstractScrollArea*>{grid.get(), tree.get(), list.get(), text.get()}) {
        SCOPED_TRACE(view->metaObject()->className());
        view->resize(300, 240);
        view->show();
        QCoreApplication::processEvents();
        view->verticalScrollBar()->setValue(0);
        expectDarkThumbAtTheTop(view->verticalScrollBar());
        EXPECT_EQ(view->verticalScrollBar()->style(), style); // the program's one style
    }
}
