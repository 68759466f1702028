#include "ui/widgets/AccessibleWindows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMdiSubWindow>
#include <QWidget>

namespace orvana::widgets {

namespace {

// A plain widget as a screen reader meets it: a window or a dialog while it is one (a widget may be made
// a window and put into another later), otherwise (also a popup or a tooltip) the client area Qt makes
// of it.
class PlainWidget : public QAccessibleWidget
{
public:
    explicit PlainWidget(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}

    QAccessible::Role role() const override
    {
        switch (widget()->windowType()) {
        case Qt::Window:
            return QAccessible::Window;
        case Qt::Dialog:
            return QAccessible::Dialog;
        default:
            return QAccessible::Client;
        }
    }
};

// A window inside a window's area: named by its title, holding the widget it frames, focused while the
// focus is inside it, and off screen only while no part of it is in the area's view.
class AreaWindow : public QAccessibleWidget
{
public:
    explicit AreaWindow(QMdiSubWindow* window) : QAccessibleWidget(window, QAccessible::Window) {}

    QMdiSubWindow* frame() const { return static_cast<QMdiSubWindow*>(object()); }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? frame()->windowTitle() : QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QWidget* focus = QApplication::focusWidget();
        s.focused = focus && (focus == frame() || frame()->isAncestorOf(focus));
        const QWidget* view = frame()->parentWidget();
        s.offscreen = view && !view->contentsRect().intersects(frame()->geometry());
        return s;
    }

    int childCount() const override { return frame()->widget() ? 1 : 0; }

    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && frame()->widget() ? QAccessible::queryAccessibleInterface(frame()->widget())
                                               : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && frame()->widget() && child->object() == frame()->widget() ? 0 : -1;
    }
};

QAccessibleInterface* windows(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("QMdiSubWindow"))
        return new AreaWindow(static_cast<QMdiSubWindow*>(object));
    if (className == QLatin1String("QWidget"))
        return new PlainWidget(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void AnnounceWindowsByTheirTitles()
{
    // Factories installed later are asked first, for each class from the object's own up: this one comes
    // after Qt's own (made with the application), and is asked about a plain widget only once no factory
    // knew a class below QWidget.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&windows);
}

} // namespace orvana::widgets
