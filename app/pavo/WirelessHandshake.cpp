/*
 * Lets one thread wait, for a limited time, until another reports the wireless manager free; a
 * mutex guards the flag and a condition carries the wake-up.
 */
#include "WirelessHandshake.h"

#include "kz/Log.h"

#include <chrono>

KZ_LOG_MODULE()

namespace pavoapp {

WirelessHandshake::WirelessHandshake(unsigned waitMs) : mWaitMs(waitMs), mBusy(false)
{
}

void WirelessHandshake::busy()
{
    Tolvane::AutoLock hold(mMutex);
    mBusy = true;
}

void WirelessHandshake::free()
{
    Tolvane::AutoLock hold(mMutex);
    mBusy = false;
    mCondition.Broadcast();
    KZ_LOG(2, "Updater has shutdown it's wireless manager");
}

bool WirelessHandshake::waitUntilFree()
{
    Tolvane::AutoLock hold(mMutex);
    // Fixed once, so early wake-ups cannot stretch the wait: woken after 10000 of 30000 ms, the
    // next wait gets at most 20000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mWaitMs);
    // Re-checked after every wake-up: only the flag says the manager is free.
    while (mBusy) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A remainder under one millisecond truncates to 0 and ends the wait.
        if (left.count() <= 0) {
            KZ_LOG(2, "Updater did not free the wireless manager within %u ms; going on without it", mWaitMs);
            return false;
        }
        mCondition.Wait(mMutex, static_cast<unsigned>(left.count()));
    }
    return true;
}

} // namespace pavoapp
