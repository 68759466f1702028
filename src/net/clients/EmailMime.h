#pragma once

#include "net/clients/cEmail.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The Internet message form of an e-mail, built and read by GMime. Private to this library; the only
// place that includes GMime's headers is EmailMime.cpp.
namespace orvana::net {

// The mailbox addresses ("box@host") of an address header text; empty when none can be read.
QStringList mailboxAddresses(const QString& header);

// The whole message with CR LF line ends, every line in 7-bit form: From, Sender (when set), To,
// Subject, Date, Message-Id, and a text part, an HTML part or both as alternatives. Line breaks in
// header texts are replaced by blanks, so no text can add a header of its own.
QByteArray buildMessage(const EmailMessage& message, const QDateTime& date, const QString& domain);

// Reads a message; false when the bytes are not one.
bool parseMessage(const QByteArray& bytes, EmailMessage& message);

} // namespace orvana::net
