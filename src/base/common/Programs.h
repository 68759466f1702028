#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Starting other programs.
namespace cvGeneral {

// Starts `file` as the shell's "open" verb does: an executable file runs with no arguments, through an
// argument vector and never through a shell; any other file is handed to the document opener (its
// desktop application), without waiting. `showMode` (1 a normal window) is accepted for the callers'
// sake; a Linux program places its own windows. With `wait` the call returns when the program has ended,
// handling the program's events meanwhile without spinning. True when the program or document was
// started; false for a missing file, a document while no opener is installed, or a start that failed.
bool ShellExecuteOpen(const QString& file, qint32 showMode, bool wait);

// Installs how documents are opened by their desktop application (a program with windows does); an
// empty one removes it.
void setDocumentOpener(std::function<bool(const QString& file)> opener);

// Finds the automatic-logon helper in the folder named by HKEY_LOCAL_MACHINE
// "SOFTWARE\Corvane\Utils\Gatewise v2" "AppLocation", else in "Corvane Shared/Gatewise" of the common
// program files folder, and runs it, waiting until it ends. No such helper is delivered for Linux, so
// it is found only when one has been put in place. True when it was found and started.
bool LaunchGatewise2();

// True when the process runs under the 32-bit emulation of 64-bit Windows: never here.
bool IsWow64();

} // namespace cvGeneral
