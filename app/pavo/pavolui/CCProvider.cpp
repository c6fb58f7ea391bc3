/*
 * Provides the closed-caption settings screen and the path by which settings are read and written.
 * A start request is mapped from the provider's handle to its screen name and passed to the base
 * class. Reads and writes go to the settings manager, and a write counts as done only once it has
 * been saved.
 */
#include "CCProvider.h"

#include "CCScreens.h"
#include "ScreenManager.h"

#include "kz/Log.h"
#include "kz/SmartPtr.h"

KZ_LOG_MODULE()

namespace pavo_localui {

const char CCProvider::kCC_ProviderName[] = "CCProvider";
const char CCProvider::kCC_ProviderHandle[] = "org.rvualliance.CC";
const char CCProvider::kCCSettings_ScreenName[] = "CCSettings";

CCProvider::CCProvider(LocalUI* localUI) : ComponentProvider(kCC_ProviderName, localUI)
{
    mProviderHandles.push_back(kCC_ProviderHandle);
    mScreenNames.push_back(kCCSettings_ScreenName);
}

CCProvider::~CCProvider() = default;

bool CCProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    // The handle "org.rvualliance.CC" becomes "CCSettings"; any other element goes to the base
    // unchanged.
    const std::string screen = element == kCC_ProviderHandle ? std::string(kCCSettings_ScreenName) : element;
    const bool started = ComponentProvider::Start(screen, event);
    // Keeps the element as the caller gave it, so a start by handle records the handle, not
    // "CCSettings". A failed start leaves this assignment out.
    if (started)
        mCurrentElement = element;
    return started;
}

void CCProvider::createScreens()
{
    Tolvane::SmartPtr<CCSettingsScreen> screen(new CCSettingsScreen(kCCSettings_ScreenName, this));
    initAndRegister(screen.get());
}

bool CCProvider::SetCCSetting(const std::string& key, const std::string& value)
{
    if (!mSettingsManager) {
        KZ_LOG(0, "CCProvider: no settings manager, [%s] stays as stored", key.c_str());
        return false;
    }
    // Read before Set, which replaces the value a failed save has to restore.
    std::string old;
    const bool hadOld = mSettingsManager->Get(key, old);
    if (!mSettingsManager->Set(key, value)) {
        KZ_LOG(0, "CCProvider: setting [%s] to [%s] was refused; the stored value stays", key.c_str(),
               value.c_str());
        return false;
    }
    if (!mSettingsManager->Save()) {
        // The manager holds the new value now; put the old one back so that
        // what the screen shows and what the file holds agree.
        KZ_LOG(0, "CCProvider: saving [%s] = [%s] failed; [%s] is put back", key.c_str(), value.c_str(),
               old.c_str());
        if (hadOld)
            mSettingsManager->Set(key, old);
        return false;
    }
    return true;
}

// Without a settings manager the result is empty, just as for a setting stored as an empty string.
std::string CCProvider::GetCCSetting(const std::string& key)
{
    std::string value;
    if (mSettingsManager)
        mSettingsManager->Get(key, value);
    return value;
}

} // namespace pavo_localui
