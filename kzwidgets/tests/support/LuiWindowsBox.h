#pragma once

// The widget box with what the local UI runs on, made as the application
// makes it: the window-manager module with the local UI's three windows at
// the box's window size, the test clock, and an event thread standing in
// for the local UI's ("pavo::rvu").
//
// The boxes built on it decide when their own parts come and go around
// these, so the pieces are calls rather than SetUp and TearDown:
// openLuiWindows() after WidgetBox::SetUp, closeLuiWindows() before
// WidgetBox::TearDown, once everything that runs on the thread or draws
// into the windows is gone.
//
// Needs WM_MODULE (the window-manager module's file) and pavo_wm_api.

#include "WidgetBox.h"

#include "IWindow.h"
#include "IWindowManager.h"
#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"

#include <memory>

namespace kz_widgets_test {

class LuiWindowsBox : public WidgetBox
{
protected:
    // The test clock first, so that no timer is posted on the real one;
    // then the windows and the thread.
    void openLuiWindows()
    {
        mClock.reset(new Tolvane::TestClock());
        makeWindows();
        if (::testing::Test::HasFatalFailure())
            return;
        mLui.reset(new Tolvane::EventThread("pavo::rvu"));
    }

    // The thread joined first: nothing queued may reach a window after.
    void closeLuiWindows()
    {
        mLui.reset();
        dropWindows();
        mClock.reset();
    }

    // The window-manager module loaded and the three windows made at the
    // size the platform gives the local UI.
    void makeWindows()
    {
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary(WM_MODULE));
        mWindows = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
        ASSERT_TRUE(mWindows);
        ASSERT_TRUE(mWindows->init());
        const pavo_rendering::RectSize size = windowSize();
        void* native = display()->getNativeDisplay();
        mBackground = mWindows->createWindow(native, size, "LuiBackgroundWindow");
        mForeground = mWindows->createWindow(native, size, "CCWindow");
        mRemoteUi = mWindows->createWindow(native, size, "RUIWindow");
        ASSERT_TRUE(mBackground && mForeground && mRemoteUi);
    }

    // The windows released and the window manager shut down and forgotten,
    // so that the next makeWindows gets a fresh one.
    void dropWindows()
    {
        mBackground = nullptr;
        mForeground = nullptr;
        mRemoteUi = nullptr;
        if (mWindows)
            mWindows->shutdown();
        mWindows = nullptr;
        KZCOM::getComponentManager()->unregisterService("WindowManager");
    }

    // Runs on the local UI's thread and waits for it.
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

    // Everything queued on the local UI's thread so far has run.
    void drainLui()
    {
        onLui([] {});
    }

    // Everything posted to the local UI's thread so far has run, timers
    // that fell due included: the first round trip lets the thread move
    // due timers into its queue, the second comes after them.
    void settleLui()
    {
        drainLui();
        drainLui();
    }

    // The test clock stepped, and the local UI's thread settled after it.
    void advance(uint64_t ms)
    {
        mClock->advance(ms);
        settleLui();
    }

    std::unique_ptr<Tolvane::TestClock> mClock;
    Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> mWindows;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mBackground;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mForeground;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mRemoteUi;
    std::unique_ptr<Tolvane::EventThread> mLui;
};

} // namespace kz_widgets_test
