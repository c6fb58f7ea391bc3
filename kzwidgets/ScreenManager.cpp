/*
 * Runs a stack of named screens and shows the top one: draws it, feeds it keys, steps its
 * animations and times it out. Methods that find themselves on another thread post themselves to
 * the manager's thread and run again there, so the state needs no lock. A stack change disables
 * the old screen, edits the stack and enables the new top, which is drawn whole by doUpdate.
 * Animation steps try the cheaper drawStep first. A screen saver borrows the same drawing path and
 * timer events. After shutdown, calls are refused by testing mShutdown.
 */
#include "ScreenManager.h"

#include "Icon.h"
#include "ImageBackgroundPanel.h"
#include "TextRenderer.h"
#include "TextRendererHelper.h"

#include "IImageDecoder.h"
#include "pavocommon/PavoAssets.h"

#include "kz/Clock.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/File.h"
#include "kz/Log.h"
#include "kz/Path.h"

#include <algorithm>
#include <cassert>
#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

using pavo_rendering::InputEvent;
using pavo_windowmanager::IWindow;

const char ScreenManager::kForegroundLayer[] = "LuiForeground";

namespace {

// The two values of mScreenSaverState. While the saver runs, doUpdate ticks it instead of drawing
// the screen, and key presses are swallowed.
constexpr int kScreensShown = 1;
constexpr int kScreenSaverRuns = 2;

const char kNoBackgroundLayer[] = "";

} // namespace

ScreenManager::ScreenManager(IDisplayService* display, IWindow* background, IWindow* foreground, IWindow* remoteUi,
                             Tolvane::EventThread* thread)
    : mDisplay(display),
      mShutdown(false),
      mThread(thread),
      mOwnsThread(false),
      mStepTimerRunning(false),
      mCanvas{1920, 1080},
      mTextReplacements(new TextRendererHelper()),
      mOverlay(false),
      mBackground(background),
      mForeground(foreground),
      mRemoteUi(remoteUi),
      mScreenSaverState(kScreensShown),
      mScreenSaver(nullptr),
      mUpdateFailing(false),
      mFrames(new FrameRecorder())
{
    // With no thread passed in, the manager makes one and deletes it in the destructor; a thread
    // passed in stays the caller's.
    if (!mThread) {
        mThread = new Tolvane::EventThread("Screen Manager", 0);
        mOwnsThread = true;
    }
    // Construction goes on without a window. Later, handleScreenEnabled gives up without a
    // background buffer and doUpdate without a foreground window.
    if (!mBackground || !mForeground)
        KZ_LOG(0, "Screen manager without %s window: its screens are not drawn",
               mBackground ? "foreground" : "background");
    Drawable::setDisplayServiceInterface(mDisplay);
    loadTextReplacementMappings();
    // Widgets built without an explicit canvas take this size, 1920 by 1080.
    Drawable::setDefaultCanvasSize(mCanvas);
    TextRenderer::setTextRendererHelper(mTextReplacements);
    // These three agents are kept and sent again and again, so that a pending step, time-out or
    // redraw can be taken back with remove. One-off calls use a fresh agent each time.
    mStepEvent = new Tolvane::AsyncEventAgent0<ScreenManager>(this, &ScreenManager::onStepAnimations);
    mScreenTimeoutEvent = new Tolvane::AsyncEventAgent0<ScreenManager>(this, &ScreenManager::onScreenTimeout);
    mUpdateEvent = new Tolvane::AsyncEventAgent0<ScreenManager>(this, &ScreenManager::doUpdate);
}

ScreenManager::~ScreenManager()
{
    shutdown();
    if (!mShutdown) {
        // The thread had already ended and dropped the call: nothing else
        // touches our state any more, so it is let go of here, without
        // calling screens and listeners from a thread that is not theirs.
        KZ_LOG(2, "Screen manager's thread has ended before it: screens and listeners dropped untold");
        doShutdown(false);
    }
    // Agents point at this manager. A borrowed thread lives on after it, so one left in its queue
    // would call a destroyed object.
    if (mOwnsThread)
        delete mThread;
    else
        mThread->removeAgentsByReceiver(this);   // anything posted after shutdown
}

// ---------------------------------------------------------------------------
// Registry and stack

void ScreenManager::registerScreen(Screen* screen)
{
    if (!onThread()) {
        // Castable agent: the queued call keeps the screen alive until it runs.
        (new Tolvane::AsyncCastableEventAgent1<ScreenManager, Screen*, Tolvane::SmartPtr<Screen>>(
             this, &ScreenManager::registerScreen, Tolvane::SmartPtr<Screen>(screen)))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(0, "Cannot register screen, Screen Manager has shutdown");
        return;
    }
    if (!screen)
        return;
    KZ_LOG(6, "Registering screen [%s]", screen->getScreenName().c_str());
    // The registry holds a reference under the screen's own name; registering another screen of
    // that name replaces the entry.
    mScreens[screen->getScreenName()] = screen;
}

// The pointer is borrowed from the registry, with no reference added for the caller. A name that
// is not registered is logged and gives null.
Screen* ScreenManager::getScreen(const std::string& name)
{
    const auto found = mScreens.find(name);
    if (found == mScreens.end()) {
        KZ_LOG(0, "Invalid screen name [%s]", name.c_str());
        return nullptr;
    }
    return found->second.get();
}

void ScreenManager::pushScreen(std::string name, bool now)
{
    // A push onto an empty stack made on the thread shows at once: nothing
    // queued before it could be overtaken.
    if (mustQueue(now) && !(onThread() && !mShutdown && mScreenStack.empty())) {
        (new Tolvane::AsyncEventAgent2<ScreenManager, std::string, bool>(this, &ScreenManager::pushScreen,
                                                                        std::move(name), true))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot push screen, Screen Manager has shutdown");
        return;
    }
    // The covered screen is disabled before the new name goes on, and handleScreenEnabled then
    // reads that name from the back of the stack.
    if (!mScreenStack.empty())
        handleScreenDisabled();
    mScreenStack.push_back(name);
    handleScreenEnabled();
    // Told after enabling, because notifyPushed takes its flags from the current screen. A name
    // without a registered screen still goes onto the stack, and listeners then get false for both
    // flags.
    notifyPushed(name);
}

void ScreenManager::popScreen(bool now)
{
    if (mustQueue(now)) {
        (new Tolvane::AsyncEventAgent1<ScreenManager, bool>(this, &ScreenManager::popScreen, true))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot pop screen, Screen Manager has shutdown");
        return;
    }
    if (mScreenStack.empty())
        return;
    removeScreensNow(ScreenList{mScreenStack.back()});
}

void ScreenManager::replaceScreen(std::string name, bool now)
{
    // The posted call carries true for now, so that on arrival it does the work instead of asking
    // to be queued once more.
    if (mustQueue(now)) {
        (new Tolvane::AsyncEventAgent2<ScreenManager, std::string, bool>(this, &ScreenManager::replaceScreen,
                                                                        std::move(name), true))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot replace screen, Screen Manager has shutdown");
        return;
    }
    // With nothing to replace this is a plain push, including its notice to the listeners.
    if (mScreenStack.empty()) {
        pushScreen(name, true);
        return;
    }
    logScreenStack();
    // The top entry itself goes: with the same name lower on the stack too,
    // looking the name up from the bottom would take the wrong one.
    const std::string oldTop = mScreenStack.back();
    handleScreenDisabled();
    notifyPopped(oldTop);
    // A listener may have changed the stack during the notice, so the entry goes only if it is
    // still the top.
    if (!mScreenStack.empty() && mScreenStack.back() == oldTop)
        mScreenStack.pop_back();
    mScreenStack.push_back(name);
    logScreenStack();
    handleScreenEnabled();
}

void ScreenManager::popToScreen(std::string name, bool now)
{
    if (mustQueue(now)) {
        (new Tolvane::AsyncEventAgent2<ScreenManager, std::string, bool>(this, &ScreenManager::popToScreen,
                                                                        std::move(name), true))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot pop to screen, Screen Manager has shutdown");
        return;
    }
    // Already on top: the screen is neither disabled nor enabled again, and listeners hear
    // nothing.
    if (!mScreenStack.empty() && mScreenStack.back() == name) {
        KZ_LOG(6, "Screen %s is already the currently displayed screen", name.c_str());
        return;
    }
    if (!mScreenStack.empty())
        handleScreenDisabled();
    // Unwinds one entry at a time with a notice for each. From [A, B, C], going to A reports C and
    // then B and leaves A on top. Going to D, which is not there, reports all three, empties the
    // stack and falls through to pushing D below.
    while (!mScreenStack.empty() && mScreenStack.back() != name) {
        const std::string top = mScreenStack.back();
        notifyPopped(top);
        if (!mScreenStack.empty() && mScreenStack.back() == top)
            mScreenStack.pop_back();
    }
    // The wanted screen was found below, so it is shown again without a pushed notice: it had
    // never left the stack.
    if (!mScreenStack.empty()) {
        handleScreenEnabled();
        return;
    }
    mScreenStack.push_back(name);
    handleScreenEnabled();
    notifyPushed(name);
}

void ScreenManager::removeScreen(std::string name, bool now)
{
    if (mustQueue(now)) {
        (new Tolvane::AsyncEventAgent2<ScreenManager, std::string, bool>(this, &ScreenManager::removeScreen,
                                                                        std::move(name), true))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot remove screen, Screen Manager has shutdown");
        return;
    }
    removeScreensNow(ScreenList{name});
}

void ScreenManager::removeScreens(ScreenList names, bool now)
{
    if (mustQueue(now)) {
        (new Tolvane::AsyncEventAgent2<ScreenManager, ScreenList, bool>(this, &ScreenManager::removeScreens,
                                                                       std::move(names), true))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot remove screens, Screen Manager has shutdown");
        return;
    }
    removeScreensNow(names);
}

// Removes several names with at most one disable and one enable. For stack [A, B, C] and names C,
// B: C is disabled and removed, B becomes the back but was never enabled and so is not disabled,
// and A is enabled once at the end. Names not on the stack are skipped without a notice.
void ScreenManager::removeScreensNow(const ScreenList& names)
{
    assert(dispatcher()->isThreadCurrent());
    if (mScreenStack.empty() || names.empty())
        return;
    bool topDisabled = false;
    for (const std::string& name : names) {
        if (mScreenStack.empty())
            break;
        if (findScreenInList(mScreenStack, name) == mScreenStack.end())
            continue;
        // topDisabled remembers that the shown screen has been told already; whatever comes to the
        // back after it has not been enabled yet.
        if (!topDisabled && name == mScreenStack.back()) {
            handleScreenDisabled();
            topDisabled = true;
        }
        notifyPopped(name);
        // Looked up again: a listener may have changed the stack meanwhile.
        const ScreenListIter at = findScreenInList(mScreenStack, name);
        if (at != mScreenStack.end())
            mScreenStack.erase(at);
    }
    // An empty stack has no use for cached background pictures. Otherwise a new top is enabled
    // only if the shown screen went; removing a covered one leaves the display alone.
    if (mScreenStack.empty())
        ImageBackgroundPanel::clearAllCachedImages();
    else if (topDisabled)
        handleScreenEnabled();
}

void ScreenManager::popAllScreens()
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent0<ScreenManager>(this, &ScreenManager::popAllScreens))->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot pop all screens, Screen Manager has shutdown");
        return;
    }
    if (mScreenStack.empty())
        return;
    // One disable is enough, since of the stacked screens only the top is enabled. The ones below
    // are just reported to the listeners as they go.
    handleScreenDisabled();
    while (!mScreenStack.empty()) {
        const std::string top = mScreenStack.back();
        notifyPopped(top);
        if (!mScreenStack.empty() && mScreenStack.back() == top)
            mScreenStack.pop_back();
    }
    ImageBackgroundPanel::clearAllCachedImages();
}

// Takes the current screen off the display before the stack is changed. Callers follow it with
// handleScreenEnabled when a screen is to be shown next.
void ScreenManager::handleScreenDisabled()
{
    assert(dispatcher()->isThreadCurrent());
    // Remembered so that an overlay enabled next can draw the screen it covers. It becomes null
    // too if no screen was current.
    mPreviousScreen = mCurrentScreen;
    if (mCurrentScreen) {
        mCurrentScreen->screenDisabled();
        mCurrentScreen = nullptr;
    }
    if (mDrawnForeground) {
        // Detaches the widget tree from the layer, so a screen that is not shown holds no buffer
        // to draw into.
        mDrawnForeground->setBuffer(nullptr);
        mDrawnForeground = nullptr;
    }
    // The recorded frame belongs to the tree just taken away; without this, the next screen's step
    // could be compared with it.
    mFrames->forget();
}

// Makes the name at the back of the stack the current screen: background first, then the screen's
// own hook, then the foreground, the time-out and the step timer. It gives up early, leaving no
// current screen, when there is no background buffer or the name is not registered.
void ScreenManager::handleScreenEnabled()
{
    assert(dispatcher()->isThreadCurrent());
    IGraphicsBuffer* background = mBackground ? mBackground->getGraphicsBuffer(kNoBackgroundLayer) : nullptr;
    const std::string name = mScreenStack.empty() ? std::string() : mScreenStack.back();
    // Only a screen that gets enabled becomes the current one, so that no
    // key or disable reaches a screen that was never told it is shown.
    Tolvane::SmartPtr<Screen> screen(getScreen(name));
    if (!background) {
        KZ_LOG(0, "LUI Background buffer is NULL!");
        return;
    }
    if (!screen)
        return;
    mCurrentScreen = screen;

    // mOverlay still describes the screen enabled before this one, as it is set anew only further
    // down.
    if (!mOverlay) {
        // An overlay is laid over a faded picture of the screen it covers.
        Container* below = mPreviousScreen ? mPreviousScreen->getForeground() : nullptr;
        if (screen->isOverlay() && below) {
            // The covered tree is lent the background buffer for one draw and detached again. Its
            // screen then fades the picture before the overlay adds its own background.
            below->setBuffer(background);
            below->draw();
            below->setBuffer(nullptr);
            mPreviousScreen->prerenderBackgroundFade(background);
        }
    } else {
        // The screen before was an overlay, so the background still holds what was prepared for
        // it; start from an empty one.
        background->clear();
    }
    screen->prerenderBackground(background);
    mOverlay = screen->isOverlay();
    screen->screenEnabled();

    // Fetched after screenEnabled, so a tree that the screen builds or replaces in that hook is
    // the one drawn.
    mDrawnForeground = screen->getForeground();
    if (mDrawnForeground)
        mDrawnForeground->damageLabels();
    for (IWindow* window : {mBackground.get(), mForeground.get()}) {
        if (!window)
            continue;
        if (mOverlay)
            window->showAsOverlay();
        else
            window->showAsScreen();
    }
    doUpdate();
    // Starts the idle time of the new screen. If the screen saver was running, this also ends it
    // and draws the screen that doUpdate had just left to the saver.
    resetScreenTimeout();
    // Animations left running when the screen was covered go on where the
    // clock has got to; the step timer ended while they were not shown.
    if (!mStepTimerRunning && screen->getNumAnimationsRunning() != 0)
        startStepTimer(true);
}

void ScreenManager::notifyPushed(const std::string& name)
{
    const bool pig = mCurrentScreen && mCurrentScreen->hasPiG();
    const bool overlay = mCurrentScreen && mCurrentScreen->isOverlay();
    // A copy: a listener may add or remove listeners from its call.
    const std::deque<ScreenStackListener*> listeners = mListeners;
    for (ScreenStackListener* listener : listeners)
        listener->screenPushed(name, pig, overlay);
}

void ScreenManager::notifyPopped(const std::string& name)
{
    // Walks a copy for the same reason as notifyPushed.
    const std::deque<ScreenStackListener*> listeners = mListeners;
    for (ScreenStackListener* listener : listeners)
        listener->screenPopped(name);
}

void ScreenManager::logScreenStack()
{
    // Spares the walk over the stack when this log level is off.
    if (!KZ_LOG_ON(7))
        return;
    KZ_LOG(7, "==Logging Screen Stack==");
    if (mScreenStack.empty())
        KZ_LOG(7, ">>NO SCREENS IN STACK<<");
    // Written from the top down, with the top entry marked by >>.
    for (auto it = mScreenStack.rbegin(); it != mScreenStack.rend(); ++it)
        KZ_LOG(7, it == mScreenStack.rbegin() ? ">>[%s]" : "[%s]", it->c_str());
    KZ_LOG(7, "==End of Screen Stack==");
}

// ---------------------------------------------------------------------------
// Drawing

void ScreenManager::update()
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent0<ScreenManager>(this, &ScreenManager::update))->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot update LUI windows, Screen Manager has shutdown");
        return;
    }
    doUpdate();
}

// Draws one whole frame into the foreground layer, either the screen's tree or a tick of the
// screen saver, and has the window show it. An empty stack or a missing foreground window makes it
// do nothing.
void ScreenManager::doUpdate()
{
    assert(dispatcher()->isThreadCurrent());
    if (mScreenStack.empty() || !mForeground)
        return;
    mForeground->prepareLayer(kForegroundLayer);
    mForeground->show(kForegroundLayer);
    IGraphicsBuffer* layer = mForeground->getGraphicsBuffer(kForegroundLayer);
    // Without a screen saver to tick, the screens come back in this very
    // drawing rather than after a blank one.
    if (mScreenSaverState == kScreenSaverRuns && !mScreenSaver)
        mScreenSaverState = kScreensShown;
    // In the other branch the saver is about to draw, or there is no tree, so the recorded frame
    // no longer matches the layer and is dropped.
    if (mScreenSaverState != kScreenSaverRuns && mDrawnForeground)
        drawForeground(layer);
    else
        mFrames->forget();
    // The saver pointer is set whenever this is reached in the running state, thanks to the
    // fallback above.
    if (mScreenSaverState == kScreenSaverRuns) {
        // Takes back a tick that is still pending. Otherwise an update from elsewhere during the
        // saver would leave two chains of timed ticks.
        mUpdateEvent->remove(dispatcher());
        mScreenSaver->handleScreenSaverTick(layer);
    }
    // Null in place of a rect goes with a whole frame; drawStep passes the part it changed.
    noteUpdate(mForeground->update(kForegroundLayer, nullptr));
    if (mScreenSaverState == kScreenSaverRuns)
        mUpdateEvent->sendTimed(dispatcher(), kScreenSaverTickMs);
}

// Draws the whole tree and leaves a recording of its blits behind, which the next drawStep
// compares against.
void ScreenManager::drawForeground(IGraphicsBuffer* layer)
{
    // Stays attached after the draw: drawStep gets its layer from getAssignedBuffer.
    mDrawnForeground->setBuffer(layer);
    IBlitter* blitter = Drawable::getBlitterInterface();
    // Recording needs both a blitter and a layer. Without them the tree is drawn directly, and the
    // forgotten frame makes the next step draw whole as well.
    if (!blitter || !layer) {
        mFrames->forget();
        mDrawnForeground->draw();
        return;
    }
    // Recorded as drawn, so that an animation step can draw only what it
    // changes. The tree draws through the recorder, which hands every blit
    // on to the shared blitter.
    mFrames->begin(blitter, layer, true);
    // The blitter is shared by the drawables, so the recorder must stand in for this one draw only
    // and the real blitter come back right after it.
    Drawable::setBlitterInterface(mFrames.get());
    mDrawnForeground->draw();
    Drawable::setBlitterInterface(blitter);
    mFrames->endWhole();
}

// Tries to show an animation step by redrawing only what changed. True means the step is dealt
// with, even if nothing had to be drawn; false sends the caller to doUpdate for a whole frame.
bool ScreenManager::drawStep()
{
    // A partial frame needs an earlier whole one to build on: the saver must not own the layer,
    // the last window update must have worked and a recorded frame must exist.
    if (mScreenSaverState == kScreenSaverRuns || !mDrawnForeground || !mForeground || mUpdateFailing ||
        !mFrames->lastTarget())
        return false;
    // The layer the tree was last drawn into whole: a layer keeps its
    // buffer, so the window need not be asked again on every step.
    IGraphicsBuffer* layer = mDrawnForeground->getAssignedBuffer();
    IBlitter* blitter = Drawable::getBlitterInterface();
    // The recording is valid for the layer it was made on and no other.
    if (!blitter || !layer || layer != mFrames->lastTarget())
        return false;
    // A rehearsal: the tree's blits into the layer are held back and
    // compared with the last frame's, and only the part of the layer where
    // they differ is erased and drawn again. Most steps of a slow movement
    // change no pixel, and those draw and compose nothing.
    mFrames->begin(blitter, layer, false);
    Drawable::setBlitterInterface(mFrames.get());
    mDrawnForeground->draw();
    Drawable::setBlitterInterface(blitter);
    pavo_rendering::Rect drawn{};
    // With no change the window is not even updated. When the recorder asks for a whole drawing,
    // false leads to doUpdate, which prepares the layer again. The rect is used only in the third
    // case.
    switch (mFrames->drawChanges(drawn)) {
    case FrameRecorder::Outcome::kUnchanged:
        return true;
    case FrameRecorder::Outcome::kDrawWhole:
        return false;
    case FrameRecorder::Outcome::kDrawn:
        break;
    }
    // Naming the part drawn spares the window composing the rest of the
    // layer: nothing else of it was drawn since its last update.
    noteUpdate(mForeground->update(kForegroundLayer, &drawn));
    return true;
}

void ScreenManager::noteUpdate(bool updated)
{
    // A layer not shown keeps nothing a later part can be laid onto.
    if (!updated)
        mFrames->forget();
    // Logged when updates start and stop failing, not for every frame.
    if (updated == mUpdateFailing) {
        // The test above is true just when the state flips: a failed update (false) while not
        // failing (false), or a good one (true) while failing (true). Repeated results of the same
        // kind log nothing.
        mUpdateFailing = !updated;
        if (mUpdateFailing)
            KZ_LOG(2, "Foreground window did not update, the screen keeps its last picture until one does");
        else
            KZ_LOG(5, "Foreground window updates again");
    }
}

void ScreenManager::onWindowRefresh() {}

void ScreenManager::lockForeground()
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent0<ScreenManager>(this, &ScreenManager::lockForeground))->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot lock foreground, Screen Manager has shutdown");
        return;
    }
    if (mBackground)
        mBackground->show(kNoBackgroundLayer);
    if (mForeground) {
        // The lock comes before the layer is prepared and shown, and unlockForeground lifts it
        // last, so in both methods those steps happen on a locked layer.
        mForeground->lockLayer(kForegroundLayer);
        mFrames->forget();   // erased
        mForeground->prepareLayer(kForegroundLayer);
        mForeground->show(kForegroundLayer);
    }
}

void ScreenManager::unlockForeground()
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent0<ScreenManager>(this, &ScreenManager::unlockForeground))->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot unlock foreground, Screen Manager has shutdown");
        return;
    }
    // The next screen enabled is treated as following an ordinary screen, so the background is not
    // cleared for it.
    mOverlay = false;
    if (mBackground)
        mBackground->showAsOverlay();
    if (mForeground) {
        mForeground->showAsOverlay();
        mFrames->forget();   // erased
        mForeground->prepareLayer(kForegroundLayer);
        mForeground->show(kForegroundLayer);
        mForeground->unlockLayer(kForegroundLayer);
    }
    // A push onto an empty stack skips handleScreenDisabled and so would keep this pointer.
    // Dropping it stops an overlay pushed that way from drawing a long-gone screen beneath itself.
    mPreviousScreen = nullptr;
}

// Hides both windows but leaves stack and current screen as they are; the next doUpdate with a
// screen on the stack shows the foreground layer again.
void ScreenManager::clearForeground()
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent0<ScreenManager>(this, &ScreenManager::clearForeground))->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot clear foreground, Screen Manager has shutdown");
        return;
    }
    if (mBackground)
        mBackground->hide(kNoBackgroundLayer);
    if (mForeground) {
        mFrames->forget();   // erased
        mForeground->prepareLayer(kForegroundLayer);
        mForeground->hide(kForegroundLayer);
    }
}

// ---------------------------------------------------------------------------
// Keys

bool ScreenManager::handleEvent(InputEvent event)
{
    if (!onThread())
        return (new Tolvane::SyncRetEventAgent1<ScreenManager, bool, InputEvent>(this, &ScreenManager::handleEvent,
                                                                                 event))
            ->send(dispatcher());
    if (!event.released) {
        // The first press only wakes the box from its screen saver.
        if (mScreenSaverState == kScreenSaverRuns)
            return true;
    } else {
        // The release, not the press, restarts the idle time and ends a running screen saver.
        resetScreenTimeout();
        // A release whose press went nowhere (it woke the screen saver, or
        // began before the screen came up) goes nowhere either.
        if (event.key != mLastDispatchedKey.key)
            return true;
    }
    // Noted for releases as well as presses, and before the screen sees the event.
    mLastDispatchedKey = event;
    return handleUIKey(event, true);
}

bool ScreenManager::handleUIKey(InputEvent event, bool flag)
{
    if (!onThread())
        return (new Tolvane::SyncRetEventAgent2<ScreenManager, bool, InputEvent, bool>(
                    this, &ScreenManager::handleUIKey, event, flag))
            ->send(dispatcher());
    // False tells the caller that nobody took the key, here and when no screen is current.
    if (mShutdown) {
        KZ_LOG(5, "Screen Manager has shutdown, cannot handle UI key");
        return false;
    }
    if (!mCurrentScreen)
        return false;
    Tolvane::SmartPtr<Screen> screen(mCurrentScreen);   // the screen may pop itself on the key
    return screen->handleUIKey(event, flag);
}

// ---------------------------------------------------------------------------
// Screen time-out and screen saver

void ScreenManager::setScreenSaver(IScreenSaver* saver)
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent1<ScreenManager, IScreenSaver*>(this, &ScreenManager::setScreenSaver, saver))
            ->send(dispatcher());
        return;
    }
    // Null may be set even while the saver runs: the next doUpdate finds no saver and brings the
    // screen back.
    mScreenSaver = saver;
}

// Begins a fresh idle period for the current screen and ends the screen saver if it runs. Keys
// being released and screens being enabled both lead here.
void ScreenManager::resetScreenTimeout()
{
    if (!onThread()) {
        (new Tolvane::AsyncEventAgent0<ScreenManager>(this, &ScreenManager::resetScreenTimeout))->send(dispatcher());
        return;
    }
    if (mShutdown)
        return;
    // Takes back the earlier timer, so one time-out at most is pending.
    mScreenTimeoutEvent->remove(dispatcher());
    // Must come before the new timer is sent, because stopScreenSaver removes mScreenTimeoutEvent
    // and would cancel it.
    if (mScreenSaverState == kScreenSaverRuns)
        stopScreenSaver();
    // Without a current screen the default period applies. A negative value ends here with no
    // timer, so the screen saver does not start by itself either.
    const int seconds = mCurrentScreen ? mCurrentScreen->getTimeoutSec() : 0;
    if (seconds < 0)
        return;
    // The timer counts milliseconds: 30 seconds become 30000.
    const unsigned delayMs = seconds == 0 ? kDefaultTimeoutMs : 1000u * unsigned(seconds);
    mScreenTimeoutEvent->sendTimed(dispatcher(), delayMs);
}

void ScreenManager::onScreenTimeout()
{
    assert(dispatcher()->isThreadCurrent());
    mScreenTimeoutEvent->remove(dispatcher());
    // A screen with a positive time-out of its own gets the call in place of the screen saver. No
    // new timer is sent here; the next resetScreenTimeout does that.
    if (mCurrentScreen && mCurrentScreen->getTimeoutSec() > 0) {
        Tolvane::SmartPtr<Screen> screen(mCurrentScreen);   // it may pop itself
        screen->screenTimeout();
        return;
    }
    // The saver may decline by returning false, and then the screen simply stays.
    if (mScreenSaver && mScreenSaver->handleScreenTimeout()) {
        KZ_LOG(5, "Starting screensaver");
        mScreenSaverState = kScreenSaverRuns;
        // Draws the first tick at once and sends the timer for the next one.
        doUpdate();
    }
}

// Brings the screen back and tells the saver. Called directly, it also cancels the pending
// time-out, so idleness is not watched again until the next resetScreenTimeout.
void ScreenManager::stopScreenSaver()
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent0<ScreenManager>(this, &ScreenManager::stopScreenSaver))->send(dispatcher());
        return;
    }
    KZ_LOG(5, "Stopping screensaver");
    if (mScreenSaverState == kScreenSaverRuns) {
        // Changed before doUpdate, which would otherwise tick the saver again and schedule a
        // further tick.
        mScreenSaverState = kScreensShown;
        doUpdate();
    }
    mUpdateEvent->remove(dispatcher());
    mScreenTimeoutEvent->remove(dispatcher());
    if (mScreenSaver)
        mScreenSaver->handleScreenSaverStopped();
}

// ---------------------------------------------------------------------------
// Animations

void ScreenManager::addAnimation(Animation* animation)
{
    // Held for the call: callers hand over an animation they keep no
    // reference to, and one the screen refuses must not be left behind.
    Tolvane::SmartPtr<Animation> held(animation);
    if (!onThread()) {
        (new Tolvane::AsyncCastableEventAgent1<ScreenManager, Animation*, Tolvane::SmartPtr<Animation>>(
             this, &ScreenManager::addAnimation, held))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot add animation, Screen Manager has shutdown");
        return;
    }
    // The animation goes to the screen that is current when the call runs on the thread, which may
    // not be the one shown when it was posted.
    if (!mCurrentScreen || !animation) {
        KZ_LOG(2, "No current screen or no animation (%p): animation dropped", static_cast<void*>(animation));
        return;
    }
    // Set before the screen takes the animation, so it knows its manager by the time it is
    // started.
    animation->setScreenManager(this);
    mCurrentScreen->addAnimation(animation);
}

void ScreenManager::startAnimations(bool flag)
{
    if (!onThread()) {
        (new Tolvane::AsyncEventAgent1<ScreenManager, bool>(this, &ScreenManager::startAnimations, flag))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot start animations, Screen Manager has shutdown");
        return;
    }
    if (!mCurrentScreen)
        return;
    mCurrentScreen->startAnimations(Tolvane::Clock::nowMs());
    // A timer already running picks the new animations up on its next step, so it is started only
    // when idle.
    if (!mStepTimerRunning && mCurrentScreen->getNumAnimationsRunning() != 0)
        startStepTimer(true);
}

// Stops what runs on the current screen only. Animations on covered screens keep their running
// state and go on when handleScreenEnabled shows those screens again.
void ScreenManager::stopAllAnimations()
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent0<ScreenManager>(this, &ScreenManager::stopAllAnimations))->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot stop animations, Screen Manager has shutdown");
        return;
    }
    if (mCurrentScreen && mCurrentScreen->getNumAnimationsRunning() != 0)
        mCurrentScreen->stopAnimations();
    stopStepTimer();
}

void ScreenManager::startStepTimer(bool atOnce)
{
    mStepTimerRunning = true;
    // Removing a pending step first keeps a single chain of steps, whatever state the timer was
    // in.
    mStepEvent->remove(dispatcher());
    if (atOnce)
        mStepEvent->send(dispatcher());
    else
        mStepEvent->sendTimed(dispatcher(), kStepIntervalMs);
}

void ScreenManager::stopStepTimer()
{
    mStepEvent->remove(dispatcher());
    mStepTimerRunning = false;
}

// One turn of the animation loop: step, draw, then either stop the timer or send the next turn.
void ScreenManager::onStepAnimations()
{
    assert(dispatcher()->isThreadCurrent());
    // Keeps the screen alive even if a step makes it leave the stack or the registry.
    Tolvane::SmartPtr<Screen> screen(mCurrentScreen);
    // Nothing to move (the screen changed, or its animations ended without
    // a step): the timer ends instead of stepping an idle screen.
    if (!screen || screen->getNumAnimationsRunning() == 0) {
        KZ_LOG(7, "No animation runs on the current screen, step timer stopped");
        stopStepTimer();
        return;
    }
    screen->stepAnimations(Tolvane::Clock::nowMs());
    // Drawn before asking whether animations still run, so the final position of one that ended in
    // this very step is shown.
    if (!drawStep())
        doUpdate();
    if (screen->getNumAnimationsRunning() == 0 || screen != mCurrentScreen) {
        stopStepTimer();
        return;
    }
    // Paced: the next frame comes one interval after this one was drawn,
    // so the thread is free for keys and time-outs in between.
    mStepEvent->sendTimed(dispatcher(), kStepIntervalMs);
}

void ScreenManager::notifyScreenEvent(std::string event, bool)
{
    // Always through the queue, even on the thread: an animation sends its
    // events from inside the screen's step, where the screen must not yet
    // change its own animation list.
    (new Tolvane::AsyncEventAgent1<ScreenManager, std::string>(this, &ScreenManager::deliverScreenEvent,
                                                               std::move(event)))
        ->send(dispatcher());
}

// The event goes to the screen current at delivery. If the stack changed while it was queued, the
// new top receives it, and with no current screen it is dropped.
void ScreenManager::deliverScreenEvent(std::string event)
{
    assert(dispatcher()->isThreadCurrent());
    if (mCurrentScreen) {
        Tolvane::SmartPtr<Screen> screen(mCurrentScreen);
        screen->handleScreenEvent(event);
    }
}

// ---------------------------------------------------------------------------
// Listeners and queries

void ScreenManager::addScreenStackListener(ScreenStackListener* listener)
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent1<ScreenManager, ScreenStackListener*>(
             this, &ScreenManager::addScreenStackListener, listener))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot add screen stack listener, Screen Manager has shutdown");
        return;
    }
    // Null and a listener already in the list are ignored, so one added twice is still told once.
    if (listener && std::find(mListeners.begin(), mListeners.end(), listener) == mListeners.end())
        mListeners.push_back(listener);
}

void ScreenManager::removeScreenStackListener(ScreenStackListener* listener)
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent1<ScreenManager, ScreenStackListener*>(
             this, &ScreenManager::removeScreenStackListener, listener))
            ->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(2, "Cannot remove screen stack listener, Screen Manager has shutdown");
        return;
    }
    // Removing an unknown listener changes nothing. A removal made from inside a notice takes
    // effect with the next one, since the current round walks its own copy.
    mListeners.erase(std::remove(mListeners.begin(), mListeners.end(), listener), mListeners.end());
}

// Answers from the stack, so the name comes back even if its screen is not registered and never
// became current.
std::string ScreenManager::getCurrentScreen()
{
    if (!onThread())
        return (new Tolvane::SyncRetEventAgent0<ScreenManager, std::string>(this, &ScreenManager::getCurrentScreen))
            ->send(dispatcher());
    if (mShutdown) {
        KZ_LOG(6, "No current screen, Screen Manager has shutdown");
        return std::string();
    }
    return mScreenStack.empty() ? std::string() : mScreenStack.back();
}

std::string ScreenManager::getCurScreenProvider()
{
    if (!onThread())
        return (new Tolvane::SyncRetEventAgent0<ScreenManager, std::string>(this,
                                                                            &ScreenManager::getCurScreenProvider))
            ->send(dispatcher());
    if (mShutdown) {
        KZ_LOG(6, "No current screen, Screen Manager has shutdown");
        return std::string();
    }
    if (mScreenStack.empty())
        return std::string();
    // Looked up in the registry by the top name rather than through mCurrentScreen.
    Screen* screen = getScreen(mScreenStack.back());
    return screen ? screen->getProviderName() : std::string();
}

uint32_t ScreenManager::getScreenCount()
{
    if (!onThread())
        return (new Tolvane::SyncRetEventAgent0<ScreenManager, uint32_t>(this, &ScreenManager::getScreenCount))
            ->send(dispatcher());
    if (mShutdown) {
        KZ_LOG(6, "Screen Manager has shutdown, there are no screens");
        return 0;
    }
    return uint32_t(mScreenStack.size());
}

bool ScreenManager::currentScreenHasPiG()
{
    if (!onThread())
        return (new Tolvane::SyncRetEventAgent0<ScreenManager, bool>(this, &ScreenManager::currentScreenHasPiG))
            ->send(dispatcher());
    if (mShutdown) {
        KZ_LOG(6, "No current screen, Screen Manager has shutdown");
        return false;
    }
    // Asks the screen actually enabled, so it is false while the top name has no enabled screen.
    return mCurrentScreen && mCurrentScreen->hasPiG();
}

bool ScreenManager::currentScreenIsOverlay()
{
    if (!onThread())
        return (new Tolvane::SyncRetEventAgent0<ScreenManager, bool>(this, &ScreenManager::currentScreenIsOverlay))
            ->send(dispatcher());
    if (mShutdown) {
        KZ_LOG(6, "No current screen, Screen Manager has shutdown");
        return false;
    }
    return mCurrentScreen && mCurrentScreen->isOverlay();
}

bool ScreenManager::isScreenInStack(const std::string& name)
{
    // The name can travel by reference because the caller waits for the answer and keeps the
    // string alive meanwhile.
    if (!onThread())
        return (new Tolvane::SyncRetEventAgent1<ScreenManager, bool, const std::string&>(
                    this, &ScreenManager::isScreenInStack, name))
            ->send(dispatcher());
    if (mShutdown) {
        KZ_LOG(6, "Screen Manager has shutdown, the screen stack is empty");
        return false;
    }
    return findScreenInList(mScreenStack, name) != mScreenStack.end();
}

Container* ScreenManager::getScreenForeground(const std::string& name)
{
    if (!onThread())
        return (new Tolvane::SyncRetEventAgent1<ScreenManager, Container*, const std::string&>(
                    this, &ScreenManager::getScreenForeground, name))
            ->send(dispatcher());
    if (mShutdown) {
        KZ_LOG(6, "Cannot fetch screen foreground, Screen Manager has shutdown");
        return nullptr;
    }
    // Searches the registry, so the screen need not be on the stack. Null means an unknown name or
    // a tree not built yet; otherwise the container stays the screen's.
    Screen* screen = getScreen(name);
    return screen ? screen->getForeground() : nullptr;
}

pavo_rendering::RectSizeI ScreenManager::getScreenCanvasSize() const
{
    // A negative side is reported as 0.
    return pavo_rendering::RectSizeI{std::max(mCanvas.width, 0), std::max(mCanvas.height, 0)};
}

// ---------------------------------------------------------------------------
// Shutdown

void ScreenManager::shutdown()
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent0<ScreenManager>(this, &ScreenManager::shutdown))->send(dispatcher());
        return;
    }
    if (mShutdown) {
        KZ_LOG(6, "Screen Manager is already shutdown");
        return;
    }
    doShutdown(true);
}

// Lets go of the manager's state. onOwnThread is false when the destructor finds the thread
// already ended, and then screens and listeners are not called.
void ScreenManager::doShutdown(bool onOwnThread)
{
    if (onOwnThread) {
        // Both calls come before mShutdown is set, since they refuse to work after it, and before
        // the listeners are cleared, so that each popped screen is still reported.
        stopAllAnimations();
        popAllScreens();
    }
    mListeners.clear();
    mScreenStack.clear();
    mScreens.clear();
    Icon::clearAllCachedImages();
    ImageBackgroundPanel::clearAllCachedImages();
    // The text renderer's pointer is reset before the helper is deleted, so it is not left
    // pointing at freed memory.
    TextRenderer::setTextRendererHelper(nullptr);
    delete mTextReplacements;
    mTextReplacements = nullptr;
    mDisplay = nullptr;
    mStepEvent->remove(mThread);
    mStepTimerRunning = false;
    mShutdown = true;
    mCurrentScreen = nullptr;
    mPreviousScreen = nullptr;
    mDrawnForeground = nullptr;
    mFrames->forget();
    // Drops whatever is still queued for this manager, such as a time-out or redraw that the steps
    // above did not take back.
    mThread->removeAgentsByReceiver(this);
    mScreenSaver = nullptr;
    KZ_LOG(6, "Screen manager shut down: screens, listeners and queued events dropped");
}

// ---------------------------------------------------------------------------
// Key names in texts

void ScreenManager::addTextReplacementText(std::wstring from, std::wstring to)
{
    // The helper is gone after shutdown, and a late call then does nothing.
    if (mTextReplacements)
        mTextReplacements->addTextReplacement(from, to);
}

// Pairs key names found in texts with icon files. Three spellings of the dash key share one
// picture, and an icon that fails to load does not keep the others from being added.
void ScreenManager::loadTextReplacementMappings()
{
    struct Mapping {
        const wchar_t* token;
        const char* file;
    };
    static const Mapping kMappings[] = {
        {L"SELECT", "kez_btn_sel.png"},     {L"BACK", "kez_btn_back.png"},    {L"DASH (-)", "remote_dash.png"},
        {L"DASH(-)", "remote_dash.png"},    {L"DASH", "remote_dash.png"},     {L"ENTER", "remote_enter.png"},
        {L"EXIT", "remote_exit.png"},       {L"INFO", "remote_info.png"},     {L"MUTE", "remote_mute.png"},
        {L"PREV", "remote_prev.png"},
    };
    for (const Mapping& mapping : kMappings)
        addTextReplacementIcon(mapping.token, mapping.file, 1.0f);
}

// Finds, reads and decodes the icon, then registers it for the token. Each failure is logged and
// returns before registering, so texts go on showing the word.
void ScreenManager::addTextReplacementIcon(const std::wstring& token, const std::string& file, float scale)
{
    Tolvane::Path path;
    if (!pavo_common::PavoAssets::getSingleton()->findImage(file, path)) {
        KZ_LOG(0, "findImage failed for: %s", file.c_str());
        return;
    }
    if (!mDisplay) {
        KZ_LOG(2, "No display service: key icon %s not decoded, its name stays text", file.c_str());
        return;
    }
    Tolvane::SmartPtr<pavo_rendering::IImageDecoder> decoder;
    decoder = KZCOM::CreateInstanceHelper("KZImageDecoder");
    if (!decoder) {
        KZ_LOG(0, "No KZImageDecoder: key icon %s not decoded, its name stays text", file.c_str());
        return;
    }
    Tolvane::File input;
    // open reports success with 0 while loadImage returns true for it, hence the differing tests.
    // The file object stays in scope until decoding is over.
    if (input.open(path.getString(), Tolvane::File::kRead) != 0 || !decoder->loadImage(&input)) {
        KZ_LOG(0, "Key icon %s could not be read, its name stays text", path.getString().c_str());
        return;
    }
    TextReplacerIcon icon;
    // Decoded as PNG whatever the file is called, so an icon in another format is no use here.
    icon.image = decoder->decode(mDisplay, pavo_rendering::IImageDecoder::kImageTypePNG);
    icon.scale = scale;
    if (!icon.image) {
        KZ_LOG(0, "Key icon %s did not decode, its name stays text", path.getString().c_str());
        return;
    }
    // The helper needs no null test: doShutdown clears mDisplay together with it, so a call after
    // shutdown has already returned above.
    mTextReplacements->addTextReplacement(token, icon);
}

} // namespace kz_widgets
