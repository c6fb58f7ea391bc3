/*
 * Completes the platform settings for each box model, on top of what the base class constructors
 * have already written. Models with a fixed maker write its id and name as constants; the Bcm
 * classes call setManufacturerId() and then choose the temperature sensor and alarm value by the
 * maker's name or id. Many models also call setSetTopFeatures(), and what they assign after that
 * call has the last word. The wireless models reuse the link-local interface set by the base, so
 * they depend on that running first.
 */
#include "platform/ModelPlatformSettings.h"

namespace Tolvane {

namespace {

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned. "GLA" matches "GLA" and any longer name that starts with it, but not "XGLA"; case
// counts, and an empty text fails every prefix used here.
bool beginsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

Q300CorrinPlatformSettings::Q300CorrinPlatformSettings()
{
    mManufacturerId = "700";
    mManufacturer = "Corrin";
    mModel = "Q300";
    mTemperatureSensor = 2;
    mTemperatureSensorAlarmTemp = 378;
    setSetTopFeatures();
}

Q400BrannockPlatformSettings::Q400BrannockPlatformSettings()
{
    mManufacturerId = "500";
    mManufacturer = "Brannock";
    mModel = "Q400";
    mTemperatureSensor = 2;
    mTemperatureSensorAlarmTemp = 357;
    setSetTopFeatures();
    mHasRF4CELowBattery = true;
    mHasFlashIOByteSwap = true;
}

Q400CorrinPlatformSettings::Q400CorrinPlatformSettings()
{
    mManufacturerId = "700";
    mManufacturer = "Corrin";
    mModel = "Q400";
    mTemperatureSensor = 2;
    mTemperatureSensorAlarmTemp = 378;
    setSetTopFeatures();
    mHasRF4CELowBattery = true;
}

Q400GlaPlatformSettings::Q400GlaPlatformSettings()
{
    mManufacturerId = "100";
    mManufacturer = "GLA";
    mModel = "Q400";
    mTemperatureSensor = 2;
    mTemperatureSensorAlarmTemp = 378;
    setSetTopFeatures();
    mHasRF4CELowBattery = true;
    mHasFlashIOByteSwap = true;
}

// The Q410 reaches the network through the wireless video bridge.
Q410BrannockPlatformSettings::Q410BrannockPlatformSettings()
{
    mManufacturerId = "500";
    mManufacturer = "Brannock";
    mModel = "Q410";
    mTemperatureSensor = 2;
    mTemperatureSensorAlarmTemp = 358;
    setSetTopFeatures();
    mHasRF4CELowBattery = true;
    mHasFlashIOByteSwap = true;
    mHasWifi = true;
    mHasMultipleTNQ = true;
    mSSIDListSize = 3;
    // The base has pointed the MoCA interface at the link-local one; clearing it and giving the
    // same name to the wireless interface moves that role over. mAutoIPInterface itself stays as
    // it was.
    mMoCAInterface = "";
    mWirelessInterface = mAutoIPInterface;
}

// Differs from the Brannock Q410 only in maker, id and alarm value, 378 against 358.
Q410GlaPlatformSettings::Q410GlaPlatformSettings()
{
    mManufacturerId = "100";
    mManufacturer = "GLA";
    mModel = "Q410";
    mTemperatureSensor = 2;
    mTemperatureSensorAlarmTemp = 378;
    setSetTopFeatures();
    mHasRF4CELowBattery = true;
    mHasFlashIOByteSwap = true;
    mHasWifi = true;
    mHasMultipleTNQ = true;
    mSSIDListSize = 3;
    mMoCAInterface = "";
    mWirelessInterface = mAutoIPInterface;
}

// Does not call setSetTopFeatures(); like the Q550 and Q650 classes, it lists its features itself
// and sets mLocale.
Q450CorrinPlatformSettings::Q450CorrinPlatformSettings()
{
    mManufacturerId = "700";
    mManufacturer = "Corrin";
    mModel = "Q450";
    mTemperatureSensor = 2;
    mTemperatureSensorAlarmTemp = 378;
    mHasPidCaptioningSupport = true;
    mHasCC708Support = true;
    mLocale = 1;
}

Q500CorrinPlatformSettings::Q500CorrinPlatformSettings()
{
    mManufacturerId = "700";
    mManufacturer = "Corrin";
    mModel = "Q500";
    mTemperatureSensor = 1;
    mTemperatureSensorAlarmTemp = 393;
    setSetTopFeatures();
    mHasRF4CELowBattery = true;
}

Q550CorrinPlatformSettings::Q550CorrinPlatformSettings()
{
    mManufacturerId = "700";
    mManufacturer = "Corrin";
    mModel = "Q550";
    mTemperatureSensor = 1;
    mTemperatureSensorAlarmTemp = 393;
    mHasCC708Support = true;
    mHasDolbyDigitalTranscode = true;
    mHasPidCaptioningSupport = true;
    mHasCecFeatureOneTouchPlay = true;
    mLocale = 2;
}

Q500BcmPlatformSettings::Q500BcmPlatformSettings()
{
    mModel = "Q500";
    // Has to precede the tests below, which read the maker's name and id; this constructor does
    // not assign either field itself.
    setManufacturerId();
    if (beginsWith(mManufacturer, "GLA")) {
        mTemperatureSensor = 1;
        mTemperatureSensorAlarmTemp = 384;
    }
    // Independent of the test above, not an else: a box matching both ends with sensor 2 and 365.
    // One matching neither keeps the sensor values from the base.
    if (beginsWith(mManufacturerId, "500")) {
        mTemperatureSensor = 2;
        mTemperatureSensorAlarmTemp = 365;
    }
    setSetTopFeatures();
    mHasRF4CELowBattery = true;
    mRequiresAudioDecoderReset = true;
}

Q610BcmPlatformSettings::Q610BcmPlatformSettings()
{
    mModel = "Q610";
    setManufacturerId();
    if (beginsWith(mManufacturer, "Corrin")) {
        mTemperatureSensor = 1;
        mTemperatureSensorAlarmTemp = 367;
    }
    setSetTopFeatures();
    mHasRF4CELowBattery = true;
    mHasDolbyDigitalTranscode = true;
    mHasOnlyDigitalOutputs = true;
    mHasWidgetsHDUI = true;
    mHasHDRSupport = true;
    mResetDolbyOnHdmiChange = true;
    mForceTempAlarmMonitoring = true;
    mSupportedResolutions = 8095;
    mDefaultResolution = 4;
}

// Wi-Fi only: no MoCA, the wireless interface is the link-local one.
Q620BcmPlatformSettings::Q620BcmPlatformSettings()
{
    mModel = "Q620";
    mSSIDListSize = 1;
    setManufacturerId();
    if (beginsWith(mManufacturer, "PLM")) {
        mTemperatureSensor = 1;
        mTemperatureSensorAlarmTemp = 378;
    }
    if (beginsWith(mManufacturerId, "700")) {
        mTemperatureSensor = 1;
        mTemperatureSensorAlarmTemp = 373;
    }
    setSetTopFeatures();
    mHasRF4CELowBattery = true;
    mHasWifi = true;
    mHasMultipleTNQ = true;
    mNeverDestroyWifiApi = true;
    mHasWifiCredentials = true;
    mForceTempAlarmMonitoring = true;
    // Stays below setSetTopFeatures(), so it holds whatever that call does to the field.
    mHasEnergyStar = false;
    mCanScanWhileConnected = false;
    mMocaManager = "mock";
    mWifiCredsMtdName = "wifi_creds";
    mMoCAInterface = "";
    mWirelessInterface = mAutoIPInterface;
}

// The Q600 under another model name.
Q630BcmPlatformSettings::Q630BcmPlatformSettings()
{
    mModel = "Q630";
    setManufacturerId();
    if (beginsWith(mManufacturer, "GLA")) {
        mTemperatureSensor = 2;
        mTemperatureSensorAlarmTemp = 358;
    }
    if (beginsWith(mManufacturer, "Varnell")) {
        mTemperatureSensor = 1;
        mTemperatureSensorAlarmTemp = 373;
    }
    // The four tests run in order and the last match wins. A maker named "GLA" with an id starting
    // "500" first gets sensor 2 and 358, then 9 and 362 here; a "Corrin" name would replace these
    // again below.
    if (beginsWith(mManufacturerId, "500")) {
        mTemperatureSensor = 9;
        mTemperatureSensorAlarmTemp = 362;
    }
    if (beginsWith(mManufacturer, "Corrin")) {
        mTemperatureSensor = 1;
        mTemperatureSensorAlarmTemp = 367;
    }
    // Features are written out one by one instead of through setSetTopFeatures(), so a change to
    // that method does not reach this model.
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

// Unlike the Corrin Q550, this one leaves mHasCecFeatureOneTouchPlay as the base set it, and its
// alarm value is 384 instead of 393.
Q550GlaPlatformSettings::Q550GlaPlatformSettings()
{
    mManufacturerId = "100";
    mManufacturer = "GLA";
    mModel = "Q550";
    mTemperatureSensor = 1;
    mTemperatureSensorAlarmTemp = 384;
    mHasDolbyDigitalTranscode = true;
    mHasPidCaptioningSupport = true;
    mHasCC708Support = true;
    mLocale = 2;
}

Q650GlaPlatformSettings::Q650GlaPlatformSettings()
{
    mManufacturerId = "100";
    mManufacturer = "GLA";
    mModel = "Q650";
    mTemperatureSensor = 2;
    mTemperatureSensorAlarmTemp = 358;
    mHasPidCaptioningSupport = true;
    mHasHlsSupport = true;
    mLocale = 3;
}

} // namespace Tolvane
