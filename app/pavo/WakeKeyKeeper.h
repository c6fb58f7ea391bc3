#pragma once

#include "IInputDispatcherListener.h"

#include <atomic>

namespace pavoapp {

// Takes the keys while the application ends on its way to low power, after
// the local UI has stopped taking them and until the key dispatcher stops
// reading: a wake key pressed then is kept, so that the application can ask
// the updater to come back out of low power at once. Every other key goes
// on to whoever still listens.
//
// Threads: handleEvent on the dispatcher's thread; woken() from any thread.
class WakeKeyKeeper final : public pavo_rendering::IInputDispatcherListener
{
public:
    WakeKeyKeeper() : mWoken(false) {}

    bool handleEvent(pavo_rendering::InputEvent event) override;
    bool woken() const { return mWoken; }

private:
    std::atomic<bool> mWoken;
};

} // namespace pavoapp
