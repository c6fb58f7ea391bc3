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

std::vector<std::string> CaptionManager::requests()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mRequests;
}

} // namespace pavo_cc
