// The input dispatcher over the simulated key-input devices: keys injected
// into the device nodes travel the whole road, from the selector thread to
// the listeners and the statuses.

#include "RenderingBox.h"

#include "InputDispatcher.h"

#include "directcdi/CDIManager.h"
#include "directcdi/KeyInput.h"
#include "directcdi/Peripherals.h"

#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "cdi/cdi_userinput.h"
#include "cdisim/KeyInputNode.h"
#include "kz/SmartPtr.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace pavo_rendering;
using cdisim::KeyInputNode;
using cdisim::Op;

namespace {

const char kRemote[] = "/dev/vaz/userinputremote0";
const char kFrontPanel[] = "/dev/vaz/userinputfp";

// The in-process status store, so a test reads back what was posted; it
// also keeps every post that named the last remote key, whole.
class InProcessStatuses final : public StatusManager
{
public:
    // The manager's thread runs a post queued from another thread through
    // our override: it ends before our parts go, not in the base's
    // destructor, which runs after them.
    ~InProcessStatuses() override { dispatcher()->shutdown(); }

    using StatusManager::postStatus;
    void postStatus(StatusMap values) override
    {
        if (values.count(pavo_status::kLastRemoteKey)) {
            std::lock_guard<std::mutex> guard(mLock);
            mKeyPosts.push_back(values);
        }
        StatusManager::postStatus(std::move(values));
    }

    std::vector<StatusMap> keyPosts()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mKeyPosts;
    }

private:
    std::mutex mLock;
    std::vector<StatusMap> mKeyPosts;
};

// Removes listeners (itself included) while it handles a key.
class Remover : public IInputDispatcherListener
{
public:
    Remover(Journal& journal, IInputDispatcher*& dispatcher, std::vector<IInputDispatcherListener*> victims)
        : mJournal(journal), mDispatcher(dispatcher), mVictims(std::move(victims))
    {
    }

    bool handleEvent(InputEvent) override
    {
        mJournal.note("remover");
        for (IInputDispatcherListener* victim : mVictims)
            mDispatcher->removeListener(victim);
        return false;
    }

private:
    Journal& mJournal;
    IInputDispatcher*& mDispatcher;
    std::vector<IInputDispatcherListener*> mVictims;
};

// Takes a lock of its own while it handles a key, as the local UI's power
// key does when it ends the remote-UI session. The wait for the lock is
// bounded, so that a dispatcher that waits for us while we wait for its
// caller fails the test rather than hanging it (tried in steps: the thread
// sanitizer does not follow a timed lock).
class LockTaker : public IInputDispatcherListener
{
public:
    explicit LockTaker(std::mutex& lock) : mLock(lock) {}

    bool handleEvent(InputEvent) override
    {
        {
            std::lock_guard<std::mutex> guard(mStateLock);
            ++mEntered;
        }
        mChanged.notify_all();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!mLock.try_lock()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                mGaveUp = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mLock.unlock();
        return false;
    }

    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(mStateLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [this] { return mEntered > 0; });
    }
    bool gaveUp() const { return mGaveUp; }

private:
    std::mutex& mLock;
    std::mutex mStateLock;
    std::condition_variable mChanged;
    int mEntered = 0;
    std::atomic<bool> mGaveUp{false};
};

// Holds the key it is handed until the test lets it go; notes when it takes
// the key and when it hands it back.
class HeldListener : public IInputDispatcherListener
{
public:
    HeldListener(Journal& journal, const char* name) : mJournal(journal), mName(name) {}

    bool handleEvent(InputEvent) override
    {
        mJournal.note(mName + ":in");
        {
            std::unique_lock<std::mutex> lock(mLock);
            mChanged.wait_for(lock, std::chrono::seconds(10), [this] { return mOpen; });
        }
        mJournal.note(mName + ":out");
        return false;
    }

    void open()
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mOpen = true;
        }
        mChanged.notify_all();
    }

private:
    Journal& mJournal;
    const std::string mName;
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mOpen = false;
};

// Removes itself while it handles a key, and notes when that has returned.
class SelfRemover : public IInputDispatcherListener
{
public:
    SelfRemover(Journal& journal, IInputDispatcher*& dispatcher) : mJournal(journal), mDispatcher(dispatcher) {}

    bool handleEvent(InputEvent) override
    {
        mDispatcher->removeListener(this);
        mJournal.note("self removed");
        return false;
    }

private:
    Journal& mJournal;
    IInputDispatcher*& mDispatcher;
};

// Removes itself while it handles a key, then holds the key until the test
// lets it go.
class HeldSelfRemover : public IInputDispatcherListener
{
public:
    HeldSelfRemover(Journal& journal, IInputDispatcher*& dispatcher) : mHeld(journal, "held"), mDispatcher(dispatcher)
    {
    }

    bool handleEvent(InputEvent event) override
    {
        mDispatcher->removeListener(this);
        return mHeld.handleEvent(event);
    }

    void open() { mHeld.open(); }

private:
    HeldListener mHeld;
    IInputDispatcher*& mDispatcher;
};

// Flags that threads of a test wait on, each wait bounded.
class Flags
{
public:
    void set(const std::string& flag)
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mSet.push_back(flag);
        }
        mChanged.notify_all();
    }
    // One of the flags is set; false after the bound.
    bool waitFor(const std::vector<std::string>& anyOf)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(anyOf.begin(), anyOf.end(), [&](const std::string& flag) { return isSetLocked(flag); });
        });
    }
    bool isSet(const std::string& flag)
    {
        std::lock_guard<std::mutex> guard(mLock);
        return isSetLocked(flag);
    }

private:
    bool isSetLocked(const std::string& flag) { return std::find(mSet.begin(), mSet.end(), flag) != mSet.end(); }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mSet;
};

} // namespace

class InputDispatcherTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        // The devices' own statuses go nowhere; the dispatcher's are read
        // back from mStatuses.
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        mCdi.reset(new DirectCDI::CDIManager());
        ASSERT_TRUE(mCdi->open());
        ASSERT_TRUE(mCdi->initialize());
        mStatuses.reset(new InProcessStatuses());
    }

    void TearDown() override
    {
        mDispatcher = nullptr;   // before the devices it reads
        mCdi.reset();
        mStatuses.reset();
        RenderingBox::TearDown();
    }

    InputDispatcher* start(InputEventEnums::UserInputSource source)
    {
        mDispatcher = new InputDispatcher(mStatuses.get());
        EXPECT_TRUE(mDispatcher->Init(mCdi->getPeripherals(), source));
        return mDispatcher;
    }

    static void press(const char* node, uint32_t code, bool pressed = true)
    {
        ASSERT_TRUE(sim().model<KeyInputNode>(node)->injectKey(code, pressed));
    }

    std::string status(const std::string& key) { return mStatuses->getClientInfoValue(key); }

    // What the journal held when a removal from another thread began to wait
    // for the listener's call under way (the hook lets the call go there),
    // and when the removal returned.
    struct Removal {
        bool waited = false;
        std::vector<std::string> atWait;
        std::vector<std::string> atReturn;
    };
    template <class Held>
    Removal removeFromAnotherThread(Held& listener, Journal& journal)
    {
        Removal seen;
        mDispatcher->setListenerWaitHook([&] {
            seen.waited = true;
            seen.atWait = journal.notes();
            listener.open();
        });
        std::thread owner([&] {
            mDispatcher->removeListener(&listener);
            seen.atReturn = journal.notes();
        });
        owner.join();
        listener.open();   // after a removal that did not wait
        mDispatcher->setListenerWaitHook(nullptr);
        return seen;
    }

    std::unique_ptr<DirectCDI::CDIManager> mCdi;
    std::unique_ptr<InProcessStatuses> mStatuses;
    Tolvane::SmartPtr<InputDispatcher> mDispatcher;
};

TEST_F(InputDispatcherTest, KeysReachListenersInPriorityOrderUntilOneConsumesThem)
{
    Journal journal;
    Recorder a98(journal, "98a"), b99(journal, "99"), c100(journal, "100"), d98(journal, "98b");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&c100, 100);
    mDispatcher->addListener(&a98, 98);
    mDispatcher->addListener(&b99, 99);
    mDispatcher->addListener(&d98, 98);
    mDispatcher->addListener(&c100, 1);   // only the priority changes, not the place
    mDispatcher->addListener(nullptr, 0);

    press(kRemote, 0xE001);
    ASSERT_TRUE(journal.waitFor(4));
    EXPECT_EQ((std::vector<std::string>{"98a:0x1E001", "98b:0x1E001", "99:0x1E001", "100:0x1E001"}),
              journal.notes());
    EXPECT_EQ("rendering::inpu", a98.thread());   // the kernel keeps 15 characters

    // 99 consumes: 100 is not asked. The next key, after 99 has gone, shows
    // that nothing of the first reached 100 late.
    b99.setConsume(true);
    press(kRemote, 0xE002);
    ASSERT_TRUE(journal.waitFor(7));
    mDispatcher->removeListener(&b99);
    press(kRemote, 0xE002, false);
    ASSERT_TRUE(journal.waitFor(10));
    const std::vector<std::string> notes = journal.notes();
    EXPECT_EQ((std::vector<std::string>{"98a:0x1E002", "98b:0x1E002", "99:0x1E002", "98a:0xE002",
                                        "98b:0xE002", "100:0xE002"}),
              std::vector<std::string>(notes.begin() + 4, notes.end()));

    mDispatcher->removeListener(&b99);
    EXPECT_TRUE(logged(1, "Sorted FreeList error, lists are out of sync"));
}

TEST_F(InputDispatcherTest, ListenersMayRemoveListenersWhileAKeyIsDelivered)
{
    Journal journal;
    Recorder victim(journal, "victim"), last(journal, "last");
    IInputDispatcher* dispatcher = start(InputEventEnums::kInputSourceAll);
    Remover remover(journal, dispatcher, {&victim});
    dispatcher->addListener(&remover, 1);
    dispatcher->addListener(&victim, 2);
    dispatcher->addListener(&last, 3);

    press(kRemote, 0xE100);
    ASSERT_TRUE(journal.waitFor(2));
    press(kRemote, 0xE101);
    ASSERT_TRUE(journal.waitFor(4));
    // Removed by an earlier listener of the same key: never asked.
    EXPECT_EQ((std::vector<std::string>{"remover", "last:0x1E100", "remover", "last:0x1E101"}),
              journal.notes());
}

// A listener takes a lock of its own while it handles a key; another thread
// holds that lock while it removes one listener and adds another. The
// dispatcher calls its listeners without its own lock, so neither waits for
// the other. One that called them under its lock would wait for the removal,
// which waits for that lock: the listener gives up on its lock after its
// bound, and the removed listener is handed the key.
TEST_F(InputDispatcherTest, ListenersChangeWhileAListenerWaitsForALockTheChangerHolds)
{
    Journal journal;
    std::mutex lock;
    LockTaker taker(lock);
    Recorder removed(journal, "removed"), added(journal, "added");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&taker, 1);
    mDispatcher->addListener(&removed, 2);

    std::unique_lock<std::mutex> held(lock);
    press(kRemote, 0xE001);
    ASSERT_TRUE(taker.waitUntilEntered());
    mDispatcher->removeListener(&removed);
    mDispatcher->addListener(&added, 3);
    held.unlock();

    // The first key was handed out before the new listener came, and the
    // removed one was skipped; the second reaches the new one.
    press(kRemote, 0xE002);
    ASSERT_TRUE(journal.waitForNote("added:0x1E002"));
    EXPECT_FALSE(taker.gaveUp());
    EXPECT_EQ((std::vector<std::string>{"added:0x1E002"}), journal.notes());
}

// A listener is removed on another thread while it holds a key: the removal
// returns only once that call has returned, so the owner may free the
// listener right after. A listener that removes itself from inside its call
// does not wait for itself.
TEST_F(InputDispatcherTest, ARemovalWaitsForACallUnderWayUnlessMadeFromInsideIt)
{
    Journal journal;
    HeldListener heldListener(journal, "held");
    IInputDispatcher* dispatcher = start(InputEventEnums::kInputSourceAll);
    dispatcher->addListener(&heldListener, 1);
    press(kRemote, 0xE001);
    ASSERT_TRUE(journal.waitForNote("held:in"));

    const Removal removal = removeFromAnotherThread(heldListener, journal);
    EXPECT_TRUE(removal.waited);
    EXPECT_EQ((std::vector<std::string>{"held:in"}), removal.atWait);
    EXPECT_EQ((std::vector<std::string>{"held:in", "held:out"}), removal.atReturn);

    SelfRemover selfRemover(journal, dispatcher);
    Recorder after(journal, "after");
    dispatcher->addListener(&selfRemover, 1);
    dispatcher->addListener(&after, 2);
    press(kRemote, 0xE002);
    if (!journal.waitForNote("after:0x1E002")) {
        // The dispatcher's thread waits for itself: nothing can end it.
        std::cerr << "a listener's removal of itself waits for its own call\n";
        std::abort();
    }
    press(kRemote, 0xE003);
    ASSERT_TRUE(journal.waitForNote("after:0x1E003"));
    EXPECT_EQ((std::vector<std::string>{"held:in", "held:out", "self removed", "after:0x1E002", "after:0x1E003"}),
              journal.notes());
}

// A listener has removed itself from inside its call (a removal that does
// not wait) and is still in that call when its owner removes it again from
// another thread before freeing it: the second removal finds it gone from
// the list, and still returns only once the call has returned.
TEST_F(InputDispatcherTest, ASecondRemovalWaitsForTheCallOfAListenerThatRemovedItself)
{
    Journal journal;
    IInputDispatcher* dispatcher = start(InputEventEnums::kInputSourceAll);
    HeldSelfRemover listener(journal, dispatcher);
    dispatcher->addListener(&listener, 1);
    press(kRemote, 0xE001);
    ASSERT_TRUE(journal.waitForNote("held:in"));

    const Removal removal = removeFromAnotherThread(listener, journal);
    EXPECT_TRUE(removal.waited);
    EXPECT_EQ((std::vector<std::string>{"held:in"}), removal.atWait);
    EXPECT_EQ((std::vector<std::string>{"held:in", "held:out"}), removal.atReturn);
    EXPECT_TRUE(logged(1, "Sorted FreeList error, lists are out of sync"));
}

// The owner of a listener holds a lock of its own while it removes the
// listener, which is in its call, and the next listener of the same key
// waits for that lock. The removal returns once its listener's call has
// returned, not once the whole key has been handed out (which waits for the
// owner's lock): the next listener gets the lock, and the key goes on.
TEST_F(InputDispatcherTest, ARemovalReturnsOnceItsCallEndsWhileTheKeyGoesOn)
{
    Journal journal;
    HeldListener held(journal, "held");
    std::mutex lock;
    LockTaker taker(lock);
    Recorder last(journal, "last");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&held, 1);
    mDispatcher->addListener(&taker, 2);
    mDispatcher->addListener(&last, 3);
    press(kRemote, 0xE001);
    ASSERT_TRUE(journal.waitForNote("held:in"));

    mDispatcher->setListenerWaitHook([&] { held.open(); });
    std::thread owner([&] {
        std::lock_guard<std::mutex> guard(lock);
        mDispatcher->removeListener(&held);
    });
    owner.join();
    held.open();   // after a removal that did not wait
    mDispatcher->setListenerWaitHook(nullptr);
    ASSERT_TRUE(journal.waitForNote("last:0x1E001"));
    EXPECT_FALSE(taker.gaveUp());
    EXPECT_EQ((std::vector<std::string>{"held:in", "held:out", "last:0x1E001"}), journal.notes());
}

// The owner removes a listener, on another thread, just when a key's
// delivery has counted its call and not yet read whether it was removed
// (the dispatcher's hook holds the delivery there, every time). The removal
// finds the call counted and waits for it, and the delivery then finds the
// mark and skips the listener: it is never asked once its owner may free it.
// A delivery that read the mark before it counted the call would find none,
// the removal no call, and the listener would be asked after it was gone.
TEST_F(InputDispatcherTest, ARemovalBetweenACallsCountAndItsCheckWaitsAndTheCallIsSkipped)
{
    Journal journal;
    Recorder victim(journal, "victim"), last(journal, "last");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&victim, 1);
    mDispatcher->addListener(&last, 2);

    Flags flags;
    std::thread owner;
    mDispatcher->setListenerWaitHook([&] { flags.set("removal waits"); });
    mDispatcher->setCallCountedHook([&](IInputDispatcherListener* listener) {
        if (listener != &victim)
            return;
        owner = std::thread([&] {
            mDispatcher->removeListener(&victim);
            journal.note("removed");   // the owner may free it from here on
            flags.set("removed");
        });
        flags.waitFor({"removal waits", "removed"});
    });
    press(kRemote, 0xE001);
    EXPECT_TRUE(journal.waitForNote("last:0x1E001"));
    if (owner.joinable())
        owner.join();
    mDispatcher->setCallCountedHook(nullptr);
    mDispatcher->setListenerWaitHook(nullptr);

    EXPECT_TRUE(flags.isSet("removal waits"));
    std::vector<std::string> notes = journal.notes();
    std::sort(notes.begin(), notes.end());   // the removal returns while the key goes on
    EXPECT_EQ((std::vector<std::string>{"last:0x1E001", "removed"}), notes);
}

// The owner removes a listener again, on another thread, while the
// listener, which removed itself from inside its call, is still in that
// call; the owner holds a lock of its own, which the key's next listener
// takes. The call ends only once the removal waits for it: the removal's
// complaint that it found no such listener is made inside the dispatcher's
// lock, which the removal then keeps until it waits, so the test's next
// use of that lock (setting a hook) comes after. The end of the call must
// wake the removal, which then returns, and the key goes on. A removal
// woken only at the end of the whole key would wait for the next listener,
// which waits for the owner's lock until it gives up.
TEST_F(InputDispatcherTest, TheEndOfACallWakesARemovalThatWaitsForIt)
{
    Journal journal;
    IInputDispatcher* dispatcher = start(InputEventEnums::kInputSourceAll);
    HeldSelfRemover held(journal, dispatcher);
    std::mutex lock;
    LockTaker taker(lock);
    Recorder last(journal, "last");
    dispatcher->addListener(&held, 1);
    dispatcher->addListener(&taker, 2);
    dispatcher->addListener(&last, 3);
    press(kRemote, 0xE001);
    ASSERT_TRUE(journal.waitForNote("held:in"));

    std::thread owner([&] {
        std::lock_guard<std::mutex> guard(lock);
        dispatcher->removeListener(&held);
        journal.note("removed");
    });
    EXPECT_TRUE(waitForLog(1, "Sorted FreeList error, lists are out of sync"));
    mDispatcher->setHoldWaitHook(nullptr);   // once the removal has let the lock go: it waits
    held.open();
    owner.join();
    EXPECT_TRUE(journal.waitForNote("last:0x1E001"));
    EXPECT_FALSE(taker.gaveUp());
    EXPECT_EQ((std::vector<std::string>{"held:in", "held:out", "removed", "last:0x1E001"}), journal.notes());
}

TEST_F(InputDispatcherTest, DeviceCodesBecomeEventsAndStatuses)
{
    struct Case {
        const char* node;
        uint32_t code;
        bool pressed;
        uint32_t raw;
        InputEventEnums::Keys key;
        uint32_t released;
        InputEventEnums::UserInputSource source;
        const char* status;
        const char* logLine;
    };
    const Case cases[] = {
        {kRemote, 0xE520, true, 0x1E520, InputEventEnums::kKeyGuide, 0,
         InputEventEnums::kInputSourceRemote, "0x1E520", "Received key [0x1E520]. Guide Repeat key Pressed."},
        {kRemote, 0xE520, false, 0xE520, InputEventEnums::kKeyGuide, 1,
         InputEventEnums::kInputSourceRemote, "0x0E520", "Received key [0x0E520]. Guide Repeat key Released."},
        // Codes without a key still travel, as key 0.
        {kRemote, 0xE003, true, 0x1E003, InputEventEnums::kKeyNone, 0,
         InputEventEnums::kInputSourceRemote, "0x1E003", "Received key [0x1E003]. Volume Up key Pressed."},
        {kRemote, 0xE600, true, 0x1E600, InputEventEnums::kKeyNone, 0,
         InputEventEnums::kInputSourceRemote, "0x1E600", "Received key [0x1E600]. AV1 Satellite Key key Pressed."},
        {kRemote, 0x1234, true, 0x11234, InputEventEnums::kKeyNone, 0,
         InputEventEnums::kInputSourceRemote, "0x11234", "Received key [0x11234]. Unknown key Pressed."},
        {kFrontPanel, 0xE001, true, 0x1E001, InputEventEnums::kKeySelect, 0,
         InputEventEnums::kInputSourceFrontPanel, "0x1E001", "Received key [0x1E001]. Select key Pressed."},
    };
    Journal journal;
    Recorder recorder(journal, "all");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&recorder, 99);
    EXPECT_EQ(0, mDispatcher->getKeyInputType());

    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        press(c.node, c.code, c.pressed);
        ASSERT_TRUE(journal.waitFor(++count));
        const InputEvent event = recorder.last();
        EXPECT_EQ(c.raw, event.rawCode);
        EXPECT_EQ(c.key, event.key);
        EXPECT_EQ(c.released, event.released);
        EXPECT_EQ(c.source, event.source);
        EXPECT_EQ(-1, event.pairedDeviceId);
        EXPECT_EQ(0u, event.reserved1 | event.reserved2 | event.reserved);
        EXPECT_EQ(c.raw, mDispatcher->getLastEvent().rawCode);
        EXPECT_EQ(c.status, status(pavo_status::kLastRemoteKey));
        EXPECT_TRUE(logged(5, c.logLine));
    }
    // The IR remote said so on each of its keys, in the key's one post; the
    // front panel says nothing.
    EXPECT_EQ("IR", status(pavo_settings::kRCSIRRFSetupOption));
    for (const StatusMap& post : mStatuses->keyPosts()) {
        const std::string& key = post.at(pavo_status::kLastRemoteKey);
        SCOPED_TRACE(key);
        EXPECT_EQ(key == "0x1E001" ? 0u : 1u, post.count(pavo_settings::kRCSIRRFSetupOption));
    }
    EXPECT_EQ(DirectCDI::kKeyInputFrontPanel, mDispatcher->getKeyInputType());
    press(kRemote, 0xE001);
    ASSERT_TRUE(journal.waitFor(++count));
    EXPECT_EQ(DirectCDI::kKeyInputLegacyIR, mDispatcher->getKeyInputType());
}

// The remote hands on at its open what was pressed while no process read it,
// and the dispatcher reads that before its owner has set up a listener:
// those keys wait for the first listener and reach it before any later key.
TEST_F(InputDispatcherTest, KeysReadBeforeTheFirstListenerReachItFirstInOrder)
{
    Journal journal;
    Recorder recorder(journal, "first");
    start(InputEventEnums::kInputSourceAll);
    press(kRemote, 0xE000, true);
    press(kRemote, 0xE000, false);
    ASSERT_TRUE(waitForLog(5, "Received key [0x0E000]. Power key Released."));
    EXPECT_EQ(0xE000u, mDispatcher->getLastEvent().rawCode);   // read at once, as before
    EXPECT_EQ(std::vector<std::string>(), journal.notes());

    mDispatcher->addListener(&recorder, 99);
    InputEvent select;
    select.key = InputEventEnums::kKeySelect;
    mDispatcher->injectEvent(select);
    press(kRemote, 0xE001, true);
    ASSERT_TRUE(journal.waitFor(4));
    EXPECT_EQ((std::vector<std::string>{"first:0x1E000", "first:0xE000", "first:0x1E001", "first:0x1E001"}),
              journal.notes());
}

TEST_F(InputDispatcherTest, TvKeyRightAfterPowerOnIsDroppedUpToOneSecond)
{
    sim().useStepClock(true);
    Journal journal;
    Recorder recorder(journal, "all");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&recorder, 99);

    press(kRemote, 0xE014);   // RM90 power on: key 1031
    ASSERT_TRUE(journal.waitFor(1));
    sim().advance(1000);
    press(kRemote, 0xE608);   // TV/AV key unprogrammed: key 1056
    ASSERT_TRUE(waitForLog(2, "Dropping Filtered key [0x1E608]. TVAV TVKey Unprogrammed key Pressed."));
    EXPECT_EQ("0x1E608", status(pavo_status::kLastRemoteKey));   // posted all the same
    EXPECT_EQ(InputEventEnums::kKeyPowerOn, mDispatcher->getLastEvent().key);

    sim().advance(1);
    press(kRemote, 0xE605);   // the other unprogrammed TV key, 1001 ms after power on
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ("all:0x1E605", journal.notes()[1]);

    // An injected power-on key is not the last event: no filter after it.
    InputEvent powerOn;
    powerOn.key = InputEventEnums::kKeyPowerOn;
    mDispatcher->injectEvent(powerOn);
    ASSERT_TRUE(journal.waitFor(3));
    press(kRemote, 0xE608);
    ASSERT_TRUE(journal.waitFor(4));
    EXPECT_EQ((std::vector<std::string>{"all:0x1E014", "all:0x1E605", "all:0x1E014", "all:0x1E608"}),
              journal.notes());
}

TEST_F(InputDispatcherTest, InjectedEventsGoStraightToListenersOnTheDispatcherThread)
{
    struct Case {
        InputEventEnums::Keys key;
        uint32_t released;
        uint32_t raw;
        uint32_t delivered;
    };
    const Case cases[] = {
        {InputEventEnums::kKeySelect, 0, 0, 0x1E001},
        {InputEventEnums::kKeySelect, 1, 0, 0xE001},
        {InputEventEnums::kKeyPowerOn, 0, 0, 0x1E014},
        {InputEventEnums::kKeyReverse, 1, 0, 0xE407},
        {InputEventEnums::kKeyNone, 0, 0, 0x1FFFF},
        {InputEventEnums::kKeySelect, 0, 0x1234, 0x1234},   // a raw code is kept
    };
    Journal journal;
    Recorder recorder(journal, "all");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&recorder, 100);
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delivered);
        InputEvent event;
        event.key = c.key;
        event.released = c.released;
        event.rawCode = c.raw;
        mDispatcher->injectEvent(event);
        ASSERT_TRUE(journal.waitFor(++count));
        EXPECT_EQ(c.delivered, recorder.last().rawCode);
        EXPECT_EQ(c.key, recorder.last().key);
        EXPECT_EQ("rendering::inpu", recorder.thread());
    }
    // Neither a status nor the last event.
    EXPECT_EQ("", status(pavo_status::kLastRemoteKey));
    EXPECT_EQ(0u, mDispatcher->getLastEvent().rawCode);
    EXPECT_EQ(-1, mDispatcher->getLastEvent().pairedDeviceId);
}

TEST_F(InputDispatcherTest, LockedListenersHoldBackDelivery)
{
    Journal journal;
    Recorder recorder(journal, "all");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&recorder, 100);

    mDispatcher->lockListeners();
    mDispatcher->lockListeners();   // recursive
    mDispatcher->addListener(&recorder, 50);
    press(kRemote, 0xE001);
    ASSERT_TRUE(waitForLog(5, "Received key [0x1E001]. Select key Pressed."));
    mDispatcher->notifyVendorData();   // queued behind the key
    mDispatcher->unlockListeners();
    EXPECT_TRUE(journal.notes().empty());
    mDispatcher->unlockListeners();
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ((std::vector<std::string>{"all:0x1E001", "all:vendor"}), journal.notes());
}

// Another thread holds the listeners while a key is being handed out (held
// in its first listener every time): the hold is taken only once the whole
// delivery has ended, the later listener included, so that the holder sees
// everything the key did. Then the next key waits for the release. A hold
// taken at once would find the first listener still inside its call.
TEST_F(InputDispatcherTest, AHoldWaitsForTheDeliveryUnderWayAndHoldsBackTheNext)
{
    Journal journal;
    HeldListener first(journal, "first");
    Recorder second(journal, "second");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&first, 1);
    mDispatcher->addListener(&second, 2);
    press(kRemote, 0xE001);
    ASSERT_TRUE(journal.waitForNote("first:in"));

    std::vector<std::string> atWait, atHold;
    bool waited = false;
    mDispatcher->setListenerWaitHook([&] {
        waited = true;
        atWait = journal.notes();
        first.open();
    });
    Flags flags;
    std::thread holder([&] {
        mDispatcher->lockListeners();
        atHold = journal.notes();
        flags.set("held");
        flags.waitFor({"release"});
        mDispatcher->unlockListeners();
    });
    EXPECT_TRUE(flags.waitFor({"held"}));
    first.open();   // after a hold that did not wait
    mDispatcher->setListenerWaitHook(nullptr);

    mDispatcher->setHoldWaitHook([&] { flags.set("key waits"); });
    press(kRemote, 0xE002);
    EXPECT_TRUE(flags.waitFor({"key waits"}));
    const std::vector<std::string> whileHeld = journal.notes();
    flags.set("release");
    holder.join();
    mDispatcher->setHoldWaitHook(nullptr);
    EXPECT_TRUE(journal.waitForNote("second:0x1E002"));

    EXPECT_TRUE(waited);
    EXPECT_EQ((std::vector<std::string>{"first:in"}), atWait);
    const std::vector<std::string> firstKey{"first:in", "first:out", "second:0x1E001"};
    EXPECT_EQ(firstKey, atHold);
    EXPECT_EQ(firstKey, whileHeld);
    EXPECT_EQ((std::vector<std::string>{"first:in", "first:out", "second:0x1E001", "first:in", "first:out",
                                        "second:0x1E002"}),
              journal.notes());
}

TEST_F(InputDispatcherTest, BatchesAreReadUnlessThePlatformReadsOneKeyAtATime)
{
    struct Case {
        const char* platform;
        bool batch;
    };
    const Case cases[] = {
        {"", true},
        {"\"getModel\": \"Q500\", \"getManufacturerId\": \"700\"", false},
        {"\"getModel\": \"Q550\", \"getManufacturerId\": \"700\"", false},
        {"\"getModel\": \"Q500\", \"getManufacturerId\": \"701\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        setPlatform(c.platform);
        Journal journal;
        Recorder recorder(journal, "all");
        start(InputEventEnums::kInputSourceRemote);
        mDispatcher->addListener(&recorder, 100);
        sim().clearTrace();
        press(kRemote, 0xE300);
        press(kRemote, 0xE301);
        ASSERT_TRUE(journal.waitFor(2));
        EXPECT_EQ((std::vector<std::string>{"all:0x1E300", "all:0x1E301"}), journal.notes());
        size_t batches = 0;
        for (const std::string& line : traced("ioctl", kRemote))
            batches += line.find("USER_INPUT_GET_KEY_EVENTS") != std::string::npos;
        EXPECT_EQ(c.batch, batches > 0);
        EXPECT_EQ(c.batch, traced("read", kRemote).empty());
        mDispatcher = nullptr;
    }
}

TEST_F(InputDispatcherTest, RemoteOperationsGoToTheFirstRemote)
{
    start(InputEventEnums::kInputSourceAll);
    EXPECT_TRUE(mDispatcher->setInputFilter(0x12));
    EXPECT_EQ(0x12u, sim().model<KeyInputNode>(kRemote)->filter());
    EXPECT_TRUE(mDispatcher->updateRemote("IR"));
    EXPECT_FALSE(mDispatcher->updateRemote("TV"));
    EXPECT_TRUE(logged(1, "Couldn't get selectedRemote for remoteType[TV]"));
    mDispatcher = nullptr;

    // Only the front panel: no remote to ask.
    start(InputEventEnums::kInputSourceFrontPanel);
    uint8_t message[4] = {1, 2, 3, 4};
    uint8_t reply[8];
    uint16_t replyLength = 0;
    EXPECT_FALSE(mDispatcher->programRemote(message, sizeof message, reply, replyLength));
    EXPECT_TRUE(mDispatcher->pairRemote());
    EXPECT_TRUE(mDispatcher->unpairRemote());
    EXPECT_EQ(0u, mDispatcher->getNumberOfPairedDevices());
    EXPECT_EQ(0u, mDispatcher->getPairingTableMax());
    EXPECT_FALSE(mDispatcher->resetRemote(1));
    EXPECT_FALSE(mDispatcher->setInputFilter(0x34));
    EXPECT_TRUE(logged(2, "remote 0"));
}

TEST_F(InputDispatcherTest, IndicatorsMapToTheLedsOfTheDevice)
{
    struct Case {
        int indicator;
        bool wifi;
        int led;   // -1: none may change
    };
    const Case cases[] = {
        {InputEventEnums::kFPIndicator1, false, 18},
        {InputEventEnums::kFPIndicator2, false, 22},
        {InputEventEnums::kFPIndicator3, false, 23},
        {InputEventEnums::kFPIndicatorRed, false, -1},
        {InputEventEnums::kFPIndicatorRed, true, 0},
        {7, false, -1},
    };
    start(InputEventEnums::kInputSourceAll);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indicator);
        setPlatform(c.wifi ? "\"hasWifi\": true" : "");
        sim().clearTrace();
        mDispatcher->setIndicatorLevel(static_cast<InputEventEnums::FPIndicators>(c.indicator), true, 50);
        const std::vector<std::string> requests = traced("ioctl", "/dev/vaz/fpindicator");
        if (c.led < 0) {
            EXPECT_TRUE(requests.empty());
        } else {
            ASSERT_EQ(1u, requests.size());
            EXPECT_NE(std::string::npos,
                      requests[0].find("entries=[{index=" + std::to_string(c.led) + ", on=1"))
                << requests[0];
        }
    }
    EXPECT_TRUE(logged(2, "Red LED status not supported on non-WIFI platforms"));
    EXPECT_TRUE(logged(2, "Couldn't find LED indicator[7]"));
}
// The owner detaches the dispatcher and then frees the device set, while a
// front-panel call is on its way to a device on another thread (held in the
// device, every time): the detach waits for it, so the call reaches an open
// device and the set goes only after it. A detach that did not wait would
// let the set close under the call.
TEST_F(InputDispatcherTest, ADetachWaitsForACallOnItsWayToADeviceBeforeTheSetGoes)
{
    constexpr unsigned kHeldMs = 10;
    start(InputEventEnums::kInputSourceAll);
    sim().useStepClock(true);
    sim().clearTrace();
    sim().delayRequest("/dev/vaz/fpindicator", Op::Ioctl, 0, kHeldMs, 1);
    std::thread blink([this] { mDispatcher->setIndicatorLevel(InputEventEnums::kFPIndicator1, true, 30); });
    ASSERT_TRUE(sim().waitForDelayedCalls(1, 60000));

    bool waited = false;
    mDispatcher->setDetachWaitHook([&] {
        waited = true;
        sim().advance(kHeldMs);   // the held call may go on now
    });
    std::thread owner([this] {
        mDispatcher->detach();
        mCdi.reset();
    });
    owner.join();
    sim().advance(kHeldMs);   // after a detach that did not wait
    blink.join();

    EXPECT_TRUE(waited);
    const std::vector<cdisim::TraceEntry> trace = sim().trace();
    const auto of = [&](Op op) {
        return std::find_if(trace.begin(), trace.end(), [&](const cdisim::TraceEntry& entry) {
            return entry.op == op && entry.node == "/dev/vaz/fpindicator";
        });
    };
    ASSERT_NE(trace.end(), of(Op::Ioctl));
    ASSERT_NE(trace.end(), of(Op::Close));
    EXPECT_EQ(0, of(Op::Ioctl)->error) << of(Op::Ioctl)->line;
    EXPECT_LT(of(Op::Ioctl)->seq, of(Op::Close)->seq);
}

// The key-input type is asked while a detach runs (held at the point where
// it waits for a front-panel call, so new calls find no devices), and the
// device of the last key is asked only after the set is gone. A call the
// detach neither refused nor waited for would reach a freed device.
TEST_F(InputDispatcherTest, TheKeyInputTypeAskedWhileADetachRunsIsRefused)
{
    constexpr unsigned kHeldMs = 10;
    Journal journal;
    Recorder recorder(journal, "all");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&recorder, 1);
    press(kRemote, 0xE001);
    ASSERT_TRUE(journal.waitFor(1));
    ASSERT_EQ(DirectCDI::kKeyInputLegacyIR, mDispatcher->getKeyInputType());

    sim().useStepClock(true);
    sim().delayRequest("/dev/vaz/fpindicator", Op::Ioctl, 0, kHeldMs, 1);
    std::thread blink([this] { mDispatcher->setIndicatorLevel(InputEventEnums::kFPIndicator1, true, 30); });
    ASSERT_TRUE(sim().waitForDelayedCalls(1, 60000));

    Flags flags;
    mDispatcher->setKeyInputTypeHook([&] {
        flags.set("device found");
        flags.waitFor({"set gone"});
    });
    int type = -1;
    std::thread asker;
    mDispatcher->setDetachWaitHook([&] {
        asker = std::thread([&] {
            type = mDispatcher->getKeyInputType();
            flags.set("answered");
        });
        flags.waitFor({"answered", "device found"});
        sim().advance(kHeldMs);   // the held front-panel call may end now
    });
    std::thread owner([this, &flags] {
        mDispatcher->detach();
        mCdi.reset();
        flags.set("set gone");
    });
    owner.join();
    blink.join();
    if (asker.joinable())
        asker.join();
    EXPECT_EQ(0, type);
    EXPECT_FALSE(flags.isSet("device found"));
}

TEST_F(InputDispatcherTest, DeviceWhoseReadsKeepFailingIsNoLongerPolled)
{
    Journal journal;
    Recorder recorder(journal, "all");
    start(InputEventEnums::kInputSourceAll);
    mDispatcher->addListener(&recorder, 100);
    sim().failRequest(kRemote, Op::Ioctl, USER_INPUT_GET_KEY_EVENTS, EIO, -1);
    press(kRemote, 0xE001);   // stays readable: every read fails
    ASSERT_TRUE(waitForLog(1, std::string(kRemote) + " failed 16 polls in a row: no longer read"));

    // The thread is free for the other inputs, and the remote is left alone.
    press(kFrontPanel, 0xE002);
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ("all:0x1E002", journal.notes()[0]);
    size_t reads = 0;
    for (const std::string& line : traced("ioctl", kRemote))
        reads += line.find("USER_INPUT_GET_KEY_EVENTS") != std::string::npos;
    EXPECT_EQ(InputDispatcher::kMaxFailedPolls, reads);
}

TEST_F(InputDispatcherTest, SetUpNeedsADeviceSetAndHappensOnce)
{
    Tolvane::SmartPtr<InputDispatcher> dispatcher(new InputDispatcher(mStatuses.get()));
    EXPECT_FALSE(dispatcher->Init(nullptr, InputEventEnums::kInputSourceAll));
    EXPECT_TRUE(logged(1, "Peripherals is NULL"));
    EXPECT_FALSE(dispatcher->InitLowPower(nullptr, InputEventEnums::kInputSourceAll));
    EXPECT_TRUE(logged(1, "LowPower is NULL"));
    EXPECT_FALSE(dispatcher->updateRemote("IR"));
    EXPECT_TRUE(logged(0, "mPeripherals is NULL and we're not in low power mode"));
    dispatcher->setIndicatorLevel(InputEventEnums::kFPIndicator1, true, 10);
    EXPECT_TRUE(logged(5, "No FP indicator to set"));

    ASSERT_TRUE(dispatcher->Init(mCdi->getPeripherals(), InputEventEnums::kInputSourceAll));
    EXPECT_TRUE(logged(5, "RF remote added"));
    EXPECT_TRUE(logged(5, "Pushing back frontpanel, remote[0]"));
    EXPECT_FALSE(dispatcher->Init(mCdi->getPeripherals(), InputEventEnums::kInputSourceAll));
}
