#pragma once

// A simulated box with the local UI as the application starts it: the
// rendering and window-manager modules, the three local-UI windows, the
// "pavo::rvu" thread, the in-process status manager, a settings manager and
// a UPnP controller that record what they are asked, and providers that note
// their starts and stops in one journal with the callback, the caption
// control and the stack listener, in order.

#include "LocalUIBox.h"

#include "ComponentProvider.h"
#include "ICaptionControl.h"
#include "ILocalUICallback.h"
#include "IProviderStackListener.h"
#include "ScreenManager.h"

#include "pavocommon/PavoAssets.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lui_test {

using pavo_rendering::InputEvent;

// Notes "settings save".
class RecordingSettings final : public MemorySettings
{
public:
    explicit RecordingSettings(Journal* journal) : mJournal(journal) {}
    bool Save() override
    {
        if (mJournal)
            mJournal->note("settings save");
        return true;
    }

private:
    Journal* mJournal;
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
    void luiEnableCC(bool enable) override { mJournal->note(enable ? "cc enable" : "cc disable"); }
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

class LuiBox : public LocalUIBox
{
protected:
    void SetUp() override
    {
        LocalUIBox::SetUp();
        if (HasFatalFailure())
            return;
        useWindowSize(false);
        mSettings = new RecordingSettings(&mJournal);
        openLocalUI(mSettings.get());
        if (HasFatalFailure())
            return;
        mUI->mCaptionControl = &mCaptions;
        mUI->setLocalUICallback(&mCallback);
        mUI->addProviderStackListener(&mStackListener);
        StatusManager::getInstance(false)->sync(10000);
    }

    void TearDown() override
    {
        closeLocalUIBox(StatusKeys{"Time Offset", "Client Connection Status"});
        WidgetBox::TearDown();
    }

    NotingProvider* addProvider(const std::string& name, std::vector<std::string> handles, bool stackable = true)
    {
        NotingProvider* provider = new NotingProvider(name, mUI.get(), &mJournal, std::move(handles), stackable);
        mUI->registerProvider(provider);
        return provider;
    }

    std::string stack()
    {
        std::string text;
        for (const std::string& element : mUI->getElementStack())
            text += (text.empty() ? "" : " ") + element;
        return text;
    }

    // The ways the local UI leaves, in which it starts no element: each is
    // entered with true and left with false.
    struct Leaving {
        const char* name;
        std::function<void(bool)> leaving;
    };
    std::vector<Leaving> leavingWays()
    {
        return {{"hibernating", [this](bool on) { mUI->setHibernation(on); }},
                {"closing", [this](bool on) { mUI->setWantsToClose(on); }}};
    }

    // A folder searched first for assets, holding one provider document.
    void installDocument(const std::string& provider, const std::string& json)
    {
        const std::string folder = root() + "/luiassets";
        std::filesystem::create_directories(folder + "/json");
        std::ofstream(folder + "/json/" + provider + ".json", std::ios::binary) << json;
        pavo_common::PavoAssets::getSingleton()->addSearchPath(folder);
    }

    RecordingCallback mCallback{&mJournal};
    RecordingCaptions mCaptions{&mJournal};
    RecordingStackListener mStackListener{&mJournal};
    Tolvane::SmartPtr<RecordingSettings> mSettings;
};

} // namespace lui_test
