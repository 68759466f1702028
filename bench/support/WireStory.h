// The wire story the text benchmarks feed: the header block a typical wire service sends before the
// body, with one field line each for the rules a source cuts, and the rules that cut them.
#pragma once

#include "model/cSourceText.h"
#include "model/cTextField.h"

#include <QString>

// Start of message, the field lines (each ended by CR LF) and the "Body:" line; `priority` is the text
// of the Priority line (a code number or a priority word, as the benchmark's rules expect).
inline QString WireStoryHeader(const QString& priority)
{
    return QStringLiteral("\x02ZCZC NWS0421 3 URGENT\r\n"
                          "Title: Council votes on harbour plan\r\n"
                          "Author: Desk Reporter\r\n"
                          "Category: POLITICS\r\n"
                          "Priority: ") +
           priority +
           QStringLiteral("\r\n"
                          "Cut: 0421\r\n"
                          "Audio: harbour_vote.wav\r\n"
                          "OutCue: ...for Orvana News.\r\n"
                          "Date: 2024-03-01\r\n"
                          "Time: 14:05\r\n"
                          "Body:\r\n");
}

// A rule that cuts one header line: from its prefix to the end of the line.
inline void WireStoryLineRule(orvana::cTextField& rule, const char* prefix)
{
    rule.RawPrefix(QString::fromLatin1(prefix));
    rule.RawSuffix(QStringLiteral("{0D}{0A}"));
}

// Sets the rules for every field line of the header, and the body from the "Body:" line to "NNNN".
inline void SetWireStoryRules(orvana::cSourceText& text)
{
    WireStoryLineRule(text.Title, "Title: ");
    WireStoryLineRule(text.Author, "Author: ");
    WireStoryLineRule(text.Category, "Category: ");
    WireStoryLineRule(text.Priority, "Priority: ");
    WireStoryLineRule(text.Cut, "Cut: ");
    WireStoryLineRule(text.AudioFile, "Audio: ");
    WireStoryLineRule(text.OutCue, "OutCue: ");
    WireStoryLineRule(text.PublishDate, "Date: ");
    WireStoryLineRule(text.PublishTime, "Time: ");
    text.Body.RawPrefix(QStringLiteral("Body:{0D}{0A}"));
    text.Body.RawSuffix(QStringLiteral("NNNN"));
}
