/*
 * Keeps the control point's table of event subscriptions and moves each one from a SUBSCRIBE's
 * answer through its renewals to its end. Answers enter through subscriptionComplete or
 * subscriptionFailed, and handleTick counts the rows down. A NOTIFY passes the header checks of
 * handleSubscriptionNotify and then acceptEvent, which hands the body to the service, parks the
 * message, drops it or refuses it. Parked messages go back through acceptEvent when an answer ends
 * the wait, or are refused by a timer. Decisions are made under mLock and mostly carried out after
 * it is released, because calls into services can come back into the table.
 */
#include "SubscriptionManager.h"

#include <climits>
#include <strings.h>

#include "ControlPointLimits.h"
#include "GenaMessages.h"
#include "StackSelector.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebSocket.h"
#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/Socket.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

// The handler takes plain pointers; the SmartPtr arguments are for keeping the service and the
// response alive while the call waits in the selector.
typedef Tolvane::AsyncCastableEventAgent2<SubscriptionManager, RemoteService*, pavo_http::WebResponse*,
                                          Tolvane::SmartPtr<RemoteService>,
                                          Tolvane::SmartPtr<pavo_http::WebResponse>> ListenersErrorAgent;

// What a NOTIFY may still hold unread when it is refused; read off so that
// the close is a clean one and the publisher reads its answer.
constexpr int kDrainMaxBytes = 64 * 1024;

} // namespace

std::atomic<SubscriptionManager*> SubscriptionManager::sRunning(nullptr);

// The lock is created recursive because endSubscription calls subscriptionRemoved while holding
// it. The manager publishes itself in sRunning in the body, when its lists are already
// constructed.
SubscriptionManager::SubscriptionManager(Tolvane::vector<LocalService*>&)
    : mLock(true), mSubscriptions(32), mEnding(kEndingSubscriptionsMax), mAwaitedAnswers(4),
      mEarlyEvents(kEarlyEventsMax)
{
    sRunning.store(this);
}

SubscriptionManager::~SubscriptionManager()
{
    SubscriptionManager* self = this;
    // Clears sRunning only if it still names this object, so a manager that has taken its place
    // meanwhile stays published.
    sRunning.compare_exchange_strong(self, nullptr);
    {
        Tolvane::AutoLock lock(mLock);
        mSubscriptions.clear();
        mEnding.clear();
        mAwaitedAnswers.clear();
        // Parked publishers get no HTTP answer here; their connections are just closed.
        for (EarlyEvent& event : mEarlyEvents)
            event.connection->close();
        mEarlyEvents.clear();
    }
    // Posted calls, such as the expireEarlyEvents timers and the listener errors, name this object
    // as receiver and must not run after it is gone.
    stackSelector()->removeAgentsByReceiver(this);
}

unsigned int SubscriptionManager::getSubscriptionCount() const
{
    Tolvane::AutoLock lock(mLock);
    return mSubscriptions.size();
}

unsigned int SubscriptionManager::getWaitingEventCount() const
{
    Tolvane::AutoLock lock(mLock);
    return mEarlyEvents.size();
}

// The copy is made under the lock and holds its own reference on the service, so the caller can go
// on using it after the row is erased.
bool SubscriptionManager::getSubscription(RemoteService* service, SubCache& out) const
{
    Tolvane::AutoLock lock(mLock);
    for (const SubCache& subscription : mSubscriptions) {
        if (subscription.service.get() == service) {
            out = subscription;
            return true;
        }
    }
    return false;
}

void SubscriptionManager::subscriptionComplete(RemoteService* service, const std::string& sid, int seconds,
                                               bool renewal)
{
    if (addSubscription(service, sid, seconds, renewal))
        releaseEarlyEvents();   // outside the lock: a released event may restart its subscription
}

// Rows are matched by SID alone, so the renewal flag matters only when the SID is not in the
// table. A known SID returns false because its events never had to wait.
bool SubscriptionManager::addSubscription(RemoteService* service, const std::string& sid, int seconds,
                                          bool renewal)
{
    Tolvane::AutoLock lock(mLock);
    for (SubCache& subscription : mSubscriptions) {
        if (subscription.sid == sid) {
            KZ_LOG(5, "The subscription [%s] for SID [%s] is renewed with timeout [%d]",
                   subscription.eventURL.getString().c_str(), sid.c_str(), seconds);
            // Only the time and the renewing flag change. lastEventKey stays, since a renewal
            // continues the same SEQ count: after event 7 the next one must still be 8.
            subscription.remaining = seconds;
            subscription.renewing = false;
            return false;
        }
    }
    if (renewal) {
        KZ_LOG(5, "renewal of [%s] answered after the subscription ended", sid.c_str());
        return false;
    }
    KZ_LOG(5, "adding subscription [%s] [%s] [%d]", sid.c_str(), service->getEventURL().getString().c_str(),
           seconds);
    // eventSeen starts false, so the 0 stored as lastEventKey is not compared with anything until
    // a first event has been accepted.
    mSubscriptions.push_back(SubCache{service, sid, service->getEventURL(), seconds, 0, false, false});
    service->setSubscribed(true);
    return !mEarlyEvents.empty();
}

void SubscriptionManager::answerAwaited(const void* key, const std::string& host)
{
    Tolvane::AutoLock lock(mLock);
    mAwaitedAnswers.push_back(AwaitedAnswer{key, host});
}

// Removes one entry per call. With two SUBSCRIBEs out to the same host, the end of one leaves the
// other's entry, and events with an unknown SID from that host keep waiting.
void SubscriptionManager::answerEnded(const void* key)
{
    bool waiting = false;
    {
        // The lock is confined to this block, so that releaseEarlyEvents can call into the
        // services without holding it.
        Tolvane::AutoLock lock(mLock);
        for (unsigned int i = 0; i < mAwaitedAnswers.size(); ++i) {
            if (mAwaitedAnswers[i].key == key) {
                mAwaitedAnswers.erase(i);
                break;
            }
        }
        waiting = !mEarlyEvents.empty();
    }
    // Off the stack's thread the waiting events run out instead.
    if (waiting && stackSelector()->isThreadCurrent())
        releaseEarlyEvents();
}

// Reads mAwaitedAnswers without locking; the caller must hold mLock.
bool SubscriptionManager::awaitsAnswerFrom(const std::string& host) const
{
    for (const AwaitedAnswer& awaited : mAwaitedAnswers) {
        if (strcasecmp(awaited.host.c_str(), host.c_str()) == 0)
            return true;
    }
    return false;
}

// Works in two phases: picks the events that need not wait any longer under the lock, then runs
// them through acceptEvent without it. Passing false for mayWait keeps an event from being parked
// a second time.
void SubscriptionManager::releaseEarlyEvents()
{
    Tolvane::vector<EarlyEvent> ready(kEarlyEventsMax);
    {
        Tolvane::AutoLock lock(mLock);
        for (unsigned int i = 0; i < mEarlyEvents.size();) {
            bool known = false;
            for (const SubCache& subscription : mSubscriptions)
                known = known || subscription.sid == mEarlyEvents[i].sid;
            // An event leaves for one of two reasons: its SID is now in the table and it can be
            // checked like any other, or no SUBSCRIBE to its sender is open and acceptEvent will
            // settle it without further waiting.
            if (known || !awaitsAnswerFrom(mEarlyEvents[i].from)) {
                ready.push_back(mEarlyEvents[i]);
                // The next entry moves into position i, so the index is not advanced after an
                // erase. The copy in ready keeps the connection and the request referenced.
                mEarlyEvents.erase(i);
                continue;
            }
            ++i;
        }
    }
    // Outside the lock, oldest first: a refused one restarts its subscription.
    for (EarlyEvent& event : ready)
        acceptEvent(event.connection, event.request, false);
}

// Each parked event posts its own timed call, and one call takes whatever is due by then. For
// events parked at 10000 ms and 10400 ms, the first timer normally finds only the first one due
// and leaves the second to its own timer. A call that finds nothing due does nothing.
void SubscriptionManager::expireEarlyEvents()
{
    const uint64_t now = Tolvane::Clock::nowMs();
    Tolvane::vector<EarlyEvent> expired(kEarlyEventsMax);
    {
        Tolvane::AutoLock lock(mLock);
        for (unsigned int i = 0; i < mEarlyEvents.size();) {
            // An event is due at the very millisecond of its deadline; with a plain less-than, a
            // timer firing exactly then would leave it behind with no timer of its own.
            if (mEarlyEvents[i].deadlineMs <= now) {
                expired.push_back(mEarlyEvents[i]);
                mEarlyEvents.erase(i);
                continue;
            }
            ++i;
        }
    }
    for (EarlyEvent& event : expired) {
        KZ_LOG(2, "event for [%s] from [%s] waited %u ms for the answer to its SUBSCRIBE; refused",
               event.sid.c_str(), event.from.c_str(), kEarlyEventWaitMs);
        answer(event.connection, 412);
    }
}

// Posted rather than called directly, so listeners run later from the selector and not inside the
// transaction callback that reported the failure.
void SubscriptionManager::postListenersError(RemoteService* service, pavo_http::WebResponse* response)
{
    (new ListenersErrorAgent(this, &SubscriptionManager::sendInformListenersError, service, response))
        ->send(stackSelector());
}

void SubscriptionManager::subscriptionFailed(RemoteService* service, pavo_http::WebResponse* response)
{
    KZ_LOG(2, "Subscription failed:");
    if (response)
        response->printHeader();
    postListenersError(service, response);
    // Declared before the lock and therefore destroyed after it: if this is the last reference,
    // the service is destroyed with mLock already released.
    Tolvane::SmartPtr<RemoteService> hold(service);   // the table may hold the last reference
    Tolvane::AutoLock lock(mLock);
    for (unsigned int i = 0; i < mSubscriptions.size(); ++i) {
        if (mSubscriptions[i].service.get() == service) {
            mSubscriptions.erase(i);
            service->setSubscribed(false);
            return;
        }
    }
}

void SubscriptionManager::unsubscribeFailed(RemoteService* service, pavo_http::WebResponse* response)
{
    KZ_LOG(2, "unsubscribe of %s refused", service->getServiceID().c_str());
    if (response)
        response->printHeader();
    postListenersError(service, response);
}

// Erases every row of the service, where subscriptionFailed stops at the first. A service without
// rows is no error.
void SubscriptionManager::subscriptionRemoved(RemoteService* service)
{
    Tolvane::SmartPtr<RemoteService> hold(service);   // the table may hold the last reference
    Tolvane::AutoLock lock(mLock);
    for (unsigned int i = 0; i < mSubscriptions.size();) {
        if (mSubscriptions[i].service.get() == service)
            mSubscriptions.erase(i);
        else
            ++i;
    }
}

std::string SubscriptionManager::endSubscription(RemoteService* service)
{
    Tolvane::SmartPtr<RemoteService> hold(service);   // the table may hold the last reference
    Tolvane::AutoLock lock(mLock);
    for (const SubCache& subscription : mSubscriptions) {
        if (subscription.service.get() != service)
            continue;
        // Only the first is sent an UNSUBSCRIBE, so only its answer is awaited.
        const std::string sid = subscription.sid;
        // When the list is full the oldest entry gives way. Later events of that SID are no longer
        // recognised as ending and take the path of an unknown SID.
        if (mEnding.size() >= kEndingSubscriptionsMax) {
            KZ_LOG(2, "%u subscriptions are being ended already; an event of [%s] is refused again",
                   mEnding.size(), mEnding[0].sid.c_str());
            mEnding.erase(0);
        }
        // The loop variable refers into the table, so the host is read before subscriptionRemoved
        // erases the row. The SID was copied for the same reason, and the loop must not continue
        // afterwards.
        mEnding.push_back(EndingSubscription{sid, subscription.eventURL.getHost()});
        subscriptionRemoved(service);
        return sid;
    }
    KZ_LOG(2, "No subscription found, returning empty string");
    return std::string();
}

// An unknown SID is ignored; its entry may have been pushed out when the list was full.
void SubscriptionManager::endAnswered(const std::string& sid)
{
    Tolvane::AutoLock lock(mLock);
    for (unsigned int i = 0; i < mEnding.size(); ++i) {
        if (mEnding[i].sid == sid) {
            mEnding.erase(i);
            return;
        }
    }
}

std::string SubscriptionManager::getSID(RemoteService* service) const
{
    Tolvane::AutoLock lock(mLock);
    for (const SubCache& subscription : mSubscriptions) {
        if (subscription.service.get() == service)
            return subscription.sid;
    }
    KZ_LOG(2, "No subscription found, returning empty string");
    return std::string();
}

// Changes the row it is given, so the caller must hold mLock when the row is in the table. After
// key 7 only 8 passes; a repeated 7 or a 9 returns false and leaves lastEventKey at 7. After
// 4294967295 the next key is 1, because 0 is reserved for the initial event.
bool SubscriptionManager::verifyEventKey(unsigned int key, SubCache& subscription)
{
    if (subscription.eventSeen) {
        const uint32_t expected = subscription.lastEventKey == UINT32_MAX ? 1u : subscription.lastEventKey + 1u;
        if (key != expected)
            return false;
    }
    subscription.eventSeen = true;
    subscription.lastEventKey = key;
    return true;
}

void SubscriptionManager::answer(pavo_http::WebSocket* connection, unsigned int status)
{
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse(status));
    response->addField("Content-Length", "0");
    response->addField("Connection", "close");
    connection->send(response);
    // Takes only bytes that have already arrived, so a slow sender cannot hold up the stack's
    // thread here. Sixteen full reads of 4096 bytes reach the 64 KiB limit. Closing with unread
    // input can make TCP reset the connection and lose the answer.
    int drained = 0;
    char buffer[4096];
    while (drained < kDrainMaxBytes && connection->getBytesAvailable() > 0) {
        const int got = connection->read(buffer, sizeof(buffer));
        if (got <= 0)
            break;
        drained += got;
    }
    connection->close();
}

// Checks what can be judged from the headers alone, before the table is consulted: a missing field
// gets 400, a wrong NT or NTS 412, a body over the limit 413 and an announced empty body 400. A
// request without a Content-Length field is let through with length 0.
void SubscriptionManager::handleSubscriptionNotify(pavo_http::WebSocket* connection,
                                                   pavo_http::WebRequest* request)
{
    if (!connection || !request)
        return;
    if (!request->hasAllFields(4, "NT", "NTS", "SEQ", "SID")) {
        KZ_LOG(2, "did not get one of the required fields!");
        answer(connection, 400);
        return;
    }
    if (request->getField("NT") != "upnp:event" || request->getField("NTS") != "upnp:propchange") {
        KZ_LOG(2, "NT / NTS fields do not have the correct values");
        answer(connection, 412);
        return;
    }
    const unsigned int key = eventKey(request->getField("SEQ"));
    unsigned long long contentLength = 0;
    request->getFieldUnsigned64("Content-Length", contentLength);
    const std::string sid = request->getField("SID");
    KZ_LOG(6, "subscription notify [%s] [%d]", sid.c_str(), static_cast<int>(key));
    // An empty body has ended before the connection is ours, so nothing
    // would ever tell the service that it is complete.
    if (contentLength > kRemoteEventMaxBytes || (contentLength == 0 && request->hasField("Content-Length"))) {
        KZ_LOG(2, "event for [%s] announces %llu bytes; refused", sid.c_str(), contentLength);
        answer(connection, contentLength > kRemoteEventMaxBytes ? 413 : 400);
        return;
    }
    acceptEvent(connection, request, true);
}

void SubscriptionManager::acceptEvent(pavo_http::WebSocket* connection, pavo_http::WebRequest* request,
                                      bool mayWait)
{
    // Read from the request again because a parked event comes back with nothing but its
    // connection and request.
    const unsigned int key = eventKey(request->getField("SEQ"));
    unsigned long long contentLength = 0;
    request->getFieldUnsigned64("Content-Length", contentLength);
    const std::string sid = request->getField("SID");
    Tolvane::Socket::Address sender;
    // If the address cannot be read, the sender is an empty text, which matches no publisher whose
    // host is known.
    const std::string from = connection->getRemoteAddress(sender) == 0 ? sender.toString() : std::string();

    Tolvane::SmartPtr<RemoteService> service;
    bool inSequence = false;
    bool ending = false;
    {
        Tolvane::AutoLock lock(mLock);
        bool known = false;
        for (SubCache& subscription : mSubscriptions) {
            if (subscription.sid != sid)
                continue;
            // Set before the sender is compared. A known SID from the wrong host therefore neither
            // waits nor counts as ending; service stays null and the answer is 412.
            known = true;
            if (strcasecmp(from.c_str(), subscription.eventURL.getHost().c_str()) != 0) {
                KZ_LOG(2, "NOTIFY for [%s] from [%s], not from its publisher [%s]", sid.c_str(),
                       from.c_str(), subscription.eventURL.getHost().c_str());
                break;
            }
            service = subscription.service;
            // The check also records the key, so it has to happen under the lock; the result is
            // kept and acted on after the lock is released.
            inSequence = verifyEventKey(key, subscription);
            break;
        }
        for (const EndingSubscription& end : mEnding)
            ending = ending || (!known && end.sid == sid && strcasecmp(from.c_str(), end.host.c_str()) == 0);
        if (!known && !ending && mayWait && awaitsAnswerFrom(from)) {
            // With the list full the event is not parked but falls through to the 412 for an
            // unknown SID.
            if (mEarlyEvents.size() < kEarlyEventsMax) {
                KZ_LOG(5, "event for [%s] from [%s] came before the answer to our SUBSCRIBE; it waits",
                       sid.c_str(), from.c_str());
                // The entry holds references on the connection and the request, which keeps both
                // alive after this call returns without an answer.
                mEarlyEvents.push_back(EarlyEvent{connection, request, sid, from,
                                                  Tolvane::Clock::nowMs() + kEarlyEventWaitMs});
                (new Tolvane::AsyncEventAgent0<SubscriptionManager>(this, &SubscriptionManager::expireEarlyEvents))
                    ->sendTimed(stackSelector(), kEarlyEventWaitMs);
                return;
            }
            KZ_LOG(2, "%u events wait for answers to SUBSCRIBE already; the one for [%s] is refused",
                   mEarlyEvents.size(), sid.c_str());
        }
    }
    if (ending) {
        KZ_LOG(5, "event for [%s], whose UNSUBSCRIBE is under way, taken and dropped", sid.c_str());
        answer(connection, 200);
        return;
    }
    // Reached for an unknown SID, for a known one from another host, and for an event that found
    // no room to wait.
    if (!service) {
        KZ_LOG(2, "Did not find matching SID");
        answer(connection, 412);
        return;
    }
    // A gap means that a change was missed. With 4 as the last key, a 6 is refused and the service
    // subscribes anew, which brings an initial event with all evented variables. The local
    // SmartPtr keeps the service alive while unsubscribe takes its row away.
    if (!inSequence) {
        KZ_LOG(2, "event key [%u] out-of-sync - restarting subscription", key);
        answer(connection, 412);
        service->unsubscribe();
        service->subscribe();
        return;
    }
    // The length was held against kRemoteEventMaxBytes in handleSubscriptionNotify before the
    // event could get here or be parked. Unlike the refusals, this path leaves the connection
    // open, since the service still reads the body from it.
    service->acceptEventData(connection, stackSelector(), static_cast<unsigned int>(contentLength));
    connection->sendHttpResponseOK();
}

// Counts each row down by one and sorts out the due ones under the lock, then calls the services
// without it. Renewal copies the service reference and the SID, because the rows may change before
// the calls are made.
void SubscriptionManager::handleTick()
{
    struct Renewal {
        Tolvane::SmartPtr<RemoteService> service;
        std::string sid;
    };
    Tolvane::vector<Renewal> renewals(4);
    Tolvane::vector<Tolvane::SmartPtr<RemoteService>> dropped(4);
    {
        Tolvane::AutoLock lock(mLock);
        for (unsigned int i = 0; i < mSubscriptions.size();) {
            SubCache& subscription = mSubscriptions[i];
            // Stops at the smallest int, since going below it would be signed overflow.
            if (subscription.remaining > INT_MIN)
                --subscription.remaining;
            // The renewing flag lets one renewal go out per period; subscriptionComplete clears
            // it. A lease no longer than kRenewBeforeSeconds is renewed on its first tick. A row
            // is dropped only on a later tick than the one that asked for its renewal, once its
            // time is used up without an answer.
            if (!subscription.renewing && subscription.remaining <= kRenewBeforeSeconds) {
                subscription.renewing = true;
                renewals.push_back(Renewal{subscription.service, subscription.sid});
            } else if (subscription.renewing && subscription.remaining <= 0) {
                KZ_LOG(5, "subscription [%s] timed out", subscription.sid.c_str());
                // Takes a reference before the erase, so the service outlives its row until
                // setSubscribed has been called outside the lock.
                dropped.push_back(subscription.service);
                mSubscriptions.erase(i);
                continue;
            }
            ++i;
        }
    }
    // Outside the lock: a renewal that fails at once comes back into the table.
    for (Renewal& renewal : renewals)
        renewal.service->resubscribe(renewal.sid);
    for (Tolvane::SmartPtr<RemoteService>& service : dropped)
        service->setSubscribed(false);
}

// Runs from the selector as the target of ListenersErrorAgent. The response can be null, as
// subscriptionFailed and unsubscribeFailed pass it on without requiring one.
void SubscriptionManager::sendInformListenersError(RemoteService* service, pavo_http::WebResponse* response)
{
    service->informListenersError(response);
}

} // namespace pavo_upnp
