#pragma once

// Whether a window shows what it holds whole: no label or column title cut short, no control outside the
// area the window shows.
#include <QAbstractItemView>
#include <QHeaderView>
#include <QLabel>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace orvana::test {

// The name of a widget for a failure message: its object name, else its class.
inline QString widgetName(const QWidget* widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// Every label below `root` (shown with it) whose text does not fit its label: wider or taller than the
// label's contents in the label's font. Labels that wrap their text and labels without text are left out.
inline QStringList cutLabels(const QWidget* root)
{
    QStringList cut;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->wordWrap() ||
            label->textFormat() == Qt::RichText)
            continue;
        const QSize text = label->fontMetrics().size(Qt::TextExpandTabs, label->text());
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        if (text.width() > room.width() || text.height() > room.height())
            cut << widgetName(label) + QStringLiteral(": \"") + label->text() + QStringLiteral("\" needs ") +
                       QString::number(text.width()) + QLatin1Char('x') + QString::number(text.height()) +
                       QStringLiteral(", has ") + QString::number(room.width()) + QLatin1Char('x') +
                       QString::number(room.height());
    }
    return cut;
}

// Every column title of the view's header that its column cuts.
inline QStringList cutColumnTitles(const QAbstractItemView* view, const QHeaderView* header)
{
    QStringList cut;
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const QString title = view->model()->headerData(i, header->orientation()).toString();
        if (!title.isEmpty() && header->sectionSizeHint(i) > header->sectionSize(i))
            cut << title;
    }
    return cut;
}

// Every widget below `root` (shown with it, `root` included) whose rectangle does not lie inside `area`,
// a rectangle in the coordinates of `areaWidget`.
inline QStringList widgetsOutside(const QWidget* root, const QWidget* areaWidget, const QRect& area)
{
    QStringList outside;
    QList<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        widgets << w;
    for (const QWidget* w : widgets) {
        if (w != root && !w->isVisibleTo(root))
            continue;
        if (w->isWindow())
            continue;
        const QRect rect(w->mapTo(areaWidget->window(), QPoint(0, 0)) -
                             areaWidget->mapTo(areaWidget->window(), QPoint(0, 0)),
                         w->size());
        if (!area.contains(rect))
            outside << widgetName(w) + QStringLiteral(" at ") + QString::number(rect.x()) + QLatin1Char(',') +
                           QString::number(rect.y()) + QLatin1Char(' ') + QString::number(rect.width()) +
                           QLatin1Char('x') + QString::number(rect.height());
    }
    return outside;
}

} // namespace orvana::test
