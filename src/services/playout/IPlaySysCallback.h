#pragma once

#include <QString>
#include <QtGlobal>

namespace orvana {

// What the playout and news-database libraries may ask of the program that hosts them. The libraries
// hold the host they are given and call it back through these operations.
class IPlaySysCallback
{
public:
    virtual ~IPlaySysCallback() = default;
    // Records an action a user took in the directory's action log.
    virtual void LogAction(qint32 ApplicationID, qint32 ActionReference, const QString& Action,
                           const QString& Notes, qint32 Success) = 0;
    // Tells the host that the ending of a played item changed.
    virtual void LogItemEndingChanged(double Reference, qint32 NewEnding) = 0;
};

} // namespace orvana
