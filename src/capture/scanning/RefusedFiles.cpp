#include "capture/scanning/RefusedFiles.h"

#include "base/core/AtomicFile.h"
#include "base/core/FileWrites.h"

#include <QFile>

namespace sourcescan {

namespace {
// The key as it stands on its line: a key never holds a line break, as one would split its line.
QString oneLine(QString key)
{
    return key.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}
} // namespace

void RefusedFiles::load(const QString& fileName)
{
    fileName_ = fileName;
    unreadable_ = false;
    order_.clear();
    sizes_.clear();
    fileLines_ = 0;
    if (fileName.isEmpty())
        return;
    QFile file(fileName);
    if (!file.exists())
        return;
    fileLines_ = -1; // written whole before anything is appended
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable_ = true;
        return;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0)
            continue;
        bool ok = false;
        const qint64 size = line.left(blank).toLongLong(&ok);
        QString key = QString::fromUtf8(line.mid(blank + 1));
        if (key.endsWith(QLatin1Char('\r')))
            key.chop(1);
        if (!ok || size < 0 || key.isEmpty())
            continue;
        if (sizes_.contains(key))
            order_.removeOne(key);
        order_.append(key);
        sizes_.insert(key, size);
    }
    while (order_.size() > kMaxFiles)
        sizes_.remove(order_.takeFirst());
}

bool RefusedFiles::note(const QString& key, qint64 size, QString* reason)
{
    if (key.isEmpty())
        return true;
    const QString line = oneLine(key);
    bool trimmed = false;
    if (sizes_.contains(line)) {
        order_.removeOne(line);
    } else if (order_.size() >= kMaxFiles) {
        for (qsizetype n = kMaxFiles / 4; n > 0; --n)
            sizes_.remove(order_.takeFirst());
        trimmed = true;
    }
    order_.append(line);
    sizes_.insert(line, size);
    // A new refusal is appended to the file (a later line of a key stands for it); the file is written
    // whole when the oldest went, or when the lines of replaced refusals have made it twice the bound.
    if (fileName_.isEmpty())
        return true;
    if (!trimmed && fileLines_ >= 0 && fileLines_ < 2 * kMaxFiles) {
        // Lost with a power cut, a refusal only costs one more try: the line is not forced to the disk.
        const QByteArray bytes = QByteArray::number(size) + ' ' + line.toUtf8() + "\r\n";
        if (orvana::appendWhole(fileName_, bytes, false) == 0) {
            ++fileLines_;
            return true;
        }
        // The whole file is written instead.
    }
    return write(reason);
}

bool RefusedFiles::contains(const QString& key, qint64 size) const
{
    const auto found = sizes_.constFind(oneLine(key));
    return found != sizes_.cend() && *found == size;
}

bool RefusedFiles::write(QString* reason)
{
    fileLines_ = -1;
    if (fileName_.isEmpty())
        return true;
    if (unreadable_) {
        if (reason)
            *reason = QStringLiteral("the file could not be read, and is not written over");
        return false;
    }
    QByteArray bytes;
    for (const QString& key : order_)
        bytes += QByteArray::number(sizes_.value(key)) + ' ' + key.toUtf8() + "\r\n";
    // Lost with a power cut, a refusal only costs one more try: the file is not forced to the disk.
    orvana::AtomicWriteOptions options;
    options.durable = false;
    if (!orvana::writeFileAtomically(fileName_, bytes, reason, options))
        return false;
    fileLines_ = order_.size();
    return true;
}

} // namespace sourcescan
