#pragma once

#include "AuxStreamPlaylist.h"
#include "SpliceType.h"

#include "directcdi/StreamDefinition.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pavo_mediatransfer {

// One ad break as the player keeps it: where it leaves the main stream and
// comes back, the PTS that triggers it, its ads in play order, and which ad
// plays now. Times are stream times of the main timeline in ms.
//
// Threads: the player's only.
class StreamSplicingPlayList final : public Tolvane::RefCount
{
public:
    typedef Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> Ads;

    static constexpr uint32_t kNoTriggerHigh = 2;   // no valid trigger received
    static constexpr uint32_t kEarlyWindowMs = 20000;

    StreamSplicingPlayList();

    // The ad whose playlist index is `index`; null when none.
    AuxStreamPlaylist* getAuxStream(int32_t index) const;
    AuxStreamPlaylist* getCurrentAuxStream() const { return getAuxStream(curAuxIndex); }
    // The ad after the current one in the play direction (the first with no
    // current one); -1 past either end or when the break is ignored.
    int32_t getNextAuxIndex(int32_t speed);
    // With `step` the next ad becomes current; without, the ad that covers
    // `timeMs`.
    void updateAuxIndices(uint32_t timeMs, int32_t speed, bool step);
    // Whether `timeMs` lies inside the break; `early` opens the window
    // kEarlyWindowMs before the splice-out position.
    bool isInBreakWindow(bool early, uint32_t timeMs) const;

    uint32_t breakId;
    uint32_t durationMs;
    uint32_t spliceOutPos;
    uint32_t spliceInPos;
    std::string expiration;        // empty for a break known only by its trigger
    uint32_t expirationMs;
    uint32_t breakTriggerHigh;
    uint32_t breakTriggerLow;
    bool ignoreAds;
    int32_t curAuxIndex;           // playlist index of the ad playing or due; -1 none
    int32_t nextAuxIndex;          // the one after it in the play direction; -1 none
    int32_t lastAuxIndex;          // the previous curAuxIndex; -1 none
    SpliceType spliceType;         // the last SpliceIn or SpliceOut reported
    Ads auxStreams;
    // The stream definition of each ad, by position in auxStreams.
    std::vector<pavo_rendering::StreamDefinition> definitions;
    const pavo_rendering::StreamDefinition* getDefinition(int32_t index) const;

private:
    ~StreamSplicingPlayList() override {}   // only Release() deletes
};

} // namespace pavo_mediatransfer
