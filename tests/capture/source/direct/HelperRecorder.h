#pragma once

// A window titled as the download helper inside the test's process, which takes every request and
// keeps it (the test's home has its own window registry, so no real helper answers meanwhile).
#include "base/common/Parameters.h"
#include "net/messages/Messages.h"
#include "net/windowmessages/WindowMessages.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace directcapture {

struct HelperRecorder
{
    HelperRecorder()
    {
        window.onCopyData = [this](qintptr, const orvana::COPYDATASTRUCT& data) -> qint32 {
            const QString text = cvGeneral::ReadCopyDataText(data);
            requests << text;
            if (onRequest)
                onRequest(text);
            return 1;
        };
    }

    // The value of `key` in every request kept, in order ("Reference", "SourceFileName", ...).
    QStringList values(const char* key) const
    {
        QStringList out;
        for (const QString& request : requests)
            out << cvGeneral::GetParameterValue(request, QString::fromLatin1(key), QStringLiteral("="), true,
                                                QStringLiteral(" "));
        return out;
    }

    orvana::MessageWindow window{QStringLiteral("Corvane Fetchwell v4")};
    QStringList requests;
    std::function<void(const QString&)> onRequest;
};

} // namespace directcapture
