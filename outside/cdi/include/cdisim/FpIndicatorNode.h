#pragma once

#include "cdisim/NodeModel.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace cdisim {

// The front-panel indicator as the board drives it: 32 indicators, of which
// 18 (power), 22 and 23 have 100 brightness levels; every lit LED shares
// one brightness. One open at a time (a second one is refused with EBUSY).
// The power LED is lit at 40 from start-up.
class FpIndicatorNode : public NodeModel
{
public:
    static constexpr uint32_t kIndicators = 32;
    // A blinking LED switches for as long as the box runs: what is kept of
    // each one's entries is the newest ones.
    static constexpr size_t kHistoryKept = 1024;

    struct Led {
        bool on = false;
        uint32_t level = 0;   // the level of the last entry that switched it
    };

    FpIndicatorNode();

    // --- control (each takes the simulator's lock)
    Led led(uint32_t index) const;
    uint32_t brightness() const;
    // The newest control entries the driver was given (up to kHistoryKept),
    // in order, and how many it was given in all.
    std::vector<Led> history(uint32_t index) const;
    uint64_t switches(uint32_t index) const;
    void setCaps(uint32_t index, uint32_t caps, uint32_t levels);
    void setCount(uint32_t count);   // what GET_COUNT reports

    // --- driver hooks
    int open(OpenFile& file) override;
    void close(OpenFile& file) override;
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    struct Caps {
        uint32_t caps = 0;
        uint32_t levels = 0;
    };

    void switchLocked(uint32_t index, bool on, uint32_t level);

    bool mOpen = false;
    uint32_t mCount = kIndicators;
    Caps mCaps[kIndicators];
    Led mLeds[kIndicators];
    std::vector<std::deque<Led>> mHistory;
    uint64_t mSwitches[kIndicators] = {};
    uint32_t mOnMask = 0;
    uint32_t mBrightness = 0;
};

} // namespace cdisim
