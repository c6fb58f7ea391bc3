#pragma once

#include <string>

#include "Action.h"
#include "EventNotifier.h"
#include "IService.h"
#include "Subscriber.h"
#include "Var.h"
#include "kz/Vector.h"
#include "IWebServiceProvider.h"

namespace Tolvane {
class Selector;
}

namespace pavo_upnp {

class LocalDevice;
class RootDevice;

// A service this process publishes: its state variables and actions, its
// URLs and service id, its entry of the device description and its service
// description (SCPD), which it serves over HTTP. It is also the event
// publisher of the service: it accepts, renews and ends GENA subscriptions,
// sends each new subscriber every evented variable and then the changed ones
// whenever the service asks, and builds LastChange. Each subscriber's events
// go out one at a time in SEQ order; a retried event keeps its SEQ.
//
// The concrete service's constructor, in this order: set the type and the
// spec version, append the state variables, construct, check and append
// the actions, then makeURLs, makeServiceID and genSCPDXML.
//
// Threads: built on the creator's thread before publication; afterwards
// used on the stack's selector thread (the dispatcher), where its periodic
// subscription work also runs.
class LocalService : public IService,
                     public pavo_http::IWebServiceProvider,
                     private IEventNotifierListener
{
public:
    // (parent, root); a null root means the parent is the root.
    LocalService(LocalDevice* parent, RootDevice* root);
    // Deletes the actions and the type; drops pending work and subscribers.
    ~LocalService() override;

    // IService
    unsigned int getServiceMajorSpec() const override { return mMajorSpec; }
    unsigned int getServiceMinorSpec() const override { return mMinorSpec; }
    std::string getXmlns() const override { return getServiceTypeIDString(); }
    std::string getConfigId() const override { return mConfigId; }
    const std::string& getServiceID() const override { return mServiceID; }
    const TypeID* getTypeID() const override { return mServiceType; }
    std::string getServiceTypeIDString() const override;
    const Tolvane::URI& getControlURL() const override { return mControlURL; }
    const Tolvane::URI& getEventURL() const override { return mEventURL; }
    const Tolvane::URI& getSCPDURL() const override { return mSCPDURL; }
    TiXmlElement* getXML() const override;
    Vars& getVars() override { return mVars; }
    Actions& getActions() override { return mActions; }
    IDevice* getParentDev() override;
    IDevice* getRootDev() override;
    void updateServiceParam(std::string name, std::string value, bool sendNow) override;

    virtual LocalDevice* getLocalParentDev() { return mParent; }
    virtual RootDevice* getLocalRootDev() { return mRoot; }
    virtual void genSCPDXML();   // renders and caches the service description
    void handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request) override;

    // /upnp/xml/services/<type><version>.xml, /upnp/event/..., /upnp/control/...
    void makeURLs();
    void makeServiceID();   // the service type name

    // Set up by the concrete service.
    void setServiceType(TypeID* type);   // takes ownership
    void setSpecVersion(unsigned int major, unsigned int minor) { mMajorSpec = major; mMinorSpec = minor; }
    // Appends the action when its handler's argument types ("ui4, string &")
    // match its related state variables; otherwise logs and deletes it, so a
    // mistyped action is left out of the service instead of failing later.
    bool addCheckedAction(Action* action, const char* signature);

    const std::string& getSCPD() const { return mSCPD; }
    // Control points currently subscribed to this service's events.
    unsigned int getNumSubscribers() const { return mSubscribers.size(); }
    Tolvane::Selector* getDispatcher() const { return mDispatcher; }

    // Event publishing. Requests for the event path, on the dispatcher; each
    // is answered and its connection closed.
    void handleSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request);
    void deleteSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request);
    // Sends the evented variables that changed to every subscriber. From any
    // thread: the work is posted to the dispatcher.
    void sendChangedVars();
    // Enters one variable of one instance into LastChange. From any thread;
    // the variable must live until the posted call has run.
    void addToLastChange(unsigned int instance, Var* variable);
    // The box lost that address: subscriptions made on it go.
    void addressRemoved(const Tolvane::Socket::Address& address);
    // Counts every subscription down by one second and forgets those that
    // ran out; runs every second on the dispatcher.
    void tickSubscriptions();
    // Queues the first event of a new subscriber: every evented variable.
    bool sendInitialNotify(Subscriber& subscriber);

protected:
    Tolvane::vector<Subscriber> mSubscribers;   // touched on the dispatcher only

private:
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    void postTick();
    void dropPendingWork();

    void newSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request);
    void renewSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request);
    int findSubscriber(const std::string& sid) const;
    int findSubscriber(const EventNotifier* notifier) const;
    void removeSubscriber(unsigned int index);
    void queueEvent(unsigned int index, const std::shared_ptr<const std::string>& body, bool initial);
    void deliver(const std::string& sid);
    void retryDelivery(std::string sid);
    void deliveryFailed(unsigned int index, IEventNotifierListener::Result result);
    std::string notifyMessage(const Subscriber& subscriber, const QueuedEvent& event) const;
    void doAddToLastChange(unsigned int instance, Var* variable);
    void notifierFinished(EventNotifier* notifier, IEventNotifierListener::Result result) override;

    TypeID* mServiceType;   // owned
    Tolvane::URI mControlURL;
    Tolvane::URI mEventURL;
    Tolvane::URI mSCPDURL;
    unsigned int mMajorSpec;
    unsigned int mMinorSpec;
    std::string mServiceID;
    std::string mSCPD;
    std::string mConfigId;
    Actions mActions;
    Vars mVars;
    LocalDevice* mParent;
    RootDevice* mRoot;
    Tolvane::Selector* mDispatcher;   // the stack's selector; not owned
};

} // namespace pavo_upnp
