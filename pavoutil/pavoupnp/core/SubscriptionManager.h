#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "RemoteService.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/URI.h"
#include "kz/Vector.h"

namespace pavo_http {
class WebRequest;
class WebResponse;
class WebSocket;
}

namespace pavo_upnp {

class LocalService;

// One live subscription to a remote service's events.
struct SubCache
{
    Tolvane::SmartPtr<RemoteService> service;   // keeps the device tree alive
    std::string sid;
    Tolvane::URI eventURL;                      // the publisher, at subscription time
    int remaining;                              // seconds, counted down by the tick
    uint32_t lastEventKey;                      // SEQ of the last accepted event
    bool renewing;                              // a renewal is out and unanswered
    bool eventSeen;                             // an event was accepted since subscribing
};

// The control point's table of event subscriptions: renews them before they
// run out, takes the publishers' NOTIFY messages on the controller's event
// callback, checks their SID, sender and sequence, and hands the event
// bodies to the services. A NOTIFY whose SID is not known yet, from a
// publisher whose answer to a new SUBSCRIBE is still to be read, waits for
// that answer for a bounded time. A publisher ends a subscription whose
// event is refused: while our UNSUBSCRIBE of one is unanswered, an event of
// it is taken and dropped, so that the UNSUBSCRIBE still finds it there.
//
// One per controller while it runs; running() is that one. The remote
// services reach it through running().
//
// Threads: the table is guarded by one lock, since unsubscribe comes from
// callers' threads; NOTIFY, the tick and the transactions come on the
// stack's thread.
class SubscriptionManager
{
public:
    // The controller's local services are routed by the controller itself.
    explicit SubscriptionManager(Tolvane::vector<LocalService*>& localServices);
    // Drops the subscriptions without telling anyone.
    virtual ~SubscriptionManager();

    // The manager of the running controller; null before init and after
    // shutdown.
    static SubscriptionManager* running() { return sRunning.load(); }

    // A SUBSCRIBE was answered: a renewal of a known SID, or a new one. The
    // answer to a renewal whose subscription ended meanwhile starts nothing.
    void subscriptionComplete(RemoteService* service, const std::string& sid, int seconds, bool renewal = false);
    // A SUBSCRIBE or a renewal failed: the service's listeners hear of it and
    // its subscription ends.
    void subscriptionFailed(RemoteService* service, pavo_http::WebResponse* response);
    // An UNSUBSCRIBE was refused: the listeners hear of it; the table, which
    // may already hold the service's next subscription, is left alone.
    void unsubscribeFailed(RemoteService* service, pavo_http::WebResponse* response);
    void subscriptionRemoved(RemoteService* service);
    // Takes the service's subscriptions out of the table for an UNSUBSCRIBE
    // and returns the SID of the first (empty without one), whose events are
    // taken and dropped until endAnswered.
    std::string endSubscription(RemoteService* service);
    void endAnswered(const std::string& sid);
    // A new SUBSCRIBE to `host` is out (`key` names it until answerEnded);
    // events from that host with an unknown SID wait for its answer.
    void answerAwaited(const void* key, const std::string& host);
    void answerEnded(const void* key);
    // The SID of the service's first subscription, or an empty text.
    std::string getSID(RemoteService* service) const;
    // Accepts the next SEQ of the subscription: any for its first event,
    // then only the one after the last (1 after 4294967295).
    bool verifyEventKey(unsigned int key, SubCache& subscription);

    // A NOTIFY on the event callback path; answered 200, 400 or 412, and
    // its connection closed once its body is read or refused.
    void handleSubscriptionNotify(pavo_http::WebSocket* connection, pavo_http::WebRequest* request);
    // Once a second, on the stack's thread.
    void handleTick();
    void sendInformListenersError(RemoteService* service, pavo_http::WebResponse* response);

    unsigned int getSubscriptionCount() const;
    // NOTIFY messages waiting for the answer to their SUBSCRIBE.
    unsigned int getWaitingEventCount() const;
    // A copy of the service's first subscription; false when it has none.
    bool getSubscription(RemoteService* service, SubCache& out) const;

private:
    SubscriptionManager(const SubscriptionManager&) = delete;
    SubscriptionManager& operator=(const SubscriptionManager&) = delete;

    struct AwaitedAnswer {
        const void* key;      // compared only
        std::string host;
    };
    struct EndingSubscription {
        std::string sid;
        std::string host;   // the publisher
    };
    struct EarlyEvent {
        Tolvane::SmartPtr<pavo_http::WebSocket> connection;
        Tolvane::SmartPtr<pavo_http::WebRequest> request;
        std::string sid;
        std::string from;
        uint64_t deadlineMs;
    };

    void postListenersError(RemoteService* service, pavo_http::WebResponse* response);
    // True when the table took a new SID while events wait.
    bool addSubscription(RemoteService* service, const std::string& sid, int seconds, bool renewal);
    static void answer(pavo_http::WebSocket* connection, unsigned int status);
    // Hands an event of a checked NOTIFY to its service, keeps it while its
    // SUBSCRIBE is unanswered (when `mayWait`), or refuses it.
    void acceptEvent(pavo_http::WebSocket* connection, pavo_http::WebRequest* request, bool mayWait);
    bool awaitsAnswerFrom(const std::string& host) const;
    // Events that can go on now: their SID became known, or no answer
    // they could wait for is left. On the stack's thread.
    void releaseEarlyEvents();
    void expireEarlyEvents();

    mutable Tolvane::Mutex mLock;                 // recursive; guards the four lists
    Tolvane::vector<SubCache> mSubscriptions;     // in order of creation
    Tolvane::vector<EndingSubscription> mEnding;  // at most kEndingSubscriptionsMax, oldest first
    Tolvane::vector<AwaitedAnswer> mAwaitedAnswers;
    Tolvane::vector<EarlyEvent> mEarlyEvents;     // at most kEarlyEventsMax, oldest first
    static std::atomic<SubscriptionManager*> sRunning;
};

} // namespace pavo_upnp
