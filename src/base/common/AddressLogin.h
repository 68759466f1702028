#pragma once

#include <QString>

// User names and passwords written inside addresses ("scheme://user:password@host/..."). Such a login is
// taken out where the address is read and used to log in; everywhere else (logs, keys, references,
// status texts, support packages, command lines) the address goes without it.
namespace cvGeneral {

// An address split into its login and the address without it.
struct AddressLogin
{
    QString address;          // the address without its login part ("scheme://host/..."); as given when none
    QString user;             // percent-decoded; empty when the address names none
    QString password;         // percent-decoded; empty when the address names none
    bool found = false;       // the address had a login part, empty or not
    bool hasPassword = false; // the login part held a ":" (a password, empty or not)
    QString written;          // the login part as the address wrote it ("user:pass%40word")
};

// Takes the login out of an address of the form "scheme://[user[:password]@]host[:port][/...]". The
// authority is what follows "://" up to the first "/", "?" or "#" (or the end), as web and FTP clients
// read it; the login part is what stands in it before its last "@", the user up to its first ":". An
// authority that names a server (a host, an IPv4 or bracketed IPv6 address, an optional port of
// digits) has no other login: an "@" in the path, query or fragment is none ("https://host/a@b",
// "https://host/?mail=x@y"). An authority that names no server begins a login that holds a "/", "?"
// or "#" as it stands ("ftp://user:Pw/x@host/news"): the login then ends at the first "@" after it that
// a server follows. Left alone, as every client reads it: a login whose first "/", "?" or "#" follows a
// user name alone or a password of digits alone ("https://token/x@host", "ftp://user:12/x@host"): such
// characters are written "%2F", "%3F" and "%23". A text without "://" is no address and holds no login,
// unless `schemeOptional`: its authority then begins the text ("user:password@host/feed", as feed
// subscriptions are kept).
AddressLogin SplitAddressLogin(const QString& address, bool schemeOptional = false);

// The text with the login part of every address in it left out: "scheme://user:password@host" becomes
// "scheme://host" wherever it stands in the text (a log line, a message, a setting's value), read as
// SplitAddressLogin reads an address. In running text an authority also ends at a blank, a quote or an
// angle bracket, and a login that holds one of them ("http://user:pa ss@host") ends at the first "@" of
// its line that a server follows.
QString WithoutAddressLogins(const QString& text);

// True when two addresses name the same server: scheme, host and port alike (letter case ignored, the
// scheme's usual port when none is written). A login for one address is only ever sent to its server.
bool SameServer(const QString& first, const QString& second);

} // namespace cvGeneral
