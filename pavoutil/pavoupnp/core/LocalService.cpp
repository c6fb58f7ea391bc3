/*
 * Publishes one UPnP service: it renders the service's XML descriptions and runs its event
 * subscriptions. A SUBSCRIBE request becomes an entry in mSubscribers, and each entry holds its
 * own queue of events, its callback URLs and at most one running notifier. Events enter through
 * queueEvent, leave through deliver, and notifierFinished or retryDelivery moves the queue on. The
 * subscriber list is worked on the dispatcher thread, so calls that may come from other threads
 * post themselves there first. Subscribers are looked up again by SID after a step that can remove
 * one, because removal shifts the indices.
 */
#include "LocalService.h"

#include <cstdio>
#include <tinyxml.h>

#include "Controller.h"
#include "DescriptionResponse.h"
#include "GenaMessages.h"
#include "HttpAnswer.h"
#include "LocalDevice.h"
#include "UpnpProtocol.h"
#include "XmlText.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/Tracer.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebServer.h"
#include "WebSocket.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

// With a null root the parent is asked for its root device; with a null parent as well, mRoot
// stays null and the config id becomes "0". The type, variables and actions are still empty here,
// and the concrete service fills them in afterwards. postTick comes last because it posts to
// mDispatcher, which must have been chosen by then.
LocalService::LocalService(LocalDevice* parent, RootDevice* root)
    : mSubscribers(32), mServiceType(nullptr), mMajorSpec(0), mMinorSpec(0), mParent(parent),
      mRoot(root ? root
                 : dynamic_cast<RootDevice*>(parent ? parent->getRootLocalDevice() : nullptr)),
      mDispatcher(nullptr)
{
    char configId[16];
    snprintf(configId, sizeof(configId), "%d", parent ? static_cast<int>(parent->getConfigId()) : 0);
    mConfigId = configId;

    mDispatcher = Controller::getInstance()->getInternalThread();
    if (!mDispatcher) {
        // Not yet initialised: the controller will run on the web server's
        // selector, so the service's work goes there from the start.
        mDispatcher = pavo_http::WebServer::getSingleton()->getSelector();
    }
    postTick();
}

// Pending work goes first, while the members it uses still exist; actions and type are deleted
// after it. On the dispatcher itself dropPendingWork is called directly, since a synchronous event
// sent to the own thread would wait for a thread that is busy waiting.
LocalService::~LocalService()
{
    if (mDispatcher) {
        if (mDispatcher->isThreadCurrent()) {
            dropPendingWork();
        } else {
            // On the dispatcher, so a tick running now finishes before we go.
            (new Tolvane::SyncEventAgent0<LocalService>(this, &LocalService::dropPendingWork))
                ->send(mDispatcher);
        }
    }
    for (Action* action : mActions)
        delete action;
    mActions.clear();
    delete mServiceType;
}

// Runs on the dispatcher. Agents addressed to this object are removed before the subscribers are
// torn down, so that no queued tick, retry or posted send reaches the service after it is gone.
// Notifiers are held by raw pointer and need an explicit delete before the list is cleared.
void LocalService::dropPendingWork()
{
    mDispatcher->removeAgentsByReceiver(this);
    for (Subscriber& subscriber : mSubscribers) {
        delete subscriber.notifier;
        subscriber.notifier = nullptr;
    }
    mSubscribers.clear();
}

// Posts one tick only; tickSubscriptions calls this again at its end, which keeps the countdown
// going. A return path there that skipped the call would stop subscriptions from ever timing out.
void LocalService::postTick()
{
    (new Tolvane::AsyncEventAgent0<LocalService>(this, &LocalService::tickSubscriptions))
        ->sendTimed(mDispatcher, kTickMs);
}

void LocalService::tickSubscriptions()
{
    // The index moves on only when the entry stays, because removing one slides the next into its
    // place. With remaining times 1 and 5, the first drops to 0 and is removed, and the second,
    // now at index 0, is counted down to 4 in the same pass.
    for (unsigned int i = 0; i < mSubscribers.size();) {
        Subscriber& subscriber = mSubscribers[i];
        // An entry that already stands at 0 is not decremented, which would wrap an unsigned
        // counter, but goes straight to removal below.
        if (subscriber.remainingTime > 0)
            --subscriber.remainingTime;
        if (subscriber.remainingTime == 0) {
            KZ_LOG(5, "Subscription timed out service[%s] SID[%s] notifyURL[%s]",
                   getServiceTypeIDString().c_str(), subscriber.sid.c_str(),
                   subscriber.callbacks.empty() ? "" : subscriber.callbacks[0].getString().c_str());
            removeSubscriber(i);
            continue;
        }
        ++i;
    }
    postTick();
}

std::string LocalService::getServiceTypeIDString() const
{
    return mServiceType ? mServiceType->getTypeIdString() : std::string();
}

IDevice* LocalService::getParentDev()
{
    return mParent;
}

IDevice* LocalService::getRootDev()
{
    return static_cast<LocalDevice*>(mRoot);
}

// Setting the same pointer again keeps the object; a different one replaces and deletes the old
// type. URLs, service id and description are not refreshed here, so a change of type calls for
// makeURLs, makeServiceID and genSCPDXML again.
void LocalService::setServiceType(TypeID* type)
{
    if (type != mServiceType)
        delete mServiceType;
    mServiceType = type;
}

// This implementation knows no parameters: it logs the pair and changes nothing. A service that
// has settable parameters overrides it.
void LocalService::updateServiceParam(std::string name, std::string value, bool)
{
    KZ_LOG(2, "No service has a key[%s] and value[%s]", name.c_str(), value.c_str());
}

// Derives the three URLs from type name and version: type "AVTransport" with version 1 gives the
// paths /upnp/xml/services/AVTransport1.xml, /upnp/event/AVTransport1 and
// /upnp/control/AVTransport1. Host and port are placeholders, as getXML publishes just the path.
// Without a type the URLs stay as they were.
void LocalService::makeURLs()
{
    KZ_TRACE(6);
    if (!mServiceType) {
        KZ_LOG(0, "service type has not been set yet - set first, then call");
        return;
    }
    const char* type = mServiceType->getType().c_str();
    const unsigned int version = mServiceType->getVersionNumber();
    char url[256];
    snprintf(url, sizeof(url), "http://0.0.0.0:0/upnp/xml/services/%s%u.xml", type, version);
    mSCPDURL = Tolvane::URI(url);
    snprintf(url, sizeof(url), "http://0.0.0.0:0/upnp/event/%s%u", type, version);
    mEventURL = Tolvane::URI(url);
    snprintf(url, sizeof(url), "http://0.0.0.0:0/upnp/control/%s%u", type, version);
    mControlURL = Tolvane::URI(url);
}

// The id is the bare type name without the version; getXML puts kServiceIdPrefix in front of it.
// Two services of the same type would therefore share an id.
void LocalService::makeServiceID()
{
    KZ_TRACE(6);
    if (!mServiceType) {
        KZ_LOG(1, "service type has not been set yet - set first, then call");
        return;
    }
    mServiceID = mServiceType->getType();
}

// Builds the service's entry for the device description as a new element, which the caller has to
// link into a document or delete.
TiXmlElement* LocalService::getXML() const
{
    TiXmlElement* service = new TiXmlElement("service");
    addTextElement(service, "serviceType", getServiceTypeIDString());
    addTextElement(service, "serviceId", kServiceIdPrefix + mServiceID);
    addTextElement(service, "SCPDURL", mSCPDURL.getPath());
    addTextElement(service, "controlURL", mControlURL.getPath());
    bool evented = false;
    // One evented variable is enough to offer an event URL, so the search stops at the first.
    // Without any, the element is still written but left empty, which tells control points that
    // there is nothing to subscribe to.
    for (unsigned int i = 0; i < mVars.size() && !evented; ++i)
        evented = mVars[i].isEvented();
    if (evented)
        addTextElement(service, "eventSubURL", mEventURL.getPath());
    else
        service->LinkEndChild(new TiXmlElement("eventSubURL"));
    return service;
}

// Takes over the action in either case: it joins mActions, or it is deleted. After a false return
// the caller's pointer must not be used again.
bool LocalService::addCheckedAction(Action* action, const char* signature)
{
    if (!action->checkTypes(signature)) {
        KZ_LOG(2, "invalid action types for action %s - discarding", action->getName().c_str());
        delete action;
        return false;
    }
    mActions.push_back(action);
    return true;
}

// Renders the variables and actions as they are now and keeps the text in mSCPD. Whatever is
// appended later does not show until this runs again. LinkEndChild hands each element to its
// parent, so the document on the stack frees the whole tree on return.
void LocalService::genSCPDXML()
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    TiXmlElement* scpd = new TiXmlElement("scpd");
    scpd->SetAttribute("xmlns", kServiceNamespace);

    TiXmlElement* spec = new TiXmlElement("specVersion");
    char number[16];
    snprintf(number, sizeof(number), "%u", mMajorSpec);
    addTextElement(spec, "major", number);
    snprintf(number, sizeof(number), "%u", mMinorSpec);
    addTextElement(spec, "minor", number);
    scpd->LinkEndChild(spec);

    TiXmlElement* actionList = new TiXmlElement("actionList");
    for (const Action* action : mActions)
        actionList->LinkEndChild(action->getXML());
    scpd->LinkEndChild(actionList);

    TiXmlElement* stateTable = new TiXmlElement("serviceStateTable");
    for (unsigned int i = 0; i < mVars.size(); ++i)
        stateTable->LinkEndChild(mVars[i].getStateVarXML());
    scpd->LinkEndChild(stateTable);

    document.LinkEndChild(scpd);
    mSCPD = printDocument(document);
}

// Answers from the cached text without looking at the request, so genSCPDXML must have run before
// the first request for the description arrives.
void LocalService::handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest*)
{
    sendDescription(connection, mSCPD);
    connection->close();
}

// ---------------------------------------------------------------------------
// Event publishing

namespace {

// A callback must lead back to the host that subscribed: otherwise anyone
// could make the box send its events, again and again, to a third host.
bool pointsAt(const Tolvane::URI& url, const Tolvane::Socket::Address& host)
{
    Tolvane::Socket::Address target;
    return target.setAddress(url.getHost().c_str()) && target.address == host.address;
}

// Reports the time the service grants, which may differ from the time asked for: 300 seconds are
// written as "Second-300". Used for new subscriptions and renewals alike, and closes the
// connection.
void answerSubscription(pavo_http::WebSocket* connection, const std::string& sid, unsigned int seconds)
{
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse(200));
    response->addField("SERVER", Controller::getInstance()->getServerString());
    response->addField("SID", sid);
    response->addField("TIMEOUT", "Second-" + std::to_string(seconds));
    connection->send(response);
    connection->close();
}

} // namespace

// The SID field alone decides which way a request goes. A request that carries both SID and
// CALLBACK is thus taken as a renewal and refused there with 400.
void LocalService::handleSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    KZ_TRACE(7);
    if (request->hasField("SID")) {
        KZ_LOG(7, "Has SID, therefore resubscribe");
        renewSubscription(connection, request);
    } else {
        KZ_LOG(7, "No SID, new subscription");
        newSubscription(connection, request);
    }
}

// Checks the request step by step and answers the first failure: 500 when the list is full, 412
// for missing fields, a wrong NT or no usable callback. Nothing is stored until the checks have
// passed, so a refused request leaves no trace in mSubscribers.
void LocalService::newSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    KZ_TRACE(6);
    if (mSubscribers.size() >= kMaxSubscribers) {
        KZ_LOG(2, "Max number of subscriptions, cannot accept new subscription");
        answerAndClose(connection, 500);
        return;
    }
    if (!request->hasAllFields(3, "HOST", "CALLBACK", "NT")) {
        KZ_LOG(2, "Invalid SUBCRIBE header: ");
        request->printHeader();
        answerAndClose(connection, 412);
        return;
    }
    if (request->getField("NT") != "upnp:event") {
        KZ_LOG(2, "NT field != upnp:event");
        answerAndClose(connection, 412);
        return;
    }
    const std::string callback = request->getField("CALLBACK");
    KZ_LOG(6, "Callbacks: %s", callback.c_str());
    Subscriber subscriber;
    if (!parseCallbackUrls(callback, subscriber.callbacks)) {
        KZ_LOG(2, "Invalid URL in CALLBACK: %s", callback.c_str());
        answerAndClose(connection, 412);
        return;
    }
    // A subscriber on several networks offers one URL on each; only those
    // on the host it asked from are used.
    Tolvane::Socket::Address subscriberAddress;
    connection->getRemoteAddress(subscriberAddress);
    // Erasing moves the next URL to index i, so i advances only past a URL that is kept. The order
    // of the remaining URLs is preserved, and with it the order in which deliveryFailed tries
    // them.
    for (unsigned int i = 0; i < subscriber.callbacks.size();) {
        if (pointsAt(subscriber.callbacks[i], subscriberAddress)) {
            ++i;
            continue;
        }
        KZ_LOG(5, "CALLBACK [%s] does not lead back to the subscriber [%s], left out",
               subscriber.callbacks[i].getString().c_str(), subscriberAddress.toString().c_str());
        subscriber.callbacks.erase(i);
    }
    if (subscriber.callbacks.empty()) {
        KZ_LOG(2, "no CALLBACK of [%s] leads back to the subscriber [%s]; refused", callback.c_str(),
               subscriberAddress.toString().c_str());
        answerAndClose(connection, 412);
        return;
    }
    subscriber.remainingTime = subscriptionSeconds(request->getField("TIMEOUT"));
    connection->getLocalAddress(subscriber.localAddress);
    // The local address is reused as the source of outgoing NOTIFY connections. Port 0 leaves the
    // choice of a free port to the system instead of asking for the one the web server is using.
    subscriber.localAddress.setPort(0);
    subscriber.sid = generateSid();
    KZ_LOG(5, "SUBSCRIBE service[%s] SID[%s] notifyURL[%s] timeout [%u]", getServiceTypeIDString().c_str(),
           subscriber.sid.c_str(), subscriber.callbacks[0].getString().c_str(), subscriber.remainingTime);
    answerSubscription(connection, subscriber.sid, subscriber.remainingTime);

    // Listed before its first event is out, so that changes made meanwhile
    // queue behind it instead of passing it by.
    mSubscribers.push_back(subscriber);
    sendInitialNotify(mSubscribers[mSubscribers.size() - 1]);
}

// Returns whether the subscriber is still listed afterwards. The SID is copied first because
// queueEvent can remove the entry that the reference points to.
bool LocalService::sendInitialNotify(Subscriber& subscriber)
{
    KZ_TRACE(7);
    const int index = findSubscriber(subscriber.sid);
    if (index < 0)
        return false;
    const std::string sid = subscriber.sid;
    // The answer that carries the SID has been written. Some subscribers
    // answer 200 to an event whose SID they have not read yet and drop it, so
    // the event waits a moment for the answer to be read first; one that
    // refuses it with 412 gets it again a little later.
    mSubscribers[index].retryPending = true;
    queueEvent(static_cast<unsigned int>(index),
               std::make_shared<const std::string>(buildPropertySet(mVars, false)), true);
    (new Tolvane::AsyncEventAgent1<LocalService, std::string>(this, &LocalService::retryDelivery, sid))
        ->sendTimed(mDispatcher, kInitialEventDelayMs);
    return findSubscriber(sid) >= 0;
}

// A renewal replaces the remaining time and does not add to it: with 40 seconds left and 300
// granted, 300 remain. SID, event numbering, queue and chosen callback stay untouched, so events
// carry on where they were.
void LocalService::renewSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    KZ_TRACE(6);
    if (!request->hasField("SID")) {
        KZ_LOG(2, "Invalid request to renew with SID");
        answerAndClose(connection, 412);
        return;
    }
    if (request->hasField("CALLBACK") || request->hasField("NT")) {
        KZ_LOG(5, "Invalid request to renew with both NT and CALLBACK fields");
        answerAndClose(connection, 400);
        return;
    }
    const std::string sid = request->getField("SID");
    const int index = findSubscriber(sid);
    if (index < 0) {
        KZ_LOG(2, "Did not find matching SID");
        answerAndClose(connection, 412);
        return;
    }
    Subscriber& subscriber = mSubscribers[index];
    KZ_LOG(5, "RESUBSCRIBE service[%s] SID[%s] notifyURL[%s]", getServiceTypeIDString().c_str(), sid.c_str(),
           subscriber.callbacks[subscriber.currentCallback].getString().c_str());
    const std::string timeout = request->getField("TIMEOUT");
    if (!timeout.empty())
        KZ_LOG(7, "RESUBSCRIBE message got timeout: %s", timeout.c_str());
    subscriber.remainingTime = subscriptionSeconds(timeout);
    answerSubscription(connection, sid, subscriber.remainingTime);
}

// Queued events and a delivery in progress are dropped together with the entry. A retry timer may
// still be pending; it finds no such SID later and does nothing.
void LocalService::deleteSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    KZ_TRACE(6);
    if (!request->hasField("SID")) {
        KZ_LOG(2, "No SID in header");
        answerAndClose(connection, 412);
        return;
    }
    if (request->hasField("CALLBACK") || request->hasField("NT")) {
        KZ_LOG(5, "Invalid UNSUBSCRIBE request with both NT and CALLBACK fields");
        answerAndClose(connection, 400);
        return;
    }
    const std::string sid = request->getField("SID");
    const int index = findSubscriber(sid);
    if (index < 0) {
        KZ_LOG(2, "Did not find matching SID[%s] for UNSUBSCRIBE", sid.c_str());
        answerAndClose(connection, 412);
        return;
    }
    const Subscriber& subscriber = mSubscribers[index];
    KZ_LOG(5, "UNSUBSCRIBE service[%s] SID[%s] notifyURL[%s]", getServiceTypeIDString().c_str(), sid.c_str(),
           subscriber.callbacks[subscriber.currentCallback].getString().c_str());
    removeSubscriber(static_cast<unsigned int>(index));
    answerAndClose(connection, 200);
    KZ_LOG(5, "Removing subscription with SID: %s", sid.c_str());
}

// Several calls posted in quick succession merge: the first to run sends the changes of all, and
// the others find none left. With no subscribers the changed marks are kept.
void LocalService::sendChangedVars()
{
    if (!mDispatcher->isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<LocalService>(this, &LocalService::sendChangedVars))->send(mDispatcher);
        return;
    }
    KZ_TRACE(6);
    if (mSubscribers.empty() || !mVars.hasChanges()) {
        KZ_LOG(6, "no subscribers to send changes to");
        return;
    }
    // One text is built for the whole round and shared by the subscribers' queues; SID and SEQ
    // differ per subscriber and are added in notifyMessage. It has to be built before the changed
    // marks are reset below, as those marks select what goes into it.
    const std::shared_ptr<const std::string> body =
        std::make_shared<const std::string>(buildPropertySet(mVars, true));
    for (unsigned int i = 0; i < mVars.size(); ++i) {
        if (mVars[i].isEvented())
            mVars[i].resetChanged();
    }
    // Copied first: a failure can drop a subscriber while the round runs.
    Tolvane::vector<std::string> sids;
    for (const Subscriber& subscriber : mSubscribers)
        sids.push_back(subscriber.sid);
    for (const std::string& sid : sids) {
        // Looked up anew in each pass, since an earlier queueEvent may have removed entries and
        // shifted the rest.
        const int index = findSubscriber(sid);
        if (index >= 0)
            queueEvent(static_cast<unsigned int>(index), body, false);
    }
    KZ_LOG(6, "sent all evented changes");
    // The text just sent is emptied so that the next round collects only new entries. This must
    // follow buildPropertySet, or the event would go out with nothing in it.
    if (mVars.hasVar(kLastChangeName))
        mVars[kLastChangeName] = std::string();
}

void LocalService::addToLastChange(unsigned int instance, Var* variable)
{
    if (!mDispatcher->isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent2<LocalService, unsigned int, Var*>(
             this, &LocalService::doAddToLastChange, instance, variable))
            ->send(mDispatcher);
        return;
    }
    doAddToLastChange(instance, variable);
}

// The value is read here, on the dispatcher, not when addToLastChange was called. If the variable
// changes between the two, the newer value is entered.
void LocalService::doAddToLastChange(unsigned int instance, Var* variable)
{
    KZ_TRACE(6);
    if (!variable || !mVars.hasVar(kLastChangeName)) {
        KZ_LOG(0, "service %s has no LastChange to enter a variable in", getServiceTypeIDString().c_str());
        return;
    }
    Var& lastChange = mVars[kLastChangeName];
    const std::string value = variable->getVal();
    KZ_LOG(6, "Adding var [%s] to lastChange", value.c_str());
    lastChange = addToLastChangeText(static_cast<const std::string&>(lastChange), instance,
                                     variable->getName(), value);
}

// Compares the box's own address on which the subscription was made, not the subscriber's. Events
// are sent from that address, so once it is gone they could no longer be delivered. The control
// point is not told.
void LocalService::addressRemoved(const Tolvane::Socket::Address& address)
{
    for (unsigned int i = 0; i < mSubscribers.size();) {
        if (mSubscribers[i].localAddress == address) {
            removeSubscriber(i);
            continue;
        }
        ++i;
    }
}

int LocalService::findSubscriber(const std::string& sid) const
{
    for (unsigned int i = 0; i < mSubscribers.size(); ++i) {
        if (mSubscribers[i].sid == sid)
            return static_cast<int>(i);
    }
    return -1;
}

// Meant for a running notifier: a null pointer would match the first subscriber that has none.
int LocalService::findSubscriber(const EventNotifier* notifier) const
{
    for (unsigned int i = 0; i < mSubscribers.size(); ++i) {
        if (mSubscribers[i].notifier == notifier)
            return static_cast<int>(i);
    }
    return -1;
}

// Deleting the notifier ends a delivery in progress. Indices from this one on and references to
// entries are no longer valid afterwards, which is why callers return, look up by SID again or
// stay at the same index.
void LocalService::removeSubscriber(unsigned int index)
{
    delete mSubscribers[index].notifier;
    mSubscribers[index].notifier = nullptr;
    mSubscribers.erase(index);
}

// Can remove the subscriber, either because its queue is full or because delivery fails at once,
// so the index must not be reused after the call. A full queue ends the whole subscription instead
// of skipping one event, which would leave the subscriber with outdated values unnoticed.
void LocalService::queueEvent(unsigned int index, const std::shared_ptr<const std::string>& body, bool initial)
{
    Subscriber& subscriber = mSubscribers[index];
    if (subscriber.queue.size() >= kMaxQueuedEvents) {
        KZ_LOG(2, "%zu events of SID [%s] wait for delivery, dropping subscription", subscriber.queue.size(),
               subscriber.sid.c_str());
        removeSubscriber(index);
        return;
    }
    subscriber.queue.push_back({subscriber.eventKey, body, initial});
    // After 4294967295 comes 1: 0 marks a subscription's first event only.
    subscriber.eventKey = subscriber.eventKey == 0xFFFFFFFFu ? 1 : subscriber.eventKey + 1;
    // Starts a delivery only if the subscriber is idle. Otherwise notifierFinished or
    // retryDelivery reaches the new event once those queued before it are done.
    if (!subscriber.notifier && !subscriber.retryPending)
        deliver(subscriber.sid);
}

// Built anew for each attempt, so it names the callback in use at that moment, while the sequence
// number comes from the queued event and stays the same on a retry. Both branches write the same
// two fields; only their order differs between the first event and later ones.
std::string LocalService::notifyMessage(const Subscriber& subscriber, const QueuedEvent& event) const
{
    Tolvane::SmartPtr<pavo_http::WebRequest> request(new pavo_http::WebRequest(
        subscriber.callbacks[subscriber.currentCallback].getString(), "NOTIFY", "HTTP/1.1"));
    request->addField("Content-Type", kXmlContentType);
    request->addField("NT", "upnp:event");
    request->addField("NTS", "upnp:propchange");
    request->addField("SID", subscriber.sid);
    if (event.initial) {
        request->addFieldUnsigned("Content-Length", static_cast<unsigned int>(event.body->size()));
        request->addFieldUnsigned("SEQ", event.seq);
    } else {
        request->addFieldUnsigned("SEQ", event.seq);
        request->addFieldUnsigned("Content-Length", static_cast<unsigned int>(event.body->size()));
    }
    return request->getHeaderString() + *event.body;
}

// Starts the delivery of the subscriber's oldest event; a failure at once
// goes the way of any failed attempt.
void LocalService::deliver(const std::string& sid)
{
    const int index = findSubscriber(sid);
    if (index < 0)
        return;
    Subscriber& subscriber = mSubscribers[index];
    // Keeps to one delivery at a time: a running notifier or a pending retry will come back here
    // by itself. This makes it harmless to call deliver once too often.
    if (subscriber.queue.empty() || subscriber.notifier || subscriber.retryPending)
        return;
    if (subscriber.currentCallback >= subscriber.callbacks.size()) {
        KZ_LOG(5, "Couldn't send event data in [%u] callbacks", subscriber.callbacks.size());
        removeSubscriber(static_cast<unsigned int>(index));
        return;
    }
    EventNotifier* notifier = new EventNotifier(this, mDispatcher);
    // Starts out as a failure, so that a start which returns false without setting a result is
    // still handled as one.
    IEventNotifierListener::Result result = IEventNotifierListener::kFailed;
    if (notifier->start(subscriber.localAddress, subscriber.callbacks[subscriber.currentCallback],
                        notifyMessage(subscriber, subscriber.queue.front()), result)) {
        // The subscriber owns the notifier from here on, and the outcome arrives in
        // notifierFinished. The event stays at the front of the queue until then.
        subscriber.notifier = notifier;
        return;
    }
    delete notifier;
    // deliveryFailed may call deliver again, so the two can recurse. The depth is bounded, as each
    // round uses up a callback URL or raises failureCount towards its limit.
    deliveryFailed(static_cast<unsigned int>(index), result);
}

// Takes the notifier back and deletes it whatever the result. The subscriber's pointer is cleared
// before anything else happens, because removeSubscriber would otherwise delete the same notifier
// a second time.
void LocalService::notifierFinished(EventNotifier* notifier, IEventNotifierListener::Result result)
{
    const int index = findSubscriber(notifier);
    delete notifier;
    if (index < 0)
        return;
    Subscriber& subscriber = mSubscribers[index];
    subscriber.notifier = nullptr;
    if (result == IEventNotifierListener::kRefused && subscriber.queue.front().initial &&
        subscriber.refusals < kMaxNotifyRetries) {
        // The subscriber may not have read our answer to its SUBSCRIBE yet,
        // and so not know the SID: the same event again, a little later.
        ++subscriber.refusals;
        subscriber.retryPending = true;
        (new Tolvane::AsyncEventAgent1<LocalService, std::string>(this, &LocalService::retryDelivery,
                                                                  subscriber.sid))
            ->sendTimed(mDispatcher, kInitialEventRetryMs);
        return;
    }
    if (result == IEventNotifierListener::kBindFailed || result == IEventNotifierListener::kFailed) {
        deliveryFailed(static_cast<unsigned int>(index), result);
        return;
    }
    // Reached on success, and also for a refusal that earns no further retry: the event counts as
    // done and the subscription stays. Clearing failureCount gives the next event its full number
    // of attempts.
    subscriber.failureCount = 0;
    subscriber.queue.pop_front();
    if (!subscriber.queue.empty())
        deliver(subscriber.sid);
}

// Works from the SID because the subscriber may have been removed or moved in the list while the
// timer ran. The flag must be cleared first, as deliver does nothing while it is set.
void LocalService::retryDelivery(std::string sid)
{
    const int index = findSubscriber(sid);
    if (index < 0)
        return;
    mSubscribers[index].retryPending = false;
    deliver(sid);
}

// The first event tries the next callback URL; later ones try the same URL
// again with the same message, up to three more times: four attempts in
// all, which the log lines count.
void LocalService::deliveryFailed(unsigned int index, IEventNotifierListener::Result result)
{
    Subscriber& subscriber = mSubscribers[index];
    // Copied because the entry may be gone before the last use: deliver, called with this SID, can
    // remove the subscriber.
    const std::string sid = subscriber.sid;
    const std::string local = subscriber.localAddress.toString();
    // Erasing the current URL already brings the next one to this index, so only the other
    // failures advance it. With URLs A, B and C at index 1, a failed bind leaves A and C with
    // index 1 on C; another failure keeps all three and moves to index 2, also C. The URL that
    // finally works is kept for later events.
    if (subscriber.queue.front().initial) {
        if (result == IEventNotifierListener::kBindFailed) {
            KZ_LOG(2, "failed bind on specified interface, drop callback");
            subscriber.callbacks.erase(subscriber.currentCallback);
        } else {
            ++subscriber.currentCallback;
        }
        if (subscriber.currentCallback >= subscriber.callbacks.size()) {
            KZ_LOG(5, "Couldn't send event data in [%u] callbacks", subscriber.callbacks.size());
            KZ_LOG(2, "Failed to send initial NOTIFY - dropping this subscription");
            removeSubscriber(index);
            return;
        }
        deliver(sid);
        return;
    }
    // Counts failures in a row for the event at the front. With three retries allowed, counts 1 to
    // 3 send it again at once, and count 4 exceeds the limit and ends the subscription.
    ++subscriber.failureCount;
    const unsigned int attempts = kMaxNotifyRetries + 1;
    if (result == IEventNotifierListener::kBindFailed)
        KZ_LOG(2, "failed bind on interface [%s] on attempt %u of %u", local.c_str(), subscriber.failureCount,
               attempts);
    else
        KZ_LOG(2, "failed WebSocket::quickSend on interface [%s] on attempt %u of %u", local.c_str(),
               subscriber.failureCount, attempts);
    if (subscriber.failureCount > kMaxNotifyRetries) {
        KZ_LOG(2, "Too many communication failures for SID [%s] on interface [%s], dropping subscription",
               sid.c_str(), local.c_str());
        removeSubscriber(index);
        return;
    }
    deliver(sid);
}

} // namespace pavo_upnp
