/*
 * Sends the header first, then the body in as many writes as the connection needs; a failure at
 * either stage is only logged, so the caller isn't told that the answer was cut short.
 */
#include "DescriptionResponse.h"

#include "Controller.h"
#include "UpnpProtocol.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"
#include "WebResponse.h"
#include "WebSocket.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

void sendDescription(pavo_http::WebSocket* connection, const std::string& document)
{
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse(200));
    response->addField("Connection", "close");
    response->addField("Content-Type", kXmlContentType);
    response->addField("Server", Controller::getInstance()->getServerString());
    response->addField("Cache-control", "no-cache");
    response->addFieldUnsigned("Content-Length", static_cast<unsigned int>(document.size()));
    if (connection->send(response) < 0) {
        KZ_LOG(2, "could not send the description header");
        return;
    }
    const char* data = document.data();
    int remaining = static_cast<int>(document.size());
    // A write may accept only part of the data: if 1000 of 2500 bytes go out, the next pass offers
    // the remaining 1500. An empty document skips the loop.
    while (remaining > 0) {
        const int written = connection->write(data, remaining);
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (written <= 0) {
            KZ_LOG(2, "description write failed after %d of %zu bytes",
                   static_cast<int>(document.size()) - remaining, document.size());
            return;
        }
        data += written;
        remaining -= written;
    }
}

} // namespace pavo_upnp
