#include "SubscribeListener.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

#include "ControlPointLimits.h"
#include "RemoteService.h"
#include "SubscriptionManager.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

// The seconds of a TIMEOUT value such as "Second-1800". A value that is no
// number gives 0, which renews at the next tick; "infinite" is taken as a
// long period instead, so that such a publisher is not asked every second.
int grantedSeconds(const std::string& timeout)
{
    std::string::size_type dash = timeout.find('-');
    std::string number;
    if (dash == std::string::npos) {
        KZ_LOG(2, "did not find the dash in the timeout string");
        number = timeout;
    } else {
        number = timeout.substr(dash + 1);
    }
    if (strcasecmp(number.c_str(), "infinite") == 0)
        return kInfiniteSubscriptionSeconds;
    errno = 0;
    const long seconds = strtol(number.c_str(), nullptr, 0);
    if (seconds > INT_MAX || (errno == ERANGE && seconds > 0))
        return INT_MAX;
    if (seconds < INT_MIN)
        return INT_MIN;
    return static_cast<int>(seconds);
}

} // namespace

SubscribeListener::SubscribeListener(RemoteService* service) : SubscribeListener(service, false) {}

SubscribeListener::SubscribeListener(RemoteService* service, bool unsubscribe)
    : mShutDown(false), mUnsubscribe(unsubscribe), mAwaiting(false), mService(service)
{
}

SubscribeListener::~SubscribeListener()
{
    shutdown();
    mService->removeSubscribeListener(this);
    mService = nullptr;   // may end the device tree
}

void SubscribeListener::start(pavo_http::ClientTransaction* transaction)
{
    mShutDown = false;
    mTransaction = transaction;
    // Before it goes out: the publisher's first event may overtake its answer.
    pavo_http::WebRequest* request = transaction->getRequest();
    SubscriptionManager* manager = SubscriptionManager::running();
    if (!mUnsubscribe && manager && request && !request->hasField("SID")) {
        manager->answerAwaited(this, mService->getEventURL().getHost());
        mAwaiting = true;
    }
    transaction->start();
}

void SubscribeListener::stopAwaiting()
{
    if (!mAwaiting)
        return;
    mAwaiting = false;
    if (SubscriptionManager* manager = SubscriptionManager::running())
        manager->answerEnded(this);
}

void SubscribeListener::shutdown()
{
    stopAwaiting();
    if (mShutDown)
        return;
    mShutDown = true;
    if (mTransaction) {
        mTransaction->setListener(nullptr);
        mTransaction = nullptr;
    }
}

void SubscribeListener::handleHeaderComplete(pavo_http::ClientTransaction* transaction)
{
    if (mShutDown)
        return;
    pavo_http::WebResponse* response = transaction->getResponse();
    if (!response || response->getResponseCode() != 200 || !response->hasField("SID") ||
        !response->hasField("TIMEOUT") || response->hasField("NT") || response->hasField("CALLBACK")) {
        handleError(transaction);
        return;
    }
    const int seconds = grantedSeconds(response->getField("TIMEOUT"));
    KZ_LOG(5, "Got subscription with timeout %d", seconds);
    if (SubscriptionManager* manager = SubscriptionManager::running())
        manager->subscriptionComplete(mService, response->getField("SID"), seconds,
                                      transaction->getRequest() && transaction->getRequest()->hasField("SID"));
    else
        KZ_LOG(2, "Subscription manager is NULL!");   // stopped meanwhile: nothing left to tell
    stopAwaiting();   // the connection may stay open a while yet
}

void SubscribeListener::handleData(pavo_http::ClientTransaction*) {}

void SubscribeListener::handleClose(pavo_http::ClientTransaction* transaction)
{
    pavo_http::WebResponse* response = transaction->getResponse();
    if (!mShutDown && (!response || response->getResponseCode() == 0)) {
        // Closed before any answer: as unanswered as a failed connect.
        handleError(transaction);
        return;
    }
    shutdown();
    delete this;
}

void SubscribeListener::handleError(pavo_http::ClientTransaction* transaction)
{
    if (mShutDown)
        return;
    // No manager: the control point stopped while this was out (a box
    // shutting down as its server goes); nothing is left to tell.
    SubscriptionManager* manager = SubscriptionManager::running();
    if (!manager)
        KZ_LOG(2, "Subscription manager is NULL!");
    else if (mUnsubscribe)
        manager->unsubscribeFailed(mService, transaction->getResponse());
    else
        manager->subscriptionFailed(mService, transaction->getResponse());
    shutdown();
    delete this;
}

UnsubscribeListener::UnsubscribeListener(RemoteService* service) : SubscribeListener(service, true) {}

void UnsubscribeListener::endAnswered()
{
    if (!mTransaction || !mTransaction->getRequest())
        return;
    if (SubscriptionManager* manager = SubscriptionManager::running())
        manager->endAnswered(mTransaction->getRequest()->getField("SID"));
}

void UnsubscribeListener::shutdown()
{
    endAnswered();
    SubscribeListener::shutdown();
}

void UnsubscribeListener::handleHeaderComplete(pavo_http::ClientTransaction* transaction)
{
    KZ_LOG(2, "unsubscribe response");
    if (mShutDown)
        return;
    endAnswered();
    pavo_http::WebResponse* response = transaction->getResponse();
    if (!response || response->getResponseCode() != 200) {
        KZ_LOG(2, "server responded with non-200 (OK) resopnse to unsubscribe");
        handleError(transaction);
    }
}

} // namespace pavo_upnp
