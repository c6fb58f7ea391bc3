#pragma once

#include <string>
#include <vector>

namespace rccommsim {

// The library calls made so far, oldest first, by their short names
// ("RemoveUpgradeImage", "sendToRemote", "SetCodeToMode", "setVolumeLock").
// Threads: any.
class RcCommLog
{
public:
    static std::vector<std::string> calls();
    static void clear();
};

} // namespace rccommsim
