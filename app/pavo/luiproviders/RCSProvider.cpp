/*
 * Routes generic remote-setup elements to the Legacy or RF4CE element that does the work, and
 * opens them from special remote keys. A key enters through handleEvent(), which queues a generic
 * handle; a request for such a handle enters through Start(), which asks the service for the
 * key-input type, has translate() pick the element and queues that. Both go through startLater(),
 * so startProvider() runs as a later event when there is a LUI thread. The constructor registers
 * the key handler and the destructor takes it off again.
 */
#include "RCSProvider.h"

#include "LocalUI.h"
#include "RCS.h"
#include "ScreenManager.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;

// One generic element with its replacement in each family; translate() compares element and
// returns one of the other two.
struct Translation {
    const char* element;
    const char* legacy;
    const char* rf4ce;
};

const Translation kTranslations[] = {
    {"com.vexacom.rvu.Remote", "LegacyRemote", "RF4CERemote"},
    {"com.vexacom.rvu.Remote.Guided", "LegacyRemote_Guided", "RF4CERemote_Guided"},
    {"com.vexacom.rvu.Remote.Program", "LegacyRemote_Program", "RF4CERemote_Program"},
    // The notices belong to one family, whatever remote is in use.
    {"com.vexacom.rvu.Remote.TVKeysNotProgrammed", "TVKeysNotProgrammed", "TVKeysNotProgrammed"},
    {"com.vexacom.rvu.Remote.LowBatteryOSD", "RF4CERemote_LowBatteryOSD", "RF4CERemote_LowBatteryOSD"},
};

const char kRF4CERemote[] = "RF4CERemote";
const char kLegacyTVKeysScreen[] = "Legacy_TVKeysNotProgrammed";

bool isRemoteSetupProvider(const std::string& provider)
{
    return provider == "LegacyRCSProvider" || provider == "XMPRCSProvider" || provider == "RF4CERCSProvider";
}

// Screens over which an unprogrammed TV/AV key opens no notice.
bool keepsUnprogrammedKey(const std::string& provider)
{
    // These screens keep the user where they are; the key is still consumed, but no notice is
    // queued.
    return isRemoteSetupProvider(provider) || provider == "WifiProvider" || provider == "ClientInfoProvider" ||
           provider == "HDTVProvider";
}

} // namespace

const char RCSProvider::kRCS_ProviderName[] = "RCSProvider";
const char RCSProvider::kRemote_ProviderHandle[] = "com.vexacom.rvu.Remote";
const char RCSProvider::kGuidedRemote_ProviderHandle[] = "com.vexacom.rvu.Remote.Guided";
const char RCSProvider::kProgramRemote_ProviderHandle[] = "com.vexacom.rvu.Remote.Program";
const char RCSProvider::kTVKeysNotProgrammed_ProviderHandle[] = "com.vexacom.rvu.Remote.TVKeysNotProgrammed";
const char RCSProvider::kLowBatteryOSD_ProviderHandle[] = "com.vexacom.rvu.Remote.LowBatteryOSD";

RCSProvider::RCSProvider(LocalUI* localUI) : ComponentProvider(kRCS_ProviderName, localUI)
{
    if (mLocalUI)
        mLocalUI->addInputEventHandler(this);
    for (const char* handle : {kRemote_ProviderHandle, kGuidedRemote_ProviderHandle, kProgramRemote_ProviderHandle,
                               kTVKeysNotProgrammed_ProviderHandle, kLowBatteryOSD_ProviderHandle})
        mProviderHandles.push_back(handle);
}

RCSProvider::~RCSProvider()
{
    if (mLocalUI)
        mLocalUI->removeInputEventHandler(this);
    // A queued start holds a pointer to this object, so it must be removed before the object goes,
    // or it would run on freed memory.
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

void RCSProvider::startLater(const std::string& element, const pavo_rendering::InputEvent& event)
{
    // Without a thread to queue on, the start happens inside the current call.
    if (!mLuiThread) {
        startNow(element, event);
        return;
    }
    (new Tolvane::AsyncEventAgent2<RCSProvider, std::string, pavo_rendering::InputEvent>(
         this, &RCSProvider::startNow, element, event))
        ->send(mLuiThread);
}

// Takes its arguments by value, so a queued start doesn't depend on the caller's strings still
// existing.
void RCSProvider::startNow(std::string element, pavo_rendering::InputEvent event)
{
    if (mLocalUI)
        mLocalUI->startProvider(element, event);
}

std::string RCSProvider::translate(const std::string& element, int keyInputType)
{
    bool rf4ce = false;
    // XMP and unknown types leave rf4ce false and differ from Legacy in the log alone. For
    // example, com.vexacom.rvu.Remote.Guided with kKeyInputRF4CEOnIR gives RF4CERemote_Guided, and
    // with kKeyInputXmpIR gives LegacyRemote_Guided.
    switch (keyInputType) {
    case pavo_rcs::RCS::kKeyInputLegacyIR:
    case pavo_rcs::RCS::kKeyInputLegacyRF:
        break;
    case pavo_rcs::RCS::kKeyInputXmpIR:
    case pavo_rcs::RCS::kKeyInputXmpRF:
        KZ_LOG(5, "XMP not supported on this platform, starting Legacy");
        break;
    case pavo_rcs::RCS::kKeyInputRF4CE:
    case pavo_rcs::RCS::kKeyInputRF4CEOnIR:
        rf4ce = true;
        break;
    default:
        KZ_LOG(2, "Couldn't find remote type[%d], starting Legacy", keyInputType);
        break;
    }
    for (const Translation& row : kTranslations)
        if (element == row.element)
            return rf4ce ? row.rf4ce : row.legacy;
    // An element without a row passes through unchanged.
    return element;
}

bool RCSProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    if (!mLocalUI)
        return true;
    // The program key itself names the family, so the service isn't asked and the requested
    // element is ignored.
    if (event.key == Keys::kKeyRF4CEProgram) {
        startLater(kRF4CERemote, event);
        return true;
    }
    pavo_rcs::RCS* service = mLocalUI->getRemoteControlService();
    // Without a service nothing tells the remote; Legacy is the family for
    // an unknown one.
    const int type = service ? service->getKeyInputType() : pavo_rcs::RCS::kKeyInputUnknown;
    startLater(translate(element, type), event);
    return true;
}

bool RCSProvider::isStackable()
{
    return false;
}

bool RCSProvider::handleEvent(pavo_rendering::InputEvent event)
{
    // While a setting refresh is in progress no key is taken, so each one is left to other
    // handlers.
    if (!mLocalUI || mLocalUI->isSettingRefreshInProgress())
        return false;
    kz_widgets::ScreenManager* screens = mLocalUI->getScreenManager();
    const std::string provider = screens ? screens->getCurScreenProvider() : std::string();
    const std::string screen = screens ? screens->getCurrentScreen() : std::string();
    switch (event.key) {
    case Keys::kKeyRF4CEProgram:
        // Inside remote setup the key is left to the screen there. The legacy TV-keys notice is
        // the exception: from it the key does open setup.
        if (isRemoteSetupProvider(provider) && screen != kLegacyTVKeysScreen)
            return false;
        // The event travels along with its key, which Start() checks before the key-input type.
        startLater(kRemote_ProviderHandle, event);
        return true;
    case Keys::kKeyLowBatteryPairing:
        // The notice opens when no screen is current, so it doesn't cut into one that the user has
        // open.
        if (!Tolvane::Q600BcmPlatformSettings().hasRF4CELowBattery() || !screen.empty())
            return false;
        startLater(kLowBatteryOSD_ProviderHandle, event);
        return true;
    case Keys::kKeyUnprogrammed:
        // The start waits for the release, so one press opens one notice; the press is consumed as
        // well, so nothing else acts on half of the pair.
        if (event.released && !keepsUnprogrammedKey(provider))
            startLater(kTVKeysNotProgrammed_ProviderHandle, event);
        return true;
    default:
        return false;
    }
}

} // namespace pavo_localui
