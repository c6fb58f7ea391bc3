#pragma once

namespace cdisim {

class SharedMemory;

// A node whose memory the DMA engine may copy from or into (contiguous
// memory, the demux input ring).
class MemoryNode
{
public:
    virtual ~MemoryNode() = default;
    // With the simulator's lock held; null while the node has no memory.
    virtual SharedMemory* memoryLocked() = 0;
};

} // namespace cdisim
