#include "CaptionManager.h"

namespace pavo_cc {

void CaptionManager::ruiEnableCC(bool enable)
{
    std::lock_guard<std::mutex> guard(mLock);
    mEnabled = enable;
    mRequests.push_back(enable ? "enable 1" : "enable 0");
}

void CaptionManager::ruiShowCC(bool show)
{
    std::lock_guard<std::mutex> guard(mLock);
    mAllowed = show;
    mRequests.push_back(show ? "show 1" : "show 0");
}

void CaptionManager::getCCStatus(bool& enabled, bool& allowed)
{
    std::lock_guard<std::mutex> guard(mLock);
    enabled = mEnabled;
    allowed = mAllowed;
}

void CaptionManager::luiShowCC(bool show)
{
    std::lock_guard<std::mutex> guard(mLock);
    mLocalUICalls.push_back(show ? "lui 1" : "lui 0");
}

void CaptionManager::applySettings()
{
    std::lock_guard<std::mutex> guard(mLock);
    mLocalUICalls.push_back("apply");
}

std::vector<std::string> CaptionManager::localUICalls()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mLocalUICalls;
}

std::vector<std::string> CaptionManager::requests()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mRequests;
}

void CaptionManager::setOverride(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(mLock);
    for (auto& entry : mOverrides)
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    mOverrides.emplace_back(name, value);
}

bool CaptionManager::isCCEnabled()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mEnabled;
}

std::string CaptionManager::getOverride(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& entry : mOverrides)
        if (entry.first == name)
            return entry.second;
    return std::string();
}

} // namespace pavo_cc
