#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pavo_rcs {

// Which brands were programmed into the remote, and when, over the last 30
// days: the remote takes at most five brands in that window, and the setup
// screens warn one brand before the limit and then offer only these brands.
//
// The brands keep the order in which they were first programmed; renewing a
// brand only renews its time. The persistent form is the setting string,
// "name:seconds;" per brand.
//
// Threads: none of its own; the owner serialises every call.
class ProgramTracker
{
public:
    // Seconds since the epoch; a test passes a clock it steps.
    using Clock = std::function<uint32_t()>;

    static constexpr uint32_t kWindowSeconds = 2592000;   // 30 days

    ProgramTracker();                       // the system's real-time clock
    explicit ProgramTracker(Clock clock);

    // Replaces the brands with those of a setting string; text that is not
    // in the expected form is read piece by piece, never refused.
    bool init(const std::string& text);
    void clearOldEntries();
    std::string getSettingString();
    void addBrand(const std::string& name);
    std::vector<std::string> getBrands();
    unsigned getNumEntries();

private:
    Clock mClock;
    std::vector<std::string> mNames;   // parallel to mTimes
    std::vector<uint32_t> mTimes;
};

} // namespace pavo_rcs
