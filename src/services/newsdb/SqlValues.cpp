#include "services/newsdb/SqlValues.h"

namespace orvana::newsdb {

namespace {
const QString kDateFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
} // namespace

QVariant bindable(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return dateValue(value.toDateTime());
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Float:
        return double(value.toFloat());
    case QMetaType::QString: {
        // An empty text is a value, not NULL. PostgreSQL keeps no NUL in text, so neither engine
        // does: a NUL is stored as the replacement character.
        QString text = value.toString();
        if (text.isNull())
            return QVariant(QStringLiteral(""));
        if (text.contains(QChar(0)))
            return text.replace(QChar(0), QChar(0xFFFD));
        return value;
    }
    default:
        return value;
    }
}

bool isDateSet(const QDateTime& value)
{
    if (!value.isValid())
        return false;
    return !(value.date() == QDate(1899, 12, 30) && value.time() == QTime(0, 0));
}

QVariant dateValue(const QDateTime& value)
{
    if (!isDateSet(value))
        return QVariant();
    return value.toLocalTime().toString(kDateFormat);
}

QDateTime readDate(const QVariant& value)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    QDateTime dt = QDateTime::fromString(value.toString(), kDateFormat);
    if (!dt.isValid())
        dt = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return dt;
}

} // namespace orvana::newsdb
