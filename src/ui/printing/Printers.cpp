/*
 * Supplies the program's printers. When a factory has been set with setPrinterFactory, it alone
 * decides what printerInstalled and defaultPrinter give; otherwise the system's printers are
 * asked. prepareJob widens the page margins and names the job, and printerIcon draws a small
 * printer picture.
 */
#include "ui/printing/Printers.h"

#include <QColor>
#include <QMarginsF>
#include <QPageLayout>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>

#include <algorithm>

namespace orvana::printing {

namespace {
PrinterFactory& factory()
{
    // A function-local static, so the factory exists before its first use and is shared by every
    // call.
    static PrinterFactory f;
    return f;
}
} // namespace

bool printerInstalled()
{
    // With a factory set, a printer counts as installed only if the factory makes one; that
    // printer is built and then thrown away.
    if (factory())
        return factory()() != nullptr;
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

std::unique_ptr<QPrinter> defaultPrinter()
{
    if (factory())
        return factory()();
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    // With no default printer set, the first available printer is used; when there is none at all,
    // the result is null.
    if (info.isNull()) {
        const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
        if (printers.isEmpty())
            return nullptr;
        info = printers.first();
    }
    return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

QIcon printerIcon()
{
    QPixmap picture(24, 24);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setPen(QColor(40, 40, 40));
    p.setBrush(Qt::white);
    p.drawRect(6, 2, 11, 8);
    p.setBrush(QColor(150, 150, 150));
    p.drawRect(2, 9, 19, 8);
    p.setBrush(Qt::white);
    p.drawRect(6, 14, 11, 8);
    p.drawLine(8, 17, 15, 17);
    p.drawLine(8, 19, 13, 19);
    return QIcon(picture);
}

void prepareJob(QPrinter& printer, const QString& jobName)
{
    constexpr double kLeastMarginMm = 15.0;
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    const QMarginsF minimum = layout.minimumMargins();
    // Each margin is at least 15 mm, or the printer's own minimum where that is larger.
    printer.setPageMargins(
        QMarginsF(std::max(kLeastMarginMm, minimum.left()), std::max(kLeastMarginMm, minimum.top()),
                  std::max(kLeastMarginMm, minimum.right()), std::max(kLeastMarginMm, minimum.bottom())),
        QPageLayout::Millimeter);
    if (!jobName.isEmpty())
        printer.setDocName(jobName);
}

void setPrinterFactory(PrinterFactory f)
{
    factory() = std::move(f);
}

} // namespace orvana::printing
