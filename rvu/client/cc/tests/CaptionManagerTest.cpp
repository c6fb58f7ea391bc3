// The caption manager: its settings tables, the decoders each platform gets,
// the rule that decides whether captions run, the server's override from
// its setters to the handler and back to the user's settings, and its life
// from construction to a second shutdown. The manager runs on a memory
// window and renderer, a streaming service that reports chosen capability
// bits, settings kept in memory and the in-process status manager.

#include "ManagerParts.h"
#include "MemoryWindow.h"
#include "FixedFonts.h"
#include "RenderingBox.h"

#include "CaptionManager.h"
#include "CaptionPipeline.h"
#include "CaptionRenderingHandler.h"
#include "SubtitleHandler.h"

#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace cc_test;
using pavo_cc::CaptionManager;
using pavo_rendering::Color;

namespace {

// The text runs alpha, red, green, blue, in spite of the name: opaque red reads "255,255,0,0". The
// expected strings in the tests below all use this order.
std::string rgba(Color c)
{
    return std::to_string(c.alpha) + "," + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
           std::to_string(c.blue);
}

} // namespace

// ---------------------------------------------------------------------------
// The tables

TEST(CaptionManagerTables, ColoursFromSettings)
{
    // `known` is the return value that mapColor should give, and `color` is the text of the colour
    // after the call, whether or not the call changed it.
    struct Case {
        const char* value;
        bool known;
        const char* color;
    };
    // White is 235 in each channel, not 255, while the other colours use the full 255. The last
    // two rows differ from a known name by case or by being empty, and neither may match.
    const Case cases[] = {
        {"Common.White", true, "255,235,235,235"}, {"Common.Black", true, "255,0,0,0"},
        {"Common.Red", true, "255,255,0,0"},       {"Common.Green", true, "255,0,255,0"},
        {"Common.Blue", true, "255,0,0,255"},      {"Common.Yellow", true, "255,255,255,0"},
        {"Common.Magenta", true, "255,255,0,255"}, {"Common.Cyan", true, "255,0,255,255"},
        {"Common.red", false, "1,2,3,4"},          // exact text only; the colour stays
        {"", false, "1,2,3,4"},
    };
    for (const Case& c : cases) {
        // Four different start values make a partial write visible: if a failed lookup changed
        // just the alpha, the text would no longer be "1,2,3,4".
        Color color{1, 2, 3, 4};
        EXPECT_EQ(c.known, CaptionManager::mapColor(c.value, color)) << c.value;
        EXPECT_EQ(c.color, rgba(color)) << c.value;
    }
}

TEST(CaptionManagerTables, OpacitySizeAndEdgeFromSettingsAndFromTheServer)
{
    // One row type serves two tables. `value` is a setting's name in the first and the decimal
    // text of an enum number in the second, where atoi turns it back into a number.
    struct Opacity {
        const char* value;
        int alpha;
        bool flash;
    };
    // The last row is no ordinary level: it ends as 255 without flash, the same as Opaque. Flash
    // also gives alpha 255, so the flag alone tells it from Opaque.
    const Opacity texts[] = {{"Display.CC.Opaque", 255, false},      {"Display.CC.Translucent", 128, false},
                             {"Display.CC.Transparent", 0, false},   {"Display.CC.Flash", 255, true},
                             {"Display.CC.SemiOpaque", 255, false}};
    for (const Opacity& c : texts) {
        // No row expects 7, so a matching alpha must have been written by the call. Flash starts
        // as true for the same reason: the rows that expect false prove that the mapping resets
        // the flag and does not merely leave it alone.
        uint8_t alpha = 7;
        bool flash = true;
        CaptionManager::mapOpacity(c.value, alpha, flash);
        EXPECT_EQ(c.alpha, alpha) << c.value;
        EXPECT_EQ(c.flash, flash) << c.value;
    }
    // The server's numbers have an order of their own: 0 flashes, 1 is opaque, 2 is translucent at
    // 128 and 3 is transparent. 4 falls back to opaque.
    const Opacity enums[] = {{"0", 255, true}, {"1", 255, false}, {"2", 128, false}, {"3", 0, false}, {"4", 255, false}};
    for (const Opacity& c : enums) {
        uint8_t alpha = 7;
        bool flash = true;
        // The cast selects the overload for the server's enum; passing the text itself would go to
        // the one for setting names.
        CaptionManager::mapOpacity(static_cast<cosOpacity::Enum>(atoi(c.value)), alpha, flash);
        EXPECT_EQ(c.alpha, alpha) << c.value;
        EXPECT_EQ(c.flash, flash) << c.value;
    }

    // The user's "Standard" is 24, the server's STANDARD 22.
    EXPECT_EQ(20, CaptionManager::mapFontSize("Display.CC.FontSize.Small"));
    EXPECT_EQ(24, CaptionManager::mapFontSize("Display.CC.FontSize.Standard"));
    EXPECT_EQ(25, CaptionManager::mapFontSize("Display.CC.FontSize.Large"));
    // An unknown name gives 22, the same as the server's Unknown below, and not the 24 of the
    // user's own Standard.
    EXPECT_EQ(22, CaptionManager::mapFontSize("Display.CC.FontSize.Huge"));
    EXPECT_EQ(20, CaptionManager::mapFontSize(cosFontSize::Small));
    EXPECT_EQ(22, CaptionManager::mapFontSize(cosFontSize::Standard));
    EXPECT_EQ(25, CaptionManager::mapFontSize(cosFontSize::Large));
    EXPECT_EQ(22, CaptionManager::mapFontSize(cosFontSize::Unknown));

    // The second number is the edge type's numeric value. The last row, a name outside the first
    // six, comes out as 0, the same as None.
    const std::pair<const char*, int> edges[] = {
        {"Display.CC.EdgeType.None", 0},     {"Display.CC.EdgeType.RightDropShadow", 1},
        {"Display.CC.EdgeType.LeftDropShadow", 2}, {"Display.CC.EdgeType.Raised", 3},
        {"Display.CC.EdgeType.Depressed", 4}, {"Display.CC.EdgeType.Uniform", 5},
        {"Display.CC.EdgeType.Outline", 0},
    };
    for (const auto& c : edges)
        EXPECT_EQ(c.second, CaptionManager::mapEdgeType(c.first)) << c.first;
}

TEST(CaptionManagerTables, DigitalTrackIncludingAutomaticByLanguage)
{
    // `language` matters just for the Automatic track. A row that names its track and still gives
    // a language shows that the language is then ignored.
    struct Case {
        const char* track;
        const char* language;
        int service;
    };
    // The digit in a track's name is not the service number. Service1 and Service2 give 1 and 2,
    // but Service3 gives 7 and Service4 gives 8, because 3 to 6 belong to English, Spanish, Other
    // and Portuguese. Automatic with Portuguese gives 6, while Automatic with French or with no
    // language gives 1. Names without a row of their own, such as Service5, also end at 1, whereas
    // None is a real answer, 0.
    const Case cases[] = {
        {"Subtitles.Language.Automatic", "Common.English", 3},
        {"Subtitles.Language.Automatic", "Common.Spanish", 4},
        {"Subtitles.Language.Automatic", "Common.Portuguese", 6},
        {"Subtitles.Language.Automatic", "Common.French", 1},
        {"Subtitles.Language.Automatic", "", 1},
        {"Display.CC.DigitalTrack.Service1", "Common.Spanish", 1},
        {"Subtitles.Language.CC1", "", 1},
        {"Display.CC.DigitalTrack.Service2", "", 2},
        {"Subtitles.Language.CC2", "", 2},
        {"Display.CC.DigitalTrack.Service3", "", 7},
        {"Subtitles.Language.CC3", "", 7},
        {"Display.CC.DigitalTrack.Service4", "", 8},
        {"Subtitles.Language.CC4", "", 8},
        {"Subtitles.Language.English", "Common.Spanish", 3},
        {"Subtitles.Language.Spanish", "", 4},
        {"Subtitles.Language.Portuguese", "", 6},
        {"Subtitles.Language.Other", "", 5},
        {"Subtitles.Language.None", "", 0},
        {"Display.CC.DigitalTrack.Service5", "", 1},
        {"Display.CC.DigitalTrack.Service6", "", 1},
        {"Subtitles.Language.French", "", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.service, int(CaptionManager::mapDigitalTrack(c.track, c.language))) << c.track << " " << c.language;
}

TEST(CaptionManagerTables, FontFacesBySettingAndByServerStyle)
{
    pavo_cc::vecFontStyleStruct table;
    {
        // With no rows there is no first face to fall back on, so the lookup returns false and
        // leaves the caller's string as it was. A filled table behaves differently, as the end of
        // this test shows.
        Tolvane::SmartPtr<pavo_cc::CaptionFonts> empty(new pavo_cc::CaptionFonts(table));
        std::string regular = "x", italic = "y";
        EXPECT_FALSE(empty->getFontFilenames("Display.CC.FontStyle.Courier", regular, italic));
        EXPECT_EQ("x", regular);
    }
    // The process-wide table grows by its eight rows on each call.
    const size_t before = pavo_cc::getFontStyleTable().size();
    // This second call adds another eight rows, hence before + 8. The check is relative because
    // the fixture further down calls the same function, so the number of rows already there
    // depends on which tests ran earlier.
    table = pavo_cc::getFontStyleTable();
    ASSERT_EQ(before + 8, table.size());
    // Dropping the older rows leaves one batch of eight. If `before` was 16, the table has 24 rows
    // and rows 16 to 23 remain, so the size and index checks below hold in whatever order the
    // tests run.
    table.erase(table.begin(), table.begin() + before);
    Tolvane::SmartPtr<pavo_cc::CaptionFonts> fonts(new pavo_cc::CaptionFonts(table));
    EXPECT_EQ(8u, fonts->size());
    EXPECT_TRUE(fonts->IsIndexValid(7));
    EXPECT_FALSE(fonts->IsIndexValid(8));
    EXPECT_FALSE(fonts->IsIndexValid(-1));

    struct Case {
        const char* setting;
        // The server's style number is not the row's place in the table: style 0 is DomCasual,
        // while the fallback checked at the end shows that the first row holds the TradeGothic
        // face.
        int style;
        const char* regular;
        const char* italic;
    };
    // The setting's name and the file's name need not agree: Caslon, for one, loads the
    // Copperplate files. Each row is looked up twice, by setting and by style number, and both
    // ways must lead to the same pair.
    const Case cases[] = {
        {"Display.CC.FontStyle.TradeGothic", 1, "cc/CC_VXC_TG_BC.ttf", "cc/CC_VXC_TG_BCO.ttf"},
        {"Display.CC.FontStyle.Courier", 3, "cc/CC_Courier_Bold.ttf", "cc/CC_Courier_Bold_Italic.ttf"},
        {"Display.CC.FontStyle.TimesRoman", 5, "cc/CC_TimesEuropa.ttf", "cc/CC_TimesEuropa_Italic.ttf"},
        {"Display.CC.FontStyle.Frutiger1", 6, "cc/CC_Frutiger_Roman.ttf", "cc/CC_Frutiger_Italic.ttf"},
        {"Display.CC.FontStyle.Frutiger2", 7, "cc/CC_FrutigerMono_Roman.ttf", "cc/CC_FrutigerMono_Italic.ttf"},
        {"Display.CC.FontStyle.DomCasual", 0, "cc/CC_DomCasual.ttf", "cc/CC_DomCasual_Italic.ttf"},
        {"Display.CC.FontStyle.KaufmanBold", 2, "cc/CC_KaufmannBold.ttf", "cc/CC_KaufmannBold_Italic.ttf"},
        {"Display.CC.FontStyle.Caslon", 4, "cc/CC_Copperplate.ttf", "cc/CC_Copperplate_Italic.ttf"},
    };
    for (const Case& c : cases) {
        std::string regular, italic;
        EXPECT_TRUE(fonts->getFontFilenames(c.setting, regular, italic)) << c.setting;
        EXPECT_EQ(c.regular, regular);
        EXPECT_EQ(c.italic, italic);
        // Emptied between the two lookups, so that the one by style has to fill both strings
        // itself and cannot pass on what the one by setting left behind.
        regular.clear();
        italic.clear();
        EXPECT_TRUE(fonts->getFontFilenames(static_cast<cosFontStyle::Enum>(c.style), regular, italic)) << c.style;
        EXPECT_EQ(c.regular, regular);
        EXPECT_EQ(c.italic, italic);
    }
    // Unknown: the first row's face, and false.
    std::string regular, italic;
    // A false return still comes with usable file names here, so a caller that ignores the result
    // draws in the first row's face.
    EXPECT_FALSE(fonts->getFontFilenames("Display.CC.FontStyle.Comic", regular, italic));
    EXPECT_EQ("cc/CC_VXC_TG_BC.ttf", regular);
    EXPECT_EQ("cc/CC_VXC_TG_BCO.ttf", italic);
    EXPECT_FALSE(fonts->getFontFilenames(cosFontStyle::Unknown, regular, italic));
    EXPECT_EQ("cc/CC_VXC_TG_BC.ttf", regular);
}

// ---------------------------------------------------------------------------
// The decoders each platform gets

TEST(CaptionManagerPipeline, DecoderSetsByCapabilityBitsAndLocale)
{
    using namespace pavo_rendering;
    // `decoders` is an ordered list: the comparison below is between vectors, so the plan must
    // match in length and in order, not just in content.
    struct Case {
        uint32_t bits;
        int locale;
        std::vector<CcTypes> decoders;
    };
    // Bit 0x1 brings CC608, 0x2 brings CC708, 0x4 brings DVB and 0x8 brings SBTVD. So 0xD, which
    // is 0x1 + 0x4 + 0x8, gives CC608, SBTVD and DVB, with SBTVD ahead of DVB although its bit is
    // higher. The locale adds subtitle decoders but cannot bring one without its bit: locales 2
    // and 3 add Subtitle608 to CC608, and locale 2 also puts Subtitle708 before CC708, which
    // locale 3 does not.
    const Case cases[] = {
        {0x1, 0, {kCcTypeCC608}},
        {0x1, 1, {kCcTypeCC608}},
        {0x1, 2, {kCcTypeCC608, kCcTypeSubtitle608}},
        {0x1, 3, {kCcTypeCC608, kCcTypeSubtitle608}},
        {0x3, 0, {kCcTypeCC608, kCcTypeCC708}},
        {0x3, 3, {kCcTypeCC608, kCcTypeSubtitle608, kCcTypeCC708}},
        {0xF, 2, {kCcTypeCC608, kCcTypeSubtitle608, kCcTypeSubtitle708, kCcTypeCC708, kCcTypeSBTVD, kCcTypeDVB}},
        {0xD, 1, {kCcTypeCC608, kCcTypeSBTVD, kCcTypeDVB}},
        {0x4, 0, {kCcTypeDVB}},
        {0x0, 2, {}},
        {0xF, -1, {kCcTypeCC608, kCcTypeCC708, kCcTypeSBTVD, kCcTypeDVB}},   // a locale no table knows
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.decoders, pavo_cc::planCaptionDecoders(c.bits, c.locale)) << c.bits << " " << c.locale;
}

// ---------------------------------------------------------------------------
// The manager on a memory box

namespace {

// Holds the parts a manager needs and the helpers to drive it. SetUp makes the window, the
// settings and the application thread, but not the manager: a test calls makeManager itself, after
// it has chosen the platform and posted whatever statuses should be there beforehand. From then
// on, changes go in through post or the manager's own calls, and settle waits until they have
// taken effect.
class CaptionManagerBox : public RenderingBox
{
protected:
    void SetUp() override
    {
        RenderingBox::SetUp();
        // The status manager is shared by the whole process, so values are cleared before any
        // manager can subscribe to them, as well as after each test.
        clearStatuses();
        mFonts = new FixedFontManager(mFontLog);
        mFonts->anyPath = true;
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->registerService("KZFontManager", mFonts.get()));
        mWindow = new MemoryWindow(1280, 720);
        mSettings = new MemorySettings();
        mApplication.reset(new Tolvane::EventThread("pavo::rvu", 0));
    }

    // The order matters. The manager is shut down and released while the thread, the renderer and
    // the streaming service it was given still exist, and the font service is unregistered after
    // that.
    void TearDown() override
    {
        // The pointer is null if the test made no manager or has already let go of it.
        if (mManager)
            mManager->shutdown();
        mManager = nullptr;
        mApplication.reset();
        mRendering = nullptr;
        mStreaming = nullptr;
        KZCOM::getComponentManager()->unregisterService("KZFontManager");
        mFonts = nullptr;
        clearStatuses();
        // The subtitle table is static and outlives the fixture, so it is emptied under its mutex;
        // otherwise the entries of one test would be found by the next.
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        pavo_cc::subtitleHandler::subtitleLanguageTypePair.clear();
        RenderingBox::TearDown();
    }

    // A key that a new test posts has to be in this list too, or its last value stays in the
    // shared status manager and reaches the manager of the next test. The sync at the end waits
    // for the resets to be delivered.
    static void clearStatuses()
    {
        using namespace pavo_settings;
        StatusManager::getInstance(false)->resetStatus(
            StatusKeys{kDisplayCCCaptioning, kDisplayCCDigitalTrack, kDisplayCCFontSize, kDisplayCCFontStyle,
                       kDisplayCCFontColor, kDisplayCCPanelColor, kDisplayCCFontOpacity, kDisplayCCPanelOpacity,
                       kDisplayCCEdgeType, kDisplayCCEdgeColor, kLanguage,
                       pavo_status::kSubtitlesLanguageCurrentLanguage, pavo_status::kSubtitlesType});
        StatusManager::getInstance(false)->sync(10000);
    }

    // A manager initialised on a platform that reports these bits.
    void makeManager(uint32_t bits = 0x1)
    {
        // The streaming service comes first because the renderer is built around it and the
        // manager finds it through the renderer. The default bits, 0x1, stand for a platform with
        // CC608 and no CC708.
        mStreaming = new CaptionStreaming(bits);
        mRendering = new MemoryRendering(mStreaming.get());
        mManager = new CaptionManager();
        ASSERT_TRUE(mManager->init(mApplication.get(), mSettings.get(), mRendering.get(), mWindow.get(), mTable));
    }

    // Posting does not wait for delivery, so a test calls settle, or syncs the status manager,
    // before it looks at the result.
    void post(const std::string& key, const std::string& value)
    {
        StatusManager::getInstance(false)->postStatus(key, value);
    }

    // Everything posted so far has reached the manager and the handler.
    CaptionManager::State settle()
    {
        // The steps follow the path of a change: first the statuses reach the manager, then its
        // state is copied, then the handler finishes what the manager passed on. Read the
        // handler's own data, such as lastSettings, after this returns. The handler is null before
        // init and after shutdown, hence the check.
        StatusManager::getInstance(false)->sync(10000);
        CaptionManager::State state = mManager->state();
        if (mManager->getHandler())
            mManager->getHandler()->waitIdle();
        return state;
    }

    // Needs an initialised manager that has not been shut down, because the handler is used here
    // without the null check that settle makes.
    bool running()
    {
        settle();
        return mManager->getHandler()->isRunning();
    }

    FontLog mFontLog;
    Tolvane::SmartPtr<FixedFontManager> mFonts;
    Tolvane::SmartPtr<MemoryWindow> mWindow;
    Tolvane::SmartPtr<MemorySettings> mSettings;
    Tolvane::SmartPtr<CaptionStreaming> mStreaming;
    Tolvane::SmartPtr<MemoryRendering> mRendering;
    // The fixture owns this thread and init receives a plain pointer to it, so the thread must
    // last until the manager has been shut down.
    std::unique_ptr<Tolvane::EventThread> mApplication;
    // A new fixture object is built for each test, so this runs once per test and the copy may
    // hold the same eight faces several times over. Lookups go by name or style, so the repeats
    // lead to the same files.
    pavo_cc::vecFontStyleStruct mTable = pavo_cc::getFontStyleTable();
    Tolvane::SmartPtr<CaptionManager> mManager;
};

} // namespace

TEST_F(CaptionManagerBox, InitBuildsThePlatformsPipelineAndRegistersTheHandler)
{
    // Set before the manager is made, since the locale takes part in choosing the decoders. Locale
    // 0 with bit 0x1 leaves CC608 alone, as in the table of plans above.
    setPlatform("\"getLocale\": 0");
    makeManager(0x1);
    EXPECT_TRUE(mManager->decoders().cc608);
    EXPECT_FALSE(mManager->decoders().subtitle608);
    EXPECT_FALSE(mManager->decoders().cc708);
    EXPECT_NE(nullptr, mManager->getCCRenderer());
    // What the streaming service holds must be the manager's own handler, seen through the
    // interface it was registered under.
    EXPECT_EQ(static_cast<pavo_rendering::ICCDataHandler*>(mManager->getHandler()), mStreaming->handler());
    const CaptionManager::State state = settle();
    EXPECT_TRUE(state.initialised);
    // The two UIs start out differently: the local one allows captions from the beginning, while
    // the remote one has to say so first.
    EXPECT_FALSE(state.remoteAllows);
    EXPECT_TRUE(state.localAllows);

    // Missing parts: nothing is made and nothing registered.
    Tolvane::SmartPtr<CaptionManager> other(new CaptionManager());
    EXPECT_FALSE(other->init(mApplication.get(), mSettings.get(), mRendering.get(), nullptr, mTable));
    Tolvane::SmartPtr<MemoryRendering> noStreaming(new MemoryRendering());
    EXPECT_FALSE(other->init(mApplication.get(), mSettings.get(), noStreaming.get(), mWindow.get(), mTable));
    EXPECT_EQ(nullptr, other->getHandler());
}

// Captions run exactly when both UIs allow them and the user enabled them or
// the server's override is on.
TEST_F(CaptionManagerBox, RunRuleMatrix)
{
    makeManager();
    // Each number from 0 to 15 is one combination of the four switches. For example, 11 is 1 + 2 +
    // 8: both UIs allow captions, the user has them off and the override is on, so they run.
    // Across the table just 7, 11 and 15 run; 3 has both permissions but nobody who asked for
    // captions.
    for (int bits = 0; bits < 16; ++bits) {
        const bool remote = bits & 1, local = bits & 2, enabled = bits & 4, override = bits & 8;
        // One manager goes through every round, so an override left on by the round before is
        // taken back first.
        mManager->overrideEnableCC(false);
        post(pavo_settings::kDisplayCCCaptioning,
             enabled ? pavo_settings::kDisplayCCCaptioningOn : pavo_settings::kDisplayCCCaptioningOff);
        settle();
        // Called after settle, so that the status just posted is already in the manager when the
        // settings are applied.
        mManager->applySettings();
        // The override comes after the status has been delivered. The other way round, a late "On"
        // would drop it again, as OverrideLifecycle shows.
        if (override)
            mManager->overrideEnableCC(true);
        mManager->ruiShowCC(remote);
        mManager->luiShowCC(local);
        EXPECT_EQ(remote && local && (enabled || override), running())
            << "remote " << remote << " local " << local << " enabled " << enabled << " override " << override;
    }
}

TEST_F(CaptionManagerBox, NothingRunsBeforeTheRemoteUIAllowsIt)
{
    // Posted and delivered before the manager exists: init has to pick up a status that is already
    // there, not just later changes. The plain sync is used because settle needs a manager.
    post(pavo_settings::kDisplayCCCaptioning, pavo_settings::kDisplayCCCaptioningOn);
    StatusManager::getInstance(false)->sync(10000);
    makeManager();
    mManager->applySettings();
    EXPECT_TRUE(settle().enabled);
    EXPECT_FALSE(running());
    mManager->ruiShowCC(true);
    EXPECT_TRUE(running());
    mManager->luiShowCC(false);
    EXPECT_FALSE(running());
    mManager->luiShowCC(true);
    EXPECT_TRUE(running());
    // One entry for each switch made above: on by the remote UI, off and on again by the local
    // one. applySettings added none, since captions were not yet allowed to run.
    EXPECT_EQ((std::vector<bool>{true, false, true}), mStreaming->vbi());

    // The override's source is no show source: the VBI output still
    // switches, the allowances stay.
    mStreaming->vbiWorks = false;
    // With `vbiWorks` off, the handler must still stop and the remote UI's refusal must still be
    // recorded.
    mManager->ruiShowCC(false);
    EXPECT_FALSE(running());
    EXPECT_FALSE(settle().remoteAllows);
}

TEST_F(CaptionManagerBox, PersistedSettingsFollowTheStatuses)
{
    using namespace pavo_settings;
    makeManager();
    // Colour and opacity arrive as two statuses but share one Color. Red sets 255,255,0,0, then
    // Translucent replaces just the alpha, which gives 128,255,0,0. For the panel, Flash gives
    // alpha 255 and sets the flag beside it.
    post(kDisplayCCFontColor, kCommonRed);
    post(kDisplayCCFontOpacity, kDisplayCCTranslucent);
    post(kDisplayCCPanelColor, kCommonBlue);
    post(kDisplayCCPanelOpacity, kDisplayCCFlash);
    post(kDisplayCCEdgeColor, kCommonYellow);
    post(kDisplayCCEdgeType, kDisplayCCEdgeTypeRaised);
    post(kDisplayCCFontSize, kDisplayCCFontSizeStandard);
    post(kDisplayCCFontStyle, kDisplayCCFontStyleCourier);
    post(kDisplayCCDigitalTrack, kDisplayCCDigitalTrackService3);
    CaptionManager::Settings s = settle().persisted;
    EXPECT_EQ("128,255,0,0", rgba(s.fontColor));
    EXPECT_EQ("255,0,0,255", rgba(s.panelColor));
    EXPECT_TRUE(s.panelFlash);
    EXPECT_FALSE(s.fontFlash);
    EXPECT_EQ("255,255,255,0", rgba(s.edgeColor));   // the table's alpha, whatever the font opacity
    EXPECT_EQ(pavo_rendering::kEdgeTypeRaised, s.edgeType);
    EXPECT_EQ(24, s.fontSize);
    EXPECT_EQ("cc/CC_Courier_Bold.ttf", s.regularFontFile);
    EXPECT_EQ(pavo_cc::kCCServiceCC3, s.service);

    // An unknown colour leaves each colour as it was: captions never turn
    // invisible by a bad setting.
    post(kDisplayCCFontColor, "Common.Chartreuse");
    post(kDisplayCCPanelColor, "Common.Chartreuse");
    post(kDisplayCCEdgeColor, "Common.Chartreuse");
    s = settle().persisted;
    // The alpha of 128 survives as well: a failed colour lookup must not undo the opacity that was
    // set separately.
    EXPECT_EQ("128,255,0,0", rgba(s.fontColor));
    EXPECT_EQ("255,0,0,255", rgba(s.panelColor));
    EXPECT_EQ("255,255,255,0", rgba(s.edgeColor));

    // Nothing is applied until the local UI asks.
    mManager->luiEnableCC(true);
    settle();
    EXPECT_EQ(24, mManager->getHandler()->lastSettings().fontSize);
    EXPECT_EQ("128,255,0,0", rgba(mManager->getHandler()->lastSettings().fontColor));
}

TEST_F(CaptionManagerBox, AutomaticTrackFollowsTheLanguageOnAPidCaptionPlatform)
{
    setPlatform("\"hasPidCaptioningSupport\": true");
    makeManager();
    // Service2 is there to lose. On this platform the subtitle language setting decides, and its
    // Automatic together with Portuguese gives service 6, where the digital track alone would give
    // 2.
    post(pavo_settings::kDisplayCCDigitalTrack, pavo_settings::kDisplayCCDigitalTrackService2);
    post(pavo_settings::kLanguage, pavo_settings::kCommonPortuguese);
    post(pavo_status::kSubtitlesLanguageCurrentLanguage, pavo_settings::kSubtitlesLanguageAutomatic);
    settle();
    mManager->luiEnableCC(true);
    settle();
    EXPECT_EQ(pavo_cc::kCCServicePortuguese, mManager->getHandler()->lastSettings().service);
}

TEST_F(CaptionManagerBox, OverrideLifecycle)
{
    using namespace pavo_settings;
    makeManager();
    // The user's side is chosen to differ from the override: size 20 against 25, and captions off.
    // The size then shows whose settings the handler was given last.
    post(kDisplayCCFontSize, kDisplayCCFontSizeSmall);
    post(kDisplayCCCaptioning, kDisplayCCCaptioningOff);
    settle();
    // With both UIs allowing captions, the one thing still missing is somebody to enable them, so
    // the override alone decides from here on.
    mManager->ruiShowCC(true);

    // The setters fill the record only.
    mManager->overrideFontColor(Color{9, 255, 0, 0});
    mManager->overrideFontSize(cosFontSize::Large);
    mManager->overrideFontOpacity(cosOpacity::Translucent);
    mManager->overrideFontStyle(cosFontStyle::Caslon);
    mManager->overrideDigitalTrack(pavo_cc::kCCServiceCC4);
    CaptionManager::State state = settle();
    EXPECT_FALSE(state.overrideActive);
    EXPECT_FALSE(mManager->getHandler()->isRunning());
    EXPECT_EQ("128,255,0,0", rgba(state.overrides.fontColor));
    EXPECT_EQ(128, state.overrides.edgeColor.alpha);   // the font opacity takes the edge along

    mManager->overrideEnableCC(true);
    EXPECT_TRUE(running());
    const CaptionManager::Settings& applied = mManager->getHandler()->lastSettings();
    EXPECT_EQ(25, applied.fontSize);
    EXPECT_EQ("128,255,0,0", rgba(applied.fontColor));
    EXPECT_EQ("cc/CC_Copperplate.ttf", applied.regularFontFile);
    EXPECT_EQ(pavo_cc::kCCServiceCC4, applied.service);
    // Both start as the opposite of what is expected, so the call has to write each of them.
    // `enabled` reports the user's own setting, which stays off even while the override has
    // captions running.
    bool enabled = true, allowed = false;
    mManager->getCCStatus(enabled, allowed);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(allowed);

    // applySettings keeps the override's look.
    mManager->applySettings();
    EXPECT_TRUE(running());
    EXPECT_EQ(25, mManager->getHandler()->lastSettings().fontSize);

    // The user switching captions on drops the override and says so in the
    // settings.
    mSettings->takeWrites();
    mManager->luiEnableCC(true);
    state = settle();
    EXPECT_FALSE(state.overrideActive);
    EXPECT_TRUE(state.enabled);
    // The override's record goes back to the user's values too, so a later override starts from
    // size 20 and not from the 25 of the last one.
    EXPECT_EQ(20, state.overrides.fontSize);
    EXPECT_EQ(20, mManager->getHandler()->lastSettings().fontSize);
    EXPECT_TRUE(mManager->getHandler()->isRunning());
    EXPECT_EQ((std::vector<std::string>{"Display.CC.Captioning=Display.CC.Captioning.On", "save"}),
              mSettings->takeWrites());
    mManager->getCCStatus(enabled, allowed);
    EXPECT_TRUE(enabled);

    // So does the status saying captions are on.
    mManager->overrideFontSize(cosFontSize::Large);
    mManager->overrideEnableCC(true);
    EXPECT_TRUE(settle().overrideActive);
    post(kDisplayCCCaptioning, kDisplayCCCaptioningOn);
    post(kDisplayCCCaptioning, kDisplayCCCaptioningOff);   // a change, so the next On is delivered
    settle();
    // Switched on once more, as the first "On" posted above may already have dropped the override.
    // The next "On" then meets an active one for certain.
    mManager->overrideEnableCC(true);
    EXPECT_TRUE(settle().overrideActive);
    post(kDisplayCCCaptioning, kDisplayCCCaptioningOn);
    state = settle();
    EXPECT_FALSE(state.overrideActive);
    EXPECT_EQ(20, state.overrides.fontSize);

    // Switched off by the server: back to the user's settings.
    mManager->overrideFontSize(cosFontSize::Large);
    mManager->overrideEnableCC(true);
    settle();
    EXPECT_EQ(25, mManager->getHandler()->lastSettings().fontSize);
    // The user's size of 20 returns without a call to applySettings: ending the override hands the
    // user's settings to the handler by itself.
    mManager->overrideEnableCC(false);
    settle();
    EXPECT_EQ(20, mManager->getHandler()->lastSettings().fontSize);
}

TEST_F(CaptionManagerBox, BeforeInitAndAfterShutdown)
{
    // Made by hand, since makeManager would also initialise it.
    mManager = new CaptionManager();
    // Before init: the setters store, everything else is refused.
    mManager->overrideFontSize(cosFontSize::Small);
    mManager->ruiShowCC(true);
    mManager->luiEnableCC(true);
    mManager->applySettings();
    bool enabled = true, allowed = true;
    mManager->getCCStatus(enabled, allowed);
    EXPECT_TRUE(enabled && allowed);   // left as they were
    CaptionManager::State state = mManager->state();
    // Small is 20: the setter's value was stored without init, while the requests made beside it
    // left no trace in the state or in the settings.
    EXPECT_EQ(20, state.overrides.fontSize);
    EXPECT_FALSE(state.remoteAllows);
    EXPECT_FALSE(state.enabled);
    EXPECT_TRUE(mSettings->takeWrites().empty());
    mManager->shutdown();   // never initialised: only logged
    mManager = nullptr;

    makeManager();
    mManager->shutdown();
    // Shutdown must take the handler back from the streaming service before dropping it, or the
    // service would be left holding a handler that the manager no longer keeps.
    EXPECT_EQ(nullptr, mStreaming->handler());
    EXPECT_EQ(nullptr, mManager->getHandler());
    EXPECT_FALSE(mManager->state().initialised);
    // A second shutdown, and requests after it, change nothing.
    mManager->shutdown();
    mManager->ruiShowCC(true);
    mManager->luiEnableCC(true);
    state = mManager->state();
    EXPECT_FALSE(state.remoteAllows);
    EXPECT_TRUE(mSettings->takeWrites().empty());
    post(pavo_settings::kDisplayCCCaptioning, pavo_settings::kDisplayCCCaptioningOn);
    StatusManager::getInstance(false)->sync(10000);
    EXPECT_FALSE(mManager->state().enabled);   // no longer subscribed
    // Released here, so TearDown finds no manager and does not shut it down once more.
    mManager = nullptr;
}

// The shared subtitle table: an id not in it reads as "none" and is then
// listed; kinds raised by one party are seen by the next under the mutex.
TEST(SubtitleHandlerTest, MissingLanguagesReadAsNoneAndKindsAreShared)
{
    using pavo_cc::subtitleHandler;
    // Held for the whole test because the table is static and shared; it is emptied at both ends
    // so that no other test's entries are seen or left behind.
    Tolvane::AutoLock hold(subtitleHandler::subtitleMutex);
    subtitleHandler::subtitleLanguageTypePair.clear();
    // Reading with [] is also a write: a missing id is inserted with the default value, which is
    // kNone. That is why the count below is 1 although nothing was assigned.
    EXPECT_EQ(subtitleHandler::kNone, subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.spa"]);
    EXPECT_EQ(1u, subtitleHandler::subtitleLanguageTypePair.count("Subtitles.Language.spa"));
    subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.eng"] = subtitleHandler::kCC708;
    // Pins the number behind kCC708, so that renumbering the kinds does not go unnoticed.
    EXPECT_EQ(10, subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.eng"]);
    subtitleHandler::subtitleLanguageTypePair.clear();
}
