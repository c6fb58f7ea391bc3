#pragma once

// What every local-UI box shares: the in-process status manager, the
// local UI's windows, thread and test clock, a journal the box's stand-ins
// note into, a settings manager held in memory for them to build on, and
// the controller made over all of these as the application makes it.
//
// The boxes built on it place their own parts between the calls:
// openLocalUI() once their settings manager is made, closeLocalUI() and
// closeLocalUIBox() before WidgetBox::TearDown.

#include "LuiWindowsBox.h"

#include "FakeControl.h"
#include "LocalUI.h"

#include "ISettingsManager.h"
#include "StatusManager.h"
#include "kz/EventAgent.h"
#include "kz/Supports.h"
#include "pavotest/Eventually.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lui_test {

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

// True once the condition holds; false after a generous bound.
inline bool eventually(const std::function<bool()>& condition)
{
    return pavo_test::eventually(condition, 10000);
}

// What the journal notes, "; " between, taken until it holds `text` (or
// the bound passes, which the caller sees as `text` missing).
inline std::string takeUntil(Journal& journal, const std::string& text)
{
    std::string taken;
    eventually([&] {
        const std::string more = journal.take();
        taken += (taken.empty() || more.empty() ? "" : "; ") + more;
        return taken.find(text) != std::string::npos;
    });
    return taken;
}

// Settings in memory that every call succeeds on and nothing notes; the
// boxes' managers override what they note or refuse.
class MemorySettings : public KZCOM::Supports<pavo_localui::ISettingsManager>
{
public:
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
    bool Save() override { return true; }
    void shutdown() override {}

protected:
    ~MemorySettings() override = default;

    std::mutex mLock;   // guards mValues and what the managers add
    std::map<std::string, std::string> mValues;
};

class LocalUIBox : public kz_widgets_test::LuiWindowsBox
{
protected:
    void SetUp() override
    {
        // The in-process manager, before the box's first use makes the stub.
        StatusManager::getInstance(false);
        WidgetBox::SetUp();
        if (HasFatalFailure())
            return;
        mControl = new pavo_test::FakeControl();
    }

    // The windows at the platform's size, the thread, and the controller
    // over the settings.
    void openLocalUI(pavo_localui::ISettingsManager* settings)
    {
        openLuiWindows();
        if (HasFatalFailure())
            return;
        makeLocalUI(settings);
    }

    // The controller alone, on the box's rendering service, windows and
    // thread.
    void makeLocalUI(pavo_localui::ISettingsManager* settings)
    {
        mUI.reset(new pavo_localui::LocalUI());
        ASSERT_TRUE(mUI->Init(mRendering.get(), mLui.get(), mBackground.get(), mForeground.get(), mRemoteUi.get(),
                              settings, mControl.get()));
    }

    // Everything posted has reached the status manager's listeners and the
    // LUI thread has run what they queued, three times over for answers
    // that post again.
    void settle()
    {
        for (int pass = 0; pass < 3; ++pass) {
            StatusManager::getInstance(false)->sync(10000);
            drainLui();
        }
    }

    // Queued on the LUI thread; returns at once.
    template <class F>
    void onLuiLater(F f)
    {
        struct Call final : public Tolvane::AsyncEventAgent {
            explicit Call(F f) : mF(std::move(f)) {}
            void deliver() override { mF(); }
            void* getDeliveryTarget() const override { return nullptr; }
            F mF;
        };
        (new Call(std::move(f)))->send(mLui.get());
    }

    void closeLocalUI()
    {
        if (mUI)
            mUI->shutdown();
        mUI.reset();
    }

    // The controller, the thread and the windows gone, and the statuses the
    // box's tests post back to their defaults for the next test.
    void closeLocalUIBox(const StatusKeys& posted)
    {
        closeLocalUI();
        closeLuiWindows();
        StatusManager::getInstance(false)->resetStatus(posted);
        StatusManager::getInstance(false)->sync(10000);
    }

    Journal mJournal;
    Tolvane::SmartPtr<pavo_test::FakeControl> mControl;
    std::unique_ptr<pavo_localui::LocalUI> mUI;
};

} // namespace lui_test
