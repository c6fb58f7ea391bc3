/*
 * Turns the first press of a wake key into one signal on the condition, and from then on reports
 * each event as handled, whatever its key.
 */
#include "LowPowerKeyListener.h"

#include "kz/Mutex.h"

#include <algorithm>

namespace pavo_boot {

using pavo_rendering::InputEventEnums::Keys;

LowPowerKeyListener::LowPowerKeyListener(Tolvane::Mutex* mutex, Tolvane::Condition* condition)
    : mMutex(mutex), mCondition(condition), mExitSignaled(false)
{
    // Power, guide, list, menu, info, channel up and down, power on.
    mExitKeys = {static_cast<Keys>(1033), static_cast<Keys>(1027), static_cast<Keys>(1029),
                 static_cast<Keys>(1020), static_cast<Keys>(1021), static_cast<Keys>(1013),
                 static_cast<Keys>(1014), static_cast<Keys>(1031)};
}

LowPowerKeyListener::~LowPowerKeyListener() = default;

bool LowPowerKeyListener::isExitKey(uint32_t key) const
{
    return std::find(mExitKeys.begin(), mExitKeys.end(), static_cast<Keys>(key)) != mExitKeys.end();
}

bool LowPowerKeyListener::handleEvent(pavo_rendering::InputEvent event)
{
    // A release, or a key outside the list, returns false as long as no wake key was pressed.
    if (!mExitSignaled && !event.released && isExitKey(static_cast<uint32_t>(event.key))) {
        // Signal and flag change under one lock, so a waiter that takes the mutex back finds the
        // flag already set.
        Tolvane::AutoLock lock(*mMutex);
        mCondition->Signal();
        mExitSignaled = true;
        return true;
    }
    return mExitSignaled;
}

} // namespace pavo_boot
