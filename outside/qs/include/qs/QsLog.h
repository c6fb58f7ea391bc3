#pragma once

#include <string>
#include <vector>

namespace qssim {

// The calls the stand-in kit was given, oldest first, as "name arguments"
// (for example "QS_Option_set_minimum_fuzzy_threshold 25"). Threads: any.
class QsLog
{
public:
    static std::vector<std::string> calls();
    static void clear();
    // Every threshold the kit was given, in order.
    static std::vector<int> thresholds();
};

} // namespace qssim
