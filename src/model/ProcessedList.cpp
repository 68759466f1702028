#include "model/ProcessedList.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/TextCodec.h"
#include "shared/ErrorReporting.h"

#include <QFile>
#include <QRegularExpression>

namespace orvana::model {

QString ProcessedList::normalised(const QString& reference)
{
    QString key = reference;
    key.replace(QLatin1Char('\r'), QLatin1Char(' '));
    key.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return key;
}

void ProcessedList::rebuildIndex()
{
    index_.clear();
    index_.reserve(keys_.size());
    for (const QString& key : keys_)
        ++index_[indexKey(key)];
}

bool ProcessedList::load(const QString& fileName)
{
    fileName_ = fileName;
    fileBytes_ = -1; // the next addition writes the file whole, in the list's own form
    unreadable_ = false;
    QFile file(fileName);
    if (!file.exists() || file.size() <= 0)
        return true;
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        unreadable_ = true; // never replaced by what this list holds
        return false;
    }
    const QString text = decodeExternalText(bytes);
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList keys = text.split(lineBreak, Qt::SkipEmptyParts);
    keys_ = std::move(keys);
    if (keys_.size() > kMaxKeys)
        keys_.erase(keys_.begin(), keys_.begin() + (keys_.size() - kMaxKeys));
    rebuildIndex();
    return true;
}

bool ProcessedList::contains(const QString& reference) const
{
    if (reference.isEmpty())
        return false;
    return index_.contains(indexKey(normalised(reference)));
}

void ProcessedList::trim()
{
    if (keys_.size() < kMaxKeys)
        return;
    keys_.erase(keys_.begin(), keys_.begin() + keys_.size() / 4);
    rebuildIndex();
    fileBytes_ = -1;
}

bool ProcessedList::add(const QString& reference)
{
    if (reference.isEmpty() || contains(reference))
        return false;
    trim();
    const QString key = normalised(reference);
    keys_.append(key);
    ++index_[indexKey(key)];
    if (!fileName_.isEmpty())
        write(key);
    return true;
}

bool ProcessedList::write(const QString& added)
{
    const bool ok = append(added) || rewrite();
    if (!ok) {
        // Shown once for a run of failures, logged every time.
        cvGeneral::ReportError(QStringLiteral("writing the ") + description_ + QStringLiteral(" '") + fileName_ +
                                   QStringLiteral("'"),
                               75, lastWriteFailed_);
    }
    lastWriteFailed_ = !ok;
    return ok;
}

// Puts the key in place of the file's closing empty line, when the file is as last written.
bool ProcessedList::append(const QString& key)
{
    if (fileBytes_ < 2)
        return false;
    QFile file(fileName_);
    if (file.size() != fileBytes_ || !file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray bytes = (key + QLatin1String("\r\n\r\n")).toUtf8();
    const bool ok = file.seek(fileBytes_ - 2) && file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!ok) {
        fileBytes_ = -1;
        return false;
    }
    fileBytes_ += bytes.size() - 2;
    return true;
}

bool ProcessedList::rewrite()
{
    QString text;
    for (const QString& key : keys_) {
        text += key;
        text += QLatin1String("\r\n");
    }
    text += QLatin1String("\r\n");
    if (unreadable_)
        return false;
    const QByteArray bytes = text.toUtf8();
    const bool ok = writeFileAtomically(fileName_, bytes);
    fileBytes_ = ok ? bytes.size() : -1;
    return ok;
}

void ProcessedList::clear()
{
    keys_.clear();
    index_.clear();
    fileBytes_ = -1;
    if (!fileName_.isEmpty())
        QFile::remove(fileName_);
}

} // namespace orvana::model
