#pragma once

#include <stdint.h>

#include <string>

#include "kz/RefCount.h"

namespace pavo_mediatransfer {

// One stream bookmark as the server set it. A bookmark fires either at a PTS
// (ptsTriggerHigh:ptsTriggerLow, with nptTrigger "00:00:00.000") or at a
// normal-play time (nptTrigger, both PTS words 0). Copied by value between
// threads; the last three fields are 0 from the caller and filled by the
// player when it accepts the bookmark.
struct BookmarkTrigger : public Tolvane::RefCount
{
    uint32_t id = 0;
    uint32_t ptsTriggerHigh = 0;        // bit 32 of the 33-bit PTS
    uint32_t ptsTriggerLow = 0;         // bits 0-31
    std::string nptTrigger;             // "h:mm:ss.mmm"
    std::string action;                 // "Pause", "Play" or "Stop"
    bool notify = false;                // report the activity to the server
    std::string expiration;             // "NOEXPIRATION", "WHENTRIGGERED", "IMMEDIATE" or a play time
    uint32_t setTimeMs = 0;             // stream time the player accepted it at
    uint32_t triggerTimeMs = 0;         // nptTrigger in ms; 0 marks a PTS bookmark
    uint32_t expirationTimeMs = 0;      // expiration in ms when it is a time, else 0
};

} // namespace pavo_mediatransfer
