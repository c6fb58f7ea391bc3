#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Seconds and nanoseconds of the wall clock.
typedef struct timespec ct_timer_t;

namespace pavocommon {

// A named stopwatch that adds up running time in microseconds of the wall
// clock (so setting the system time while it runs moves the running
// interval with it).
//
// Threads: one user at a time.
class Stopwatch
{
public:
    explicit Stopwatch(std::string name);
    ~Stopwatch();

    std::string getName();

    void start();     // no effect while running
    void stop();      // adds the running interval; no effect while stopped
    void reset();     // nothing elapsed, stopped
    void restart();   // nothing elapsed, running from now
    bool isRunning();

    // The finished runs plus, while running, the time since the last start.
    uint64_t getElapsedTime();
    ct_timer_t& getLastStartTime();

private:
    uint64_t runningInterval() const;
    static uint64_t micros(const ct_timer_t& t);
    static ct_timer_t now();

    std::string mName;
    uint64_t mElapsed;
    bool mRunning;
    ct_timer_t mLastStart;
};

} // namespace pavocommon
