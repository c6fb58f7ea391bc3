#pragma once

// The faults a test has set in this process (FlashSim.h), as the flash
// manager consults them.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace flashkeeper {

struct FlashFaults {
    std::mutex lock;
    std::set<std::string> hidden;
    std::map<std::string, int> readLimits;
    std::map<std::string, int> writeLimits;
    int64_t powerBudget = -1;   // bytes still to store before the cut; < 0: no cut

    static FlashFaults& instance();
};

} // namespace flashkeeper
