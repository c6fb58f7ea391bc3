/*
 * Answers a request with a bare status and hangs up. A null connection is ignored, and a failed
 * send is only logged, so the connection is closed either way.
 */
#include "HttpAnswer.h"

#include "WebResponse.h"
#include "WebSocket.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

void answerAndClose(pavo_http::WebSocket* connection, unsigned int status)
{
    if (!connection)
        return;
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse(status));
    if (connection->send(response) < 0)
        KZ_LOG(5, "answer %u could not be sent", status);
    connection->close();
}

} // namespace pavo_upnp
