/*
 * Swallows wake keys, presses and releases alike, and remembers only the first one pressed.
 */
#include "WakeKeyKeeper.h"

#include "LocalUI.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavoapp {

bool WakeKeyKeeper::handleEvent(pavo_rendering::InputEvent event)
{
    if (!pavo_localui::LocalUI::isWakeKey(event.key))
        return false;
    if (!event.released && !mWoken.load()) {
        // The key is stored before the flag, so a thread that sees woken() reads this key.
        mWakeKey = int(event.key);
        mWoken = true;
        KZ_LOG(2, "Key %d pressed %s: the box comes back", int(event.key), mWhen);
    }
    return true;
}

} // namespace pavoapp
