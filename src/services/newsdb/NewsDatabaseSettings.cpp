/*
 * Keeps the Settings table as a name-to-text cache in memory and writes changes back through the
 * database. A read made with readAllStatement, or run directly by readAll, is turned into a hash
 * by readAllFrom and handed to take, which replaces the cache but keeps any local write numbered
 * after the read was handed over. Setting_let updates the cache at once, numbers the write, and
 * hands an upsert to the database. Getters only consult the cache, so before the first take every
 * setting reads as its default. Typed accessors store numbers and flags as text and parse them
 * back.
 */
#include "services/newsdb/NewsDatabaseSettings.h"

#include "base/common/DebugLog.h"
#include "base/secrets/Secrets.h"
#include "services/newsdb/NewsDatabase.h"

#include <QHash>
#include <QStringList>

using namespace orvana::newsdb;

namespace orvana {

namespace {
// Setting names as stored in the Name column; all but the font prefix name one row each.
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
// A prefix, not a name: the StoryFont accessors append a field, giving for example
// "StoryFont.Size".
const QString kFont = QStringLiteral("StoryFont.");

// ON CONFLICT ("Name") needs a unique constraint or key on Name in the Settings table to match
// against.
const QString kUpsertSettingSql =
    QStringLiteral("INSERT INTO \"Settings\" (\"Name\", \"Value\") VALUES (?, ?) "
                   "ON CONFLICT (\"Name\") DO UPDATE SET \"Value\" = excluded.\"Value\"");

// Flags are written as "1" or "0", which flag reads back through toInt.
QString boolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

// Only the SMTP password counts as secret, matched without regard to case, so its value is
// protected on write and revealed on read.
bool NewsDatabaseSettings::isSecret(const QString& name)
{
    return name.compare(kSmtpPassword, Qt::CaseInsensitive) == 0;
}

// Gives the read as a statement on its own, so it can be run elsewhere and its result passed to
// readAllFrom.
SqlConnection::Statement NewsDatabaseSettings::readAllStatement()
{
    return {QStringLiteral("SELECT \"Name\", \"Value\" FROM \"Settings\""), {}};
}

QHash<QString, QString> NewsDatabaseSettings::readAll(SqlConnection& connection, bool* ok)
{
    SqlResult rows = connection.exec(readAllStatement().sql);
    return readAllFrom(rows, ok);
}

// Values gathered before a failure are still returned; ok reports the result's state after the
// last row.
QHash<QString, QString> NewsDatabaseSettings::readAllFrom(SqlResult& rows, bool* ok)
{
    QHash<QString, QString> values;
    while (rows.next())
        values.insert(rows.value(0).toString(), rows.value(1).toString());
    if (ok)
        *ok = rows.ok();
    return values;
}

// handedAt is in the same numbering as writes_. Example: written_ holds A at 3 and B at 5,
// handedAt is 4; the cache takes the read values, B keeps its local value, and only B stays in
// written_.
void NewsDatabaseSettings::take(const QHash<QString, QString>& values, quint64 handedAt)
{
    stored_ = values;
    // What this station wrote after the read was handed over is newer than what it read.
    for (auto it = written_.cbegin(); it != written_.cend(); ++it)
        if (it->first > handedAt)
            stored_.insert(it.key(), it->second);
    // Writes at or before handedAt are assumed to be in the read, so they are dropped and will not
    // override a later read.
    for (auto it = written_.begin(); it != written_.end();)
        it = it->first <= handedAt ? written_.erase(it) : std::next(it);
}

void NewsDatabaseSettings::forgetKept()
{
    stored_.clear();
    written_.clear();
}

// Returns false, changing nothing, when the database is closed, the name is blank, or the password
// cannot be protected.
bool NewsDatabaseSettings::Setting_let(const QString& name, const QString&, const QString& value)
{
    if (!database_ || !database_->IsOpen() || name.trimmed().isEmpty())
        return false;
    QString stored = value;
    if (isSecret(name)) {
        // A stored password that cannot be opened read as empty: it is not replaced by nothing.
        if (value.isEmpty() && secrets::isUnrevealable(stored_.value(name)))
            return false;
        stored = secrets::protect(value);
        if (stored.isEmpty() && !value.isEmpty())
            return false; // no key: write nothing rather than the clear password
    }
    // The cache changes before the write reaches the database, so GetSetting sees the new value at
    // once; the pre-increment numbers the first write 1.
    stored_.insert(name, stored);
    written_.insert(name, {++writes_, stored});
    // One statement that inserts or replaces: stations that write the same setting at the same moment
    // never collide on the key, and the last write wins. Kept until it is written.
    database_->handWrite(kUpsertSettingSql, {name, stored});
    return true;
}

// Reads only the cache; a name missing from it gives defaultValue, but a present empty value is
// returned as empty.
QString NewsDatabaseSettings::GetSetting(const QString& name, const QString& defaultValue) const
{
    if (!database_ || !database_->IsOpen())
        return defaultValue;
    const auto found = stored_.constFind(name);
    if (found == stored_.constEnd())
        return defaultValue;
    if (!isSecret(name))
        return *found;
    QString clear;
    QString reason;
    // A password that cannot be revealed is logged with its reason and does not fall back to
    // defaultValue.
    if (!secrets::reveal(*found, clear, reason))
        cvGeneral::WriteDebugLog(QStringLiteral("The News Database setting ") + name + QStringLiteral(": ") +
                                     reason,
                                 cvGeneral::dbmNormal);
    return clear;
}

// The default goes through GetSetting as text, and any text that is not a whole number gives the
// default. Example: " 42 " gives 42, "abc" gives defaultValue.
qint32 NewsDatabaseSettings::number(const QString& name, qint32 defaultValue) const
{
    bool ok = false;
    const qint32 value = GetSetting(name, QString::number(defaultValue)).trimmed().toInt(&ok);
    return ok ? value : defaultValue;
}

// Accepts "true" in any case or any integer, nonzero meaning true. Example: "2" is true, "0"
// false, and "false" or "yes" fail toInt and give defaultValue.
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
// The only numeric setting whose default is not zero: 90 days.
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
    // Shadows the member number and reads with an empty default, so an absent field fails to parse
    // and takes the default given here.
    const auto number = [this](const QString& name, qint32 defaultValue) {
        bool ok = false;
        const qint32 value = GetSetting(kFont + name, {}).trimmed().toInt(&ok);
        return ok ? value : defaultValue;
    };
    auto font = std::make_shared<StoryFont>();
    font->Name_let(GetSetting(kFont + QStringLiteral("Name"), {}));
    font->Size_let(number(QStringLiteral("Size"), 0));
    // An unset colour reads as -1 rather than 0.
    font->Colour_let(number(QStringLiteral("Colour"), -1));
    font->StyleFlag1_let(number(QStringLiteral("StyleFlag1"), 0));
    font->StyleFlag2_let(number(QStringLiteral("StyleFlag2"), 0));
    font->StyleFlag3_let(number(QStringLiteral("StyleFlag3"), 0));
    font->StyleFlag4_let(number(QStringLiteral("StyleFlag4"), 0));
    return font;
}

// The && chain stops at the first refused write, so fields before it are already written and those
// after it are not.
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
