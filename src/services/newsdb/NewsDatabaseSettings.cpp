#include "services/newsdb/NewsDatabaseSettings.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/secrets/Secrets.h"
#include "services/newsdb/NewsDatabase.h"

#include <QHash>
#include <QStringList>

using namespace orvana::newsdb;

namespace orvana {

namespace {
const QString kCaptureRangeStart = QStringLiteral("Audio.CaptureRangeStart");
const QString kCaptureRangeEnd = QStringLiteral("Audio.CaptureRangeEnd");
const QString kPostProcessRecordings = QStringLiteral("Audio.PostProcessRecordings");
const QString kEmailEnabled = QStringLiteral("Email.Enabled");
const QString kSmtpServer = QStringLiteral("Email.SmtpServer");
const QString kSmtpAuthentication = QStringLiteral("Email.SmtpAuthentication");
const QString kSmtpUserName = QStringLiteral("Email.SmtpUserName");
const QString kSmtpPassword = QStringLiteral("Email.SmtpPassword");
const QString kMaxImageWidth = QStringLiteral("Images.MaxWidth");
const QString kMaxImageHeight = QStringLiteral("Images.MaxHeight");
const QString kLogDays = QStringLiteral("Housekeeping.LogDays");
const QString kFont = QStringLiteral("StoryFont.");

const QString kUpsertSettingSql =
    QStringLiteral("INSERT INTO \"Settings\" (\"Name\", \"Value\") VALUES (?, ?) "
                   "ON CONFLICT (\"Name\") DO UPDATE SET \"Value\" = excluded.\"Value\"");

QString boolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

bool NewsDatabaseSettings::isSecret(const QString& name)
{
    return name.compare(kSmtpPassword, Qt::CaseInsensitive) == 0;
}

bool NewsDatabaseSettings::Setting_let(const QString& name, const QString&, const QString& value)
{
    keptFont_.reset(); // read again after any write, whether it went through or not
    SqlConnection* connection = database_ ? database_->Connection_get() : nullptr;
    if (!connection || name.trimmed().isEmpty())
        return false;
    QString stored = value;
    if (isSecret(name)) {
        if (value.isEmpty()) {
            // A stored password that cannot be opened read as empty: it is not replaced by nothing.
            const QVariant old = connection->scalar(
                QStringLiteral("SELECT \"Value\" FROM \"Settings\" WHERE \"Name\" = ?"), {name});
            if (old.isValid() && secrets::isUnrevealable(old.toString()))
                return false;
        }
        stored = secrets::protect(value);
        if (stored.isEmpty() && !value.isEmpty())
            return false; // no key: write nothing rather than the clear password
    }
    // One statement that inserts or replaces: stations that write the same setting at the same moment
    // never collide on the key, and the last write wins.
    return connection->exec(kUpsertSettingSql, {name, stored}).ok();
}

QString NewsDatabaseSettings::GetSetting(const QString& name, const QString& defaultValue) const
{
    SqlConnection* connection = database_ ? database_->Connection_get() : nullptr;
    if (!connection)
        return defaultValue;
    const QVariant value =
        connection->scalar(QStringLiteral("SELECT \"Value\" FROM \"Settings\" WHERE \"Name\" = ?"), {name});
    if (!value.isValid())
        return defaultValue;
    if (!isSecret(name))
        return value.toString();
    QString clear;
    QString reason;
    if (!secrets::reveal(value.toString(), clear, reason))
        cvGeneral::WriteDebugLog(QStringLiteral("The News Database setting ") + name + QStringLiteral(": ") +
                                     reason,
                                 cvGeneral::dbmNormal);
    return clear;
}

qint32 NewsDatabaseSettings::number(const QString& name, qint32 defaultValue) const
{
    bool ok = false;
    const qint32 value = GetSetting(name, QString::number(defaultValue)).trimmed().toInt(&ok);
    return ok ? value : defaultValue;
}

bool NewsDatabaseSettings::flag(const QString& name, bool defaultValue) const
{
    const QString text = GetSetting(name, boolText(defaultValue)).trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value != 0 : defaultValue;
}

qint32 NewsDatabaseSettings::CaptureRangeStart_get() const
{
    return number(kCaptureRangeStart, 0);
}
bool NewsDatabaseSettings::CaptureRangeStart_let(qint32 cart)
{
    return Setting_let(kCaptureRangeStart, QStringLiteral("0"), QString::number(cart));
}
qint32 NewsDatabaseSettings::CaptureRangeEnd_get() const
{
    return number(kCaptureRangeEnd, 0);
}
bool NewsDatabaseSettings::CaptureRangeEnd_let(qint32 cart)
{
    return Setting_let(kCaptureRangeEnd, QStringLiteral("0"), QString::number(cart));
}

bool NewsDatabaseSettings::EmailEnabled_get() const
{
    return flag(kEmailEnabled, false);
}
bool NewsDatabaseSettings::EmailEnabled_let(bool enabled)
{
    return Setting_let(kEmailEnabled, boolText(false), boolText(enabled));
}
QString NewsDatabaseSettings::SmtpServer_get() const
{
    return GetSetting(kSmtpServer, {});
}
bool NewsDatabaseSettings::SmtpServer_let(const QString& server)
{
    return Setting_let(kSmtpServer, {}, server);
}
qint32 NewsDatabaseSettings::SmtpAuthentication_get() const
{
    return number(kSmtpAuthentication, 0);
}
bool NewsDatabaseSettings::SmtpAuthentication_let(qint32 mode)
{
    return Setting_let(kSmtpAuthentication, QStringLiteral("0"), QString::number(mode));
}
QString NewsDatabaseSettings::SmtpUserName_get() const
{
    return GetSetting(kSmtpUserName, {});
}
bool NewsDatabaseSettings::SmtpUserName_let(const QString& name)
{
    return Setting_let(kSmtpUserName, {}, name);
}
QString NewsDatabaseSettings::SmtpPassword_get() const
{
    return GetSetting(kSmtpPassword, {});
}
bool NewsDatabaseSettings::SmtpPassword_let(const QString& password)
{
    return Setting_let(kSmtpPassword, {}, password);
}

bool NewsDatabaseSettings::PostProcessRecordings_get() const
{
    return flag(kPostProcessRecordings, false);
}
bool NewsDatabaseSettings::PostProcessRecordings_let(bool on)
{
    return Setting_let(kPostProcessRecordings, boolText(false), boolText(on));
}
qint32 NewsDatabaseSettings::MaxImageWidth_get() const
{
    return number(kMaxImageWidth, 0);
}
bool NewsDatabaseSettings::MaxImageWidth_let(qint32 pixels)
{
    return Setting_let(kMaxImageWidth, QStringLiteral("0"), QString::number(pixels));
}
qint32 NewsDatabaseSettings::MaxImageHeight_get() const
{
    return number(kMaxImageHeight, 0);
}
bool NewsDatabaseSettings::MaxImageHeight_let(qint32 pixels)
{
    return Setting_let(kMaxImageHeight, QStringLiteral("0"), QString::number(pixels));
}
qint32 NewsDatabaseSettings::HousekeepingLogDays_get() const
{
    return number(kLogDays, 90);
}
bool NewsDatabaseSettings::HousekeepingLogDays_let(qint32 days)
{
    return Setting_let(kLogDays, QStringLiteral("90"), QString::number(days));
}

std::shared_ptr<StoryFont> NewsDatabaseSettings::StoryFont_get() const
{
    // The seven values in one statement: a story's cleaning asks for the font, and on a distant server
    // each statement is a round trip.
    static const QStringList kFontNames{QStringLiteral("Name"),       QStringLiteral("Size"),
                                        QStringLiteral("Colour"),     QStringLiteral("StyleFlag1"),
                                        QStringLiteral("StyleFlag2"), QStringLiteral("StyleFlag3"),
                                        QStringLiteral("StyleFlag4")};
    const QDateTime now = orvana::clock().now();
    if (keptFont_ && fontRead_.isValid()) {
        const qint64 age = fontRead_.secsTo(now);
        if (age >= 0 && age < kStoryFontKeepSeconds)
            return std::make_shared<StoryFont>(*keptFont_);
    }
    QHash<QString, QString> stored;
    bool read = false;
    if (SqlConnection* connection = database_ ? database_->Connection_get() : nullptr) {
        QVariantList names;
        for (const QString& name : kFontNames)
            names << kFont + name;
        SqlResult rows = connection->exec(
            QStringLiteral(
                "SELECT \"Name\", \"Value\" FROM \"Settings\" WHERE \"Name\" IN (?, ?, ?, ?, ?, ?, ?)"),
            names);
        read = rows.ok();
        while (rows.next())
            stored.insert(rows.value(0).toString(), rows.value(1).toString());
    }
    if (!read && keptFont_)
        return std::make_shared<StoryFont>(*keptFont_);
    const auto number = [&stored](const QString& name, qint32 defaultValue) {
        bool ok = false;
        const qint32 value = stored.value(kFont + name).trimmed().toInt(&ok);
        return ok ? value : defaultValue;
    };
    auto font = std::make_shared<StoryFont>();
    font->Name_let(stored.value(kFont + kFontNames.at(0)));
    font->Size_let(number(kFontNames.at(1), 0));
    font->Colour_let(number(kFontNames.at(2), -1));
    font->StyleFlag1_let(number(kFontNames.at(3), 0));
    font->StyleFlag2_let(number(kFontNames.at(4), 0));
    font->StyleFlag3_let(number(kFontNames.at(5), 0));
    font->StyleFlag4_let(number(kFontNames.at(6), 0));
    if (read) {
        keptFont_ = std::make_shared<const StoryFont>(*font);
        fontRead_ = now;
    }
    return font;
}

bool NewsDatabaseSettings::StoryFont_let(const StoryFont& font)
{
    return Setting_let(kFont + QStringLiteral("Name"), {}, font.Name_get()) &&
           Setting_let(kFont + QStringLiteral("Size"), {}, QString::number(font.Size_get())) &&
           Setting_let(kFont + QStringLiteral("Colour"), {}, QString::number(font.Colour_get())) &&
           Setting_let(kFont + QStringLiteral("StyleFlag1"), {}, QString::number(font.StyleFlag1_get())) &&
           Setting_let(kFont + QStringLiteral("StyleFlag2"), {}, QString::number(font.StyleFlag2_get())) &&
           Setting_let(kFont + QStringLiteral("StyleFlag3"), {}, QString::number(font.StyleFlag3_get())) &&
           Setting_let(kFont + QStringLiteral("StyleFlag4"), {}, QString::number(font.StyleFlag4_get()));
}

} // namespace orvana
