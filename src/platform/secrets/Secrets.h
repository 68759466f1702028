#pragma once

#include <QString>

// Passwords in the program's own files are kept protected: encrypted with a key that belongs to this
// installation (a file of mode 0600 in the configuration folder, made on first use).
namespace orvana::secrets {

// The protected form of a password, to be written where the clear text used to stand. Empty stays
// empty. Returns an empty text when no key could be made (the caller then writes nothing).
QString protect(const QString& clear);

// The clear password of a stored value. A value that is not in the protected form is a password that
// was written in clear and is returned as it stands; a protected value that cannot be opened (another
// installation's key, damaged text) gives an empty text.
QString reveal(const QString& stored);

// True when the value is in the protected form.
bool isProtected(const QString& stored);

} // namespace orvana::secrets
