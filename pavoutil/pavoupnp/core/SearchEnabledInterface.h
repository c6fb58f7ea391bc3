#pragma once

#include <string>

#include "kz/Socket.h"

namespace Tolvane {
class MulticastSocket;
}

namespace pavo_upnp {

// The SSDP endpoint of one usable interface address: a socket on the SSDP
// port that the web server reads for other hosts' searches and
// announcements, and a socket from which the stack sends its own messages.
//
// Threads: created, used and destroyed on the stack's selector thread.
class SearchEnabledInterface
{
public:
    SearchEnabledInterface(const std::string& name, const Tolvane::Socket::Address& address,
                           Tolvane::MulticastSocket* listenSocket,
                           Tolvane::MulticastSocket* searchSocket, int macHigh, int macLow);
    ~SearchEnabledInterface();   // unregisters and deletes both sockets

    const std::string& getName() const { return mName; }
    const Tolvane::Socket::Address& getAddress() const { return mAddress; }
    std::string getAddressString() const;
    Tolvane::MulticastSocket* getListenSocket() const { return mListenSocket; }
    Tolvane::MulticastSocket* getSearchSocket() const { return mSearchSocket; }
    // The interface's MAC: the first two octets, then the last four; both 0
    // when it could not be read.
    int getMacHigh() const { return mMacHigh; }
    int getMacLow() const { return mMacLow; }

private:
    SearchEnabledInterface(const SearchEnabledInterface&) = delete;
    SearchEnabledInterface& operator=(const SearchEnabledInterface&) = delete;

    std::string mName;
    Tolvane::Socket::Address mAddress;
    Tolvane::MulticastSocket* mListenSocket;   // owned
    Tolvane::MulticastSocket* mSearchSocket;   // owned
    int mMacHigh;
    int mMacLow;
};

} // namespace pavo_upnp
