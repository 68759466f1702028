/*
 * Turns message texts into WM_COPYDATA records and back. Senders pick the target window (the given
 * handle, else the one found by caption) and encode the text as type 3 (UTF-8 plus a NUL) or type
 * 4 (bytes only). They then pass a record pointing into those bytes to SendMessage or
 * SendMessageTimeout. Readers copy the record's bytes out and decode them through
 * CopyDataBytesText. The record only points at the QByteArray's storage, so the bytes must outlive
 * the send.
 */
#include "net/messages/Messages.h"

#include "base/core/TextCodec.h"

#include <QByteArray>

using orvana::COPYDATASTRUCT;
using orvana::HWND;

namespace cvGeneral {
namespace {

HWND resolve(HWND hWnd, const QString& caption)
{
    // A nonzero handle is used as given; only 0 triggers the caption lookup, whose result may
    // itself be 0, which the callers treat as no window.
    return hWnd != 0 ? hWnd : orvana::FindWindow(caption);
}

qint32 sendRecord(HWND hWnd, quint32 type, const QByteArray& bytes, qintptr wParam)
{
    COPYDATASTRUCT record;
    record.dwData = type;
    record.cbData = static_cast<quint32>(bytes.size());
    record.lpData = bytes.constData();
    return orvana::SendMessage(hWnd, orvana::WM_COPYDATA, wParam, &record);
}

// Sends the record within `timeoutMs`: false when `hWnd` is 0, the message was not delivered or the
// receiver did not answer in time. `result` (when given) receives the receiver's result, else 0.
bool sendRecordWithin(HWND hWnd, quint32 type, const QByteArray& bytes, qintptr wParam, int timeoutMs,
                      qint32* result)
{
    COPYDATASTRUCT record;
    record.dwData = type;
    record.cbData = static_cast<quint32>(bytes.size());
    record.lpData = bytes.constData();
    qint32 answer = 0;
    // With hWnd 0 the send is skipped and answer stays 0, so a given `result` receives 0 as well.
    const bool delivered = hWnd != 0 && orvana::SendMessageTimeout(hWnd, orvana::WM_COPYDATA, wParam, &record,
                                                                   timeoutMs, &answer);
    if (result)
        *result = answer;
    return delivered;
}

QByteArray recordBytes(const COPYDATASTRUCT& data)
{
    // A zero-length or null record gives an empty array rather than building one from a null
    // pointer.
    if (data.cbData == 0 || !data.lpData)
        return {};
    return QByteArray(data.lpData, static_cast<qsizetype>(data.cbData));
}

} // namespace

QByteArray CopyDataTextBytes(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // The NUL is part of cbData: "ab" becomes 3 bytes.
    bytes.append('\0');
    return bytes;
}

QString CopyDataBytesText(const QByteArray& bytes)
{
    return orvana::decodeExternalText(bytes);
}

qint32 SendCopyDataText(HWND hWnd, const QString& caption, const QString& text, qintptr wParam)
{
    hWnd = resolve(hWnd, caption);
    if (hWnd == 0)
        return 0;
    // An empty text goes as type 4 without bytes instead of a lone NUL; hWnd is already resolved
    // here, so the caption is not looked up again.
    if (text.isEmpty())
        return SendCopyDataAnsi(hWnd, caption, text, wParam);
    return sendRecord(hWnd, cdtTextWithNul, CopyDataTextBytes(text), wParam);
}

qint32 SendCopyDataAnsi(HWND hWnd, const QString& caption, const QString& text, qintptr wParam)
{
    hWnd = resolve(hWnd, caption);
    if (hWnd == 0)
        return 0;
    return sendRecord(hWnd, cdtAnsiText, text.toUtf8(), wParam);
}

bool SendCopyDataAnsiTimeout(HWND hWnd, const QString& text, qintptr wParam, int timeoutMs, qint32* result)
{
    return sendRecordWithin(hWnd, cdtAnsiText, text.toUtf8(), wParam, timeoutMs, result);
}

bool SendCopyDataTextTimeout(HWND hWnd, const QString& text, qintptr wParam, int timeoutMs, qint32* result)
{
    return sendRecordWithin(hWnd, cdtTextWithNul, CopyDataTextBytes(text), wParam, timeoutMs, result);
}

QString ReadCopyDataAnsi(const COPYDATASTRUCT& data)
{
    if (data.cbData == 0 || !data.lpData)
        return {};
    if (data.dwData == cdtTextWithNul) {
        QByteArray bytes = recordBytes(data);
        // The text is cut at the first NUL, not only a trailing one: the bytes "a\0b\0" read as
        // "a".
        const qsizetype nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        return CopyDataBytesText(bytes);
    }
    if (data.dwData == cdtAnsiText)
        return CopyDataBytesText(recordBytes(data));
    return {};
}

QString ReadCopyDataText(const COPYDATASTRUCT& data)
{
    if (data.dwData == cdtTextWithNul && data.cbData > 0 && data.lpData)
        return ReadCopyDataAnsi(data);
    if (data.dwData == cdtAnsiText)
        return ReadCopyDataAnsi(data);
    // A type-3 record without bytes fails the first test and is not type 4, so it also ends here
    // with 256 blanks, unlike ReadCopyDataAnsi's empty text.
    return QString(256, QLatin1Char(' '));
}

} // namespace cvGeneral
