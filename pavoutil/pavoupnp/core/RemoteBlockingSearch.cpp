/*
 * Collects what the controller reports into two lists and hands out copies of them after a wait.
 * Each search registers this object as listener, blocks, cancels the registration and then copies
 * the list under mLock, which the notify operations also take. findRemoteDevice differs in that it
 * sets mTarget, which makes notifyDevice ignore other devices, and in that it can be woken early
 * through mFound. The other two searches sleep for their full time.
 */
#include "RemoteBlockingSearch.h"

#include <chrono>
#include <unistd.h>

#include "Controller.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

RemoteBlockingSearch::RemoteBlockingSearch() : mServices(32), mDevices(32), mTargetFound(false), mLock(true) {}

RemoteBlockingSearch::~RemoteBlockingSearch()
{
    Tolvane::AutoLock lock(mLock);
    mServices.clear();
    mDevices.clear();
}

Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> RemoteBlockingSearch::findRemoteDevice(
    const Tolvane::URI& location, const std::string& type, unsigned int seconds)
{
    KZ_LOG(6, "Attempting to find specific remote device %s", location.getString().c_str());
    {
        Tolvane::AutoLock lock(mLock);
        // The target is in place before the search is registered, so the first report is already
        // filtered by it.
        mTarget = Tolvane::URI(location.getString());
        mTargetFound = false;
    }
    // Every call goes through the controller, which runs it on the stack's
    // thread and drops it once a shutdown has begun; nothing here holds on
    // to its search manager, which the shutdown deletes.
    Controller* controller = Controller::getInstance();
    controller->registerSearch(type, this, seconds, true);
    controller->downloadRemoteDevice(location);

    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    {
        Tolvane::AutoLock lock(mLock);
        // Testing the flag before waiting covers a device reported between the registration and
        // this point: its signal had no waiter, but mTargetFound is set and the loop is skipped.
        while (!mTargetFound) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            mFound.Wait(mLock, static_cast<unsigned int>(left > 0 ? left : 1));
        }
        if (!mTargetFound)
            KZ_LOG(2, "Unable to find specified device..");
    }
    // Cancelled after the block above has released mLock, since the controller's thread may be
    // inside a notify call that needs it.
    controller->cancelSearch(type, this);
    Tolvane::AutoLock lock(mLock);
    mTarget = Tolvane::URI();
    // This copies the whole list even after a timeout, so it also holds devices that earlier
    // searches on this object found. The copied smart pointers keep the devices alive after this
    // object is gone.
    found = mDevices;
    return found;
}

Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> RemoteBlockingSearch::deviceSearch(const std::string& type,
                                                                                   unsigned int seconds)
{
    Controller::getInstance()->registerSearch(type, this, seconds, false);
    // For 3 seconds this sleeps 3,100,000 microseconds; the extra 100 ms leaves room for answers
    // sent at the very end of the period. Reports arrive on the controller's thread meanwhile, so
    // mLock must not be held here.
    usleep(seconds * 1000000u + 100000u);
    Controller::getInstance()->cancelSearch(type, this);
    Tolvane::AutoLock lock(mLock);
    return mDevices;
}

Tolvane::vector<Tolvane::SmartPtr<RemoteService>> RemoteBlockingSearch::serviceSearch(const std::string& type,
                                                                                     unsigned int seconds)
{
    KZ_LOG(5, "starting search for %s", type.c_str());
    Controller::getInstance()->registerSearch(type, this, seconds, false);
    usleep(seconds * 1000000u + 100000u);
    Controller::getInstance()->cancelSearch(type, this);
    Tolvane::AutoLock lock(mLock);
    KZ_LOG(5, "returning %zu service results", static_cast<size_t>(mServices.size()));
    return mServices;
}

void RemoteBlockingSearch::notifyDevice(RemoteDevice* device)
{
    Tolvane::AutoLock lock(mLock);
    const bool targeted = !mTarget.getString().empty();
    if (targeted && !(device->getDescriptionURL() == mTarget))
        return;
    // The flag is set before the duplicate check, so a target already listed by an earlier search
    // still ends the wait. The waiter cannot run until mLock is released, by which time the device
    // is in the list.
    if (targeted) {
        mTargetFound = true;
        mFound.Signal();
    }
    // A device announces itself again and again; it is listed once.
    for (const Tolvane::SmartPtr<RemoteDevice>& known : mDevices) {
        if (known->getDescriptionURL() == device->getDescriptionURL())
            return;
    }
    mDevices.push_back(device);
    KZ_LOG(5, "added [%s], new size [%zu]", device->getFriendlyName().c_str(), static_cast<size_t>(mDevices.size()));
}

void RemoteBlockingSearch::notifyService(RemoteService* service)
{
    Tolvane::AutoLock lock(mLock);
    KZ_LOG(5, "found service with ID: %s", service->getServiceID().c_str());
    for (const Tolvane::SmartPtr<RemoteService>& known : mServices) {
        if (known->getServiceID() == service->getServiceID())
            return;
    }
    mServices.push_back(service);
    KZ_LOG(5, "new number of services: %zu", static_cast<size_t>(mServices.size()));
}

void RemoteBlockingSearch::notifyDeviceOffline(RemoteDevice* device)
{
    Tolvane::AutoLock lock(mLock);
    for (unsigned int i = 0; i < mDevices.size(); ++i) {
        if (mDevices[i]->getDescriptionURL() == device->getDescriptionURL()) {
            mDevices.erase(i);
            // One removal is enough, as notifyDevice lists a description URL once. Returning here
            // also avoids going on with an index that the erase has shifted.
            return;
        }
    }
}

void RemoteBlockingSearch::notifyServiceOffline(RemoteService* service)
{
    Tolvane::AutoLock lock(mLock);
    KZ_LOG(5, "removing service with ID %s", service->getServiceID().c_str());
    for (unsigned int i = 0; i < mServices.size(); ++i) {
        if (mServices[i]->getServiceID() == service->getServiceID()) {
            mServices.erase(i);
            return;
        }
    }
}

} // namespace pavo_upnp
