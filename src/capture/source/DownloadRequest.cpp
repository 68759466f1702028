#include "capture/source/DownloadRequest.h"

#include "base/common/Parameters.h"

namespace orvana::capture {

DownloadRequest::DownloadRequest(const QString& reference, const QString& type)
    : text_(QStringLiteral("GET")), reference_(reference.toUpper())
{
    add(QStringLiteral("Reference"), reference);
    add(QStringLiteral("Type"), type);
}

DownloadRequest& DownloadRequest::add(const QString& name, const QString& value)
{
    cvGeneral::AppendExactParameter(text_, name, value);
    if (name == QLatin1String("SourceFileName"))
        source_ = value;
    return *this;
}

} // namespace orvana::capture
