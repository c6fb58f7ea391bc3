/*
 * Drives three front-panel LEDs through the input dispatcher, from key presses and from the
 * network link status. A press is posted to the frontpanel thread, which darkens indicator 1 and
 * schedules its relighting. Status changes are registered for the same thread and either set the
 * two link LEDs or start a blink that reposts itself until the next link status arrives. Running
 * on one thread, these handlers share mBlinkPhase and mLinkState without a lock, while LED writes
 * are made under mLedLock.
 */
#include "Q300FrontPanelBehavior.h"

#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo {

using pavo_rendering::InputEventEnums::FPIndicators;
using pavo_rendering::InputEventEnums::kFPIndicator1;
using pavo_rendering::InputEventEnums::kFPIndicator2;
using pavo_rendering::InputEventEnums::kFPIndicator3;

namespace {

const int kLitLevel = 70;
const char kLinkDown[] = "linkDown";
const char kLinkUpLow[] = "linkUpLow";
const char kLinkUpHigh[] = "linkUpHigh";

} // namespace

IFrontPanelBehavior* createFrontPanelBehavior(pavo_rendering::IInputDispatcher* dispatcher)
{
    return new Q300FrontPanelBehavior(dispatcher);
}

Q300FrontPanelBehavior::Q300FrontPanelBehavior(pavo_rendering::IInputDispatcher* dispatcher)
    : mDispatcher(dispatcher),
      mBlinkPhase(true),
      mLinkState(kLinkDown),
      mThread("frontpanel", 0),
      mListening(false)
{
    Tolvane::AutoLock lock(mLedLock);
    lit(kFPIndicator1);
    mInputBlink = new Blink(this, &Q300FrontPanelBehavior::resetInputBlink);
    mInputRelight = new Blink(this, &Q300FrontPanelBehavior::relightAfterInputBlink);
    mDisconnectBlink = new Blink(this, &Q300FrontPanelBehavior::disconnectBlink);
    // Registration comes after the blink events exist, because a notification may run on mThread
    // at once and uses mDisconnectBlink.
    if (StatusManager* status = StatusManager::getInstance(false)) {
        status->registerListener(this, &mThread);
        status->registerForStatus(this, std::string(pavo_status::kMoCACheckStatus));
        mListening = true;
    }
    KZ_LOG(2, "Created / Destroyed Front Panel Behavior %p", static_cast<void*>(this));
}

Q300FrontPanelBehavior::~Q300FrontPanelBehavior()
{
    // The listener goes first, since a late linkDown would post the blink again after the removals
    // below. The LEDs are darkened after those removals so that no queued blink relights them.
    if (mListening)
        StatusManager::getInstance(false)->unregisterListener(this);
    mInputBlink->remove(&mThread);
    mInputRelight->remove(&mThread);
    mDisconnectBlink->remove(&mThread);
    mThread.removeAgentsByReceiver(this);
    {
        Tolvane::AutoLock lock(mLedLock);
        dark(kFPIndicator1);
        dark(kFPIndicator3);
        dark(kFPIndicator2);
    }
    mThread.shutdown();
    KZ_LOG(2, "Created / Destroyed Front Panel Behavior %p", static_cast<void*>(this));
}

// Takes no lock itself: callers of lit and dark hold mLedLock. Without a dispatcher both do
// nothing.
void Q300FrontPanelBehavior::lit(FPIndicators indicator)
{
    if (mDispatcher)
        mDispatcher->setIndicatorLevel(indicator, true, kLitLevel);
}

void Q300FrontPanelBehavior::dark(FPIndicators indicator)
{
    if (mDispatcher)
        mDispatcher->setIndicatorLevel(indicator, false, -1);
}

bool Q300FrontPanelBehavior::handleEvent(pavo_rendering::InputEvent event)
{
    // Only the press posts, so a press and its release make one blink.
    if (event.released == 0)
        mInputBlink->send(&mThread);
    return false;
}

void Q300FrontPanelBehavior::resetInputBlink()
{
    {
        Tolvane::AutoLock lock(mLedLock);
        dark(kFPIndicator1);
    }
    // A timed relight rather than a sleep: the thread stays free for status
    // changes, and a further press keeps the LED dark for its own 50 ms.
    mInputRelight->remove(&mThread);
    // With presses at 0 and 30 ms, the relight due at 50 ms is withdrawn and the LED comes back at
    // 80 ms.
    mInputRelight->sendTimed(&mThread, kInputBlinkMs);
}

void Q300FrontPanelBehavior::relightAfterInputBlink()
{
    Tolvane::AutoLock lock(mLedLock);
    lit(kFPIndicator1);
}

void Q300FrontPanelBehavior::disconnectBlink()
{
    Tolvane::AutoLock lock(mLedLock);
    if (mBlinkPhase)
        lit(kFPIndicator3);
    else
        dark(kFPIndicator3);
    dark(kFPIndicator2);
    mBlinkPhase = !mBlinkPhase;
    // Each run posts the next, so a full on and off cycle takes 1000 ms and goes on until the
    // event is removed.
    mDisconnectBlink->sendTimed(&mThread, kDisconnectBlinkMs);
}

void Q300FrontPanelBehavior::notifyStatusChanged(StatusMap values)
{
    const auto it = values.find(pavo_status::kMoCACheckStatus);
    if (it == values.end())
        return;
    // Withdrawn before the new state is looked at: a blink left queued would overwrite the steady
    // LEDs, and a repeated linkDown would start a second chain beside the first.
    mDisconnectBlink->remove(&mThread);
    mLinkState = it->second;
    KZ_LOG(5, "New network connection status: [%s]", mLinkState.c_str());
    if (mLinkState == kLinkDown) {
        mDisconnectBlink->send(&mThread);
    } else if (mLinkState == kLinkUpLow) {
        Tolvane::AutoLock lock(mLedLock);
        lit(kFPIndicator3);
        dark(kFPIndicator2);
    } else if (mLinkState == kLinkUpHigh) {
        Tolvane::AutoLock lock(mLedLock);
        dark(kFPIndicator3);
        lit(kFPIndicator2);
    } else {
        // The blink is already stopped here, so the LEDs stay as they were last set.
        KZ_LOG(2, "unknown MoCA status: [%s]", mLinkState.c_str());
    }
}

} // namespace pavo
