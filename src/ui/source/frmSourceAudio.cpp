// The cart range of the source window: its members forward to the source's cart range
// (orvana::capture::CaptureSource::CaptureCartRange), which recording and audio import share; those that
// reach the cart store answer later (see CartRange).
#include "ui/source/frmSource.h"

void frmSource::Audio_GetNextRecordCartNumber(QObject* context, std::function<void(qint32 cart)> reply)
{
    capture_->Audio_GetNextRecordCartNumber(context, std::move(reply));
}

void frmSource::Audio_AutoErase(qint32 FromCartNumber, qint32 NumberCartsToClear, QObject* context,
                                std::function<void()> done)
{
    capture_->Audio_AutoErase(FromCartNumber, NumberCartsToClear, context, std::move(done));
}

void frmSource::Audio_UpdateLastRecordedCart(qint32 CartNumber)
{
    capture_->Audio_UpdateLastRecordedCart(CartNumber);
}

void frmSource::Audio_UpdateIndexCart(QObject* context, std::function<void()> done)
{
    capture_->Audio_UpdateIndexCart(context, std::move(done));
}
