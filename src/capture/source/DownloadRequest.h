#pragma once

#include <QString>

namespace orvana::capture {

// The title the download helper's window is found by.
inline const QString kFetchwellTitle = QStringLiteral("Corvane Fetchwell v4");

// A request to the download helper: "GET" and name=value pairs in the order they are added, each
// written by cvGeneral::AppendExactParameter (a value with a blank, a leading double quote or a "{0x" in
// double quotes), so that the helper reads every value back exactly.
class DownloadRequest
{
public:
    // Starts a request with its Reference and Type pairs.
    DownloadRequest(const QString& reference, const QString& type);
    DownloadRequest& add(const QString& name, const QString& value);
    const QString& text() const { return text_; }
    // The Reference and the SourceFileName asked for: what the reply gives back to know it by.
    const QString& reference() const { return reference_; }
    const QString& source() const { return source_; }

private:
    QString text_;
    QString reference_;
    QString source_;
};

} // namespace orvana::capture
