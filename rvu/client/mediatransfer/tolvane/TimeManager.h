#pragma once

#include <cstdint>

namespace pavo_mediatransfer {

// The player's stream position between decoder reports: extrapolated from the
// position and speed at which playback last started. It runs on the
// monotonic clock (Tolvane::Clock), so a wall clock set from the server does
// not move the position, and a test clock steps it.
//
// Threads: one user (the player's thread); no lock.
class TimeManager
{
public:
    TimeManager();   // as after newVideo

    void newVideo();                                  // not playing, everything 0
    // Speed in thousandths of normal speed, negative backwards.
    void markStartPlay(int32_t speed, uint32_t msec);
    void markFrameStep(uint32_t msec);                // a position while not playing
    uint32_t getStreamTime();                         // reverse play stops at 0
    void markStop();

private:
    bool mPlaying;
    uint64_t mStartMs;           // monotonic instant playback started
    uint32_t mStartStreamTime;
    int32_t mSpeed;
    uint32_t mStreamTime;        // the last value computed or set
};

} // namespace pavo_mediatransfer
