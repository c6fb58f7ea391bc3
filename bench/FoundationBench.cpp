// What a reference and a cross-thread call cost, next to the standard
// library's plain forms: std::shared_ptr copies against the counting under
// the process-wide lock, and event-thread posts against a mutex and
// condition queue of std::function.

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// ---------------------------------------------------------------------------
// Counting

class Counted : public Tolvane::RefCount
{
};

Counted* sharedCounted()
{
    static Counted* object = [] {
        Counted* c = new Counted;
        c->AddRef();   // never freed: shared by every benchmark thread
        return c;
    }();
    return object;
}

void RefCountAddRelease(benchmark::State& state)
{
    Counted* object = sharedCounted();
    for (auto _ : state) {
        object->AddRef();
        object->Release();
    }
}
BENCHMARK(RefCountAddRelease)->ThreadRange(1, 4)->UseRealTime();

void SmartPtrCopy(benchmark::State& state)
{
    Tolvane::SmartPtr<Counted> held(sharedCounted());
    for (auto _ : state) {
        Tolvane::SmartPtr<Counted> copy(held);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(SmartPtrCopy)->ThreadRange(1, 4)->UseRealTime();

// Each thread copies its own pointer: no shared count, as in a thread-local use.
void SharedPtrCopyOwn(benchmark::State& state)
{
    std::shared_ptr<int> held = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy(held);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(SharedPtrCopyOwn)->ThreadRange(1, 4)->UseRealTime();

// Every thread copies the same pointer: one count, contended.
void SharedPtrCopyShared(benchmark::State& state)
{
    static std::shared_ptr<int> held = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy(held);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(SharedPtrCopyShared)->ThreadRange(1, 4)->UseRealTime();

// Counts of different objects still meet at the one lock.
void RefCountAddReleaseOwn(benchmark::State& state)
{
    Counted* object = new Counted;
    object->AddRef();
    for (auto _ : state) {
        object->AddRef();
        object->Release();
    }
    object->Release();
}
BENCHMARK(RefCountAddReleaseOwn)->ThreadRange(1, 4)->UseRealTime();

// ---------------------------------------------------------------------------
// Cross-thread calls

// Counts calls delivered on the consumer thread; the producer waits for a number.
class Sink
{
public:
    void take(int value)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSum += value;
        if (++mCount >= mTarget)
            mReached.notify_one();
    }
    void expect(long target)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mTarget = target;
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mLock);
        mReached.wait(lock, [&] { return mCount >= mTarget; });
    }

private:
    std::mutex mLock;
    std::condition_variable mReached;
    long mCount = 0;
    long mTarget = 0;
    long mSum = 0;
};

// The plain form: a mutex and condition queue of std::function, one consumer.
class PlainQueue
{
public:
    PlainQueue() : mThread([this] { run(); }) {}
    ~PlainQueue()
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mStop = true;
        }
        mWake.notify_one();
        mThread.join();
    }
    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mTasks.push_back(std::move(task));
        }
        mWake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            mWake.wait(lock, [&] { return mStop || !mTasks.empty(); });
            if (mStop)
                return;
            std::function<void()> task = std::move(mTasks.front());
            mTasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mTasks;
    bool mStop = false;
    std::thread mThread;
};

// Posts `batch` calls, then waits until all have run: throughput per call.
void EventThreadPost(benchmark::State& state)
{
    const long batch = state.range(0);
    Tolvane::EventThread thread("BenchEvents");
    Sink sink;
    long total = 0;
    for (auto _ : state) {
        total += batch;
        sink.expect(total);
        for (long i = 0; i < batch; ++i)
            (new Tolvane::AsyncEventAgent1<Sink, int>(&sink, &Sink::take, 1))->send(&thread);
        sink.wait();
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(EventThreadPost)->Arg(1)->Arg(1000)->UseRealTime();

void PlainQueuePost(benchmark::State& state)
{
    const long batch = state.range(0);
    PlainQueue queue;
    Sink sink;
    long total = 0;
    for (auto _ : state) {
        total += batch;
        sink.expect(total);
        for (long i = 0; i < batch; ++i)
            queue.post([&sink] { sink.take(1); });
        sink.wait();
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(PlainQueuePost)->Arg(1)->Arg(1000)->UseRealTime();

// A synchronous call with a result, to another thread and back.
class Adder
{
public:
    int add(int a, int b) { return a + b; }
};

void SyncRetRoundTrip(benchmark::State& state)
{
    Tolvane::EventThread thread("BenchSync");
    Adder adder;
    for (auto _ : state) {
        const int sum = (new Tolvane::SyncRetEventAgent2<Adder, int, int, int>(&adder, &Adder::add, 1, 2))
                            ->send(&thread);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(SyncRetRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
