#pragma once

#include "DmaBuffer.h"
#include "IDmaMemService.h"

#include "kz/SmartPtr.h"

#include <cstddef>

namespace DirectCDI {
class CDIManager;
class Demux;
} // namespace DirectCDI

namespace pavo_rendering {

// Hands out DMA buffers from one pool in the demux manager's contiguous
// memory, which the first init creates. See IDmaMemService.
//
// Threads: any. No lock of its own: init belongs to one caller (the media
// transfer's start), and the pool serialises allocation and release.
class DmaMemService final : public IDmaMemService
{
public:
    explicit DmaMemService(DirectCDI::CDIManager* cdiManager);   // borrowed

    bool init(size_t poolSize) override;
    IDmaBuffer* allocateDmaBuffer(size_t size) override;

private:
    ~DmaMemService() override = default;   // only Release() deletes

    DirectCDI::CDIManager* mCDIManager;   // borrowed
    DirectCDI::Demux* mDemux;             // borrowed; set by init
    Tolvane::SmartPtr<DmaPool> mPool;     // null until init; buffers hold it too
};

// Direct access to the demux manager's contiguous memory; see IDmaMem.
class DmaMem final : public IDmaMem
{
public:
    explicit DmaMem(DirectCDI::Demux* demux);   // borrowed; null is logged

    bool initContigMem(size_t size) override;
    void* getContigMemBuffer() override;
    size_t getContigMemSize() override;

private:
    ~DmaMem() override = default;   // only Release() deletes

    DirectCDI::Demux* mDemux;
};

} // namespace pavo_rendering
