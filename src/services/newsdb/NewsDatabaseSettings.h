#pragma once

#include "services/newsdb/Property.h"
#include "services/newsdb/SqlConnection.h"

#include <QDateTime>
#include <QHash>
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
// The settings are read whole when the database opens and again every kStoryFontKeepSeconds (so that a
// change made at another station applies within that time); a read gives what was read last, without
// asking the database. A write takes effect here at once and is handed to the database, which writes it
// as soon as it can (True: handed over).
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

    // How often the settings are read again.
    static constexpr qint64 kStoryFontKeepSeconds = 60;
    std::shared_ptr<StoryFont> StoryFont_get() const;
    bool StoryFont_let(const StoryFont& font);
    // Forgets what was read (the database is closed or another one opened).
    void forgetKept();
    // Every setting as stored (secret ones protected); `ok` False when they could not be read.
    static QHash<QString, QString> readAll(newsdb::SqlConnection& connection, bool* ok = nullptr);
    // The statement of that read, for a request of several, and what its result holds.
    static newsdb::SqlConnection::Statement readAllStatement();
    static QHash<QString, QString> readAllFrom(newsdb::SqlResult& rows, bool* ok = nullptr);
    // Takes what was read; writes made here after the read was handed over (`handedAt`, see writes) stay.
    void take(const QHash<QString, QString>& values, quint64 handedAt = ~quint64(0));
    // The writes made here so far.
    quint64 writes() const { return writes_; }

    qint32 HousekeepingLogDays_get() const;
    bool HousekeepingLogDays_let(qint32 days);

    // True for the names whose values are stored protected.
    static bool isSecret(const QString& name);

private:
    qint32 number(const QString& name, qint32 defaultValue) const;
    bool flag(const QString& name, bool defaultValue) const;
    QPointer<NewsDatabase> database_;
    QHash<QString, QString> stored_;                      // as read and written, by name
    QHash<QString, std::pair<quint64, QString>> written_; // written here: when (writes_) and what
    quint64 writes_ = 0;
};

} // namespace orvana
