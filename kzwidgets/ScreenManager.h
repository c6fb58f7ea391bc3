#pragma once

#include "Animation.h"
#include "Container.h"
#include "FrameRecorder.h"
#include "IDisplayService.h"
#include "IGraphicsBuffer.h"
#include "IInputDispatcherListener.h"
#include "IScreenSaver.h"
#include "IWindow.h"
#include "IWindowRefreshListener.h"
#include "InputEvent.h"
#include "Screen.h"
#include "ScreenList.h"
#include "ScreenStackListener.h"

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace kz_widgets {

class TextRendererHelper;

// Owns the local UI's screens: a registry by name and the stack of those
// shown. Only the top screen is drawn (its foreground into the "LuiForeground"
// layer of the foreground window, what lies behind it into the background
// window) and gets keys. It steps the animations of the top screen, counts
// the screen time-out that starts the screen saver, and turns a few remote
// key names inside texts ("SELECT", "EXIT", ...) into pictures of the keys.
//
// Threads: everything runs on one event thread: the one handed to the
// constructor (the local UI's), or one of its own ("Screen Manager") when
// given none. A public call from another thread is posted there: the stack
// operations, registerScreen, addAnimation, startAnimations,
// notifyScreenEvent and resetScreenTimeout return at once (queued in call
// order); the others wait for it and return its result. Screens, stack
// listeners and the screen saver are only called on that thread.
//
// The stack operations take a flag `now` that says the caller runs on the
// thread and wants it done at once; callers pass false, and the operation
// is queued behind whatever the thread is doing (a push onto an empty stack
// made on the thread is done at once).
//
// After shutdown() every operation only logs.
class ScreenManager : public pavo_rendering::IInputDispatcherListener,
                      public pavo_windowmanager::IWindowRefreshListener
{
public:
    static const char kForegroundLayer[];             // "LuiForeground"
    static constexpr unsigned kDefaultTimeoutMs = 300000;
    static constexpr unsigned kScreenSaverTickMs = 3000;
    // One animation frame: the next step is posted this long after the last
    // one, so animations move at about 40 frames a second without keeping
    // the thread busy in between.
    static constexpr unsigned kStepIntervalMs = 25;

    // The windows are held with a reference; the remote-UI window is only
    // held. thread: borrowed, must outlive the screen manager; null makes
    // one of our own.
    ScreenManager(pavo_rendering::IDisplayService* display, pavo_windowmanager::IWindow* background,
                  pavo_windowmanager::IWindow* foreground, pavo_windowmanager::IWindow* remoteUi,
                  Tolvane::EventThread* thread);
    ~ScreenManager() override;   // shuts down first

    // Keys as the local-UI controller hands them over, on our thread: a
    // press wakes a running screen saver and goes no further; a release
    // resets the screen time-out and reaches the screen only when its press
    // did.
    bool handleEvent(pavo_rendering::InputEvent event) override;
    void onWindowRefresh() override;   // draws nothing
    // (sync) The current screen's answer; false without one.
    virtual bool handleUIKey(pavo_rendering::InputEvent event, bool flag);

    void registerScreen(Screen* screen);   // null ignored; a later screen of a name replaces the earlier
    void pushScreen(std::string name, bool now = false);
    void popScreen(bool now = false);
    // Puts name in place of the top screen: listeners hear the old top
    // popped, and no push.
    void replaceScreen(std::string name, bool now = false);
    // Pops down to name; with name not on the stack, pops everything and
    // pushes it.
    void popToScreen(std::string name, bool now = false);
    void removeScreen(std::string name, bool now = false);
    void removeScreens(ScreenList names, bool now = false);
    void popAllScreens();   // (sync)

    void addAnimation(Animation* animation);   // to the current screen; dropped without one
    void startAnimations(bool flag = false);
    void stopAllAnimations();                  // (sync)
    // (queued) Hands the event to the current screen.
    void notifyScreenEvent(std::string event, bool flag = false);

    void update();            // (sync) draws the top screen and shows it
    void lockForeground();    // (sync) the local UI takes the screen
    void unlockForeground();  // (sync) and gives it back
    void clearForeground();   // (sync)

    void setScreenSaver(IScreenSaver* saver);   // (sync) borrowed; null for none
    void stopScreenSaver();                     // (sync)
    void resetScreenTimeout();                  // (queued)

    // (sync) Borrowed: each listener stays until removed or shutdown.
    void addScreenStackListener(ScreenStackListener* listener);
    void removeScreenStackListener(ScreenStackListener* listener);

    // (sync) queries.
    std::string getCurrentScreen();
    std::string getCurScreenProvider();
    uint32_t getScreenCount();
    bool currentScreenHasPiG();
    bool currentScreenIsOverlay();
    bool isScreenInStack(const std::string& name);
    Container* getScreenForeground(const std::string& name);   // no reference added
    pavo_rendering::RectSizeI getScreenCanvasSize() const;

    // Call while nothing draws (start-up).
    void addTextReplacementText(std::wstring from, std::wstring to);

    void shutdown();   // (sync)

private:
    ScreenManager(const ScreenManager&) = delete;
    ScreenManager& operator=(const ScreenManager&) = delete;

    Tolvane::EventDispatcher* dispatcher() const { return mThread; }
    bool onThread() const { return mThread->isThreadCurrent(); }
    // True when a stack operation has to go through the queue.
    bool mustQueue(bool now) const { return !(now && onThread()); }

    Screen* getScreen(const std::string& name);   // null, logged, when unknown
    void handleScreenEnabled();
    void handleScreenDisabled();
    void removeScreensNow(const ScreenList& names);
    void notifyPushed(const std::string& name);
    void notifyPopped(const std::string& name);
    void logScreenStack();

    // onOwnThread false: the thread has ended; nothing is told, all is let go.
    void doShutdown(bool onOwnThread);
    void doUpdate();
    // An animation step's frame drawn where it differs from the last one,
    // and only that composed; nothing at all when it equals the last. False
    // when the step needs a whole drawing (doUpdate) instead.
    bool drawStep();
    // The foreground drawn whole into the layer, recorded for the steps.
    void drawForeground(IGraphicsBuffer* layer);
    void noteUpdate(bool updated);
    void onScreenTimeout();
    void onStepAnimations();
    void deliverScreenEvent(std::string event);
    void startStepTimer(bool atOnce);
    void stopStepTimer();

    void loadTextReplacementMappings();
    void addTextReplacementIcon(const std::wstring& token, const std::string& file, float scale);

    ScreenList mScreenStack;
    Tolvane::SmartPtr<Container> mDrawnForeground;   // the current screen's, while it is drawn
    Tolvane::SmartPtr<Screen> mCurrentScreen;
    Tolvane::SmartPtr<Screen> mPreviousScreen;       // kept to draw an overlay over it
    std::map<std::string, Tolvane::SmartPtr<Screen>> mScreens;
    pavo_rendering::IDisplayService* mDisplay;       // borrowed: the rendering service's
    bool mShutdown;
    pavo_rendering::InputEvent mLastDispatchedKey;
    Tolvane::EventThread* mThread;
    bool mOwnsThread;
    bool mStepTimerRunning;
    pavo_rendering::RectSizeI mCanvas;
    TextRendererHelper* mTextReplacements;           // owned, installed for every text renderer
    bool mOverlay;                                   // the current screen is an overlay
    std::deque<ScreenStackListener*> mListeners;     // borrowed, in registration order
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mBackground;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mForeground;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mRemoteUi;   // held only
    int mScreenSaverState;                           // 1 screens shown, 2 screen saver runs
    // Sent again and again; each is queued at most once at a time.
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ScreenManager>> mStepEvent;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ScreenManager>> mScreenTimeoutEvent;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ScreenManager>> mUpdateEvent;
    IScreenSaver* mScreenSaver;                      // borrowed
    bool mUpdateFailing;                             // the last foreground update failed
    // What the foreground layer shows, blit by blit, while it shows the
    // current screen's foreground as the screen manager drew it.
    Tolvane::SmartPtr<FrameRecorder> mFrames;
};

} // namespace kz_widgets
