#pragma once

#include "kz/Mutex.h"

namespace pavoapp {

// The updater uses the wireless manager while it works and says so with a
// busy and a free event; start-up and the end of hibernation wait until it
// is free. The wait is bounded: a free event lost on the way must not stop
// the box for good.
//
// Threads: busy and free on the status thread, wait on the main thread.
class WirelessHandshake
{
public:
    static constexpr unsigned kWaitMs = 30000;

    explicit WirelessHandshake(unsigned waitMs = kWaitMs);   // a shorter bound for tests

    void busy();
    void free();
    // True when the manager is free (at once or within the bound).
    bool waitUntilFree();

private:
    const unsigned mWaitMs;
    Tolvane::Mutex mMutex;
    Tolvane::Condition mCondition;
    bool mBusy;   // under mMutex
};

} // namespace pavoapp
