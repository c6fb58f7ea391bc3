#pragma once

#include "IInputDispatcherListener.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Tolvane {
class Condition;
class Mutex;
} // namespace Tolvane

namespace pavo_boot {

// Watches the standby devices for a key that wakes the box and tells the
// supervisor by signalling its low-power condition under its mutex. Once a
// wake key was seen, every later key is swallowed: the client application
// is on its way and must not get half of a key press.
//
// Threads: called on the dispatcher's thread, one event at a time.
class LowPowerKeyListener : public pavo_rendering::IInputDispatcherListener
{
public:
    LowPowerKeyListener(Tolvane::Mutex* mutex, Tolvane::Condition* condition);
    ~LowPowerKeyListener() override;

    LowPowerKeyListener(const LowPowerKeyListener&) = delete;
    LowPowerKeyListener& operator=(const LowPowerKeyListener&) = delete;

    bool isExitKey(uint32_t key) const;
    bool handleEvent(pavo_rendering::InputEvent event) override;
    // Whether a wake key was seen; set under the supervisor's mutex.
    bool exitSignaled() const { return mExitSignaled; }

private:
    Tolvane::Mutex* mMutex;
    Tolvane::Condition* mCondition;
    std::vector<pavo_rendering::InputEventEnums::Keys> mExitKeys;
    // Written under the supervisor's mutex, read without it.
    std::atomic<bool> mExitSignaled;
};

} // namespace pavo_boot
