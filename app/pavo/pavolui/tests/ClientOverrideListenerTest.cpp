// The server's client overrides through the listener: each parameter's
// table, what a push switches on or off, the language handed to the
// language manager, and the user's caption switch read from the settings.
// The caption manager is a recorder that notes each override call.

#include "LuiBox.h"

#include "ClientOverrideListener.h"

#include "pavocommon/LanguageManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lui_test;

namespace {

// Alpha comes first in the text, so opaque red reads "255,255,0,0": the first 255 is alpha and the
// second is red. The expected strings in the tests depend on this order.
std::string colorText(pavo_rendering::Color c)
{
    return std::to_string(c.alpha) + "," + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
           std::to_string(c.blue);
}

// Turns each override call into one line of text and keeps the lines in call order, so a test can
// compare a whole sequence at once and catch a missing, extra or misplaced call. Enum arguments
// are noted as their integer values, which ties the expected strings to the numbering of the
// enums.
class RecordingOverride final : public pavo_localui::ICaptionOverride
{
public:
    void overrideEnableCC(bool enable) override { note(std::string("enable ") + (enable ? "1" : "0")); }
    void resetOverrides() override { note("reset"); }
    void overrideDigitalTrack(pavo_cc::CCService s) override { note("track " + std::to_string(int(s))); }
    void overrideFontStyle(cosFontStyle::Enum s) override { note("style " + std::to_string(int(s))); }
    void overrideFontSize(cosFontSize::Enum s) override { note("size " + std::to_string(int(s))); }
    void overrideFontColor(pavo_rendering::Color c) override { note("fontColor " + colorText(c)); }
    void overridePanelColor(pavo_rendering::Color c) override { note("panelColor " + colorText(c)); }
    void overrideFontOpacity(cosOpacity::Enum o) override { note("fontOpacity " + std::to_string(int(o))); }
    void overridePanelOpacity(cosOpacity::Enum o) override { note("panelOpacity " + std::to_string(int(o))); }
    void overrideEdgeType(pavo_rendering::EdgeType e) override { note("edgeType " + std::to_string(int(e))); }
    void overrideEdgeColor(pavo_rendering::Color c) override { note("edgeColor " + colorText(c)); }

    // Hands over the calls noted since the last take and leaves the recorder empty, because the
    // swap exchanges the list with a fresh one. Each check therefore sees only its own push;
    // skipping a take would carry old calls into the next comparison.
    std::vector<std::string> take()
    {
        std::vector<std::string> calls;
        calls.swap(mCalls);
        return calls;
    }

private:
    void note(const std::string& call) { mCalls.push_back(call); }
    std::vector<std::string> mCalls;
};

// Adds the pairs in the order written, so a test controls the order in which the parameters are
// added.
pavo_rvu_upnp::CCParameters params(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    pavo_rvu_upnp::CCParameters parameters;
    for (const auto& pair : pairs)
        parameters.add(pair.first, pair.second);
    return parameters;
}

} // namespace

TEST(ClientOverrideListener, EachParameterByItsTable)
{
    struct Case {
        const char* name;
        const char* value;
        const char* call;   // null: not known, nothing overridden
    };
    // The numbers are not always in step with the names: SERVICE_3 gives track 7, not 3, and
    // RAISED gives edgeType 3 with no case giving 2. WHITE is 235 per channel rather than 255.
    // Matching is case-sensitive, which "large" and "Red" show by being refused where "LARGE" and
    // "RED" are taken.
    const Case cases[] = {
        {"DigitalTrack", "SERVICE_1", "track 1"},   {"DigitalTrack", "SERVICE_2", "track 2"},
        {"DigitalTrack", "SERVICE_3", "track 7"},   {"DigitalTrack", "SERVICE_4", "track 8"},
        {"DigitalTrack", "SERVICE_5", nullptr},
        {"FontSize", "SMALL", "size 0"},            {"FontSize", "STANDARD", "size 1"},
        {"FontSize", "LARGE", "size 2"},            {"FontSize", "large", nullptr},
        {"FontStyle", "DOM_CASUAL", "style 0"},     {"FontStyle", "TRADE_GOTHIC", "style 1"},
        {"FontStyle", "KAUFMAN_BOLD", "style 2"},   {"FontStyle", "COURIER", "style 3"},
        {"FontStyle", "CASLON", "style 4"},         {"FontStyle", "TIMES_ROMAN", "style 5"},
        {"FontStyle", "FRUTIGER_1", "style 6"},     {"FontStyle", "FRUTIGER_2", "style 7"},
        {"FontStyle", "COMIC", nullptr},
        {"FontOpacity", "FLASH", "fontOpacity 0"},  {"FontOpacity", "OPAQUE", "fontOpacity 1"},
        {"PanelOpacity", "TRANSLUCENT", "panelOpacity 2"}, {"PanelOpacity", "TRANSPARENT", "panelOpacity 3"},
        {"PanelOpacity", "HALF", nullptr},
        {"FontColor", "WHITE", "fontColor 255,235,235,235"}, {"FontColor", "BLACK", "fontColor 255,0,0,0"},
        {"FontColor", "RED", "fontColor 255,255,0,0"},       {"PanelColor", "GREEN", "panelColor 255,0,255,0"},
        {"PanelColor", "BLUE", "panelColor 255,0,0,255"},    {"EdgeColor", "YELLOW", "edgeColor 255,255,255,0"},
        {"EdgeColor", "MAGENTA", "edgeColor 255,255,0,255"}, {"FontColor", "CYAN", "fontColor 255,0,255,255"},
        {"FontColor", "PURPLE", nullptr},                    // never transparent text
        {"PanelColor", "Red", nullptr},
        {"EdgeType", "NONE", "edgeType 0"},         {"EdgeType", "RIGHT_DROP_SHADOW", "edgeType 1"},
        {"EdgeType", "RAISED", "edgeType 3"},       {"EdgeType", "DEPRESSED", "edgeType 4"},
        {"EdgeType", "UNIFORM", "edgeType 5"},      {"EdgeType", "LEFT_DROP_SHADOW", nullptr},
    };
    // One recorder and one listener serve all the cases, so each push also has to replace whatever
    // the case before it left behind.
    RecordingOverride captions;
    pavo_localui::ClientOverrideListener listener(nullptr, &captions);
    for (const Case& c : cases) {
        pavo_rvu_upnp::CCParameters parameters = params({{c.name, c.value}});
        listener.handleUpdateCCParameters(parameters);
        // A known value gives three calls, for example "reset", "size 2", "enable 1" for FontSize
        // LARGE. An unknown one gives only "reset" and "enable 0", so a refused value also
        // switches off what an earlier case had enabled.
        const std::vector<std::string> expected =
            c.call ? std::vector<std::string>{"reset", c.call, "enable 1"} : std::vector<std::string>{"reset", "enable 0"};
        EXPECT_EQ(expected, captions.take()) << c.name << " " << c.value;
    }
}

TEST(ClientOverrideListener, APushResetsThenAppliesWhatItKnowsInOrder)
{
    RecordingOverride captions;
    pavo_localui::ClientOverrideListener listener(nullptr, &captions);

    pavo_rvu_upnp::CCParameters mixed = params({{"FontColor", "RED"},
                                                {"Blink", "FAST"},   // not one of the nine: skipped
                                                {"PanelColor", "CLEAR"},
                                                {"FontSize", "LARGE"}});
    listener.handleUpdateCCParameters(mixed);
    // Four parameters go in but only two setters are called: Blink is skipped and a CLEAR value
    // gets no setter, the reset having already dropped any earlier one. The enable comes once,
    // after the setters, not once per parameter.
    EXPECT_EQ((std::vector<std::string>{"reset", "fontColor 255,255,0,0", "size 2", "enable 1"}), captions.take());

    // All nine parameters are present but CLEAR, which must count as nothing to override, so the
    // push ends with the override off.
    pavo_rvu_upnp::CCParameters cleared =
        params({{"DigitalTrack", "CLEAR"}, {"FontSize", "CLEAR"}, {"FontStyle", "CLEAR"}, {"FontColor", "CLEAR"},
                {"PanelColor", "CLEAR"}, {"FontOpacity", "CLEAR"}, {"PanelOpacity", "CLEAR"}, {"EdgeColor", "CLEAR"},
                {"EdgeType", "CLEAR"}});
    listener.handleUpdateCCParameters(cleared);
    EXPECT_EQ((std::vector<std::string>{"reset", "enable 0"}), captions.take());

    // Only values no table knows: the override stays off.
    pavo_rvu_upnp::CCParameters unknown = params({{"FontColor", "PURPLE"}, {"Blink", "FAST"}});
    listener.handleUpdateCCParameters(unknown);
    EXPECT_EQ((std::vector<std::string>{"reset", "enable 0"}), captions.take());

    // Scrolling effects have no counterpart in the override interface, so not even a reset is
    // expected.
    listener.handleUpdateScrollingEffects("ON");
    EXPECT_TRUE(captions.take().empty());

    // Without the override interface nothing is called, and nothing breaks.
    pavo_localui::ClientOverrideListener without(nullptr, nullptr);
    // The same mixed push that produced setter calls above now runs with both pointers null; the
    // caption status then reads as false.
    without.handleUpdateCCParameters(mixed);
    without.handleUpdateScrollingEffects("ON");
    EXPECT_FALSE(without.getCCStatus());
}

// An empty fixture of its own is needed because googletest refuses TEST and TEST_F under one suite
// name, and ClientOverrideListener is already used with TEST.
class ClientOverrideListenerBox : public LuiBox
{
};

TEST_F(ClientOverrideListenerBox, LanguageAndTheUsersCaptionSwitch)
{
    // The language manager is a singleton, so it is pointed at this fixture's settings before any
    // language is pushed; the lambda below reads the result back from those same settings.
    LanguageManager::getInstance()->init(mSettings.get());
    RecordingOverride captions;
    pavo_localui::ClientOverrideListener listener(mUI.get(), &captions);
    auto language = [this] {
        std::string value;
        mSettings->Get("Language", value);
        return value;
    };

    listener.handleUpdateLanguage("spanish");
    EXPECT_EQ("Common.Spanish", language());
    // Unlike the caption values, language names match in any case, and what is stored is the
    // "Common." form, not the text that was pushed.
    listener.handleUpdateLanguage("PorTuguese");
    EXPECT_EQ("Common.Portuguese", language());
    // Portuguese is still set from the push before, so one check after both calls shows that
    // neither changed it.
    listener.handleUpdateLanguage("clear");      // any case: left alone
    listener.handleUpdateLanguage("KLINGON");    // not known: left alone
    EXPECT_EQ("Common.Portuguese", language());
    listener.handleUpdateLanguage("English");
    EXPECT_EQ("Common.English", language());
    // Language pushes must not reach the caption overrides, not even with a reset.
    EXPECT_TRUE(captions.take().empty());

    // This has to run before the loop below, which gives the setting a value.
    EXPECT_FALSE(listener.getCCStatus());   // not set at all
    // Only the full "Display.CC.Captioning.On" counts as on; "Common.On" does not, though it ends
    // the same way. The true case comes first, so the false ones after it also show that the
    // status follows the current setting rather than the first one read.
    for (const std::pair<const char*, bool>& c : {std::pair<const char*, bool>{"Display.CC.Captioning.On", true},
                                                 {"Display.CC.Captioning.Off", false},
                                                 {"Common.On", false},
                                                 {"", false}}) {
        mSettings->Set("Display.CC.Captioning", c.first);
        EXPECT_EQ(c.second, listener.getCCStatus()) << c.first;
    }
}
