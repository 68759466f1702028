#pragma once

#include <QIcon>
#include <QString>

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

// The picture of the print buttons: a small printer, drawn grey while the button is disabled.
QIcon printerIcon();

// Readies a printer for one of the program's jobs: page margins of at least 15 mm on every side (more
// where the printer cannot print so close to the edge), so that nothing printed runs to the paper's
// edge; and, when `jobName` is not empty, the job's name, which print queues and PDF files show as its
// title.
void prepareJob(QPrinter& printer, const QString& jobName = {});

// Makes the printers that `factory` returns stand in for the computer's (for tests, which print into
// PDF files; a factory that returns null stands for a computer without a printer); an empty factory
// restores the computer's printers.
using PrinterFactory = std::function<std::unique_ptr<QPrinter>()>;
void setPrinterFactory(PrinterFactory factory);

} // namespace orvana::printing
