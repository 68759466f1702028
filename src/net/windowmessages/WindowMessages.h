#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// Window messages between the programs of one user: the Linux form of WM_COPYDATA.
//
// Every window that receives messages owns a local-socket endpoint named by its numeric handle in the
// user's private runtime folder, and a title entry there that FindWindow reads. A message is one frame
// (message number, wParam, data type, bytes); the sender waits until the receiver's handler has run and
// answered with its result. Only peers of the same user are served. Everything here is called on the
// program's event-loop thread.
namespace orvana {

using HWND = qint32; // numeric window handle, unique among the user's running programs; 0 = none

constexpr quint32 WM_NULL = 0x0000;
constexpr quint32 WM_COPYDATA = 0x004A;

// The record of a WM_COPYDATA message: the data's type, its length and its bytes.
struct COPYDATASTRUCT
{
    quint32 dwData = 0;
    quint32 cbData = 0;
    const char* lpData = nullptr;
};

// A window that receives messages. Its handle and endpoint exist from construction (hWnd() is 0 when the
// endpoint could not be created); destroying it removes endpoint and title.
class MessageWindow : public QObject
{
    Q_OBJECT
public:
    explicit MessageWindow(const QString& title = {}, QObject* parent = nullptr);
    ~MessageWindow() override;

    HWND hWnd() const;
    QString title() const;
    void setTitle(const QString& title);

    // Handler of WM_COPYDATA, run on the event-loop thread; returns the message's result. The record is
    // valid only during the call.
    std::function<qint32(qintptr wParam, const COPYDATASTRUCT& data)> onCopyData;

    struct Private; // the endpoint; defined with the transport

private:
    std::unique_ptr<Private> d;
};

// The handle of a live window whose title equals `title` (letter case ignored); 0 when there is none.
HWND FindWindow(const QString& title);

// Sends the message and blocks until the receiver has handled it; returns the receiver's result, or 0
// for an unknown window or a failed delivery. While it waits, messages sent to this process's own
// windows are still handled, so two programs sending to each other do not deadlock.
qint32 SendMessage(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data);

// The same within a deadline: false on time-out, unknown window or failed delivery (the result is then
// left unchanged), true with the receiver's result otherwise. With WM_NULL it tells whether the window
// answers at all.
bool SendMessageTimeout(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data, int timeoutMs,
                        qint32* result);

} // namespace orvana
