#pragma once

#include "IDmaMemService.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

namespace pavo_mediatransfer {

// One DMA buffer queued in a stage, with two positions whose meaning the
// stage fixes (the streamer: bytes filled and capacity; the rendering sink:
// next byte to write and bytes still to write). Created unreferenced, held by
// smart pointers in the stages' queues, deleted with the last reference.
//
// Threads: touched only on the owning stage's thread.
class BufferDescriptor : public Tolvane::RefCount
{
public:
    BufferDescriptor(pavo_rendering::IDmaBuffer* buffer, int first, int second)
        : mBuffer(buffer), mFirst(first), mSecond(second)
    {
    }

    Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> mBuffer;   // held while queued
    int mFirst;
    int mSecond;

private:
    ~BufferDescriptor() override {}   // only Release() deletes
};

} // namespace pavo_mediatransfer
