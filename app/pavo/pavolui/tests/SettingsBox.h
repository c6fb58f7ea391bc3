#pragma once

// A simulated box for the settings providers: the local UI as the
// application starts it, with 1920 x 1080 windows, the application's own
// assets, fonts, images and English texts, the real input dispatcher (the
// local UI listening at 99), the test clock, and a settings manager that
// notes every write and can refuse one. The picture of the screen is the
// background window with the foreground layer blended over it, as the
// window manager shows them.

#include "LocalUIBox.h"

#include "Picture.h"
#include "ScreenManager.h"

#include "IBlitter.h"
#include "IInputDispatcher.h"
#include "pavocommon/StringManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace lui_test {

// Holds the settings in memory; notes "set KEY=VALUE" and "save" in the
// journal, or "set KEY refused" / "save refused" while told to refuse.
class JournalSettings final : public MemorySettings
{
public:
    explicit JournalSettings(Journal* journal) : mJournal(journal) {}
    bool Set(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mRefusedKeys.count(key)) {
            mJournal->note("set " + key + " refused");
            return false;
        }
        mValues[key] = value;
        mJournal->note("set " + key + "=" + value);
        return true;
    }
    bool Save() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mJournal->note(mRefuseSave ? "save refused" : "save");
        return !mRefuseSave;
    }

    // Without a note.
    void put(const std::string& key, const std::string& value) { MemorySettings::Set(key, value); }
    std::string value(const std::string& key)
    {
        std::string v;
        return Get(key, v) ? v : "(none)";
    }
    void refuseSet(const std::string& key, bool refuse)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (refuse)
            mRefusedKeys.insert(key);
        else
            mRefusedKeys.erase(key);
    }
    void refuseSave(bool refuse)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mRefuseSave = refuse;
    }

private:
    Journal* mJournal;
    std::set<std::string> mRefusedKeys;
    bool mRefuseSave = false;
};

class SettingsBox : public LocalUIBox
{
protected:
    // Platform members for the box (JSON), before the local UI starts.
    virtual std::string platform() { return ""; }

    void SetUp() override
    {
        LocalUIBox::SetUp();
        if (HasFatalFailure())
            return;
        setPlatform("\"hasWidgetsHDUI\": true" + (platform().empty() ? "" : ", " + platform()));
        installAssets();
        loadFontModule();
        loadImageModule();
        kz_widgets::Icon::clearAllCachedImages();
        Tolvane::Path strings;
        pavo_common::StringManager* texts = pavo_common::StringManager::getSingleton();
        ASSERT_TRUE(pavo_common::PavoAssets::getSingleton()->findStrings("english_lui.xml", strings));
        ASSERT_TRUE(texts->addStringFile(strings.getString(), "english"));
        ASSERT_TRUE(texts->setStringLibrary("english", pavo_common::StringParser::getStringsFromXML));

        mSettings = new JournalSettings(&mJournal);
        openLocalUI(mSettings.get());
        if (HasFatalFailure())
            return;
        mKeys = mUI->getInputDispatcher();
        ASSERT_TRUE(mKeys);
        mKeys->addListener(mUI.get(), 99);
        StatusManager::getInstance(false)->sync(10000);
    }

    void TearDown() override
    {
        if (mKeys && mUI)
            mKeys->removeListener(mUI.get());
        mKeys = nullptr;
        closeLocalUIBox(StatusKeys{"HDMI Plug"});
        kz_widgets::Icon::clearAllCachedImages();
        WidgetBox::TearDown();
    }

    // Started, waited for, and its first screen drawn.
    void start(const std::string& element)
    {
        ASSERT_TRUE(mUI->startProvider(element, pavo_rendering::InputEvent()));
        ASSERT_TRUE(mUI->waitForElementStarted(element, 60000));
        drainLui();
        drainLui();
    }

    static pavo_rendering::InputEvent key(pavo_rendering::InputEventEnums::Keys code, bool released = false)
    {
        pavo_rendering::InputEvent event;
        event.key = code;
        event.released = released ? 1 : 0;
        return event;
    }

    // A key as the local UI gets it from the dispatcher, handled on the LUI
    // thread before this returns.
    bool press(pavo_rendering::InputEventEnums::Keys code, bool released = false)
    {
        const bool consumed = mUI->handleEvent(key(code, released));
        drainLui();
        return consumed;
    }

    // What the television shows of the local UI: the background window,
    // the foreground layer blended over it.
    kz_widgets_test::Picture screenPicture()
    {
        drainLui();
        kz_widgets_test::Picture picture;
        pavo_rendering::IGraphicsBuffer* background = mBackground->getGraphicsBuffer("");
        pavo_rendering::IGraphicsBuffer* layer = mForeground->getGraphicsBuffer("LuiForeground");
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> out = newWindowBuffer();
        EXPECT_TRUE(background && layer && out);
        if (!background || !layer || !out)
            return picture;
        const pavo_rendering::RectSize size = out->getSize();
        const pavo_rendering::Rect all{0, 0, size.width, size.height};
        onLui([&] {
            EXPECT_TRUE(blitter()->copyBlit(out.get(), pavo_rendering::Point{0, 0}, background, all, false, false));
            EXPECT_TRUE(blitter()->blendBlit(out.get(), pavo_rendering::Point{0, 0}, layer, all,
                                             pavo_rendering::kBlitSourceOver, false, false));
        });
        std::string why;
        EXPECT_TRUE(picture.capture(out.get(), why)) << why;
        return picture;
    }

    // The left bar's title and directions read against the bar: the
    // contrast ratio (by relative luminance) of the brightest pixel of each
    // text box with a plain spot of the bar, at least 7:1 for the title and
    // 4.5:1 for the directions.
    static ::testing::AssertionResult leftBarTextIsReadable(const kz_widgets_test::Picture& picture)
    {
        auto luminance = [](pavo_rendering::Color c) {
            auto linear = [](uint8_t v) {
                const double s = v / 255.0;
                return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
        };
        const double bar = luminance(picture.at(30, 600));
        struct Text {
            const char* name;
            uint32_t x, y, width, height;
            double least;
        };
        for (const Text& text : {Text{"title", 60, 120, 460, 80, 7.0}, Text{"directions", 60, 720, 460, 280, 4.5}}) {
            double brightest = 0;
            for (uint32_t y = text.y; y < text.y + text.height; ++y)
                for (uint32_t x = text.x; x < text.x + text.width; ++x)
                    brightest = std::max(brightest, luminance(picture.at(x, y)));
            const double ratio = (brightest + 0.05) / (bar + 0.05);
            if (ratio < text.least)
                return ::testing::AssertionFailure() << "the " << text.name << " reads at " << ratio << ":1";
        }
        return ::testing::AssertionSuccess();
    }

    static std::string reference(const std::string& name)
    {
        return std::string(LUI_REFERENCES) + "/" + name;
    }

    Tolvane::SmartPtr<JournalSettings> mSettings;
    pavo_rendering::IInputDispatcher* mKeys = nullptr;
};

} // namespace lui_test
