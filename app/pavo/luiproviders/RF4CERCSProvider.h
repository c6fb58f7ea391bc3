#pragma once

#include "ComponentProvider.h"

#include "IStatusUpdateListener.h"
#include "InputEvent.h"
#include "RCS.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pavo_localui {

class LocalUI;

// Remote setup for RF4CE remotes: pairing ("simple pairing"), IR/RF
// switching, programming the TV and audio keys (one chosen code set, or one
// code set after another of a brand), the volume keys' device ("volume
// lock"), copying settings into a newly paired remote, and the low-battery
// notice. It keeps the running flow's state, which its screens read, and
// hands the work to the remote-control service; every result the service
// posts goes on to the top screen as a screen event.
//
// Threads: the LUI thread, the status events included (the listener is
// registered with its dispatcher). The battery query never runs there: the
// service runs it and announces the answer. The flow's state may be read
// from any thread: it is changed and read under one lock, and its strings
// are handed out as copies.
class RF4CERCSProvider final : public ComponentProvider, public IStatusUpdateListener
{
public:
    static const char kRF4FCERCS_ProviderName[];             // "RF4CERCSProvider"
    static const char kRF4CERemote_ProviderHandle[];         // "RF4CERemote"
    static const char kRF4CEGuidedRemote_ProviderHandle[];   // "RF4CERemote_Guided"
    static const char kRF4CEProgramRemote_ProviderHandle[];  // "RF4CERemote_Program"
    static const char kRF4CELowBatteryOSD_ProviderHandle[];  // "RF4CERemote_LowBatteryOSD"
    static const char kBatteryStatusResult[];                // the screen event of a battery answer

    // The last operation whose result the code-result screen shows.
    enum LastOperation {
        kOperationNone = -1,   // nothing since start-up: the screen shows no result
        kOperationCopy = 0,
        kOperationCodeSet = 1,
        kOperationVolumeLockTV = 2,
        kOperationVolumeLockAV = 3,
    };

    explicit RF4CERCSProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool Stop(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool isScreensaverDismissable(const std::string& element) override;
    void getStopKeyEvent(pavo_rendering::InputEvent& event) override;
    void ResetToFactoryDefaults() override;
    void notifyEventPosted(std::string name, std::string value) override;

    // What the screens call.
    void selectBrand(const std::string& brand);
    int getCodeSetSize();
    void setRemoteMode(const std::string& mode);   // "TV" or "AV1"
    std::string getModeTypeString();
    void startProgramRemoteSequence();
    void startProgramRemoteCode();
    void tryCodeAgain();
    void tryNextCode();
    void setVolumeLockTV();
    void setVolumeLockAV();
    // Asks the service for the remote's battery status and returns at once;
    // the answer, or the time-out, comes as the screen event
    // kBatteryStatusResult, and getBatteryStatus holds it from then on.
    void requestBatteryStatus();
    int getBatteryStatus() const { return mBatteryStatus; }   // 255 until an answer came
    pavo_rcs::RCS::ProgramState getProgramState();
    bool isFirstRemoteProgrammed();
    void updateProgrammedInfo();
    void loadInputKeyState(const pavo_rendering::InputEvent& event);
    void setInputTypeToIR();
    void unpairRemote();
    void forceNormalSetupMode();
    void forceGuidedSetupMode();
    void forceSimplePairingMode();

    // The flow's state, read by the screens.
    bool isGuided() const;
    bool isProgram() const;
    bool isSimplePairing() const;
    bool isSequence() const;
    bool getLastResult() const;
    LastOperation getLastOperation() const;
    bool isRF() const;
    std::string getVolumeLockTarget() const;
    std::string getSelectedBrand() const;
    std::string getMode() const;
    uint32_t getCodeSetIndex() const;
    // What the remote already controls, as the service last told it:
    // changed and read on the LUI thread only.
    std::string mProgrammedTVInfo;
    std::string mProgrammedTVBrand;
    std::string mProgrammedAudioInfo;
    std::string mProgrammedAudioBrand;

protected:
    ~RF4CERCSProvider() override;   // only Release() deletes

    void createScreens() override;

private:
    pavo_rcs::RCS* service() const;
    void stopListening();
    bool inRF();   // the remote in use is an RF4CE remote
    void programCurrent();
    void pairingResult(bool ok);
    // Code-set attempt, volume lock and copy: the same steps, one screen
    // event each. The outcome is recorded together with its operation; a
    // volume lock's operation (none given) was recorded with its target when
    // the lock was asked for.
    void result(bool ok, const char* successEvent, const char* failureEvent,
                std::optional<LastOperation> operation);

    std::unique_ptr<pavo_rcs::MatchList> mCodeSets;   // LUI thread only
    size_t mCurrentCodeSet;   // index into mCodeSets; its size for none
    std::atomic<int> mBatteryStatus;   // set on the status thread, read by the screens
    bool mListening;

    // The flow's state. The getters may be called on any thread, so every
    // field below is read and written under mStateLock, and fields that
    // change together change in one hold of it.
    mutable std::mutex mStateLock;
    uint32_t mCodeSetIndex;   // 1-based, as shown
    std::string mVolumeLockTarget;
    std::string mSelectedBrand;
    std::string mMode;
    LastOperation mLastOperation;
    bool mGuided;
    bool mProgram;
    bool mSimplePairing;
    bool mSequence;
    bool mLastResult;
    bool mRF;
};

} // namespace pavo_localui
