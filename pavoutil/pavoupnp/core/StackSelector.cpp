/*
 * Picks the controller's network thread when there is one, and the web server's selector
 * otherwise.
 */
#include "StackSelector.h"

#include "Controller.h"
#include "WebServer.h"

namespace pavo_upnp {

Tolvane::Selector* stackSelector()
{
    if (Tolvane::Selector* selector = Controller::getInstance()->getNetworkThread())
        return selector;
    return pavo_http::WebServer::getSingleton()->getSelector();
}

} // namespace pavo_upnp
