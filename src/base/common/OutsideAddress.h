#pragma once

#include <QString>

// Which addresses found in outside content (links of an index page, picture and media addresses of
// posts, feeds and stories) may be fetched.
namespace cvGeneral {

// The host of an address ("scheme://[user@]host[:port]/..."), as a web client reads it: lower case,
// numeric IPv4 forms ("127.1", "2130706433", "0x7f000001") as dotted quads, IPv6 without brackets.
// Empty when the address names no host.
QString AddressHost(const QString& address);

// True for a host that is this computer: 127.0.0.0/8, 0.0.0.0/8, ::1, :: (also as IPv4-mapped
// addresses), "localhost" and the names below it.
bool IsLoopbackHost(const QString& host);
// True for a link-local host: 169.254.0.0/16 and fe80::/10 (also as an IPv4-mapped address).
bool IsLinkLocalHost(const QString& host);

// True when the address's host is a loopback host.
bool IsLoopbackAddress(const QString& address);

// Why an address found in outside content must not be fetched; empty when it may be. A link-local
// host never is; a loopback host only when the content itself came from loopback (`fromLoopback`).
QString OutsideAddressRefusal(const QString& address, bool fromLoopback);

} // namespace cvGeneral
