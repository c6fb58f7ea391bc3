#pragma once

// What the key tests share: the simulated key nodes and a bounded wait for
// a condition.

#include "SimulatedDisplay.h"

#include "cdisim/KeyInputNode.h"

#include <chrono>
#include <thread>

namespace selftest_test {

inline cdisim::KeyInputNode* keyNode(const char* name)
{
    return sim().model<cdisim::KeyInputNode>(name);
}

// Codes of the key nodes.
constexpr uint32_t kCodeSelect = 0xE001, kCodeUp = 0xE101 /* key 12 */, kCodeLowBattery = 0xE604;

inline void press(const char* node, uint32_t code)
{
    keyNode(node)->injectKey(code, true);
    keyNode(node)->injectKey(code, false);
}

template <class F>
bool eventually(F condition, unsigned ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace selftest_test
