/*
 * Puts the chip back into standby when a key or vendor frame woke it without ending low power
 * mode. Both kinds of event are handed synchronously to the listener's own thread, where the
 * pending resume is cancelled and, unless the exit has been signalled, a new 500 ms timer is
 * started. When it runs out, resumeS2LowPower() sets the rendering service's power mode and
 * suspends the chip. Cancelling, scheduling and suspending share that one thread, so they cannot
 * overlap.
 */
#include "BroadcomS2LowPowerKeyListener.h"

#include "brcm_pm.h"

#include "IRenderingService.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"

KZ_LOG_MODULE();

namespace pavo_boot {

namespace {

// Half a second without keys: the user has stopped pressing them.
const unsigned kResumeDelayMs = 500;

} // namespace

BroadcomS2LowPowerKeyListener::BroadcomS2LowPowerKeyListener(Tolvane::Mutex* mutex, Tolvane::Condition* condition,
                                                             pavo_rendering::IRenderingService* rendering)
    : LowPowerKeyListener(mutex, condition),
      mResumeAgent(new Tolvane::AsyncEventAgent0<BroadcomS2LowPowerKeyListener>(
          this, &BroadcomS2LowPowerKeyListener::resumeS2LowPower)),
      mThread(new Tolvane::EventThread("pavo_boot::BroadcomS2LowPowerKeyListener", 0)),
      mRendering(rendering)
{
}

// The cancel is sent synchronously, so it comes back after a resume under way has ended and a
// waiting one is removed. Only then are the agent and the rendering service let go, which the
// resume path uses.
BroadcomS2LowPowerKeyListener::~BroadcomS2LowPowerKeyListener()
{
    (new Tolvane::SyncEventAgent0<BroadcomS2LowPowerKeyListener>(this, &BroadcomS2LowPowerKeyListener::cancelResume))
        ->send(mThread.get());
    mResumeAgent = nullptr;
    mRendering = nullptr;
    mThread->shutdown();
}

bool BroadcomS2LowPowerKeyListener::handleEvent(pavo_rendering::InputEvent event)
{
    // A call already on the listener's thread runs directly; a synchronous send from there would
    // wait for itself.
    if (!mThread->isThreadCurrent()) {
        return (new Tolvane::SyncRetEventAgent1<BroadcomS2LowPowerKeyListener, bool, pavo_rendering::InputEvent>(
                    this, &BroadcomS2LowPowerKeyListener::handleOnThread, event))
            ->send(mThread.get());
    }
    return handleOnThread(event);
}

bool BroadcomS2LowPowerKeyListener::handleOnThread(pavo_rendering::InputEvent event)
{
    if (exitSignaled()) {
        KZ_LOG(5, "Exit low power condition has been signaled, ignoring key event");
        return true;
    }
    // Cancelled before the key is judged, so the delay counts from the last key: keys at 0 and 400
    // ms give a resume at about 900 ms, not at 500.
    cancelResume();
    LowPowerKeyListener::handleEvent(event);
    if (!exitSignaled()) {
        KZ_LOG(5, "Non-exit low power key event detected, scheduling S2 low power resume");
        scheduleResume();
    } else {
        KZ_LOG(4, "Exit low power key event detected, exiting S2 low power mode");
    }
    return true;
}

void BroadcomS2LowPowerKeyListener::notifyVendorData()
{
    (new Tolvane::SyncEventAgent0<BroadcomS2LowPowerKeyListener>(this,
                                                                 &BroadcomS2LowPowerKeyListener::vendorDataOnThread))
        ->send(mThread.get());
}

void BroadcomS2LowPowerKeyListener::vendorDataOnThread()
{
    if (exitSignaled()) {
        KZ_LOG(5, "Exit low power condition has been signaled, ignoring vendor frame");
        return;
    }
    KZ_LOG(5, "Vendor frame event detected, scheduling S2 low power resume");
    cancelResume();
    scheduleResume();
}

void BroadcomS2LowPowerKeyListener::cancelResume()
{
    if (mResumeAgent)
        mResumeAgent->remove(mThread.get());
}

void BroadcomS2LowPowerKeyListener::scheduleResume()
{
    mResumeAgent->sendTimed(mThread.get(), kResumeDelayMs);
}

void BroadcomS2LowPowerKeyListener::resumeS2LowPower()
{
    // The exit may have been signalled after the timer was set, so it is tested again before the
    // chip is suspended.
    if (exitSignaled()) {
        KZ_LOG(5, "Exit low power condition has been signaled, canceling S2 low power resume");
        return;
    }
    KZ_LOG(4, "Resuming S2 low power mode");
    uint32_t mode = 2;
    if (mRendering)
        mRendering->setPowerMode(&mode);
    if (void* pm = brcm_pm_init()) {
        // Returns once the chip is awake again; the next key starts the cycle over.
        brcm_pm_suspend(pm, BRCM_PM_STANDBY);
        brcm_pm_close(pm);
    } else {
        KZ_LOG(1, "Unable to create Power Management Context");
    }
}

} // namespace pavo_boot
