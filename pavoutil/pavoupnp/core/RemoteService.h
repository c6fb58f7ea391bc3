#pragma once

#include <atomic>
#include <cstdarg>
#include <string>

#include "Action.h"
#include "IService.h"
#include "IWebSocketListener.h"
#include "TypeID.h"
#include "Var.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebSocket.h"
#include "kz/Map.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/URI.h"
#include "kz/Vector.h"

class TiXmlDocument;

namespace Tolvane {
class Selector;
}

namespace pavo_upnp {

class AsyncActionInfo;
class IActionListener;
class ISubscriptionListener;
class RemoteDevice;
class SubscribeListener;

// One service of a remote device: its identity and URLs from the device
// description, its state variables and actions from its service
// description. Actions are invoked on it (invokeAsync, RemoteBlockingInvoke),
// its events are subscribed to on it, and the event bodies its publisher
// sends arrive on it, update its state variables and reach its
// subscription listeners.
//
// Ownership: counted with its whole device tree (AddRef and Release go to
// the root device); a reference to a service keeps the tree alive. Pending
// invocations and subscription transactions hold such a reference.
//
// Threads: invokeAsync, subscribe, unsubscribe and the listener lists may be
// used from any thread. Transactions, event bodies and their parsing run on
// the stack's thread (stackSelector()); subscription and action listeners
// are called there. The listener lock is held while listeners are called and
// may be taken again by a listener that subscribes or changes the list.
class RemoteService : public IService, public pavo_http::IWebSocketListener
{
public:
    // Built by RemoteDevice only; the control and event URLs are absolute.
    RemoteService(TiXmlDocument* scpd, RemoteDevice* parent, const Tolvane::URI& scpdURL,
                  std::string& controlURL, std::string& eventURL, std::string serviceId,
                  std::string serviceType);
    ~RemoteService() override;   // deleted with its device

    void AddRef();
    void Release();
    bool getIsValid() const { return !mInvalid; }

    // IService
    unsigned int getServiceMajorSpec() const override { return mSpecMajor; }
    unsigned int getServiceMinorSpec() const override { return mSpecMinor; }
    std::string getXmlns() const override { return mXmlns; }
    std::string getConfigId() const override { return mConfigId; }
    const std::string& getServiceID() const override { return mServiceId; }
    const TypeID* getTypeID() const override { return &mType; }
    std::string getServiceTypeIDString() const override { return mType.getTypeIdString(); }
    const Tolvane::URI& getControlURL() const override { return mControlURL; }
    const Tolvane::URI& getEventURL() const override { return mEventURL; }
    const Tolvane::URI& getSCPDURL() const override { return mSCPDURL; }
    TiXmlElement* getXML() const override { return nullptr; }   // no element is kept
    Vars& getVars() override { return mVars; }
    Actions& getActions() override { return mActions; }
    IDevice* getParentDev() override;
    IDevice* getRootDev() override;
    void updateServiceParam(std::string name, std::string value, bool sendNow) override;

    virtual RemoteDevice* getParentRemoteDev() { return mParent; }
    virtual RemoteDevice* getRootRemoteDev() { return mRoot; }
    // One value per in-argument of the action, in description order, typed
    // by the argument's variable: const char* for texts, int for signed
    // numbers and booleans, unsigned int for unsigned numbers.
    virtual void invokeAsync(const std::string& action, IActionListener* listener, ...);
    // The in-argument values as texts; the two numbers have no effect.
    virtual void invokeAsync(const std::string& action, IActionListener* listener,
                             const Tolvane::vector<std::string>& inArgs, int, int);
    virtual bool isSubscribed() const { return mSubscribed.load(); }
    virtual bool subscribe();                        // always true
    virtual bool unsubscribe();                      // false without a subscription
    virtual bool resubscribe(std::string& sid);      // a renewal; always true

    // pavo_http::IWebSocketListener: event bodies, on the stack's thread.
    void handleHeaderComplete(pavo_http::WebSocket* connection) override;
    void handleData(pavo_http::WebSocket* connection) override;
    bool handleClose(pavo_http::WebSocket* connection) override;

    Vars& getVarsToChange() { return mVars; }

    void addSubscriptionListener(ISubscriptionListener* listener);      // duplicates kept
    void removeSubscriptionListener(ISubscriptionListener* listener);   // every entry of it
    void informListeners(Vars changes);
    void informListenersError(Tolvane::SmartPtr<pavo_http::WebResponse> response);
    void setSubscribed(bool subscribed) { mSubscribed.store(subscribed); }

    // Takes over the connection of an accepted event message and reads its
    // body on the selector; the body is parsed when it is complete.
    void acceptEventData(pavo_http::WebSocket* connection, Tolvane::Selector* selector,
                         unsigned int contentLength);

    // Ends the listener's oldest pending invocation; its outcome is dropped.
    void cancelInvoke(IActionListener* listener);
    // Withdraws the outcome callbacks already queued for the listener.
    void cancelPendingInvokes(IActionListener* listener);
    // The invocation's outcome has been posted; it leaves the pending list.
    void finishInvoke(AsyncActionInfo* info);

    void startTransaction(pavo_http::WebRequest* request, bool unsubscribe);
    void removeSubscribeListener(SubscribeListener* listener);
    // SUBSCRIBE, renewal and UNSUBSCRIBE requests not yet ended.
    unsigned int getSubscribeTransactionCount();

    // The variadic in-argument values of the action as texts; false when the
    // service has no such action (nothing is read then).
    bool textArguments(const std::string& action, va_list values, Tolvane::vector<std::string>& texts);

private:
    RemoteService(const RemoteService&) = delete;
    RemoteService& operator=(const RemoteService&) = delete;

    void readStateTable(TiXmlElement* scpd);
    void readActions(TiXmlElement* scpd);
    bool parseEvent(pavo_http::WebSocket* connection);
    void detachEvent(pavo_http::WebSocket* connection);
    void deliverChanges(const Vars& changes, RemoteService* self);
    void postError(IActionListener* listener, const char* description);
    std::string callbackField();

    // Set on the stack's thread, polled from callers' threads (a wait for
    // the subscription), so it needs no lock but must be read whole.
    std::atomic<bool> mSubscribed;
    bool mInvalid;
    std::string mXmlns;
    std::string mConfigId;
    unsigned char mSpecMajor;
    unsigned char mSpecMinor;
    TypeID mType;
    Tolvane::URI mControlURL;
    Tolvane::URI mEventURL;
    Tolvane::URI mSCPDURL;
    std::string mServiceId;
    Vars mVars;
    Actions mActions;
    Tolvane::Mutex mListenerLock;   // listeners, subscribe transactions, variable updates
    Tolvane::Mutex mInvokeLock;     // pending invocations
    RemoteDevice* mParent;          // not owned
    RemoteDevice* mRoot;            // not owned
    Tolvane::vector<ISubscriptionListener*> mListeners;   // not owned
    // Event bodies being read, per connection; on the stack's thread only.
    Tolvane::map<Tolvane::SmartPtr<pavo_http::WebSocket>, std::string> mEventBodies;
    // Pending invocations in order of issue; the infos are owned.
    Tolvane::map<IActionListener*, AsyncActionInfo*> mPendingInvokes;
    Tolvane::vector<SubscribeListener*> mSubscribeListeners;   // each deletes itself
};

} // namespace pavo_upnp
