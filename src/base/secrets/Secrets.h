#pragma once

#include <QString>

// Passwords in the program's own files are kept protected: encrypted with a key that belongs to this
// installation (a file of mode 0600 in the configuration folder, made once, on first use, under a lock
// shared by every process of the station). An existing key file is never replaced: a damaged one stays
// as it is, and the passwords protected with it are reported as unreadable until it is mended.
namespace orvana::secrets {

// The protected form of a password, to be written where the clear text used to stand. Empty stays
// empty. Returns an empty text when no key could be had (the caller then writes nothing).
QString protect(const QString& clear);

// The clear password of a stored value. A value that is not in the protected form is a password that
// was written in clear and is returned as it stands. False, with the reason in `reason`, for a
// protected value that cannot be opened (no usable key, another installation's key, damaged text);
// `clear` is then empty, and the stored value must be kept as it stands.
bool reveal(const QString& stored, QString& clear, QString& reason);

// The same for callers that only want the text: empty when the value cannot be opened.
QString reveal(const QString& stored);

// True when the value is in the protected form.
bool isProtected(const QString& stored);

// True when the stored value is in the protected form and cannot be opened.
bool isUnrevealable(const QString& stored);

} // namespace orvana::secrets
