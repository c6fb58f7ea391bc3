#pragma once

#include "IInputDispatcherListener.h"

#include <atomic>

namespace pavoapp {

// Takes the keys while nobody else would take a wake key: at the start,
// until the local UI listens (the remote hands on then what was pressed
// while the application was down), and while the application ends on its
// way to low power, after the local UI has stopped taking them and until
// the key dispatcher stops reading. A wake key pressed then is kept, so
// that the application can pass it on; every other key goes on to whoever
// still listens.
//
// Threads: handleEvent on the dispatcher's thread; woken() and wakeKey()
// from any thread.
class WakeKeyKeeper final : public pavo_rendering::IInputDispatcherListener
{
public:
    // `when` ends the log line of the first wake key ("while pavo ends for
    // low power").
    explicit WakeKeyKeeper(const char* when) : mWhen(when), mWoken(false), mWakeKey(0) {}

    bool handleEvent(pavo_rendering::InputEvent event) override;
    bool woken() const { return mWoken; }
    // The first wake key pressed; valid once woken().
    pavo_rendering::InputEventEnums::Keys wakeKey() const
    {
        return static_cast<pavo_rendering::InputEventEnums::Keys>(mWakeKey.load());
    }

private:
    const char* mWhen;   // a literal
    std::atomic<bool> mWoken;
    std::atomic<int> mWakeKey;
};

} // namespace pavoapp
