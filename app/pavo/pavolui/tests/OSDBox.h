#pragma once

// The notice provider registered as the application registers it, on the
// simulated box at 1920 x 1080 with the shipped descriptions, English texts
// and images; low power is noted in the journal instead of raising the
// signal, and the events the notices post are recorded.

#include "LuiBox.h"
#include "LuiPicture.h"

#include "OSDProvider.h"
#include "OSDScreens.h"

#include "Icon.h"
#include "IStatusUpdateListener.h"
#include "InputEventEnums.h"

#include <gtest/gtest.h>

#include <string>

namespace lui_test {

namespace Keys = pavo_rendering::InputEventEnums;

// "NAME=VALUE" of each event it hears, in order.
class EventRecorder final : public IStatusUpdateListener
{
public:
    void notifyEventPosted(std::string name, std::string value) override { mJournal.note(name + "=" + value); }
    std::string take() { return mJournal.take(); }

private:
    Journal mJournal;
};

class OSDBox : public LuiBox
{
protected:
    static constexpr const char* kAnswers[] = {"IPC Update Accepted Event", "IPC Update Declined Event",
                                               "Settings Refresh Completed Event"};

    void SetUp() override
    {
        LuiBox::SetUp();
        if (HasFatalFailure())
            return;
        installAssets();
        loadFontModule();
        loadImageModule();
        loadEnglishStrings();
        // Images cached by an earlier box belong to its rendering service.
        kz_widgets::Icon::clearAllCachedImages();
        StatusManager* status = StatusManager::getInstance(false);
        status->registerListener(&mEvents, mLui.get());
        status->registerForEvent(&mEvents, EventKeys(std::begin(kAnswers), std::end(kAnswers)));
        settle();
    }

    void TearDown() override
    {
        if (mUI)
            mUI->StopAllProviders();
        StatusManager::getInstance(false)->unregisterListener(&mEvents);
        if (mProvider)
            onLui([&] { mProvider = nullptr; });
        LuiBox::TearDown();
    }

    void makeProvider(bool fourK = true)
    {
        setPlatform(std::string("\"hasWidgetsHDUI\": false, \"has4KSupport\": ") + (fourK ? "true" : "false"));
        mProvider = new pavo_localui::OSDProvider(mUI.get());
        mProvider->setLowPowerAction([this] { mLowPower.note("low power"); });
        mUI->registerProvider(mProvider.get());
        settle();
        mJournal.take();
        mEvents.take();
    }

    void start(const std::string& element)
    {
        ASSERT_TRUE(mUI->startProvider(element, InputEvent()));
        ASSERT_TRUE(mUI->waitForElementStarted(element, 60000));
        drainLui();
    }

    static InputEvent key(Keys::Keys code, bool released = false)
    {
        InputEvent event;
        event.key = code;
        event.released = released ? 1 : 0;
        return event;
    }

    // Keys as the local UI hands them to the top screen; a release too
    // unless only the press is asked for.
    void press(Keys::Keys code, bool alsoRelease = true)
    {
        mUI->handleEvent(key(code));
        if (alsoRelease)
            mUI->handleEvent(key(code, true));
        settle();
    }

    void post(const std::string& event)
    {
        StatusManager::getInstance(false)->postEvent(event, "", 0);
        settle();
    }

    std::string top() { return mUI->getScreenManager()->getCurrentScreen(); }

    template <class T>
    T* widget(const std::string& screen, const char* name)
    {
        T* found = nullptr;
        onLui([&] {
            kz_widgets::Container* root = mUI->getScreenManager()->getScreenForeground(screen);
            found = root ? dynamic_cast<T*>(root->findWidget(name)) : nullptr;
        });
        return found;
    }

    int countLogged(int level, const std::string& message)
    {
        int count = 0;
        for (const std::string& line : loggedAt(level))
            count += line == message;
        return count;
    }

    EventRecorder mEvents;
    Journal mLowPower;
    Tolvane::SmartPtr<pavo_localui::OSDProvider> mProvider;
};

} // namespace lui_test
