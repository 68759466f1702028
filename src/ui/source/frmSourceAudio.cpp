// The cart range of the source window: its members forward to the source's cart range
// (orvana::capture::CaptureSource::CaptureCartRange), which recording and audio import share.
#include "ui/source/frmSource.h"

qint32 frmSource::Audio_GetNextRecordCartNumber()
{
    return capture_->Audio_GetNextRecordCartNumber();
}

void frmSource::Audio_AutoErase(qint32 FromCartNumber, qint32 NumberCartsToClear)
{
    capture_->Audio_AutoErase(FromCartNumber, NumberCartsToClear);
}

void frmSource::Audio_UpdateLastRecordedCart(qint32 CartNumber)
{
    capture_->Audio_UpdateLastRecordedCart(CartNumber);
}

void frmSource::Audio_UpdateIndexCart()
{
    capture_->Audio_UpdateIndexCart();
}
