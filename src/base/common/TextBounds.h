#pragma once

#include <QString>
#include <QtGlobal>

// Bounds on one-line text from outside (a feed item's title, author or link, a name or date in a
// helper's message): one huge field costs no more than an ordinary one, in the News Database, the log
// and the windows.
namespace cvGeneral {

// The most a one-line field from outside holds once it is taken in: as long as the longest address a
// web server accepts, and far beyond any real title.
inline constexpr qsizetype kLineFieldChars = 8 * 1024;

// The most of a one-line field a window shows in a row of a list: more than the widest screen shows.
inline constexpr qsizetype kShownLineChars = 1024;

// The mark that ends a text that was cut ("…").
inline constexpr char16_t kCutMark = u'\u2026';

// `text` itself when it has at most `chars` characters; otherwise its beginning and kCutMark, `chars`
// characters in all (a character outside the Basic Multilingual Plane is never cut in two).
QString BoundedLine(const QString& text, qsizetype chars = kLineFieldChars);

} // namespace cvGeneral
