#pragma once

// Holds a thread where a test wants it, until the test lets it go: the thread
// parks, the test waits until it is parked, then opens the gate. Parking ends
// on its own after a long bound, so a test that fails to open it ends too.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pavo_test {

class Gate
{
public:
    // On the thread to hold.
    void park()
    {
        std::unique_lock<std::mutex> lock(mLock);
        mParked = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, kBound, [&] { return mOpen; });
    }
    bool waitParked()
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kBound, [&] { return mParked; });
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    static constexpr std::chrono::seconds kBound{10};

    std::mutex mLock;
    std::condition_variable mChanged;
    bool mParked = false;
    bool mOpen = false;
};

} // namespace pavo_test
