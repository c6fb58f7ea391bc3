/*
 * Writes the settings that depend on the chip family into inherited fields. Construction order
 * gives the layering: the base constructor runs first, then the family's body here, then the body
 * of a model class built on it, so the later writer wins. A field that a family does not write
 * keeps what the base left in it.
 */
#include "platform/ChipPlatformSettings.h"

namespace Tolvane {

// Here the link-local and DHCP interfaces are both on wln0, where the other families use eth0, and
// eth0 becomes the Ethernet interface instead of eth1.
Bcm7250PlatformSettings::Bcm7250PlatformSettings()
{
    mBlitterCopyThreshold = 193;
    mBlitterFillThreshold = 193;
    mHasBigEndianGraphicsByteOrder = false;
    mUseZephrinQrt = false;
    mHasEac3Support = true;
    mStoragePath = "/media/storage";
    mAssetsPath = "/opt/pavo/share";
    mLogPath = "/var/log";
    mAutoIPInterface = "wln0:avahi";
    mDHCPInterface = "wln0";
    // Reads mAutoIPInterface, so it has to come after that assignment; here it yields
    // "wln0:avahi". Code that changes mAutoIPInterface later must set this one again.
    mMoCAInterface = mAutoIPInterface;
    mEthernetInterface = "eth0";
    mMocaManager = "mock";
    mAddEoSPacketsAtEoM = true;
}

Bcm73649PlatformSettings::Bcm73649PlatformSettings()
{
    mBlitterCopyThreshold = 193;
    mBlitterFillThreshold = 193;
    mHasBigEndianGraphicsByteOrder = false;
    mUseZephrinQrt = false;
    mHasEac3Support = true;
    mStoragePath = "/media/storage";
    mAssetsPath = "/opt/pavo/share";
    mLogPath = "/var/log";
    mAutoIPInterface = "eth0:avahi";
    mDHCPInterface = "eth0";
    mMoCAInterface = mAutoIPInterface;
    mEthernetInterface = "eth1";
    mMocaManager = "Broadcom20";
    mAddEoSPacketsAtEoM = true;
    mSupportsWaitVSync = true;
}

Bcm7408PlatformSettings::Bcm7408PlatformSettings()
{
    mBlitterCopyThreshold = 193;
    mBlitterFillThreshold = 193;
    mUseZephrinQrt = false;
    mStoragePath = "/media/storage";
    mAssetsPath = "/opt/pavo/share";
    mLogPath = "/var/log";
    mAutoIPInterface = "eth0:avahi";
    mDHCPInterface = "eth0";
    mMoCAInterface = mAutoIPInterface;
    mEthernetInterface = "eth1";
    mMocaManager = "Broadcom";
    mAddEoSPacketsAtEoM = true;
    mSupportsWaitVSync = true;
}

// Same board as the 7408.
Bcm7418PlatformSettings::Bcm7418PlatformSettings()
{
    // The values repeat the 7408 list, but the two classes have different bases, so neither
    // constructor can delegate to the other and a board change has to be made in both.
    mBlitterCopyThreshold = 193;
    mBlitterFillThreshold = 193;
    mUseZephrinQrt = false;
    mStoragePath = "/media/storage";
    mAssetsPath = "/opt/pavo/share";
    mLogPath = "/var/log";
    mAutoIPInterface = "eth0:avahi";
    mDHCPInterface = "eth0";
    mMoCAInterface = mAutoIPInterface;
    mEthernetInterface = "eth1";
    mMocaManager = "Broadcom";
    mAddEoSPacketsAtEoM = true;
    mSupportsWaitVSync = true;
}

// The 7408 board with the newer decoder and graphics.
Bcm7448PlatformSettings::Bcm7448PlatformSettings()
{
    mBlitterCopyThreshold = 193;
    mBlitterFillThreshold = 193;
    mHasBigEndianGraphicsByteOrder = false;
    mUseZephrinQrt = false;
    // H.265 and 4K support are all that sets this list apart from the 73649 one.
    mHasH265Support = true;
    mHasEac3Support = true;
    mHas4KSupport = true;
    mStoragePath = "/media/storage";
    mAssetsPath = "/opt/pavo/share";
    mLogPath = "/var/log";
    mAutoIPInterface = "eth0:avahi";
    mDHCPInterface = "eth0";
    mMoCAInterface = mAutoIPInterface;
    mEthernetInterface = "eth1";
    mMocaManager = "Broadcom20";
    mAddEoSPacketsAtEoM = true;
    mSupportsWaitVSync = true;
}

Ent7160PlatformSettings::Ent7160PlatformSettings()
{
    mHasBigEndianGraphicsByteOrder = false;
    mHasCLUT8Support = false;
    mUseZephrinQrt = false;
    // Copy and fill have separate thresholds here, 6400 and 900, where the other families use 193
    // for both.
    mBlitterCopyThreshold = 6400;
    mBlitterFillThreshold = 900;
    mVideoDecoderLowThreshold = 576;
    mHasEndOfStreamEosPackets = true;
    mHasMaxRes720p = true;
    mHasMuteDiscard = true;
    mHasOnlyColorKeyTransparent = true;
    mStoragePath = "/media/storage";
    mAssetsPath = "/opt/pavo/share";
    mLogPath = "/var/log";
    mAutoIPInterface = "eth0:avahi";
    mDHCPInterface = "eth0";
    mMoCAInterface = mAutoIPInterface;
    mEthernetInterface = "eth1";
    mMocaManager = "Entropic";
    mIsTTSPacingRequireBufferEmpty = false;
}

} // namespace Tolvane
