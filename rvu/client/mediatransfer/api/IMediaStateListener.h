#pragma once

namespace pavo_mediatransfer {

// What the media transfer reports to its state listeners. 0 to 5 are states
// of the player; 6 to 8 are notifications that travel the same way without
// being states.
enum MediaState {
    kMediaStateNoMedia = 0,
    kMediaStateStopped = 1,
    kMediaStatePaused = 2,
    kMediaStatePlayingSlow = 3,
    kMediaStatePlayingNormal = 4,
    kMediaStatePlayingFast = 5,
    kMediaStateDlnaHeaderFinished = 6,   // the stream route of a DLNA request stands
    kMediaStateUpdateSpeed = 7,
    kMediaStateNoDataTimeout = 8,
};

// Told of every state change, synchronously on the thread that reports it
// (the player's own thread), in the order the listeners were added.
class IMediaStateListener
{
public:
    virtual ~IMediaStateListener() {}
    virtual void mediaStateUpdate(MediaState state) = 0;
};

} // namespace pavo_mediatransfer
