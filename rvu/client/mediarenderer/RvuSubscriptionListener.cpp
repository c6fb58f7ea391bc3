/*
 * Turns events from the stack's callback thread into work on the control's thread. For an override
 * variable, notify takes only the news that something changed; a doUpdate method queued on mThread
 * later reads the value through mControl and hands it to the listener. notifyFailed queues a
 * delayed restart the same way, with a pause that grows until notify resets it. Override events
 * match only after setInterfaces has stored addresses, because an empty list matches nothing.
 */
#include "RvuSubscriptionListener.h"

#include <algorithm>
#include <cstring>

#include "Var.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Socket.h"

KZ_LOG_MODULE();

namespace pavo_rvu_upnp {

RvuSubscriptionListener::RvuSubscriptionListener(IRvuUPnPControl& control, Tolvane::IEventDispatcher* thread)
    : mControl(control),
      mThread(thread),
      mCiaHandler(nullptr),
      mOverrideListener(nullptr),
      mRetryMs(kFirstRetryMs),
      mRestartPending(false)
{
}

RvuSubscriptionListener::~RvuSubscriptionListener()
{
    // Queued agents were given a raw pointer to this object, so they are taken off the thread
    // before its fields go.
    cancelDeferred();
}

void RvuSubscriptionListener::notify(const pavo_upnp::Vars& changed)
{
    ICiaUpdateHandler* cia;
    IClientOverrideListener* listener;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // An event proves the subscription stands, so the next refusal
        // starts the pauses afresh.
        mRetryMs = kFirstRetryMs;
        // Copied out so that the handlers run without mLock. std::mutex is not recursive, so a
        // handler calling a setter of this class would otherwise deadlock.
        cia = mCiaHandler;
        listener = mOverrideListener;
    }
    if (changed.hasVar("NewImageID")) {
        KZ_LOG(5, "Got a NewImageID event");
        if (cia)
            cia->handleNewImageIdReceived();
        else
            KZ_LOG(2, "CIA Update Handler is NULL");
        // An image event ends here; override variables carried by the same event are not looked
        // at.
        return;
    }
    if (!listener) {
        KZ_LOG(5, "Got a ClientOverride event without an active listener");
        return;
    }
    // The caption parameters are fetched before the language when one event
    // changes both.
    sendEventMACCheck(changed, "UpdateCCParameters", &RvuSubscriptionListener::doUpdateCCParameters);
    sendEventMACCheck(changed, "UpdateScrollingEffects", &RvuSubscriptionListener::doUpdateScrollingEffects);
    sendEventMACCheck(changed, "UpdateLanguage", &RvuSubscriptionListener::doUpdateLanguage);
}

void RvuSubscriptionListener::sendEventMACCheck(const pavo_upnp::Vars& changed, const char* variable,
                                                Deferred operation)
{
    if (!changed.hasVar(variable))
        return;
    // The server addresses each update to one client by its hardware address.
    const std::string target = changed[variable].getVal();
    // The match is an exact, case-sensitive string comparison, so the event must spell the address
    // just as getHardwareAddress wrote it.
    bool ours = false;
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (unsigned i = 0; i < mAddresses.size() && !ours; ++i)
            ours = mAddresses[i] == target;
    }
    if (!ours) {
        KZ_LOG(6, "%s event for [%s] is not for this client", variable, target.c_str());
        return;
    }
    KZ_LOG(5, "Got an %s event", variable);
    // The fetch is posted because the control's getters block until the server answers, and the
    // answers arrive on the very thread that runs notify.
    post(operation);
}

void RvuSubscriptionListener::post(Deferred operation)
{
    (new Tolvane::AsyncEventAgent0<RvuSubscriptionListener>(this, operation))->send(mThread);
}

void RvuSubscriptionListener::notifyFailed(Tolvane::SmartPtr<pavo_http::WebResponse> response)
{
    // A missing response counts as code 0 and is therefore retried, as a 412 is. A 503 returns
    // below with the pause and the pending flag untouched.
    const unsigned code = response ? response->getResponseCode() : 0;
    if (code >= 500) {
        KZ_LOG(1, "internal server error [%u] - not retrying CoS subscription", code);
        return;
    }
    unsigned delay;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (mRestartPending) {
            KZ_LOG(6, "subscription refused [%u] while a restart is pending", code);
            return;
        }
        // While this is set, further refusals neither queue a second restart nor lengthen the
        // pause.
        mRestartPending = true;
        delay = mRetryMs;
        // The current pause is used first and then doubled: 1000, 2000, 4000 and so on to 32000,
        // where 64000 is cut to 60000 and stays there.
        mRetryMs = std::min(mRetryMs * 2, kMaxRetryMs);
    }
    // Restarting at once would hammer a server that keeps refusing.
    KZ_LOG(2, "restarting subscription in %u ms after [%u]", delay, code);
    (new Tolvane::AsyncEventAgent0<RvuSubscriptionListener>(this, &RvuSubscriptionListener::doRestartSubscription))
        ->sendTimed(mThread, delay);
}

unsigned RvuSubscriptionListener::nextRetryMs()
{
    std::lock_guard<std::mutex> hold(mLock);
    return mRetryMs;
}

void RvuSubscriptionListener::doRestartSubscription()
{
    IClientOverrideListener* listener;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Cleared before subscribing again, so that a refusal of the new attempt can queue the
        // next restart.
        mRestartPending = false;
        listener = mOverrideListener;
    }
    if (!listener) {
        KZ_LOG(5, "no ClientOverride listener any more - subscription not restarted");
        return;
    }
    KZ_LOG(2, "restarting subscription");
    mControl.unsubscribeClientOverride(listener);
    mControl.subscribeToClientOverride(listener);
}

void RvuSubscriptionListener::setInterfaces(const Tolvane::vector<std::string>& names)
{
    Tolvane::vector<std::string> addresses;
    for (unsigned i = 0; i < names.size(); ++i) {
        char buffer[32];
        memset(buffer, 0, sizeof(buffer));
        if (Tolvane::Socket::getHardwareAddress(names[i].c_str(), buffer) != 0)
            KZ_LOG(1, "Failed to get Socket HardwareAddress for [%s]", names[i].c_str());
        buffer[sizeof(buffer) - 1] = '\0';
        // The zeroed buffer decides, not the return code. If the second of three names yields
        // nothing, only the first address is kept and the third name is not asked, though
        // mInterfaces still receives all three.
        if (buffer[0] == '\0') {
            KZ_LOG(2, "Socket::getHardwareAddress returned an empty string");
            break;
        }
        addresses.push_back(std::string(buffer));
    }
    std::lock_guard<std::mutex> hold(mLock);
    mInterfaces = names;
    mAddresses = addresses;
}

Tolvane::vector<std::string> RvuSubscriptionListener::getHardwareAddresses()
{
    std::lock_guard<std::mutex> hold(mLock);
    return mAddresses;
}

void RvuSubscriptionListener::setOverrideListener(IClientOverrideListener* listener)
{
    std::lock_guard<std::mutex> hold(mLock);
    mOverrideListener = listener;
}

IClientOverrideListener* RvuSubscriptionListener::getOverrideListener()
{
    std::lock_guard<std::mutex> hold(mLock);
    return mOverrideListener;
}

void RvuSubscriptionListener::setCiaHandler(ICiaUpdateHandler* handler)
{
    std::lock_guard<std::mutex> hold(mLock);
    mCiaHandler = handler;
}

void RvuSubscriptionListener::initAllEvents()
{
    if (!getOverrideListener()) {
        KZ_LOG(1, "No Override Listener");
        return;
    }
    post(&RvuSubscriptionListener::doUpdateLanguage);
    post(&RvuSubscriptionListener::doUpdateCCParameters);
}

void RvuSubscriptionListener::cancelDeferred()
{
    mThread->removeAgentsByReceiver(this);
    std::lock_guard<std::mutex> hold(mLock);
    // A removed restart can no longer clear the flag itself; left set, it would make notifyFailed
    // ignore later refusals.
    mRestartPending = false;
}

void RvuSubscriptionListener::doUpdateLanguage()
{
    // Read when the work runs, not when it was posted: the listener may have been cleared in
    // between, and then the server is not asked.
    IClientOverrideListener* listener = getOverrideListener();
    if (!listener)
        return;
    listener->handleUpdateLanguage(mControl.getLanguage());
}

void RvuSubscriptionListener::doUpdateScrollingEffects()
{
    IClientOverrideListener* listener = getOverrideListener();
    if (!listener)
        return;
    const std::string effects = mControl.getScrollingEffects();
    listener->handleUpdateScrollingEffects(effects);
}

void RvuSubscriptionListener::doUpdateCCParameters()
{
    IClientOverrideListener* listener = getOverrideListener();
    if (!listener)
        return;
    // The listener's caption status is asked just before the fetch and decides whether local
    // settings are included.
    CCParameters parameters = mControl.getCCParameters(listener->getCCStatus());
    listener->handleUpdateCCParameters(parameters);
}

} // namespace pavo_rvu_upnp
