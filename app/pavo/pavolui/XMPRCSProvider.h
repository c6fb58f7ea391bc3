#pragma once

#include "ComponentProvider.h"

#include "IStatusUpdateListener.h"
#include "InputEvent.h"
#include "MatchList.h"

#include "kz/EventDispatcher.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace pavo_rcs { class RCS; }

namespace pavo_localui {

class LocalUI;

// Remote setup for XMP remotes: the menus, IR or RF operation, programming
// TV codes (one chosen code set, or one code set after another of a brand),
// the volume keys' device, the receiver and multi-box codes, and the
// remote check with its low-battery test. It keeps the running flow's
// state, which its screens read, hands the work to the remote-control
// service, and passes each result the service posts on to the top screen
// as a screen event.
//
// Threads: the LUI thread, the status events included (the listener is
// registered with its dispatcher). Only the battery check runs on a thread
// of its own, and reaches the screens through the screen manager.
class XMPRCSProvider final : public ComponentProvider, public IStatusUpdateListener
{
public:
    static const char kXMP_ProviderName[];                 // "XMPRCSProvider"
    static const char kXMPRemote_ProviderHandle[];         // "XMPRemote"
    static const char kXMPGuidedRemote_ProviderHandle[];   // "XMPRemote_Guided"
    static const char kXMPProgramRemote_ProviderHandle[];  // "XMPRemote_Program"

    static const char kRemoteControl_ScreenName[];
    static const char kXMPCheck_ScreenName[];
    static const char kProgramRemote_ScreenName[];
    static const char kDeviceSelection_ScreenName[];
    static const char kResetRemote_ScreenName[];
    static const char kAdvanced_ScreenName[];
    static const char kSetupInstructions_ScreenName[];
    static const char kCodeTransmitResult_ScreenName[];
    static const char kNoCodeAvailable_ScreenName[];
    static const char kCopySettings_ScreenName[];
    static const char kSettingsCopied_ScreenName[];
    static const char kOperationFailed_ScreenName[];
    static const char kVolumeLock_ScreenName[];
    static const char kVolumeLockAssigned_ScreenName[];
    static const char kIRRFSetup_ScreenName[];
    static const char kRFSetup_ScreenName[];
    static const char kIRSetup_ScreenName[];
    static const char kMultiBoxConfirm_ScreenName[];
    static const char kMultiBox_ScreenName[];
    static const char kBrandSelection_ScreenName[];
    static const char kModelSelection_ScreenName[];
    static const char kReceiverCodes_ScreenName[];
    static const char kReceiverModeConfirm_ScreenName[];
    static const char kReceiverMode_ScreenName[];
    static const char kResetReceiverMode_ScreenName[];
    static const char kDebug_ScreenName[];
    static const char kLowBattery_OsdName[];
    static const char kLineOfSight_OsdName[];
    static const char kOneBrandAway_OsdName[];
    static const char kOverBrandLimit_OsdName[];
    static const char kAcquireCode_OsdName[];

    // The screen events of the service's results.
    static const char kCodesetAttemptSuccess[];      // "Codeset Attempt Success"
    static const char kCodesetAttemptFailure[];      // "Codeset Attempt Failure"
    static const char kVolumeLockResultSuccess[];    // "Volume Lock Result Success"
    static const char kVolumeLockResultFailure[];    // "Volume Lock Result Failure"
    static const char kCopySettingsResultSuccess[];  // "Copy Settings Result Success"
    static const char kCopySettingsResultFailure[];  // "Copy Settings Result Failure"
    static const char kMultiboxResultSuccess[];      // "Multibox Result Success"
    static const char kMultiboxResultFailure[];      // "Multibox Result Failure"
    static const char kLowBatteryStateCleared[];     // "Low Battery State Cleared"

    static constexpr unsigned kBatteryTestDelayMs = 250;

    // What the next programming request is about (mSetupState).
    enum SetupState { kSetupNone = 0, kSetupTVCode = 1, kSetupVolumeLock = 2, kSetupMultiBox = 3 };

    explicit XMPRCSProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool Stop(const std::string& element, const pavo_rendering::InputEvent& event) override;
    void notifyEventPosted(std::string name, std::string value) override;

    // The programming selection; the code-set list of the brand is ours.
    void selectBrand(const std::string& name);
    void selectModel(const std::string& name);
    void prepareProgramRemoteSequence();
    void prepareProgramRemoteCode();
    // Sends the current code set, or the selected brand and model; the
    // result comes later as a screen event.
    void programRemote();
    void tryNextCode();
    // Sends the current attempt again.
    void tryCodeAgain();
    int getCodeSetSize();
    void setRemoteMode(const std::string& mode);       // "TV", "AV1" or "AV2"
    void setRemoteDevice(const std::string& device);   // "TV", "DVD", "Audio Equipment" or "VCR"
    std::string getModeTypeString();
    std::string getDevTypeString();
    void setVolumeLock(const std::string& device);     // "TV", "AV1", "AV2" or "Disable"
    void programVolumeLock();
    void setMultiBoxMode(const std::string& code);
    void resetMultiBoxMode();
    // The code the user enters on the remote for the multi-box receiver
    // code; "" for a code outside the table.
    std::string getReceiverModeRemoteCode();
    void resetRemote();
    void updateProgrammedInfo();

    // The remote check.
    void lowBatteryDetected(const pavo_rendering::InputEvent& event);
    bool isLowBatteryDetected() const { return mLowBatteryDetected; }
    void startBatteryTest();
    void checkLowBattery();   // on the battery-test thread

    void handleCodesetAttemptEvent(bool success);
    void handleVolumeLockEvent(bool success);
    void handleCopySettingsEvent(bool success);
    void handleMultiBoxEvent(bool success);

    pavo_rcs::RCS* getRCS() const { return mRCS; }
    pavo_rcs::MatchList* getCodeSetList() const { return mCodeSetList.get(); }
    pavo_rcs::MatchNode* getCurrentCodeSet() const { return mCurrentCodeSet; }
    int getCodeSetAttempt() const { return mCodeSetAttempt; }
    bool isProgramSequence() const { return mProgramSequence; }
    const std::string& getSelectedBrand() const { return mSelectedBrand; }
    const std::string& getSelectedModel() const { return mSelectedModel; }
    const std::string& getRemoteMode() const { return mRemoteMode; }
    const std::string& getRemoteDevice() const { return mRemoteDevice; }
    const std::string& getVolumeLockDevice() const { return mVolumeLockDevice; }
    const std::string& getMultiBoxMode() const { return mMultiBoxMode; }
    // For tools that step a test clock: the thread the battery check runs on.
    Tolvane::EventThread* getBatteryTestThread() { return &mBatteryTestThread; }

    // Read by the screens: what each mode is programmed for (the service's
    // text, brand and localised device name).
    std::string mProgrammedTVInfo, mProgrammedTVBrand, mProgrammedTVDevice;
    std::string mProgrammedAV1Info, mProgrammedAV1Brand, mProgrammedAV1Device;
    std::string mProgrammedAV2Info, mProgrammedAV2Brand, mProgrammedAV2Device;
    int mSetupState;     // SetupState
    bool mLastResult;    // the outcome of the last result event

protected:
    ~XMPRCSProvider() override;   // only Release() deletes

    void createScreens() override;

private:
    void stopListening();
    void notifyScreens(const char* event);

    Tolvane::EventThread mBatteryTestThread;
    std::unique_ptr<pavo_rcs::MatchList> mCodeSetList;
    pavo_rcs::MatchNode* mCurrentCodeSet;   // an entry of mCodeSetList, or null
    std::string mSelectedBrand;
    std::string mSelectedModel;
    int mCodeSetAttempt;                    // 1-based
    std::string mMultiBoxMode;
    std::map<std::string, std::string> mReceiverCodeMap;
    std::string mVolumeLockDevice;
    std::string mRemoteMode;
    std::string mRemoteDevice;
    bool mProgramSequence;
    bool mLowBatteryDetected;
    std::atomic<bool> mLowBatteryKeySeen;   // written on the LUI thread, read by the check
    bool mListening;
    pavo_rcs::RCS* mRCS;                    // borrowed: the local UI's
};

} // namespace pavo_localui
