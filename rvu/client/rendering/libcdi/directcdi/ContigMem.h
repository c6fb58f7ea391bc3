#pragma once

#include "directcdi/Device.h"

#include <cstddef>

namespace DirectCDI {

// Physically contiguous memory ("/dev/vaz/contiguousmemory<n>"): the block
// that stream buffers live in, from which the DMA channel copies into the
// demux input. configure allocates it in whole pages and maps it.
//
// Threads: configure, flush and the destructor hold the device lock.
class ContigMem : public Device
{
public:
    ContigMem();
    ~ContigMem() override;   // unmaps

    // Replaces a mapped block with one of size bytes (the driver is asked
    // for whole pages, at least one).
    bool configure(size_t size, bool cached);
    bool flush();   // fsync of the node

    void* getAddress() const { return mAddress; }   // null until configured
    size_t getLength() const { return mLength; }

private:
    bool unmapLocked();

    void* mAddress;
    size_t mLength;
};

} // namespace DirectCDI
