#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace pavo_boot {

// Keeps the client application and an update apart. The update stops the
// client by its name and shows its own screen on the client's devices, so a
// client may neither start once an update has begun nor be half started
// (forked, not yet running as itself) when the update looks for it by name.
//
// Both sides decide under the one lock here, so whichever comes second sees
// the first: a start that comes after the update's begin is refused; an
// update that comes while a start is under way waits until that start has
// its client running (or has failed), and then finds it.
//
// The update client owns the gate; the boot supervisor takes every start of
// the client through it.
//
// Threads: any.
class ClientStartGate
{
public:
    ClientStartGate() = default;
    ClientStartGate(const ClientStartGate&) = delete;
    ClientStartGate& operator=(const ClientStartGate&) = delete;

    // Before the client is forked: false once an update has begun, else the
    // start is under way until endStart().
    bool beginStart();
    // The client runs as itself (its exec has happened), or the start failed.
    void endStart();
    // (sync) From now on no start begins; returns once a start under way has
    // ended, so that the client it started can be found by name.
    void beginUpdate();
    bool updateBegun();

    // For tests: runs on the update's thread, with no lock held, when it is
    // about to wait for a start under way.
    void setUpdateWaitHook(std::function<void()> hook);
    // For tests: runs on the starter's thread, with no lock held, as a start
    // ends and before an update waiting for it is let through.
    void setStartEndHook(std::function<void()> hook);

private:
    std::mutex mLock;
    std::condition_variable mStartEnded;
    int mStarting = 0;                  // starts under way
    bool mUpdateBegun = false;
    std::function<void()> mUpdateWaitHook;
    std::function<void()> mStartEndHook;
};

} // namespace pavo_boot
