// The notices' keys, the texts they compose, a description that lacks a
// widget, and their pictures in English.

#include "OSDBox.h"

#include "Button.h"
#include "IOutputService.h"
#include "IRenderingService.h"
#include "TextBox.h"

#include "kz/Path.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <json/json.h>

#include <fstream>
#include <vector>

using namespace lui_test;
using pavo_localui::OSDProvider;

// Drives the notices through key events and checks what each leaves behind: whether its element is
// still active, which answer it posted, and what text and picture it shows. A notice can be
// started only after makeProvider, which also empties the event recorder, so what is taken later
// comes from the test's own steps. Starting and pressing both let the LUI thread catch up before
// the checks, and widgets are read inside onLui. Tests that go through several notices on one box
// close each before the next, so that one case does not colour another.
class OSDScreensTest : public OSDBox
{
};

// Each row: the notice, the keys pressed (each with its release), whether
// it is still up after them and the answer posted.
TEST_F(OSDScreensTest, UpdateNoticesAnswerOnlyThroughTheirButtons)
{
    const char* update = OSDProvider::kUpdateAvailableOSD_ProviderHandle;
    const char* urgent = OSDProvider::kUrgentUpdateAvailableOSD_ProviderHandle;
    struct Case {
        const char* element;
        const char* language;   // null: unset
        std::vector<Keys::Keys> keys;
        bool stillUp;
        // As the recorder writes it, NAME=VALUE: an event without a value still ends in "=", while
        // an empty string means that none of the recorded events came.
        const char* answer;
    };
    // Accepting carries the language, declining carries nothing. In the row Down, Down, Select the
    // second Down has to stay on the last button; with two buttons a wrap would be back on accept
    // and post Accepted instead.
    const Case cases[] = {
        // First, while the box has no language yet.
        {update, nullptr, {Keys::kKeySelect}, false, "IPC Update Accepted Event="},
        {update, "Common.Spanish", {Keys::kKeySelect}, false, "IPC Update Accepted Event=Common.Spanish"},
        {update, "Common.English", {Keys::kKeyDown, Keys::kKeyDown, Keys::kKeySelect}, false,
         "IPC Update Declined Event="},
        // No wrap at either end.
        {update, "Common.English", {Keys::kKeyUp, Keys::kKeySelect}, false, "IPC Update Accepted Event=Common.English"},
        {update, "Common.English", {Keys::kKeyChannelDown, Keys::kKeyChannelUp, Keys::kKeySelect}, false,
         "IPC Update Accepted Event=Common.English"},
        // Closing without an answer leaves the offer to the updater's time-out.
        {update, "Common.English", {Keys::kKeyBack}, false, ""},
        {update, "Common.English", {Keys::kKeyDown, Keys::kKeyExit}, false, ""},
        {update, "Common.English", {Keys::kKeyLeft}, false, ""},
        {update, "Common.English", {Keys::kKeyRight, Keys::kKeyInfo}, true, ""},
        {urgent, "Common.English",
         {Keys::kKeyBack, Keys::kKeyExit, Keys::kKeyUp, Keys::kKeyDown, Keys::kKeyLeft, Keys::kKeyRight}, true, ""},
        {urgent, "Common.Spanish", {Keys::kKeyDown, Keys::kKeySelect}, false,
         "IPC Update Accepted Event=Common.Spanish"},
    };
    makeProvider();
    for (const Case& c : cases) {
        // The subtraction gives the row's index, which works only because c refers into the array
        // and is not a copy.
        SCOPED_TRACE(std::string(c.element) + " " + std::to_string(&c - cases));
        // The setting is not cleared between rows, so a null row finds no language only as long as
        // it stands before the rows that set one.
        if (c.language)
            mSettings->Set("Language", c.language);
        start(c.element);
        for (Keys::Keys k : c.keys)
            press(k);
        EXPECT_EQ(c.stillUp, mUI->isElementActive(c.element));
        EXPECT_EQ(c.answer, mEvents.take());
        // Rows that expect the notice to stay up leave it active, so it is stopped here before the
        // next row starts its own.
        mUI->StopAllProviders();
        settle();
    }
}

// The accept button is highlighted each time the offer comes, whatever was
// chosen before; a release alone changes nothing.
TEST_F(OSDScreensTest, TheOfferOpensOnAcceptAndReleasesDoNothing)
{
    makeProvider();
    start(OSDProvider::kUpdateAvailableOSD_ProviderHandle);
    // The same pointer is used after the notice is stopped and started again, so the test relies
    // on the screen keeping its widgets while closed.
    auto* accept = widget<kz_widgets::GridContainer>("OSDUpdateAvailable", "SmallOptionOSDButtons");
    ASSERT_NE(nullptr, accept);
    auto selected = [&](uint32_t row) {
        bool on = false;
        onLui([&] { on = accept->getWidgetAtRowColumn(row, 0)->isSelected(); });
        return on;
    };
    EXPECT_TRUE(selected(0));
    EXPECT_FALSE(selected(1));
    mUI->handleEvent(key(Keys::kKeyDown, true));
    settle();
    EXPECT_TRUE(selected(0));
    // Moves the highlight to row 1, so that the second start has something to put back to row 0.
    press(Keys::kKeyDown);
    EXPECT_TRUE(selected(1));
    mUI->StopAllProviders();
    start(OSDProvider::kUpdateAvailableOSD_ProviderHandle);
    EXPECT_TRUE(selected(0));
    EXPECT_FALSE(selected(1));
    mUI->handleEvent(key(Keys::kKeySelect, true));
    settle();
    EXPECT_TRUE(mUI->isElementActive(OSDProvider::kUpdateAvailableOSD_ProviderHandle));
    EXPECT_EQ("", mEvents.take());
}

// The notices that only wait to be closed: Back, Left, Select and Exit
// close them, other keys and releases do not; the refresh notice closes on
// Select alone.
TEST_F(OSDScreensTest, SimpleNoticesCloseOnTheirKeysOnly)
{
    makeProvider();
    // The last of these exists only on a 4K box, which is what makeProvider sets up by default.
    const char* simple[] = {OSDProvider::kTooManyClientsActiveOSD_ProviderHandle,
                            OSDProvider::kReplaceHDMIOSD_ProviderHandle, OSDProvider::kTempExceededOSD_ProviderHandle,
                            OSDProvider::kHDMIRequiredOSD_ProviderHandle,
                            OSDProvider::kFourKContentOnNon4KTV_ProviderHandle};
    for (const char* element : simple) {
        for (Keys::Keys closing : {Keys::kKeyBack, Keys::kKeyLeft, Keys::kKeySelect, Keys::kKeyExit}) {
            SCOPED_TRACE(std::string(element) + " " + std::to_string(int(closing)));
            start(element);
            // The closing key's release comes first on its own, so the notice still being up after
            // Up and Right shows that a release does not close it.
            mUI->handleEvent(key(closing, true));
            press(Keys::kKeyUp);
            press(Keys::kKeyRight);
            EXPECT_TRUE(mUI->isElementActive(element));
            // Only the press is sent, which ties the closing to it; the release follows below,
            // when the notice is already gone.
            press(closing, false);
            EXPECT_FALSE(mUI->isElementActive(element));
            mUI->handleEvent(key(closing, true));
            settle();
        }
    }
    start("SettingRefresh");
    for (Keys::Keys k : {Keys::kKeyBack, Keys::kKeyLeft, Keys::kKeyExit, Keys::kKeyDown})
        press(k);
    EXPECT_TRUE(mUI->isElementActive("SettingRefresh"));
    press(Keys::kKeySelect);
    EXPECT_FALSE(mUI->isElementActive("SettingRefresh"));
    EXPECT_FALSE(mUI->isSettingRefreshInProgress());
    // Nothing was taken since makeProvider, so this covers the whole test: closing the refresh
    // notice by hand posts no completed event either.
    EXPECT_EQ("", mEvents.take());
}

TEST_F(OSDScreensTest, TheFourKTextNamesOnlyASingleKnownResolution)
{
    // One bit stands for one resolution, and the named ones end at 32. 48 is 16 + 32 and 3 is 1 +
    // 2, so neither is a single resolution; 64 and 0x80000000 are single bits without a name. All
    // of these, and 0, give null.
    const struct {
        uint32_t mask;
        const char* id;
    } cases[] = {
        {1, "HDTV.TVResolutions.480i"},   {2, "HDTV.TVResolutions.480p"},   {4, "HDTV.TVResolutions.720p"},
        {8, "HDTV.TVResolutions.1080i"},  {16, "HDTV.TVResolutions.1080p"}, {32, "HDTV.TVResolutions.2160p"},
        {48, nullptr},                    {0, nullptr},                     {64, nullptr},
        {0x80000000u, nullptr},           {3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        const char* id = pavo_localui::FourKContentOnNon4KTVScreen::resolutionStringId(c.mask);
        // EXPECT_STREQ takes null pointers and treats null as equal only to null, so the rows
        // without a name are compared like the others.
        EXPECT_STREQ(c.id, id);
    }

    // On the box: the text of the output's resolution now, between the two
    // halves, composed as the notice comes.
    makeProvider();
    start(OSDProvider::kFourKContentOnNon4KTV_ProviderHandle);
    auto* text = widget<kz_widgets::TextBox>("4KContentOnNon4KTV", "SmallOptionOSDDirections");
    ASSERT_NE(nullptr, text);
    const uint32_t mask = uint32_t(mUI->getRenderingService()->getOutputService()->getResolution());
    const char* id = pavo_localui::FourKContentOnNon4KTVScreen::resolutionStringId(mask);
    ASSERT_NE(nullptr, id) << mask;
    pavo_common::StringManager* strings = pavo_common::StringManager::getSingleton();
    std::wstring shown;
    onLui([&] { text->getText(shown); });
    const std::string expected = "This program is in 4K, but your TV does not show 4K. It plays in " +
                                 strings->requestString(id) + ", the highest resolution available.";
    // The text is widened byte by byte, which is right only while the English strings are plain
    // ASCII.
    EXPECT_EQ(std::wstring(expected.begin(), expected.end()), shown);
}

TEST_F(OSDScreensTest, ADescriptionWithoutTheButtonsLeavesTheOfferOutAndTheRestWorks)
{
    const std::string file = Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/json/OSDProvider.json";
    std::ifstream in(file);
    Json::Value document;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, nullptr));
    // Taken by reference, so that the shortened widget list ends up in the document written back
    // below.
    for (Json::Value& screen : document["ProviderDefinition"]["Screens"]) {
        if (screen["ScreenName"] != "OSDUpdateAvailable")
            continue;
        // Created as an array, so the list stays a JSON array even if no widget is kept.
        Json::Value kept(Json::arrayValue);
        for (const Json::Value& w : screen["Foreground"]["Widgets"])
            if (w["Name"] != "SmallOptionOSDButtons")
                kept.append(w);
        screen["Foreground"]["Widgets"] = kept;
    }
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before makeProvider creates the provider.
    std::ofstream(file, std::ios::trunc) << document;

    makeProvider();
    // Called directly because the start helper asserts that the element comes up, which is not
    // expected of this one.
    mUI->startProvider(OSDProvider::kUpdateAvailableOSD_ProviderHandle, InputEvent());
    settle();
    EXPECT_TRUE(logged(1, "Unable to obtain reference to SmallOptionOSDButtons Widget!"));
    EXPECT_TRUE(logged(0, "Failed to init screen [OSDUpdateAvailable]"));
    auto registered = [&](const char* screen) {
        bool found = false;
        onLui([&] { found = mUI->getScreenManager()->getScreenForeground(screen) != nullptr; });
        return found;
    };
    // Only the screen whose setup failed is missing; the urgent notice from the same description
    // is registered and can still be started.
    EXPECT_FALSE(registered("OSDUpdateAvailable"));
    EXPECT_TRUE(registered("OSDUrgentUpdateAvailable"));
    mUI->StopAllProviders();
    start(OSDProvider::kUrgentUpdateAvailableOSD_ProviderHandle);
    EXPECT_EQ("OSDUrgentUpdateAvailable", top());
}

TEST_F(OSDScreensTest, NoticePicturesInEnglish)
{
    makeProvider();
    const struct {
        const char* element;
        const char* reference;
    } cases[] = {
        {OSDProvider::kUpdateAvailableOSD_ProviderHandle, "osd_update_available.png"},
        {OSDProvider::kUrgentUpdateAvailableOSD_ProviderHandle, "osd_urgent_update_available.png"},
        {OSDProvider::kTempExceededOSD_ProviderHandle, "osd_temp_exceeded.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        start(c.element);
        // The screens are updated on the LUI thread before the picture is taken, so the comparison
        // sees the notice just started.
        onLui([&] { mUI->getScreenManager()->update(); });
        EXPECT_TRUE(matchesReference(screenPicture(root(), c.reference), luiReference(c.reference), 2));
        mUI->StopAllProviders();
        settle();
    }
}
