/*
 * Keeps track of which ad of a break is current, by playlist index and not by position.
 * updateAuxIndices moves the current ad, by one step or by stream time, and then works out its
 * neighbour through getNextAuxIndex. isInBreakWindow does not depend on the current ad.
 */
#include "StreamSplicingPlayList.h"

namespace pavo_mediatransfer {

StreamSplicingPlayList::StreamSplicingPlayList()
    : breakId(0), durationMs(0), spliceOutPos(0), spliceInPos(0), expirationMs(0), breakTriggerHigh(kNoTriggerHigh),
      breakTriggerLow(0), ignoreAds(false), curAuxIndex(-1), nextAuxIndex(-1), lastAuxIndex(-1),
      spliceType(kSpliceNone)
{
}

AuxStreamPlaylist* StreamSplicingPlayList::getAuxStream(int32_t index) const
{
    for (size_t i = 0; i < auxStreams.size(); ++i)
        if (auxStreams[i] && auxStreams[i]->playlistIndex == index)
            return auxStreams[i].get();
    return nullptr;
}

const pavo_rendering::StreamDefinition* StreamSplicingPlayList::getDefinition(int32_t index) const
{
    // The two vectors run in parallel by position; the second bound covers an ad that has no
    // definition, which gives null.
    for (size_t i = 0; i < auxStreams.size() && i < definitions.size(); ++i)
        if (auxStreams[i] && auxStreams[i]->playlistIndex == index)
            return &definitions[i];
    return nullptr;
}

int32_t StreamSplicingPlayList::getNextAuxIndex(int32_t speed)
{
    if (curAuxIndex == -1)
        return auxStreams.empty() || !auxStreams[0] ? -1 : auxStreams[0]->playlistIndex;
    size_t at = auxStreams.size();
    for (size_t i = 0; i < auxStreams.size(); ++i)
        if (auxStreams[i] && auxStreams[i]->playlistIndex == curAuxIndex)
            at = i;
    // This query also changes state: an index that is not in the list, or an ignored break, clears
    // the current ad.
    if (at == auxStreams.size() || ignoreAds) {
        curAuxIndex = -1;
        return -1;
    }
    if (speed < 0)
        return at == 0 || !auxStreams[at - 1] ? -1 : auxStreams[at - 1]->playlistIndex;
    return at + 1 >= auxStreams.size() || !auxStreams[at + 1] ? -1 : auxStreams[at + 1]->playlistIndex;
}

void StreamSplicingPlayList::updateAuxIndices(uint32_t timeMs, int32_t speed, bool step)
{
    lastAuxIndex = curAuxIndex;
    if (step) {
        curAuxIndex = getNextAuxIndex(speed);
    } else {
        curAuxIndex = -1;
        // Unsigned on purpose: a time before the break finds no ad.
        const uint32_t into = timeMs - spliceOutPos;
        // The running, exclusive end of each ad: with ads of 15000 and 30000 ms and a time 20000
        // ms into the break, 15000 is passed over and 45000 picks the second.
        uint32_t end = 0;
        for (size_t i = 0; i < auxStreams.size() && !ignoreAds; ++i) {
            if (!auxStreams[i])
                continue;
            end += auxStreams[i]->durationMs;
            if (end > into) {
                curAuxIndex = auxStreams[i]->playlistIndex;
                break;
            }
        }
    }
    nextAuxIndex = getNextAuxIndex(speed);
}

bool StreamSplicingPlayList::isInBreakWindow(bool early, uint32_t timeMs) const
{
    if (auxStreams.empty() || expiration.empty())
        return false;
    // Subtracting the window would wrap below zero here, so a break at 5000 ms counts as open from
    // time 0.
    if (early && spliceOutPos < kEarlyWindowMs)
        return timeMs < spliceInPos;
    const uint32_t start = early ? spliceOutPos - kEarlyWindowMs : spliceOutPos;
    return start <= timeMs && timeMs < spliceInPos;
}

} // namespace pavo_mediatransfer
