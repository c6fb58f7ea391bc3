#pragma once

#include "ComponentProvider.h"

#include "IStatusUpdateListener.h"
#include "InputEvent.h"

#include "kz/Vector.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pavo_rcs { class RCS; }

namespace pavo_localui {

class LocalUI;

// Remote setup for legacy (IR and RF) remotes: IR/RF switching, receiver
// mode and multi-box receiver codes, and programming the remote's TV and
// audio keys from the code database. It keeps the choices the user makes
// while walking through its screens and hands them to the remote-control
// service, whose multi-box results come back as status events and go on to
// the screens as screen events.
//
// Threads: the LUI thread, the status events included (the listener is
// registered with its dispatcher).
class LegacyRCSProvider final : public ComponentProvider, public IStatusUpdateListener
{
public:
    static const char kLegacyRCS_ProviderName[];                     // "LegacyRCSProvider"
    static const char kLegacyRemote_ProviderHandle[];                // "LegacyRemote"
    static const char kLegacyGuidedRemote_ProviderHandle[];          // "LegacyRemote_Guided"
    static const char kLegacyProgramRemote_ProviderHandle[];         // "LegacyRemote_Program"
    static const char kLegacyTVKeysNotProgrammed_ProviderHandle[];   // "TVKeysNotProgrammed"
    static const char kRemoteControl_ScreenName[];                   // "Legacy_RemoteControl"
    static const char kProgramRemote_ScreenName[];                   // "Legacy_ProgramRemote"
    static const char kTVKeysNotProgrammed_ScreenName[];             // "Legacy_TVKeysNotProgrammed"
    static const char kDefaultReceiverCode[];                        // "0x0C"

    explicit LegacyRCSProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool Stop(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool isStackable() override;
    bool isScreensaverDismissable(const std::string& element) override;
    void getStopKeyEvent(pavo_rendering::InputEvent& event) override;
    void notifyEventPosted(std::string name, std::string value) override;

    // What the screens call.
    void setRemoteMode(const std::string& mode);       // "TV", "AV1", "AV2"
    void setRemoteDevice(const std::string& device);   // "TV", "DVD", "Audio Equipment", "VCR"
    void selectBrand(const std::string& brand);
    std::string getSelectedBrand() const { return mSelectedBrand; }
    int32_t getCodeSetSize() const { return static_cast<int32_t>(mCodeSets.size()); }
    // The code sets from start up to start + count, fewer at the list's end.
    Tolvane::vector<std::string> getCodeRange(uint32_t start, uint32_t count);
    std::string getModeTypeString();
    void setRFMode(bool rf);
    bool getRemoteIsInRF() const { return false; }
    void setMultiBoxMode(const std::string& receiverCode);
    void resetMultiBoxMode();
    std::string getReceiverCode() const { return mReceiverCode; }
    // "" for a receiver code that is not in the table.
    std::string getReceiverModeRemoteCode() const;
    void loadInputKeyState(const pavo_rendering::InputEvent& event);
    void forceNormalSetupMode() { mGuided = false; }

    bool isStarted() const { return mStarted; }
    bool isGuided() const { return mGuided; }
    const std::string& getModeType() const { return mModeType; }
    const std::string& getDeviceType() const { return mDeviceType; }

protected:
    ~LegacyRCSProvider() override;   // only Release() deletes

    void createScreens() override;

private:
    pavo_rcs::RCS* service() const;
    void stopListening();

    std::vector<std::string> mCodeSets;
    std::map<std::string, std::string> mReceiverCodes;   // receiver code -> code keyed into the remote
    std::string mModeType;
    std::string mDeviceType;
    std::string mSelectedBrand;
    std::string mReceiverCode;
    bool mStarted;
    bool mGuided;
    bool mListening;
};

} // namespace pavo_localui
