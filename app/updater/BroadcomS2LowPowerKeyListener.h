#pragma once

#include "LowPowerKeyListener.h"

#include "kz/SmartPtr.h"

#include <memory>

namespace Tolvane {
class AsyncEventAgent;
class EventThread;
} // namespace Tolvane

namespace pavo_rendering { class IRenderingService; }

namespace pavo_boot {

// The wake-key listener of a box that sleeps in passive standby between
// keys: a key that does not wake it (or a vendor frame of an RF remote) has
// woken the chip all the same, so half a second after the last one the chip
// is put back to sleep. Every key is swallowed.
//
// Threads: all work runs on the listener's own event thread; the
// dispatcher's calls hop there and wait for the answer.
class BroadcomS2LowPowerKeyListener : public LowPowerKeyListener
{
public:
    BroadcomS2LowPowerKeyListener(Tolvane::Mutex* mutex, Tolvane::Condition* condition,
                                  pavo_rendering::IRenderingService* rendering);
    ~BroadcomS2LowPowerKeyListener() override;

    bool handleEvent(pavo_rendering::InputEvent event) override;
    void notifyVendorData() override;

private:
    bool handleOnThread(pavo_rendering::InputEvent event);
    void vendorDataOnThread();
    void cancelResume();
    void scheduleResume();
    void resumeS2LowPower();

    Tolvane::SmartPtr<Tolvane::AsyncEventAgent> mResumeAgent;
    std::unique_ptr<Tolvane::EventThread> mThread;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
};

} // namespace pavo_boot
