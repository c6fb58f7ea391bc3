#pragma once

// The simulated box of LuiBox with what the key, refresh and video tests
// add: the controller registered with the rendering service's real input
// dispatcher at 99, between a fence (1) that tells when a key has travelled
// the whole road and the remote UI (100) that notes the keys nobody took; a
// settings manager whose reset and save note themselves and can be made to
// fail; an updater that answers the download-count request when told; a
// callback that notes which thread it is told on; and providers with
// screens that note the keys they get.

#include "LuiBox.h"

#include "LocalUIScreen.h"

#include "IInputDispatcher.h"
#include "IInputDispatcherListener.h"
#include "IStatusUpdateListener.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>

namespace lui_test {

namespace Keys = pavo_rendering::InputEventEnums;

inline InputEvent keyEvent(uint32_t key, bool released = false, Keys::UserInputSource source = Keys::kInputSourceRemote)
{
    InputEvent event;
    event.key = static_cast<Keys::Keys>(key);
    event.released = released ? 1 : 0;
    event.source = source;
    return event;
}

inline std::string threadName()
{
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Notes "settings reset" and "settings save"; either fails while told to.
class ScriptedSettings final : public MemorySettings
{
public:
    explicit ScriptedSettings(Journal* journal) : mJournal(journal) {}
    bool Reset() override
    {
        mJournal->note("settings reset");
        std::lock_guard<std::mutex> guard(mLock);
        mValues.clear();
        return !failReset;
    }
    bool Save() override
    {
        mJournal->note("settings save");
        return !failSave;
    }
    std::string value(const std::string& key)
    {
        std::string out;
        Get(key, out);
        return out;
    }
    void erase(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mValues.erase(key);
    }

    std::atomic<bool> failSave{false};
    std::atomic<bool> failReset{false};

private:
    Journal* mJournal;
};

// Notes "callback Shutdown on THREAD" and the starts and stops; onShutdown,
// when set, runs after the Shutdown's note, on its thread.
class ThreadCallback final : public pavo_localui::ILocalUICallback
{
public:
    explicit ThreadCallback(Journal* journal) : mJournal(journal) {}
    bool Request(const std::string&) override { return true; }
    void Start(const std::string& element, InputEvent) override { mJournal->note("callback Start " + element); }
    void Stop(const std::string& element, InputEvent) override { mJournal->note("callback Stop " + element); }
    void Shutdown() override
    {
        mJournal->note("callback Shutdown on " + threadName());
        if (onShutdown)
            onShutdown();
    }

    std::function<void()> onShutdown;

private:
    Journal* mJournal;
};

// The updater's boot supervisor: counts "IPC Clear Download Count Event"
// and answers the answerOn-th (0: never) with "Software Download Count
// Cleared Event".
class FakeUpdater final : public IStatusUpdateListener
{
public:
    FakeUpdater() : mThread("test::updater")
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->registerListener(this, &mThread);
        status->registerForEvent(this, EventKeys{"IPC Clear Download Count Event"});
    }
    ~FakeUpdater() override
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->unregisterForEvent(this, EventKeys{"IPC Clear Download Count Event"});
        status->unregisterListener(this);
    }
    void notifyEventPosted(std::string name, std::string) override
    {
        if (name != "IPC Clear Download Count Event")
            return;
        int request;
        {
            std::lock_guard<std::mutex> guard(mLock);
            request = ++mRequests;
        }
        mChanged.notify_all();
        if (answerOn != 0 && request == answerOn)
            StatusManager::getInstance(false)->postEvent("Software Download Count Cleared Event", "", 0);
    }
    bool waitForRequests(int count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mRequests >= count; });
    }
    int requests()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mRequests;
    }

    std::atomic<int> answerOn{1};

private:
    Tolvane::EventThread mThread;
    std::mutex mLock;
    std::condition_variable mChanged;
    int mRequests = 0;
};

// First in the dispatcher's order: takes only its own fence events and
// tells when one came, so every key injected before has gone its way.
class Fence final : public pavo_rendering::IInputDispatcherListener
{
public:
    static constexpr uint32_t kFenceCode = 0xFEE0;

    bool handleEvent(InputEvent event) override
    {
        if (event.rawCode != kFenceCode)
            return false;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mSeen = event.reserved1;
        }
        mChanged.notify_all();
        return true;
    }
    bool pass(pavo_rendering::IInputDispatcher* dispatcher)
    {
        InputEvent fence;
        fence.rawCode = kFenceCode;
        std::unique_lock<std::mutex> lock(mLock);
        fence.reserved1 = ++mSent;
        lock.unlock();
        dispatcher->injectEvent(fence);
        lock.lock();
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mSeen == fence.reserved1; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    uint32_t mSent = 0;
    uint32_t mSeen = 0;
};

// Notes "NAME KEY press|release" for every key it is offered; consumes the
// keys in `consume`.
class NotingKeyListener final : public pavo_rendering::IInputDispatcherListener
{
public:
    NotingKeyListener(Journal* journal, std::string name, std::vector<uint32_t> consume = {})
        : mJournal(journal), mName(std::move(name)), mConsume(std::move(consume))
    {
    }
    bool handleEvent(InputEvent event) override
    {
        mJournal->note(mName + " " + std::to_string(int(event.key)) + (event.released ? " release" : " press"));
        if (onKey)
            onKey();
        return std::find(mConsume.begin(), mConsume.end(), uint32_t(event.key)) != mConsume.end();
    }
    std::function<void()> onKey;

private:
    Journal* mJournal;
    std::string mName;
    std::vector<uint32_t> mConsume;
};

// A screen of the description that notes every key it is given and takes it.
class KeyScreen final : public pavo_localui::LocalUIScreen
{
public:
    KeyScreen(const std::string& name, pavo_localui::ComponentProvider* provider, Journal* journal)
        : LocalUIScreen(name, provider), mJournal(journal)
    {
    }
    bool handleUIKey(InputEvent event, bool) override
    {
        mJournal->note("screen " + getScreenName() + " " + std::to_string(int(event.key)) +
                       (event.released ? " release" : " press"));
        return true;
    }

private:
    ~KeyScreen() override = default;
    Journal* mJournal;
};

inline const char kKeyScreensDocument[] = R"({"ProviderName": "KeyScreens", "ProviderDefinition": {"Screens": [
    {"ScreenName": "Keys", "Foreground": {"Type": "Container", "Name": "fg", "Width": 1920, "Height": 1080}},
    {"ScreenName": "Pig", "Foreground": {"Type": "Container", "Name": "fg2", "Width": 1920, "Height": 1080},
     "Metadata": {"PigCutout": true}},
    {"ScreenName": "Over", "Foreground": {"Type": "Container", "Name": "fg3", "Width": 1920, "Height": 1080},
     "Metadata": {"Overlay": true}}
]}})";

// The screens "Keys", "Pig" (with the cut-out) and "Over" (an overlay);
// notes its refreshes and resets as "KeyScreens refresh true" and
// "KeyScreens factory".
class KeyScreens final : public pavo_localui::ComponentProvider
{
public:
    KeyScreens(pavo_localui::LocalUI* ui, Journal* journal) : ComponentProvider("KeyScreens", ui), mJournal(journal)
    {
        for (const char* name : {"Keys", "Pig", "Over"})
            mScreenNames.push_back(name);
    }
    void RefreshSettings(bool reset) override
    {
        mJournal->note(getName() + " refresh " + (reset ? "true" : "false") + " on " + threadName());
    }
    void ResetToFactoryDefaults() override { mJournal->note(getName() + " factory on " + threadName()); }
    void setDismissable(bool dismissable) { mScreensaverDismissable = dismissable; }

protected:
    void createScreens() override
    {
        for (const std::string& name : mScreenNames) {
            Tolvane::SmartPtr<KeyScreen> screen(new KeyScreen(name, this, mJournal));
            if (!screen->init())
                continue;
            mScreenManager->registerScreen(screen.get());
            mScreens.push_back(screen);
        }
    }

private:
    ~KeyScreens() override = default;
    Journal* mJournal;
    std::vector<Tolvane::SmartPtr<KeyScreen>> mScreens;
};

// A screenless provider that notes its refreshes and resets; onRefresh, when
// set, runs after the note, on the refreshing thread.
class RefreshingProvider final : public pavo_localui::ComponentProvider
{
public:
    RefreshingProvider(const std::string& name, pavo_localui::LocalUI* ui, Journal* journal)
        : ComponentProvider(name, ui), mJournal(journal)
    {
    }
    void RefreshSettings(bool reset) override
    {
        mJournal->note(getName() + " refresh " + (reset ? "true" : "false") + " on " + threadName());
        if (onRefresh)
            onRefresh(reset);
    }
    void ResetToFactoryDefaults() override { mJournal->note(getName() + " factory on " + threadName()); }

    std::function<void(bool)> onRefresh;

private:
    ~RefreshingProvider() override = default;
    Journal* mJournal;
};

class LuiKeysBox : public LuiBox
{
protected:
    void SetUp() override
    {
        LuiBox::SetUp();
        if (HasFatalFailure())
            return;
        // The controller again, over settings that note their reset and
        // save and can fail them.
        closeLocalUI();
        mScripted = new ScriptedSettings(&mJournal);
        std::filesystem::create_directories(storage());
        installDocument("KeyScreens", kKeyScreensDocument);
        makeController();
    }

    // The controller on the box's rendering service and windows, wired to
    // the input dispatcher, with the key screens registered.
    void makeController()
    {
        makeLocalUI(mScripted.get());
        if (HasFatalFailure())
            return;
        mUI->setLocalUICallback(&mThreadCallback);

        mDispatcher = mRendering->getInputDispatcher(Keys::kInputSourceAll);
        ASSERT_NE(nullptr, mDispatcher);
        mDispatcher->addListener(&mFence, 1);
        mDispatcher->addListener(mUI.get(), 99);
        mDispatcher->addListener(&mRui, 100);

        mScreens = new KeyScreens(mUI.get(), &mJournal);
        mUI->registerProvider(mScreens.get());
        StatusManager::getInstance(false)->sync(10000);
        drainLui();
        mJournal.take();
    }

    void TearDown() override
    {
        unwireController();
        if (mUI)
            mUI->shutdown();
        mScreens = nullptr;
        LuiBox::TearDown();
    }

    // The fence, the controller and the remote UI off the dispatcher, before
    // any of them goes.
    void unwireController()
    {
        if (!mDispatcher)
            return;
        mDispatcher->removeListener(&mFence);
        mDispatcher->removeListener(mUI.get());
        mDispatcher->removeListener(&mRui);
        mDispatcher = nullptr;
    }

    std::string storage() { return pavo_common::PavoAssets::getSingleton()->getStoragePath(); }
    std::string storageFile(const std::string& name) { return storage() + "/" + name; }

    // The key through the dispatcher, on the dispatcher's thread, and back
    // once it has gone wherever it goes.
    void send(const InputEvent& event)
    {
        mDispatcher->injectEvent(event);
        ASSERT_TRUE(mFence.pass(mDispatcher));
    }
    void press(uint32_t key, Keys::UserInputSource source = Keys::kInputSourceRemote)
    {
        send(keyEvent(key, false, source));
    }
    void release(uint32_t key, Keys::UserInputSource source = Keys::kInputSourceRemote)
    {
        send(keyEvent(key, true, source));
    }

    void start(const std::string& element)
    {
        ASSERT_TRUE(mUI->startProvider(element, InputEvent()));
        ASSERT_TRUE(mUI->waitForElementStarted(element, 60000));
        drainLui();
    }

    ThreadCallback mThreadCallback{&mJournal};
    Tolvane::SmartPtr<ScriptedSettings> mScripted;
    pavo_rendering::IInputDispatcher* mDispatcher = nullptr;
    Fence mFence;
    NotingKeyListener mRui{&mJournal, "rui"};
    Tolvane::SmartPtr<KeyScreens> mScreens;
};

} // namespace lui_test
