#pragma once

// Polls a condition until it holds or the bound runs out; for states that no
// callback announces (a socket drained, a descriptor closed, a value posted).

#include <chrono>
#include <functional>
#include <thread>

namespace pavo_test {

inline bool eventually(const std::function<bool()>& condition, int ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace pavo_test
