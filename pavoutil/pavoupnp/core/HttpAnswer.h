#pragma once

namespace pavo_http {
class WebSocket;
}

namespace pavo_upnp {

// Sends a status line without fields or body and closes the connection: the
// answer to a control or event request that cannot be served.
void answerAndClose(pavo_http::WebSocket* connection, unsigned int status);

} // namespace pavo_upnp
