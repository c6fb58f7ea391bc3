#pragma once

// A simulated box with the rendering module and the window-manager module
// loaded, the local UI's three windows made as the application makes them,
// an event thread standing in for the local UI's and a screen manager on it.
// Screens, a stack listener and a screen saver that note what happens to
// them in one journal, in order, and notice any call made off the local
// UI's thread.

#include "LuiWindowsBox.h"

#include "Animation.h"
#include "Container.h"
#include "IScreenSaver.h"
#include "Screen.h"
#include "ScreenManager.h"
#include "ScreenStackListener.h"
#include "TestWidgets.h"

#include "IWindow.h"
#include "IWindowManager.h"
#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kz_widgets_test {

// "what " per note, in order; notes made off the local UI's thread are
// counted as well.
class ScreenJournal
{
public:
    explicit ScreenJournal(Tolvane::EventThread* lui) : mLui(lui) {}

    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mLui->isThreadCurrent())
            ++mOffThread;
        mText += what + " ";
    }
    std::string take()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::string text;
        text.swap(mText);
        return text;
    }
    int offThread()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mOffThread;
    }

private:
    Tolvane::EventThread* mLui;
    std::mutex mLock;
    std::string mText;
    int mOffThread = 0;
};

// A full-screen page painted in one colour, noting its hooks as
// "NAME:hook".
class TestScreen final : public kz_widgets::Screen
{
public:
    TestScreen(const std::string& name, ScreenJournal* journal, pavo_rendering::Color color)
        : Screen(name), mJournal(journal)
    {
        mForeground = container(name + "-root");
        mFill = probe(name + "-fill", nullptr, pavo_rendering::RectSizeI{1920, 1080}, pavo_rendering::PointI{0, 0},
                      fillWith(color));
        mForeground->addWidget(mFill.get());
    }

    bool overlay = false;
    bool pig = false;
    int timeoutSec = 0;
    bool consumeKeys = true;

    Probe* fill() { return mFill.get(); }

    std::string getProviderName() override { return getScreenName() + "Provider"; }
    void prerenderBackground(pavo_rendering::IGraphicsBuffer*) override { note("background"); }
    void prerenderBackgroundFade(pavo_rendering::IGraphicsBuffer*) override { note("fade"); }
    void screenEnabled() override { note("enabled"); }
    void screenDisabled() override { note("disabled"); }
    void screenTimeout() override { note("timeout"); }
    bool hasPiG() override { return pig; }
    bool isOverlay() override { return overlay; }
    int getTimeoutSec() override { return timeoutSec; }
    void handleScreenEvent(const std::string& event) override { note("event " + event); }
    bool handleUIKey(pavo_rendering::InputEvent event, bool) override
    {
        note(std::string("key ") + std::to_string(int(event.key)) + (event.released ? " up" : " down"));
        return consumeKeys;
    }

private:
    ~TestScreen() override = default;

    void note(const std::string& hook) { mJournal->note(getScreenName() + ":" + hook); }

    ScreenJournal* mJournal;
    Tolvane::SmartPtr<Probe> mFill;
};

class RecordingListener final : public kz_widgets::ScreenStackListener
{
public:
    explicit RecordingListener(ScreenJournal* journal) : mJournal(journal) {}

    void screenPushed(const std::string& screen, bool hasPiG, bool isOverlay) override
    {
        mJournal->note("pushed:" + screen + (hasPiG ? "+pig" : "") + (isOverlay ? "+overlay" : ""));
    }
    void screenPopped(const std::string& screen) override { mJournal->note("popped:" + screen); }

private:
    ScreenJournal* mJournal;
};

// Accepts the time-out when told to and paints the layer in one colour on
// each tick.
class TestScreenSaver final : public kz_widgets::IScreenSaver
{
public:
    TestScreenSaver(ScreenJournal* journal, pavo_rendering::Color color) : mJournal(journal), mColor(color) {}

    bool accept = true;

    bool handleScreenTimeout() override
    {
        mJournal->note(accept ? "saver:timeout" : "saver:declined");
        return accept;
    }
    void handleScreenSaverStopped() override { mJournal->note("saver:stopped"); }
    void handleScreenSaverTick(pavo_rendering::IGraphicsBuffer* layer) override
    {
        mJournal->note("saver:tick");
        if (layer)
            kz_widgets::Drawable::getBlitterInterface()->fillBlit(
                layer, pavo_rendering::Rect{0, 0, layer->getSize().width, layer->getSize().height}, mColor);
    }

private:
    ScreenJournal* mJournal;
    pavo_rendering::Color mColor;
};

// Runs for its duration, noting each step's elapsed time as "step@MS".
class TestAnimation final : public kz_widgets::Animation
{
public:
    TestAnimation(ScreenJournal* journal, uint64_t durationMs)
        : Animation(pavo_rendering::RectSizeI{0, 0}), mJournal(journal), mDurationMs(durationMs)
    {
    }

protected:
    void onStepTo(uint64_t elapsedMs) override
    {
        mJournal->note("step@" + std::to_string(elapsedMs));
        if (elapsedMs >= mDurationMs)
            stop();
    }

private:
    ~TestAnimation() override = default;

    ScreenJournal* mJournal;
    uint64_t mDurationMs;
};

class ScreenBox : public LuiWindowsBox
{
protected:
    static constexpr pavo_rendering::Color kRed{255, 200, 0, 0};
    static constexpr pavo_rendering::Color kGreen{255, 0, 180, 0};
    static constexpr pavo_rendering::Color kBlue{255, 0, 0, 200};

    void SetUp() override
    {
        WidgetBox::SetUp();
        useWindowSize(false);
        // Before any timer is posted: time-outs and steps move only when
        // the test says so.
        openLuiWindows();
        if (HasFatalFailure())
            return;
        mJournal.reset(new ScreenJournal(mLui.get()));
        mListener.reset(new RecordingListener(mJournal.get()));
        mManager.reset(new kz_widgets::ScreenManager(display(), mBackground.get(), mForeground.get(),
                                                     mRemoteUi.get(), mLui.get()));
        mManager->addScreenStackListener(mListener.get());
        mCallsSeen = mWindows->getCallLog().size();
    }

    void TearDown() override
    {
        mManager.reset();
        closeLuiWindows();
        mListener.reset();
        WidgetBox::TearDown();
    }

    Tolvane::SmartPtr<TestScreen> addScreen(const std::string& name, pavo_rendering::Color color = kRed)
    {
        Tolvane::SmartPtr<TestScreen> screen(new TestScreen(name, mJournal.get(), color));
        mManager->registerScreen(screen.get());
        return screen;
    }

    // The window calls since the last look, without the buffer look-ups
    // every drawing makes.
    std::vector<std::string> newCalls()
    {
        const std::vector<std::string> all = mWindows->getCallLog();
        std::vector<std::string> calls;
        for (size_t i = mCallsSeen; i < all.size(); ++i)
            if (all[i].find(".getGraphicsBuffer(") == std::string::npos)
                calls.push_back(all[i]);
        mCallsSeen = all.size();
        return calls;
    }

    // What the foreground layer (or the background window) shows now.
    Picture layer(bool foreground = true)
    {
        Picture picture;
        std::string why;
        pavo_rendering::IGraphicsBuffer* buffer = foreground
                                                      ? mForeground->getGraphicsBuffer(kz_widgets::ScreenManager::kForegroundLayer)
                                                      : mBackground->getGraphicsBuffer("");
        EXPECT_TRUE(picture.capture(buffer, why)) << why;
        return picture;
    }

    static pavo_rendering::InputEvent key(pavo_rendering::InputEventEnums::Keys which, bool released)
    {
        pavo_rendering::InputEvent event;
        event.key = which;
        event.released = released ? 1 : 0;
        event.rawCode = released ? 0 : pavo_rendering::InputEvent::kPressBit;
        return event;
    }

    // handleEvent as the local-UI controller calls it: on the local UI's thread.
    bool sendKey(pavo_rendering::InputEventEnums::Keys which, bool released)
    {
        return (new Tolvane::SyncRetEventAgent1<kz_widgets::ScreenManager, bool, pavo_rendering::InputEvent>(
                    mManager.get(), &kz_widgets::ScreenManager::handleEvent, key(which, released)))
            ->send(mLui.get());
    }

    std::unique_ptr<ScreenJournal> mJournal;
    std::unique_ptr<RecordingListener> mListener;
    std::unique_ptr<kz_widgets::ScreenManager> mManager;
    size_t mCallsSeen = 0;
};

} // namespace kz_widgets_test
