// The input dispatcher's own cost of a key: keys injected back to back,
// each handed to every listener (none consumes it), for one and for four
// listeners; the time per key from the first injection to the last
// listener's receipt of the last key. The devices are left out: an injected
// key takes the same road to the listeners as a key read from the remote,
// less the read and the statuses.
//
//   build/bench/bin/input_dispatcher_bench [keys] [listeners]
//
// The instructions of the delivery alone, the queueing to the dispatcher's
// thread left out:
//   valgrind --tool=callgrind --toggle-collect='*InputDispatcher::deliver*'
//            build/bench/bin/input_dispatcher_bench 20000 4
// and the run's "Collected" count divided by the keys. Any count of
// listeners may be given; without one, 1 and 4.

#include "InputDispatcher.h"

#include "StatusManager.h"
#include "kz/SmartPtr.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace pavo_rendering;

namespace {

// Counts the keys it is offered; the last listener wakes the benchmark once
// it has seen them all.
class Counter final : public IInputDispatcherListener
{
public:
    bool handleEvent(InputEvent) override
    {
        if (++mSeen == mExpected) {
            {
                std::lock_guard<std::mutex> guard(mLock);
                mDone = true;
            }
            mChanged.notify_all();
        }
        return false;
    }

    void expect(unsigned keys)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSeen = 0;
        mExpected = keys;
        mDone = false;
    }

    bool waitDone()
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(600), [this] { return mDone; });
    }

private:
    unsigned mSeen = 0;       // on the dispatcher's thread only
    unsigned mExpected = 0;   // set before the keys go in
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mDone = false;
};

// Nanoseconds per key for this many keys to this many listeners; negative
// when the keys did not all arrive.
double run(unsigned keys, unsigned listeners)
{
    Tolvane::SmartPtr<InputDispatcher> dispatcher(new InputDispatcher(StatusManager::getInstance(true)));
    std::vector<Counter> counters(listeners);
    for (unsigned i = 0; i < listeners; ++i) {
        counters[i].expect(keys);
        dispatcher->addListener(&counters[i], static_cast<int>(i));
    }
    InputEvent event;
    event.key = InputEventEnums::kKeySelect;
    event.rawCode = 0x1E001;   // given, so the injection looks nothing up
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < keys; ++i)
        dispatcher->injectEvent(event);
    const bool done = counters.back().waitDone();
    const auto spent = std::chrono::steady_clock::now() - start;
    dispatcher->detach();
    for (Counter& counter : counters)
        dispatcher->removeListener(&counter);
    if (!done)
        return -1;
    return std::chrono::duration<double, std::nano>(spent).count() / keys;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned keys = argc > 1 ? static_cast<unsigned>(strtoul(argv[1], nullptr, 10)) : 200000;
    const unsigned only = argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : 0;
    if (keys == 0) {
        fprintf(stderr, "usage: %s [keys] [listeners]\n", argv[0]);
        return 2;
    }
    const std::vector<unsigned> counts = only ? std::vector<unsigned>{only} : std::vector<unsigned>{1, 4};
    for (unsigned listeners : counts) {
        const double ns = run(keys, listeners);
        if (ns < 0) {
            fprintf(stderr, "%u listeners: not every key arrived\n", listeners);
            return 1;
        }
        printf("%u keys to %u listener%s: %.0f ns a key\n", keys, listeners, listeners == 1 ? "" : "s", ns);
    }
    return 0;
}
