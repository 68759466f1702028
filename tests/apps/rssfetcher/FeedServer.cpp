#include "FeedServer.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace rssfetcher::test {

QString copyTestData()
{
    const QString target = orvana::test::homeFolder() + QStringLiteral("/www");
    QDir().mkpath(target);
    const QDir source(QStringLiteral(ORVANA_TEST_DATA));
    for (const QString& name : source.entryList(QDir::Files))
        QFile::copy(source.filePath(name), target + QLatin1Char('/') + name);
    return target;
}

} // namespace rssfetcher::test
