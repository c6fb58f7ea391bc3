/*
 * Sets the values of the Q600 on top of its chip family's: the model, a sensor chosen by maker,
 * and the feature flags.
 */
#include "platform/Q600BcmPlatformSettings.h"

namespace Tolvane {
namespace hardware {

namespace {

bool beginsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

Q600BcmPlatformSettings::Q600BcmPlatformSettings()
{
    mModel = "Q600";
    // Has to precede the rules below, which test the maker fields.
    setManufacturerId();
    // Each maker fits its own sensor; a later rule wins.
    if (beginsWith(mManufacturer, "GLA")) {
        mTemperatureSensor = 2;
        mTemperatureSensorAlarmTemp = 358;
    }
    if (beginsWith(mManufacturer, "Varnell")) {
        mTemperatureSensor = 1;
        mTemperatureSensorAlarmTemp = 373;
    }
    // Tests the id, not the name: a "500" box whose name begins with GLA ends with sensor 9 and
    // 362, not 2 and 358.
    if (beginsWith(mManufacturerId, "500")) {
        mTemperatureSensor = 9;
        mTemperatureSensorAlarmTemp = 362;
    }
    if (beginsWith(mManufacturer, "Corrin")) {
        mTemperatureSensor = 1;
        mTemperatureSensorAlarmTemp = 367;
    }
    // The same values as setSetTopFeatures(), plus mHasRF4CELowBattery and mHasLogChunking.
    mHasStreamBookmarks = true;
    mHasStreamSplicing = true;
    mHasHWPtsTrigger = true;
    mHasHlsSupport = true;
    mHasRvuDetect = true;
    mHasLuiTime = true;
    mHasRF4CELowBattery = true;
    mSupportsUIUpdateFeatures = true;
    mHasLogChunking = true;
    mSupportsDumpingEEDID = true;
    mHasKdxSupport = true;
    mHasAmazonEchoSupport = true;
    mEncryptProductionLogs = true;
    mSupportsDoubleBuffering = false;
}

} // namespace hardware
} // namespace Tolvane
