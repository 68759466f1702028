#include "platform/secrets/Secrets.h"

#include "TestEnvironment.h"
#include "platform/core/Folders.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace orvana;

TEST(Secrets, ProtectedPasswordsRoundTripAndClearOnesStillRead)
{
    const QString stored = secrets::protect(QStringLiteral("pa ss=wörd"));
    EXPECT_TRUE(secrets::isProtected(stored));
    EXPECT_FALSE(stored.contains(QStringLiteral("pa ss")));
    EXPECT_EQ(secrets::reveal(stored), QStringLiteral("pa ss=wörd"));
    EXPECT_NE(secrets::protect(QStringLiteral("same")), secrets::protect(QStringLiteral("same")));
    EXPECT_EQ(secrets::reveal(QStringLiteral("written in clear")), QStringLiteral("written in clear"));
    EXPECT_EQ(secrets::protect(QString()), QString());
    EXPECT_EQ(secrets::reveal(QStringLiteral("enc1:damaged")), QString());
    const QString key = folders::configFolder() + QStringLiteral("/secret.key");
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(key) & others, QFileDevice::Permissions());
}
