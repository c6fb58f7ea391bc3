/*
 * Stands between the remote setup screens and the remote control service. Screens record mode,
 * device, brand and model here, then ask for a send; the outcome comes back later as a status
 * event, which is turned into a screen event after any new settings are stored. Start registers
 * for those events, and Stop and the destructor undo that and drop queued calls. The programmed
 * strings, the code set position and the receiver code are shared state that the screens read
 * between steps. Most calls into the service are skipped when there is none.
 */
#include "XMPRCSProvider.h"

#include "LocalUI.h"
#include "LocalUIScreen.h"
#include "RCS.h"
#include "ScreenManager.h"
#include "StatusManager.h"
#include "XMPScreen.h"
#include "XMPScreenFactory.h"

#include "InputEventEnums.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using pavo_rcs::RCS;

// The three handles are entry points that Start translates into a first screen.
const char XMPRCSProvider::kXMP_ProviderName[] = "XMPRCSProvider";
const char XMPRCSProvider::kXMPRemote_ProviderHandle[] = "XMPRemote";
const char XMPRCSProvider::kXMPGuidedRemote_ProviderHandle[] = "XMPRemote_Guided";
const char XMPRCSProvider::kXMPProgramRemote_ProviderHandle[] = "XMPRemote_Program";

// These names identify the screens to the factory and the screen manager, so the same constant
// must be used to create, push, replace or remove one.
const char XMPRCSProvider::kRemoteControl_ScreenName[] = "XMP_RemoteControl";
const char XMPRCSProvider::kXMPCheck_ScreenName[] = "XMP_XMPCheck";
const char XMPRCSProvider::kProgramRemote_ScreenName[] = "XMP_ProgramRemote";
const char XMPRCSProvider::kDeviceSelection_ScreenName[] = "XMP_DeviceSelection";
const char XMPRCSProvider::kResetRemote_ScreenName[] = "XMP_ResetRemote";
const char XMPRCSProvider::kAdvanced_ScreenName[] = "XMP_Advanced";
const char XMPRCSProvider::kSetupInstructions_ScreenName[] = "XMP_SetupInstructions";
const char XMPRCSProvider::kCodeTransmitResult_ScreenName[] = "XMP_CodeTransmitResult";
const char XMPRCSProvider::kNoCodeAvailable_ScreenName[] = "XMP_NoCodeAvailable";
const char XMPRCSProvider::kCopySettings_ScreenName[] = "XMP_CopySettings";
const char XMPRCSProvider::kSettingsCopied_ScreenName[] = "XMP_SettingsCopied";
const char XMPRCSProvider::kOperationFailed_ScreenName[] = "XMP_OperationFailed";
const char XMPRCSProvider::kVolumeLock_ScreenName[] = "XMP_VolumeLock";
const char XMPRCSProvider::kVolumeLockAssigned_ScreenName[] = "XMP_VolumeLockAssigned";
const char XMPRCSProvider::kIRRFSetup_ScreenName[] = "XMP_IRRFSetup";
const char XMPRCSProvider::kRFSetup_ScreenName[] = "XMP_RFSetup";
const char XMPRCSProvider::kIRSetup_ScreenName[] = "XMP_IRSetup";
const char XMPRCSProvider::kMultiBoxConfirm_ScreenName[] = "XMP_MultiBoxConfirm";
const char XMPRCSProvider::kMultiBox_ScreenName[] = "XMP_MultiBox";
const char XMPRCSProvider::kBrandSelection_ScreenName[] = "XMP_BrandSelection";
const char XMPRCSProvider::kModelSelection_ScreenName[] = "XMP_ModelSelection";
const char XMPRCSProvider::kReceiverCodes_ScreenName[] = "XMP_ReceiverCodes";
const char XMPRCSProvider::kReceiverModeConfirm_ScreenName[] = "XMP_ReceiverModeConfirm";
const char XMPRCSProvider::kReceiverMode_ScreenName[] = "XMP_ReceiverMode";
const char XMPRCSProvider::kResetReceiverMode_ScreenName[] = "XMP_ResetReceiverMode";
const char XMPRCSProvider::kDebug_ScreenName[] = "XMP_Debug";
const char XMPRCSProvider::kLowBattery_OsdName[] = "OSD_XMP_LowBattery";
const char XMPRCSProvider::kLineOfSight_OsdName[] = "OSD_XMP_LineOfSight";
const char XMPRCSProvider::kOneBrandAway_OsdName[] = "OSD_XMP_OneBrandAway";
const char XMPRCSProvider::kOverBrandLimit_OsdName[] = "OSD_XMP_OverBrandLimit";
const char XMPRCSProvider::kAcquireCode_OsdName[] = "OSD_XMP_AcquireCode";

// Results pass to the screens as these strings, and XMPMultiBoxScreen::handleScreenEvent, for one,
// picks its next screen by comparing them.
const char XMPRCSProvider::kCodesetAttemptSuccess[] = "Codeset Attempt Success";
const char XMPRCSProvider::kCodesetAttemptFailure[] = "Codeset Attempt Failure";
const char XMPRCSProvider::kVolumeLockResultSuccess[] = "Volume Lock Result Success";
const char XMPRCSProvider::kVolumeLockResultFailure[] = "Volume Lock Result Failure";
const char XMPRCSProvider::kCopySettingsResultSuccess[] = "Copy Settings Result Success";
const char XMPRCSProvider::kCopySettingsResultFailure[] = "Copy Settings Result Failure";
const char XMPRCSProvider::kMultiboxResultSuccess[] = "Multibox Result Success";
const char XMPRCSProvider::kMultiboxResultFailure[] = "Multibox Result Failure";
const char XMPRCSProvider::kLowBatteryStateCleared[] = "Low Battery State Cleared";

namespace {

// The screens in the order they are named and made; "XMP_OperationFailed"
// is named but has no screen.
const char* const kScreenNames[] = {
    XMPRCSProvider::kRemoteControl_ScreenName,       XMPRCSProvider::kXMPCheck_ScreenName,
    XMPRCSProvider::kProgramRemote_ScreenName,       XMPRCSProvider::kDeviceSelection_ScreenName,
    XMPRCSProvider::kResetRemote_ScreenName,         XMPRCSProvider::kAdvanced_ScreenName,
    XMPRCSProvider::kSetupInstructions_ScreenName,   XMPRCSProvider::kCodeTransmitResult_ScreenName,
    XMPRCSProvider::kNoCodeAvailable_ScreenName,     XMPRCSProvider::kCopySettings_ScreenName,
    XMPRCSProvider::kSettingsCopied_ScreenName,      XMPRCSProvider::kOperationFailed_ScreenName,
    XMPRCSProvider::kVolumeLock_ScreenName,          XMPRCSProvider::kVolumeLockAssigned_ScreenName,
    XMPRCSProvider::kIRRFSetup_ScreenName,           XMPRCSProvider::kRFSetup_ScreenName,
    XMPRCSProvider::kIRSetup_ScreenName,             XMPRCSProvider::kMultiBoxConfirm_ScreenName,
    XMPRCSProvider::kMultiBox_ScreenName,            XMPRCSProvider::kBrandSelection_ScreenName,
    XMPRCSProvider::kModelSelection_ScreenName,      XMPRCSProvider::kReceiverCodes_ScreenName,
    XMPRCSProvider::kReceiverModeConfirm_ScreenName, XMPRCSProvider::kReceiverMode_ScreenName,
    XMPRCSProvider::kResetReceiverMode_ScreenName,   XMPRCSProvider::kDebug_ScreenName,
};

// These overlays are plain LocalUIScreen objects without a class of their own, which is why they
// are kept apart from the names given to the factory.
const char* const kOsdNames[] = {
    XMPRCSProvider::kLowBattery_OsdName,     XMPRCSProvider::kLineOfSight_OsdName,
    XMPRCSProvider::kOneBrandAway_OsdName,   XMPRCSProvider::kOverBrandLimit_OsdName,
    XMPRCSProvider::kAcquireCode_OsdName,
};

// Receiver code, and what the user keys in on the remote for it.
const char* const kReceiverCodes[][2] = {
    {"0x0C", "00001"}, {"0x0D", "00002"}, {"0x02", "00003"}, {"0x03", "00004"},
    {"0x08", "00005"}, {"0x09", "00006"}, {"0x01", "00007"}, {"0x00", "00008"},
};

} // namespace

// The service may be null, when localUI is null or has none to give; the methods below check mRCS
// before they use it.
XMPRCSProvider::XMPRCSProvider(LocalUI* localUI)
    : ComponentProvider(kXMP_ProviderName, localUI),
      mSetupState(kSetupNone),
      mLastResult(false),
      mBatteryTestThread("LowBatteryTestThread", 0),
      mCurrentCodeSet(nullptr),
      mCodeSetAttempt(0),
      mProgramSequence(false),
      mLowBatteryDetected(false),
      mLowBatteryKeySeen(false),
      mListening(false),
      mRCS(localUI ? localUI->getRemoteControlService() : nullptr)
{
    // The receiver code starts as the one the service holds, so the multi-box screen opens on it.
    // Without a service it stays empty.
    if (mRCS)
        mMultiBoxMode = mRCS->getReceiverCode();
    for (const char* handle :
         {kXMPRemote_ProviderHandle, kXMPGuidedRemote_ProviderHandle, kXMPProgramRemote_ProviderHandle})
        mProviderHandles.push_back(handle);
    for (const char* screen : kScreenNames)
        mScreenNames.push_back(screen);
    for (const char* osd : kOsdNames)
        mScreenNames.push_back(osd);
    // The map is keyed by receiver code: "0x0D" leads to "00002".
    for (const auto& entry : kReceiverCodes)
        mReceiverCodeMap[entry[0]] = entry[1];
}

// The order matters: listening ends first so that no new event is queued for this object, then a
// battery check still waiting is removed, and only then does the thread shut down. A timed call
// left behind would run on a destroyed object.
XMPRCSProvider::~XMPRCSProvider()
{
    stopListening();
    mBatteryTestThread.removeAgentsByReceiver(this);
    mBatteryTestThread.shutdown();
}

// Can be called repeatedly: mListening guards the unregistering, while the queue is purged each
// time. Unregistering comes first, as a delivery queued after the purge would otherwise remain.
// The purge is done under both pointers because, with several base classes, the listener part may
// have another address than the object itself.
void XMPRCSProvider::stopListening()
{
    if (mListening && mStatusManager)
        mStatusManager->unregisterListener(this);
    mListening = false;
    if (mLuiThread) {
        mLuiThread->removeAgentsByReceiver(this);
        // The status manager's deliveries name the listener part of us.
        mLuiThread->removeAgentsByReceiver(static_cast<IStatusUpdateListener*>(this));
    }
}

// The overlays are registered before the screens; XMPProgramRemoteScreen::storeForegroundRefs
// looks two of them up through the screen manager and fails if that lookup does.
void XMPRCSProvider::createScreens()
{
    for (const char* name : kOsdNames) {
        Tolvane::SmartPtr<LocalUIScreen> osd(new LocalUIScreen(name, this));
        initAndRegister(osd.get());
    }
    for (const char* name : kScreenNames) {
        Tolvane::SmartPtr<XMPScreen> screen(createXMPScreen(name, this));
        // The factory's result may be null, and such a name is passed over without stopping the
        // rest.
        if (screen)
            initAndRegister(screen.get());
    }
}

// An element that is none of the three handles is taken as a screen name as it stands.
bool XMPRCSProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    std::string screen = element;
    if (element == kXMPRemote_ProviderHandle || element == kXMPGuidedRemote_ProviderHandle)
        screen = kRemoteControl_ScreenName;
    else if (element == kXMPProgramRemote_ProviderHandle)
        screen = kProgramRemote_ScreenName;

    // The strings are read before the first screen opens, since the programming menu builds its
    // labels from them when enabled.
    updateProgrammedInfo();

    // mListening keeps a second Start without a Stop between them from registering twice.
    if (mStatusManager && mLuiThread && !mListening) {
        // Passing mLuiThread has the events delivered there, which is also the queue that
        // stopListening purges.
        mStatusManager->registerListener(this, mLuiThread);
        mStatusManager->registerForEvent(
            this, EventKeys{RCS::kProgramSuccess, RCS::kProgramFailure, RCS::kCopySuccess, RCS::kCopyFailure,
                            RCS::kVolumeLockSuccess, RCS::kVolumeLockFailure, RCS::kMultiboxSuccess,
                            RCS::kMultiboxFailure});
        mListening = true;
    }
    const bool started = ComponentProvider::Start(screen, event);
    // The element is kept as it was passed in, not as the screen it was translated to, and only if
    // the start succeeded.
    if (started)
        mCurrentElement = element;
    return started;
}

// Events and a waiting battery check are cut off before the base class stops the screens. The
// battery thread itself keeps running, so that a later Start can use it again; it ends with the
// provider.
bool XMPRCSProvider::Stop(const std::string& element, const pavo_rendering::InputEvent& event)
{
    stopListening();
    mBatteryTestThread.removeAgentsByReceiver(this);
    mLowBatteryDetected = false;
    return ComponentProvider::Stop(element, event);
}

// Sorts the service's events by name into success and failure of four operations. The second
// argument is not used, and an unknown name is logged and otherwise ignored.
void XMPRCSProvider::notifyEventPosted(std::string name, std::string)
{
    KZ_LOG(4, "RCS Event Posted [%s]", name.c_str());
    if (name == RCS::kProgramSuccess) {
        KZ_LOG(1, "PROGRAM SUCCESS");
        handleCodesetAttemptEvent(true);
    } else if (name == RCS::kProgramFailure) {
        KZ_LOG(1, "PROGRAM FAILED");
        handleCodesetAttemptEvent(false);
    } else if (name == RCS::kVolumeLockSuccess) {
        KZ_LOG(1, "VOLUME LOCK SUCCESS");
        handleVolumeLockEvent(true);
    } else if (name == RCS::kVolumeLockFailure) {
        KZ_LOG(1, "VOLUME LOCK FAILED");
        handleVolumeLockEvent(false);
    } else if (name == RCS::kCopySuccess) {
        KZ_LOG(1, "COPY SUCCESS");
        handleCopySettingsEvent(true);
    } else if (name == RCS::kCopyFailure) {
        KZ_LOG(1, "COPY FAILED");
        handleCopySettingsEvent(false);
    } else if (name == RCS::kMultiboxSuccess) {
        KZ_LOG(2, "MULTIBOX SUCCESS");
        handleMultiBoxEvent(true);
    } else if (name == RCS::kMultiboxFailure) {
        KZ_LOG(1, "MULTIBOX FAILED");
        handleMultiBoxEvent(false);
    }
}

void XMPRCSProvider::notifyScreens(const char* event)
{
    if (mScreenManager)
        mScreenManager->notifyScreenEvent(event, false);
}

// Storing and rereading come before the notice, so that a screen reacting to it finds the new
// strings. A failure stores nothing but is still recorded and passed on, because screens wait for
// either result. Volume lock and copy below follow the same order.
void XMPRCSProvider::handleCodesetAttemptEvent(bool success)
{
    if (success && mRCS) {
        mRCS->storeSettings();
        updateProgrammedInfo();
    }
    mLastResult = success;
    notifyScreens(success ? kCodesetAttemptSuccess : kCodesetAttemptFailure);
}

void XMPRCSProvider::handleVolumeLockEvent(bool success)
{
    if (success && mRCS) {
        mRCS->storeSettings();
        updateProgrammedInfo();
    }
    mLastResult = success;
    notifyScreens(success ? kVolumeLockResultSuccess : kVolumeLockResultFailure);
}

void XMPRCSProvider::handleCopySettingsEvent(bool success)
{
    if (success && mRCS) {
        mRCS->storeSettings();
        updateProgrammedInfo();
    }
    mLastResult = success;
    notifyScreens(success ? kCopySettingsResultSuccess : kCopySettingsResultFailure);
}

// Neither stores settings nor rereads the programmed strings, unlike the three handlers above; the
// result is only recorded and passed on.
void XMPRCSProvider::handleMultiBoxEvent(bool success)
{
    mLastResult = success;
    notifyScreens(success ? kMultiboxResultSuccess : kMultiboxResultFailure);
}

// The service must have the brand before it is asked for the code sets. mCurrentCodeSet comes from
// the old list, so it is cleared before that list is released. Without a service nothing changes,
// the remembered name included.
void XMPRCSProvider::selectBrand(const std::string& name)
{
    if (!mRCS)
        return;
    mRCS->selectBrand(name);
    mSelectedBrand = name;
    // The service hands each list to its caller: the old one goes here.
    mCurrentCodeSet = nullptr;
    mCodeSetList.reset(mRCS->getCodeSetList());
}

// Has to precede a programRemote prepared by prepareProgramRemoteCode, as that send relies on the
// model the service has selected.
void XMPRCSProvider::selectModel(const std::string& name)
{
    if (!mRCS)
        return;
    mRCS->selectModel(name);
    mSelectedModel = name;
}

// Starts a run through the brand's code sets. The attempt counts from 1 while the list counts from
// 0, so attempt 1 goes with entry 0. Without a list, or with an empty one, there is no current
// code set. Nothing is sent until programRemote is called.
void XMPRCSProvider::prepareProgramRemoteSequence()
{
    mSetupState = kSetupTVCode;
    mCodeSetAttempt = 1;
    mProgramSequence = true;
    mCurrentCodeSet = mCodeSetList && !mCodeSetList->empty() ? mCodeSetList->at(0) : nullptr;
}

// Plans a single send for the selected model. mCurrentCodeSet can keep its old value, because
// programRemote does not look at it when mProgramSequence is false.
void XMPRCSProvider::prepareProgramRemoteCode()
{
    mSetupState = kSetupTVCode;
    mCodeSetAttempt = 1;
    mProgramSequence = false;
}

// Returns without a result; success or failure arrives later through notifyEventPosted.
// mProgramSequence, set by the last prepare call, decides whether the current code set or the
// selected model is sent.
void XMPRCSProvider::programRemote()
{
    if (!mRCS)
        return;
    if (mProgramSequence)
        mRCS->programMode(mCurrentCodeSet);
    else
        mRCS->programModeAndModel();
}

// Since attempts count from 1, the old attempt number is the index of the next entry. With three
// code sets, the first call takes entry 1 and makes the attempt 2, and the second takes entry 2
// and makes it 3.
void XMPRCSProvider::tryNextCode()
{
    // The current entry is always entry mCodeSetAttempt - 1 of the list.
    mCurrentCodeSet = mCurrentCodeSet && mCodeSetList ? mCodeSetList->at(static_cast<size_t>(mCodeSetAttempt))
                                                      : nullptr;
    ++mCodeSetAttempt;
    // An attempt equal to the size is still valid, being the last entry. In the other branch
    // nothing is sent, so this call brings no result event.
    if (mCodeSetAttempt <= getCodeSetSize() && mCurrentCodeSet) {
        KZ_LOG(6, "Programming codeset %u", static_cast<unsigned>(mCodeSetAttempt));
        programRemote();
    } else {
        KZ_LOG(2, "No more codesets avaliable!");
    }
}

void XMPRCSProvider::tryCodeAgain()
{
    // The result screen waits for the attempt's event: without a send it
    // would wait for ever.
    programRemote();
}

// The size is returned as an int to compare with the attempt number, and a missing list counts as
// empty.
int XMPRCSProvider::getCodeSetSize()
{
    if (!mCodeSetList) {
        KZ_LOG(2, "Codeset is NULL, returning size 0");
        return 0;
    }
    return static_cast<int>(mCodeSetList->size());
}

// An unknown mode is logged and leaves both the service and mRemoteMode as they were. A known one
// is remembered even without a service, so getModeTypeString still works.
void XMPRCSProvider::setRemoteMode(const std::string& mode)
{
    RCS::RemoteMode selected;
    if (mode == "AV1")
        selected = RCS::kModeAV1;
    else if (mode == "AV2")
        selected = RCS::kModeAV2;
    else if (mode == "TV")
        selected = RCS::kModeTV;
    else {
        KZ_LOG(2, "Not a recognized mode: [%s]", mode.c_str());
        return;
    }
    if (mRCS)
        mRCS->selectRemoteMode(selected);
    mRemoteMode = mode;
}

// Follows the same rule as setRemoteMode: the names must match exactly, "Audio Equipment"
// included, and an unknown one changes nothing.
void XMPRCSProvider::setRemoteDevice(const std::string& device)
{
    RCS::DeviceType type;
    if (device == "TV")
        type = RCS::kDeviceTV;
    else if (device == "DVD")
        type = RCS::kDeviceDVD;
    else if (device == "Audio Equipment")
        type = RCS::kDeviceAudio;
    else if (device == "VCR")
        type = RCS::kDeviceVCR;
    else {
        KZ_LOG(2, "Not a recognized device [%s]", device.c_str());
        return;
    }
    if (mRCS)
        mRCS->selectDeviceType(type);
    mRemoteDevice = device;
}

// The text is looked up on each call from the remembered mode. Before a mode is set, or without a
// string manager, the result is empty.
std::string XMPRCSProvider::getModeTypeString()
{
    const char* key = nullptr;
    if (mRemoteMode == "TV")
        key = "Common.Television";
    else if (mRemoteMode == "AV1")
        key = "Common.AV1";
    else if (mRemoteMode == "AV2")
        key = "Common.AV2";
    if (!key || !mStringManager) {
        KZ_LOG(2, "Invalid Mode: [%s]", mRemoteMode.c_str());
        return std::string();
    }
    return mStringManager->requestString(key);
}

// Serves the title of the model screen, among others it may be asked by; an unset device type
// gives an empty string.
std::string XMPRCSProvider::getDevTypeString()
{
    const char* key = nullptr;
    if (mRemoteDevice == "TV")
        key = "Common.Television";
    else if (mRemoteDevice == "DVD")
        key = "Common.DVD";
    else if (mRemoteDevice == "Audio Equipment")
        key = "RCS.DeviceType.Audio";
    else if (mRemoteDevice == "VCR")
        key = "Common.VCR";
    if (!key || !mStringManager) {
        KZ_LOG(2, "Invalid Device Type: [%s]", mRemoteDevice.c_str());
        return std::string();
    }
    return mStringManager->requestString(key);
}

// Only remembers the device; programVolumeLock checks the name and sends it.
void XMPRCSProvider::setVolumeLock(const std::string& device)
{
    mSetupState = kSetupVolumeLock;
    mVolumeLockDevice = device;
}

void XMPRCSProvider::programVolumeLock()
{
    // Starting from kModeDisable makes an unknown name switch the lock off. "Disable" gives the
    // same mode and is tested only to spare it the log message.
    RCS::RemoteMode mode = RCS::kModeDisable;
    if (mVolumeLockDevice == "TV")
        mode = RCS::kModeTV;
    else if (mVolumeLockDevice == "AV1")
        mode = RCS::kModeAV1;
    else if (mVolumeLockDevice == "AV2")
        mode = RCS::kModeAV2;
    else if (mVolumeLockDevice != "Disable")
        KZ_LOG(1, "Device type [%s] not recognised as valid volume lock device, disabling volume lock!",
               mVolumeLockDevice.c_str());
    if (!mRCS)
        return;
    // This changes the mode selected in the service but not mRemoteMode, so programming a device
    // afterwards has to begin with setRemoteMode again.
    mRCS->selectRemoteMode(mode);
    mRCS->setVolumeLock(mode);
}

// The code is remembered before the result is known, so getReceiverModeRemoteCode answers for the
// new code from here on. The outcome comes later through handleMultiBoxEvent.
void XMPRCSProvider::setMultiBoxMode(const std::string& code)
{
    mMultiBoxMode = code;
    if (mRCS) {
        mRCS->setMultiboxActivated(true);
        mRCS->setMultiboxReceiverMode(code);
    }
    mSetupState = kSetupMultiBox;
}

// The remembered code goes back to the default even without a service, which keeps the code shown
// to the user in step with the reset.
void XMPRCSProvider::resetMultiBoxMode()
{
    mMultiBoxMode = RCS::kDefaultReceiverCode;
    if (mRCS)
        mRCS->resetMultiboxMode();
}

std::string XMPRCSProvider::getReceiverModeRemoteCode()
{
    // A lookup with find adds no entry for an unknown code, which gives an empty string; "0x08"
    // gives "00005".
    auto found = mReceiverCodeMap.find(mMultiBoxMode);
    return found == mReceiverCodeMap.end() ? std::string() : found->second;
}

void XMPRCSProvider::resetRemote()
{
    if (mRCS)
        mRCS->resetSettings();
}

// Copies what the service has programmed for each mode into the strings that the screens read
// directly. Without a service they keep their old values. They are logged before and after, so
// that a change can be followed.
void XMPRCSProvider::updateProgrammedInfo()
{
    static const char kFormat[] =
        "%s: mProgrammedTVInfo[%s] mProgrammedTVBrand[%s] mProgrammedTVDevice[%s] mProgrammedAV1Info[%s] "
        "mProgrammedAV1Brand[%s] mProgrammedAV1Device[%s] mProgrammedAV2Info[%s] mProgrammedAV2Brand[%s] "
        "mProgrammedAV2Device[%s]";
    // The lambda captures this and reads the strings when called, so the same code logs old and
    // new values. Its arguments must keep the order of kFormat: info, brand and device for TV, AV1
    // and AV2.
    auto logAll = [this](const char* when) {
        KZ_LOG(4, kFormat, when, mProgrammedTVInfo.c_str(), mProgrammedTVBrand.c_str(), mProgrammedTVDevice.c_str(),
               mProgrammedAV1Info.c_str(), mProgrammedAV1Brand.c_str(), mProgrammedAV1Device.c_str(),
               mProgrammedAV2Info.c_str(), mProgrammedAV2Brand.c_str(), mProgrammedAV2Device.c_str());
    };
    logAll("Old");
    if (mRCS) {
        struct Mode {
            RCS::RemoteMode mode;
            std::string* info;
            std::string* brand;
            std::string* device;
        };
        // The rows point at the member strings, so the loop below writes straight into them; one
        // more mode would need a row here and its place in the log.
        const Mode modes[] = {
            {RCS::kModeTV, &mProgrammedTVInfo, &mProgrammedTVBrand, &mProgrammedTVDevice},
            {RCS::kModeAV1, &mProgrammedAV1Info, &mProgrammedAV1Brand, &mProgrammedAV1Device},
            {RCS::kModeAV2, &mProgrammedAV2Info, &mProgrammedAV2Brand, &mProgrammedAV2Device},
        };
        for (const Mode& m : modes) {
            *m.info = mRCS->getProgrammedInfo(m.mode, -1);
            *m.brand = mRCS->getProgrammedBrandName(m.mode);
            *m.device = mRCS->getProgrammedDeviceName(m.mode);
        }
    }
    logAll("New");
    KZ_LOG(4, "Loaded programmed settings");
}

// Only a release marks the battery as low, but either half of the key stroke counts as seen and so
// keeps a pending test from reporting that the state has cleared.
void XMPRCSProvider::lowBatteryDetected(const pavo_rendering::InputEvent& event)
{
    if (event.released)
        mLowBatteryDetected = true;
    mLowBatteryKeySeen = true;
    KZ_LOG(4, "Low battery key-up event detected!");
}

// The flag is cleared before the check is queued, so that only a low battery key arriving during
// the delay counts.
void XMPRCSProvider::startBatteryTest()
{
    mLowBatteryKeySeen = false;
    (new Tolvane::AsyncEventAgent0<XMPRCSProvider>(this, &XMPRCSProvider::checkLowBattery))
        ->sendTimed(&mBatteryTestThread, kBatteryTestDelayMs);
}

// Runs on mBatteryTestThread after the delay. If no low battery key came since startBatteryTest,
// the screens are told that the state has cleared; otherwise nothing is sent. mLowBatteryDetected
// is not touched here.
void XMPRCSProvider::checkLowBattery()
{
    if (!mLowBatteryKeySeen)
        notifyScreens(kLowBatteryStateCleared);
}

} // namespace pavo_localui
