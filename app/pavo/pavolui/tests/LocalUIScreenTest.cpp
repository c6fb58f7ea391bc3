// Local-UI screens made from a provider's description on a simulated box:
// the keys every screen shares, moves at the edges of a grid, the clock and
// date texts and their minute updates, and the picture-in-graphics cut-out
// in the screen's own background and in the faded one under an overlay.
// Also the provider's document: missing or broken, its start fails and the
// next start reads it again.

#include "LuiBox.h"

#include "LocalUIScreen.h"
#include "LuiClock.h"
#include "Picture.h"

#include "GridContainer.h"
#include "TextBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace lui_test;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kDocument[] = R"({"ProviderName": "TestScreens", "ProviderDefinition": {"Screens": [
    {"ScreenName": "Main",
     "Background": {"Type": "SolidFillPanel", "Name": "bg", "Width": 1920, "Height": 1080,
                    "FillColor": {"Red": 200}},
     "Foreground": {"Type": "Container", "Name": "fg", "Width": 1920, "Height": 1080},
     "Metadata": {"PigCutout": true}},
    {"ScreenName": "Second", "Foreground": {"Type": "Container", "Name": "fg2", "Width": 1920, "Height": 1080},
     "Metadata": {"TimeoutSec": 5}},
    {"ScreenName": "Over", "Foreground": {"Type": "Container", "Name": "fg3", "Width": 1920, "Height": 1080},
     "Metadata": {"Overlay": true}}
]}})";

std::atomic<int64_t> gWallClock{0};
int64_t testWallClock()
{
    return gWallClock.load();
}

// A screen of the description with a clock and a date added to its
// foreground, as the settings screens' shared template has them.
class ClockScreen final : public pavo_localui::LocalUIScreen
{
public:
    ClockScreen(const std::string& name, pavo_localui::ComponentProvider* provider) : LocalUIScreen(name, provider) {}

    bool createForeground() override
    {
        if (!LocalUIScreen::createForeground())
            return false;
        if (!mForeground)
            return true;
        for (const char* name : {"Clock", "Date"}) {
            kz_widgets::TextBox* box = new kz_widgets::TextBox(pavo_rendering::RectSizeI{200, 60});
            box->setName(name);
            mForeground->addWidget(box);
        }
        return true;
    }
    std::wstring text(const char* name)
    {
        std::wstring out;
        if (kz_widgets::TextBox* box = dynamic_cast<kz_widgets::TextBox*>(mForeground->findWidget(name)))
            box->getText(out);
        return out;
    }

private:
    ~ClockScreen() override = default;
};

class ScreenProvider final : public pavo_localui::ComponentProvider
{
public:
    explicit ScreenProvider(pavo_localui::LocalUI* ui) : ComponentProvider("TestScreens", ui)
    {
        mScreenNames.push_back("Main");
        mScreenNames.push_back("Second");
        mScreenNames.push_back("Over");
    }
    ClockScreen* screen(const std::string& name)
    {
        for (auto& screen : mScreens)
            if (screen->getScreenName() == name)
                return screen.get();
        return nullptr;
    }
    unsigned made = 0;

protected:
    void createScreens() override
    {
        for (const std::string& name : mScreenNames) {
            Tolvane::SmartPtr<ClockScreen> screen(new ClockScreen(name, this));
            if (!screen->init())
                continue;
            mScreenManager->registerScreen(screen.get());
            mScreens.push_back(screen);
            ++made;
        }
    }

private:
    ~ScreenProvider() override = default;
    std::vector<Tolvane::SmartPtr<ClockScreen>> mScreens;
};

// The description with a member nested `depth` levels below its own two,
// after the text `before`.
std::string deepened(int depth, const std::string& before)
{
    std::string document = kDocument;
    const std::string at = "\"ProviderDefinition\": {";
    document.insert(document.find(at) + at.size(),
                    "\"Extra\": " + std::string(depth, '[') + std::string(depth, ']') + ", ");
    return before + document;
}

InputEvent press(Keys::Keys code, bool released = false)
{
    InputEvent event;
    event.key = code;
    event.released = released ? 1 : 0;
    return event;
}

} // namespace

class LocalUIScreenTest : public LuiBox
{
protected:
    void SetUp() override
    {
        LuiBox::SetUp();
        if (HasFatalFailure())
            return;
        mProvider = new ScreenProvider(mUI.get());
        mUI->registerProvider(mProvider.get());
    }

    void TearDown() override
    {
        pavo_localui::setLuiWallClock(nullptr);
        if (mUI)
            mUI->StopAllProviders();
        mProvider = nullptr;
        LuiBox::TearDown();
    }

    void start(const std::string& element)
    {
        ASSERT_TRUE(mUI->startProvider(element, InputEvent()));
        ASSERT_TRUE(mUI->waitForElementStarted(element, 60000));
        drainLui();
    }

    // The clock's screens on the test wall clock: Tuesday 14 March 2023,
    // 14:07:37 UTC, with the server five hours behind.
    void sevenPastTwoFiveHoursBehind()
    {
        setPlatform("\"hasWidgetsHDUI\": false, \"hasLuiTime\": true");
        setenv("TZ", "UTC0", 1);
        tzset();
        installDocument("TestScreens", kDocument);
        gWallClock = 1678802857;
        pavo_localui::setLuiWallClock(&testWallClock);
        StatusManager::getInstance(false)->postStatus("Time Offset", "-18000");
        StatusManager::getInstance(false)->sync(10000);
        drainLui();
    }

    uint32_t screenCount()
    {
        return mUI->getScreenManager()->getScreenCount();
    }

    pavo_rendering::Color backgroundAt(uint32_t x, uint32_t y)
    {
        kz_widgets_test::Picture picture;
        std::string why;
        EXPECT_TRUE(picture.capture(mBackground->getGraphicsBuffer(""), why)) << why;
        return picture.at(x, y);
    }

    Tolvane::SmartPtr<ScreenProvider> mProvider;
};

TEST_F(LocalUIScreenTest, AMissingOrBrokenDocumentFailsTheStartUntilItIsThere)
{
    // No document: no screens, the start fails, nothing stays on the stack.
    mUI->startProvider("Main", InputEvent());
    drainLui();
    EXPECT_FALSE(mUI->isElementActive("Main"));
    EXPECT_TRUE(logged(2, "Failed to load json TestScreens.json"));
    EXPECT_TRUE(logged(0, "Failed to load assets for Main!!"));

    // Every way the reader can fail leaves the element off the stack with no
    // screens made. Nesting is bounded below what the reader itself allows,
    // and a quote in a comment does not hide brackets from the bound.
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"cut short", "{\"ProviderName\": \"TestScreens\", "},
        {"nested past our bound", deepened(100, "")},
        {"nested far past the reader's own limit", std::string(300000, '[')},
        {"nesting behind a quote in a comment", deepened(70, "// \"\n")},
        {"someone else's", R"({"ProviderName": "Other", "ProviderDefinition": {"Screens": []}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installDocument("TestScreens", c.text);
        mUI->startProvider("Main", InputEvent());
        drainLui();
        EXPECT_FALSE(mUI->isElementActive("Main"));
        EXPECT_EQ("", mUI->getElement());
        EXPECT_EQ(0u, mProvider->made);
    }

    // Once it is whole, the next start reads it and shows the screen.
    installDocument("TestScreens", deepened(60, "/* [[[[ */\n"));
    start("Main");
    EXPECT_EQ(3u, mProvider->made);
    EXPECT_EQ("Main", mUI->getScreenManager()->getCurrentScreen());
}

TEST_F(LocalUIScreenTest, DefaultKeysGoBackAndExit)
{
    installDocument("TestScreens", kDocument);
    struct Case {
        const char* what;
        bool twoScreens;
        InputEvent key;
        uint32_t screensAfter;   // 0: the element ended
    };
    const Case cases[] = {
        {"Back with one screen ends the element", false, press(Keys::kKeyBack), 0},
        {"Left with one screen ends the element", false, press(Keys::kKeyLeft), 0},
        {"Back with two screens pops one", true, press(Keys::kKeyBack), 1},
        {"Left with two screens pops one", true, press(Keys::kKeyLeft), 1},
        {"Exit ends the element with two screens", true, press(Keys::kKeyExit), 0},
        {"another press only redraws", true, press(Keys::kKeyUp), 2},
        {"a release is consumed unseen", true, press(Keys::kKeyBack, true), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start("Main");
        if (c.twoScreens) {
            onLui([&] { mUI->getScreenManager()->pushScreen("Second"); });
            drainLui();
        }
        ASSERT_EQ(c.twoScreens ? 2u : 1u, screenCount());
        bool consumed = false;
        ClockScreen* top = mProvider->screen(c.twoScreens ? "Second" : "Main");
        onLui([&] { consumed = top->handleUIKey(c.key, true); });
        drainLui();
        EXPECT_TRUE(consumed);
        EXPECT_EQ(c.screensAfter, screenCount());
        EXPECT_EQ(c.screensAfter != 0, mUI->isElementActive("Main"));
        mUI->StopAllProviders();
        mJournal.take();
    }
    // Keys from the dispatcher reach the top screen while an element runs.
    start("Main");
    EXPECT_TRUE(mUI->handleEvent(press(Keys::kKeyExit)));
    drainLui();
    EXPECT_FALSE(mUI->isElementActive("Main"));
    EXPECT_FALSE(mUI->handleEvent(press(Keys::kKeyExit)));   // none runs: not ours
}

TEST_F(LocalUIScreenTest, GridMovesStopAtTheEdges)
{
    installDocument("TestScreens", kDocument);
    start("Main");
    Tolvane::SmartPtr<kz_widgets::GridContainer> grid(new kz_widgets::GridContainer(pavo_rendering::RectSizeI{0, 0}));
    grid->initGrid(1, 2, new kz_widgets::Widget(pavo_rendering::RectSizeI{100, 40}), 0, 0, false);
    struct Case {
        uint32_t key;
        bool moved;
        uint32_t column;
    };
    const Case cases[] = {
        {Keys::kKeyLeft, false, 0},  {Keys::kKeyRight, true, 1},      {Keys::kKeyRight, false, 1},
        {Keys::kKeyUp, false, 1},    {Keys::kKeyDown, false, 1},      {Keys::kKeyChannelUp, false, 1},
        {Keys::kKeyChannelDown, false, 1}, {Keys::kKeySelect, false, 1}, {Keys::kKeyLeft, true, 0},
    };
    ClockScreen* screen = mProvider->screen("Main");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        bool moved = !c.moved;
        onLui([&] { moved = screen->handleGridNavKey(grid.get(), c.key); });
        EXPECT_EQ(c.moved, moved);
        EXPECT_EQ(c.column, grid->getFocusedColumn());
    }
    bool none = true;
    onLui([&] { none = screen->handleGridNavKey(nullptr, Keys::kKeyRight); });
    EXPECT_FALSE(none);
}

TEST_F(LocalUIScreenTest, TextScrollsByPagesBetweenTheEnds)
{
    installDocument("TestScreens", kDocument);
    start("Main");
    // Ten text rows under a window of four.
    Tolvane::SmartPtr<kz_widgets::TextGrid> text(new kz_widgets::TextGrid(pavo_rendering::RectSizeI{0, 0}));
    text->setTextTableSize(10, 1);
    text->initGrid(4, 1, new kz_widgets::TextBox(pavo_rendering::RectSizeI{200, 40}), 0, 0, false);
    struct Case {
        uint32_t key;
        bool scrolled;
        uint32_t offset;
    };
    const Case cases[] = {
        {Keys::kKeyUp, false, 0},          {Keys::kKeyChannelUp, false, 0}, {Keys::kKeyDown, true, 4},
        {Keys::kKeyChannelDown, true, 6},  {Keys::kKeyDown, false, 6},      {Keys::kKeyRight, false, 6},
        {Keys::kKeyLeft, false, 6},        {Keys::kKeyChannelUp, true, 2},  {Keys::kKeyUp, true, 0},
    };
    ClockScreen* screen = mProvider->screen("Main");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        bool scrolled = !c.scrolled;
        onLui([&] { scrolled = screen->handleTextScrollKey(text.get(), c.key); });
        EXPECT_EQ(c.scrolled, scrolled);
        EXPECT_EQ(c.offset, text->getRowOffset());
    }
}

TEST_F(LocalUIScreenTest, ClockAndDateShowTheOffsetTimeAndFollowTheMinute)
{
    sevenPastTwoFiveHoursBehind();

    start("Main");
    ClockScreen* screen = mProvider->screen("Main");
    std::wstring clock, date;
    onLui([&] { clock = screen->text("Clock"); date = screen->text("Date"); });
    EXPECT_EQ(L" 9:07a\n", clock);
    EXPECT_EQ(L"Tue 03/14", date);

    // The next update comes half a second after the next full minute.
    gWallClock = 1678802857 + 23;
    mClock->advance(23499);
    drainLui();
    onLui([&] { clock = screen->text("Clock"); });
    EXPECT_EQ(L" 9:07a\n", clock);
    mClock->advance(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock != L" 9:08a\n" && std::chrono::steady_clock::now() < until) {
        drainLui();
        onLui([&] { clock = screen->text("Clock"); });
    }
    EXPECT_EQ(L" 9:08a\n", clock);

    // Without an offset the texts stay and the updates stop.
    StatusManager::getInstance(false)->postStatus("Time Offset", "");
    StatusManager::getInstance(false)->sync(10000);
    drainLui();
    gWallClock = 1678802857 + 23 + 3600;
    mClock->advance(60500);
    drainLui();
    onLui([&] { clock = screen->text("Clock"); });
    EXPECT_EQ(L" 9:08a\n", clock);
    unsetenv("TZ");
    tzset();
}

TEST_F(LocalUIScreenTest, TheCutOutIsClearInTheBackgroundAndUnderAnOverlay)
{
    installDocument("TestScreens", kDocument);
    start("Main");
    // The hole (96, 156, 384, 216) of the 1920 x 1080 canvas in the
    // 1280 x 720 window: (64, 104, 256, 144).
    const pavo_rendering::Color inside = backgroundAt(64 + 10, 104 + 10);
    const pavo_rendering::Color outside = backgroundAt(10, 10);
    const pavo_rendering::Color pastHole = backgroundAt(64 + 256 + 2, 104 + 144 + 2);
    EXPECT_EQ(0, inside.alpha);
    EXPECT_EQ(255, outside.alpha);
    EXPECT_EQ(200, outside.red);
    EXPECT_EQ(200, pastHole.red);
    EXPECT_EQ(0, backgroundAt(64, 104).alpha);
    EXPECT_EQ(0, backgroundAt(64 + 255, 104 + 143).alpha);

    // An overlay over it: the screen below is faded, and its hole stays clear.
    onLui([&] { mUI->getScreenManager()->pushScreen("Over"); });
    drainLui();
    EXPECT_EQ("Over", mUI->getScreenManager()->getCurrentScreen());
    const pavo_rendering::Color faded = backgroundAt(10, 10);
    EXPECT_EQ(0, backgroundAt(64 + 10, 104 + 10).alpha);
    EXPECT_GT(faded.alpha, 0);
    EXPECT_LT(faded.red, 100);
    EXPECT_TRUE(logged(2, "Erasing background: (96, 156, w:384, h:216)"));
    EXPECT_TRUE(logged(2, "Fading background: (0, 0, w:1280, h:720)"));
}

TEST_F(LocalUIScreenTest, StopKeysAndTimeoutsOfTheDescription)
{
    installDocument("TestScreens", kDocument);
    start("Main");
    // "Exit" stays, anything else becomes a "Left Arrow" press.
    struct Case {
        uint32_t key;
        uint32_t released;
        uint32_t keyAfter;
    };
    const Case cases[] = {{Keys::kKeyExit, 1, Keys::kKeyExit}, {Keys::kKeyBack, 1, Keys::kKeyLeft}, {0, 0, Keys::kKeyLeft}};
    for (const Case& c : cases) {
        InputEvent event;
        event.key = static_cast<Keys::Keys>(c.key);
        event.released = c.released;
        mProvider->getStopKeyEvent(event);
        EXPECT_EQ(c.keyAfter, uint32_t(event.key));
        EXPECT_EQ(c.key == Keys::kKeyExit ? 1u : 0u, event.released);
    }
    EXPECT_EQ(0, mProvider->screen("Main")->getTimeoutSec());
    EXPECT_EQ(5, mProvider->screen("Second")->getTimeoutSec());
    EXPECT_TRUE(mProvider->screen("Over")->isOverlay());
    EXPECT_FALSE(mProvider->screen("Second")->hasPiG());
    EXPECT_TRUE(mProvider->screen("Main")->fetchAuxWidgetDef("row").isNull());
}

TEST_F(LocalUIScreenTest, AnOffsetBeyondTheClocksRangeLeavesTheClockAsItIs)
{
    sevenPastTwoFiveHoursBehind();
    start("Main");
    ClockScreen* screen = mProvider->screen("Main");
    std::wstring clock;
    onLui([&] { clock = screen->text("Clock"); });
    ASSERT_EQ(L" 9:07a\n", clock);

    // The offset is a status from outside: numbers that do not fit the
    // clock's seconds, or fit only until the current time is added, are
    // refused when the screen comes up again.
    for (const char* offset : {"9223372036854775807", "99999999999999999999", "-9223372036854775808"}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(mUI->StopAllProviders());
        StatusManager::getInstance(false)->postStatus("Time Offset", offset);
        StatusManager::getInstance(false)->sync(10000);
        drainLui();
        start("Main");
        onLui([&] { clock = screen->text("Clock"); });
        EXPECT_EQ(L" 9:07a\n", clock);
    }
    unsetenv("TZ");
    tzset();
}
