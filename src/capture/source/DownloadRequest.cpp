/*
 * Builds the download helper's request text pair by pair, moving a login found inside a
 * SourceFileName or LinkedSourceFileName address into Username and Password pairs, and turns a
 * request's listed files into five strings for keeping and back again.
 */
#include "capture/source/DownloadRequest.h"

#include "base/common/AddressLogin.h"
#include "base/common/Parameters.h"

namespace orvana::capture {

// reference_ is upper-cased to match the reply's Reference, while the pair sent keeps the text as
// given.
DownloadRequest::DownloadRequest(const QString& reference, const QString& type)
    : text_(QStringLiteral("GET")), reference_(reference.toUpper())
{
    add(QStringLiteral("Reference"), reference);
    add(QStringLiteral("Type"), type);
}

DownloadRequest& DownloadRequest::add(const QString& name, const QString& value)
{
    const bool login = name == QLatin1String("Username") || name == QLatin1String("Password");
    // Once an address supplied the login, every later Username or Password pair is dropped.
    if (login && loginFromAddress_)
        return *this; // the login written inside the address asked for is the one that goes
    if (name != QLatin1String("SourceFileName") && name != QLatin1String("LinkedSourceFileName")) {
        cvGeneral::AppendExactParameter(text_, name, value);
        loginGiven_ = loginGiven_ || login;
        return *this;
    }
    // A login written inside the address travels as the request's login, the address without it.
    const cvGeneral::AddressLogin split = cvGeneral::SplitAddressLogin(value);
    cvGeneral::AppendExactParameter(text_, name, split.address);
    if (name == QLatin1String("SourceFileName"))
        source_ = split.address;
    // Only the first address carrying a login supplies it, and only when no login pair was added
    // before.
    if (split.found && !loginGiven_ && !loginFromAddress_) {
        cvGeneral::AppendExactParameter(text_, QStringLiteral("Username"), split.user);
        cvGeneral::AppendExactParameter(text_, QStringLiteral("Password"), split.password);
        loginFromAddress_ = true;
    }
    return *this;
}

QStringList ListedFiles::values() const
{
    if (isEmpty())
        return {};
    // The order is fixed: fromValues reads these same five positions back.
    return {timeText, QString::number(size), linkedAddress, linkedTimeText, QString::number(linkedSize)};
}

ListedFiles ListedFiles::fromValues(const QStringList& values)
{
    ListedFiles files;
    // Any other count gives empty ListedFiles, so isEmpty() holds.
    if (values.size() != 5)
        return files;
    bool sized = false;
    bool linkedSized = false;
    files.timeText = values.at(0);
    files.size = values.at(1).toLongLong(&sized);
    files.linkedAddress = values.at(2);
    files.linkedTimeText = values.at(3);
    files.linkedSize = values.at(4).toLongLong(&linkedSized);
    // A size that does not parse becomes -1, the same "none" as the default.
    if (!sized)
        files.size = -1;
    if (!linkedSized)
        files.linkedSize = -1;
    return files;
}

} // namespace orvana::capture
