#include "netmesh/NetworkManager.h"

#include "kz/Log.h"
#include "netmesh/NetworkInterfaceMonitor.h"

KZ_LOG_MODULE()

namespace pavo {
namespace net {

NetworkManager::NetworkManager() : mLock(true), mListeners(4), mStarted(false), mMonitoring(false) {}

NetworkManager::~NetworkManager()
{
    if (mInterfaces)
        mInterfaces->removeInterfaceListener(this);
}

Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> NetworkManager::getInterfaces()
{
    return NetworkInterfaceMonitor::listInterfaces();
}

void NetworkManager::addInterfaceListener(INetworkInterfaceListener* listener)
{
    Tolvane::AutoLock lock(mLock);
    for (unsigned int i = 0; i < mListeners.size(); ++i) {
        if (mListeners[i] == listener)
            return;
    }
    mListeners.push_back(listener);
}

void NetworkManager::removeInterfaceListener(INetworkInterfaceListener* listener)
{
    // Taking the lock waits for a delivery in progress.
    Tolvane::AutoLock lock(mLock);
    for (unsigned int i = 0; i < mListeners.size(); ++i) {
        if (mListeners[i] == listener) {
            mListeners.erase(i);
            return;
        }
    }
}

void NetworkManager::start()
{
    Tolvane::AutoLock lock(mLock);
    mStarted = true;
    KZ_LOG(5, "network manager started");
}

bool NetworkManager::monitor()
{
    // A socket of its own from now on: a change the kernel announced before
    // was never queued for it.
    Tolvane::SmartPtr<NetworkInterfaceMonitor> fresh;
    Tolvane::SmartPtr<NetworkInterfaceMonitor> watching;
    {
        Tolvane::AutoLock lock(mLock);
        mMonitoring = true;
        if (!mInterfaces)
            mInterfaces = fresh = new NetworkInterfaceMonitor();
        watching = mInterfaces;
    }
    // Outside our lock: deliveries take the monitor's lock, then ours.
    if (fresh)
        fresh->addInterfaceListener(this);
    if (!watching->isWatching()) {
        KZ_LOG(2, "network manager: interface changes cannot be followed here, only the list is kept");
        return false;
    }
    return true;
}

void NetworkManager::stop()
{
    Tolvane::SmartPtr<NetworkInterfaceMonitor> watching;
    {
        Tolvane::AutoLock lock(mLock);
        mStarted = false;
        mMonitoring = false;
        watching = mInterfaces;
        mInterfaces = nullptr;
    }
    // Returns once a delivery in progress has ended; the monitor's thread
    // ends with its last reference.
    if (watching)
        watching->removeInterfaceListener(this);
    KZ_LOG(5, "network manager stopped");
}

bool NetworkManager::isStarted()
{
    Tolvane::AutoLock lock(mLock);
    return mStarted;
}

bool NetworkManager::isMonitoring()
{
    Tolvane::AutoLock lock(mLock);
    return mMonitoring;
}

void NetworkManager::handleAddressAdd(IInterfaceInfo* info)
{
    forward(kAddressAdd, info);
}

void NetworkManager::handleAddressDelete(IInterfaceInfo* info)
{
    forward(kAddressDelete, info);
}

void NetworkManager::handleInterfaceAdd(IInterfaceInfo* info)
{
    forward(kInterfaceAdd, info);
}

void NetworkManager::handleInterfaceDelete(IInterfaceInfo* info)
{
    forward(kInterfaceDelete, info);
}

void NetworkManager::forward(Change change, IInterfaceInfo* info)
{
    Tolvane::AutoLock lock(mLock);
    if (!mMonitoring)
        return;
    // By index and re-checked each turn: a listener may remove itself.
    for (unsigned int i = 0; i < mListeners.size(); ++i) {
        INetworkInterfaceListener* listener = mListeners[i];
        switch (change) {
        case kAddressAdd: listener->handleAddressAdd(info); break;
        case kAddressDelete: listener->handleAddressDelete(info); break;
        case kInterfaceAdd: listener->handleInterfaceAdd(info); break;
        case kInterfaceDelete: listener->handleInterfaceDelete(info); break;
        }
    }
}

} // namespace net
} // namespace pavo
