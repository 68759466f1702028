#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

// Writing in place the files the program keeps in its folders (appending to a log of lines, writing a
// mark at its place, cutting a file short). A symbolic link at such a file's name is never followed,
// whether it leads to a file or nowhere: a link planted in one of the program's folders cannot make it
// write, cut or create a file elsewhere. Such a write fails with ELOOP, which fileErrorText turns into
// words for the log. A file replaced whole goes through AtomicFile, which refuses a link the same way.
namespace orvana {

// Opens `path` with `flags` (O_WRONLY, O_RDWR, O_RDONLY, O_APPEND, O_CREAT, O_TRUNC...; close-on-exec,
// no-follow and no-wait are added, so that a FIFO at the name never holds the caller), a file made anew
// with `mode`. The descriptor, or -1 with errno set (ELOOP for a link at the name).
int openNoLink(const QString& path, int flags, mode_t mode = 0600);

// Writes all of `size` bytes at `data` to `fd` at its position. 0, or the system's error number (ENOSPC
// when the system takes no more); `written`, when given, says how many went.
int writeAll(int fd, const char* data, qint64 size, qint64* written = nullptr);

// Appends `bytes` (whole lines) to the file at `path` (made with mode 0600 when missing, its folder too),
// synced to the disk when `sync`. The append is whole or absent: a part written before a failure (a full
// disk) is cut off again, so that the next line does not glue onto it. A file that ends inside a line (a
// part an older program left) gets a line break first, so that the lines appended now stay readable.
// 0, or the system's error number.
int appendWhole(const QString& path, const QByteArray& bytes, bool sync = true);

// Cuts the file at `path` to `size` bytes. 0, or the system's error number.
int cutFile(const QString& path, qint64 size);

// The words a log line gives for the system's error number `error` met writing a file: for a link at the
// file's name, that it stands there and is not written through; else the system's own text.
QString fileErrorText(int error);

} // namespace orvana
