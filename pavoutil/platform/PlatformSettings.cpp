/*
 * Supplies the default of every platform value and two helpers that set groups of them. A derived
 * constructor runs after the base one and may call a helper, so the last assignment to a field
 * decides what its getter returns.
 */
#include "platform/PlatformSettings.h"

namespace Tolvane {

// Number and flag fields have to be listed here, since an unlisted one would hold an indeterminate
// value. Strings may be left out and start empty, as the maker, model and interface names do.
// Members are initialised in the order of their declaration, not of this list; constant
// initialisers keep that harmless.
PlatformSettings::PlatformSettings()
    : mTemperatureSensor(0),
      mTemperatureSensorAlarmTemp(0),
      mBlitterCopyThreshold(0),
      mBlitterFillThreshold(0),
      mVideoDecoderLowThreshold(1),
      mSSIDListSize(0),
      mUseCairoPavoSurface(true),
      mHasBigEndianGraphicsByteOrder(true),
      mHasCecFeatureOneTouchPlay(true),
      mHasCLUT8Support(true),
      mHasDolbyDigitalTranscode(false),
      mHasEndOfStreamEosPackets(false),
      mHasMaxRes720p(false),
      mHasMuteDiscard(false),
      mHasOnlyColorKeyTransparent(false),
      mHasPidCaptioningSupport(false),
      mHasCC708Support(false),
      mHasWifi(false),
      mHasRvuDetect(false),
      mUseZephrinMp4(true),
      mUseZephrinQrt(true),
      mHasFlashIOByteSwap(false),
      mHasH265Support(false),
      mHasEac3Support(false),
      mHasHlsSupport(false),
      mHas4KDetection(false),
      mHas4KSupport(false),
      mHasHDRSupport(false),
      mResetOnDecoderTrickChange(false),
      mUseZephrinTrickPlay(false),
      mZephrinTrickPlayKeepTTS(false),
      mRequiresAudioDecoderReset(false),
      mHasLogChunking(false),
      mSupportsWaitVSync(false),
      mLocale(0),
      mStoragePath("/tmp"),
      mAssetsPath("/tmp"),
      mLogPath("/tmp"),
      mMocaManager("Mock"),
      mHasOnlyDigitalOutputs(false),
      mSupportedResolutions(31),
      mDefaultResolution(2),
      mHasStreamBookmarks(false),
      mHasStreamSplicing(false),
      mHasHWPtsTrigger(false),
      mHasWidgetsHDUI(false),
      mHasMultipleTNQ(false),
      mIsTTSPacingRequireBufferEmpty(true),
      mHasLuiTime(false),
      mAllowsNonIFramesInTrickplay(true),
      mUseFakeHalfDuplexSockets(false),
      mNeverDestroyWifiApi(false),
      mHasWifiCredentials(false),
      mHasRF4CELowBattery(false),
      mAddEoSPacketsAtEoM(false),
      mNumEoSPackets(5),
      mSupportsDoubleBuffering(false),
      mSupportsUIUpdateFeatures(false),
      mSupportsDumpingEEDID(false),
      mHasKdxSupport(false),
      mHasAmazonEchoSupport(false),
      mEncryptProductionLogs(false),
      mHasEnergyStar(true),
      mCanScanWhileConnected(true),
      mResetDolbyOnHdmiChange(false),
      mForceTempAlarmMonitoring(false)
{
}

PlatformSettings::~PlatformSettings() {}

// Overwrites whatever these fields held, so a model that differs in one of them must assign it
// after this call.
void PlatformSettings::setSetTopFeatures()
{
    mHasStreamBookmarks = true;
    mHasStreamSplicing = true;
    mHasHWPtsTrigger = true;
    mHasHlsSupport = true;
    mHasRvuDetect = true;
    mHasLuiTime = true;
    mSupportsUIUpdateFeatures = true;
    mSupportsDumpingEEDID = true;
    mHasKdxSupport = true;
    mHasAmazonEchoSupport = true;
    mEncryptProductionLogs = true;
    // Already the base default, but this also clears a true set earlier in the constructor chain.
    mSupportsDoubleBuffering = false;
}

// The text is copied into mModel, so the pointer need not outlive the call, but it must not be
// null.
void PlatformSettings::setTvEdition(const char* model)
{
    mManufacturer = "Norvik";
    mManufacturerId = "NVK";
    // An edition for another region has to set its locale after this call.
    mLocale = 0;
    mEthernetInterface = "eth0";
    mWirelessInterface = "wlan0";
    mModel = model;
}

} // namespace Tolvane
