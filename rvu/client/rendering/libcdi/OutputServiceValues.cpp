/*
 * Converts resolution values between two bit sets, picks an HDMI format and a plane size for one
 * resolution, and turns values into text for logs. The functions keep no state and can be called
 * in any order; the two tables are constant, and the pointers handed out refer to them or to
 * string literals, so callers never free them. Parameters are plain integers, so each function
 * must also cope with values that are no single resolution: it drops unknown bits, returns a
 * default, or reports false or null.
 */
#include "OutputServiceValues.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

struct ResolutionName {
    uint32_t resolution;
    const char* name;
};

// Matched by whole value, so kVideoResolution_ALL needs an entry of its own. A mix such as 480i
// with 720p matches none of the entries, and neither does 4320p.
const ResolutionName kResolutionNames[] = {
    {kVideoResolution_480i, "kVideoResolution_480i"},
    {kVideoResolution_480p, "kVideoResolution_480p"},
    {kVideoResolution_720p, "kVideoResolution_720p"},
    {kVideoResolution_1080i, "kVideoResolution_1080i"},
    {kVideoResolution_1080p, "kVideoResolution_1080p"},
    {kVideoResolution_2160p, "kVideoResolution_2160p"},
    {kVideoResolution_ALL, "kVideoResolution_ALL"},
};

// The six resolutions in their order of preference for each request.
const VideoResolution kFallback[][kFallbackRowLength] = {
    {kVideoResolution_480i, kVideoResolution_480p, kVideoResolution_720p, kVideoResolution_1080i,
     kVideoResolution_1080p, kVideoResolution_2160p},
    {kVideoResolution_480p, kVideoResolution_480i, kVideoResolution_720p, kVideoResolution_1080i,
     kVideoResolution_1080p, kVideoResolution_2160p},
    {kVideoResolution_720p, kVideoResolution_1080i, kVideoResolution_480p, kVideoResolution_480i,
     kVideoResolution_1080p, kVideoResolution_2160p},
    {kVideoResolution_1080i, kVideoResolution_720p, kVideoResolution_480p, kVideoResolution_480i,
     kVideoResolution_1080p, kVideoResolution_2160p},
    {kVideoResolution_1080p, kVideoResolution_1080i, kVideoResolution_720p, kVideoResolution_480p,
     kVideoResolution_480i, kVideoResolution_2160p},
    {kVideoResolution_2160p, kVideoResolution_1080p, kVideoResolution_1080i, kVideoResolution_720p,
     kVideoResolution_480p, kVideoResolution_480i},
};

} // namespace

const char* videoResolutionName(uint32_t resolution)
{
    for (const ResolutionName& entry : kResolutionNames)
        if (entry.resolution == resolution)
            return entry.name;
    KZ_LOG(0, "Failed to parse resolution [%d]", static_cast<int>(resolution));
    return "Unknown VideoResolution";
}

std::string videoResolutionNames(VideoResolutionMask mask)
{
    std::string names;
    // Relies on the resolutions from 480i to 2160p being single bits in rising order. A set bit
    // outside that range, such as 4320p, is skipped without a log line.
    for (uint32_t bit = kVideoResolution_480i; bit <= kVideoResolution_2160p; bit <<= 1) {
        if (!(mask & bit))
            continue;
        // The separator goes before every name but the first: 480i with 720p gives
        // "kVideoResolution_480i, kVideoResolution_720p", and an empty mask gives an empty string.
        if (!names.empty())
            names += ", ";
        names += videoResolutionName(bit);
    }
    return names;
}

const char* structure3DName(uint32_t structure)
{
    switch (structure) {
    case DirectCDI::k3DTV_FramePacking: return "k3DTV_FramePacking";
    case DirectCDI::k3DTV_SideBySide: return "k3DTV_SideBySide";
    case DirectCDI::k3DTV_TopBottom: return "k3DTV_TopBottom";
    case DirectCDI::k3DTV_None: return "k3DTV_None";
    default: return "Unknown";
    }
}

const char* flattenName(uint32_t flatten)
{
    switch (flatten) {
    case k3DTVFlatten_None: return "k3DTVFlatten_None";
    case k3DTVFlatten_LeftTop: return "k3DTVFlatten_LeftTop";
    case k3DTVFlatten_RightBottom: return "k3DTVFlatten_RightBottom";
    default: return "Unknown";
    }
}

ExtendedVideoResolutionMask toExtendedMask(VideoResolutionMask mask)
{
    ExtendedVideoResolutionMask out = 0;
    if (mask & kVideoResolution_480i)
        out |= kExtendedVideoResolution_480i;
    if (mask & kVideoResolution_480p)
        out |= kExtendedVideoResolution_480p;
    if (mask & kVideoResolution_720p)
        out |= kExtendedVideoResolution_720p;
    if (mask & kVideoResolution_1080i)
        out |= kExtendedVideoResolution_1080i;
    if (mask & kVideoResolution_1080p)
        out |= kExtendedVideoResolution_1080p;
    // One bit becomes two, as the service's 2160p does not tell frame rates apart.
    // fromExtendedMask still turns the pair back into the single 2160p bit, through the 60 Hz one.
    if (mask & kVideoResolution_2160p)
        out |= kExtendedVideoResolution_2160p24_30 | kExtendedVideoResolution_2160p60;
    if (mask & kVideoResolution_4320p)
        out |= kExtendedVideoResolution_4320p60;
    return out;
}

VideoResolutionMask fromExtendedMask(ExtendedVideoResolutionMask mask)
{
    // 2160p at 24/30 Hz alone does not make 2160p: the output's 2160p is the
    // 60 Hz mode.
    VideoResolutionMask out = 0;
    if (mask & kExtendedVideoResolution_480i)
        out |= kVideoResolution_480i;
    if (mask & kExtendedVideoResolution_480p)
        out |= kVideoResolution_480p;
    // The 50 Hz variant folds into the same bit, and likewise the 25 Hz ones below. The rate is
    // lost: 720p50 alone becomes 720p here, and toExtendedMask turns that into
    // kExtendedVideoResolution_720p.
    if (mask & (kExtendedVideoResolution_720p | kExtendedVideoResolution_720p50))
        out |= kVideoResolution_720p;
    if (mask & (kExtendedVideoResolution_1080i | kExtendedVideoResolution_1080i25))
        out |= kVideoResolution_1080i;
    if (mask & (kExtendedVideoResolution_1080p | kExtendedVideoResolution_1080p25))
        out |= kVideoResolution_1080p;
    // So a mask of 1080p and 2160p24_30 comes out as 1080p alone.
    if (mask & kExtendedVideoResolution_2160p60)
        out |= kVideoResolution_2160p;
    if (mask & kExtendedVideoResolution_4320p60)
        out |= kVideoResolution_4320p;
    return out;
}

ExtendedVideoResolution toExtendedResolution(uint32_t resolution, uint32_t frameRate)
{
    switch (resolution) {
    case kVideoResolution_480p: return kExtendedVideoResolution_480p;
    case kVideoResolution_720p: return kExtendedVideoResolution_720p;
    case kVideoResolution_1080i: return kExtendedVideoResolution_1080i;
    case kVideoResolution_1080p: return kExtendedVideoResolution_1080p;
    // Only 59.94 and 60 select the 60 Hz format; every other rate value falls to 24/30 Hz. For the
    // other resolutions the rate is ignored.
    case kVideoResolution_2160p:
        return frameRate == kVideoFrameRate_59_94 || frameRate == kVideoFrameRate_60
                   ? kExtendedVideoResolution_2160p60
                   : kExtendedVideoResolution_2160p24_30;
    case kVideoResolution_4320p: return kExtendedVideoResolution_4320p60;
    // 480i has no case of its own and shares this result with zero, combined masks and unknown
    // values, so the caller cannot tell them apart.
    default: return kExtendedVideoResolution_480i;
    }
}

// On false, size is left as the caller had it, so the result must be checked before size is used.
// 4320p is among the values refused.
bool planeSize(uint32_t resolution, RectSize& size)
{
    switch (resolution) {
    case kVideoResolution_480i:
    case kVideoResolution_480p: size = RectSize{720, 480}; return true;
    case kVideoResolution_720p: size = RectSize{1280, 720}; return true;
    case kVideoResolution_1080i:
    case kVideoResolution_1080p:
    // 2160p shares the 1080-line plane: graphics stay at 1920x1080, half the output's width and
    // height.
    case kVideoResolution_2160p: size = RectSize{1920, 1080}; return true;
    default: return false;
    }
}

// The first column is both the key and the best choice, so each row must start with its own
// resolution. The row has no end marker; read exactly kFallbackRowLength entries. For 720p the
// order is 720p, 1080i, 480p, 480i, 1080p, 2160p.
const VideoResolution* fallbackRow(uint32_t resolution)
{
    for (const auto& row : kFallback)
        if (row[0] == resolution)
            return row;
    return nullptr;
}

} // namespace pavo_rendering
