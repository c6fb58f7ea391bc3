/*
 * Translates the words a server pushes into calls on the caption override interface and the
 * language manager. Fixed tables map each word to a setting or value, and a word that no table
 * holds is logged and changes nothing. A caption push drops the earlier overrides, applies its
 * parameters one by one, then switches the override on or off by whether one of them took. In the
 * other direction, getCCStatus reads the user's own caption setting.
 */
#include "ClientOverrideListener.h"

#include "LocalUI.h"

#include "pavocommon/LanguageManager.h"
#include "SettingNames.h"
#include "settingsmanager/ISettingsManager.h"

#include "kz/Log.h"

#include <cctype>

KZ_LOG_MODULE()

using pavo_rendering::Color;

namespace pavo_localui {

namespace {

// In a caption push this leaves the parameter without an override, since the reset has dropped the
// old one; as a language it is only logged and the present language stays.
const char kClear[] = "CLEAR";

// The server names must be in upper case, because handleUpdateLanguage converts its input before
// comparing.
const struct {
    const char* server;
    const char* setting;
} kLanguages[] = {
    {"ENGLISH", pavo_settings::kCommonEnglish},
    {"SPANISH", pavo_settings::kCommonSpanish},
    {"PORTUGUESE", pavo_settings::kCommonPortuguese},
};

// Pairs a server's word with its value here; being a template, it lets one lookUp serve the
// enumerations and the colours.
template <class T>
struct Row {
    const char* value;
    T mapped;
};

const Row<pavo_cc::CCService> kTracks[] = {
    {"SERVICE_1", pavo_cc::kCCServiceCC1},
    {"SERVICE_2", pavo_cc::kCCServiceCC2},
    {"SERVICE_3", pavo_cc::kCCServiceCC3},
    {"SERVICE_4", pavo_cc::kCCServiceCC4},
};

const Row<cosFontSize::Enum> kSizes[] = {
    {"SMALL", cosFontSize::Small},
    {"STANDARD", cosFontSize::Standard},
    {"LARGE", cosFontSize::Large},
};

const Row<cosFontStyle::Enum> kStyles[] = {
    {"DOM_CASUAL", cosFontStyle::DomCasual},     {"TRADE_GOTHIC", cosFontStyle::TradeGothic},
    {"KAUFMAN_BOLD", cosFontStyle::KaufmanBold}, {"COURIER", cosFontStyle::Courier},
    {"CASLON", cosFontStyle::Caslon},            {"TIMES_ROMAN", cosFontStyle::TimesRoman},
    {"FRUTIGER_1", cosFontStyle::Frutiger1},     {"FRUTIGER_2", cosFontStyle::Frutiger2},
};

const Row<cosOpacity::Enum> kOpacities[] = {
    {"FLASH", cosOpacity::Flash},
    {"OPAQUE", cosOpacity::Opaque},
    {"TRANSLUCENT", cosOpacity::Translucent},
    {"TRANSPARENT", cosOpacity::Transparent},
};

// The last three numbers are red, green and blue, as the rows of those names show; WHITE uses 235
// for each, not 255.
const Row<Color> kColors[] = {
    {"WHITE", {255, 235, 235, 235}}, {"BLACK", {255, 0, 0, 0}},     {"RED", {255, 255, 0, 0}},
    {"GREEN", {255, 0, 255, 0}},     {"BLUE", {255, 0, 0, 255}},    {"YELLOW", {255, 255, 255, 0}},
    {"MAGENTA", {255, 255, 0, 255}}, {"CYAN", {255, 0, 255, 255}},
};

const Row<pavo_rendering::EdgeType> kEdges[] = {
    {"NONE", pavo_rendering::kEdgeTypeNone},
    {"RIGHT_DROP_SHADOW", pavo_rendering::kEdgeTypeRightDropShadow},
    {"RAISED", pavo_rendering::kEdgeTypeRaised},
    {"DEPRESSED", pavo_rendering::kEdgeTypeDepressed},
    {"UNIFORM", pavo_rendering::kEdgeTypeUniform},
};

// Exact and case-sensitive, as the server sends them.
template <class T, size_t N>
bool lookUp(const Row<T> (&table)[N], const std::string& value, T& out)
{
    // Writes out only on a match. Callers pass uninitialised variables, so they may read them only
    // after true.
    for (const Row<T>& row : table)
        if (value == row.value) {
            out = row.mapped;
            return true;
        }
    return false;
}

} // namespace

ClientOverrideListener::ClientOverrideListener(LocalUI* localUI, ICaptionOverride* captions)
    : mLocalUI(localUI), mCaptions(captions)
{
}

void ClientOverrideListener::handleUpdateLanguage(std::string language)
{
    // Any case is accepted: "Spanish" becomes "SPANISH". The inner cast is needed because toupper
    // is undefined for negative values other than EOF, and a plain char can be negative.
    for (char& c : language)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (language == kClear) {
        KZ_LOG(5, "UpdateLanguage called with CLEAR");
        return;
    }
    // Only a table hit sets this, so null after the loop means an unknown language.
    const char* setting = nullptr;
    for (const auto& row : kLanguages)
        if (language == row.server)
            setting = row.setting;
    if (!setting) {
        KZ_LOG(2, "Unrecognized UPnP Language Setting [%s] not handled", language.c_str());
        return;
    }
    // The manager gets the setting's constant, not the server's word; its result decides only what
    // is logged.
    if (LanguageManager::getInstance()->updateLanguage(setting))
        KZ_LOG(5, "Successfully updated language to [%s]", language.c_str());
    else
        KZ_LOG(0, "Failed to set language to [%s]", language.c_str());
}

void ClientOverrideListener::handleUpdateCCParameters(pavo_rvu_upnp::CCParameters& parameters)
{
    if (!mCaptions) {
        KZ_LOG(2, "No ICaptionOverride service, ignoring...");
        return;
    }
    // Comes before the loop, so that a parameter absent from this push does not keep its value
    // from an earlier one.
    mCaptions->resetOverrides();
    bool applied = false;
    for (unsigned i = 0; i < parameters.size(); ++i) {
        const std::string& name = *parameters.getKey(i);
        const std::string& value = *parameters.get(i);
        // Skipped here because applyParameter would log it as an unrecognized value. FontSize
        // LARGE with FontColor CLEAR sets the size and ends with the override on; CLEAR alone ends
        // with it off.
        if (value == kClear)
            continue;
        if (applyParameter(name, value))
            applied = true;
    }
    // Called with false too, so a push with nothing usable also switches off what an earlier one
    // switched on.
    mCaptions->overrideEnableCC(applied);
}

bool ClientOverrideListener::applyParameter(const std::string& name, const std::string& value)
{
    // A value no table knows is skipped rather than mapped to a default: an
    // unknown colour would otherwise make the text or its panel invisible.
    bool known = false;
    if (name == "DigitalTrack") {
        pavo_cc::CCService service;
        // Assigns and tests in one step: known feeds the shared log line at the end, and the
        // override is called only with a value that lookUp filled in.
        if ((known = lookUp(kTracks, value, service)))
            mCaptions->overrideDigitalTrack(service);
    } else if (name == "FontSize") {
        cosFontSize::Enum size;
        if ((known = lookUp(kSizes, value, size)))
            mCaptions->overrideFontSize(size);
    } else if (name == "FontStyle") {
        cosFontStyle::Enum style;
        if ((known = lookUp(kStyles, value, style)))
            mCaptions->overrideFontStyle(style);
    } else if (name == "FontColor" || name == "PanelColor" || name == "EdgeColor") {
        // Three parameters share the colour table; the name is tested again only to pick which
        // override receives the result.
        Color color;
        if ((known = lookUp(kColors, value, color))) {
            if (name == "FontColor")
                mCaptions->overrideFontColor(color);
            else if (name == "PanelColor")
                mCaptions->overridePanelColor(color);
            else
                mCaptions->overrideEdgeColor(color);
        }
    } else if (name == "FontOpacity" || name == "PanelOpacity") {
        cosOpacity::Enum opacity;
        if ((known = lookUp(kOpacities, value, opacity))) {
            if (name == "FontOpacity")
                mCaptions->overrideFontOpacity(opacity);
            else
                mCaptions->overridePanelOpacity(opacity);
        }
    } else if (name == "EdgeType") {
        pavo_rendering::EdgeType edge;
        if ((known = lookUp(kEdges, value, edge)))
            mCaptions->overrideEdgeType(edge);
    } else {
        // Returns at once, so an unknown name is not also logged as an unrecognized value.
        KZ_LOG(0, "Unexpected param:  Key[%s], Value[%s]", name.c_str(), value.c_str());
        return false;
    }
    if (!known)
        KZ_LOG(2, "Unrecognized value for %s: [%s], not overridden", name.c_str(), value.c_str());
    return known;
}

void ClientOverrideListener::handleUpdateScrollingEffects(const std::string& effects)
{
    KZ_LOG(0, "handleUpdateScrollingEffects called");
    (void)effects;
    if (!mCaptions)
        KZ_LOG(2, "No ICaptionOverride service, ignoring...");
}

bool ClientOverrideListener::getCCStatus() const
{
    ISettingsManager* settings = mLocalUI ? mLocalUI->getSettingsManager() : nullptr;
    std::string value;
    // Without a settings manager, or when the setting cannot be read, captions are reported as
    // off.
    if (!settings || !settings->Get(pavo_settings::kDisplayCCCaptioning, value))
        return false;
    return value == pavo_settings::kDisplayCCCaptioningOn;
}

} // namespace pavo_localui
