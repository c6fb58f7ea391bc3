#pragma once

namespace pavo_mediatransfer {

// What a splice activity report says happened inside an ad break.
enum SpliceType {
    kSpliceIn = 0,       // the player entered an auxiliary (ad) stream
    kSpliceOut = 1,      // it left one
    kSpeedChange = 2,    // the speed changed during an ad
    kSpliceNone = 3,     // no activity: reported as an empty text
};

// "SpliceIn", "SpliceOut", "SpeedChange"; "" for no activity.
inline const char* spliceTypeText(SpliceType type)
{
    switch (type) {
    case kSpliceIn: return "SpliceIn";
    case kSpliceOut: return "SpliceOut";
    case kSpeedChange: return "SpeedChange";
    default: return "";
    }
}

} // namespace pavo_mediatransfer
