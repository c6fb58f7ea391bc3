#pragma once

#include <cstdint>

namespace pavo_rui {

// What the queue manager needs of the graphics provider around a queue run.
//
// Threads: called on the informer's thread.
class IQueueManagerListener
{
public:
    // Switches the blitter's hardware queue on.
    virtual void enableQueue() = 0;
    // A queue run has ended: submit the hardware queue, update the window.
    virtual void dispatchQueue() = 0;
    // The command buffer is gone: its position with it.
    virtual void removeOffsetMap(uint32_t objectId) = 0;
    // A queue run that did not end in "WaitVSync" counts as one flush.
    virtual void updateBlitStats() = 0;

protected:
    virtual ~IQueueManagerListener() {}
};

} // namespace pavo_rui
