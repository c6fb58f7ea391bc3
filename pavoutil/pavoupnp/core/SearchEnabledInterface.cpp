/*
 * Holds the socket pair of one interface address from construction to destruction; the constructor
 * only stores what it is given, and the destructor detaches each socket from whatever reads it
 * before deleting it.
 */
#include "SearchEnabledInterface.h"

#include "WebServer.h"
#include "kz/MulticastSocket.h"

namespace pavo_upnp {

SearchEnabledInterface::SearchEnabledInterface(const std::string& name,
                                               const Tolvane::Socket::Address& address,
                                               Tolvane::MulticastSocket* listenSocket,
                                               Tolvane::MulticastSocket* searchSocket, int macHigh,
                                               int macLow)
    : mName(name), mAddress(address), mListenSocket(listenSocket), mSearchSocket(searchSocket),
      mMacHigh(macHigh), mMacLow(macLow)
{
}

SearchEnabledInterface::~SearchEnabledInterface()
{
    // The web server must let go of the socket first, or it could still read a deleted object.
    if (mListenSocket) {
        pavo_http::WebServer::getSingleton()->unregisterSocket(mListenSocket);
        delete mListenSocket;
    }
    if (mSearchSocket)
        mSearchSocket->setSelector(nullptr, nullptr);
    delete mSearchSocket;
}

std::string SearchEnabledInterface::getAddressString() const
{
    return mAddress.toString();
}

} // namespace pavo_upnp
