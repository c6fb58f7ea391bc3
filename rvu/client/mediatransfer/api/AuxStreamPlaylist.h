#pragma once

#include <stdint.h>

#include <string>

#include "kz/RefCount.h"

namespace pavo_mediatransfer {

// One auxiliary (ad) stream of an ad break, as the splicing service reads it
// from one entry of the break's playlist. The fields up to playlistIndex come
// from the server; the rest belong to the player.
struct AuxStreamPlaylist : public Tolvane::RefCount
{
    int32_t auxStreamId = 0;
    std::string auxStreamUrl;           // the ad's http:// URI
    uint32_t auxStreamVideoPid = 0;
    uint32_t auxStreamAudioPid = 0;
    std::string profileName;            // DLNA profile
    uint32_t clockPid = 0;              // 0 when the server sent none
    std::string subtitleInfo;           // empty when the server sent none
    uint32_t auxStreamLastPtsHigh = 0;  // bit 32 of the PTS of the ad's last frame
    uint32_t auxStreamLastPtsLow = 0;
    std::string auxStreamDuration;      // normal-play time
    uint32_t auxStreamSize = 0;         // 0 when the server sent none
    std::string auxStreamEncryptionType;   // carried along, not read by the player
    int32_t playlistIndex = 0;          // position in the break's list, from 0

    uint32_t durationMs = 0;
    uint32_t startOfAdMs = 0;           // main-timeline stream time the ad begins at
    uint32_t endOfAdMs = 0;
};

} // namespace pavo_mediatransfer
