#pragma once

#include <functional>
#include <memory>

class QPrinter;

// The printers of the computer, as the windows that print see them.
namespace orvana::printing {

// True when at least one printer is installed. Printing is offered only then: Qt would otherwise
// print into a PDF file without saying so.
bool printerInstalled();

// The default printer (the first installed one when none is marked as default); null when no printer
// is installed.
std::unique_ptr<QPrinter> defaultPrinter();

// Makes the printers that `factory` returns stand in for the computer's (for tests, which print into
// PDF files); an empty factory restores the computer's printers.
using PrinterFactory = std::function<std::unique_ptr<QPrinter>()>;
void setPrinterFactory(PrinterFactory factory);

} // namespace orvana::printing
