// The walk over the work queues' dispatchers that settle() makes, against a
// queue destroyed while the walk is between taking its list and calling.

#include "Sched.h"

#include "kmodhost/KernelHost.h"
#include "pavotest/Eventually.h"

#include "kz/EventAgent.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A queue's thread is named after the queue: asked on that thread, its name
// tells which queue a dispatcher belongs to.
std::string threadName(Tolvane::EventDispatcher* d)
{
    struct Ask final : Tolvane::EventAgent {
        Ask() { mEventCode = Tolvane::kEventAgentCode; }
        void deliver() override
        {
            char text[16] = {};
            pthread_getname_np(pthread_self(), text, sizeof text);
            name = text;
        }
        void* getDeliveryTarget() const override { return nullptr; }
        std::string name;
    };
    auto* ask = new Ask();
    ask->AddRef();
    d->sendEventSync(ask);
    std::string name = ask->name;
    ask->Release();
    return name;
}

// What a walk reached, by queue name; onVisit runs inside each visit.
struct Walk {
    std::vector<std::string> visited;
    std::function<void(Tolvane::EventDispatcher*, const std::string&)> onVisit;
};

void visit(Tolvane::EventDispatcher* d, void* context)
{
    auto* walk = static_cast<Walk*>(context);
    walk->visited.push_back(threadName(d));
    if (walk->onVisit)
        walk->onVisit(d, walk->visited.back());
}

TEST(WorkQueues, AQueueDestroyedBeforeItsTurnIsLeftOut)
{
    kp_workqueue* first = kp_alloc_workqueue("wq_first", 0, 1);
    kp_workqueue* second = kp_alloc_workqueue("wq_second", 0, 1);
    ASSERT_TRUE(first && second);

    // The walk holds both in its list, unlocked, when the second goes.
    Walk walk;
    walk.onVisit = [&](Tolvane::EventDispatcher*, const std::string& name) {
        if (name == "wq_first") {
            kp_destroy_workqueue(second);
            second = nullptr;
        }
    };
    kstandin::forEachWorkDispatcher(&visit, &walk);
    EXPECT_EQ(std::vector<std::string>{"wq_first"}, walk.visited);
    kp_destroy_workqueue(second);
    kp_destroy_workqueue(first);
}

TEST(WorkQueues, ADestroyWaitsForTheVisitInProgress)
{
    kp_workqueue* wq = kp_alloc_workqueue("wq_visited", 0, 1);
    ASSERT_TRUE(wq);

    std::atomic<int> destroyerPid{0};
    std::atomic<bool> destroyed{false};
    bool destroyedDuringVisit = true;
    std::string reachedAfter;
    std::thread destroyer;
    Walk walk;
    walk.onVisit = [&](Tolvane::EventDispatcher* d, const std::string&) {
        destroyer = std::thread([&] {
            destroyerPid = kmodhost::currentPid();
            kp_destroy_workqueue(wq);
            destroyed = true;
        });
        // The bound only limits a failure: a destroy that neither waits nor
        // returns.
        EXPECT_TRUE(pavo_test::eventually(
            [&] {
                const int pid = destroyerPid;
                return destroyed || (pid != 0 && kmodhost::isSleeping(pid));
            },
            20000));
        destroyedDuringVisit = destroyed;
        if (!destroyedDuringVisit)
            reachedAfter = threadName(d);   // the queue's thread is still there
    };
    kstandin::forEachWorkDispatcher(&visit, &walk);
    destroyer.join();
    EXPECT_FALSE(destroyedDuringVisit);
    EXPECT_EQ("wq_visited", reachedAfter);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(std::vector<std::string>{"wq_visited"}, walk.visited);
}

// Making a thread's task takes the task list's lock, which comes before the
// scheduler's: a thread whose first call is a destroy must have its task
// made before the destroy sleeps under the scheduler's lock.
TEST(WorkQueues, ADestroyOnAFreshThreadMakesItsTaskBeforeItSleeps)
{
    kp_workqueue* wq = kp_alloc_workqueue("wq_fresh", 0, 1);
    ASSERT_TRUE(wq);
    EXPECT_FALSE(kmodhost::isSleeping(kmodhost::currentPid()));   // the task lock, then the scheduler's
    std::thread([wq] { kp_destroy_workqueue(wq); }).join();
}

} // namespace
