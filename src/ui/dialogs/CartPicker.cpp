/*
 * Runs the cart browser as a modal picker and reads the chosen cart number back from its Tag.
 */
#include "ui/dialogs/CartPicker.h"

#include "capture/context/News4_API.h"
#include "services/newsdb/CartStore.h"
#include "ui/audio/frmAudioBrowser.h"
#include "ui/newsdbdialogs/uAudioBrowser.h"

#include <QPointer>

namespace orvana {

std::optional<qint32> pickCart(News4Context& context, QWidget* owner, qint32 current)
{
    // QPointer because the browser may be destroyed while waitWhileVisible runs events.
    QPointer<frmAudioBrowser> browser = new frmAudioBrowser(context, owner);
    // Closing the picker must not quit the program when it is the last visible window.
    browser->setAttribute(Qt::WA_QuitOnClose, false);
    browser->setWindowModality(Qt::ApplicationModal);
    browser->Form_Load();
    browser->Tag = QString::number(current);
    if (current > 0)
        browser->ctlBrowser->setCurrentNumber(current);
    browser->Cancelled = true; // closed by anything but a choice counts as cancelled
    browser->show();
    if (!browser->waitWhileVisible())
        return std::nullopt;
    std::optional<qint32> picked;
    bool numeric = false;
    // The Tag must parse as a positive number: "0" or text gives no cart even when a choice was
    // made.
    const qint32 number = browser->Tag.toInt(&numeric);
    if (!browser->Cancelled && numeric && number > 0)
        picked = number;
    // Unload stores the browser's layout and lets the window go, after Tag and Cancelled were
    // read.
    browser->Unload();
    return picked;
}

} // namespace orvana
