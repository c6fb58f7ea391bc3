/*
 * Holds the platform values in one class whose getters are generated from a table of type, getter
 * name and field. The same table is expanded again by SimulatedPlatformSettings, to forward each
 * getter, and by its override reader, to match names in platform.json. A new value therefore needs
 * a table row, a field and a default in the constructor, and the simulated box picks it up from
 * the row. Derived constructors write the protected fields directly; callers see only the const
 * getters.
 */
#pragma once

#include <cstdint>
#include <string>

namespace Tolvane {

// What the hardware platform this build runs on can do: paths, interface
// names, thresholds, a locale number and the feature flags.
//
// A read-only record: the base constructor sets the defaults and each
// platform class (chip family, then model or edition) overrides values in its
// own constructor; no class overrides a getter. Objects are built by file
// static initialisers and read from any thread afterwards without a lock.
//
// The getters, in the order of the virtual table. Each entry names the getter
// and the field that backs it; noBackspaceForCC608ExtendedChars has no field
// and sits between the two halves.
#define TOLVANE_PLATFORM_VALUES_BEFORE_CC608(X)                             \
    X(int, getBlitterCopyThreshold, mBlitterCopyThreshold)                  \
    X(int, getBlitterFillThreshold, mBlitterFillThreshold)                  \
    X(int, getVideoDecoderLowThreshold, mVideoDecoderLowThreshold)          \
    X(int, getSSIDListSize, mSSIDListSize)                                  \
    X(int, getTemperatureSensor, mTemperatureSensor)                        \
    X(uint16_t, getTemperatureSensorAlarmTemp, mTemperatureSensorAlarmTemp) \
    X(std::string, getManufacturerId, mManufacturerId)                      \
    X(std::string, getManufacturer, mManufacturer)                          \
    X(std::string, getModel, mModel)                                        \
    X(std::string, getStoragePath, mStoragePath)                            \
    X(std::string, getAssetsPath, mAssetsPath)                              \
    X(std::string, getLogPath, mLogPath)                                    \
    X(std::string, getMocaManager, mMocaManager)                            \
    X(std::string, getAutoIPInterface, mAutoIPInterface)                    \
    X(std::string, getDHCPInterface, mDHCPInterface)                        \
    X(std::string, getMoCAInterface, mMoCAInterface)                        \
    X(std::string, getEthernetInterface, mEthernetInterface)                \
    X(std::string, getWirelessInterface, mWirelessInterface)                \
    X(std::string, getWifiCredsMtdName, mWifiCredsMtdName)                  \
    X(bool, UseCairoPavoSurface, mUseCairoPavoSurface)                      \
    X(bool, hasBigEndianGraphicsByteOrder, mHasBigEndianGraphicsByteOrder)  \
    X(bool, hasCecFeatureOneTouchPlay, mHasCecFeatureOneTouchPlay)          \
    X(bool, hasDolbyDigitalTranscode, mHasDolbyDigitalTranscode)            \
    X(bool, hasCLUT8Support, mHasCLUT8Support)                              \
    X(bool, hasEndOfStreamEosPackets, mHasEndOfStreamEosPackets)            \
    X(bool, hasMaxRes720p, mHasMaxRes720p)                                  \
    X(bool, hasMuteDiscard, mHasMuteDiscard)                                \
    X(bool, hasOnlyColorKeyTransparent, mHasOnlyColorKeyTransparent)        \
    X(bool, hasPidCaptioningSupport, mHasPidCaptioningSupport)              \
    X(bool, hasCC708Support, mHasCC708Support)

// The position of a row fixes its virtual-table slot. Inserting, removing or moving one shifts the
// slots after it, so everything compiled against this header has to be rebuilt together. The type
// of a row must be one that the set() overloads in SimulatedPlatformSettings.cpp accept: bool,
// int, uint8_t, uint16_t or std::string. Another type fails to compile there until it gets its own
// overload.
#define TOLVANE_PLATFORM_VALUES_AFTER_CC608(X)                              \
    X(bool, hasWifi, mHasWifi)                                              \
    X(bool, hasRvuDetect, mHasRvuDetect)                                    \
    X(bool, useZephrinMp4, mUseZephrinMp4)                                  \
    X(bool, useZephrinQrt, mUseZephrinQrt)                                  \
    X(bool, hasFlashIOByteSwap, mHasFlashIOByteSwap)                        \
    X(bool, hasH265Support, mHasH265Support)                                \
    X(bool, hasEac3Support, mHasEac3Support)                                \
    X(bool, hasHlsSupport, mHasHlsSupport)                                  \
    X(bool, has4KDetection, mHas4KDetection)                                \
    X(bool, has4KSupport, mHas4KSupport)                                    \
    X(bool, hasHDRSupport, mHasHDRSupport)                                  \
    X(bool, resetOnDecoderTrickChange, mResetOnDecoderTrickChange)          \
    X(bool, useZephrinTrickPlay, mUseZephrinTrickPlay)                      \
    X(bool, getZephrinTrickPlayKeepTTS, mZephrinTrickPlayKeepTTS)           \
    X(bool, requiresAudioDecoderReset, mRequiresAudioDecoderReset)          \
    X(int, getLocale, mLocale)                                              \
    X(bool, hasOnlyDigitalOutputs, mHasOnlyDigitalOutputs)                  \
    X(int, getSupportedResolutions, mSupportedResolutions)                  \
    X(int, getDefaultResolution, mDefaultResolution)                        \
    X(bool, hasStreamBookmarks, mHasStreamBookmarks)                        \
    X(bool, hasStreamSplicing, mHasStreamSplicing)                          \
    X(bool, hasHWPtsTrigger, mHasHWPtsTrigger)                              \
    X(bool, hasWidgetsHDUI, mHasWidgetsHDUI)                                \
    X(bool, hasMultipleTNQ, mHasMultipleTNQ)                                \
    X(bool, isTTSPacingRequireBufferEmpty, mIsTTSPacingRequireBufferEmpty)  \
    X(bool, hasLuiTime, mHasLuiTime)                                        \
    X(bool, allowsNonIFramesInTrickplay, mAllowsNonIFramesInTrickplay)      \
    X(bool, useFakeHalfDuplexSockets, mUseFakeHalfDuplexSockets)            \
    X(bool, neverDestroyWifiApi, mNeverDestroyWifiApi)                      \
    X(bool, hasWifiCredentials, mHasWifiCredentials)                        \
    X(bool, hasRF4CELowBattery, mHasRF4CELowBattery)                        \
    X(bool, addEoSPacketsAtEoM, mAddEoSPacketsAtEoM)                        \
    X(uint8_t, getNumEoSPackets, mNumEoSPackets)                            \
    X(bool, supportsDoubleBuffering, mSupportsDoubleBuffering)              \
    X(bool, supportsUIUpdateFeatures, mSupportsUIUpdateFeatures)            \
    X(bool, hasLogChunking, mHasLogChunking)                                \
    X(bool, supportsDumpingEEDID, mSupportsDumpingEEDID)                    \
    X(bool, hasKdxSupport, mHasKdxSupport)                                  \
    X(bool, hasAmazonEchoSupport, mHasAmazonEchoSupport)                    \
    X(bool, encryptProductionLogs, mEncryptProductionLogs)                  \
    X(bool, hasEnergyStar, mHasEnergyStar)                                  \
    X(bool, canScanWhileConnected, mCanScanWhileConnected)                  \
    X(bool, supportsWaitVSync, mSupportsWaitVSync)                          \
    X(bool, resetDolbyOnHdmiChange, mResetDolbyOnHdmiChange)                \
    X(bool, forceTempAlarmMonitoring, mForceTempAlarmMonitoring)

// Every value-backed getter, in virtual-table order.
#define TOLVANE_PLATFORM_VALUES(X)          \
    TOLVANE_PLATFORM_VALUES_BEFORE_CC608(X) \
    TOLVANE_PLATFORM_VALUES_AFTER_CC608(X)

// Not abstract: an object of this class itself answers with the defaults.
class PlatformSettings
{
public:
    PlatformSettings();
    // Virtual, so that a platform object can be destroyed through a PlatformSettings pointer.
    virtual ~PlatformSettings();

// The row X(int, getLocale, mLocale), for example, becomes virtual int getLocale() const { return
// mLocale; }. The string getters return by value, so a caller owns its copy and may keep it.
#define TOLVANE_PLATFORM_GETTER(type, getter, field) \
    virtual type getter() const { return field; }
    // The table comes in two halves so that the one handwritten getter can take its slot between
    // them.
    TOLVANE_PLATFORM_VALUES_BEFORE_CC608(TOLVANE_PLATFORM_GETTER)
    // The captions of the locale-2 region never use backspace before an
    // extended character.
    virtual bool noBackspaceForCC608ExtendedChars() const { return getLocale() == 2; }
    // The handwritten getter above asks getLocale() and not mLocale. SimulatedPlatformSettings
    // does not override it, yet it still follows the simulated locale: with {"getLocale": 2} in
    // platform.json it returns true. Having no table row, it cannot be overridden there by its own
    // name.
    TOLVANE_PLATFORM_VALUES_AFTER_CC608(TOLVANE_PLATFORM_GETTER)
#undef TOLVANE_PLATFORM_GETTER

protected:
    // The features every set-top model of the operator shares.
    void setSetTopFeatures();
    // What every edition of the TV maker sets before its own values.
    void setTvEdition(const char* model);

    // Goes together with the alarm temperature below: the Q600 constructor sets both in each of
    // its maker rules, because an alarm value belongs to one maker's sensor.
    int mTemperatureSensor;
    // For example, 358 is about 85 degrees Celsius and 373 about 100.
    uint16_t mTemperatureSensorAlarmTemp;   // kelvin; 0: none
    int mBlitterCopyThreshold;              // pixels from which copies go to the blitter
    int mBlitterFillThreshold;              // the same for fills
    int mVideoDecoderLowThreshold;
    int mSSIDListSize;
    // This flag and the next three default to true, so a platform without the feature has to clear
    // them.
    bool mUseCairoPavoSurface;
    bool mHasBigEndianGraphicsByteOrder;
    bool mHasCecFeatureOneTouchPlay;
    bool mHasCLUT8Support;
    bool mHasDolbyDigitalTranscode;
    bool mHasEndOfStreamEosPackets;
    bool mHasMaxRes720p;
    bool mHasMuteDiscard;
    bool mHasOnlyColorKeyTransparent;
    bool mHasPidCaptioningSupport;
    bool mHasCC708Support;
    bool mHasWifi;
    bool mHasRvuDetect;
    // Defaults to true like the next flag, whereas the trick-play flags further down default to
    // false. R31 clears this one and leaves the next alone.
    bool mUseZephrinMp4;
    bool mUseZephrinQrt;
    bool mHasFlashIOByteSwap;
    bool mHasH265Support;
    bool mHasEac3Support;
    bool mHasHlsSupport;
    // Detection, 4K support and HDR support are independent fields. Setting one does not change
    // the others, so a platform class has to assign each one it needs.
    bool mHas4KDetection;
    bool mHas4KSupport;
    bool mHasHDRSupport;
    bool mResetOnDecoderTrickChange;
    // Separate from the flag below it; the editions that turn on trick play set both.
    bool mUseZephrinTrickPlay;
    bool mZephrinTrickPlayKeepTTS;
    bool mRequiresAudioDecoderReset;
    // Not part of setSetTopFeatures(); the Q600 constructor turns it on itself.
    bool mHasLogChunking;
    bool mSupportsWaitVSync;
    // Also decides noBackspaceForCC608ExtendedChars(), which is true for 2 alone.
    int mLocale;                            // 0 USA; 1, 2, 3 other regions
    // Text, not a number: the TV editions use "NVK", and the Q600 constructor compares only the
    // beginning, so "500" followed by more characters still matches.
    std::string mManufacturerId;
    // Also matched by its beginning in the Q600 constructor, where the case of the letters counts.
    std::string mManufacturer;
    std::string mModel;
    // This path and the next two default to "/tmp". Some platforms give relative paths such as
    // "share", so code must not assume a leading slash.
    std::string mStoragePath;               // settings and state files
    std::string mAssetsPath;                // fonts, images, screen descriptions
    std::string mLogPath;
    // The interface names have no default and stay empty until a platform class assigns them, so
    // an empty name means that none was set.
    std::string mAutoIPInterface;           // link-local addressing
    std::string mDHCPInterface;
    std::string mMoCAInterface;
    std::string mEthernetInterface;
    std::string mWirelessInterface;
    std::string mWifiCredsMtdName;          // flash partition with the Wi-Fi credentials
    // Unlike the interface names this one starts with a value, "Mock", which stays unless a
    // platform class replaces it.
    std::string mMocaManager;
    bool mHasOnlyDigitalOutputs;
    // The default 31 is binary 11111, the five lowest bits. Add a resolution by setting its bit
    // and keeping the others, since an assignment replaces the whole mask.
    int mSupportedResolutions;              // bit mask reported to the remote-UI server
    int mDefaultResolution;
    bool mHasStreamBookmarks;
    bool mHasStreamSplicing;
    bool mHasHWPtsTrigger;
    bool mHasWidgetsHDUI;
    bool mHasMultipleTNQ;
    // Defaults to true, unlike the flags around it.
    bool mIsTTSPacingRequireBufferEmpty;
    bool mHasLuiTime;
    // Defaults to true; Tessaly3 is a platform that clears it.
    bool mAllowsNonIFramesInTrickplay;
    bool mUseFakeHalfDuplexSockets;
    bool mNeverDestroyWifiApi;
    bool mHasWifiCredentials;
    bool mHasRF4CELowBattery;
    bool mAddEoSPacketsAtEoM;
    // Defaults to 5 even though the flag above defaults to false, so a nonzero count does not mean
    // that packets are wanted. The type limits it to 0 to 255.
    uint8_t mNumEoSPackets;
    bool mSupportsDoubleBuffering;
    bool mSupportsUIUpdateFeatures;
    bool mSupportsDumpingEEDID;
    bool mHasKdxSupport;
    bool mHasAmazonEchoSupport;
    // Off by default and turned on by the set-top feature list; setTvEdition() does not touch it.
    bool mEncryptProductionLogs;
    // This flag and the next default to true, so a platform has to opt out of them.
    bool mHasEnergyStar;
    bool mCanScanWhileConnected;
    bool mResetDolbyOnHdmiChange;
    bool mForceTempAlarmMonitoring;
};

} // namespace Tolvane
