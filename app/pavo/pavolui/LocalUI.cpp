#include "LocalUI.h"

#include "kz/Log.h"

#include <algorithm>
#include <chrono>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

// Only the elements of these families may be called up by a server.
bool serverElement(const std::string& element)
{
    return element.find("org.rvualliance") != std::string::npos ||
           element.find("com.vexacom.rvu") != std::string::npos;
}

} // namespace

void LocalUI::addElement(const std::string& element)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (std::find(mElements.begin(), mElements.end(), element) == mElements.end())
        mElements.push_back(element);
}

bool LocalUI::listLocalUIElements(Tolvane::vector<std::string>& elements)
{
    std::lock_guard<std::mutex> guard(mLock);
    for (const std::string& element : mElements)
        if (serverElement(element))
            elements.push_back(element);
    return true;
}

bool LocalUI::startProvider(std::string element, pavo_rendering::InputEvent event)
{
    ILocalUICallback* callback;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (std::find(mElements.begin(), mElements.end(), element) == mElements.end()) {
            KZ_LOG(2, "LocalUI: no element %s to start", element.c_str());
            return false;
        }
        if (!mActive.insert(element).second)
            return true;
        mStarted.push_back(element);
        callback = mCallback;
    }
    mChanged.notify_all();
    if (callback)
        callback->Start(element, event);
    return true;
}

bool LocalUI::stopProvider(const std::string& element, pavo_rendering::InputEvent event)
{
    ILocalUICallback* callback;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mActive.erase(element) == 0) {
            KZ_LOG(2, "LocalUI: element %s is not running, nothing to stop", element.c_str());
            return false;
        }
        mStarted.erase(std::remove(mStarted.begin(), mStarted.end(), element), mStarted.end());
        callback = mCallback;
    }
    mChanged.notify_all();
    if (callback)
        callback->Stop(element, event);
    return true;
}

bool LocalUI::waitForElementStarted(const std::string& element, int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, std::chrono::milliseconds(std::max<int32_t>(timeoutMs, 0)),
                             [&] { return mActive.count(element) != 0; });
}

void LocalUI::setLocalUICallback(ILocalUICallback* callback)
{
    std::lock_guard<std::mutex> guard(mLock);
    mCallback = callback;
}

void LocalUI::handleRuiVideoWindowUpdate()
{
    std::lock_guard<std::mutex> guard(mLock);
    ++mVideoWindowUpdates;
}

bool LocalUI::isElementActive(const std::string& element)
{
    std::lock_guard<std::mutex> guard(mLock);
    return mActive.count(element) != 0;
}

bool LocalUI::wantsToClose()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mWantsToClose;
}

void LocalUI::setWantsToClose(bool close)
{
    std::lock_guard<std::mutex> guard(mLock);
    mWantsToClose = close;
}

bool LocalUI::inHibernation()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mHibernation;
}

void LocalUI::setHibernation(bool hibernate)
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHibernation = hibernate;
    }
    mChanged.notify_all();
}

unsigned LocalUI::videoWindowUpdates()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mVideoWindowUpdates;
}

void LocalUI::registerProvider(LocalUIProvider* provider)
{
    if (!provider)
        return;
    for (const std::string& element : provider->getElements())
        addElement(element);
    std::lock_guard<std::mutex> guard(mLock);
    mProviders.push_back(Tolvane::SmartPtr<LocalUIProvider>(provider));
    KZ_LOG(6, "LocalUI: provider %s registered with %zu elements", provider->getName().c_str(),
           provider->getElements().size());
}

std::vector<std::string> LocalUI::providerNames()
{
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<std::string> names;
    for (const auto& provider : mProviders)
        names.push_back(provider->getName());
    return names;
}

bool LocalUI::waitForElementClosed(const std::string& element, int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mLock);
    auto closed = [&] { return mActive.count(element) == 0; };
    if (timeoutMs <= 0) {
        mChanged.wait(lock, closed);
        return true;
    }
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), closed);
}

std::string LocalUI::getElement()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mStarted.empty() ? std::string() : mStarted.back();
}

void LocalUI::StopAllProviders()
{
    std::vector<std::string> running;
    {
        std::lock_guard<std::mutex> guard(mLock);
        running = mStarted;
    }
    for (auto it = running.rbegin(); it != running.rend(); ++it)
        stopProvider(*it, pavo_rendering::InputEvent());
}

void LocalUI::StopAllServerProviders()
{
    std::vector<std::string> running;
    {
        std::lock_guard<std::mutex> guard(mLock);
        running = mStarted;
    }
    for (auto it = running.rbegin(); it != running.rend(); ++it)
        if (serverElement(*it))
            stopProvider(*it, pavo_rendering::InputEvent());
}

void LocalUI::setServerName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mLock);
    mServerName = name;
}

void LocalUI::setServerAddress(const std::string& address)
{
    std::lock_guard<std::mutex> guard(mLock);
    mServerAddress = address;
}

std::string LocalUI::getServerName()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mServerName;
}

std::string LocalUI::getServerAddress()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mServerAddress;
}

bool LocalUI::wantsToReboot()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mWantsToReboot;
}

void LocalUI::setWantsToReboot(bool reboot)
{
    std::lock_guard<std::mutex> guard(mLock);
    mWantsToReboot = reboot;
}

void LocalUI::waitForHibernationExit()
{
    std::unique_lock<std::mutex> lock(mLock);
    mChanged.wait(lock, [this] { return !mHibernation; });
}

} // namespace pavo_localui
