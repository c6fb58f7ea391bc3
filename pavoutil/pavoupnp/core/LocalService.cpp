#include "LocalService.h"

#include <cstdio>
#include <tinyxml.h>

#include "Controller.h"
#include "DescriptionResponse.h"
#include "LocalDevice.h"
#include "UpnpProtocol.h"
#include "XmlText.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/Tracer.h"
#include "WebServer.h"
#include "WebSocket.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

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

void LocalService::dropPendingWork()
{
    mDispatcher->removeAgentsByReceiver(this);
    mSubscribers.clear();
}

void LocalService::postTick()
{
    (new Tolvane::AsyncEventAgent0<LocalService>(this, &LocalService::tickSubscriptions))
        ->sendTimed(mDispatcher, kTickMs);
}

void LocalService::tickSubscriptions()
{
    for (unsigned int i = 0; i < mSubscribers.size();) {
        Subscriber& subscriber = mSubscribers[i];
        if (subscriber.remainingTime > 0)
            --subscriber.remainingTime;
        if (subscriber.remainingTime == 0) {
            KZ_LOG(5, "Subscription timed out service[%s] SID[%s] notifyURL[%s]",
                   getServiceTypeIDString().c_str(), subscriber.sid.c_str(),
                   subscriber.callbacks.empty() ? "" : subscriber.callbacks[0].getString().c_str());
            mSubscribers.erase(i);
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

void LocalService::setServiceType(TypeID* type)
{
    if (type != mServiceType)
        delete mServiceType;
    mServiceType = type;
}

void LocalService::updateServiceParam(std::string name, std::string value, bool)
{
    KZ_LOG(2, "No service has a key[%s] and value[%s]", name.c_str(), value.c_str());
}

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

void LocalService::makeServiceID()
{
    KZ_TRACE(6);
    if (!mServiceType) {
        KZ_LOG(1, "service type has not been set yet - set first, then call");
        return;
    }
    mServiceID = mServiceType->getType();
}

TiXmlElement* LocalService::getXML() const
{
    TiXmlElement* service = new TiXmlElement("service");
    addTextElement(service, "serviceType", getServiceTypeIDString());
    addTextElement(service, "serviceId", kServiceIdPrefix + mServiceID);
    addTextElement(service, "SCPDURL", mSCPDURL.getPath());
    addTextElement(service, "controlURL", mControlURL.getPath());
    bool evented = false;
    for (unsigned int i = 0; i < mVars.size() && !evented; ++i)
        evented = mVars[i].isEvented();
    if (evented)
        addTextElement(service, "eventSubURL", mEventURL.getPath());
    else
        service->LinkEndChild(new TiXmlElement("eventSubURL"));
    return service;
}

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

void LocalService::handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest*)
{
    sendDescription(connection, mSCPD);
    connection->close();
}

} // namespace pavo_upnp
