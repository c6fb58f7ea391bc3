/*
 * Runs the remote-setup dialogs: an element or key is turned into a first screen and a mode, and
 * the screens then call in to program, lock or query. The remote-control service's answers come
 * back through notifyEventPosted(), and pairingResult() or result() records the outcome before
 * posting a screen event. A run through a brand's codes needs selectBrand() first, since it fills
 * the list that programCurrent() reads. The flow's fields are shared with the screens under
 * mStateLock; calls to the service and the screen manager are made outside that lock.
 */
#include "RF4CERCSProvider.h"

#include "LocalUI.h"
#include "RF4CEBrandSelectionScreen.h"
#include "RF4CECodeTransmitResultScreen.h"
#include "RF4CECopySettingsScreen.h"
#include "RF4CEDebugScreen.h"
#include "RF4CEGuidedIRRFSetupScreen.h"
#include "RF4CEIRRFSetupScreen.h"
#include "RF4CEIRSetupScreen.h"
#include "RF4CELowBatteryOSDScreen.h"
#include "RF4CEModelSelectionScreen.h"
#include "RF4CENoCodeAvailableScreen.h"
#include "RF4CEProgramRemoteScreen.h"
#include "RF4CERFSetupFailScreen.h"
#include "RF4CERFSetupScreen.h"
#include "RF4CERFSetupSuccessScreen.h"
#include "RF4CERemoteControlScreen.h"
#include "RF4CEResetRemoteScreen.h"
#include "RF4CEScreen.h"
#include "RF4CESettingsCopiedScreen.h"
#include "RF4CESimplePairingAttemptScreen.h"
#include "RF4CESimplePairingFailScreen.h"
#include "RF4CESimplePairingSuccessScreen.h"
#include "RF4CEVolumeLockAssignedScreen.h"
#include "RF4CEVolumeLockScreen.h"
#include "ScreenManager.h"
#include "StatusManager.h"

#include "kz/Log.h"
#include "kz/SmartPtr.h"
#include "pavocommon/StringManager.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;
using pavo_rcs::RCS;

// In the order they are made and registered; the first five are notice
// layouts that other screens borrow.
const char* const kScreens[] = {
    "OSD_RF4CE_LowBattery",       "OSD_RF4CE_OneBrandAway",     "OSD_RF4CE_OverBrandLimit",
    "OSD_RF4CE_AcquireCode",      "OSD_RF4CE_UpdateRemoteSettings", "RF4CE_RemoteControl",
    "RF4CE_ProgramRemote",        "RF4CE_ResetRemote",          "RF4CE_IRRFSetup",
    "RF4CE_BrandSelection",       "RF4CE_RFSetup",              "RF4CE_IRSetup",
    "RF4CE_RFSetupSuccess",       "RF4CE_RFSetupFail",          "RF4CE_CodeTransmitResult",
    "RF4CE_NoCodeAvailable",      "RF4CE_ModelSelection",       "RF4CE_GuidedIRRFSetup",
    "RF4CE_SimplePairingAttempt", "RF4CE_SimplePairingSuccess", "RF4CE_SimplePairingFail",
    "RF4CE_VolumeLock",           "RF4CE_VolumeLockAssigned",   "RF4CE_CopySettings",
    "RF4CE_SettingsCopied",       "RF4CE_LowBatteryScreen",     "RF4CE_MoreBatteryInfo",
    "RF4CE_Debug",
};

// The screens with behaviour of their own; the rest are plain screens.
RF4CEScreen* makeScreen(const std::string& name, RF4CERCSProvider* provider)
{
    if (name == "RF4CE_RemoteControl")
        return new RF4CERemoteControlScreen(name, provider);
    if (name == "RF4CE_CodeTransmitResult")
        return new RF4CECodeTransmitResultScreen(name, provider);
    if (name == "RF4CE_NoCodeAvailable")
        return new RF4CENoCodeAvailableScreen(name, provider);
    if (name == "RF4CE_SimplePairingAttempt")
        return new RF4CESimplePairingAttemptScreen(name, provider);
    if (name == "RF4CE_SimplePairingSuccess")
        return new RF4CESimplePairingSuccessScreen(name, provider);
    if (name == "RF4CE_SimplePairingFail")
        return new RF4CESimplePairingFailScreen(name, provider);
    if (name == "RF4CE_VolumeLock")
        return new RF4CEVolumeLockScreen(name, provider);
    if (name == "RF4CE_VolumeLockAssigned")
        return new RF4CEVolumeLockAssignedScreen(name, provider);
    if (name == "RF4CE_CopySettings")
        return new RF4CECopySettingsScreen(name, provider);
    if (name == "RF4CE_SettingsCopied")
        return new RF4CESettingsCopiedScreen(name, provider);
    if (name == "RF4CE_LowBatteryScreen")
        return new RF4CELowBatteryOSDScreen(name, provider);
    if (name == "RF4CE_BrandSelection")
        return new RF4CEBrandSelectionScreen(name, provider);
    if (name == "RF4CE_ModelSelection")
        return new RF4CEModelSelectionScreen(name, provider);
    if (name == "RF4CE_ProgramRemote")
        return new RF4CEProgramRemoteScreen(name, provider);
    if (name == "RF4CE_IRRFSetup")
        return new RF4CEIRRFSetupScreen(name, provider);
    if (name == "RF4CE_IRSetup")
        return new RF4CEIRSetupScreen(name, provider);
    if (name == "RF4CE_GuidedIRRFSetup")
        return new RF4CEGuidedIRRFSetupScreen(name, provider);
    if (name == "RF4CE_RFSetup")
        return new RF4CERFSetupScreen(name, provider);
    if (name == "RF4CE_RFSetupSuccess")
        return new RF4CERFSetupSuccessScreen(name, provider);
    if (name == "RF4CE_RFSetupFail")
        return new RF4CERFSetupFailScreen(name, provider);
    if (name == "RF4CE_Debug")
        return new RF4CEDebugScreen(name, provider);
    if (name == "RF4CE_ResetRemote")
        return new RF4CEResetRemoteScreen(name, provider);
    // Reached by the five OSD_ layouts and RF4CE_MoreBatteryInfo. A new screen class needs both
    // its name in kScreens and a branch above; with the name alone it ends up here and gets none
    // of its own behaviour.
    return new RF4CEScreen(name, provider);
}

// The screens Start() can pick for a key or handle. Each must be spelled exactly as in kScreens,
// because the screens are created and registered under those names.
const char kSimplePairingAttempt[] = "RF4CE_SimplePairingAttempt";
const char kLowBatteryScreen[] = "RF4CE_LowBatteryScreen";
const char kGuidedIRRFSetup[] = "RF4CE_GuidedIRRFSetup";
const char kRemoteControl[] = "RF4CE_RemoteControl";
const char kProgramRemote[] = "RF4CE_ProgramRemote";
const char kRFSetup[] = "RF4CE_RFSetup";

} // namespace

const char RF4CERCSProvider::kRF4FCERCS_ProviderName[] = "RF4CERCSProvider";
const char RF4CERCSProvider::kRF4CERemote_ProviderHandle[] = "RF4CERemote";
const char RF4CERCSProvider::kRF4CEGuidedRemote_ProviderHandle[] = "RF4CERemote_Guided";
const char RF4CERCSProvider::kRF4CEProgramRemote_ProviderHandle[] = "RF4CERemote_Program";
const char RF4CERCSProvider::kRF4CELowBatteryOSD_ProviderHandle[] = "RF4CERemote_LowBatteryOSD";
const char RF4CERCSProvider::kBatteryStatusResult[] = "Battery Status Result";

RF4CERCSProvider::RF4CERCSProvider(LocalUI* localUI)
    : ComponentProvider(kRF4FCERCS_ProviderName, localUI),
      mCurrentCodeSet(0),
      mBatteryStatus(RCS::kBatteryQueryFailed),
      mListening(false),
      mCodeSetIndex(0),
      mLastOperation(kOperationNone),
      mGuided(false),
      mProgram(false),
      mSimplePairing(false),
      mSequence(false),
      mLastResult(false),
      mRF(false)
{
    // Start() compares its element with these handles. A handle added here needs a branch there
    // too, or the handle itself is taken for a screen name.
    for (const char* handle : {kRF4CERemote_ProviderHandle, kRF4CEGuidedRemote_ProviderHandle,
                               kRF4CEProgramRemote_ProviderHandle, kRF4CELowBatteryOSD_ProviderHandle})
        mProviderHandles.push_back(handle);
    for (const char* screen : kScreens)
        mScreenNames.push_back(screen);
}

RF4CERCSProvider::~RF4CERCSProvider()
{
    stopListening();
}

RCS* RF4CERCSProvider::service() const
{
    return mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
}

// Can be called twice, as when Stop() is followed by the destructor: mListening is false by then,
// so nothing is unregistered again. The listener goes first and the agents queued for this object
// after it; the other way round, an event posted in between could queue a new one.
void RF4CERCSProvider::stopListening()
{
    if (mListening && mStatusManager)
        mStatusManager->unregisterListener(this);
    mListening = false;
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

// The provider passes itself to each screen, which is how the screens reach the flow's state and
// the calls that start an operation. The local smart pointer holds a screen for one pass of the
// loop only.
void RF4CERCSProvider::createScreens()
{
    for (const char* name : kScreens) {
        Tolvane::SmartPtr<RF4CEScreen> screen(makeScreen(name, this));
        initAndRegister(screen.get());
    }
}

bool RF4CERCSProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    const bool programKey = event.key == Keys::kKeyRF4CEProgram;
    // With the low-battery feature, the program key skips this step, and mRF, the saved remote
    // index and the programmed info keep their earlier values. Any other start refreshes them, and
    // has to do so before the isRF() test below chooses a screen.
    if (!(programKey && Tolvane::Q600BcmPlatformSettings().hasRF4CELowBattery()))
        loadInputKeyState(event);
    if (RCS* rcs = service())
        rcs->disableAutoPoll();

    std::string screen = element;
    bool guided = false;
    bool program = false;
    bool simplePairing = false;
    // The key wins over the element: when the program key was pressed, the pairing attempt opens
    // whatever element was named. An element that matches no handle is passed on unchanged as the
    // screen name.
    if (programKey) {
        screen = kSimplePairingAttempt;
        simplePairing = true;
    } else if (element == kRF4CELowBatteryOSD_ProviderHandle) {
        screen = kLowBatteryScreen;
    } else if (element == kRF4CEGuidedRemote_ProviderHandle) {
        screen = kGuidedIRRFSetup;
        guided = true;
    } else if (element == kRF4CERemote_ProviderHandle) {
        screen = kRemoteControl;
    } else if (element == kRF4CEProgramRemote_ProviderHandle) {
        // An RF remote can be programmed at once, another has to go through RF setup first. Both
        // count as program mode, which the RF failure screen checks later to decide how its second
        // row leaves.
        screen = isRF() ? kProgramRemote : kRFSetup;
        program = true;
    }
    {
        // At most one of the three modes is true here. They change in one hold, so a reader on
        // another thread can't see the old mode beside the new one. The last result is cleared,
        // while mLastOperation keeps its value.
        std::lock_guard<std::mutex> hold(mStateLock);
        mGuided = guided;
        mProgram = program;
        mSimplePairing = simplePairing;
        mSequence = mLastResult = false;
    }

    // mListening keeps a second Start() without a Stop() in between from registering twice. An
    // event name missing from this list has no use in notifyEventPosted(), so the two must be
    // extended together.
    if (mStatusManager && mLuiThread && !mListening) {
        mStatusManager->registerListener(this, mLuiThread);
        mStatusManager->registerForEvent(
            this, EventKeys{RCS::kProgramSuccess, RCS::kProgramFailure, RCS::kCopySuccess, RCS::kCopyFailure,
                            RCS::kPairSuccess, RCS::kPairFailure, RCS::kVolumeLockSuccess,
                            RCS::kVolumeLockFailure, RCS::kBatteryStatusReceived});
        mListening = true;
    }
    // Comes after the flags and the listener are set, so a screen that reads the mode or asks the
    // service as soon as it opens finds both in place.
    const bool started = ComponentProvider::Start(screen, event);
    // Holds the element as it was asked for, not the screen it was mapped to: for
    // "RF4CERemote_Guided" the screen is RF4CE_GuidedIRRFSetup, but the handle is what is kept.
    if (started)
        mCurrentElement = element;
    return started;
}

bool RF4CERCSProvider::Stop(const std::string& element, const pavo_rendering::InputEvent& event)
{
    // Events are cut off first, so that a late answer from the service can't change the state or
    // post a screen event while the flow is being closed.
    stopListening();
    KZ_LOG(5, "RCS is exiting");
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        mVolumeLockTarget.clear();
        mGuided = mProgram = mSimplePairing = false;
    }
    if (RCS* rcs = service())
        rcs->disableAutoPoll();
    return ComponentProvider::Stop(element, event);
}

bool RF4CERCSProvider::isScreensaverDismissable(const std::string&)
{
    return !isGuided();
}

// Rewrites the event in place. In guided mode Exit, for example, becomes Select while Back stays
// Back, and clearing released makes either a key press. Outside it, only a missing key is
// replaced, by Exit; other keys are left to the base class.
void RF4CERCSProvider::getStopKeyEvent(pavo_rendering::InputEvent& event)
{
    if (isGuided()) {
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

void RF4CERCSProvider::ResetToFactoryDefaults()
{
    if (RCS* rcs = service())
        rcs->resetRemote(1);
}

// Matches the service's event names in success and failure pairs, and ignores the value. A name
// that matches none is logged and otherwise dropped.
void RF4CERCSProvider::notifyEventPosted(std::string name, std::string)
{
    KZ_LOG(5, "RCS Event Posted [%s]", name.c_str());
    if (name == RCS::kPairSuccess) {
        KZ_LOG(5, "PAIR SUCCESS");
        pairingResult(true);
    } else if (name == RCS::kPairFailure) {
        KZ_LOG(2, "PAIR FAILED");
        pairingResult(false);
    } else if (name == RCS::kProgramSuccess || name == RCS::kProgramFailure) {
        const bool ok = name == RCS::kProgramSuccess;
        KZ_LOG(ok ? 5 : 2, "%s", ok ? "PROGRAM SUCCESS" : "PROGRAM FAILED");
        result(ok, "Codeset Attempt Success", "Codeset Attempt Failure", kOperationCodeSet);
    } else if (name == RCS::kVolumeLockSuccess || name == RCS::kVolumeLockFailure) {
        const bool ok = name == RCS::kVolumeLockSuccess;
        KZ_LOG(ok ? 5 : 2, "%s", ok ? "VOLUME LOCK SUCCESS" : "VOLUME LOCK FAILED");
        result(ok, "Volume Lock Result Success", "Volume Lock Result Failure", std::nullopt);
    } else if (name == RCS::kCopySuccess || name == RCS::kCopyFailure) {
        const bool ok = name == RCS::kCopySuccess;
        KZ_LOG(ok ? 5 : 2, "%s", ok ? "COPY SUCCESS" : "COPY FAILED");
        result(ok, "Copy Settings Result Success", "Copy Settings Result Failure", kOperationCopy);
    } else if (name == RCS::kBatteryStatusReceived) {
        RCS* rcs = service();
        // Stored before the screen event goes out, because a screen that hears the event reads the
        // answer through getBatteryStatus().
        mBatteryStatus = rcs ? rcs->getBatteryStatus() : RCS::kBatteryQueryFailed;
        if (mScreenManager)
            mScreenManager->notifyScreenEvent(kBatteryStatusResult, false);
    }
}

// Records the remote's type with the service before storing the settings, so that the stored
// settings include it. A failure is stored as well, as "IR". The flag behind isRF() changes before
// the screen event, and changes even if the screen on top ignores that event. Last operation and
// last result are left alone.
void RF4CERCSProvider::pairingResult(bool ok)
{
    RCS* rcs = service();
    if (rcs)
        rcs->setRemoteType(ok ? "RF" : "IR");
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        mRF = ok;
    }
    if (rcs)
        rcs->storeSettings();
    if (mScreenManager)
        mScreenManager->notifyScreenEvent(ok ? "Pairing Result Success" : "Pairing Result Failure", false);
}

void RF4CERCSProvider::result(bool ok, const char* successEvent, const char* failureEvent,
                              std::optional<LastOperation> operation)
{
    RCS* rcs = service();
    if (rcs)
        rcs->disableAutoPoll();
    // A failed attempt stores nothing and leaves the programmed info as it was. On success the
    // settings are stored first and the info strings reloaded next, so a screen that gets the
    // event below already reads the new ones.
    if (ok) {
        if (rcs)
            rcs->storeSettings();
        updateProgrammedInfo();
    }
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        if (operation)
            mLastOperation = *operation;
        mLastResult = ok;
    }
    // Not under the lock: the screens read the state back from the event.
    if (mScreenManager)
        mScreenManager->notifyScreenEvent(ok ? successEvent : failureEvent, false);
}

// Replaces the code-set list and starts again at its first entry. The old list is dropped before
// the service is asked, so without a service the size is 0 and programCurrent() reports a failure
// instead of sending a code of the previous brand. The unique_ptr takes over the list the service
// returns.
void RF4CERCSProvider::selectBrand(const std::string& brand)
{
    RCS* rcs = service();
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        mSelectedBrand = brand;
    }
    mCodeSets.reset();
    if (rcs) {
        rcs->selectBrand(brand);
        mCodeSets.reset(rcs->getCodeSetList());
    }
    KZ_LOG(5, "Brand has %d codes", getCodeSetSize());
    mCurrentCodeSet = 0;
}

int RF4CERCSProvider::getCodeSetSize()
{
    if (!mCodeSets) {
        KZ_LOG(2, "Codeset is NULL, returning size 0");
        return 0;
    }
    return static_cast<int>(mCodeSets->size());
}

void RF4CERCSProvider::setRemoteMode(const std::string& mode)
{
    // Refused before anything is changed, so mMode and the service keep the previous mode. Past
    // this check "TV" and "AV1" are the only values left, which is why one bool is enough below.
    if (mode != "TV" && mode != "AV1") {
        KZ_LOG(2, "Not a recognized mode: [%s]", mode.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        mMode = mode;
    }
    if (RCS* rcs = service()) {
        const bool tv = mode == "TV";
        rcs->selectRemoteMode(tv ? RCS::kModeTV : RCS::kModeAV1);
        rcs->selectDeviceType(tv ? RCS::kDeviceTV : RCS::kDeviceAudio);
    }
}

// Looks up the display text for the current mode. Before the first setRemoteMode() the mode is
// empty, so the result is an empty string and a log line; without a string manager the key itself
// is returned.
std::string RF4CERCSProvider::getModeTypeString()
{
    const std::string mode = getMode();
    const char* key = mode == "TV" ? "Common.Television" : mode == "AV1" ? "RCS.DeviceSelection.AudioDevice" : nullptr;
    if (!key) {
        KZ_LOG(2, "Invalid Mode: [%s]", mode.c_str());
        return std::string();
    }
    return mStringManager ? mStringManager->requestString(key) : std::string(key);
}

// Asks the service about the current key input, unlike isRF(), which returns the flag saved by the
// last key load, pairing or unpairing. The programming calls use this one, so setInputTypeToIR()
// alone doesn't stop them. False without a service.
bool RF4CERCSProvider::inRF()
{
    RCS* rcs = service();
    return rcs && rcs->getKeyInputType() == RCS::kKeyInputRF4CE;
}

// Sends the entry at mCurrentCodeSet, which counts from 0, while the logged index counts from 1.
// The outcome arrives later as a program event; only the failure below is reported from within
// this call.
void RF4CERCSProvider::programCurrent()
{
    RCS* rcs = service();
    pavo_rcs::MatchNode* node = mCodeSets ? mCodeSets->at(mCurrentCodeSet) : nullptr;
    if (!rcs || !node) {
        // Nothing to send: the result screen hears of it as a failure
        // rather than waiting for an answer that never comes.
        KZ_LOG(2, "No codeset to program");
        result(false, "Codeset Attempt Success", "Codeset Attempt Failure", kOperationCodeSet);
        return;
    }
    KZ_LOG(6, "Programming codeset %u", getCodeSetIndex());
    rcs->programMode(node);
}

// Starts at the first code and marks the flow as a sequence, which makes tryCodeAgain() resend the
// current list entry. A remote that isn't in RF gets a failure result at once, with the flags
// already set for the result screen to read.
void RF4CERCSProvider::startProgramRemoteSequence()
{
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        mCodeSetIndex = 1;
        mSequence = true;
    }
    if (!inRF()) {
        KZ_LOG(2, "Remote not in RF, can't program");
        result(false, "Codeset Attempt Success", "Codeset Attempt Failure", kOperationCodeSet);
        return;
    }
    programCurrent();
}

// Programs one chosen brand and model instead of walking the list. With mSequence false,
// tryCodeAgain() repeats this same request.
void RF4CERCSProvider::startProgramRemoteCode()
{
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        mCodeSetIndex = 1;
        mSequence = false;
    }
    if (!inRF()) {
        KZ_LOG(2, "Remote not in RF, can't program");
        result(false, "Codeset Attempt Success", "Codeset Attempt Failure", kOperationCodeSet);
        return;
    }
    KZ_LOG(6, "Programming selected brand and model");
    // Needs no null check: inRF() returned true just above, which it can't do without a service.
    service()->programModeAndModel();
}

// Repeats the last kind of attempt, as mSequence tells it, without moving to another code: neither
// the shown index nor the list position changes.
void RF4CERCSProvider::tryCodeAgain()
{
    if (!inRF()) {
        KZ_LOG(2, "Remote not in RF, can't program");
        result(false, "Codeset Attempt Success", "Codeset Attempt Failure", kOperationCodeSet);
        return;
    }
    if (isSequence()) {
        programCurrent();
        return;
    }
    KZ_LOG(6, "Programming selected brand and model");
    service()->programModeAndModel();
}

// Moves the shown index and the list position on together. With three codes, starting from index 1
// and position 0, the first call gives 2 and 1, the second 3 and 2. The third makes the index 4,
// which is greater than 3, so it returns with the position still at 2 and sends nothing.
void RF4CERCSProvider::tryNextCode()
{
    uint32_t index;
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        index = ++mCodeSetIndex;
    }
    // Widened to a signed 64-bit value, since comparing uint32_t with int directly would convert
    // the size to unsigned.
    if (static_cast<int64_t>(index) > getCodeSetSize()) {
        KZ_LOG(2, "No more codesets avaliable!");
        return;
    }
    ++mCurrentCodeSet;
    programCurrent();
}

void RF4CERCSProvider::setVolumeLockTV()
{
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        // Recorded before the request is made: the volume lock's answer carries no operation, so
        // result() leaves this value in place for the screen that shows the outcome.
        mLastOperation = kOperationVolumeLockTV;
        mVolumeLockTarget = "TV";
    }
    if (RCS* rcs = service()) {
        rcs->selectRemoteMode(RCS::kModeTV);
        // The lock is set for whatever mode the service reports as selected, so the mode has to be
        // selected first.
        rcs->setVolumeLock(rcs->getSelectedRemoteMode());
    }
}

// The same steps as setVolumeLockTV(), for the audio device. It changes the mode selected in the
// service but not mMode, so getMode() still returns what setRemoteMode() last set.
void RF4CERCSProvider::setVolumeLockAV()
{
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        mLastOperation = kOperationVolumeLockAV;
        mVolumeLockTarget = "AV1";
    }
    if (RCS* rcs = service()) {
        rcs->selectRemoteMode(RCS::kModeAV1);
        rcs->setVolumeLock(rcs->getSelectedRemoteMode());
    }
}

void RF4CERCSProvider::requestBatteryStatus()
{
    // Reset first, so that a screen can't take the previous answer for the new one while the query
    // runs. Without a service this value is the answer, and the event is posted from here so that
    // a waiting screen isn't left without one.
    mBatteryStatus = RCS::kBatteryQueryFailed;
    if (RCS* rcs = service()) {
        rcs->requestBatteryStatus();
    } else if (mScreenManager) {
        mScreenManager->notifyScreenEvent(kBatteryStatusResult, false);
    }
}

RCS::ProgramState RF4CERCSProvider::getProgramState()
{
    RCS* rcs = service();
    return rcs ? rcs->getProgramState() : RCS::kProgramFree;
}

// Asks the service afresh, passing 0 where updateProgrammedInfo() passes -1, and doesn't look at
// the cached mProgrammedTVInfo. False without a service.
bool RF4CERCSProvider::isFirstRemoteProgrammed()
{
    RCS* rcs = service();
    return rcs && !rcs->getProgrammedInfo(RCS::kModeTV, 0).empty();
}

// Copies what the service reports for TV and audio into the public strings, which have no lock and
// belong to the LUI thread. Without a service the old values stay.
void RF4CERCSProvider::updateProgrammedInfo()
{
    KZ_LOG(7, "Old: mProgrammedTVInfo[%s] mProgrammedTVBrand[%s] mProgrammedAudioInfo[%s] mProgrammedAudioBrand[%s]",
           mProgrammedTVInfo.c_str(), mProgrammedTVBrand.c_str(), mProgrammedAudioInfo.c_str(),
           mProgrammedAudioBrand.c_str());
    if (RCS* rcs = service()) {
        mProgrammedTVInfo = rcs->getProgrammedInfo(RCS::kModeTV, -1);
        mProgrammedTVBrand = rcs->getProgrammedBrandName(RCS::kModeTV);
        mProgrammedAudioInfo = rcs->getProgrammedInfo(RCS::kModeAV1, -1);
        mProgrammedAudioBrand = rcs->getProgrammedBrandName(RCS::kModeAV1);
    }
    KZ_LOG(7, "New: mProgrammedTVInfo[%s] mProgrammedTVBrand[%s] mProgrammedAudioInfo[%s] mProgrammedAudioBrand[%s]",
           mProgrammedTVInfo.c_str(), mProgrammedTVBrand.c_str(), mProgrammedAudioInfo.c_str(),
           mProgrammedAudioBrand.c_str());
    KZ_LOG(7, "Loaded programmed settings");
}

// Takes over the remote that sent the key: its input type, its index and what it already controls.
// The index is handed to the service before the programmed info is read back. An event without a
// key is only logged, and the load goes on.
void RF4CERCSProvider::loadInputKeyState(const pavo_rendering::InputEvent& event)
{
    if (event.key == Keys::kKeyNone)
        KZ_LOG(2, "Input event has unknown key!");
    const bool rf = inRF();
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        mRF = rf;
    }
    if (RCS* rcs = service())
        rcs->saveRemoteIndex(event.pairedDeviceId);
    updateProgrammedInfo();
}

// Resets the settings for any remote, but unpairs only one that was in RF. The flag is read and
// cleared in one hold, so a second call finds it false and doesn't unpair again.
void RF4CERCSProvider::unpairRemote()
{
    RCS* rcs = service();
    if (rcs)
        rcs->resetSettings();
    bool wasRF;
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        wasRF = mRF;
        mRF = false;
    }
    if (wasRF && rcs)
        rcs->unpairRemote();
}

void RF4CERCSProvider::setInputTypeToIR()
{
    std::lock_guard<std::mutex> hold(mStateLock);
    mRF = false;
}

// This and the two calls below change the mode in mid-flow. Each sets all three flags in one hold,
// so that no two modes are on together; with none set the flow is the normal setup.
void RF4CERCSProvider::forceNormalSetupMode()
{
    std::lock_guard<std::mutex> hold(mStateLock);
    mGuided = mProgram = mSimplePairing = false;
}

void RF4CERCSProvider::forceGuidedSetupMode()
{
    std::lock_guard<std::mutex> hold(mStateLock);
    mGuided = true;
    mProgram = mSimplePairing = false;
}

void RF4CERCSProvider::forceSimplePairingMode()
{
    std::lock_guard<std::mutex> hold(mStateLock);
    mSimplePairing = true;
    mGuided = mProgram = false;
}

// The getters take the lock themselves and std::mutex isn't recursive, so code that already holds
// mStateLock has to read the fields directly; calling a getter there would deadlock.
bool RF4CERCSProvider::isGuided() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mGuided;
}

bool RF4CERCSProvider::isProgram() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mProgram;
}

bool RF4CERCSProvider::isSimplePairing() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mSimplePairing;
}

bool RF4CERCSProvider::isSequence() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mSequence;
}

bool RF4CERCSProvider::getLastResult() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mLastResult;
}

RF4CERCSProvider::LastOperation RF4CERCSProvider::getLastOperation() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mLastOperation;
}

// The flag as last saved, not a fresh look at the remote; inRF() asks the service.
bool RF4CERCSProvider::isRF() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mRF;
}

std::string RF4CERCSProvider::getVolumeLockTarget() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mVolumeLockTarget;
}

std::string RF4CERCSProvider::getSelectedBrand() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mSelectedBrand;
}

std::string RF4CERCSProvider::getMode() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mMode;
}

uint32_t RF4CERCSProvider::getCodeSetIndex() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mCodeSetIndex;
}

} // namespace pavo_localui
