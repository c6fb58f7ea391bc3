/*
 * Answers the server's memory question on one registered invoker: each added handler writes its
 * figures into the same response, then the shared-memory figures and the success code follow. Init
 * makes the registration on the client's session, so nothing is answered before it, and the
 * destructor takes it back through the same client.
 */
#include "InfoProvider.h"

#include "Client.h"
#include "Command.h"
#include "MemInfoHandler.h"
#include "ProviderInvoker.h"
#include "RuiErrorCodes.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rui {

// Unregisters before the invokers are freed, because the session was given their raw pointers.
InfoProvider::~InfoProvider()
{
    if (mClient)
        for (const auto& invoker : mInvokers)
            mClient->getSession()->unregisterProvider(invoker.get());
    mInvokers.clear();
    mHandlers.clear();
}

void InfoProvider::addMemInfoHandler(MemInfoHandler* handler)
{
    mHandlers.push_back(handler);
}

bool InfoProvider::Init(Client* client)
{
    if (!client) {
        KZ_LOG(0, "Client specified is invalid");
        return false;
    }
    mClient = client;
    mInvokers.emplace_back(new ProviderInvoker<InfoProvider>(this, &InfoProvider::handleGetMemInfo));
    mClient->getSession()->registerProvider(mInvokers.back().get(), "GetMemInfo");
    return true;
}

bool InfoProvider::handleGetMemInfo(Command* command, Command* response)
{
    // A handler's return value is not looked at: the response reports success either way.
    for (auto it = mHandlers.rbegin(); it != mHandlers.rend(); ++it)
        (*it)->handleGetMemInfo(command, response);
    response->setAttribute("memoryShared", "0");
    response->setAttribute("allocationCountShared", "0");
    response->setAttribute(kErrCode_Attribute, kSuccess_ErrCode);
    return true;
}

} // namespace pavo_rui
