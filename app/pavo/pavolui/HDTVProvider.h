#pragma once

#include "ComponentProvider.h"

#include "IInputDispatcherListener.h"
#include "IOutputService.h"
#include "IStatusUpdateListener.h"
#include "IVideoService.h"
#include "InputEvent.h"
#include "RenderingTypes.h"

#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>

namespace pavo_localui {

class LocalUI;

// The video output settings: which output resolutions the user may use and
// which one the box shows, checked against what the attached television
// reports in its E-EDID and remembered per television (whether 1080p and
// 2160p were accepted or refused); the screen format, aspect ratio, bar
// colour, analogue standard and HDMI control applied to the rendering
// service; HDMI plug and unplug; the resolution verification test the
// resolution screens run with the user. It also listens to keys: holding
// Exit for 5 s with no menu open toggles the SD override (480p only), and
// the Format key over full-screen video opens the TV-format notice; neither
// while a settings refresh runs.
//
// Threads: everything runs on the LUI thread. Status callbacks arrive there
// (registered with its dispatcher); keys come there too, the local UI
// offering them to its input handlers. Construction runs on the caller's
// thread before the provider is registered.
class HDTVProvider final : public ComponentProvider,
                           public IStatusUpdateListener,
                           public pavo_rendering::IInputDispatcherListener
{
public:
    static constexpr const char* kHDTV_ProviderName = "HDTVProvider";

    static constexpr const char* kVideo_ProviderHandle = "com.vexacom.rvu.Video";
    static constexpr const char* kTVRatio_ProviderHandle = "com.vexacom.rvu.TVRatio";
    static constexpr const char* kTVResolutions_ProviderHandle = "com.vexacom.rvu.TVResolutions";
    static constexpr const char* kResolutionAndFormat_ProviderHandle = "com.vexacom.rvu.ResolutionAndFormat";
    static constexpr const char* kHDRProviderName = "com.vexacom.rvu.HDR";
    static constexpr const char* kTVFormat_ProviderHandle = "com.vexacom.rvu.TVFormat";
    static constexpr const char* kRVUTVDetect_ProviderHandle = "com.vexacom.rvu.Detect";
    static constexpr const char* kResolutionUpgrade_ProviderHandle = "com.vexacom.rvu.ResolutionUpgrade";
    static constexpr const char* kResolutionUpgradeFinal_ProviderHandle = "com.vexacom.rvu.ResolutionUpgradeFinal";

    static constexpr const char* kVideo_ScreenName = "Video";
    static constexpr const char* kTVRatio_ScreenName = "TVRatio";
    static constexpr const char* kTVResolutions_ScreenName = "TVResolutions";
    static constexpr const char* kHDRScreenName = "HDR";
    static constexpr const char* kHDRTestScreenName = "HDRTest";
    static constexpr const char* kCycleTVFormat_ScreenName = "CycleTVFormat";
    static constexpr const char* kRVUTVDetect_ScreenName = "RVUTVDetected";
    static constexpr const char* kResolutionUpgrade_ScreenName = "ResolutionUpgrade";
    static constexpr const char* kResolutionRemindMeLater_ScreenName = "ResolutionRemindMeLater";
    static constexpr const char* kCheckingSupportedResolution_ScreenName = "CheckingSupportedResolution";
    static constexpr const char* kResolutionCorrected_ScreenName = "ResolutionCorrected";
    static constexpr const char* kSdOverrideToggled_ScreenName = "SdOverrideToggled";
    static constexpr const char* kResolutionChange_OsdName = "OSD_ResolutionChange";
    static constexpr const char* k1080pYes_OsdName = "OSD_1080pYes";
    static constexpr const char* k1080pNo_OsdName = "OSD_1080pNo";
    static constexpr const char* k3DContent_OsdName = "OSD_3DContent";
    static constexpr const char* k4KContentOnNon4KTV_OsdName = "OSD_4KContentOnNon4KTV";
    // The notice that a 4K television was found, once per boot.
    static constexpr const char* k4KDetected_OsdName = "OSD4KDetected";

    // Screen events sent to our screens.
    static constexpr const char* kHotplugEvent = "HDMI Hotplug";
    static constexpr const char* kResolutionTestEvent = "Start Resolution Testi";
    static constexpr const char* kShow4KWarningEvent = "Show 4K Content Warning";
    static constexpr const char* kHide4KWarningEvent = "Hide 4K Content Warning";

    static constexpr uint32_t kStandardResolutions = 15;         // 480i, 480p, 720p, 1080i
    static constexpr uint32_t kNativeOverrideResolutions = 48;   // 1080p, 2160p
    static constexpr unsigned kSdOverrideHoldMs = 5000;
    // The first 4K check: after the application registered its providers.
    static constexpr unsigned k4KStartupCheckDelayMs = 1000;

    // Reads the settings, evaluates the attached television and applies the
    // output resolution. The local UI must be initialised.
    explicit HDTVProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    // ComponentProvider
    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool Stop(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool isScreensaverDismissable(const std::string& element) override;
    void ResetToFactoryDefaults() override;
    void RefreshSettings(bool afterReset) override;

    // Listeners
    bool handleEvent(pavo_rendering::InputEvent event) override;   // LUI thread
    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;

    // For the screens.
    void updateValue(const std::string& key, const std::string& value);
    bool setTVResolution(const std::string& key, const std::string& value, bool test, bool apply);
    void acceptTestResolution(bool apply);
    void rejectTestResolution(bool apply);
    void setSelectedResolution(const std::string& key, bool apply);
    void cycleTVFormatAndResolution();
    std::string getTVFormatString();
    std::string getCycleTVFormatString();
    void setSdOverride(bool on);
    void toggleSdOverride();
    bool isSdOverride() const { return mSdOverride; }
    bool isNative();
    bool isNative3D();
    bool isResolutionUpgradable() const;
    bool isFinalResolutionUpgrade() const { return mFinalResolutionUpgrade; }
    bool isTestingResolution() const { return mTestingResolution; }
    uint32_t getEnabledResolutions() const { return mEnabledResolutions; }
    uint32_t getTVSupportedResolutions() const { return mTVSupportedResolutions; }
    pavo_rendering::VideoResolution getSelectedResolution() const { return mSelectedResolution; }
    pavo_rendering::VideoResolution getPreviousResolution() const { return mPreviousResolution; }
    uint32_t getEssentialResolutionMask() const;
    uint32_t getRestrictedResolutionMask() const;
    pavo_rendering::IOutputService* outputService();

    // Conversions.
    static bool isResolutionSupported(uint32_t resolution, uint32_t mask) { return (resolution & mask) != 0; }
    static bool isStandardResolution(uint32_t r) { return (r & kStandardResolutions) != 0; }
    static bool isNativeOverrideResolution(uint32_t r) { return (r & kNativeOverrideResolutions) != 0; }
    static std::string getResolutionMaskString(uint32_t mask);
    static std::string resolutionToString(uint32_t resolution);
    static std::string resolutionToSettingKey(uint32_t mask);
    static uint32_t settingKeyToResolution(const std::string& key);
    static std::string settingKeyToResolutionName(const std::string& key);
    static uint32_t lowestResolution(uint32_t mask);
    static uint32_t settingValueToScreenFormat(const std::string& value);
    static std::string screenFormatToSettingValue(uint32_t format, int ratio);
    static int settingValueToAspectRatio(const std::string& value);
    static pavo_rendering::Color barColorFromSettingValue(const std::string& value);

    // The per-television verdict caches ("2" accepted, "1" refused, "0" none).
    bool getEEDIDStatus(uint32_t resolution, std::string& verdict, uint32_t& ageMinutes);
    bool saveEEDIDStatus(uint32_t resolution, const std::string& verdict);

protected:
    void createScreens() override;

private:
    bool verdictFileFor(uint32_t resolution, std::string& path, std::string& tv);
    // Stores the tested resolution's verdict and enables or drops it.
    void endResolutionTest(bool accepted, bool apply);
    // The attached TV gets "no verdict" in each cache (which starts a cache).
    void seedVerdictCaches();
    ~HDTVProvider() override;   // only Release() deletes

    bool initSettings();
    bool updateResolutions();
    void videoResolutionChanged(pavo_rendering::VideoResolution resolution);
    void HDMIPlugEvent();
    void HDMIUnplugEvent();
    void cycleSelectedResolution();
    void validateScreenFormat();
    void setNative(const std::string& key, const std::string& value);
    void setScreenFormat(const std::string& key, const std::string& value);
    bool setBarColor(const std::string& key, const std::string& value);
    void setHdmiControl(const std::string& key, const std::string& value);
    void setTVRatio(const std::string& key, const std::string& value);
    void setTVencoding(const std::string& key, const std::string& value);
    void enable4KContentOnNon4KTVOsd();
    void disable4KContentOnNon4KTVOsd();
    void notifyScreen(const char* event);
    bool isNewHdmiId(const uint32_t& id);
    void writeHdmiId(const uint32_t& id);
    void dumpEEDID(bool force);
    std::string getLogDirPath();
    bool handle4KDetection();
    void run4KDetection();
    bool getSetting(const std::string& key, std::string& value);
    void setSetting(const std::string& key, const std::string& value);
    void save();
    void removeFile(const std::string& path, const char* what);

    uint32_t mEnabledResolutions;
    uint32_t mAttachedTVResolutions;
    uint32_t mTVSupportedResolutions;
    pavo_rendering::VideoResolution mSelectedResolution;
    pavo_rendering::VideoResolution mPreviousResolution;
    pavo_rendering::VideoResolution mNativeResolution;
    bool mNative;
    bool mHdmiControl;
    pavo_rendering::Color mBarColor;
    std::string mScreenFormatValue;
    uint32_t mScreenFormat;
    int mTVRatio;
    pavo_rendering::VideoResolution mTestResolution;
    bool mTestingResolution;
    std::string mEedidListPath;
    std::string mEedidList2160pPath;
    std::string mLastHdmiIdPath;
    std::string mLastDumpedEEDIDHash;
    std::string mLastDumpDir;            // where mLastDumpedEEDIDHash's dump went
    bool mFinalResolutionUpgrade;
    bool mSdOverride;
    std::string mStreamType;
    bool m4KSupport;
    bool mKeyHandler;                    // one of the local UI's input handlers
    bool m4KStartupCheckDone;            // the first, delayed, 4K check ran
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<HDTVProvider>> mSdOverrideToggleEvent;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<HDTVProvider>> m4KCheckEvent;   // one check queued at a time
};

} // namespace pavo_localui
