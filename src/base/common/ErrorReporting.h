#pragma once

#include <QString>
#include <QtGlobal>

namespace cvGeneral {

// Reports an unexpected error: builds "There was a problem <context>[ and the error's description was
// reported as : ...]", shows it in an exclamation box unless silent, logs it at level 5 and returns it.
// `number` is the error's number (0 for none); its standard text is the description. Where the number
// has no standard text, `ownDescription` (the error's own text) is used with the number after it.
QString ReportError(const QString& context, qint32 number, bool silent, const QString& ownDescription = {});

// The same with a description the caller already holds.
QString ShowProblemMessage(const QString& context, const QString& description, bool silent);

// The standard text of an error number; empty for numbers without one.
QString StandardErrorText(qint32 number);

} // namespace cvGeneral
