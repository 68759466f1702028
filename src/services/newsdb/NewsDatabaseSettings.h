#pragma once

#include "services/newsdb/Property.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace orvana {

class NewsDatabase;

// The font that captured stories are shown in, as the database's settings give it.
class StoryFont
{
    ORVANA_PROPERTY(QString, Name, {}) // "" = none defined
    ORVANA_PROPERTY(qint32, Size, 0)
    ORVANA_PROPERTY(qint32, Colour, -1) // -1 = not set
    ORVANA_PROPERTY(qint32, StyleFlag1, 0)
    ORVANA_PROPERTY(qint32, StyleFlag2, 0)
    ORVANA_PROPERTY(qint32, StyleFlag3, 0)
    ORVANA_PROPERTY(qint32, StyleFlag4, 0)
};

// The database-wide named settings (table "Settings": one text value per name). Every property below
// is a named setting; a missing setting reads as its default. On a closed database reads give the
// defaults and writes fail (False).
//
// Names: "Audio.CaptureRangeStart", "Audio.CaptureRangeEnd", "Audio.PostProcessRecordings",
// "Email.Enabled", "Email.SmtpServer", "Email.SmtpAuthentication", "Email.SmtpUserName",
// "Email.SmtpPassword" (stored protected), "Images.MaxWidth", "Images.MaxHeight" (0 = no limit),
// "StoryFont.Name", "StoryFont.Size", "StoryFont.Colour", "StoryFont.StyleFlag1" to "StyleFlag4",
// "Housekeeping.LogDays" (days the event log and story history are kept; 0 keeps them for ever).
class NewsDatabaseSettings
{
public:
    explicit NewsDatabaseSettings(NewsDatabase* database) : database_(database) {}

    // Stores a named setting. Secret settings (the SMTP password) are stored protected.
    bool Setting_let(const QString& name, const QString& defaultValue, const QString& value);
    QString GetSetting(const QString& name, const QString& defaultValue) const;

    qint32 CaptureRangeStart_get() const;
    bool CaptureRangeStart_let(qint32 cart);
    qint32 CaptureRangeEnd_get() const;
    bool CaptureRangeEnd_let(qint32 cart);

    bool EmailEnabled_get() const;
    bool EmailEnabled_let(bool enabled);
    QString SmtpServer_get() const;
    bool SmtpServer_let(const QString& server);
    // 0 anonymous, 1 user name and password.
    qint32 SmtpAuthentication_get() const;
    bool SmtpAuthentication_let(qint32 mode);
    QString SmtpUserName_get() const;
    bool SmtpUserName_let(const QString& name);
    QString SmtpPassword_get() const;
    bool SmtpPassword_let(const QString& password);

    bool PostProcessRecordings_get() const;
    bool PostProcessRecordings_let(bool on);
    qint32 MaxImageWidth_get() const;
    bool MaxImageWidth_let(qint32 pixels);
    qint32 MaxImageHeight_get() const;
    bool MaxImageHeight_let(qint32 pixels);

    // The story font is read once and kept: every captured story's cleaning asks for it, and on a distant
    // server each read is a round trip. What is kept goes when a setting is written through this object
    // and after kStoryFontKeepSeconds (so a change made at another station applies within that time),
    // and with the database it was read from. A read that fails gives what was kept, else the defaults.
    static constexpr qint64 kStoryFontKeepSeconds = 60;
    std::shared_ptr<StoryFont> StoryFont_get() const;
    bool StoryFont_let(const StoryFont& font);
    // Forgets what is kept (the database is closed or another one opened).
    void forgetKept() { keptFont_.reset(); }

    qint32 HousekeepingLogDays_get() const;
    bool HousekeepingLogDays_let(qint32 days);

    // True for the names whose values are stored protected.
    static bool isSecret(const QString& name);

private:
    qint32 number(const QString& name, qint32 defaultValue) const;
    bool flag(const QString& name, bool defaultValue) const;
    QPointer<NewsDatabase> database_;
    mutable std::shared_ptr<const StoryFont> keptFont_;
    mutable QDateTime fontRead_; // when keptFont_ was read (the program's clock)
};

} // namespace orvana
