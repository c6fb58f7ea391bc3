#pragma once

#include <cstdint>

namespace Tolvane {

// Measures how long a stretch of code takes, on the monotonic clock. A named
// timer logs its time (at `level`) when it goes out of scope.
class CodeTimer
{
public:
    explicit CodeTimer(const char* name = nullptr, int level = 6);
    ~CodeTimer();

    CodeTimer(const CodeTimer&) = delete;
    CodeTimer& operator=(const CodeTimer&) = delete;

    void restart();
    uint64_t elapsedUs() const;
    uint64_t elapsedMs() const { return elapsedUs() / 1000; }

private:
    const char* mName;
    int mLevel;
    uint64_t mStartUs;
};

} // namespace Tolvane
