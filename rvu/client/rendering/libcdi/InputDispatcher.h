#pragma once

#include "IInputDispatcher.h"
#include "KeyCodeTables.h"
#include "SortedListenerList.h"

#include "directcdi/IKeyInputListener.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class StatusManager;

namespace DirectCDI {
class FrontPanelIndicator;
class KeyInput;
class LowPower;
class Peripherals;
} // namespace DirectCDI

namespace pavo_rendering {

// Reads the key-input devices of one device set (the client's peripherals or
// the updater's standby set), turns each device code into an InputEvent,
// publishes the raw code as "Last Remote Key", drops the stray TV/AV key that
// some remotes send right after power-on, and offers each event to the
// listeners in priority order.
//
// Threads: keys are read, filtered and delivered on the selector thread
// "rendering::inputdispatcher". Listeners are called there without any lock
// of ours: a listener may take its own locks, which other threads hold while
// they add or remove listeners. Public calls may come from any thread;
// injectEvent and notifyVendorData from another thread are queued to the
// selector thread. Remote operations run on the caller's thread and never
// under mMutex, so a slow pairing does not hold back keys.
class InputDispatcher final : public IInputDispatcher,
                              public Tolvane::SelectorListener,
                              public IKeyInputListener
{
public:
    // A key read this long (or less) after a power-on key is a stray one
    // when it is the unprogrammed TV/AV key.
    static constexpr uint64_t kPowerOnFilterMs = 1000;
    static constexpr uint32_t kBatchSize = 32;
    // A device that stays readable while every read fails is dropped after
    // this many poll rounds in a row, rather than spinning the thread.
    static constexpr unsigned kMaxFailedPolls = 16;
    // Keys read before anyone listened are kept up to this many; the rest
    // are dropped, as every such key was before.
    static constexpr size_t kMaxUnheardKeys = 32;

    // statuses: where the key statuses go; null for the process's manager.
    explicit InputDispatcher(StatusManager* statuses = nullptr);

    // Set-up, once, right after construction, by the rendering service. The
    // standby set is read from the first addListener on, so that keys its
    // devices kept from before it was opened reach that listener. The
    // client's set is read at once (the last event is there to be asked),
    // and the keys read before the first addListener are offered to that
    // listener, in order, before any later key.
    bool Init(DirectCDI::Peripherals* peripherals, InputEventEnums::UserInputSource source);
    bool InitLowPower(DirectCDI::LowPower* lowPower, InputEventEnums::UserInputSource source);

    // (sync) Stops reading and forgets the devices, before the service lets
    // the device set go: afterwards remote operations answer as without a
    // remote and nothing more is delivered, and a call through a device that
    // was under way has ended. Idempotent.
    void detach();
    // For tests: runs on a detaching thread that is about to wait for a call
    // through a device under way, before it waits.
    void setDetachWaitHook(std::function<void()> hook);
    // For tests: runs on a thread that removes a listener (or holds the
    // listeners) and is about to wait for a call to it under way, before it
    // waits, with no lock held.
    void setListenerWaitHook(std::function<void()> hook);
    // For tests: runs on a thread whose delivery (or hold) is about to wait
    // for another thread's hold, before it waits, with no lock held.
    void setHoldWaitHook(std::function<void()> hook);
    // For tests: runs on the dispatcher's thread for each listener a key (or
    // vendor frame) is offered to, between counting the call to it and
    // reading whether it was removed, with no lock held: a removal made
    // there must find the call counted and wait for it.
    void setCallCountedHook(std::function<void(IInputDispatcherListener*)> hook);
    // For tests: runs in getKeyInputType between finding the device of the
    // last key and asking it.
    void setKeyInputTypeHook(std::function<void()> hook);

    // IInputDispatcher
    bool updateRemote(std::string remoteType) override;
    void addListener(IInputDispatcherListener* listener, int priority) override;
    // Returns once no call to the listener is under way, unless made from
    // inside one (on the dispatcher's thread), which it then does not wait for.
    void removeListener(IInputDispatcherListener* listener) override;
    int getKeyInputType() override;
    InputEvent getLastEvent() override;
    bool programRemote(uint8_t* data, uint16_t length, uint8_t* reply,
                       uint16_t& replyLength) override;
    bool pairRemote() override;
    bool unpairRemote() override;
    uint32_t getNumberOfPairedDevices() override;
    uint32_t getPairingTableMax() override;
    uint32_t getCDIKeyCode(InputEvent event) override;
    bool resetRemote(int mode) override;
    bool setInputFilter(uint32_t filter) override;
    void injectEvent(InputEvent event) override;
    void setIndicatorLevel(InputEventEnums::FPIndicators indicator, bool on, int level) override;
    void lockListeners() override;
    void unlockListeners() override;

    // IKeyInputListener: an RF remote received a vendor frame.
    void notifyVendorData() override;
    // Tolvane::SelectorListener: a key-input descriptor is readable.
    void processFileEvents(int fd, short events, void* data) override;

private:
    ~InputDispatcher() override;   // only Release() deletes

    struct Input {
        DirectCDI::KeyInput* device;   // borrowed from the device set
        int fd;                        // as registered with the selector
        unsigned failedPolls;          // on the selector thread only
    };

    // A call through the devices on a caller's thread: counted while it
    // runs, so that detach can wait for it; empty once detached.
    class DeviceCall;

    // A listener as deliveries see it. A delivery counts its call before it
    // reads the mark, and a removal marks before it reads the count (both
    // sequentially consistent): either the delivery sees the mark and skips
    // the listener, or the removal sees the call and waits for it. So a call
    // takes no lock of ours.
    struct Entry {
        explicit Entry(IInputDispatcherListener* l) : listener(l) {}
        IInputDispatcherListener* const listener;   // borrowed
        std::atomic<bool> removed{false};
        std::atomic<unsigned> calls{0};             // under way, nested ones included
    };
    using Snapshot = std::vector<std::shared_ptr<Entry>>;

    void addInput(DirectCDI::KeyInput* device);
    void startInputs();
    // Reads what the input holds; false when the read failed.
    bool readPending(DirectCDI::KeyInput* device);
    void processKeyEvent(uint32_t code, InputEventEnums::UserInputSource source,
                         DirectCDI::KeyInput* device);
    // Records the event as the last one unless the power-on filter drops it.
    bool accept(const InputEvent& event, DirectCDI::KeyInput* device, uint64_t nowMs);
    // Offers the event to the listeners in priority order until one consumes
    // it (or, for a vendor frame, to all); a key of a device is dropped
    // unless the device is active. Without mMutex held.
    void deliver(const InputEvent* event, DirectCDI::KeyInput* device);
    // On the selector thread: the keys kept from before the first listener
    // go to the listeners now, ahead of whatever comes after them.
    void deliverUnheard();
    // Under mMutex: waits until no other thread holds the listeners back.
    void waitForHoldsLocked();
    // Under mMutex: waits until no call to the listener is under way on
    // another thread (or, for null, no delivery at all).
    void waitForCallsLocked(IInputDispatcherListener* listener);
    // After a call to the entry's listener (or a skip): wakes a removal that
    // waits for it.
    void endCall(Entry& entry);
    // Under mMutex: the listeners' order changed.
    void remakeSnapshotLocked();
    // The first input that is a remote (and pairable, or auto-programmable).
    DirectCDI::KeyInput* firstRemote(bool (DirectCDI::KeyInput::*also)());
    std::vector<DirectCDI::KeyInput*> devices();

    SortedListenerList mListeners;                 // under mMutex: their order
    std::vector<std::shared_ptr<Entry>> mEntries;  // under mMutex: one for each of mListeners
    // Under mMutex: mEntries in mListeners' order, made anew on each change,
    // so that a delivery takes the listeners with one reference.
    std::shared_ptr<const Snapshot> mSnapshot;
    // Under mMutex: entries removed while a delivery was under way, which a
    // removal of the same listener waits on; kept until no delivery is.
    std::vector<std::shared_ptr<Entry>> mRetired;
    std::atomic<unsigned> mRemovalsWaiting;        // for a call to end: its end wakes them
    std::vector<DirectCDI::KeyInput*> mActiveInputs;   // under mMutex; only their keys are delivered
    bool mStartWithFirstListener;                  // under mMutex: low power reads once one listens
    bool mListened = false;                        // under mMutex: a listener was added once
    struct Unheard {
        InputEvent event;
        DirectCDI::KeyInput* device;               // compared only, never called
    };
    std::vector<Unheard> mUnheard;                 // under mMutex: read before mListened
    std::atomic<bool> mUnheardWaiting{false};      // mUnheard holds keys; set and cleared under mMutex
    unsigned mDeliveries;                          // under mMutex: under way on the selector's thread, nested included
    unsigned mHolds;                               // under mMutex: lockListeners not yet undone
    std::thread::id mHolder;                       // under mMutex: who holds them
    Tolvane::Condition mCallsChanged;              // with mMutex: a call, delivery or hold ended
    std::function<void()> mListenerWaitHook;       // under mMutex
    std::function<void()> mHoldWaitHook;           // under mMutex
    std::function<void(IInputDispatcherListener*)> mCallCountedHook;   // under mMutex

    std::vector<Input> mInputs;                    // under mInputsLock; set by Init, emptied by detach
    DirectCDI::Peripherals* mPeripherals;          // borrowed; null in low power
    DirectCDI::LowPower* mLowPower;                // borrowed; null outside low power
    DirectCDI::FrontPanelIndicator* mIndicator;    // borrowed from the set in use
    unsigned mDeviceCalls;                         // under mInputsLock: DeviceCalls under way
    Tolvane::Condition mDeviceCallsEnded;          // with mInputsLock
    std::function<void()> mDetachWaitHook;         // under mInputsLock
    bool mIsLowPower;

    DirectCDI::KeyInput* mLastInput;               // under mLastLock
    std::function<void()> mKeyInputTypeHook;       // under mLastLock
    InputEvent mLastEvent;                         // under mLastLock
    uint64_t mLastEventMs;                         // under mLastLock; Tolvane::Clock

    const KeyCodeTables mKeys;
    StatusManager* mStatuses;                      // borrowed: lives as long as the process

    Tolvane::Mutex mMutex;                         // the listeners; never held across a call out
    Tolvane::Mutex mInputsLock;
    Tolvane::Mutex mLastLock;
    Tolvane::Selector mSelector;                   // declared last: its thread ends first
};

} // namespace pavo_rendering
