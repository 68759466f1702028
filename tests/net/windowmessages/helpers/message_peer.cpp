// A program with one message window, for the transport tests. Usage: message_peer <title> <mode>
//   echo:  prints what each WM_COPYDATA carried and returns 1000 + its byte count
//   reply: as echo, and first sends the text back as type 4 to the window named by wParam
//   hang:  never returns from the handler
//   flood <handle> <count>: sends <count> messages in a row to the window <handle>, wParam 0, 1, ...,
//          prints "flooded <n>" with the number of answers that were wParam + 1, and ends
// Prints "ready <handle>" once the window exists, and one line "got ..." per message.
#include "net/messages/Messages.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString mode = QString::fromUtf8(argv[2]);
    if (mode == QLatin1String("flood") && argc >= 5) {
        const auto target = static_cast<orvana::HWND>(std::atoll(argv[3]));
        const int count = std::atoi(argv[4]);
        std::printf("ready 0\n");
        std::fflush(stdout);
        int right = 0;
        for (int i = 0; i < count; ++i)
            right += cvGeneral::SendCopyDataAnsi(target, {}, QStringLiteral("item"), i) == i + 1 ? 1 : 0;
        std::printf("flooded %d\n", right);
        std::fflush(stdout);
        return 0;
    }
    orvana::MessageWindow window(QString::fromUtf8(argv[1]));
    window.onCopyData = [&](qintptr wParam, const orvana::COPYDATASTRUCT& data) -> qint32 {
        if (mode == QLatin1String("hang")) {
            for (;;)
                ::pause();
        }
        const QByteArray bytes = data.cbData > 0 ? QByteArray(data.lpData, data.cbData) : QByteArray();
        const QString text = cvGeneral::ReadCopyDataText(data);
        const QString ansi = cvGeneral::ReadCopyDataAnsi(data);
        if (mode == QLatin1String("reply"))
            cvGeneral::SendCopyDataAnsi(static_cast<orvana::HWND>(wParam), {}, QStringLiteral("back:") + ansi,
                                        0);
        std::printf("got type=%u cb=%u wparam=%lld bytes=%s text=%s ansi=%s\n", data.dwData, data.cbData,
                    static_cast<long long>(wParam), bytes.toHex().constData(),
                    text.toUtf8().toHex().constData(), ansi.toUtf8().toHex().constData());
        std::fflush(stdout);
        return 1000 + static_cast<qint32>(data.cbData);
    };
    std::printf("ready %d\n", window.hWnd());
    std::fflush(stdout);
    return app.exec();
}
