// The News Database's event log and story history: lines written when the database can take them.
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsDatabaseParts.h"
#include "services/newsdb/StoryStatements.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"

using namespace orvana::newsdb;
using orvana::newsdb::parts::computerName;

namespace orvana {

void NewsDatabase::AddStoryHistory(qint32 code, qint32 storyNumber, const QDateTime& time,
                                   const QString& loginName, const QString& text)
{
    handWrite(statements::insertHistory(),
              {code, storyNumber, isDateSet(time) ? time : orvana::clock().now(), loginName, text});
}

void NewsDatabase::NotifyCartCaptured(const QString& cartNumber)
{
    handWrite(QStringLiteral("INSERT INTO \"CapturedCarts\" (\"CartNumber\", \"Time\", \"ComputerName\") "
                             "VALUES (?, ?, ?)"),
              {cartNumber.trimmed(), orvana::clock().now(), computerName()});
}

bool NewsDatabase::LogEvent(const QString& text, bool& ok)
{
    // Kept until it is written, never dropped for a lock or a server that is away.
    ok = IsOpen() && owner_;
    if (ok)
        handWrite(statements::insertEvent(), {orvana::clock().now(), computerName(), currentUser_, text});
    return ok;
}

bool NewsDatabase::LogEvent(const QString& text)
{
    bool ok = false;
    return LogEvent(text, ok);
}

} // namespace orvana
