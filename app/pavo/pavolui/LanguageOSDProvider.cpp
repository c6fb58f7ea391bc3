/*
 * Follows the audio and subtitle statuses of the current stream and turns the viewer's subtitle
 * choice into the captioning setting, subtitle type, PID and language that it posts back. Updates
 * enter through notifyStatusChanged, whose handlers refresh the stored state and lead to
 * setSelectedSubtitleLanguage when the choice must be applied again. The selected language is the
 * lasting choice, while the current one is what is applied now and is cleared when stream data
 * makes it stale. The class also starts the two subtitle screens, which exist only when the locale
 * is not 0.
 */
#include "LanguageOSDProvider.h"

#include "LanguageOSDScreens.h"
#include "LocalUI.h"
#include "ScreenManager.h"
#include "StatusManager.h"
#include "SubtitleHandler.h"

#include "kz/Log.h"
#include "kz/Mutex.h"
#include "pavocommon/NameValuePairs.h"
#include "pavocommon/PavoUtil.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

constexpr char kNone[] = "Subtitles.Language.None";
constexpr char kAutomatic[] = "Subtitles.Language.Automatic";
constexpr char kEnglish[] = "Subtitles.Language.English";
constexpr char kSpanish[] = "Subtitles.Language.Spanish";
constexpr char kPortuguese[] = "Subtitles.Language.Portuguese";

constexpr char kCaptioningKey[] = "Display.CC.Captioning";
constexpr char kCaptioningOn[] = "Display.CC.Captioning.On";
constexpr char kCaptioningOff[] = "Display.CC.Captioning.Off";
constexpr char kServiceTypeKey[] = "Display.CC.Service.Type";
constexpr char kSubtitlePidsKey[] = "Display.CC.Subtitle.PIDs";
constexpr char kAvailableServicesKey[] = "Display.CC.AvailableCCServices";
constexpr char kCurrentSubtitlePidKey[] = "Display.CC.Current.Subtitle.PID";
// This key and kCurrentLanguageKey are both posted by this provider and, with PID captioning
// support, followed by it, so a change to what is posted must also suit notifyStatusChanged.
constexpr char kSubtitlesTypeKey[] = "Subtitles.Type";
constexpr char kSubtitlesLanguageKey[] = "Subtitles.Language";
constexpr char kCurrentLanguageKey[] = "Subtitles.Language.Current.Language";
constexpr char kAudioMapKey[] = "Audio.Map.PIDs";
constexpr char kAudioDefaultKey[] = "Audio.Default.Language";
constexpr char kAudioCurrentKey[] = "Audio.Current.Language";

constexpr char kTypeDVB[] = "Display.CC.Service.Type.DVB";
constexpr char kTypeSBTVD[] = "Display.CC.Service.Type.SBTVD";
constexpr char kType608[] = "Display.CC.Service.Type.608";
constexpr char kType708[] = "Display.CC.Service.Type.708";
constexpr char kTypeSUB608[] = "Display.CC.Service.Type.SUB608";
constexpr char kTypeSUB708[] = "Display.CC.Service.Type.SUB708";

// The "Subtitles.Type" value of each subtitle kind; kind 0 posts nothing.
const char* typeOfKind(int kind)
{
    switch (kind) {
    case pavo_cc::subtitleHandler::kSBTVD: return kTypeSBTVD;
    case pavo_cc::subtitleHandler::kSUB608: return kTypeSUB608;
    case pavo_cc::subtitleHandler::kSUB708: return kTypeSUB708;
    case pavo_cc::subtitleHandler::kDVB: return kTypeDVB;
    case pavo_cc::subtitleHandler::kCC608: return kType608;
    case pavo_cc::subtitleHandler::kCC708: return kType708;
    default: return nullptr;
    }
}

} // namespace

// Locale 0 offers no elements, but the statuses are followed in every locale, so the audio
// language stays known. Registration comes last, after the fields that the handlers read have been
// set.
LanguageOSDProvider::LanguageOSDProvider(LocalUI* localUI)
    : ComponentProvider(kLanguageOSD_ProviderName, localUI),
      mCaptioning(kCaptioningOff),
      mCCServiceType(kType608),
      mCurrentSubtitleLanguage(kNone),
      mSelectedSubtitleLanguage(kNone),
      mRegistered(false)
{
    if (locale() != 0) {
        mProviderHandles.push_back(kSubtitlesToggle_ProviderHandle);
        mProviderHandles.push_back(kSubtitles_ProviderHandle);
        mOsdNames.push_back(kSubtitlesToggle_OsdName);
        mOsdNames.push_back(kSubtitles_OsdName);
    }
    registerForUpdates();
}

LanguageOSDProvider::~LanguageOSDProvider()
{
    // Unregistering comes before the removal of the agents, so that no new update can be queued
    // for this object after the queue has been cleared of them.
    if (mRegistered && mStatusManager)
        mStatusManager->unregisterListener(this);
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

int LanguageOSDProvider::locale() const
{
    return Tolvane::Q600BcmPlatformSettings().getLocale();
}

// The four PID keys are asked for only on platforms with PID captioning support, so elsewhere
// their branches in notifyStatusChanged are not fed by this registration.
void LanguageOSDProvider::registerForUpdates()
{
    if (!mStatusManager || !mLuiThread) {
        KZ_LOG(1, "%s: no status manager or LUI thread, languages are not followed", mName.c_str());
        return;
    }
    mStatusManager->registerListener(this, mLuiThread);
    mRegistered = true;
    StatusKeys keys{kAvailableServicesKey, kServiceTypeKey, kCaptioningKey, kAudioDefaultKey, kAudioCurrentKey,
                    kAudioMapKey};
    if (Tolvane::Q600BcmPlatformSettings().hasPidCaptioningSupport()) {
        for (const char* key : {kSubtitlePidsKey, kSubtitlesLanguageKey, kCurrentLanguageKey, kSubtitlesTypeKey})
            keys.push_back(key);
    }
    mStatusManager->registerForStatus(this, keys);
}

// The UI names an element by its handle, while the screens are registered under their OSD names,
// so the handle is translated before the base class looks for a screen. Any other name passes
// through unchanged.
bool LanguageOSDProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    std::string screen = element;
    if (element == kSubtitlesToggle_ProviderHandle)
        screen = kSubtitlesToggle_OsdName;
    else if (element == kSubtitles_ProviderHandle)
        screen = kSubtitles_OsdName;
    if (!ComponentProvider::Start(screen, event)) {
        KZ_LOG(2, "Failed to start LanguageOSDProvider element %s", element.c_str());
        return false;
    }
    // Records the name the caller used, not the OSD name given to the base class, and only once
    // the start has succeeded.
    mCurrentElement = element;
    return true;
}

// Rewrites the key that ends the element. The toggle always ends with Exit; for other elements
// Exit stays as it is, and any other key becomes a Left press.
void LanguageOSDProvider::getStopKeyEvent(pavo_rendering::InputEvent& event)
{
    if (mLocalUI && mLocalUI->getElement() == kSubtitlesToggle_ProviderHandle) {
        event.key = pavo_rendering::InputEventEnums::kKeyExit;
        event.released = 0;
        return;
    }
    if (event.key == pavo_rendering::InputEventEnums::kKeyExit)
        return;
    event.key = pavo_rendering::InputEventEnums::kKeyLeft;
    event.released = 0;
}

void LanguageOSDProvider::createScreens()
{
    if (locale() == 0)
        return;
    // The smart pointers hold each new screen during its registration. A screen that fails to
    // initialize is not added to mScreens, and the array's reference to it goes at the end of the
    // function.
    const Tolvane::SmartPtr<LocalUIScreen> screens[] = {
        new SubtitlesToggleOsd(kSubtitlesToggle_OsdName, this),
        new SubtitlesOsd(kSubtitles_OsdName, this),
    };
    for (const Tolvane::SmartPtr<LocalUIScreen>& screen : screens)
        if (initAndRegister(screen.get()))
            mScreens.push_back(screen);
}

// Knows only the three codes that have a subtitle counterpart in every mode; any other code gives
// an empty string, which callers must expect.
std::string LanguageOSDProvider::getCurrentAudioLanguage() const
{
    if (mCurrentAudioLanguage == "por")
        return kPortuguese;
    if (mCurrentAudioLanguage == "eng")
        return kEnglish;
    if (mCurrentAudioLanguage == "spa")
        return kSpanish;
    return std::string();
}

// Without allLanguages only the entries marked common match: "spa" gives Spanish either way, but
// "fre" gives an empty string unless allLanguages is true.
std::string LanguageOSDProvider::subtitleIdOfAudioCode(const std::string& code, bool allLanguages)
{
    // Streams carry either ISO 639-2 form (bibliographic or terminology).
    struct Code {
        const char* code;
        const char* id;
        bool common;
    };
    static const Code codes[] = {
        {"eng", kEnglish, true},
        {"spa", kSpanish, true},
        {"por", kPortuguese, true},
        {"chi", "Subtitles.Language.Chinese", false},
        {"zho", "Subtitles.Language.Chinese", false},
        {"fra", "Subtitles.Language.French", false},
        {"fre", "Subtitles.Language.French", false},
        {"deu", "Subtitles.Language.German", false},
        {"ger", "Subtitles.Language.German", false},
        {"ita", "Subtitles.Language.Italian", false},
        {"jpn", "Subtitles.Language.Japanese", false},
        {"jpa", "Subtitles.Language.Japanese", false},
        {"kor", "Subtitles.Language.Korean", false},
    };
    for (const Code& c : codes)
        if (code == c.code && (c.common || allLanguages))
            return c.id;
    return std::string();
}

int LanguageOSDProvider::subtitleKind(const std::string& id)
{
    // The table is shared with the subtitle handler, so it is read under that handler's mutex. The
    // kind is returned by value, and the lock is gone by the time the caller uses it.
    Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
    return pavo_cc::subtitleHandler::subtitleLanguageTypePair[id];
}

// The order of the table decides when several names are present: a list with both CC708 and DVB
// gives DVB, since DVB is tried first. A list with none of them falls back to 608.
std::string LanguageOSDProvider::getCCType(const NameValuePairs& pids)
{
    struct Kind {
        const char* name;
        const char* type;
    };
    static const Kind kinds[] = {
        {"DVB", kTypeDVB},     {"SBTVD", kTypeSBTVD},   {"CC608", kType608},
        {"CC708", kType708},   {"SUB608", kTypeSUB608}, {"SUB708", kTypeSUB708},
    };
    for (const Kind& kind : kinds)
        if (pids.contains(kind.name))
            return kind.type;
    KZ_LOG(0, "No valid CC to get - Assigning to CC608");
    return kType608;
}

void LanguageOSDProvider::postStatus(const char* key, const std::string& value)
{
    KZ_LOG(4, "%s: posting %s = %s", mName.c_str(), key, value.c_str());
    if (mStatusManager)
        mStatusManager->postStatus(key, value);
}

void LanguageOSDProvider::applyCaptionSettings()
{
    if (mLocalUI && mLocalUI->mCaptionControl)
        mLocalUI->mCaptionControl->applySettings();
}

// Uses mSettingsManager without a check. Its caller, setSelectedSubtitleLanguage, returns early
// when there is none, and a new caller must check as well.
void LanguageOSDProvider::setCaptioning(bool on)
{
    mCaptioning = on ? kCaptioningOn : kCaptioningOff;
    mSettingsManager->Set(kCaptioningKey, mCaptioning);
}

// Reads the PID list from the status manager rather than from the update being handled, so it also
// works when only the language changed. With
// "Subtitles.Language.English=120;Subtitles.Language.Spanish=121" and Spanish as the current
// language, it posts 121.
void LanguageOSDProvider::updateSubtitlePid()
{
    const std::string text = mStatusManager ? mStatusManager->getClientInfoValue(kSubtitlePidsKey) : std::string();
    const NameValuePairs pids(text, ';', '=', false);
    std::string pid;
    pids.get(mCurrentSubtitleLanguage, pid);
    postStatus(kCurrentSubtitlePidKey, pid);
}

void LanguageOSDProvider::setSelectedSubtitleLanguage(const std::string& id)
{
    if (!mSettingsManager) {
        KZ_LOG(2, "SettingsManager is NULL");
        return;
    }
    // Only locale 2 stores the choice as a setting; in other locales the call changes the current
    // language alone.
    if (locale() == 2) {
        mSelectedSubtitleLanguage = id;
        mSettingsManager->Set(kSubtitlesLanguageKey, id);
    }
    // Keeps the id as given, even when it is Automatic. The resolved language lives only in the
    // local variable below, so reevaluateAutomatic can still tell that the choice follows the
    // audio.
    mCurrentSubtitleLanguage = id;

    std::string language = id;
    // Automatic means subtitles in the default language whenever the audio is in another one. With
    // default "eng" and audio "por" it resolves to English; with both "eng" it turns captioning
    // off. A default outside the three common codes ends up as None.
    if (language == kAutomatic) {
        if (mCurrentAudioLanguage == mDefaultAudioLanguage) {
            // The audio is in the default language already: no subtitles needed.
            setCaptioning(false);
            postStatus(kCurrentLanguageKey, kNone);
            return;
        }
        mSettingsManager->Set(kCaptioningKey, kCaptioningOn);
        language = subtitleIdOfAudioCode(mDefaultAudioLanguage, false);
        if (language.empty()) {
            KZ_LOG(0, "INVALID LANGUAGE SETTING [%s]", mDefaultAudioLanguage.c_str());
            language = kNone;
        }
    }
    if (language == kNone) {
        setCaptioning(false);
        postStatus(kCurrentLanguageKey, kNone);
        return;
    }
    setCaptioning(true);
    const int kind = subtitleKind(language);
    // A language whose kind is not yet known posts no type, but captioning still goes on and the
    // language is still posted below.
    if (kind != pavo_cc::subtitleHandler::kNone) {
        if (const char* type = typeOfKind(kind))
            postStatus(kSubtitlesTypeKey, type);
        else
            KZ_LOG(0, "INVALID SUBTITLE TYPE %d for %s", kind, language.c_str());
    }
    // Of the kinds, only DVB and SBTVD have a PID posted here.
    if (kind == pavo_cc::subtitleHandler::kDVB || kind == pavo_cc::subtitleHandler::kSBTVD)
        updateSubtitlePid();
    postStatus(kCurrentLanguageKey, language);
}

// Applies Automatic again after the audio changed. An empty current language counts too when
// Automatic is the selected one, because new stream data clears the current language but not the
// choice. A language picked by name is left alone.
void LanguageOSDProvider::reevaluateAutomatic()
{
    if ((mCurrentSubtitleLanguage.empty() && mSelectedSubtitleLanguage == kAutomatic) ||
        mCurrentSubtitleLanguage == kAutomatic)
        setSelectedSubtitleLanguage(kAutomatic);
}

void LanguageOSDProvider::handleAudioMap(const std::string& value)
{
    // "code-PID;code-PID;..." with ";" or "," after each track. A last track
    // without its separator is kept, and a PID that does not read skips only
    // its own track.
    mAudioPidLanguages.clear();
    // For "eng-101;spa-102" the dash moves "eng" into code, the semicolon stores 101 as eng, and
    // the check after the loop stores 102 as spa. If a PID appears twice, the later language
    // replaces the earlier.
    std::string code;
    std::string token;
    bool first = true;
    bool haveCode = false;
    auto endTrack = [&]() {
        if (!haveCode) {
            if (!token.empty())
                KZ_LOG(2, "%s: audio track \"%s\" has no language, skipped", mName.c_str(), token.c_str());
        } else {
            unsigned int pid = 0;
            if (token.empty() || !pavo_util::fromString(pid, token)) {
                KZ_LOG(2, "%s: audio track %s has no PID that reads (\"%s\"), skipped", mName.c_str(),
                       code.c_str(), token.c_str());
            } else if (std::string* known = mAudioPidLanguages.getValue(pid)) {
                *known = code;
            } else {
                mAudioPidLanguages.add(pid, code);
            }
        }
        token.clear();
        haveCode = false;
    };
    for (const char c : value) {
        // Only the first dash of a track splits it. A further one joins the PID text, which then
        // does not read as a number, so that track is skipped.
        if (c == '-' && !haveCode) {
            code = token;
            token.clear();
            haveCode = true;
            if (first) {
                first = false;
                // The first track's language serves as the current one until a current-audio PID
                // says otherwise. It is taken at the dash, before its PID is read, so a bad PID
                // does not prevent it.
                mCurrentAudioLanguage = code;
                KZ_LOG(4, "Updated current audio language to %s", code.c_str());
            }
        } else if (c == ';' || c == ',') {
            endTrack();
        } else {
            token += c;
        }
    }
    if (haveCode || !token.empty())
        endTrack();
}

void LanguageOSDProvider::handleServiceType(const std::string& value)
{
    // Stores the value as received, since notifyStatusChanged later compares it with DVB and
    // SBTVD. The fallback to 608 affects only what is posted.
    mCCServiceType = value;
    struct Known {
        const char* type;
        const char* note;
    };
    static const Known known[] = {
        {kTypeDVB, "CC type is DVB"},
        {kTypeSBTVD, "CC type is SBTVD"},
        {kType708, "CC type is 708"},
        {kTypeSUB608, "CC type is Subtitle 608"},
    };
    const char* posted = nullptr;
    for (const Known& k : known) {
        if (value == k.type) {
            KZ_LOG(4, "%s", k.note);
            posted = k.type;
        }
    }
    if (!posted) {
        KZ_LOG(4, "No CC Type found assigning to CC 608");
        posted = kType608;
    }
    postStatus(kSubtitlesTypeKey, posted);
    applyCaptionSettings();
}

// The value is a PID, which only the map built by handleAudioMap can turn into a language. With an
// unreadable or unknown PID the current language stays, and Automatic is not evaluated again.
bool LanguageOSDProvider::handleCurrentAudio(const std::string& value)
{
    unsigned int pid = 0;
    const std::string* language = nullptr;
    if (pavo_util::fromString(pid, value))
        language = mAudioPidLanguages.getValue(pid);
    if (!language) {
        KZ_LOG(2, "%s: audio PID \"%s\" is not in the audio map, current language stays %s", mName.c_str(),
               value.c_str(), mCurrentAudioLanguage.c_str());
        return false;
    }
    mCurrentAudioLanguage = *language;
    KZ_LOG(4, "Updating current audio language to %s", mCurrentAudioLanguage.c_str());
    reevaluateAutomatic();
    return true;
}

void LanguageOSDProvider::handleSubtitlePids(const std::string& value)
{
    // The old language belonged to the previous PID list, so it is cleared even when the new list
    // is empty. The selected language is kept and is applied again below if the new list offers
    // it.
    mCurrentSubtitleLanguage.clear();
    const NameValuePairs pids(value, ';', '=', false);
    KZ_LOG(6, "%d Subtitle languages found", int(pids.size()));
    if (pids.size() == 0) {
        KZ_LOG(4, "No subtitle PIDs found");
        return;
    }
    const bool notices = locale() != 0;
    if (notices && mSelectedSubtitleLanguage == kNone)
        setSelectedSubtitleLanguage(kNone);
    // Only two kinds are told apart here: a list without a DVB entry counts as SBTVD.
    const int kind = getCCType(pids) == kTypeDVB ? pavo_cc::subtitleHandler::kDVB : pavo_cc::subtitleHandler::kSBTVD;
    struct Offered {
        const char* id;
        const char* note;
    };
    static const Offered offered[] = {
        {kEnglish, "Found English Subtitle data"},
        {kSpanish, "Found Spanish Subtitle data"},
        {kPortuguese, "Found Portuguese Subtitle data"},
    };
    for (const Offered& o : offered) {
        if (!pids.contains(o.id))
            continue;
        KZ_LOG(4, "%s", o.note);
        {
            // The inner block releases the mutex before setSelectedSubtitleLanguage is called,
            // because that takes the same mutex through subtitleKind.
            Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
            int& stored = pavo_cc::subtitleHandler::subtitleLanguageTypePair[o.id];
            // The stored kind is only ever raised here, so a language already known under a higher
            // kind keeps it.
            if (stored <= kind)
                stored = kind;
        }
        if (notices && mSelectedSubtitleLanguage == o.id)
            setSelectedSubtitleLanguage(o.id);
    }
    updateSubtitlePid();
    applyCaptionSettings();
}

// The order of the branches matters. The audio map comes before the current PID that is looked up
// in it, and the service type before the current language that depends on it. With Automatic
// chosen, map "eng-101;por-102", default "eng" and current PID 102, the default first turns
// subtitles off, then 102 makes the audio "por" and English subtitles come on.
void LanguageOSDProvider::notifyStatusChanged(StatusMap values)
{
    auto find = [&](const char* key) -> const std::string* {
        auto found = values.find(key);
        return found == values.end() ? nullptr : &found->second;
    };
    const bool notices = locale() != 0;
    // Each key is handled on its own: one that cannot be used is logged and
    // the others of the same update still are.
    if (const std::string* value = find(kAudioMapKey))
        handleAudioMap(*value);
    if (const std::string* value = find(kServiceTypeKey))
        handleServiceType(*value);
    if (const std::string* value = find(kAudioDefaultKey)) {
        mDefaultAudioLanguage = *value;
        // The default also stands in for the current language until a PID arrives; one in the same
        // update is handled next and overrides it.
        mCurrentAudioLanguage = *value;
        reevaluateAutomatic();
    }
    if (const std::string* value = find(kAudioCurrentKey))
        handleCurrentAudio(*value);
    // Only an empty type matters, and it drops the current language; other values are ignored
    // here.
    if (const std::string* value = find(kSubtitlesTypeKey)) {
        if (value->empty())
            mCurrentSubtitleLanguage.clear();
    }
    if (const std::string* value = find(kSubtitlePidsKey))
        handleSubtitlePids(*value);
    if (const std::string* value = find(kCaptioningKey))
        mCaptioning = *value;
    if (const std::string* value = find(kCurrentLanguageKey)) {
        KZ_LOG(4, "New selected language is [%s]", value->c_str());
        if (mCCServiceType == kTypeDVB) {
            KZ_LOG(4, "DVB - Updating PID");
            updateSubtitlePid();
        } else if (mCCServiceType == kTypeSBTVD) {
            KZ_LOG(4, "SBTVD - Updating PID");
            updateSubtitlePid();
        }
        applyCaptionSettings();
    }
    if (const std::string* value = find(kSubtitlesLanguageKey)) {
        mCurrentSubtitleLanguage.clear();
        mSelectedSubtitleLanguage = *value;
        // A language with no known kind is only remembered as selected. It is applied later, when
        // handleSubtitlePids finds it in a PID list or when available services arrive.
        if (notices && (*value == kAutomatic || subtitleKind(*value) != 0))
            setSelectedSubtitleLanguage(*value);
    }
    if (const std::string* value = find(kAvailableServicesKey)) {
        const NameValuePairs services(*value, ';', '=', false);
        // New services make the language apply again: the current one if there is one, otherwise
        // the viewer's selected one, as after a PID list that cleared the current language.
        if (services.size() > 0 && notices)
            setSelectedSubtitleLanguage(mCurrentSubtitleLanguage.empty() ? mSelectedSubtitleLanguage
                                                                         : mCurrentSubtitleLanguage);
    }
}

} // namespace pavo_localui
