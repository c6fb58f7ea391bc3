/*
 * Connects the legacy remote screens to the remote-control service and holds the state they share:
 * mode, device, brand, code sets and receiver code. Start() turns a handle into a first screen and
 * begins listening for the multi-box results; Stop() ends the listening and clears the mode,
 * device and guided state. Screens call the setters, which record the choice here and pass it to
 * the service if there is one. A multi-box answer travels the other way, from the status manager
 * through notifyEventPosted() to a screen as a screen event.
 */
#include "LegacyRCSProvider.h"

#include "LegacyBrandSelectionScreen.h"
#include "LegacyDebugScreen.h"
#include "LegacyDeviceSelectionScreen.h"
#include "LegacyIRRFSetupScreen.h"
#include "LegacyIRSetupScreen.h"
#include "LegacyMultiBoxConfirmScreen.h"
#include "LegacyMultiBoxScreen.h"
#include "LegacyOperationFailedScreen.h"
#include "LegacyProgramRemoteScreen.h"
#include "LegacyRCSScreen.h"
#include "LegacyRFSetupScreen.h"
#include "LegacyReceiverCodesScreen.h"
#include "LegacyReceiverModeConfirmScreen.h"
#include "LegacyReceiverModeScreen.h"
#include "LegacyRemoteControlCodesScreen.h"
#include "LegacyRemoteControlScreen.h"
#include "LegacyResetReceiverModeScreen.h"
#include "LegacyResetRemoteScreen.h"
#include "LegacyTVKeysNotProgrammedScreen.h"
#include "LocalUI.h"
#include "RCS.h"
#include "ScreenManager.h"
#include "StatusManager.h"

#include "kz/Log.h"
#include "kz/SmartPtr.h"
#include "pavocommon/StringManager.h"

#include <algorithm>
#include <memory>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;

// In the order they are made and registered; the first two are notice
// layouts that other screens borrow.
const char* const kScreens[] = {
    "OSD_Legacy_OneBrandAway",   "OSD_Legacy_OverBrandLimit",  "Legacy_RemoteControl",
    "Legacy_ProgramRemote",      "Legacy_DeviceSelection",     "Legacy_ResetRemote",
    "Legacy_OperationFailed",    "Legacy_IRRFSetup",           "Legacy_RFSetup",
    "Legacy_IRSetup",            "Legacy_MultiBoxConfirm",     "Legacy_MultiBox",
    "Legacy_BrandSelection",     "Legacy_RemoteControlCodes",  "Legacy_ReceiverCodes",
    "Legacy_ReceiverModeConfirm", "Legacy_ReceiverMode",       "Legacy_ResetReceiverMode",
    "Legacy_TVKeysNotProgrammed", "Legacy_Debug",
};

// The screens with behaviour of their own; the rest are plain screens.
LegacyRCSScreen* makeScreen(const std::string& name, LegacyRCSProvider* provider)
{
    // Names are matched exactly, and a name without a branch falls through to a plain
    // LegacyRCSScreen without any message. Of the names in kScreens, that is just the two OSD
    // notices, so a new screen with its own class needs a branch here as well as an entry there.
    if (name == "Legacy_RemoteControl")
        return new LegacyRemoteControlScreen(name, provider);
    if (name == "Legacy_RemoteControlCodes")
        return new LegacyRemoteControlCodesScreen(name, provider);
    if (name == "Legacy_TVKeysNotProgrammed")
        return new LegacyTVKeysNotProgrammedScreen(name, provider);
    if (name == "Legacy_ReceiverMode")
        return new LegacyReceiverModeScreen(name, provider);
    if (name == "Legacy_ReceiverModeConfirm")
        return new LegacyReceiverModeConfirmScreen(name, provider);
    if (name == "Legacy_ResetReceiverMode")
        return new LegacyResetReceiverModeScreen(name, provider);
    if (name == "Legacy_MultiBoxConfirm")
        return new LegacyMultiBoxConfirmScreen(name, provider);
    if (name == "Legacy_MultiBox")
        return new LegacyMultiBoxScreen(name, provider);
    if (name == "Legacy_ReceiverCodes")
        return new LegacyReceiverCodesScreen(name, provider);
    if (name == "Legacy_BrandSelection")
        return new LegacyBrandSelectionScreen(name, provider);
    if (name == "Legacy_DeviceSelection")
        return new LegacyDeviceSelectionScreen(name, provider);
    if (name == "Legacy_ProgramRemote")
        return new LegacyProgramRemoteScreen(name, provider);
    if (name == "Legacy_IRRFSetup")
        return new LegacyIRRFSetupScreen(name, provider);
    if (name == "Legacy_IRSetup")
        return new LegacyIRSetupScreen(name, provider);
    if (name == "Legacy_RFSetup")
        return new LegacyRFSetupScreen(name, provider);
    if (name == "Legacy_Debug")
        return new LegacyDebugScreen(name, provider);
    if (name == "Legacy_ResetRemote")
        return new LegacyResetRemoteScreen(name, provider);
    if (name == "Legacy_OperationFailed")
        return new LegacyOperationFailedScreen(name, provider);
    return new LegacyRCSScreen(name, provider);
}

// LegacyMultiBoxScreen::handleScreenEvent() compares against the same literal texts, so a change
// here must be made there too.
const char kMultiboxResultSuccess[] = "Multibox Result Success";
const char kMultiboxResultFailure[] = "Multibox Result Failure";

} // namespace

const char LegacyRCSProvider::kLegacyRCS_ProviderName[] = "LegacyRCSProvider";
const char LegacyRCSProvider::kLegacyRemote_ProviderHandle[] = "LegacyRemote";
const char LegacyRCSProvider::kLegacyGuidedRemote_ProviderHandle[] = "LegacyRemote_Guided";
const char LegacyRCSProvider::kLegacyProgramRemote_ProviderHandle[] = "LegacyRemote_Program";
const char LegacyRCSProvider::kLegacyTVKeysNotProgrammed_ProviderHandle[] = "TVKeysNotProgrammed";
const char LegacyRCSProvider::kRemoteControl_ScreenName[] = "Legacy_RemoteControl";
const char LegacyRCSProvider::kProgramRemote_ScreenName[] = "Legacy_ProgramRemote";
const char LegacyRCSProvider::kTVKeysNotProgrammed_ScreenName[] = "Legacy_TVKeysNotProgrammed";
const char LegacyRCSProvider::kDefaultReceiverCode[] = "0x0C";

LegacyRCSProvider::LegacyRCSProvider(LocalUI* localUI)
    : ComponentProvider(kLegacyRCS_ProviderName, localUI), mStarted(false), mGuided(false), mListening(false)
{
    // Maps each receiver code to the digits returned by getReceiverModeRemoteCode(). The keys are
    // the same eight codes that LegacyMultiBoxScreen offers; one added there without an entry here
    // would give an empty string.
    mReceiverCodes = {{"0x0C", "00001"}, {"0x0D", "00002"}, {"0x02", "00003"}, {"0x03", "00004"},
                      {"0x08", "00005"}, {"0x09", "00006"}, {"0x01", "00007"}, {"0x00", "00008"}};
    pavo_rcs::RCS* rcs = service();
    // The service's own code is preferred, and the default stands in when there is no service to
    // ask.
    mReceiverCode = rcs ? rcs->getReceiverCode() : std::string(kDefaultReceiverCode);
    for (const char* handle : {kLegacyRemote_ProviderHandle, kLegacyGuidedRemote_ProviderHandle,
                               kLegacyProgramRemote_ProviderHandle, kLegacyTVKeysNotProgrammed_ProviderHandle})
        mProviderHandles.push_back(handle);
    for (const char* screen : kScreens)
        mScreenNames.push_back(screen);
}

LegacyRCSProvider::~LegacyRCSProvider()
{
    stopListening();
}

pavo_rcs::RCS* LegacyRCSProvider::service() const
{
    return mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
}

void LegacyRCSProvider::stopListening()
{
    // Unregistering stops new events, and removing this receiver's agents from the thread drops
    // those already queued, which matters when the destructor calls this. A repeated call finds
    // mListening false and skips the unregistering.
    if (mListening && mStatusManager)
        mStatusManager->unregisterListener(this);
    mListening = false;
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

void LegacyRCSProvider::createScreens()
{
    for (const char* name : kScreens) {
        // The order of kScreens counts: the two notice layouts are registered ahead of
        // LegacyProgramRemoteScreen, which looks them up by name in storeForegroundRefs().
        Tolvane::SmartPtr<LegacyRCSScreen> screen(makeScreen(name, this));
        initAndRegister(screen.get());
    }
}

bool LegacyRCSProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    // An element that is none of the four handles is passed on unchanged, so a screen name can be
    // started directly. For example, "LegacyRemote_Program" becomes "Legacy_ProgramRemote", while
    // "Legacy_MultiBox" stays as it is.
    std::string screen = element;
    if (element == kLegacyGuidedRemote_ProviderHandle) {
        screen = kRemoteControl_ScreenName;
        // The guided handle opens the same screen as the plain one; this flag is what sets them
        // apart, in the stop key and in the screensaver rule.
        mGuided = true;
    } else if (element == kLegacyTVKeysNotProgrammed_ProviderHandle) {
        screen = kTVKeysNotProgrammed_ScreenName;
    } else if (element == kLegacyProgramRemote_ProviderHandle) {
        screen = kProgramRemote_ScreenName;
    } else if (element == kLegacyRemote_ProviderHandle) {
        screen = kRemoteControl_ScreenName;
    }
    // Listening begins before the first screen starts, so an early result is not missed.
    // mListening keeps a second Start() without a Stop() between from registering twice.
    if (mStatusManager && mLuiThread && !mListening) {
        mStatusManager->registerListener(this, mLuiThread);
        mStatusManager->registerForEvent(this, EventKeys{pavo_rcs::RCS::kMultiboxSuccess,
                                                         pavo_rcs::RCS::kMultiboxFailure});
        mListening = true;
    }
    // Code sets of a brand chosen in an earlier session are dropped before a screen can ask for
    // them.
    mCodeSets.clear();
    const bool started = ComponentProvider::Start(screen, event);
    if (started) {
        mStarted = true;
        // Keeps the handle as it was asked for, not the screen name it was turned into, and only
        // after a successful start.
        mCurrentElement = element;
    }
    return started;
}

bool LegacyRCSProvider::Stop(const std::string& element, const pavo_rendering::InputEvent& event)
{
    // Listening ends first, so no multi-box result is handled while the rest of the state is being
    // cleared.
    stopListening();
    KZ_LOG(5, "RCS is Stopping");
    mModeType.clear();
    mDeviceType.clear();
    mStarted = false;
    mGuided = false;
    return ComponentProvider::Stop(element, event);
}

bool LegacyRCSProvider::isStackable()
{
    // Stacking is refused just while the TV-keys notice is the current screen; without a screen
    // manager the answer is true.
    return !mScreenManager || mScreenManager->getCurrentScreen() != kTVKeysNotProgrammed_ScreenName;
}

bool LegacyRCSProvider::isScreensaverDismissable(const std::string& element)
{
    // The TV-keys handle can be dismissed even in guided mode; any other element can be only
    // outside it.
    return element == kLegacyTVKeysNotProgrammed_ProviderHandle || !mGuided;
}

void LegacyRCSProvider::getStopKeyEvent(pavo_rendering::InputEvent& event)
{
    if (mGuided) {
        // Guided setup walks on: every way out but going back is "Select".
        if (event.key != Keys::kKeyBack && event.key != Keys::kKeyLeft)
            event.key = Keys::kKeySelect;
        event.released = 0;
        return;
    }
    if (event.key == Keys::kKeyNone) {
        KZ_LOG(6, "use Exit for stop key event");
        event.key = Keys::kKeyExit;
        event.released = 0;
        return;
    }
    ComponentProvider::getStopKeyEvent(event);
}

void LegacyRCSProvider::notifyEventPosted(std::string name, std::string)
{
    KZ_LOG(5, "RCS Event Posted [%s]", name.c_str());
    // On success the settings are stored before the screen hears of it, so they are saved by the
    // time it moves on. A failure stores nothing and just tells the screen.
    if (name == pavo_rcs::RCS::kMultiboxSuccess) {
        KZ_LOG(5, "MULTIBOX SUCCESS");
        if (pavo_rcs::RCS* rcs = service())
            rcs->storeSettings();
        if (mScreenManager)
            mScreenManager->notifyScreenEvent(kMultiboxResultSuccess, false);
    } else if (name == pavo_rcs::RCS::kMultiboxFailure) {
        KZ_LOG(0, "MULTIBOX FAILED");
        if (mScreenManager)
            mScreenManager->notifyScreenEvent(kMultiboxResultFailure, false);
    }
}

void LegacyRCSProvider::setRemoteMode(const std::string& mode)
{
    pavo_rcs::RCS* rcs = service();
    // An unknown mode is rejected before anything changes, so the previous mode stays in force.
    if (mode != "TV" && mode != "AV1" && mode != "AV2") {
        KZ_LOG(2, "Not a recognized mode: [%s]", mode.c_str());
        return;
    }
    // Recorded even without a service, so getModeTypeString() can still name the mode.
    mModeType = mode;
    if (!rcs)
        return;
    if (mode == "TV") {
        // TV mode implies its device, so both are selected here. AV1 and AV2 leave the device as
        // it was until setRemoteDevice() is called.
        rcs->selectRemoteMode(pavo_rcs::RCS::kModeTV);
        rcs->selectDeviceType(pavo_rcs::RCS::kDeviceTV);
        mDeviceType = "TV";
    } else {
        rcs->selectRemoteMode(mode == "AV1" ? pavo_rcs::RCS::kModeAV1 : pavo_rcs::RCS::kModeAV2);
    }
}

void LegacyRCSProvider::setRemoteDevice(const std::string& device)
{
    static const std::map<std::string, pavo_rcs::RCS::DeviceType> kDevices = {
        {"TV", pavo_rcs::RCS::kDeviceTV},
        {"DVD", pavo_rcs::RCS::kDeviceDVD},
        {"Audio Equipment", pavo_rcs::RCS::kDeviceAudio},
        {"VCR", pavo_rcs::RCS::kDeviceVCR},
    };
    // The keys are matched exactly, so "Audio Equipment" is found but "Audio" is not. An unknown
    // device is logged and leaves the previous one selected.
    auto found = kDevices.find(device);
    if (found == kDevices.end()) {
        KZ_LOG(2, "Unknown device [%s]", device.c_str());
        return;
    }
    mDeviceType = device;
    if (pavo_rcs::RCS* rcs = service())
        rcs->selectDeviceType(found->second);
}

void LegacyRCSProvider::selectBrand(const std::string& brand)
{
    mSelectedBrand = brand;
    // Cleared before the service is asked, so having no service or no list leaves zero codes, not
    // those of the last brand.
    mCodeSets.clear();
    pavo_rcs::RCS* rcs = service();
    if (rcs) {
        rcs->selectBrand(brand);
        rcs->selectModel("");
        // The list returned belongs to the caller and is freed at the end of this block, so the
        // texts are copied into mCodeSets. Null nodes are skipped, which means positions in
        // mCodeSets can differ from those in the list.
        std::unique_ptr<pavo_rcs::MatchList> list(rcs->getCodeSetList());
        if (list)
            for (size_t i = 0; i < list->size(); ++i)
                if (pavo_rcs::MatchNode* node = list->at(i))
                    mCodeSets.push_back(node->getText());
    }
    KZ_LOG(5, "Brand has %d codes", getCodeSetSize());
}

Tolvane::vector<std::string> LegacyRCSProvider::getCodeRange(uint32_t start, uint32_t count)
{
    const size_t size = mCodeSets.size();
    KZ_LOG(7, "Request for %u codes starting from position %u", count, start);
    KZ_LOG(7, "There are %u codes in complete list", static_cast<unsigned>(size));
    // Summed in 64 bits: a start near the top of the range must not wrap
    // round to a small end.
    const uint64_t end = std::min<uint64_t>(uint64_t(start) + count, size);
    KZ_LOG(7, "Returning all codes between %u and %u", start, static_cast<unsigned>(end));
    Tolvane::vector<std::string> range;
    for (uint64_t i = start; i < end; ++i)
        range.push_back(mCodeSets[static_cast<size_t>(i)]);
    KZ_LOG(7, "Vector sized %u returned", range.size());
    return range;
}

std::string LegacyRCSProvider::getModeTypeString()
{
    const char* key = mModeType == "TV"    ? "Common.Television"
                      : mModeType == "AV1" ? "Common.AV1"
                      : mModeType == "AV2" ? "Common.AV2"
                                           : nullptr;
    // No mode is set before the first setRemoteMode() or after Stop(); the caller then gets an
    // empty string.
    if (!key) {
        KZ_LOG(2, "Invalid Mode: [%s]", mModeType.c_str());
        return std::string();
    }
    // Without a string manager the key itself is returned in place of the translated text.
    return mStringManager ? mStringManager->requestString(key) : std::string(key);
}

void LegacyRCSProvider::setRFMode(bool rf)
{
    KZ_LOG(5, "%s", rf ? "Legacy Remote set to RF mode" : "Legacy Remote set to IR mode");
    if (pavo_rcs::RCS* rcs = service())
        rcs->setRemoteType(rf ? "RF" : "IR");
}

void LegacyRCSProvider::setMultiBoxMode(const std::string& receiverCode)
{
    // The code is remembered at once, before the service answers, and a missing service does not
    // prevent that.
    mReceiverCode = receiverCode;
    if (pavo_rcs::RCS* rcs = service()) {
        // Multi-box is activated before the code is handed over. Nothing is stored here;
        // notifyEventPosted() does that once success is reported.
        rcs->setMultiboxActivated(true);
        rcs->setMultiboxReceiverMode(receiverCode);
    }
}

void LegacyRCSProvider::resetMultiBoxMode()
{
    mReceiverCode = kDefaultReceiverCode;
    if (pavo_rcs::RCS* rcs = service()) {
        rcs->resetMultiboxMode();
        // Unlike setting a code, a reset is stored straight away and does not wait for an event.
        rcs->storeSettings();
    }
}

std::string LegacyRCSProvider::getReceiverModeRemoteCode() const
{
    // Looks up the digits for the current code: "0x02" gives "00003". A code the table does not
    // hold, which the service could have supplied at construction, gives an empty string.
    auto found = mReceiverCodes.find(mReceiverCode);
    return found == mReceiverCodes.end() ? std::string() : found->second;
}

void LegacyRCSProvider::loadInputKeyState(const pavo_rendering::InputEvent& event)
{
    if (event.key == Keys::kKeyNone)
        KZ_LOG(2, "Input event has unknown key!");
    if (pavo_rcs::RCS* rcs = service())
        rcs->getKeyInputType();
}

} // namespace pavo_localui
