// A big NewsML-G2 message for the tests and benchmarks of a story file of many megabytes.
#pragma once

#include <QByteArray>

// A NewsML-G2 message of 5 KB news items, about `bytes` long; the first item's title is `title`.
inline QByteArray newsMLMessage(qsizetype bytes, const QByteArray& title)
{
    QByteArray body;
    while (body.size() < 5000)
        body += "<p>The harbour bridge reopened to traffic this morning after repairs that took three weeks "
                "longer than planned, the city said.</p>\n";
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<newsMessage><itemSet>\n";
    for (int n = 1; xml.size() < bytes; ++n)
        xml += "<newsItem guid=\"urn:newsml:test:" + QByteArray::number(n) +
               "\" standard=\"NewsML-G2\" version=\"1\"><itemMeta><itemClass qcode=\"ninat:text\"/>"
               "<versionCreated>2024-05-01T12:30:00+01:00</versionCreated><title>" +
               (n == 1 ? title : "Story " + QByteArray::number(n)) +
               "</title></itemMeta><contentSet><inlineXML contenttype=\"application/nitf+xml\"><nitf><body>"
               "<body.content>" +
               body + "</body.content></body></nitf></inlineXML></contentSet></newsItem>\n";
    return xml + "</itemSet></newsMessage>\n";
}
