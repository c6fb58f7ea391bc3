#include "InputDispatcher.h"

#include "directcdi/FrontPanel.h"
#include "directcdi/FrontPanelIndicator.h"
#include "directcdi/KeyInput.h"
#include "directcdi/LowPower.h"
#include "directcdi/Peripherals.h"
#include "directcdi/Remote.h"

#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <utility>

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// The LEDs of the indicator device behind each FPIndicators value.
constexpr DirectCDI::LEDs kLed1 = 18;
constexpr DirectCDI::LEDs kLed2 = 22;
constexpr DirectCDI::LEDs kLed3 = 23;
constexpr DirectCDI::LEDs kRedLed = 0;

// These boxes deliver key batches the dispatcher cannot rely on.
bool readsOneKeyAtATime()
{
    const std::string model = gPlatform.getModel();
    return (model == "Q500" || model == "Q550") && gPlatform.getManufacturerId() == "700";
}

// Waits on `changed`, with `lock` held, for as long as `busy()`. A test's
// hook, when set, runs once where the first wait would begin, with the lock
// let go, so that a test can act at just that moment.
template <class Busy>
void waitWhile(Tolvane::Mutex& lock, Tolvane::Condition& changed, const std::function<void()>& hook, Busy busy)
{
    bool hooked = false;
    while (busy()) {
        if (hook && !hooked) {
            hooked = true;
            const std::function<void()> call = hook;   // the hook may be replaced while unlocked
            lock.Unlock();
            call();
            lock.Lock();
            continue;
        }
        changed.Wait(lock);
    }
}

} // namespace

class InputDispatcher::DeviceCall
{
public:
    explicit DeviceCall(InputDispatcher& dispatcher) : mDispatcher(dispatcher)
    {
        Tolvane::AutoLock lock(mDispatcher.mInputsLock);
        mAttached = mDispatcher.mPeripherals || mDispatcher.mLowPower;
        if (mAttached)
            ++mDispatcher.mDeviceCalls;
    }
    ~DeviceCall()
    {
        if (!mAttached)
            return;
        Tolvane::AutoLock lock(mDispatcher.mInputsLock);
        if (--mDispatcher.mDeviceCalls == 0)
            mDispatcher.mDeviceCallsEnded.Broadcast();
    }
    DeviceCall(const DeviceCall&) = delete;
    DeviceCall& operator=(const DeviceCall&) = delete;

    explicit operator bool() const { return mAttached; }

private:
    InputDispatcher& mDispatcher;
    bool mAttached;
};

InputDispatcher::InputDispatcher(StatusManager* statuses)
    : mSnapshot(std::make_shared<Snapshot>()),
      mRemovalsWaiting(0),
      mStartWithFirstListener(false),
      mDeliveries(0),
      mHolds(0),
      mPeripherals(nullptr),
      mLowPower(nullptr),
      mIndicator(nullptr),
      mDeviceCalls(0),
      mIsLowPower(false),
      mLastInput(nullptr),
      mLastEventMs(0),
      mStatuses(statuses ? statuses : StatusManager::getInstance(false)),
      mSelector("rendering::inputdispatcher", 0)
{
}

InputDispatcher::~InputDispatcher()
{
    detach();
    Tolvane::AutoLock lock(mMutex);
    mListeners.clear();
    mEntries.clear();
    mSnapshot = std::make_shared<Snapshot>();
    mRetired.clear();
}

bool InputDispatcher::Init(DirectCDI::Peripherals* peripherals,
                           InputEventEnums::UserInputSource source)
{
    if (!peripherals) {
        KZ_LOG(1, "Peripherals is NULL");
        return false;
    }
    {
        Tolvane::AutoLock lock(mInputsLock);
        if (mPeripherals || mLowPower) {
            KZ_LOG(1, "input dispatcher is already set up");
            return false;
        }
        mPeripherals = peripherals;
        mIndicator = peripherals->getFrontPanelIndicator();
    }
    if (source & InputEventEnums::kInputSourceRemote) {
        if (peripherals->getRemote())
            addInput(peripherals->getRemote());
        else
            KZ_LOG(2, "Couldn't get remote");
        if (DirectCDI::KeyInput* rf = peripherals->getRF4CEKeyInput()) {
            KZ_LOG(5, "RF remote added");
            addInput(rf);
        } else {
            KZ_LOG(2, "Couldn't get RF remote");
        }
    }
    if (source & InputEventEnums::kInputSourceFrontPanel) {
        if (DirectCDI::FrontPanel* frontPanel = peripherals->getFrontPanel()) {
            KZ_LOG(5, "Pushing back frontpanel, remote[%d]", frontPanel->isRemote());
            addInput(frontPanel);
        } else {
            KZ_LOG(2, "Couldn't get front panel");
        }
    }
    startInputs();
    return true;
}

bool InputDispatcher::InitLowPower(DirectCDI::LowPower* lowPower,
                                   InputEventEnums::UserInputSource source)
{
    if (!lowPower) {
        KZ_LOG(1, "LowPower is NULL");
        return false;
    }
    {
        Tolvane::AutoLock lock(mInputsLock);
        if (mPeripherals || mLowPower) {
            KZ_LOG(1, "input dispatcher is already set up");
            return false;
        }
        mLowPower = lowPower;
        mIndicator = lowPower->getFrontPanelIndicator();
    }
    if (source & InputEventEnums::kInputSourceRemote) {
        if (lowPower->getRemote())
            addInput(lowPower->getRemote());
        else
            KZ_LOG(2, "Couldn't get remote");
        if (DirectCDI::KeyInput* rf = lowPower->getRF4CEKeyInput()) {
            KZ_LOG(5, "RF remote added");
            addInput(rf);
        } else {
            KZ_LOG(2, "Couldn't get RF remote");
        }
    }
    if (source & InputEventEnums::kInputSourceFrontPanel) {
        if (lowPower->getFrontPanel())
            addInput(lowPower->getFrontPanel());
        else
            KZ_LOG(2, "Couldn't get front panel");
    }
    {
        Tolvane::AutoLock lock(mInputsLock);
        mIsLowPower = true;
    }
    // Keys the devices hold from before the open (pressed while the box was
    // on its way down) are read only once a listener stands to take them.
    Tolvane::AutoLock lock(mMutex);
    mStartWithFirstListener = true;
    return true;
}

void InputDispatcher::addInput(DirectCDI::KeyInput* device)
{
    Tolvane::AutoLock lock(mInputsLock);
    mInputs.push_back(Input{device, device->getFd(), 0});
}

void InputDispatcher::startInputs()
{
    const std::vector<DirectCDI::KeyInput*> inputs = devices();
    {
        Tolvane::AutoLock lock(mMutex);
        mActiveInputs = inputs;
    }
    for (DirectCDI::KeyInput* device : inputs) {
        if (device->getFd() < 0 || !mSelector.addListener(device->getFd(), POLLIN, this, nullptr))
            KZ_LOG(1, "cannot read keys of %s: not open", device->getDeviceName());
        device->setListener(this);
    }
}

void InputDispatcher::setDetachWaitHook(std::function<void()> hook)
{
    Tolvane::AutoLock lock(mInputsLock);
    mDetachWaitHook = std::move(hook);
}

void InputDispatcher::setListenerWaitHook(std::function<void()> hook)
{
    Tolvane::AutoLock lock(mMutex);
    mListenerWaitHook = std::move(hook);
}

void InputDispatcher::setHoldWaitHook(std::function<void()> hook)
{
    Tolvane::AutoLock lock(mMutex);
    mHoldWaitHook = std::move(hook);
}

void InputDispatcher::setCallCountedHook(std::function<void(IInputDispatcherListener*)> hook)
{
    Tolvane::AutoLock lock(mMutex);
    mCallCountedHook = std::move(hook);
}

void InputDispatcher::setKeyInputTypeHook(std::function<void()> hook)
{
    Tolvane::AutoLock lock(mLastLock);
    mKeyInputTypeHook = std::move(hook);
}

void InputDispatcher::detach()
{
    std::vector<Input> inputs;
    {
        Tolvane::AutoLock lock(mInputsLock);
        inputs.swap(mInputs);
        mPeripherals = nullptr;
        mLowPower = nullptr;
        mIndicator = nullptr;
        // New calls find no devices now; one already on its way to a device
        // ends before the owner may free the set.
        waitWhile(mInputsLock, mDeviceCallsEnded, mDetachWaitHook, [this] { return mDeviceCalls > 0; });
    }
    for (const Input& input : inputs) {
        input.device->setListener(nullptr);
        if (input.fd >= 0)
            mSelector.removeListener(input.fd, this);
    }
    // Joins the thread unless this is it; nothing queued runs afterwards.
    mSelector.shutdown();
    mSelector.removeAgentsByReceiver(this);
    {
        Tolvane::AutoLock lock(mMutex);
        mActiveInputs.clear();
    }
    Tolvane::AutoLock lock(mLastLock);
    mLastInput = nullptr;
}

std::vector<DirectCDI::KeyInput*> InputDispatcher::devices()
{
    Tolvane::AutoLock lock(mInputsLock);
    std::vector<DirectCDI::KeyInput*> out;
    out.reserve(mInputs.size());
    for (const Input& input : mInputs)
        out.push_back(input.device);
    return out;
}

DirectCDI::KeyInput* InputDispatcher::firstRemote(bool (DirectCDI::KeyInput::*also)())
{
    for (DirectCDI::KeyInput* device : devices()) {
        if (device->isRemote() && (device->*also)())
            return device;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Reading keys (selector thread)

void InputDispatcher::processFileEvents(int fd, short events, void*)
{
    DirectCDI::KeyInput* device = nullptr;
    {
        Tolvane::AutoLock lock(mInputsLock);
        for (const Input& input : mInputs) {
            if (input.fd == fd)
                device = input.device;
        }
    }
    bool read = false;
    if (!(events & POLLIN)) {
        KZ_LOG(2, "Got wrong poll event [0x%x]", static_cast<unsigned>(events));
    } else if (!device) {
        KZ_LOG(2, "No matching input");
        return;
    } else {
        read = readPending(device);
        if (read) {
            while (device->hasNonBlockingPoll() && readPending(device)) {
            }
        }
    }

    // poll() keeps reporting a descriptor in error, and one whose reads fail
    // stays readable: give up on it rather than spin this thread.
    Tolvane::AutoLock lock(mInputsLock);
    for (Input& input : mInputs) {
        if (input.fd != fd)
            continue;
        if (read) {
            input.failedPolls = 0;
        } else if (++input.failedPolls == kMaxFailedPolls) {
            KZ_LOG(1, "%s failed %u polls in a row: no longer read",
                   input.device->getDeviceName(), kMaxFailedPolls);
            mSelector.removeListener(fd, this);
        }
    }
}

bool InputDispatcher::readPending(DirectCDI::KeyInput* device)
{
    const bool oneByOne = !device->supportsGetKeyEvents() || readsOneKeyAtATime();
    const InputEventEnums::UserInputSource source = device->isRemote()
                                                        ? InputEventEnums::kInputSourceRemote
                                                        : InputEventEnums::kInputSourceFrontPanel;
    if (oneByOne) {
        uint32_t code = 0;
        if (!device->getKey(code))
            return false;
        processKeyEvent(code, source, device);
        return true;
    }
    UserInputKeyEvent_cdi entries[kBatchSize] = {};
    DirectCDI::UserInputKeyEvents batch{kBatchSize, entries};
    if (!device->getKeyEvents(batch))
        return false;
    const uint32_t count = std::min(batch.count, kBatchSize);
    for (uint32_t i = 0; i < count; ++i)
        processKeyEvent(entries[i].key, source, device);
    return true;
}

void InputDispatcher::processKeyEvent(uint32_t code, InputEventEnums::UserInputSource source,
                                      DirectCDI::KeyInput* device)
{
    const char* name = mKeys.nameOf(code);
    // The key's statuses go out in one post: each post is a trip through the
    // status thread and the broker, and a key of a remote has two.
    StatusMap statuses;
    const std::string remoteType = device->getRemoteType();
    if (remoteType == "IR" || remoteType == "RF") {
        statuses.emplace(pavo_settings::kRCSIRRFSetupOption, remoteType);
        KZ_LOG(6, "Updated status [%s] to [%s]", pavo_settings::kRCSIRRFSetupOption,
               remoteType.c_str());
    }

    InputEvent event;
    event.rawCode = code;
    event.key = mKeys.keyOf(code);
    event.released = (code & InputEvent::kPressBit) ? 0 : 1;
    event.source = source;
    event.pairedDeviceId = device->getPairedDeviceId();

    char hex[16];
    snprintf(hex, sizeof hex, "0x%.05X", code);
    statuses.emplace(pavo_status::kLastRemoteKey, hex);
    mStatuses->postStatus(std::move(statuses));

    const char* action = event.released ? "Released" : "Pressed";
    if (!accept(event, device, Tolvane::Clock::nowMs())) {
        KZ_LOG(2, "Dropping Filtered key [%s]. %s key %s.", hex, name, action);
        return;
    }
    KZ_LOG(5, "Received key [%s]. %s key %s.", hex, name, action);
    deliver(&event, device);
}

bool InputDispatcher::accept(const InputEvent& event, DirectCDI::KeyInput* device, uint64_t nowMs)
{
    Tolvane::AutoLock lock(mLastLock);
    // Some remotes follow their power-on key with a TV/AV key nobody pressed.
    if (event.key == InputEventEnums::kKeyUnprogrammed &&
        mLastEvent.key == InputEventEnums::kKeyPowerOn && nowMs - mLastEventMs <= kPowerOnFilterMs)
        return false;
    mLastEvent = event;
    mLastEventMs = nowMs;
    mLastInput = device;
    return true;
}

void InputDispatcher::deliverUnheard()
{
    std::vector<Unheard> unheard;
    {
        Tolvane::AutoLock lock(mMutex);
        if (!mListened)
            return;
        unheard.swap(mUnheard);
        mUnheardWaiting.store(false, std::memory_order_relaxed);
    }
    for (const Unheard& key : unheard)
        deliver(&key.event, key.device);
}

void InputDispatcher::deliver(const InputEvent* event, DirectCDI::KeyInput* device)
{
    // They came first. Looked at without the lock: none wait once the first
    // listener has had them, and a key costs no more than this look.
    if (mUnheardWaiting.load(std::memory_order_relaxed))
        deliverUnheard();
    std::shared_ptr<const Snapshot> listeners;
    std::function<void(IInputDispatcherListener*)> counted;   // a test's hook; none on the box
    {
        Tolvane::AutoLock lock(mMutex);
        if (!mListened && event) {
            // The devices hand on at their open what was pressed while no
            // process read them (a Power pressed while the client was down
            // among it), and that is read before the client has set up its
            // listeners: it waits for the first of them.
            if (mUnheard.size() < kMaxUnheardKeys) {
                mUnheard.push_back(Unheard{*event, device});
                mUnheardWaiting.store(true, std::memory_order_relaxed);
            }
            else
                KZ_LOG(2, "No listener yet: key [0x%.08X] dropped", event->rawCode);
            return;
        }
        waitForHoldsLocked();
        // Checked after the hold: whoever held the listeners may have
        // chosen the remote meanwhile.
        if (device && std::find(mActiveInputs.begin(), mActiveInputs.end(), device) == mActiveInputs.end()) {
            KZ_LOG(2, "Found no valid inputs to handle key [0x%.08X]", event->rawCode);
            return;
        }
        listeners = mSnapshot;
        if (mCallCountedHook)
            counted = mCallCountedHook;
        ++mDeliveries;
    }
    // The listeners are called without our lock: they take locks of their
    // own (the power key ends the remote-UI session from here), and other
    // threads hold those while they add or remove listeners. A listener may
    // add or remove listeners while it handles the event: walk the listeners
    // as they were, and skip one that an earlier listener removed. A removal
    // on another thread waits for the call it finds under way.
    for (const std::shared_ptr<Entry>& entry : *listeners) {
        entry->calls.fetch_add(1);
        if (counted)
            counted(entry->listener);
        if (entry->removed.load()) {
            endCall(*entry);
            continue;
        }
        IInputDispatcherListener* const listener = entry->listener;
        bool consumed = false;
        if (event) {
            KZ_LOG(6, "sending key[%x] to listener [%p]", event->rawCode, static_cast<void*>(listener));
            consumed = listener->handleEvent(*event);
        } else {
            listener->notifyVendorData();
        }
        endCall(*entry);
        if (consumed)
            break;
    }
    Tolvane::AutoLock lock(mMutex);
    if (--mDeliveries == 0) {
        mRetired.clear();
        mCallsChanged.Broadcast();
    }
}

void InputDispatcher::endCall(Entry& entry)
{
    if (entry.calls.fetch_sub(1) == 1 && mRemovalsWaiting.load() > 0) {
        Tolvane::AutoLock lock(mMutex);
        mCallsChanged.Broadcast();
    }
}

void InputDispatcher::remakeSnapshotLocked()
{
    auto snapshot = std::make_shared<Snapshot>();
    for (IInputDispatcherListener* listener : mListeners.listeners()) {
        for (const std::shared_ptr<Entry>& entry : mEntries) {
            if (entry->listener == listener)
                snapshot->push_back(entry);
        }
    }
    mSnapshot = std::move(snapshot);
}

void InputDispatcher::waitForHoldsLocked()
{
    const std::thread::id self = std::this_thread::get_id();
    waitWhile(mMutex, mCallsChanged, mHoldWaitHook, [&] { return mHolds > 0 && mHolder != self; });
}

void InputDispatcher::waitForCallsLocked(IInputDispatcherListener* listener)
{
    // Keys are delivered on the selector's thread only: there the calls under
    // way are our callers', and waiting for them would never end.
    if (mDeliveries > 0 && mSelector.isThreadCurrent())
        return;
    // A call's end wakes us only once we are counted: counted before we
    // read the calls, as the call's end reads us after it is counted down.
    if (listener)
        mRemovalsWaiting.fetch_add(1);
    auto underWay = [&] {
        if (!listener)
            return mDeliveries > 0;
        // An entry with a call under way was removed during a delivery:
        // the one removed just now, or an earlier one of the same listener
        // (removed from inside its own call, or removed and added again).
        return std::any_of(mRetired.begin(), mRetired.end(), [&](const std::shared_ptr<Entry>& entry) {
            return entry->listener == listener && entry->calls.load() > 0;
        });
    };
    waitWhile(mMutex, mCallsChanged, mListenerWaitHook, underWay);
    if (listener)
        mRemovalsWaiting.fetch_sub(1);
}

// ---------------------------------------------------------------------------
// Listeners and injected events

void InputDispatcher::addListener(IInputDispatcherListener* listener, int priority)
{
    if (!listener)
        return;
    bool start = false;
    bool unheard = false;
    {
        Tolvane::AutoLock lock(mMutex);
        // A new priority keeps the listener's place: the order stays.
        if (!mListeners.setPriority(listener, priority)) {
            mListeners.insert(listener, priority);
            mEntries.push_back(std::make_shared<Entry>(listener));
            remakeSnapshotLocked();
        }
        start = mStartWithFirstListener;
        mStartWithFirstListener = false;
        mListened = true;
        unheard = !mUnheard.empty();
    }
    if (start)
        startInputs();
    if (unheard)
        (new Tolvane::AsyncEventAgent0<InputDispatcher>(this, &InputDispatcher::deliverUnheard))->send(&mSelector);
}

void InputDispatcher::removeListener(IInputDispatcherListener* listener)
{
    if (!listener)
        return;
    Tolvane::AutoLock lock(mMutex);
    const auto found = std::find_if(mEntries.begin(), mEntries.end(),
                                    [&](const std::shared_ptr<Entry>& entry) { return entry->listener == listener; });
    if (found == mEntries.end()) {
        KZ_LOG(1, "Sorted FreeList error, lists are out of sync");
    } else {
        mListeners.remove(listener);
        std::shared_ptr<Entry> entry = std::move(*found);
        mEntries.erase(found);
        entry->removed.store(true);
        // Without a delivery under way no call can be, nor begin with it.
        if (mDeliveries > 0)
            mRetired.push_back(std::move(entry));
        remakeSnapshotLocked();
    }
    // The caller may free the listener once we return.
    waitForCallsLocked(listener);
}

void InputDispatcher::lockListeners()
{
    // A hold, not our lock held for the caller: the listeners that a
    // delivery calls must never run under a lock of ours. Like a recursive
    // lock it is the holder's alone, and a delivery under way on another
    // thread ends first.
    Tolvane::AutoLock lock(mMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (mHolds > 0 && mHolder == self) {
        ++mHolds;
        return;
    }
    for (;;) {
        waitForHoldsLocked();
        if (mDeliveries == 0 || mSelector.isThreadCurrent())
            break;
        waitForCallsLocked(nullptr);
    }
    mHolder = self;
    mHolds = 1;
}

void InputDispatcher::unlockListeners()
{
    Tolvane::AutoLock lock(mMutex);
    if (mHolds == 0 || mHolder != std::this_thread::get_id()) {
        KZ_LOG(1, "unlockListeners without a lockListeners of this thread: ignored");
        return;
    }
    if (--mHolds == 0) {
        mHolder = std::thread::id();
        mCallsChanged.Broadcast();
    }
}

void InputDispatcher::injectEvent(InputEvent event)
{
    if (!mSelector.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent1<InputDispatcher, InputEvent>(
             this, &InputDispatcher::injectEvent, event))
            ->send(&mSelector);
        return;
    }
    if (event.rawCode == 0)
        event.rawCode = getCDIKeyCode(event);
    deliver(&event, nullptr);
}

void InputDispatcher::notifyVendorData()
{
    if (!mSelector.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<InputDispatcher>(this, &InputDispatcher::notifyVendorData))
            ->send(&mSelector);
        return;
    }
    deliver(nullptr, nullptr);
}

InputEvent InputDispatcher::getLastEvent()
{
    Tolvane::AutoLock lock(mLastLock);
    return mLastEvent;
}

int InputDispatcher::getKeyInputType()
{
    const DeviceCall call(*this);
    // Detached, the last key's device may be gone already: only a counted
    // call may reach it, as the detach waits for that one.
    if (!call)
        return 0;
    DirectCDI::KeyInput* input;
    std::function<void()> hook;
    {
        Tolvane::AutoLock lock(mLastLock);
        input = mLastInput;
        if (input && mKeyInputTypeHook)
            hook = mKeyInputTypeHook;
    }
    if (hook)
        hook();
    return input ? input->getInputType() : 0;
}

uint32_t InputDispatcher::getCDIKeyCode(InputEvent event)
{
    return mKeys.cdiKeyCode(event.key, event.released != 0);
}

// ---------------------------------------------------------------------------
// Remotes

bool InputDispatcher::updateRemote(std::string remoteType)
{
    DirectCDI::KeyInput* ir = nullptr;
    DirectCDI::KeyInput* rf = nullptr;
    {
        Tolvane::AutoLock lock(mInputsLock);
        if (mIsLowPower) {
            if (!mLowPower) {
                KZ_LOG(0, "mLowPower is NULL and we're in low power mode");
                return false;
            }
            ir = mLowPower->getRemote();
            rf = mLowPower->getRF4CEKeyInput();
        } else {
            if (!mPeripherals) {
                KZ_LOG(0, "mPeripherals is NULL and we're not in low power mode");
                return false;
            }
            ir = mPeripherals->getRemote();
            rf = mPeripherals->getRF4CEKeyInput();
        }
    }
    const uint32_t paired = getNumberOfPairedDevices();
    KZ_LOG(5, "Number of paired devices [%u] and selected remote type[%s]", paired,
           remoteType.c_str());
    if (paired != 0) {
        KZ_LOG(5, "Client is paired with [%u] devices and will keep accepting both IR & RF", paired);
        return false;
    }

    const bool isIR = remoteType == "IR";
    const bool isRF = remoteType == "RF";
    const std::string otherType = isIR ? "RF" : isRF ? "IR" : "";
    DirectCDI::KeyInput* selected = isIR ? ir : isRF ? rf : nullptr;
    DirectCDI::KeyInput* other = isIR ? rf : isRF ? ir : nullptr;
    if (!selected) {
        KZ_LOG(1, "Couldn't get selectedRemote for remoteType[%s]", remoteType.c_str());
        return false;
    }
    if (!other) {
        KZ_LOG(1, "Couldn't get otherRemote for remoteType[%s]", otherType.c_str());
        return false;
    }

    Tolvane::AutoLock lock(mMutex);
    auto active = [this](DirectCDI::KeyInput* input) {
        return std::find(mActiveInputs.begin(), mActiveInputs.end(), input) != mActiveInputs.end();
    };
    if (!active(selected)) {
        KZ_LOG(5, "Adding selectedRemote with remote type[%s] to mActiveInputs", remoteType.c_str());
        mActiveInputs.push_back(selected);
    }
    if (!active(other)) {
        KZ_LOG(5, "Adding otherRemote with remote type[%s] to mActiveInputs", otherType.c_str());
        mActiveInputs.push_back(other);
    }
    return true;
}

bool InputDispatcher::programRemote(uint8_t* data, uint16_t length, uint8_t* reply,
                                    uint16_t& replyLength)
{
    const DeviceCall call(*this);
    DirectCDI::KeyInput* remote = firstRemote(&DirectCDI::KeyInput::isAutoProgrammable);
    return remote ? remote->programRemote(data, length, reply, replyLength) : false;
}

bool InputDispatcher::pairRemote()
{
    const DeviceCall call(*this);
    int position = 0;
    for (DirectCDI::KeyInput* device : devices()) {
        KZ_LOG(2, "remote %d", position++);
        if (device->isRemote() && device->isPairable())
            return device->pairRemote();
    }
    return true;
}

bool InputDispatcher::unpairRemote()
{
    const DeviceCall call(*this);
    DirectCDI::KeyInput* remote = firstRemote(&DirectCDI::KeyInput::isPairable);
    return remote ? remote->unpairRemote() : true;
}

uint32_t InputDispatcher::getNumberOfPairedDevices()
{
    const DeviceCall call(*this);
    DirectCDI::KeyInput* remote = firstRemote(&DirectCDI::KeyInput::isPairable);
    return remote ? remote->getNumberOfPairedDevices() : 0;
}

uint32_t InputDispatcher::getPairingTableMax()
{
    const DeviceCall call(*this);
    DirectCDI::KeyInput* remote = firstRemote(&DirectCDI::KeyInput::isPairable);
    const int max = remote ? remote->getPairingTableMax() : 0;
    return max > 0 ? static_cast<uint32_t>(max) : 0;
}

bool InputDispatcher::resetRemote(int mode)
{
    const DeviceCall call(*this);
    DirectCDI::KeyInput* remote = firstRemote(&DirectCDI::KeyInput::isPairable);
    return remote ? remote->resetRemote(mode) : false;
}

bool InputDispatcher::setInputFilter(uint32_t filter)
{
    const DeviceCall call(*this);
    for (DirectCDI::KeyInput* device : devices()) {
        if (device->isRemote())
            return device->setInputFilter(filter);
    }
    return false;
}

void InputDispatcher::setIndicatorLevel(InputEventEnums::FPIndicators indicator, bool on, int level)
{
    DirectCDI::LEDs led;
    switch (indicator) {
    case InputEventEnums::kFPIndicator1:
        led = kLed1;
        break;
    case InputEventEnums::kFPIndicator2:
        led = kLed2;
        break;
    case InputEventEnums::kFPIndicator3:
        led = kLed3;
        break;
    case InputEventEnums::kFPIndicatorRed:
        if (!gPlatform.hasWifi()) {
            KZ_LOG(2, "Red LED status not supported on non-WIFI platforms");
            return;
        }
        led = kRedLed;
        break;
    default:
        KZ_LOG(2, "Couldn't find LED indicator[%d]", static_cast<int>(indicator));
        return;
    }
    const DeviceCall call(*this);
    DirectCDI::FrontPanelIndicator* leds = nullptr;
    if (call) {
        Tolvane::AutoLock lock(mInputsLock);
        leds = mIndicator;
    }
    if (!leds) {
        KZ_LOG(5, "No FP indicator to set");
        return;
    }
    leds->setIndicator(led, on, level);
}

} // namespace pavo_rendering
