#pragma once

#include <cstdint>

namespace Tolvane {

// The time base of timed and periodic events: the monotonic clock, which a
// server setting the wall clock cannot move. While a TestClock is installed
// it stands in for the monotonic clock everywhere in the process.
class Clock
{
public:
    static uint64_t nowMs();
};

// A clock that only moves when a test says so, so that timers of minutes or
// hours run without waiting for them. It starts at the current monotonic
// time; install at most one at a time. advance() wakes every dispatcher, so
// the events that fall due run at once on their own threads.
class TestClock
{
public:
    TestClock();
    ~TestClock();

    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void advance(uint64_t ms);
    uint64_t nowMs() const;
};

} // namespace Tolvane
