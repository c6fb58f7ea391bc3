#pragma once

#include "kz/Log.h"

// How a middle stage of the media pipeline hands a play-control call to the
// next stage (mPlayControl) and an event from below to the stage before it
// (mListener). Macros rather than functions so that the log line keeps the
// stage's own file, function and log module; each stage says at which level
// a missing neighbour is reported. Both end the function they are used in.

// Returns the next stage's answer; without a next stage, logs "No PlayControl
// set!" and returns `none` (left empty in a function without a result).
#define PAVO_STAGE_PASS_DOWN(level, call, none)          \
    do {                                                 \
        if (!mPlayControl) {                             \
            KZ_LOG(level, "No PlayControl set!");        \
            return none;                                 \
        }                                                \
        return mPlayControl->call;                       \
    } while (0)

// Without a listener, logs "No PlayControlListener set!" and drops the event.
#define PAVO_STAGE_PASS_UP(level, call)                  \
    do {                                                 \
        if (!mListener) {                                \
            KZ_LOG(level, "No PlayControlListener set!"); \
            return;                                      \
        }                                                \
        mListener->call;                                 \
    } while (0)
