#pragma once

// A simulated box with the local UI as the application starts it: the
// rendering and window-manager modules, the three local-UI windows, the
// "pavo::rvu" thread, the in-process status manager, a settings manager and
// a UPnP controller that record what they are asked, and providers that note
// their starts and stops in one journal with the callback, the caption
// control and the stack listener, in order.

#include "WidgetBox.h"

#include "ComponentProvider.h"
#include "FakeControl.h"
#include "ICaptionControl.h"
#include "ILocalUICallback.h"
#include "IProviderStackListener.h"
#include "LocalUI.h"
#include "ScreenManager.h"

#include "ISettingsManager.h"
#include "IWindow.h"
#include "IWindowManager.h"
#include "StatusManager.h"
#include "kz/Clock.h"
#include "kz/EventDispatcher.h"
#include "kz/Supports.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lui_test {

using pavo_rendering::InputEvent;

// Notes, in order, from any thread.
class Journal
{
public:
    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mNotes.push_back(what);
    }
    // Everything noted since the last take, "; " between.
    std::string take()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::string text;
        for (const std::string& note : mNotes)
            text += (text.empty() ? "" : "; ") + note;
        mNotes.clear();
        return text;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mNotes;
};

class RecordingSettings final : public KZCOM::Supports<pavo_localui::ISettingsManager>
{
public:
    explicit RecordingSettings(Journal* journal) : mJournal(journal) {}
    bool Init() override { return true; }
    bool Get(const std::string& key, std::string& value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mValues.find(key);
        if (found == mValues.end())
            return false;
        value = found->second;
        return true;
    }
    bool Set(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mValues[key] = value;
        return true;
    }
    bool Reset() override { return true; }
    bool Save() override
    {
        if (mJournal)
            mJournal->note("settings save");
        return true;
    }
    void shutdown() override {}

private:
    Journal* mJournal;
    std::mutex mLock;
    std::map<std::string, std::string> mValues;
};

class RecordingCallback final : public pavo_localui::ILocalUICallback
{
public:
    explicit RecordingCallback(Journal* journal) : mJournal(journal) {}
    bool Request(const std::string& element) override
    {
        mJournal->note("callback Request " + element);
        return true;
    }
    void Start(const std::string& element, InputEvent event) override
    {
        mJournal->note("callback Start " + element + " key " + std::to_string(int(event.key)));
    }
    void Stop(const std::string& element, InputEvent event) override
    {
        mJournal->note("callback Stop " + element + " key " + std::to_string(int(event.key)));
    }
    void Shutdown() override { mJournal->note("callback Shutdown"); }

private:
    Journal* mJournal;
};

class RecordingCaptions final : public pavo_localui::ICaptionControl
{
public:
    explicit RecordingCaptions(Journal* journal) : mJournal(journal) {}
    void luiShowCC(bool show) override { mJournal->note(show ? "cc show" : "cc hide"); }
    void applySettings() override { mJournal->note("cc apply"); }

private:
    Journal* mJournal;
};

class RecordingStackListener final : public pavo_localui::IProviderStackListener
{
public:
    explicit RecordingStackListener(Journal* journal) : mJournal(journal) {}
    void providerPopped(const std::string& element) override { mJournal->note("popped " + element); }

private:
    Journal* mJournal;
};

// A provider without screens that notes its starts and stops as
// "NAME start ELEMENT" and answers as the test sets it.
class NotingProvider final : public pavo_localui::ComponentProvider
{
public:
    NotingProvider(const std::string& name, pavo_localui::LocalUI* ui, Journal* journal,
                   std::vector<std::string> handles, bool stackable = true)
        : ComponentProvider(name, ui), mJournal(journal), mStackable(stackable)
    {
        for (const std::string& handle : handles)
            mProviderHandles.push_back(handle);
    }
    bool startOk = true;
    bool stopOk = true;
    bool dismissable = true;

    bool Start(const std::string& element, const InputEvent& event) override
    {
        mJournal->note(getName() + " start " + element + (event.key ? " key " + std::to_string(int(event.key)) : ""));
        if (!startOk)
            return false;
        mCurrentElement = element;
        mActive = true;
        return true;
    }
    bool Stop(const std::string& element, const InputEvent&) override
    {
        mJournal->note(getName() + " stop " + element);
        if (!stopOk)
            return false;
        mCurrentElement.clear();
        mActive = false;
        return true;
    }
    bool isStackable() override { return mStackable; }
    bool isScreensaverDismissable(const std::string&) override { return dismissable; }
    void setRequiresServer(bool requires) { mRequiresServer = requires; }
    void addScreenName(const std::string& name) { mScreenNames.push_back(name); }

private:
    ~NotingProvider() override = default;
    Journal* mJournal;
    bool mStackable;
};

class LuiBox : public kz_widgets_test::WidgetBox
{
protected:
    void SetUp() override
    {
        // The in-process manager, before the box's first use makes the stub.
        StatusManager::getInstance(false);
        WidgetBox::SetUp();
        if (HasFatalFailure())
            return;
        useWindowSize(false);
        mClock.reset(new Tolvane::TestClock());
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary(WM_MODULE));
        mWindows = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
        ASSERT_TRUE(mWindows);
        ASSERT_TRUE(mWindows->init());
        const pavo_rendering::RectSize size{1280, 720};
        void* native = display()->getNativeDisplay();
        mBackground = mWindows->createWindow(native, size, "LuiBackgroundWindow");
        mForeground = mWindows->createWindow(native, size, "CCWindow");
        mRemoteUi = mWindows->createWindow(native, size, "RUIWindow");
        ASSERT_TRUE(mBackground && mForeground && mRemoteUi);
        mLui.reset(new Tolvane::EventThread("pavo::rvu"));
        mSettings = new RecordingSettings(&mJournal);
        mControl = new pavo_test::FakeControl();
        mUI.reset(new pavo_localui::LocalUI());
        ASSERT_TRUE(mUI->Init(mRendering.get(), mLui.get(), mBackground.get(), mForeground.get(), mRemoteUi.get(),
                              mSettings.get(), mControl.get()));
        mUI->mCaptionControl = &mCaptions;
        mUI->setLocalUICallback(&mCallback);
        mUI->addProviderStackListener(&mStackListener);
        StatusManager::getInstance(false)->sync(10000);
    }

    void TearDown() override
    {
        if (mUI)
            mUI->shutdown();
        mUI.reset();
        mLui.reset();
        mBackground = nullptr;
        mForeground = nullptr;
        mRemoteUi = nullptr;
        if (mWindows)
            mWindows->shutdown();
        mWindows = nullptr;
        KZCOM::getComponentManager()->unregisterService("WindowManager");
        mClock.reset();
        StatusManager::getInstance(false)->resetStatus(StatusKeys{"Time Offset", "Client Connection Status"});
        StatusManager::getInstance(false)->sync(10000);
        WidgetBox::TearDown();
    }

    NotingProvider* addProvider(const std::string& name, std::vector<std::string> handles, bool stackable = true)
    {
        NotingProvider* provider = new NotingProvider(name, mUI.get(), &mJournal, std::move(handles), stackable);
        mUI->registerProvider(provider);
        return provider;
    }

    // Runs on the LUI thread and waits for it.
    template <class F>
    void onLui(F f)
    {
        struct Call final : public Tolvane::SyncEventAgent {
            explicit Call(F& f) : mF(f) {}
            void deliver() override { mF(); }
            void* getDeliveryTarget() const override { return nullptr; }
            F& mF;
        };
        (new Call(f))->send(mLui.get());
    }

    // Everything queued on the LUI thread so far has run.
    void drainLui()
    {
        onLui([] {});
    }

    std::string stack()
    {
        std::string text;
        for (const std::string& element : mUI->getElementStack())
            text += (text.empty() ? "" : " ") + element;
        return text;
    }

    // A folder searched first for assets, holding one provider document.
    void installDocument(const std::string& provider, const std::string& json)
    {
        const std::string folder = root() + "/luiassets";
        std::filesystem::create_directories(folder + "/json");
        std::ofstream(folder + "/json/" + provider + ".json", std::ios::binary) << json;
        pavo_common::PavoAssets::getSingleton()->addSearchPath(folder);
    }

    Journal mJournal;
    RecordingCallback mCallback{&mJournal};
    RecordingCaptions mCaptions{&mJournal};
    RecordingStackListener mStackListener{&mJournal};
    std::unique_ptr<Tolvane::TestClock> mClock;
    Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> mWindows;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mBackground;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mForeground;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mRemoteUi;
    Tolvane::SmartPtr<RecordingSettings> mSettings;
    Tolvane::SmartPtr<pavo_test::FakeControl> mControl;
    std::unique_ptr<Tolvane::EventThread> mLui;
    std::unique_ptr<pavo_localui::LocalUI> mUI;
};

} // namespace lui_test
