/*
 * Models one service of a remote UPnP device on the control point's side. The constructor turns
 * the service description into state variables and actions, and the rest talks to the live
 * service: action calls go out as SOAP POSTs, subscriptions as SUBSCRIBE and UNSUBSCRIBE requests,
 * and event bodies come in over connections handed to acceptEventData. Their bytes gather per
 * connection until close, are parsed into variable changes, and reach the listeners through an
 * agent on the stack's selector. mListenerLock guards both listener lists and the values that
 * events write, mInvokeLock the pending calls; lifetime is counted on the owning device tree.
 */
#include "RemoteService.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <tinyxml.h>

#include "AsyncActionInfo.h"
#include "ClientTransaction.h"
#include "ControlPointLimits.h"
#include "Controller.h"
#include "IActionListener.h"
#include "ISubscriptionListener.h"
#include "ModelLog.h"
#include "RemoteDevice.h"
#include "RemoteXml.h"
#include "SearchEnabledInterface.h"
#include "StackSelector.h"
#include "SubscribeListener.h"
#include "SubscriptionManager.h"
#include "UpnpProtocol.h"
#include "XmlText.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/Socket.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr const char* kSoapEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoapEncoding = "http://schemas.xmlsoap.org/soap/encoding";

typedef Tolvane::AsyncEventAgent3<IActionListener, unsigned int, const std::string&,
                                  Tolvane::SmartPtr<pavo_http::WebResponse>> ErrorAgent;
// The SmartPtr among the stored types holds a reference on the device tree while changes are
// queued, so the service is still there when they are delivered.
typedef Tolvane::AsyncCastableEventAgent2<RemoteService, const Vars&, RemoteService*, Vars,
                                          Tolvane::SmartPtr<RemoteService>> ChangesAgent;

// Takes the service's SID out of the table in one step on the stack's
// thread, where events arrive and a controller shutdown deletes the manager:
// an event of it is never refused before the UNSUBSCRIBE is answered, and a
// caller on another thread never holds the manager across a shutdown.
struct SubscriptionEnd
{
    RemoteService* service;
    std::string take()
    {
        // With no manager running there is no SID to end, and the empty string makes unsubscribe()
        // give up without sending a request.
        SubscriptionManager* manager = SubscriptionManager::running();
        return manager ? manager->endSubscription(service) : std::string();
    }
};

void modelLog(const char* text)
{
    pavotestmodel::MODEL_LOG(text);
    KZ_LOG(6, "%s", text);
}

// Leaves out untouched when the element or its text is missing, so the constructor's 255 stays as
// the mark of an unread version. Text goes through atoi: "1" gives 1, and text with no leading
// number gives 0.
void readSpecByte(TiXmlElement* scpd, const char* name, unsigned char& out, const char* missing)
{
    const char* text = remote_xml::childText(scpd->FirstChildElement("specVersion"), name);
    if (!text) {
        pavotestmodel::MODEL_LOG(missing);
        return;
    }
    out = static_cast<unsigned char>(atoi(text));
}

} // namespace

// The URLs and the service id are stored before anything is checked, so even an invalid service
// can name itself in logs. A type that does not parse marks the service invalid and ends the work
// at once, with no variables and no actions read. Attributes that are absent keep their defaults,
// "0" for the config id, and are only logged.
RemoteService::RemoteService(TiXmlDocument* scpd, RemoteDevice* parent, const Tolvane::URI& scpdURL,
                             std::string& controlURL, std::string& eventURL, std::string serviceId,
                             std::string serviceType)
    : mSubscribed(false), mInvalid(false), mConfigId("0"), mSpecMajor(255), mSpecMinor(255),
      mControlURL(controlURL), mEventURL(eventURL), mSCPDURL(scpdURL), mServiceId(serviceId),
      mListenerLock(true), mInvokeLock(true), mParent(parent),
      mRoot(parent ? parent->getRootRemoteDevice() : nullptr), mListeners(32), mSubscribeListeners(32)
{
    KZ_LOG(6, "SCPD URL is: [%s]", mSCPDURL.getString().c_str());
    if (!mType.parseString(serviceType)) {
        KZ_LOG(5, "Bogus type ID %s", serviceType.c_str());
        pavotestmodel::MODEL_LOG("Bogus type ID");
        mInvalid = true;
        return;
    }
    TiXmlElement* root = scpd ? scpd->FirstChildElement("scpd") : nullptr;
    if (!root) {
        pavotestmodel::MODEL_LOG("Missing scpd tag");
        return;
    }
    if (const char* xmlns = root->Attribute("xmlns"))
        mXmlns = xmlns;
    else
        pavotestmodel::MODEL_LOG("Did not find xmlns attribute");
    if (const char* configId = root->Attribute("configId"))
        mConfigId = configId;
    else
        pavotestmodel::MODEL_LOG("Did not find configId attribute");
    readSpecByte(root, "major", mSpecMajor, "Missing <root>, <specVersion> or <major> tags or element text");
    readSpecByte(root, "minor", mSpecMinor, "Missing <root>, <specVersion> or <minor> tags or element text");
    // The state table must be read before the actions, because each argument is resolved against
    // the variables already in mVars.
    readStateTable(root);
    readActions(root);
}

RemoteService::~RemoteService()
{
    // Every subscribe transaction and every pending invocation holds a
    // reference on the tree, so none can be left once it is deleted.
    if (!mSubscribeListeners.empty() || mPendingInvokes.size() != 0)
        KZ_LOG(0, "service %s deleted with work outstanding", mServiceId.c_str());
    // These connections may outlive the service, so each one must stop calling it as its handler
    // before the map lets go of them.
    for (unsigned int i = 0; i < mEventBodies.size(); ++i)
        (*mEventBodies.getKey(i))->setSelector(nullptr, nullptr);
    mEventBodies.clear();
    // An agent still queued for this object would otherwise run on freed memory.
    stackSelector()->removeAgentsByReceiver(this);
}

// Reads on after a faulty variable, so that one pass logs the problems of the whole table;
// mInvalid remembers that there was one.
void RemoteService::readStateTable(TiXmlElement* scpd)
{
    TiXmlElement* table = scpd->FirstChildElement("serviceStateTable");
    if (!table) {
        pavotestmodel::MODEL_LOG("Did not get serviceStateTable tag");
        return;
    }
    if (!table->FirstChildElement("stateVariable"))
        pavotestmodel::MODEL_LOG("Did not get stateVariable tag");
    for (TiXmlElement* variable = table->FirstChildElement("stateVariable"); variable;
         variable = variable->NextSiblingElement("stateVariable")) {
        const char* sendEvents = variable->Attribute("sendEvents");
        if (!sendEvents)
            pavotestmodel::MODEL_LOG("Did not get a sendEvents attribute");
        const char* name = remote_xml::childText(variable, "name");
        // Without a name the variable could be matched neither by an argument nor by an event, so
        // it is left out. A missing dataType below also invalidates the service, but the variable
        // is still added, so arguments that refer to it do not raise a second error.
        if (!name) {
            modelLog("Did not get a <name> in <stateVariable>");
            mInvalid = true;
            continue;
        }
        const char* dataType = remote_xml::childText(variable, "dataType");
        if (!dataType) {
            modelLog("Did not get a <dataType> in <stateVariable>");
            mInvalid = true;
        }
        const char* defaultValue = remote_xml::childText(variable, "defaultValue");
        // Only the exact text "yes" makes a variable evented; "Yes", "1" or a missing attribute
        // all count as not evented.
        mVars.push_back(Var(name, defaultValue ? defaultValue : "", Var::getVarType(dataType ? dataType : ""),
                            sendEvents && strcmp(sendEvents, "yes") == 0));
    }
}

void RemoteService::readActions(TiXmlElement* scpd)
{
    TiXmlElement* actionList = scpd->FirstChildElement("actionList");
    // Having no actions does not make the service invalid; it simply has nothing to invoke.
    if (!actionList || !actionList->FirstChildElement("action")) {
        modelLog("Missing action tag");
        return;
    }
    // The first variable of each name, for the arguments' lookups: a large
    // description must not cost a scan of the table per argument.
    std::unordered_map<std::string, unsigned int> byName;
    // emplace keeps the entry that is already there, so with two variables of the same name at
    // indexes 2 and 5 the name stays mapped to 2.
    for (unsigned int i = 0; i < mVars.size(); ++i)
        byName.emplace(mVars[i].getName(), i);

    for (TiXmlElement* action = actionList->FirstChildElement("action"); action;
         action = action->NextSiblingElement("action")) {
        const char* name = remote_xml::childText(action, "name");
        if (!name) {
            modelLog("Did not get an action name tag");
            mInvalid = true;
            continue;
        }
        Vars arguments;
        TiXmlElement* argumentList = action->FirstChildElement("argumentList");
        if (!argumentList || !argumentList->FirstChildElement("argument"))
            pavotestmodel::MODEL_LOG("Did not get argument tag");
        for (TiXmlElement* argument = argumentList ? argumentList->FirstChildElement("argument") : nullptr;
             argument; argument = argument->NextSiblingElement("argument")) {
            const char* argName = remote_xml::childText(argument, "name");
            const char* direction = remote_xml::childText(argument, "direction");
            const char* related = remote_xml::childText(argument, "relatedStateVariable");
            // Picks the first missing part in the order name, direction, relatedStateVariable, so
            // an argument that lacks several is logged once. This check also keeps null pointers
            // away from the lookup and the strcmp below.
            const char* missing = !argName     ? "Did not get a name tag in argumentList/argument"
                                  : !direction ? "Did not get a direction tag in argumentList/argument"
                                  : !related   ? "Did not get a relatedStateVariable tag in argumentList/argument"
                                               : nullptr;
            if (missing) {
                modelLog(missing);
                mInvalid = true;
                continue;
            }
            const auto found = byName.find(related);
            if (found == byName.end()) {
                KZ_LOG(5, "Did not find valid relatedStateVar %s", related);
                pavotestmodel::MODEL_LOG("Did not find valid relatedStateVar");
                mInvalid = true;
                continue;
            }
            // The argument takes its type from the related variable, which textArguments later
            // uses to choose how to read a value. Any direction other than the exact text "out"
            // makes it an input.
            arguments.push_back(Var(argName, mVars[found->second], strcmp(direction, "out") == 0));
        }
        mActions.push_back(new Action(name, arguments));
    }
}

// A service has no count of its own: holding it holds the whole device tree, which is why a
// service without a parent cannot be held.
void RemoteService::AddRef()
{
    if (!mParent) {
        KZ_LOG(0, "No parent?  Services can't be held independently!");
        return;
    }
    mParent->AddRef();
}

// May delete the whole tree, this service included, so a caller must not touch the service after
// giving up its reference.
void RemoteService::Release()
{
    if (mParent)
        mParent->Release();
}

IDevice* RemoteService::getParentDev()
{
    return mParent;
}

IDevice* RemoteService::getRootDev()
{
    return mRoot;
}

void RemoteService::updateServiceParam(std::string, std::string, bool)
{
    KZ_LOG(2, "None of the RemoteService's are expecting to update their parameters.");
}

// ---------------------------------------------------------------------------
// Subscription listeners and event bodies

void RemoteService::addSubscriptionListener(ISubscriptionListener* listener)
{
    Tolvane::AutoLock lock(mListenerLock);
    mListeners.push_back(listener);
}

// Removes every entry equal to the listener, so one that was added twice is gone after a single
// call. The index moves on only when nothing was erased, because erasing shifts the next entry
// into the same place.
void RemoteService::removeSubscriptionListener(ISubscriptionListener* listener)
{
    Tolvane::AutoLock lock(mListenerLock);
    for (unsigned int i = 0; i < mListeners.size();) {
        if (mListeners[i] == listener)
            mListeners.erase(i);
        else
            ++i;
    }
}

// The lock stays held during the callbacks, and a listener that adds or removes itself from inside
// notify takes it again on the same thread, so mListenerLock has to be recursive.
void RemoteService::informListeners(Vars changes)
{
    Tolvane::AutoLock lock(mListenerLock);
    // By index: a listener may change the list while it is told.
    for (unsigned int i = 0; i < mListeners.size(); ++i)
        mListeners[i]->notify(changes);
}

void RemoteService::informListenersError(Tolvane::SmartPtr<pavo_http::WebResponse> response)
{
    Tolvane::AutoLock lock(mListenerLock);
    for (unsigned int i = 0; i < mListeners.size(); ++i)
        mListeners[i]->notifyFailed(response);
}

// The unnamed second argument is not used here; it exists so that the agent carries a reference
// that keeps the service alive until this runs.
void RemoteService::deliverChanges(const Vars& changes, RemoteService*)
{
    informListeners(changes);
}

// Takes over a connection that delivers an event for this service. The map entry must exist before
// handleData runs, since that finds its buffer there, and handleData is called directly to pick up
// bytes that have already arrived.
void RemoteService::acceptEventData(pavo_http::WebSocket* connection, Tolvane::Selector* selector,
                                    unsigned int contentLength)
{
    Tolvane::SmartPtr<pavo_http::WebSocket> key(connection);
    connection->setMaxBodyLength(kRemoteEventMaxBytes);
    std::string body;
    // contentLength is the sender's claim, so the memory reserved up front is capped at the limit
    // that handleData enforces on the bytes really received.
    body.reserve(contentLength < kRemoteEventMaxBytes ? contentLength : kRemoteEventMaxBytes);
    mEventBodies.add(key, body);
    connection->setSelector(this, selector);
    handleData(connection);
}

void RemoteService::handleHeaderComplete(pavo_http::WebSocket*) {}

// Only collects; nothing is parsed until the connection closes. A connection without an entry in
// mEventBodies, such as one already detached, is ignored.
void RemoteService::handleData(pavo_http::WebSocket* connection)
{
    std::string* body = mEventBodies.getValue(Tolvane::SmartPtr<pavo_http::WebSocket>(connection));
    if (!body)
        return;
    for (;;) {
        const int available = connection->getBytesAvailable();
        if (available <= 0)
            return;
        char buffer[4096];
        // With 10000 bytes waiting and full reads, the loop takes 4096, 4096 and then 1808 bytes.
        const int want = available < static_cast<int>(sizeof(buffer)) ? available : static_cast<int>(sizeof(buffer));
        const int got = connection->read(buffer, want);
        if (got <= 0)
            return;
        // Checked before appending, so the stored body never passes the limit; a body of exactly
        // kRemoteEventMaxBytes is still accepted. After detachEvent the body pointer refers to a
        // removed entry, hence the immediate return.
        if (body->size() + static_cast<size_t>(got) > kRemoteEventMaxBytes) {
            KZ_LOG(2, "event body for %s passes %u bytes; dropped", mServiceId.c_str(), kRemoteEventMaxBytes);
            detachEvent(connection);
            return;
        }
        body->append(buffer, static_cast<size_t>(got));
    }
}

bool RemoteService::handleClose(pavo_http::WebSocket* connection)
{
    // The close marks the end of the body, so this is where the collected text becomes an event.
    // The result is true only if a propertyset was found.
    return parseEvent(connection);
}

// The local key holds a reference of its own, so the connection survives its removal from the map.
// The handler is cleared before close(), so that closing does not lead back into this service.
void RemoteService::detachEvent(pavo_http::WebSocket* connection)
{
    Tolvane::SmartPtr<pavo_http::WebSocket> key(connection);
    connection->setSelector(nullptr, nullptr);
    connection->close();
    mEventBodies.remove(key);
}

// Turns a complete body into variable changes. Both ways out after the body is taken go through
// detachEvent, so the connection's entry is dropped whether or not the event could be read.
bool RemoteService::parseEvent(pavo_http::WebSocket* connection)
{
    std::string* stored = mEventBodies.getValue(Tolvane::SmartPtr<pavo_http::WebSocket>(connection));
    if (!stored)
        return false;
    std::string body;
    // The text is moved out of the map entry, so it stays usable here after detachEvent has
    // removed that entry.
    body.swap(*stored);
    TiXmlDocument document;
    TiXmlElement* propertyset = nullptr;
    if (remote_xml::parse(document, body, "event body")) {
        // Senders choose their own namespace prefixes; without them "e:propertyset" and
        // "propertyset" are found by the same lookup.
        remote_xml::stripPrefixes(document.RootElement());
        propertyset = document.FirstChildElement("propertyset");
    }
    if (!propertyset) {
        KZ_LOG(2, "Missing propertyset tag! String found: %s", body.c_str());
        detachEvent(connection);
        return false;
    }
    const char* xmlns = propertyset->Attribute("xmlns");
    if (!xmlns || strcmp(xmlns, kPropertySetNamespace) != 0)
        KZ_LOG(7, "xmlns not correct");

    // The first text recorded for each element name.
    std::unordered_map<std::string, std::string> recorded;
    TiXmlElement* property = propertyset->FirstChildElement("property");
    if (!property)
        KZ_LOG(5, "Missing property");
    for (; property; property = property->NextSiblingElement("property")) {
        // Only the first child of each property is looked at, and a property that starts with text
        // or a comment is skipped. An element without text is recorded as an empty string, so it
        // clears the variable rather than leaving it alone.
        TiXmlNode* first = property->FirstChild();
        TiXmlElement* element = first ? first->ToElement() : nullptr;
        if (!element)
            continue;
        const char* text = element->GetText();
        recorded.emplace(element->ValueStr(), text ? text : "");
    }

    Vars changes;
    {
        Tolvane::AutoLock lock(mListenerLock);
        // Walks the service's own variables, not the received names: names the description does
        // not declare are dropped, and the changes come out in table order. If A, B and C are
        // declared and the event carries C, X and A, listeners get A and then C.
        for (unsigned int i = 0; i < mVars.size(); ++i) {
            Var& variable = mVars[i];
            const auto found = recorded.find(variable.getName());
            if (found == recorded.end())
                continue;
            variable.setVal(found->second);
            changes.push_back(variable);
        }
    }
    // By now changes holds copies and the lock is released, so the agent can deliver later without
    // reading mVars.
    detachEvent(connection);
    (new ChangesAgent(this, &RemoteService::deliverChanges, changes, this))->send(stackSelector());
    return true;
}

// ---------------------------------------------------------------------------
// Invocation

bool RemoteService::textArguments(const std::string& actionName, va_list values,
                                  Tolvane::vector<std::string>& texts)
{
    // Reads the variadic values in the order of the action's input parameters, one per parameter.
    // On success texts therefore has exactly as many entries as there are inputs. For an unknown
    // action nothing is read from the list.
    const Action* action = static_cast<const Actions&>(mActions).hasAction(actionName)
                               ? static_cast<const Actions&>(mActions)[actionName]
                               : nullptr;
    if (!action)
        return false;
    const Vars& inputs = action->getInputParams();
    for (unsigned int i = 0; i < inputs.size(); ++i) {
        const UpnpVarType type = inputs[i].getType();
        char number[16];
        // The parameter's type decides what va_arg reads, so the caller must pass matching C
        // types: int for signed and boolean inputs, unsigned int for unsigned ones, and const
        // char* for everything else. A mismatch is undefined behavior that the compiler does not
        // report.
        if (Var::isSignedType(type)) {
            snprintf(number, sizeof(number), "%d", va_arg(values, int));
            texts.push_back(number);
        } else if (Var::isUnsignedType(type)) {
            snprintf(number, sizeof(number), "%u", va_arg(values, unsigned int));
            texts.push_back(number);
        } else if (type == kVarBoolean) {
            // A bool passed through an ellipsis arrives as an int, so it has to be read as one. A
            // null string in the next branch is sent as empty text.
            texts.push_back(va_arg(values, int) ? "1" : "0");
        } else {
            const char* text = va_arg(values, const char*);
            texts.push_back(text ? text : "");
        }
    }
    return true;
}

// Front end for callers with plain C values: it turns them into text by the types in the service
// description and hands them to the overload that takes a vector.
void RemoteService::invokeAsync(const std::string& action, IActionListener* listener, ...)
{
    Tolvane::vector<std::string> texts;
    va_list values;
    va_start(values, listener);
    const bool known = textArguments(action, values, texts);
    va_end(values);
    if (!known) {
        KZ_LOG(0, "Action doesn't have name %s", action.c_str());
        postError(listener, "No such action in service");
        return;
    }
    // Both overloads could take these arguments, but a match through an ellipsis ranks last, so
    // this calls the vector version and does not recurse.
    invokeAsync(action, listener, texts, 1000, 1000);
}

// Errors found before any request exists go through the selector too, so the listener is not
// called from inside its own invokeAsync call. Code 0 and an empty response tell it that no HTTP
// answer is involved.
void RemoteService::postError(IActionListener* listener, const char* description)
{
    if (!listener)
        return;
    (new ErrorAgent(listener, &IActionListener::handleError, 0u, std::string(description),
                    Tolvane::SmartPtr<pavo_http::WebResponse>()))
        ->send(stackSelector());
}

// Checks the action and the number of arguments, builds the SOAP envelope, records the call as
// pending and starts the transaction. Either failed check reports through postError and leaves
// nothing pending.
void RemoteService::invokeAsync(const std::string& actionName, IActionListener* listener,
                                const Tolvane::vector<std::string>& inArgs, int, int)
{
    const Actions& actions = mActions;
    if (!actions.hasAction(actionName)) {
        KZ_LOG(0, "Action doesn't have name %s", actionName.c_str());
        postError(listener, "No such action in service");
        return;
    }
    const Action* action = actions[actionName];
    const Vars& inputs = action->getInputParams();
    // The loop that builds the arguments indexes inArgs by input position, so the counts must be
    // equal before it runs.
    if (inputs.size() != inArgs.size()) {
        KZ_LOG(0, "Action doesn't have name %s", actionName.c_str());
        postError(listener, "Bad parameter count");
        return;
    }

    // Serves both as the namespace of the call element and as the first part of SOAPACTION. Domain
    // schemas-upnp-org, type ContentDirectory and version 1 give
    // "urn:schemas-upnp-org:service:ContentDirectory:1", and the action Browse then adds
    // "#Browse".
    char urn[600];
    snprintf(urn, sizeof(urn), "urn:%s:service:%s:%u", mType.getDomain().c_str(), mType.getType().c_str(),
             mType.getVersionNumber());
    // LinkEndChild passes ownership to the parent node, so the document frees the whole envelope
    // and none of these nodes may be deleted here.
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* envelope = new TiXmlElement("s:Envelope");
    envelope->SetAttribute("xmlns:s", kSoapEnvelope);
    envelope->SetAttribute("s:encodingStyle", kSoapEncoding);
    TiXmlElement* body = new TiXmlElement("s:Body");
    TiXmlElement* call = new TiXmlElement("u:" + actionName);
    call->SetAttribute("xmlns:u", urn);
    for (unsigned int i = 0; i < inputs.size(); ++i)
        addTextElement(call, inputs[i].getName().c_str(), inArgs[i]);
    body->LinkEndChild(call);
    envelope->LinkEndChild(body);
    document.LinkEndChild(envelope);
    const std::string text = printDocument(document);

    AsyncActionInfo* info = new AsyncActionInfo(listener, text, this, actionName);
    {
        // Recorded before start(), because the call can end inside it and finishInvoke deletes
        // only what it finds in this map.
        Tolvane::AutoLock lock(mInvokeLock);
        mPendingInvokes.add(listener, info);
    }

    Tolvane::SmartPtr<pavo_http::WebRequest> request(
        new pavo_http::WebRequest(mControlURL.getString(), "POST", "HTTP/1.1"));
    // Taken from the printed text, so it counts the bytes after XML escaping and not the raw
    // argument lengths.
    request->addFieldUnsigned("Content-Length", static_cast<unsigned int>(text.size()));
    request->addField("Content-Type", "text/xml; charset=\"utf-8\"");
    request->addField("SOAPACTION", std::string("\"") + urn + "#" + actionName + "\"");
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse());
    Tolvane::SmartPtr<pavo_http::ClientTransaction> transaction(
        new pavo_http::ClientTransaction(request, response, info, stackSelector(), 0, 0));
    transaction->setMaxBodyLength(kRemoteAnswerMaxBytes);

    if (actionName == "GetCompatibleUIs" && mControlURL.getHost().compare(0, 7, "169.254") == 0) {
        // A server on a link-local address is reached from our own
        // link-local address, whatever the default route says.
        Tolvane::Socket::Address local;
        const std::string autoIP = gPlatform.getAutoIPInterface();
        if (Tolvane::Socket::getInterfaceAddress(autoIP.c_str(), local) == 0) {
            // Port 0 leaves the choice of local port to the system; only the address is fixed. If
            // the interface has no address, the transaction goes out unbound.
            local.setPort(0);
            KZ_LOG(5, "Binding GetCompatibleUIs socket to %s", local.toString().c_str());
            transaction->bindSocket(local);
        }
    }
    info->start(transaction);   // may end the invocation at once; info is not touched after
}

// Whoever takes the entry out of the map under the lock owns the info and deletes it, which
// settles a race with finishInvoke. Because self is declared before the lock, it is released after
// the lock, so the mutex is not destroyed while held.
void RemoteService::cancelInvoke(IActionListener* listener)
{
    Tolvane::SmartPtr<RemoteService> self(this);   // the invocation may hold the tree's last reference
    AsyncActionInfo* info = nullptr;
    {
        Tolvane::AutoLock lock(mInvokeLock);
        AsyncActionInfo** found = mPendingInvokes.getValue(listener);
        if (!found) {
            KZ_LOG(2, "no invocations associated with listener");
            return;
        }
        info = *found;
        mPendingInvokes.remove(listener);
    }
    // Deleted outside the lock, so that whatever the destructor sets off does not run with
    // mInvokeLock held.
    delete info;
}

// Called with an invocation that has ended. The search goes by the info pointer and not by
// listener, so another call made for the same listener stays pending.
void RemoteService::finishInvoke(AsyncActionInfo* info)
{
    Tolvane::SmartPtr<RemoteService> self(this);   // the invocation may hold the tree's last reference
    {
        Tolvane::AutoLock lock(mInvokeLock);
        bool found = false;
        for (unsigned int i = 0; i < mPendingInvokes.size(); ++i) {
            if (*mPendingInvokes.get(i) == info) {
                // Rebuilt without this one entry: the map removes by key only.
                Tolvane::map<IActionListener*, AsyncActionInfo*> rest;
                for (unsigned int j = 0; j < mPendingInvokes.size(); ++j) {
                    if (j != i)
                        rest.add(*mPendingInvokes.getKey(j), *mPendingInvokes.get(j));
                }
                mPendingInvokes = rest;
                found = true;
                break;
            }
        }
        if (!found)
            return;   // cancelled meanwhile: whoever cancelled deletes it
    }
    delete info;
}

// Drops what is still queued for the listener, such as errors from postError. Calls in flight stay
// in mPendingInvokes; cancelInvoke is what ends those.
void RemoteService::cancelPendingInvokes(IActionListener* listener)
{
    stackSelector()->removeAgentsByReceiver(listener);
}

// ---------------------------------------------------------------------------
// Subscriptions

std::string RemoteService::callbackField()
{
    Controller* controller = Controller::getInstance();
    std::string field;
    for (const SearchEnabledInterface* endpoint : controller->getInterfaces()) {
        char piece[kCallbackPieceMax + 1];
        snprintf(piece, sizeof(piece), "<http://%s:%d%s>", endpoint->getAddress().toString().c_str(),
                 controller->getTcpPort(), kEventCallbackPath);
        field += piece;
    }
    return field;
}

// True means that a request was started or that the service was subscribed already, not that the
// device accepted. The outcome goes to the SubscribeListener, and mSubscribed is not set here.
bool RemoteService::subscribe()
{
    if (mSubscribed.load()) {
        KZ_LOG(5, "Already subscribed at [%s] - doing nothing", mEventURL.getHost().c_str());
        return true;
    }
    Tolvane::SmartPtr<pavo_http::WebRequest> request(
        new pavo_http::WebRequest(mEventURL.getString(), "SUBSCRIBE", "HTTP/1.1"));
    // The controller's interface list is read on the stack's thread only.
    const std::string callback =
        (new Tolvane::SyncRetEventAgent0<RemoteService, std::string>(this, &RemoteService::callbackField))
            ->send(stackSelector());
    request->addField("CALLBACK", callback);
    request->addField("NT", "upnp:event");
    request->addField("TIMEOUT", kSubscriptionTimeout);
    KZ_LOG(5, "Starting subscription with callback field [%s]", callback.c_str());
    startTransaction(request, false);
    return true;
}

// A renewal names the subscription by SID and leaves out CALLBACK and NT, which belong to a first
// SUBSCRIBE only.
bool RemoteService::resubscribe(std::string& sid)
{
    Tolvane::SmartPtr<pavo_http::WebRequest> request(
        new pavo_http::WebRequest(mEventURL.getString(), "SUBSCRIBE", "HTTP/1.1"));
    request->addField("SID", sid);
    request->addField("TIMEOUT", kSubscriptionTimeout);
    startTransaction(request, false);
    return true;
}

// Takes the SID first and sends the request second. From then on the service counts as
// unsubscribed whatever the device answers, since mSubscribed is cleared without waiting.
bool RemoteService::unsubscribe()
{
    // Lives on this call's stack, which works because the synchronous send returns only after
    // take() has run on the stack's thread.
    SubscriptionEnd end{this};
    const std::string sid =
        (new Tolvane::SyncRetEventAgent0<SubscriptionEnd, std::string>(&end, &SubscriptionEnd::take))
            ->send(stackSelector());
    if (sid.empty()) {
        KZ_LOG(0, "RemoteService has no SID, unable to unsubscribe");
        return false;
    }
    Tolvane::SmartPtr<pavo_http::WebRequest> request(
        new pavo_http::WebRequest(mEventURL.getString(), "UNSUBSCRIBE", "HTTP/1.1"));
    request->addField("SID", sid);
    startTransaction(request, true);
    mSubscribed.store(false);
    return true;
}

// Shared by the three requests; the flag only selects the kind of listener that handles the
// answer. The caller must hold its own reference on the request until the transaction here has
// taken one.
void RemoteService::startTransaction(pavo_http::WebRequest* request, bool unsubscribe)
{
    SubscribeListener* listener = unsubscribe ? new UnsubscribeListener(this) : new SubscribeListener(this);
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse());
    {
        Tolvane::AutoLock lock(mListenerLock);
        // Listed before start(), because a transaction that ends at once must find its listener in
        // the list in order to remove it.
        mSubscribeListeners.push_back(listener);
    }
    Tolvane::SmartPtr<pavo_http::ClientTransaction> transaction(
        new pavo_http::ClientTransaction(request, response, listener, stackSelector(), 0, 0));
    listener->start(transaction);   // may end at once; the listener is not touched after
}

unsigned int RemoteService::getSubscribeTransactionCount()
{
    Tolvane::AutoLock lock(mListenerLock);
    return mSubscribeListeners.size();
}

// Stops at the first match, as startTransaction lists each new listener once. A listener that is
// not in the list is ignored, and the listener is only taken out here, not deleted.
void RemoteService::removeSubscribeListener(SubscribeListener* listener)
{
    Tolvane::AutoLock lock(mListenerLock);
    for (unsigned int i = 0; i < mSubscribeListeners.size(); ++i) {
        if (mSubscribeListeners[i] == listener) {
            mSubscribeListeners.erase(i);
            return;
        }
    }
}

} // namespace pavo_upnp
