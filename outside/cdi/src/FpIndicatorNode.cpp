/*
 * Simulates a set of front-panel indicators, keeping for each its capabilities, current state,
 * recent history and number of switches. Requests arrive through ioctl; a control list is checked
 * as a whole and then applied entry by entry by switchLocked, which changes state, history, lit
 * mask and common brightness together. The accessors take the lock themselves, while ioctl and
 * switchLocked take none and rely on the caller holding it. One user at a time can have the node
 * open.
 */
#include "cdisim/FpIndicatorNode.h"

#include "cdi/cdi_fpindicator.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

// A caller's list longer than this is refused rather than walked.
constexpr uint32_t kMaxEntries = 256;

std::string count(const void* argument)
{
    return namedWordDecimal("count", argument);
}

std::string capsIn(const void* argument)
{
    if (!argument)
        return "null";
    return "{index=" + std::to_string(static_cast<const FPIndicatorCaps_cdi*>(argument)->index) + "}";
}

std::string capsOut(const void* argument)
{
    const auto* caps = static_cast<const FPIndicatorCaps_cdi*>(argument);
    return "{index=" + std::to_string(caps->index) + ", caps=" + std::to_string(caps->caps) +
           ", levels=" + std::to_string(caps->levels) + "}";
}

std::string control(const void* argument)
{
    if (!argument)
        return "null";
    const auto* request = static_cast<const FPIndicatorControl_cdi*>(argument);
    std::string text = "{count=" + std::to_string(request->count) + ", entries=";
    if (!request->entries)
        return text + "null}";
    text += "[";
    // At most 32 entries are printed, though the request accepts up to kMaxEntries: a list of 40
    // shows count=40 followed by 32 entries.
    for (uint32_t i = 0; i < request->count && i < 32; ++i) {
        const FPIndicatorControlEntry_cdi& e = request->entries[i];
        if (i)
            text += ", ";
        text += "{index=" + std::to_string(e.index) + ", on=" + std::to_string(e.on) +
                ", level=" + std::to_string(e.level) + "}";
    }
    return text + "]}";
}

std::string pattern(const void* argument)
{
    if (!argument)
        return "null";
    return "{steps=" + std::to_string(static_cast<const FPIndicatorPattern_cdi*>(argument)->steps) + "}";
}

const RequestTable kRequests{
    {FP_INDICATOR_GET_COUNT, "FP_INDICATOR_GET_COUNT", nullptr, &count},
    {FP_INDICATOR_GET_CAPS, "FP_INDICATOR_GET_CAPS", &capsIn, &capsOut},
    {FP_INDICATOR_CONTROL, "FP_INDICATOR_CONTROL", &control, nullptr},
    {FP_INDICATOR_GET_PATTERN_CAPS, "FP_INDICATOR_GET_PATTERN_CAPS", nullptr, nullptr},
    {FP_GET_PATTERN_MAX_STEPS, "FP_GET_PATTERN_MAX_STEPS", nullptr, &count},
    {FP_START_PATTERN, "FP_START_PATTERN", &pattern, nullptr},
    {FP_STOP_PATTERN, "FP_STOP_PATTERN", nullptr, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_FPINDICATOR, [] { return std::make_shared<FpIndicatorNode>(); }},
};

} // namespace

FpIndicatorNode::FpIndicatorNode() : mHistory(kIndicators)
{
    for (uint32_t index : {18u, 22u, 23u})
        mCaps[index] = Caps{2, 100};
    // Indicator 18 starts lit at level 40. State, mask and brightness are set directly here and
    // have to agree, as switchLocked would leave them, but the starting state is not entered in
    // the history.
    mLeds[18] = Led{true, 40};
    mOnMask = 1u << 18;
    mBrightness = 40;
}

FpIndicatorNode::Led FpIndicatorNode::led(uint32_t index) const
{
    auto guard = lock();
    return index < kIndicators ? mLeds[index] : Led();
}

uint32_t FpIndicatorNode::brightness() const
{
    return underLock(mBrightness);
}

std::vector<FpIndicatorNode::Led> FpIndicatorNode::history(uint32_t index) const
{
    auto guard = lock();
    if (index >= kIndicators)
        return {};
    return std::vector<Led>(mHistory[index].begin(), mHistory[index].end());
}

uint64_t FpIndicatorNode::switches(uint32_t index) const
{
    auto guard = lock();
    return index < kIndicators ? mSwitches[index] : 0;
}

void FpIndicatorNode::setCaps(uint32_t index, uint32_t caps, uint32_t levels)
{
    auto guard = lock();
    if (index < kIndicators)
        mCaps[index] = Caps{caps, levels};
}

void FpIndicatorNode::setCount(uint32_t count)
{
    auto guard = lock();
    // Changes only the number that FP_INDICATOR_GET_COUNT reports; indexes are still checked
    // against kIndicators.
    mCount = count;
}

int FpIndicatorNode::open(OpenFile&)
{
    if (mOpen)
        return -EBUSY;
    mOpen = true;
    return 0;
}

void FpIndicatorNode::close(OpenFile&)
{
    mOpen = false;
}

void FpIndicatorNode::switchLocked(uint32_t index, bool on, uint32_t level)
{
    // Level 0 means off whatever the caller asked for, so an indicator is never recorded as lit at
    // level 0.
    if (level == 0)
        on = false;
    mLeds[index] = Led{on, level};
    std::deque<Led>& history = mHistory[index];
    if (history.size() == kHistoryKept)
        history.pop_front();
    history.push_back(mLeds[index]);
    ++mSwitches[index];
    if (on)
        mOnMask |= 1u << index;
    else
        mOnMask &= ~(1u << index);
    // Brightness is one value for all indicators: 0 when none is lit, otherwise the last nonzero
    // level given. With 18 lit at 40, lighting 22 at 70 makes it 70, and switching 22 off with
    // level 0 leaves it at 70 because 18 is still lit.
    if (mOnMask == 0)
        mBrightness = 0;
    else if (level != 0)
        mBrightness = level;
}

int FpIndicatorNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case FP_INDICATOR_GET_COUNT:
        return fillRecord<uint32_t>(argument, mCount);
    case FP_INDICATOR_GET_CAPS: {
        if (!argument)
            return -EFAULT;
        auto* caps = static_cast<FPIndicatorCaps_cdi*>(argument);
        // The record is both question and answer: the index comes from the caller and must be in
        // range before it selects from mCaps.
        if (caps->index >= kIndicators)
            return -EINVAL;
        caps->caps = mCaps[caps->index].caps;
        caps->levels = mCaps[caps->index].levels;
        return 0;
    }
    case FP_INDICATOR_CONTROL: {
        if (!argument)
            return -EFAULT;
        const auto* control = static_cast<const FPIndicatorControl_cdi*>(argument);
        if (control->count > kMaxEntries)
            return -EINVAL;
        if (control->count > 0 && !control->entries)
            return -EFAULT;
        // All indexes are checked before the first entry is applied, so one bad index refuses the
        // list with no indicator changed.
        for (uint32_t i = 0; i < control->count; ++i)
            if (control->entries[i].index >= kIndicators)
                return -EINVAL;
        for (uint32_t i = 0; i < control->count; ++i) {
            const FPIndicatorControlEntry_cdi& e = control->entries[i];
            // Indicators with no levels are passed over without an error. Entries run in list
            // order, so if an index appears twice the last one decides its state, and both are
            // counted as switches.
            if (mCaps[e.index].levels != 0)
                switchLocked(e.index, e.on != 0, e.level);
        }
        return 0;
    }
    case FP_INDICATOR_GET_PATTERN_CAPS:
        if (!argument)
            return -EFAULT;
        memset(argument, 0, sizeof(FPIndicatorPatternCaps_cdi));
        return 0;
    case FP_GET_PATTERN_MAX_STEPS:
        return fillRecord<uint32_t>(argument, 24);
    case FP_START_PATTERN:
        if (!argument)
            return -EFAULT;
        return static_cast<const FPIndicatorPattern_cdi*>(argument)->steps > 32 ? -EINVAL : 0;
    case FP_STOP_PATTERN:
        return 0;
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
