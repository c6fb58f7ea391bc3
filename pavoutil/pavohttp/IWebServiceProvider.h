#pragma once

namespace pavo_http {

class WebSocket;
class WebRequest;

// Serves the requests the web server routes to it. The provider owns the
// connection from the call on: it reads any body, answers and closes.
class IWebServiceProvider
{
public:
    virtual void handleRequest(WebSocket* connection, WebRequest* request) = 0;
    virtual ~IWebServiceProvider() {}
};

} // namespace pavo_http
