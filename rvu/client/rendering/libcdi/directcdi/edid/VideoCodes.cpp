/*
 * Translates between CEA-861 video codes and resolution bits with one switch for each direction.
 * Several codes share a bit, so the way back gives one chosen code for it: 47 becomes the 720p
 * bit, but that bit becomes 4.
 */
#include "directcdi/edid/VideoCodes.h"

namespace DirectCDI {

using namespace pavo_rendering;

ExtendedVideoResolutionMask convertVICtoResolution(int vic)
{
    switch (vic) {
    case 6: case 7:
        return kExtendedVideoResolution_480i;
    case 2: case 3: case 48: case 49: case 57:
        return kExtendedVideoResolution_480p;
    case 4: case 19: case 41: case 47: case 60: case 61: case 62:
        return kExtendedVideoResolution_720p;
    case 5: case 20: case 40: case 46:
        return kExtendedVideoResolution_1080i;
    case 16: case 32: case 34:
        return kExtendedVideoResolution_1080p;
    case 94: case 96:
        return kExtendedVideoResolution_2160p25_50;
    case 93: case 95:
        return kExtendedVideoResolution_2160p24_30;
    case 97:
        return kExtendedVideoResolution_2160p60;
    default:
        return 0;
    }
}

int convertResolutionToVIC(ExtendedVideoResolution resolution)
{
    switch (resolution) {
    case kExtendedVideoResolution_480i: return 6;
    case kExtendedVideoResolution_480p: return 2;
    case kExtendedVideoResolution_720p: return 4;
    case kExtendedVideoResolution_1080i: return 5;
    case kExtendedVideoResolution_1080p: return 16;
    case kExtendedVideoResolution_2160p25_50: return 94;
    case kExtendedVideoResolution_2160p24_30: return 93;
    case kExtendedVideoResolution_2160p60: return 97;
    // A value of several bits joined, such as 0x18 for 1080i with 1080p, equals no case and ends
    // here too, so callers must pass one bit at a time.
    default: return 0;
    }
}

} // namespace DirectCDI
