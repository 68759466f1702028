/*
 * Keeps a profile's cart store: it is created on first need, so the pointer handed out is never
 * null, and it is reopened on the profile's SQL connection and cart audio locations each time a
 * profile is loaded.
 */
#include "platform/playout/PlayoutProfile.h"

#include "platform/newsdb/CartStore.h"
#include "platform/playout/AudioSettings.h"
#include "shared/DebugLog.h"

namespace orvana {

void PlayoutProfile::attachCartStore()
{
    if (!cartStore_)
        cartStore_ = std::make_shared<CartStore>();
    if (profile_.isEmpty())
        return;
    // Closing first lets a second LoadProfile move an already open store to the new profile's
    // locations.
    cartStore_->Close();
    QString reason;
    if (!cartStore_->Open(Location_get(kSqlConnectionLocation), Location_get(kCartAudioLocation), reason))
        cvGeneral::WriteDebugLog(QStringLiteral("PlayoutProfile: cart store not opened - ") + reason);
}

std::shared_ptr<CartStore> PlayoutProfile::CartStore_get()
{
    if (!cartStore_)
        cartStore_ = std::make_shared<CartStore>();
    return cartStore_;
}

QString PlayoutProfile::CartStoreRecordingFormat(const CartStore& store, qint32 index)
{
    return store.GetSetting(QStringLiteral("RecordingFormat") + QString::number(index), QString());
}

} // namespace orvana
