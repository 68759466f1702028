#pragma once

#include "base/core/ProgramInfo.h"

#include <QString>
#include <QtGlobal>

namespace orvana {

// Process-wide general services: the diagnostic log level and folder, the stored command line, the
// single-instance test and small text helpers. Created on first use and kept for the process.
class GeneralServices
{
public:
    static GeneralServices& instance();

    qint32 DebugLevel_get() const { return debugLevel_; }
    void DebugLevel_let(qint32 level) { debugLevel_ = level; }
    QString DebugPath_get() const { return debugPath_; }
    void DebugPath_let(const QString& folder) { debugPath_ = folder; }
    QString CommandLine_get() const { return commandLine_; }
    void CommandLine_let(const QString& text) { commandLine_ = text; }

    void Application_set(const ProgramInfo& app) { app_ = app; }
    // The program set last, or the running process when none was set.
    ProgramInfo Application_get() const;

    // True when another process of this user runs the same program (by executable name). The first
    // call claims the program for this process until it ends.
    bool IsAlreadyRunning();

    // The text from `start` (1-based) up to the character before the next `delimiter`; `position`
    // receives the 1-based position of that delimiter, or 0 when none follows (the token is then the
    // rest of the text). The two flags are accepted for the callers' sake and change nothing.
    QString GetNextToken(const QString& text, qint32 start, const QString& delimiter, qint32& position,
                         bool flag1 = true, bool flag2 = true) const;

    // Appends one item to a parameter string: the delimiter, the name, the separator and the value, so
    // that GetParameterValue and GetParameterValueEx read the value back. A value that holds the
    // delimiter or begins with a double quote is written between double quotes; a double quote cannot
    // stand inside a quoted value and is written there as "{0x22}", so that no value can end its quotes
    // early and pose as further items. Escaping quotes for its reader is otherwise each message's own
    // business. `flags` is accepted for the callers' sake and changes nothing.
    void AppendParameter(QString& text, const QString& name, const QString& value,
                         const QString& separator = QStringLiteral("="), qint32 flags = 0,
                         const QString& delimiter = QStringLiteral(" ")) const;
    // The writer that pairs with GetParameterValueEx; it writes items the same way.
    void AppendParameterEx(QString& text, const QString& name, const QString& value,
                           const QString& separator = QStringLiteral("="), qint32 flags = 0,
                           const QString& delimiter = QStringLiteral(" ")) const;

    QString PadLeft(const QString& text, qint32 length, QChar pad = QLatin1Char(' ')) const;
    qint32 MinLong(qint32 a, qint32 b) const { return a < b ? a : b; }
    qint32 MaxLong(qint32 a, qint32 b) const { return a > b ? a : b; }

    // RGB colour values as the program stores them: red in the low byte, then green, then blue.
    void SplitColour(qint32 colour, int& red, int& green, int& blue) const;
    int RedOf(qint32 colour) const { return colour & 0xFF; }
    int GreenOf(qint32 colour) const { return (colour >> 8) & 0xFF; }
    int BlueOf(qint32 colour) const { return (colour >> 16) & 0xFF; }

    // Mode 1 upper case, 2 lower case, 3 proper case; any other mode (the program passes 4) returns
    // the text unchanged.
    QString ConvertText(const QString& text, int mode) const;
    // The text with &, <, >, " and ' escaped, and line breaks as <br>.
    QString TextToHtml(const QString& text) const;

private:
    GeneralServices() = default;

    qint32 debugLevel_ = 0;
    QString debugPath_;
    QString commandLine_;
    ProgramInfo app_;
    int instanceLock_ = -1;
};

} // namespace orvana
