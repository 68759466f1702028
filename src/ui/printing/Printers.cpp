#include "ui/printing/Printers.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>

#include <algorithm>

namespace orvana::printing {

namespace {
PrinterFactory& factory()
{
    static PrinterFactory f;
    return f;
}
} // namespace

bool printerInstalled()
{
    if (factory())
        return factory()() != nullptr;
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

std::unique_ptr<QPrinter> defaultPrinter()
{
    if (factory())
        return factory()();
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
        if (printers.isEmpty())
            return nullptr;
        info = printers.first();
    }
    return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

void prepareJob(QPrinter& printer, const QString& jobName)
{
    constexpr double kLeastMarginMm = 15.0;
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    const QMarginsF minimum = layout.minimumMargins();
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
