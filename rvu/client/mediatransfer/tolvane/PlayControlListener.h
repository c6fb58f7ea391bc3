#pragma once

#include <cstdint>
#include <string>

namespace pavo_mediatransfer {

class PlayControl;

// The control output of a stage: events from the stages below travel up, each
// stage passing them on unchanged (`from` included, so the player sees the
// stage that raised them) to its own listener; without one it logs "No
// PlayControlListener set!". The player is the last listener and ignores an
// event whose `from` is null.
//
// Threads: the events reach the player asynchronously. setPlayControl is
// called while the player assembles the pipeline.
// The order of the operations is the table's layout; keep it. No destructor
// here: listeners are never deleted through this interface.
class PlayControlListener
{
public:
    virtual void notifyThresholdCrossed(PlayControl* from) = 0;
    virtual void notifyStreamDrained(PlayControl* from) = 0;
    virtual void notifyPtsTriggered(PlayControl* from) = 0;
    // Stamped with the reporting sink's stream token; the player drops a map
    // whose token is not its current one.
    virtual void notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token,
                                PlayControl* from) = 0;
    virtual void setPlayControl(PlayControl* next) = 0;   // borrowed

protected:
    ~PlayControlListener() {}
};

} // namespace pavo_mediatransfer
