/*
 * Carries out a server's request to reset the settings or to restart the client. Start turns a
 * short screen name into its full handle, does the work at once, marks the element active and
 * queues asyncStopProvider, which later asks the local UI to stop that element. Stop clears the
 * state that Start set. A settings failure is logged but does not hold back the restart or the
 * refresh.
 */
#include "ResetProvider.h"

#include "LocalUI.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <cstdio>
#include <ctime>

KZ_LOG_MODULE()

namespace pavo_localui {

const char* const ResetProvider::kReset_ProviderName = "ResetProvider";
const char* const ResetProvider::kReset_ProviderHandle = "org.rvualliance.Reset";
const char* const ResetProvider::kRestart_ProviderHandle = "org.rvualliance.Restart";
const char* const ResetProvider::kReset_ScreenName = "Reset";
const char* const ResetProvider::kRestart_ScreenName = "Restart";

namespace {

const char kTimestampSetting[] = "Reset.Timestamp";

} // namespace

// The full handles serve as screen names too. The short names, "Reset" and "Restart", are not
// registered here; Start translates them.
ResetProvider::ResetProvider(LocalUI* localUI) : ComponentProvider(kReset_ProviderName, localUI)
{
    for (const char* handle : {kReset_ProviderHandle, kRestart_ProviderHandle}) {
        mProviderHandles.push_back(handle);
        mScreenNames.push_back(handle);
    }
}

ResetProvider::~ResetProvider()
{
    // A queued asyncStopProvider call has this object as its receiver, so it must be removed
    // before the object goes away.
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

std::string ResetProvider::restartStamp(time_t when)
{
    struct tm local {};
    localtime_r(&when, &local);
    char text[64];   // room for any int the fields may hold
    // The tm fields count years from 1900 and months from 0: tm_year 100 and tm_mon 0 print as
    // 2000/01.
    snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Returns true whatever happens to the work. An element that is neither handle does no work, yet
// still becomes active and gets its stop queued.
bool ResetProvider::Start(const std::string& element, const pavo_rendering::InputEvent&)
{
    std::string handle = element;
    if (handle == kReset_ScreenName)
        handle = kReset_ProviderHandle;
    else if (handle == kRestart_ScreenName)
        handle = kRestart_ProviderHandle;

    const std::string server = mLocalUI->getServerName();
    const std::string address = mLocalUI->getServerAddress();
    if (handle == kRestart_ProviderHandle) {
        const std::string stamp = restartStamp(time(nullptr));
        KZ_LOG(2, "ResetProvider: server [%s] at [%s] asked for a restart, stamped %s", server.c_str(),
               address.c_str(), stamp.c_str());
        // The stamp is set and saved before the reboot is requested, so that it is stored by then.
        // If Set fails, Save is skipped; without a settings manager there is no stamp.
        if (mSettingsManager) {
            if (!mSettingsManager->Set(kTimestampSetting, stamp) || !mSettingsManager->Save())
                KZ_LOG(2, "ResetProvider: the restart stamp could not be stored, restarting all the same");
        }
        mLocalUI->requestReboot();
    } else if (handle == kReset_ProviderHandle) {
        KZ_LOG(2, "Server Requested to Reset Settings to Defaults");
        KZ_LOG(2, "ResetProvider: the request came from server [%s] at [%s]", server.c_str(), address.c_str());
        if (mSettingsManager && !mSettingsManager->Reset())
            KZ_LOG(0, "ResetProvider: the settings did not go back to their defaults, refreshing all the same");
        // Comes after the reset so that the refresh does not run on the old values.
        mLocalUI->refreshProviders(true);
    }
    // Keeps the translated handle, not the name passed in, so the queued stop names the same
    // element.
    mCurrentElement = handle;
    mActive = true;
    // Never at once: the controller is still starting the element.
    if (mLuiThread)
        (new Tolvane::AsyncEventAgent1<ResetProvider, std::string>(this, &ResetProvider::asyncStopProvider, handle))
            ->send(mLuiThread);
    return true;
}

bool ResetProvider::Stop(const std::string&, const pavo_rendering::InputEvent&)
{
    mCurrentElement.clear();
    mActive = false;
    return true;
}

// The element travels with the event as its own string, so this does not depend on
// mCurrentElement, which Stop clears.
void ResetProvider::asyncStopProvider(std::string element)
{
    mLocalUI->stopProvider(element, pavo_rendering::InputEvent());
}

} // namespace pavo_localui
