#pragma once

#include <QString>

namespace orvana::capture {

// True for an address of the web schemes the download helper fetches over HTTP: "http://" or
// "https://" at its start, in any letter case.
inline bool isWebAddress(const QString& address)
{
    return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// True for an address of a file on an FTP server: "ftp://" at its start, in any letter case.
inline bool isFtpAddress(const QString& address)
{
    return address.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive);
}

// True when a name holds "http://" or "https://" anywhere, in any letter case: an index named so is a
// web page that the download helper fetches, any other name a local file.
inline bool namesWebPage(const QString& name)
{
    return name.contains(QLatin1String("http://"), Qt::CaseInsensitive) ||
           name.contains(QLatin1String("https://"), Qt::CaseInsensitive);
}

// The extension of the last name of a path or address (the text after its last dot), without the dot;
// empty when that name has no dot.
inline QString lastNameExtension(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

} // namespace orvana::capture
