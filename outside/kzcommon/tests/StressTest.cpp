// Many threads at once against the dispatchers, the selector and the
// component manager. The sanitizers judge: no race on freed memory, no leak,
// no double release; the counts judge that every event was either delivered
// or released by a removal or at shutdown.

#include "kz/ComponentManagerUtils.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/ModuleBase.h"
#include "kz/Selector.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Atomic, because payloads are made on the posting threads and end on whichever thread drops the
// last reference.
std::atomic<int> gMade{0};
std::atomic<int> gGone{0};

class Payload : public Tolvane::RefCount
{
public:
    Payload() { ++gMade; }

private:
    // Private, so a payload cannot sit on the stack or be deleted by hand; it ends through its
    // reference count, and gGone records that moment.
    ~Payload() override { ++gGone; }
};

struct Target {
    std::atomic<int> calls{0};
    // Runs on the dispatchers' threads, and several of them may call the same target at once,
    // hence the atomic count. The null check ties the count to events that still carry their
    // payload.
    void take(Payload* payload, int)
    {
        if (payload)
            ++calls;
    }
    // Hands back its argument, so a synchronous caller can tell its own answer from one that
    // belongs to another call.
    int echo(int value) { return value; }
};

TEST(Stress, PostRemoveAndSendFromManyThreadsAtOnce)
{
    constexpr int kTargets = 8;
    constexpr int kPosters = 6;
    constexpr int kPerPoster = 1500;
    // Declared outside the block below, so the targets outlive the dispatchers whose threads call
    // into them.
    Target targets[kTargets];
    int syncMismatches = 0;
    {
        Tolvane::EventThread first("StressA");
        Tolvane::EventThread second("StressB");
        Tolvane::Selector selector("StressS");
        Tolvane::EventDispatcher* const dispatchers[] = {&first, &second, &selector};

        std::atomic<bool> posting{true};
        std::vector<std::thread> workers;
        for (int p = 0; p < kPosters; ++p) {
            workers.emplace_back([&, p] {
                for (int i = 0; i < kPerPoster; ++i) {
                    // Spreads the work so that each poster visits all three dispatchers and all
                    // eight targets. For p = 1 and i = 4 the dispatcher is 5 % 3 = 2, the
                    // selector, and the target is 11 % 8 = 3.
                    Tolvane::EventDispatcher* d = dispatchers[(p + i) % 3];
                    Target* target = &targets[(p * 7 + i) % kTargets];
                    auto* agent = new Tolvane::AsyncCastableEventAgent2<
                        Target, Payload*, int, Tolvane::SmartPtr<Payload>, int>(target, &Target::take,
                                                                               new Payload, i);
                    // Of the 1500 rounds of one poster, 150 are timed, 15 periodic, 150 sent and
                    // then removed, and the remaining 1185 sent plainly.
                    switch (i % 10) {
                    case 0:
                        agent->sendTimed(d, i % 7);
                        break;
                    case 1:
                        if (i % 100 == 1) {   // a few periodic ones, ended by removals or shutdown
                            // A periodic agent can deliver its one payload many times, so the
                            // number of calls may exceed the number of payloads made.
                            agent->sendPeriodic(d, 1);
                            break;
                        }
                        agent->send(d);
                        break;
                    case 2: {
                        // Sent, then maybe taken back while another thread delivers it.
                        Tolvane::SmartPtr<Tolvane::AsyncCastableEventAgent2<
                            Target, Payload*, int, Tolvane::SmartPtr<Payload>, int>>
                            held(agent);
                        // The reference in held is taken before the send; without it the agent
                        // could be gone by the time remove() names it.
                        agent->send(d);
                        agent->remove(d);
                        break;
                    }
                    default:
                        agent->send(d);
                    }
                }
            });
        }
        // Two removers run for as long as the posters do, starting on different dispatchers. The
        // rarer removeAll() moves around as well: i = 499 hits dispatcher 1, i = 999 dispatcher 0
        // and i = 1499 dispatcher 2.
        for (int r = 0; r < 2; ++r) {
            workers.emplace_back([&, r] {
                for (int i = 0; posting; ++i) {
                    dispatchers[(r + i) % 3]->removeAgentsByReceiver(&targets[i % kTargets]);
                    if (i % 500 == 499)
                        dispatchers[i % 3]->removeAll();
                    std::this_thread::yield();
                }
            });
        }
        std::atomic<int> mismatches{0};
        // Synchronous callers compete with the same removals. They carry no Payload, so they leave
        // gMade and gGone alone.
        for (int s = 0; s < 2; ++s) {
            workers.emplace_back([&, s] {
                for (int i = 0; i < 500; ++i) {
                    const int got = (new Tolvane::SyncRetEventAgent1<Target, int, int>(
                                         &targets[i % kTargets], &Target::echo, i))
                                        ->send(dispatchers[(s + i) % 3]);
                    // A removal may take a queued synchronous call back: it then returns 0.
                    if (got != i && got != 0)
                        ++mismatches;
                }
            });
        }
        // Relies on the order in which the threads were added: the posters hold the first kPosters
        // places. They are joined before posting is cleared, so removals go on until the last
        // event is posted; clearing it later than the second loop would leave that loop waiting
        // forever.
        for (int p = 0; p < kPosters; ++p)
            workers[p].join();
        posting = false;
        for (size_t w = kPosters; w < workers.size(); ++w)
            workers[w].join();
        // Copied out because the atomic ends with this block, while the checks must wait until the
        // dispatchers are gone and have released their pending events.
        syncMismatches = mismatches;
    }   // the threads end here; what is still pending is released
    EXPECT_EQ(0, syncMismatches);
    // 6 posters times 1500 rounds make 9000 payloads.
    EXPECT_EQ(kPosters * kPerPoster, gMade.load());
    EXPECT_EQ(gMade.load(), gGone.load());
    int delivered = 0;
    for (const Target& t : targets)
        delivered += t.calls;
    // How many events escape the removals depends on scheduling, so no exact count can be
    // expected.
    EXPECT_GT(delivered, 0);
}

class Echo : public Tolvane::SelectorListener
{
public:
    std::atomic<int> calls{0};
    void processFileEvents(int fd, short, void*) override
    {
        // One read takes up to 256 waiting bytes, so calls counts successful reads, not bytes.
        char buffer[256];
        if (read(fd, buffer, sizeof buffer) > 0)
            ++calls;
    }
};

TEST(Stress, ListenersComeAndGoWhileDataFlows)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    Echo echo;
    // Declared after echo, so it is destroyed first and the listener outlives it.
    Tolvane::Selector selector("StressL");
    std::atomic<bool> running{true};
    std::thread writer([&] {
        while (running) {
            if (write(fds[1], "x", 1) != 1)
                break;
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        selector.addListener(fds[0], POLLIN, &echo, nullptr);
        // In every third round the event mask is emptied before the removal, so removal is tried
        // on a listener with no events as well as on an active one.
        if (i % 3 == 0)
            selector.setListenerEvents(fds[0], &echo, 0);
        selector.removeListener(fds[0], &echo);
    }
    running = false;
    writer.join();
    // The writer has ended and the selector is shut down before the pipe closes; otherwise either
    // thread could still be using a descriptor number that is already closed.
    selector.shutdown();
    close(fds[0]);
    close(fds[1]);
}

// Both hooks succeed without doing anything, which leaves the manager's own bookkeeping as the
// thing under load.
class Service : public KZCOM::ModuleBase
{
public:
    Service() : ModuleBase("Service") {}
    KZCOM::ErrorCode registerServices() override { return 0; }
    KZCOM::ErrorCode unregisterServices() override { return 0; }
};

TEST(Stress, ServicesAreLookedUpWhileOthersComeAndGo)
{
    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    ASSERT_EQ(KZCOM::kOk, manager->registerService("StressStable", new Service));
    std::atomic<bool> running{true};
    std::atomic<int> missing{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (running) {
                // Both pointers live for one round, so a reader may hold the last reference to a
                // churned service just after it was unregistered.
                Tolvane::SmartPtr<KZCOM::IModule> stable;
                stable = KZCOM::GetServiceHelper("StressStable");
                if (!stable)
                    ++missing;
                Tolvane::SmartPtr<KZCOM::IModule> churn;
                churn = KZCOM::GetServiceHelper("StressChurn");   // there or not: both fine
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        manager->registerService("StressChurn", new Service);
        manager->unregisterService("StressChurn");
    }
    // The readers stop before StressStable is unregistered, or they would count its intended
    // absence as missing.
    running = false;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(0, missing.load());
    EXPECT_EQ(KZCOM::kOk, manager->unregisterService("StressStable"));
}

} // namespace
