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
    std::lock_guard<std::mutex> guard(mLock);
    mHibernation = hibernate;
}

unsigned LocalUI::videoWindowUpdates()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mVideoWindowUpdates;
}

} // namespace pavo_localui
