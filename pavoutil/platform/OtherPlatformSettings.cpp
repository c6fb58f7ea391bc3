/*
 * Fills in the fixed values of the platform classes that derive straight from PlatformSettings.
 * The base constructor has already set every default when one of these bodies runs, so a value not
 * assigned here keeps that default, and some assignments merely restate it. The TV editions call
 * setTvEdition first and then put their own values on top.
 */
#include "platform/OtherPlatformSettings.h"

namespace Tolvane {

namespace {

// Nothing reads it; the library has always carried one.
const MStarPlatformSettings gMStarPlatform;

} // namespace

MStarPlatformSettings::MStarPlatformSettings()
{
    mEthernetInterface = "eth0";
    mLogPath = "/tmp";
    mStoragePath = "storage";
    mAssetsPath = "share";
    mManufacturerId = "700";
    mManufacturer = "Corrin";
    mModel = "Q300";
    // The first two restate the base default of true; the two trick-play flags change a default of
    // false.
    mUseZephrinMp4 = true;
    mUseZephrinQrt = true;
    mUseZephrinTrickPlay = true;
    mZephrinTrickPlayKeepTTS = true;
}

RtkPlatformSettings::RtkPlatformSettings()
{
    mEthernetInterface = "eth0";
    mLogPath = "/tmp";
    mStoragePath = "storage";
    mAssetsPath = "share";
    mManufacturerId = "700";
    mManufacturer = "Corrin";
    mModel = "Q300";
    mLocale = 0;
}

Tessaly3PlatformSettings::Tessaly3PlatformSettings()
{
    mEthernetInterface = "eth0";
    mLogPath = "/tmp";
    // Storage and assets carry a scheme prefix here, while the log path stays a plain directory.
    mStoragePath = "persist:/";
    mAssetsPath = "pkg:/share";
    mManufacturerId = "700";
    mManufacturer = "Corrin";
    mModel = "Q300";
    mUseZephrinMp4 = true;
    mUseZephrinQrt = true;
    mUseZephrinTrickPlay = true;
    mZephrinTrickPlayKeepTTS = true;
    // Both lines reverse the base defaults, which are false and true.
    mUseFakeHalfDuplexSockets = true;
    mAllowsNonIFramesInTrickplay = false;
}

R31NorviktvPlatformSettings::R31NorviktvPlatformSettings()
{
    // Sets maker, model and interfaces but no paths, so the storage and log paths stay at the base
    // "/tmp".
    setTvEdition("R31");
    mAssetsPath = "share";
    mUseZephrinMp4 = false;
    mHasH265Support = true;
    mHasEac3Support = true;
}

// The R35 line and its successors share one set of values.
#define TOLVANE_TV_EDITION(name, model, resolutions) \
    name::name()                                     \
    {                                                \
        setTvEdition(model);                         \
        mStoragePath = "share";                      \
        mAssetsPath = "share";                       \
        mLogPath = "/tmp";                           \
        mUseZephrinMp4 = true;                       \
        mUseZephrinQrt = true;                       \
        mUseZephrinTrickPlay = true;                 \
        mZephrinTrickPlayKeepTTS = true;             \
        mHasStreamSplicing = true;                   \
        mHasH265Support = true;                      \
        mHasEac3Support = true;                      \
        mSupportedResolutions = (resolutions);       \
    }

// 8095 is binary 1111110011111, bits 0 to 4 and 7 to 12. The 31 given to S24x is bits 0 to 4
// alone, the same as the base default.
TOLVANE_TV_EDITION(R35NorviktvPlatformSettings, "R35", 8095)
TOLVANE_TV_EDITION(R35XNorviktvPlatformSettings, "R35X", 8095)
TOLVANE_TV_EDITION(V4NNorviktvPlatformSettings, "V4N", 8095)
TOLVANE_TV_EDITION(V4NXNorviktvPlatformSettings, "V4NX", 8095)
TOLVANE_TV_EDITION(VN35NorviktvPlatformSettings, "VN35", 8095)
TOLVANE_TV_EDITION(S26NorviktvPlatformSettings, "S26", 8095)
TOLVANE_TV_EDITION(S26NNorviktvPlatformSettings, "S26N", 8095)
TOLVANE_TV_EDITION(S24xNorviktvPlatformSettings, "S24x", 31)

#undef TOLVANE_TV_EDITION

S24NorviktvPlatformSettings::S24NorviktvPlatformSettings()
{
    // The macro above does not fit S24: it would turn on stream splicing, H.265 and E-AC-3, which
    // stay false here.
    setTvEdition("S24");
    mStoragePath = "share";
    mAssetsPath = "share";
    mLogPath = "/tmp";
    mResetOnDecoderTrickChange = true;
    mUseZephrinMp4 = true;
    mUseZephrinQrt = true;
    mUseZephrinTrickPlay = true;
    mZephrinTrickPlayKeepTTS = true;
}

} // namespace Tolvane
