#pragma once

#include "SpliceType.h"

namespace pavo_mediatransfer {

// Told by the splicing stage when the armed PTS passed, and how a splice
// activity is to be reported.
//
// Threads: called on the stage's thread; the player re-posts both to its own.
// The order of the operations is the table's layout; keep it.
class StreamSplicingSinkListener
{
public:
    virtual void notifyPtsReached() = 0;
    virtual void notifyNewSpliceActivity(const SpliceType& type) = 0;

protected:
    ~StreamSplicingSinkListener() {}
};

} // namespace pavo_mediatransfer
