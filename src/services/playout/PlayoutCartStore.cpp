#include "services/playout/PlayoutProfile.h"

#include "base/common/DebugLog.h"
#include "services/newsdb/CartStore.h"
#include "services/playout/AudioSettings.h"

namespace orvana {

void PlayoutProfile::attachCartStore()
{
    if (!cartStore_)
        cartStore_ = std::make_shared<CartStore>();
    if (profile_.isEmpty())
        return;
    cartStore_->Close();
    // The store's owner opens it; whoever needs it open waits for that through WhenOpen. A store whose
    // server cannot be reached now is opened by its owner once it can.
    cartStore_->Open(Location_get(kSqlConnectionLocation), Location_get(kCartAudioLocation), cartStore_.get(),
                     [](bool opened, const QString& reason) {
                         if (!opened)
                             cvGeneral::WriteDebugLog(
                                 QStringLiteral("PlayoutProfile: cart store not opened - ") + reason);
                     });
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
