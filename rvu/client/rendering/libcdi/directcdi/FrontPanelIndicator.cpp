#include "directcdi/FrontPanelIndicator.h"

#include "platform/Q600BcmPlatformSettings.h"

#include "kz/Log.h"

#include <fcntl.h>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// The driver numbers indicators in one byte; a larger count is not a real
// indicator table and is not allocated.
constexpr uint32_t kMaxIndicators = 256;

// On this maker's Q600 the power LED's driver takes a wider range than the
// levels it reports.
constexpr LEDs kPowerLed = 18;
constexpr int kCorrinPowerLedTop = 366;

} // namespace

FrontPanelIndicator::FrontPanelIndicator() : Device(CDI_NODE_FPINDICATOR, -1), mCount(0) {}

FrontPanelIndicator::~FrontPanelIndicator() = default;

bool FrontPanelIndicator::configure()
{
    Tolvane::AutoLock lock(mLock);
    uint32_t count = 0;
    if (request(FP_INDICATOR_GET_COUNT, &count) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    KZ_LOG(6, "Found [%u] indicators", count);
    mCount = 0;
    mCaps.clear();
    if (count == 0) {
        KZ_LOG(5, "no indicators found");
        return true;
    }
    if (count > kMaxIndicators) {
        KZ_LOG(1, "driver reports %u indicators, more than %u: not configured", count, kMaxIndicators);
        return false;
    }
    std::vector<FPIndicatorCaps_cdi> caps(count);
    for (uint32_t i = 0; i < count; ++i) {
        caps[i].index = i;
        if (request(FP_INDICATOR_GET_CAPS, &caps[i]) < 0) {
            KZ_LOG(3, "ioctl failed");
            return false;
        }
        KZ_LOG(7, "indicator capabilities: %u / %u / %u", caps[i].index, caps[i].caps, caps[i].levels);
    }
    mCaps.swap(caps);
    mCount = count;
    return true;
}

bool FrontPanelIndicator::setIndicator(LEDs led, bool on, int luminosity)
{
    uint32_t value = 0;
    if (on && luminosity != 0) {
        if (led >= mCaps.size()) {
            KZ_LOG(2, "indicator %u is not one of the %u the driver reported", led, mCount);
            return false;
        }
        int top = static_cast<int>(mCaps[led].levels) - 1;
        if (led == kPowerLed && gPlatform.getManufacturer() == "Corrin" && gPlatform.getModel() == "Q600")
            top = kCorrinPowerLedTop;
        const int level = luminosity == -1 ? top : static_cast<int>(luminosity * 0.01 * (top - 1));
        // An indicator without levels has no range to scale into.
        value = level > 0 ? static_cast<uint32_t>(level) : 0;
    }
    KZ_LOG(6, "Setting indicator [%u] to luminosity [%u]", led, value);
    const FPIndicatorControlEntry_cdi entry{led, on ? 1u : 0u, value};
    FPIndicatorControl_cdi control{1, &entry};
    if (request(FP_INDICATOR_CONTROL, &control) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace DirectCDI
