#pragma once

#include "TestEnvironment.h"
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"

#include <QString>

#include <cstdlib>
#include <ctime>

namespace newsmltest {

inline QString fixture(const char* name)
{
    return QStringLiteral(ORVANA_TEST_DATA "/") + QLatin1String(name);
}

// Turns the diagnostic log on for the running test.
inline void enableLog()
{
    orvana::GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
}

inline QString logText()
{
    return QString::fromUtf8(orvana::test::readFile(cvGeneral::CurrentLogFile()));
}

// Sets the process's time zone (each test runs in its own process).
inline void setTimeZone(const char* tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

// One NewsML-G2 news item; `attributes` go on the newsItem element.
inline QString g2Item(const QString& inner,
                      const QString& attributes = QStringLiteral("standard=\"NewsML-G2\""))
{
    return QStringLiteral("<newsItem %1>%2</newsItem>").arg(attributes, inner);
}

inline QString g2Message(const QString& items)
{
    return QStringLiteral("<?xml version=\"1.0\"?><newsMessage><itemSet>%1</itemSet></newsMessage>")
        .arg(items);
}

// A package inside a news message (a lone packageItem is not read).
inline QString g2Package(const QString& refs)
{
    return QStringLiteral("<?xml version=\"1.0\"?><newsMessage><itemSet><packageItem standard=\"NewsML-G2\">"
                          "<groupSet><group>%1</group></groupSet></packageItem></itemSet></newsMessage>")
        .arg(refs);
}

inline QString itemRef(const QString& href, const QString& type = QStringLiteral("application/nitf+xml"))
{
    return QStringLiteral("<itemRef href=\"%1\" contenttype=\"%2\"/>").arg(href, type);
}

} // namespace newsmltest
