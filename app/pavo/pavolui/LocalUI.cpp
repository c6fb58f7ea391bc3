/*
 * Runs the box's own screens as a stack of named elements, each served by a registered provider,
 * and hands the display to and from the remote UI. Starts and stops may be asked from other
 * threads but are carried to the LUI thread, where the stack changes. The first element to appear
 * takes the windows, captions and video; giveScreenBack returns them when none is left. Init must
 * come before use, and shutdown ends waiting callers before it lets the parts go. mElementLock
 * guards the stack, mInfoLock the flags and server texts, mHibernationLock the order between
 * standby and shut-down.
 */
#include "LocalUI.h"

#include "BuildTime.h"
#include "IVideoService.h"
#include "Drawable.h"
#include "RCS.h"
#include "ScreenManager.h"
#include "StatusManager.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/SystemClock.h"
#include "pavocommon/StringManager.h"

#include <algorithm>
#include <cassert>
#include <chrono>

KZ_LOG_MODULE()

#define PAVO_ASSERT_THREAD(d) assert(!(d) || (d)->isThreadCurrent())

namespace pavo_localui {

using pavo_rendering::InputEvent;

namespace {

const char kTimeOffset[] = "Time Offset";
const char kClientConnectionStatus[] = "Client Connection Status";
const char kConnected[] = "Common.Connected";
const char kDownloadCountCleared[] = "Software Download Count Cleared Event";

// A server's time further than this past the build is not believed: no
// software lives that long without an update.
constexpr uint32_t kPlausibleYears = 10;
// 365 days and six hours make 31557600 seconds, so ten years are 315576000, which fits in 32 bits.
constexpr uint32_t kSecondsPerYear = 365u * 24 * 3600 + 6 * 3600;

// Only the elements of these families may be called up by a server.
bool serverElement(const std::string& element)
{
    return element.find("org.rvualliance") != std::string::npos ||
           element.find("com.vexacom.rvu") != std::string::npos;
}

InputEvent defaultEvent()
{
    return InputEvent();
}

} // namespace

// One call carried by callOnLuiThread. Its end is told when the dispatcher
// lets it go: after it ran, or undelivered (removed by the shut-down, or
// dropped because the LUI thread ended).
class LocalUI::LuiCall final : public Tolvane::AsyncEventAgent
{
public:
    LuiCall(LocalUI* ui, std::function<bool()> work, std::shared_ptr<LuiCallState> state)
        : mUI(ui), mWork(std::move(work)), mState(std::move(state))
    {
    }

protected:
    void deliver() override
    {
        // The result is stored before mRan is set, so a call counts as run only once its work has
        // returned.
        mState->result = mWork();
        mRan = true;
    }
    // Names the LocalUI as the receiver, which lets removeAgentsByReceiver in doShutdown find
    // calls that are still queued.
    void* getDeliveryTarget() const override { return mUI; }

private:
    // The end is reported from the destructor and nowhere else, so the waiting caller wakes
    // whether the work ran or the call was dropped.
    ~LuiCall() override { mUI->endLuiCall(*mState, mRan); }

    LocalUI* mUI;   // outlives every queued call: its shut-down removes them
    std::function<bool()> mWork;
    std::shared_ptr<LuiCallState> mState;   // shared with the waiting caller
    bool mRan = false;
};

LocalUI::LocalUI()
    : mLuiThread(nullptr),
      mCallback(nullptr),
      mRemoteUINotified(false),
      mLocalUIVideoActive(false),
      mShowing(false),
      mCurrentProvider(nullptr),
      mElementLock("LocalUI::elements", true),
      mWantsToClose(false),
      mWantsToReboot(false),
      mHibernation(false),
      mVideoWindowUpdates(0),
      mShutDown(false),
      mRemoteControl(nullptr),
      mScreenManager(nullptr),
      mStringManager(pavo_common::StringManager::getSingleton()),
      mSubscribedEvents{kDownloadCountCleared}
{
}

// shutdown returns at once if it was done before. The removal after it catches events queued for
// this object since then.
LocalUI::~LocalUI()
{
    shutdown();
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

// Stores what it is given and builds the remote control and screen manager. The rendering service,
// LUI thread, background window and settings are required; the foreground window may be absent and
// is only logged.
bool LocalUI::Init(pavo_rendering::IRenderingService* renderingService, Tolvane::EventThread* luiThread,
                   pavo_windowmanager::IWindow* background, pavo_windowmanager::IWindow* foreground,
                   pavo_windowmanager::IWindow* remoteUi, ISettingsManager* settings,
                   pavo_rvu_upnp::IRvuUPnPControl* upnp)
{
    if (!renderingService) {
        KZ_LOG(0, "Assertion failed: %s", "renderingService");
        return false;
    }
    if (!luiThread) {
        KZ_LOG(0, "LocalUI: no LUI thread given, the local UI stays off");
        return false;
    }
    mRenderingService = renderingService;
    mLuiThread = luiThread;
    mBackgroundWindow = background;
    mForegroundWindow = foreground;
    mSettingsManager = settings;
    mUpnpControl = upnp;
    if (!background) {
        KZ_LOG(0, "LUI Background Window not provided");
        return false;
    }
    if (!foreground)
        KZ_LOG(7, "LUI Foreground Window not provided");
    if (!settings) {
        KZ_LOG(0, "Settings manager not provided");
        return false;
    }
    if (!mScreenSaver.Init(this)) {
        KZ_LOG(2, "Failed to initialize ScreenSaver");
        return false;
    }
    mRemoteControl = pavo_rcs::createRCSInstance(
        renderingService->getInputDispatcher(pavo_rendering::InputEventEnums::kInputSourceAll), settings);

    // Owned here by plain pointer; doShutdown deletes it after the providers are gone.
    mScreenManager = new kz_widgets::ScreenManager(renderingService->getDisplayService(), background, foreground,
                                                   remoteUi, luiThread);
    mScreenManager->setScreenSaver(&mScreenSaver);
    mScreenManager->addScreenStackListener(this);

    // These setters are static, so the blitter and display service apply to all drawables and not
    // to this object's alone.
    kz_widgets::Drawable::setBlitterInterface(renderingService->getBlitter());
    kz_widgets::Drawable::setDisplayServiceInterface(renderingService->getDisplayService());

    // Registered last, so that a status or event arriving at once finds everything above in place.
    StatusManager* status = StatusManager::getInstance(false);
    status->registerListener(this, luiThread);
    status->registerForEvent(this, mSubscribedEvents);
    status->registerForStatus(this, StatusKeys{kTimeOffset});
    KZ_LOG(5, "LocalUI: ready on thread %p with %s foreground window", static_cast<void*>(luiThread),
           foreground ? "a" : "no");
    return true;
}

// Ends the local UI once and returns when that is done. On the LUI thread the work runs directly;
// from elsewhere a synchronous event carries it there.
void LocalUI::shutdown()
{
    if (mShutDown)
        return;
    if (onLuiThread()) {
        doShutdown();
        return;
    }
    {
        // A standby that has begun runs whole first: it tells the remote UI
        // and stops the elements, and needs the LUI thread for that, so only
        // a shut-down asked elsewhere can wait for it. From here on a new one
        // does nothing. A standby on this thread is our caller.
        std::unique_lock<std::recursive_mutex> lock(mHibernationLock);
        // Set under the lock that guards the standby list, so a standby either is already in the
        // list checked below or finds the flag.
        mStopAsked = true;
        const std::thread::id self = std::this_thread::get_id();
        auto othersUnderWay = [&] {
            // A standby on the calling thread is left out of the count: waiting for it would mean
            // waiting for ourselves.
            return std::any_of(mStandbys.begin(), mStandbys.end(), [&](std::thread::id t) { return t != self; });
        };
        if (othersUnderWay()) {
            KZ_LOG(5, "LocalUI: the shut-down waits for the standby under way");
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> guard(mInfoLock);
                hook = mStandbyWaitHook;
            }
            if (hook) {
                // The hook runs with the lock released so that it may let the standby proceed;
                // whether one is still under way is looked up again afterwards.
                lock.unlock();
                hook();
                lock.lock();
            }
            mStandbyEnded.wait(lock, [&] { return !othersUnderWay(); });
        }
    }
    (new Tolvane::SyncEventAgent0<LocalUI>(this, &LocalUI::doShutdown))->send(mLuiThread);
}

// Takes everything down in dependency order: waiting threads, status callbacks, screens, the
// element stack, the providers, then the screen manager they draw with.
void LocalUI::doShutdown()
{
    PAVO_ASSERT_THREAD(mLuiThread);
    {
        // A standby or hibernation step under way on another thread holds
        // this lock while it uses the windows, outputs and settings we let
        // go below: it ends first, and a later one finds us shut down.
        std::lock_guard<std::recursive_mutex> hold(mHibernationLock);
        // The exchange lets exactly one caller through, should two get past the early check in
        // shutdown.
        if (mShutDown.exchange(true))
            return;
    }
    // First, so that a thread waiting on us is let go before anything below
    // joins it.
    closeLuiCalls();
    endDownloadCountWaits();
    if (mLuiThread) {
        StatusManager* status = StatusManager::getInstance(false);
        status->unregisterForEvent(this, mSubscribedEvents);
        status->unregisterListener(this);
    }
    if (mScreenManager) {
        // We stop listening first, so the screens the manager closes while shutting down are not
        // reported to us.
        mScreenManager->removeScreenStackListener(this);
        mScreenManager->shutdown();
    }
    releaseBonk();
    cancelKeyRepeat();
    mImageCache.clear();
    mLastLargeImage = nullptr;
    mRenderingService = nullptr;
    mSettingsManager = nullptr;
    std::vector<std::string> dropped;
    {
        ElementHold hold(*this);
        mCurrentProvider = nullptr;
        mCurrentElement.clear();
        mShowing = false;
        // Emptied through removeProvider so that stack listeners hear of each element; the
        // listener list is cleared only afterwards.
        while (!mElementStack.empty())
            removeProvider(0);
        // Threads in waitFor wake and finish: those waiting for a close see the empty stack, those
        // waiting for a start see isExiting.
        mElementCondition.Broadcast();
        mStackListeners.clear();
    }
    // Released before the screen manager is deleted, because the screens that providers hold still
    // use it.
    mProviders.clear();
    delete mScreenManager;
    mScreenManager = nullptr;
    mBackgroundWindow = nullptr;
    mForegroundWindow = nullptr;
    mUpnpControl = nullptr;
    // Drops what is still queued, carried calls included. Their callers were let go by
    // closeLuiCalls and no longer wait for them.
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
    KZ_LOG(5, "LocalUI: shut down");
}

// Runs work on the LUI thread and waits for its result. False means that the work returned false
// or that it never ran. It must not be called on the LUI thread, which would then wait for itself.
bool LocalUI::callOnLuiThread(const char* what, const std::string& element, std::function<bool()> work)
{
    // Shared, because the caller may be released by closeLuiCalls and leave while the call still
    // exists and writes its end. For the same reason the work must capture its arguments by value.
    auto state = std::make_shared<LuiCallState>();
    Tolvane::SmartPtr<LuiCall> call(new LuiCall(this, std::move(work), state));
    {
        // The check and the send share one lock with closeLuiCalls, so no call can be queued once
        // the calls are closed.
        std::lock_guard<std::mutex> guard(mLuiCallLock);
        if (!mLuiCallsClosed)
            call->send(mLuiThread);
    }
    // Has to come after the block above: dropping the last reference runs endLuiCall, which takes
    // mLuiCallLock itself.
    call = nullptr;   // a call that was not queued ends here
    std::unique_lock<std::mutex> lock(mLuiCallLock);
    mLuiCallEnded.wait(lock, [&] { return state->ended || mLuiCallsClosed; });
    // Looked at before the closing flag, so work that finished just as the shut-down began still
    // returns its result.
    if (state->ran)
        return state->result;
    KZ_LOG(2, "LocalUI: %s [%s] given up, %s", what, element.c_str(),
           mLuiCallsClosed ? "the local UI is shutting down" : "the LUI thread has ended");
    return false;
}

void LocalUI::endLuiCall(LuiCallState& state, bool ran)
{
    {
        // Both fields change under the lock the waiter checks them with, so the wake-up cannot
        // fall between its check and its sleep.
        std::lock_guard<std::mutex> guard(mLuiCallLock);
        state.ran = ran;
        state.ended = true;
    }
    // All callers share this condition, so all are woken and each looks at its own state.
    mLuiCallEnded.notify_all();
}

void LocalUI::closeLuiCalls()
{
    {
        std::lock_guard<std::mutex> guard(mLuiCallLock);
        mLuiCallsClosed = true;
    }
    mLuiCallEnded.notify_all();
}

void LocalUI::stopScreenSaver()
{
    if (!onLuiThread()) {
        // Calls itself again on the LUI thread, where the branch is not taken a second time.
        callOnLuiThread("stopScreenSaver", "", [this] {
            stopScreenSaver();
            return true;
        });
        return;
    }
    if (mScreenManager)
        mScreenManager->stopScreenSaver();
}

// ---------------------------------------------------------------------------
// Registry

bool LocalUI::registerProvider(ComponentProvider* provider)
{
    // A null provider counts as nothing to register, not as a failure.
    if (!provider)
        return true;
    // The registry keeps a reference. Order matters, as lookupProvider returns the first provider
    // that knows a handle.
    mProviders.push_back(Tolvane::SmartPtr<ComponentProvider>(provider));
    KZ_LOG(6, "LocalUI: provider %s registered with %u handles", provider->getName().c_str(),
           provider->getProviderHandles().size());
    return true;
}

void LocalUI::addElement(const std::string& element)
{
    // Wraps a bare element name in a plain provider whose name and only handle are that element.
    registerProvider(new LocalUIProvider(this, element, {element}));
}

std::vector<std::string> LocalUI::providerNames()
{
    std::vector<std::string> names;
    for (const auto& provider : mProviders)
        names.push_back(provider->getName());
    return names;
}

ComponentProvider* LocalUI::lookupProvider(const std::string& element)
{
    for (const auto& provider : mProviders)
        if (provider->hasElement(element))
            return provider.get();
    return nullptr;
}

bool LocalUI::listLocalUIElements(Tolvane::vector<std::string>& elements)
{
    elements.clear();
    for (const auto& provider : mProviders)
        for (const std::string& handle : provider->getProviderHandles())
            if (serverElement(handle))
                elements.push_back(handle);
    return true;
}

// ---------------------------------------------------------------------------
// Start

bool LocalUI::startProvider(std::string element, InputEvent event)
{
    KZ_LOG(4, "startProvider: element=[%s]", element.c_str());
    {
        // Held only for this check and released before popProvider is carried over, since the LUI
        // thread needs the same lock to do it.
        Tolvane::AutoLock hold(mElementLock);
        if (element == mCurrentElement) {
            KZ_LOG(4, "Element[%s is already running", element.c_str());
            return true;
        }
    }
    // Starting takes two steps: the current element is stopped while we wait, then the new one is
    // started. From another thread the second step is only queued, so true means accepted;
    // waitForElementStarted tells when the element is up.
    bool popped;
    if (onLuiThread())
        popped = popProvider(event);
    else
        popped = callOnLuiThread("startProvider", element, [this, event] { return popProvider(event); });
    if (!popped) {
        KZ_LOG(2, "Couldn't pop top provider");
        return false;
    }
    if (onLuiThread())
        asyncWrapperForStartProvider(std::move(element), event);
    else
        (new Tolvane::AsyncEventAgent2<LocalUI, std::string, InputEvent>(
             this, &LocalUI::asyncWrapperForStartProvider, std::move(element), event))
            ->send(mLuiThread);
    return true;
}

// Stops the element on top to make room for another. A stackable one stays on the stack to come
// back later, so starting B over A gives A, B; otherwise A is taken off and B stands alone.
bool LocalUI::popProvider(InputEvent event)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    ElementHold hold(*this);
    if (mElementStack.empty() || !mCurrentProvider)
        return true;
    const std::string top = mElementStack.back();
    const bool stackable = mCurrentProvider->isStackable();
    if (!mCurrentProvider->Stop(top, event)) {
        KZ_LOG(2, "Couldn't stop provider");
        return false;
    }
    if (!stackable) {
        removeProvider(mElementStack.size() - 1);
        // Needed when the stack is now empty: internalStartProvider refuses to appear while an
        // element is still named as current.
        mCurrentElement.clear();
    }
    return true;
}

// Starts the element and, if that fails, tries the ones below it from the top down. A provider
// whose Start fails is taken off the stack, so the next round reaches the one beneath it.
void LocalUI::asyncWrapperForStartProvider(std::string element, InputEvent event)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    bool ok = internalStartProvider(element, event);
    while (!ok && !isExiting()) {
        std::string top;
        {
            Tolvane::AutoLock hold(mElementLock);
            if (mElementStack.empty())
                break;
            top = mElementStack.back();
        }
        KZ_LOG(5, "LocalUI: %s did not start, %s below it comes back", element.c_str(), top.c_str());
        ok = internalStartProvider(top, event);
    }
    if (!ok)
        giveScreenBackWhenEmpty();
    // Sent after success and failure alike, so waiting threads look at the stack again in both
    // cases.
    broadcastElements();
}

// Puts an element on top and starts its provider. The first one to appear also hides captions,
// flattens 3D and takes the windows; giveScreenBack undoes this.
bool LocalUI::internalStartProvider(std::string element, InputEvent event)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    if (isExiting()) {
        KZ_LOG(2, "Not starting provider, LocalUI exiting to hibernation/standby/shutdown");
        return false;
    }
    ILocalUICallback* callback = nullptr;
    {
        ElementHold hold(*this);
        const bool appearing = mElementStack.empty();
        if (appearing) {
            if (!mCurrentElement.empty()) {
                KZ_LOG(2, "LocalUI is already handling element [%s]", mCurrentElement.c_str());
                return false;
            }
            // Set ahead of the steps that can fail, so that giveScreenBackWhenEmpty knows there is
            // something to restore after a failed first start.
            mShowing = true;
            if (mCaptionControl)
                mCaptionControl->luiShowCC(false);
            if (!handle3DTVFlatten(true)) {
                KZ_LOG(2, "Couldn't flatten for 3DTV");
                return false;
            }
            loadBonk();
        }
        ComponentProvider* provider = lookupProvider(element);
        if (!provider) {
            KZ_LOG(2, "Unable to find Provider to handle element [%s]", element.c_str());
            return false;
        }
        mCurrentProvider = provider;
        mCurrentElement = element;
        // The clock is looked at only when the first element appears, not for those stacked over
        // it.
        if (mElementStack.empty())
            setClockFromServer();
        // An element already on the stack moves to the top instead of appearing twice: starting A
        // over A, B, C leaves B, C, A.
        auto earlier = std::find(mElementStack.begin(), mElementStack.end(), element);
        if (earlier != mElementStack.end())
            mElementStack.erase(earlier);
        mElementStack.push_back(element);
        bool appears = false;
        {
            std::lock_guard<std::mutex> guard(mVideoLock);
            // True only when the video was not ours yet, so the background is shown and the
            // foreground locked once per appearance, matching the single unlock in giveScreenBack.
            appears = !mLocalUIVideoActive;
            mLocalUIVideoActive = true;
        }
        if (appears) {
            if (mBackgroundWindow)
                mBackgroundWindow->show("");
            if (mScreenManager)
                mScreenManager->lockForeground();
        }
        handleRuiVideoWindowUpdate();
        if (!mCurrentProvider->Start(element, event)) {
            // Start may have changed the stack itself, hence the check before the failed element
            // is taken off.
            if (!mElementStack.empty())
                removeProvider(mElementStack.size() - 1);
            mCurrentElement.clear();
            mCurrentProvider = nullptr;
            KZ_LOG(2, "Couldn't start provider!");
            return false;
        }
        if (mCallback && !mRemoteUINotified) {
            callback = mCallback;
            // The name is kept so that the later Stop names the same element, even if others have
            // covered it since. The remote UI hears one Start per appearance, not one per element.
            mElementToldToRemoteUI = element;
            mRemoteUINotified = true;
        }
    }
    // Told after the hold above has ended, as the callback may call back into the local UI.
    if (callback)
        tellRemoteUI(callback, [&](ILocalUICallback* remoteUI) { remoteUI->Start(element, event); });
    return true;
}

void LocalUI::tellRemoteUI(ILocalUICallback* callback, const std::function<void(ILocalUICallback*)>& call)
{
    // Held through the call, which lets setLocalUICallback wait for it to end. It is recursive, so
    // a callback that replaces itself does not block on its own call.
    std::lock_guard<std::recursive_mutex> calling(mCallbackLock);
    {
        Tolvane::AutoLock hold(mElementLock);
        // The callback may have been replaced since the caller picked it up; a former one is not
        // called.
        if (mCallback != callback)
            return;
    }
    call(callback);
}

void LocalUI::setClockFromServer()
{
    if (!mUpnpControl)
        return;
    if (StatusManager::getInstance(false)->getClientInfoValue(kClientConnectionStatus) != kConnected)
        return;
    const uint32_t serverTime = mUpnpControl->getCurrentTime();
    if (serverTime == 0) {
        KZ_LOG(0, "Unable to retrive current time from server!");
        return;
    }
    // The server is a peer on the network: a time before this program was
    // built, or far past it, is not put on the box's clock.
    const uint32_t built = pavoapp::buildTime();
    // The first test also protects the subtraction: with unsigned values a time before the build
    // would wrap to a huge difference.
    if (serverTime < built || serverTime - built > kPlausibleYears * kSecondsPerYear) {
        KZ_LOG(2, "LocalUI: server time %u is not plausible (built %u), the clock stays as it is", serverTime,
               built);
        return;
    }
    if (Tolvane::setSystemClock(serverTime))
        KZ_LOG(4, "LocalUI: system clock set to %u from the server", serverTime);
    else
        KZ_LOG(2, "LocalUI: the system refused the server time %u, the clock stays as it is", serverTime);
}

// ---------------------------------------------------------------------------
// Stop

bool LocalUI::stopProvider(const std::string& element, InputEvent event)
{
    KZ_LOG(7, "Stop: element=[%s]", element.c_str());
    if (onLuiThread())
        return doStopProvider(element, event);
    return callOnLuiThread("stopProvider", element,
                           [this, element, event] { return doStopProvider(element, event); });
}

bool LocalUI::doStopProvider(std::string element, InputEvent event)
{
    const bool result = internalStopProvider(std::move(element), event);
    // Waiters are woken whatever the result, because a stop that reports false may still have
    // changed the stack.
    broadcastElements();
    return result;
}

// Stops one element. The last one gives the screen back, a covered one just leaves the stack, and
// the top one is stopped and replaced by what lies beneath.
bool LocalUI::internalStopProvider(std::string element, InputEvent event)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    ElementHold hold(*this);
    cancelKeyRepeat();
    if (mElementStack.size() <= 1)
        return syncStop(element, event);
    // The search leaves out the top. Elements below it were stopped when they were covered, so
    // removal is enough: taking B from A, B, C leaves A, C with C still showing.
    const auto below = std::find(mElementStack.begin(), mElementStack.end() - 1, element);
    if (below != mElementStack.end() - 1) {
        removeProvider(static_cast<size_t>(below - mElementStack.begin()));
        return true;
    }
    if (element != mCurrentElement || !mCurrentProvider) {
        KZ_LOG(2, "element [%s] is not in the stack", element.c_str());
        return false;
    }
    if (!mCurrentProvider->Stop(element, event)) {
        KZ_LOG(2, "Couldn't stop provider");
        return false;
    }
    removeProvider(mElementStack.size() - 1);
    mCurrentElement.clear();
    if (mBackgroundWindow)
        mBackgroundWindow->prepareLayer("");
    // Brings back the next element that will start, dropping each that will not. Each round ends
    // the method or shortens the stack.
    while (!mElementStack.empty()) {
        const std::string top = mElementStack.back();
        if (internalStartProvider(top, defaultEvent()))
            return true;
        // internalStartProvider took a failed element off already, unless
        // it failed before reaching the stack.
        if (!mElementStack.empty() && mElementStack.back() == top)
            removeProvider(mElementStack.size() - 1);
    }
    giveScreenBackWhenEmpty();
    // The element itself was stopped; false here says that nothing beneath it could be shown
    // again.
    return false;
}

bool LocalUI::syncStop(std::string element, InputEvent event)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    // Two events are in play: the provider's Stop gets the caller's, while stopEvent, which the
    // provider may adjust through getStopKeyEvent, is what the remote UI receives.
    InputEvent stopEvent = defaultEvent();
    if (event.key != 0)
        stopEvent = event;
    {
        ElementHold hold(*this);
        if (element != mCurrentElement) {
            KZ_LOG(2, "Element [%s] isn't current element [%s]", element.c_str(), mCurrentElement.c_str());
            return false;
        }
        // Reached when nothing is shown: StopAllProviders then passes an empty name, which equals
        // the empty current element.
        if (!mCurrentProvider) {
            KZ_LOG(2, "Current provider is NULL, cannot stop it");
            return false;
        }
        mCurrentProvider->getStopKeyEvent(stopEvent);
        if (!mCurrentProvider->Stop(element, event)) {
            KZ_LOG(2, "Couldn't stop provider");
            return false;
        }
    }
    // Done after the hold has ended, since this calls the remote UI.
    giveScreenBack(stopEvent);
    return true;
}

// Ends an appearance: empties the stack, tells the remote UI, and returns video, captions and
// windows to it.
void LocalUI::giveScreenBack(InputEvent stopEvent)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    ILocalUICallback* callback = nullptr;
    std::string told;
    {
        ElementHold hold(*this);
        while (!mElementStack.empty())
            removeProvider(0);
        mCurrentElement.clear();
        mCurrentProvider = nullptr;
        mShowing = false;
        if (mScreenManager)
            mScreenManager->stopScreenSaver();
        releaseBonk();
        // Callback and name are picked up under the hold and used after it. Clearing the flag lets
        // the next appearance send a new Start.
        if (mCallback && mRemoteUINotified) {
            callback = mCallback;
            told = mElementToldToRemoteUI;
            mRemoteUINotified = false;
        }
    }
    if (!handle3DTVFlatten(false))
        KZ_LOG(2, "Couldn't flatten for 3DTV");
    if (callback) {
        tellRemoteUI(callback, [&](ILocalUICallback* remoteUI) { remoteUI->Stop(told, stopEvent); });
        restoreRuiVideoWindow();
    }
    // Settings changed on the local screens are stored here, once the last of them has closed.
    if (mSettingsManager && !mSettingsManager->Save())
        KZ_LOG(2, "Couldn't store new settings");
    if (mCaptionControl) {
        // The settings go in before captions are shown again, so they come back in the form just
        // chosen.
        mCaptionControl->applySettings();
        mCaptionControl->luiShowCC(true);
    }
    if (mScreenManager)
        mScreenManager->unlockForeground();
    if (mBackgroundWindow) {
        mBackgroundWindow->hide("");
        KZ_LOG(2, "erase previous LUI screen");
        mBackgroundWindow->prepareLayer("");
        // The windows show their new state only from the next update: left
        // to the remote UI's next drawing, the local screen would stay on the
        // picture over what the server has already drawn.
        if (!mBackgroundWindow->update("", nullptr))
            KZ_LOG(2, "LocalUI: the screen could not be updated, the local screen stays until the next update");
    }
    // Cleared at the very end: from here the next start counts as a new appearance and takes the
    // windows again.
    std::lock_guard<std::mutex> guard(mVideoLock);
    mLocalUIVideoActive = false;
}

void LocalUI::giveScreenBackWhenEmpty()
{
    bool empty;
    {
        Tolvane::AutoLock hold(mElementLock);
        // An empty stack alone is not enough. Without mShowing, a call made when nothing had
        // appeared would hide windows and send the remote UI its screen twice.
        empty = mElementStack.empty() && mShowing && !mShutDown;
    }
    if (!empty)
        return;
    // Nothing is left to show: the remote UI gets the screen back rather than
    // an empty local UI holding it with captions hidden.
    KZ_LOG(2, "LocalUI: no element could be shown, the screen goes back to the remote UI");
    giveScreenBack(defaultEvent());
}

bool LocalUI::StopAllProviders()
{
    if (onLuiThread())
        return doStopAllProviders();
    return callOnLuiThread("StopAllProviders", "", [this] { return doStopAllProviders(); });
}

bool LocalUI::doStopAllProviders()
{
    std::string current;
    {
        Tolvane::AutoLock hold(mElementLock);
        // Only the current element's provider gets a Stop; those beneath were stopped when covered
        // and simply leave the stack in giveScreenBack.
        current = mCurrentElement;
    }
    const bool result = syncStop(current, defaultEvent());
    broadcastElements();
    return result;
}

bool LocalUI::StopAllServerProviders()
{
    if (onLuiThread())
        return doStopAllServerProviders();
    return callOnLuiThread("StopAllServerProviders", "", [this] { return doStopAllServerProviders(); });
}

// Walks the stack from the bottom and stops the elements that need the server. With S the only
// such one in A, S, B, position 1 is looked at twice: once for S, then for B, which has moved
// down.
bool LocalUI::doStopAllServerProviders()
{
    {
        ElementHold hold(*this);
        size_t position = 0;
        while (position < mElementStack.size()) {
            const std::string element = mElementStack[position];
            ComponentProvider* provider = lookupProvider(element);
            // A stop that took the element off looks at the same position again.
            if (provider && provider->requiresServer() && internalStopProvider(element, defaultEvent()) &&
                (position >= mElementStack.size() || mElementStack[position] != element))
                continue;
            ++position;
        }
    }
    broadcastElements();
    // Done even when no element was stopped.
    if (mRenderingService && mRenderingService->getVideoService())
        mRenderingService->getVideoService()->configureFullscreen();
    return true;
}

bool LocalUI::stopAllScreensaverDismissableProviders()
{
    if (onLuiThread())
        return doStopAllScreensaverDismissable();
    return callOnLuiThread("stopAllScreensaverDismissableProviders", "",
                           [this] { return doStopAllScreensaverDismissable(); });
}

// Stops what the screensaver may dismiss and returns true if at least one element had to stay.
bool LocalUI::doStopAllScreensaverDismissable()
{
    bool kept = false;
    {
        ElementHold hold(*this);
        size_t position = 0;
        while (position < mElementStack.size()) {
            const std::string element = mElementStack[position];
            ComponentProvider* provider = lookupProvider(element);
            if (provider && !provider->isScreensaverDismissable(element)) {
                kept = true;
                ++position;
                continue;
            }
            if (internalStopProvider(element, defaultEvent()) &&
                (position >= mElementStack.size() || mElementStack[position] != element))
                continue;
            // Moving on after a failed stop keeps the loop from trying the same element forever.
            ++position;
        }
    }
    broadcastElements();
    return kept;
}

void LocalUI::removeProvider(size_t position)
{
    // Callers such as popProvider already have a hold, so holds must be able to nest on one
    // thread.
    ElementHold hold(*this);
    if (position >= mElementStack.size())
        return;
    const std::string element = mElementStack[position];
    // Walked over a copy, because a listener may add or remove itself while being told. It is told
    // before the erase, so the element is still on the stack at that moment.
    const std::vector<IProviderStackListener*> listeners = mStackListeners;
    for (IProviderStackListener* listener : listeners)
        listener->providerPopped(element);
    mElementStack.erase(mElementStack.begin() + static_cast<std::ptrdiff_t>(position));
}

void LocalUI::broadcastElements()
{
    Tolvane::AutoLock hold(mElementLock);
    mElementCondition.Broadcast();
}

// ---------------------------------------------------------------------------
// Waits and accessors

bool LocalUI::waitForElementStarted(const std::string& element, int32_t timeoutMs)
{
    // A start that has happened needs no thread to wait on; this also serves
    // the local UI before Init, where starts run on the caller's thread.
    if (isElementActive(element))
        return true;
    if (!mLuiThread) {
        KZ_LOG(0, "Waiting for element %s, when there is no LocalUI thread", element.c_str());
        return false;
    }
    // Waiting here would block the very thread that has to carry out the start.
    if (mLuiThread->isThreadCurrent())
        return true;
    return waitFor(element, timeoutMs, true);
}

bool LocalUI::waitForElementClosed(const std::string& element, int32_t timeoutMs)
{
    // A negative timeout checks once, zero waits without limit, and a positive one waits that many
    // milliseconds.
    return waitFor(element, timeoutMs, false);
}

bool LocalUI::waitFor(const std::string& element, int32_t timeoutMs, bool started)
{
    using Clock = std::chrono::steady_clock;
    // Counted on the monotonic clock: a server setting the wall clock while
    // we wait neither stretches nor cuts the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<int32_t>(timeoutMs, 0));
    Tolvane::AutoLock hold(mElementLock);
    for (;;) {
        // Looked up again after each wake-up, as the broadcast is sent for changes to any element.
        const bool onStack = std::find(mElementStack.begin(), mElementStack.end(), element) != mElementStack.end();
        if (onStack == started)
            return true;
        // Leaving for hibernation, standby or shut-down, we refuse every
        // start: an element not up by now will not come.
        if (started && isExiting())
            return false;
        if (timeoutMs < 0)   // nothing left to wait
            return false;
        if (timeoutMs == 0) {
            mElementCondition.Wait(mElementLock);
            continue;
        }
        // Only the time left is waited for: with 500 ms, a wake-up for another element after 200
        // ms leaves 300 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !mElementCondition.Wait(mElementLock, static_cast<unsigned>(left)))
            return false;
    }
}

std::string LocalUI::getElement()
{
    Tolvane::AutoLock hold(mElementLock);
    return mCurrentElement;
}

bool LocalUI::isElementActive(const std::string& element)
{
    Tolvane::AutoLock hold(mElementLock);
    return std::find(mElementStack.begin(), mElementStack.end(), element) != mElementStack.end();
}

std::vector<std::string> LocalUI::getElementStack()
{
    Tolvane::AutoLock hold(mElementLock);
    return mElementStack;
}

void LocalUI::addProviderStackListener(IProviderStackListener* listener)
{
    // From other threads the listener is added later, by a queued event, so it has to stay alive
    // until then.
    if (onLuiThread()) {
        doAddProviderStackListener(listener);
        return;
    }
    (new Tolvane::AsyncEventAgent1<LocalUI, IProviderStackListener*>(this, &LocalUI::doAddProviderStackListener,
                                                                    listener))
        ->send(mLuiThread);
}

void LocalUI::doAddProviderStackListener(IProviderStackListener* listener)
{
    Tolvane::AutoLock hold(mElementLock);
    if (std::find(mStackListeners.begin(), mStackListeners.end(), listener) != mStackListeners.end()) {
        KZ_LOG(7, "ProviderStackListener already registered");
        return;
    }
    mStackListeners.push_back(listener);
}

// Unlike adding, this waits for the LUI thread, so when it returns the listener is off the list
// and its owner may let it go.
void LocalUI::removeProviderStackListener(IProviderStackListener* listener)
{
    if (onLuiThread()) {
        doRemoveProviderStackListener(listener);
        return;
    }
    (new Tolvane::SyncEventAgent1<LocalUI, IProviderStackListener*>(this, &LocalUI::doRemoveProviderStackListener,
                                                                   listener))
        ->send(mLuiThread);
}

void LocalUI::doRemoveProviderStackListener(IProviderStackListener* listener)
{
    Tolvane::AutoLock hold(mElementLock);
    auto found = std::find(mStackListeners.begin(), mStackListeners.end(), listener);
    if (found == mStackListeners.end()) {
        KZ_LOG(7, "ProviderStackListener not registered");
        return;
    }
    mStackListeners.erase(found);
}

// Replaces the remote UI's callback and returns once calls to the former one on other threads have
// ended, so its owner may then destroy it.
void LocalUI::setLocalUICallback(ILocalUICallback* callback)
{
    const std::thread::id self = std::this_thread::get_id();
    uint64_t generation = 0;
    {
        Tolvane::AutoLock hold(mElementLock);
        mCallback = callback;
        std::lock_guard<std::mutex> calls(mShutdownCallLock);
        // Numbered together with the swap, so any Shutdown call carrying a smaller number was
        // aimed at a former callback.
        generation = ++mCallbackGeneration;
    }
    {
        // Taken after the element lock is let go: a call under way may need
        // that lock before it ends. Once we have this one, that call has
        // ended.
        std::lock_guard<std::recursive_mutex> barrier(mCallbackLock);
    }
    // A Shutdown on its way holds no lock of ours: it may wait for the
    // remote UI's own lock, or for an answer whose command needs the LUI
    // thread. A Shutdown on this thread is our caller, inside the callback.
    std::unique_lock<std::mutex> lock(mShutdownCallLock);
    auto callsUnderWay = [&] {
        return std::any_of(mShutdownCalls.begin(), mShutdownCalls.end(), [&](const ShutdownCall& call) {
            return call.generation < generation && call.thread != self;
        });
    };
    if (!callsUnderWay())
        return;
    if (mCallbackWaitHook) {
        // Copied first, since it is called without the lock that guards it.
        const std::function<void()> hook = mCallbackWaitHook;
        lock.unlock();
        hook();
        lock.lock();
    }
    mShutdownCallEnded.wait(lock, [&] { return !callsUnderWay(); });
}

ISettingsManager* LocalUI::getSettingsManager()
{
    return mSettingsManager.get();
}

pavo_rendering::IInputDispatcher* LocalUI::getInputDispatcher() const
{
    // Null before Init and again after the shut-down.
    return mRenderingService ? mRenderingService->getInputDispatcher(pavo_rendering::InputEventEnums::kInputSourceAll)
                             : nullptr;
}

std::wstring LocalUI::requestWString(const std::string& id)
{
    return mStringManager->requestWString(id);
}

void LocalUI::setServerName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    mServerName = name;
}

void LocalUI::setServerAddress(const std::string& address)
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    mServerAddress = address;
}

std::string LocalUI::getServerName()
{
    // Copied out under the lock, as a setter on another thread may replace the string at any time.
    std::lock_guard<std::mutex> guard(mInfoLock);
    return mServerName;
}

std::string LocalUI::getServerAddress()
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    return mServerAddress;
}

std::string LocalUI::getTimeOffset()
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    return mTimeOffset;
}

pavo_rendering::Rect LocalUI::getPigRect() const
{
    return pavo_rendering::Rect{kPigX, kPigY, uint32_t(kPigWidth), uint32_t(kPigHeight)};
}

void LocalUI::notifyStatusChanged(StatusMap values)
{
    auto offset = values.find(kTimeOffset);
    // An update without the offset leaves the last known one in place.
    if (offset == values.end())
        return;
    std::lock_guard<std::mutex> guard(mInfoLock);
    mTimeOffset = offset->second;
}

void LocalUI::notifyEventPosted(std::string name, std::string)
{
    if (name == kDownloadCountCleared)
        downloadCountCleared();
}

// ---------------------------------------------------------------------------
// Close, reboot, hibernation

bool LocalUI::wantsToClose()
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    return mWantsToClose;
}

void LocalUI::setWantsToClose(bool close)
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    // Once set, isExiting holds and internalStartProvider refuses every element.
    mWantsToClose = close;
}

bool LocalUI::wantsToReboot()
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    return mWantsToReboot;
}

void LocalUI::setWantsToReboot(bool reboot)
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    // Unlike the close flag, this one does not make isExiting true by itself.
    mWantsToReboot = reboot;
}

void LocalUI::setHibernation(bool hibernate)
{
    {
        std::lock_guard<std::mutex> guard(mInfoLock);
        mHibernation = hibernate;
    }
    // Notified after the lock is released, so a woken thread can take it straight away.
    mHibernationChanged.notify_all();
}

void LocalUI::waitForHibernationExit()
{
    std::unique_lock<std::mutex> lock(mInfoLock);
    // Returns at once when no hibernation is on; the condition is tested again on every wake-up.
    mHibernationChanged.wait(lock, [this] { return !mHibernation; });
}

bool LocalUI::isExiting()
{
    // waitFor calls this while holding mElementLock, so code holding mInfoLock must not go on to
    // take the element lock.
    std::lock_guard<std::mutex> guard(mInfoLock);
    return mShutDown.load() || mWantsToClose || mHibernation;
}

} // namespace pavo_localui
