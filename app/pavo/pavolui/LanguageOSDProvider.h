#pragma once

#include "ComponentProvider.h"

#include "IStatusUpdateListener.h"
#include "InputEvent.h"
#include "ScreenStackListener.h"
#include "StatusTypes.h"

#include "kz/Map.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>
#include <vector>

class NameValuePairs;

namespace pavo_localui {

class LocalUIScreen;

// Follows the audio and subtitle languages of what plays and turns the
// user's subtitle choice into the caption statuses and settings the caption
// subsystem acts on. Outside the USA it also owns the two subtitle notices:
// the one-line toggle ("SubtitlesToggle") and the list ("Subtitles").
//
// The statuses are followed from construction, whether or not a notice is
// shown. The subtitle kinds each language offers are raised in the caption
// subsystem's shared table, always under its mutex.
//
// Threads: the local UI's thread, for status callbacks, keys and screens.
class LanguageOSDProvider final : public ComponentProvider,
                                  public kz_widgets::ScreenStackListener,
                                  public IStatusUpdateListener
{
public:
    static constexpr const char* kLanguageOSD_ProviderName = "LanguageOSDProvider";
    static constexpr const char* kSubtitlesToggle_ProviderHandle = "com.vexacom.rvu.SubtitleOSDToggle";
    static constexpr const char* kSubtitles_ProviderHandle = "org.rvualliance.Subtitle";
    static constexpr const char* kSubtitlesToggle_OsdName = "SubtitlesToggle";
    static constexpr const char* kSubtitles_OsdName = "Subtitles";

    explicit LanguageOSDProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    void getStopKeyEvent(pavo_rendering::InputEvent& event) override;

    void notifyStatusChanged(StatusMap values) override;

    // For the notices.
    void setCurrentLanguage(const std::string& id) { mCurrentSubtitleLanguage = id; }
    // Applies a subtitle choice: captions on or off, the statuses posted and,
    // on locale 2, the choice stored.
    void setSelectedSubtitleLanguage(const std::string& id);
    const std::string& getCurrentSubtitleLanguage() const { return mCurrentSubtitleLanguage; }
    const std::string& getDefaultAudioLanguage() const { return mDefaultAudioLanguage; }
    // The subtitle id of the audio playing for English, Spanish and
    // Portuguese; "" for any other.
    std::string getCurrentAudioLanguage() const;
    const std::string& getCurrentAudioLanguageCode() const { return mCurrentAudioLanguage; }

    // The caption kind a subtitle PID list names, as a service-type status value.
    static std::string getCCType(const NameValuePairs& pids);
    // The subtitle id of a three-letter audio code; both ISO 639-2 forms are
    // known. With allLanguages false only English, Spanish and Portuguese
    // answer. "" for a code not known.
    static std::string subtitleIdOfAudioCode(const std::string& code, bool allLanguages);
    // The kind of a subtitle language in the shared table (0 when absent).
    static int subtitleKind(const std::string& id);

protected:
    ~LanguageOSDProvider() override;

    void createScreens() override;

private:
    void registerForUpdates();
    void updateSubtitlePid();
    void reevaluateAutomatic();
    void setCaptioning(bool on);
    void postStatus(const char* key, const std::string& value);
    void applyCaptionSettings();
    int locale() const;

    void handleAudioMap(const std::string& value);
    // False when the PID is not one of the last map's.
    bool handleCurrentAudio(const std::string& value);
    void handleServiceType(const std::string& value);
    void handleSubtitlePids(const std::string& value);

    std::string mCaptioning;
    std::string mCCServiceType;
    std::string mCurrentSubtitleLanguage;
    std::string mSelectedSubtitleLanguage;
    std::string mCurrentAudioLanguage;
    std::string mDefaultAudioLanguage;
    Tolvane::map<uint32_t, std::string> mAudioPidLanguages;
    std::vector<Tolvane::SmartPtr<LocalUIScreen>> mScreens;   // the notices, once made
    bool mRegistered;
};

} // namespace pavo_localui
