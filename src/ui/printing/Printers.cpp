#include "ui/printing/Printers.h"

#include <QPrinter>
#include <QPrinterInfo>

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
        return true;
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

void setPrinterFactory(PrinterFactory f)
{
    factory() = std::move(f);
}

} // namespace orvana::printing
