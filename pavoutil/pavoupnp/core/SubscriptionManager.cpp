#include "SubscriptionManager.h"

#include "Controller.h"
#include "HttpAnswer.h"
#include "LocalService.h"
#include "WebRequest.h"
#include "WebSocket.h"
#include "kz/Log.h"
#include "kz/Selector.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

SubscriptionManager::SubscriptionManager(Tolvane::vector<LocalService*>& services) : mServices(services) {}

SubscriptionManager::~SubscriptionManager()
{
    if (Tolvane::Selector* internal = Controller::getInstance()->getInternalThread())
        internal->removeAgentsByReceiver(this);
}

void SubscriptionManager::handleSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request,
                                             bool unsubscribe)
{
    const std::string& path = request->getPath();
    for (LocalService* service : mServices) {
        if (service->getEventURL().getPath() != path)
            continue;
        if (unsubscribe)
            service->deleteSubscription(connection, request);
        else
            service->handleSubscription(connection, request);
        return;
    }
    KZ_LOG(2, "%s for [%s], which no service publishes", unsubscribe ? "UNSUBSCRIBE" : "SUBSCRIBE",
           path.c_str());
    answerAndClose(connection, 412);
}

void SubscriptionManager::handleSubscriptionNotify(pavo_http::WebSocket* connection,
                                                   pavo_http::WebRequest* request)
{
    KZ_LOG(2, "Did not find matching SID [%s]", request->getField("SID").c_str());
    answerAndClose(connection, 412);
}

void SubscriptionManager::handleTick() {}

} // namespace pavo_upnp
