/*
 * Queues the work to the application object through a queued invocation, or runs it at once when
 * there is none.
 */
#include "base/core/RunLater.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace orvana {

void runLater(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    else
        work();
}

} // namespace orvana
