#pragma once

#include <string>

namespace pavo_http {
class WebSocket;
}

namespace pavo_upnp {

// Answers a description request with 200 and the cached document, the way
// device and service descriptions are both served. Leaves the connection
// open for the caller to close.
void sendDescription(pavo_http::WebSocket* connection, const std::string& document);

} // namespace pavo_upnp
