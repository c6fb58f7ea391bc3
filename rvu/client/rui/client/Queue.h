#pragma once

#include "BlitCommand.h"

#include <cstdint>
#include <vector>

namespace pavo_rui {

enum QueueType {
    kBlitQueue = 0,
    kCommandBuffer = 1,
};

inline const char* queueTypeName(QueueType type)
{
    return type == kBlitQueue ? "BlitQueue" : "CommandBuffer";
}

// The commands one command channel collects: a blit queue (object id -1)
// until it is dispatched, or a command buffer, which gets its object id when
// it ends and is then run any number of times.
//
// Threads: the informer's; the queue manager's mutex guards the lists.
class Queue final : public Tolvane::RefCount
{
public:
    Queue(Channel* channel, QueueType type, bool noResponse)
        : channel(channel), type(type), noResponse(noResponse)
    {
    }

    Tolvane::SmartPtr<Channel> channel;
    const QueueType type;
    int64_t objectId = -1;
    std::vector<Tolvane::SmartPtr<BlitCommand>> commands;   // in arrival order
    bool enabled = true;       // takes new commands
    const bool noResponse;     // its commands are run and cancelled unanswered
    bool emptying = false;

private:
    ~Queue() override {}
};

} // namespace pavo_rui
