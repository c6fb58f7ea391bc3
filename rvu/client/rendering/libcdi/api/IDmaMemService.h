#pragma once

#include "kz/RefCount.h"

#include <cstddef>
#include <cstdint>

namespace pavo_rendering {

// One stream buffer in the demultiplexer's contiguous memory, which the
// demux input reads by DMA. The producer (the media transfer) fills it, sets
// its flags and stream token, and hands it to IStreamingService::handleData.
//
// Flags, as the streaming service reads them: kLastBuffer marks the last
// buffer of a stream unless kEndMarkValid is set, in which case kEndMark
// takes that role; kLastBuffer or kConsume makes the demux consume what it
// holds on platforms with end-of-stream packets.
//
// Threads: the flags and the token are plain words, written by the producer
// before it hands the buffer on. The buffer keeps its pool alive, so it may
// outlive the service that made it.
class IDmaBuffer : public Tolvane::RefCount
{
public:
    static constexpr uint32_t kLastBuffer = 0x1;
    static constexpr uint32_t kConsume = 0x2;
    static constexpr uint32_t kEndMark = 0x4;
    static constexpr uint32_t kEndMarkValid = 0x8;

    virtual uint8_t* getBuffer() const = 0;   // null when there is no backing memory
    virtual size_t getSize() const = 0;
    virtual bool isValid() const = 0;
    virtual uint32_t getFlags() const = 0;
    virtual void setFlags(uint32_t flags) = 0;
    virtual void clearFlags() = 0;
    virtual uint32_t getStreamToken() const = 0;
    virtual void setStreamToken(uint32_t token) = 0;
    virtual void clearStreamToken() = 0;
};

// Direct access to the demultiplexer's contiguous memory, the pool the DMA
// buffers come from.
class IDmaMem : public Tolvane::RefCount
{
public:
    virtual bool initContigMem(size_t size) = 0;
    virtual void* getContigMemBuffer() = 0;   // null before initContigMem
    virtual size_t getContigMemSize() = 0;    // 0 before initContigMem
};

// Hands out DMA buffers from one pool in the demultiplexer's contiguous
// memory. init creates the pool once; the media transfer calls it with the
// size it needs.
//
// Threads: any; allocation and release are serialised by the pool.
class IDmaMemService : public Tolvane::RefCount
{
public:
    // A second call keeps the pool and answers whether it is large enough.
    virtual bool init(size_t poolSize) = 0;
    // A new buffer with no reference taken (the caller takes the first), or
    // null before init and when the pool has no room.
    virtual IDmaBuffer* allocateDmaBuffer(size_t size) = 0;
};

} // namespace pavo_rendering
